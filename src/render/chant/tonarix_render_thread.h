#pragma once

#include "render/chant/tonarix_render_service.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumora {

// The engine's own thread: the render service, its engine and its measurer live there, and
// renderings are made one after another, the most recently asked for first, so that engraving
// never holds up a frame of the projection and the chant on screen is engraved before older
// ones. At most kMaxWaiting renderings wait: a sender stepping through chants faster than they
// engrave pushes the oldest out, and they are answered as dropped. Outcomes are handed to the
// callbacks on that thread (a dropped one on the thread that asked).
class TonarixRenderThread {
public:
    // The thread the projection uses; stopped when the application object goes.
    static TonarixRenderThread& shared();

    static constexpr int kMaxWaiting = 4;

    explicit TonarixRenderThread(QString bundlePath = TonarixRenderService::kBundlePath,
                                 std::chrono::milliseconds callLimit = std::chrono::seconds(5));
    TonarixRenderThread(const TonarixRenderThread&) = delete;
    TonarixRenderThread& operator=(const TonarixRenderThread&) = delete;
    ~TonarixRenderThread();

    // Starts loading the bundle, without waiting; a failed load fails every rendering after it.
    void ensureLoaded();
    // Queues the rendering of `key`; `done` is called on the engine's thread.
    void render(const TonarixRenderKey& key, std::function<void(TonarixRenderResult)> done);
    // Drops queued work, stops the rendering in progress and ends the thread. Further work is
    // answered at once with an error.
    void stop();

    // Renderings waiting for their turn (not the one being made).
    int waitingCount();

private:
    struct Job {
        std::function<void(TonarixRenderService&)> run;
        // For a rendering: answers it as dropped. Empty for other work, which is never dropped.
        std::function<void()> drop;
    };
    // Queues `job` first in line; a `request` counts as a new rendering asked for.
    void post(Job job, bool request = false);
    Job renderJob(TonarixRenderKey key, std::function<void(TonarixRenderResult)> done);
    void run();

    QString m_bundlePath;
    std::chrono::milliseconds m_callLimit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::atomic<quint64> m_requests{0}; // renderings asked for so far
    quint64 m_requestsAtStart = 0;      // m_requests when the running job was taken
    bool m_stopping = false;
    TonarixRenderService* m_service = nullptr; // while the thread runs; guarded by m_lock
    std::thread m_thread;
};

} // namespace lumora
