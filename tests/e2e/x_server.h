#pragma once

// What the tests of the real receiver under X share: an X server of their own, free ports and
// waiting on conditions.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTcpServer>
#include <QThread>
#include <functional>

namespace lanternix::e2e {

inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the event loop until the condition holds; false after the timeout.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    return true;
}

// Ends a program the test started: politely first, then for sure.
inline void stopProcess(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished();
}

// Xvfb on a free display with one screen of the given size, for the life of the object. The
// server picks the display number itself and says which: tests that start servers at the same
// time never pick the same one.
class XServer {
public:
    bool start(QSize screen) {
        m_process.start(QStringLiteral("Xvfb"),
                        {"-displayfd", "1", "-screen", "0",
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                         "-nolisten", "tcp"});
        if (!m_process.waitForStarted(5000))
            return false;
        // Written once the server takes connections.
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine() && t.elapsed() < 20'000 &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(200);
        bool ok = false;
        const int number = m_process.readLine().trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }
    ~XServer() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace lanternix::e2e
