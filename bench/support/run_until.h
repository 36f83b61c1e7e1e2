#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace lanternix::bench {

// Runs the event loop, sleeping while idle as the program does, until done() holds; false after
// the timeout.
template <typename Done> bool runUntil(const Done& done, int timeoutMs = 10'000) {
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.start(timeoutMs);
    while (!done()) {
        if (!timeout.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace lanternix::bench
