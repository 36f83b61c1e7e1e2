/*
 * Gathers bursts of requests into one heap trim on a pool thread; the timer and the clock stay
 * with this object, while the task works only on shared counters.
 */
#include "app/freed_memory.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumora {

void returnFreedMemory() {
#if defined(__GLIBC__)
    // The 0 asks for no spare room to be kept at the top of the heap.
    malloc_trim(0);
#endif
}

FreedMemoryReturn::FreedMemoryReturn(int quietMs, int maxDelayMs, QObject* parent)
    : QObject(parent), m_maxDelayMs(maxDelayMs) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietMs);
    connect(&m_quiet, &QTimer::timeout, this, &FreedMemoryReturn::returnNow);
}

void FreedMemoryReturn::request() {
    if (!m_firstRequest.isValid())
        m_firstRequest.start();
    // With 2000 and 10000 ms, a request every second keeps restarting the timer until the one at
    // ten seconds returns directly.
    if (m_firstRequest.elapsed() >= m_maxDelayMs) {
        returnNow();
        return;
    }
    m_quiet.start();
}

void FreedMemoryReturn::returnNow() {
    m_quiet.stop();
    m_firstRequest.invalidate();
    // One at a time: a return still under way covers this request too.
    if (m_running->exchange(true))
        return;
    QThreadPool::globalInstance()->start([running = m_running, returns = m_returns] {
        returnFreedMemory();
        // Counted before the flag clears, so no later return can start with this one uncounted.
        returns->fetch_add(1);
        running->store(false);
    });
}

} // namespace lumora
