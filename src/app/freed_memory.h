#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>

namespace lumora {

// Gives back to the system what the process has freed. The C library keeps freed memory for
// reuse, in the arena of the thread that took it (a picture decoder's, the chant engine's, the
// loop's), and returns little of it by itself: after a storm of large frames, hundreds of
// megabytes would stay with the process for nothing. On the calling thread; a few milliseconds
// for a large heap.
void returnFreedMemory();

// Returns freed memory once the projection has been still for a while: on a thread of the
// global pool, `quietMs` after the last request, or `maxDelayMs` after the first one when
// requests never stop (a logo animation, a sender that never rests). Requests are cheap; make
// one whenever something large may have gone.
class FreedMemoryReturn : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 2000;
    static constexpr int kMaxDelayMs = 10'000;

    explicit FreedMemoryReturn(int quietMs = kQuietMs, int maxDelayMs = kMaxDelayMs,
                               QObject* parent = nullptr);

    void request();
    // Times memory was given back so far.
    int returnCount() const { return m_returns->load(); }

private:
    void returnNow();

    int m_maxDelayMs;
    QTimer m_quiet;
    QElapsedTimer m_firstRequest;
    // Shared with the pool's task, which may outlive this object.
    std::shared_ptr<std::atomic<int>> m_returns = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
};

} // namespace lumora
