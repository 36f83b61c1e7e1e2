/*
 * Runs chant renderings on one worker thread, which owns the service and its engine. Callers put
 * jobs at the front of m_jobs and the worker takes them from there, so the newest runs first,
 * while a rendering that gave way rejoins at the back. m_lock guards the queue, the stop flag and
 * the pointer to the service, and is released while a job runs. Stopping is final: later jobs are
 * not accepted.
 */
#include "render/chant/tonarix_render_thread.h"

#include "render/text/text_measurer.h"

#include <QCoreApplication>
#include <algorithm>

namespace lumora {

namespace {

void stopSharedThread() {
    TonarixRenderThread::shared().stop();
}

} // namespace

TonarixRenderThread& TonarixRenderThread::shared() {
    static TonarixRenderThread* thread = [] {
        // Stopped with the application, while the fonts and the engine's runtime still exist.
        qAddPostRoutine(stopSharedThread);
        // Never deleted, so the destructor does not run for it; the routine registered above is
        // what stops the thread.
        return new TonarixRenderThread();
    }();
    return *thread;
}

TonarixRenderThread::TonarixRenderThread(QString bundlePath, std::chrono::milliseconds callLimit)
    : m_bundlePath(std::move(bundlePath)), m_callLimit(callLimit) {}

TonarixRenderThread::~TonarixRenderThread() {
    stop();
}

void TonarixRenderThread::ensureLoaded() {
    // The empty `drop` marks work that is not a rendering: it is neither counted as waiting nor
    // given up for newer jobs.
    post(Job{[](TonarixRenderService& service) { service.ensureLoaded(); }, {}});
}

int TonarixRenderThread::waitingCount() {
    std::lock_guard guard(m_lock);
    return int(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return bool(job.drop); }));
}

void TonarixRenderThread::render(const TonarixRenderKey& key,
                                 std::function<void(TonarixRenderResult)> done) {
    {
        std::lock_guard guard(m_lock);
        if (m_stopping) {
            TonarixRenderResult stopped;
            stopped.error = QStringLiteral("the chant engine has stopped");
            done(std::move(stopped));
            return;
        }
    }
    post(renderJob(key, std::move(done)), true);
}

TonarixRenderThread::Job
TonarixRenderThread::renderJob(TonarixRenderKey key,
                               std::function<void(TonarixRenderResult)> done) {
    // Keeps its own copy of `done`, because the original moves into the job's run function.
    const auto drop = [done] {
        TonarixRenderResult dropped;
        dropped.dropped = true;
        dropped.error = QStringLiteral("superseded by newer chants before its turn");
        done(std::move(dropped));
    };
    return Job{[this, key = std::move(key), done = std::move(done)](TonarixRenderService& service) {
                   // A chant that takes many renderings to fit gives way to a request made after it
                   // started, between two renderings, and is made again after the work waiting
                   // then.
                   const quint64 startedAfter = m_requestsAtStart;
                   TonarixRenderResult result = service.renderToFit(
                       key.source, key.style, QSizeF(key.width, key.height),
                       [this, startedAfter] { return m_requests.load() > startedAfter; });
                   if (!result.yielded) {
                       done(std::move(result));
                       service.collectGarbageAfterLargeWork();
                       return;
                   }
                   // Queued directly, not through post(), which would put it in front and count it
                   // as a new request. No wake-up is needed: this is the worker itself, and it
                   // looks at the queue before it waits.
                   std::lock_guard guard(m_lock);
                   if (!m_stopping)
                       m_jobs.push_back(renderJob(key, done));
               },
               drop};
}

void TonarixRenderThread::post(Job job, bool request) {
    // Collected here and called after the lock is released, so that a callback may post again
    // without blocking on it.
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        if (request)
            m_requests.fetch_add(1);
        // The newest first: the chant on screen now matters more than one shown before it.
        m_jobs.push_front(std::move(job));
        // The oldest renderings beyond the bound are given up; other work stays.
        int renderings = 0;
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->drop && ++renderings > kMaxWaiting) {
                dropped.push_back(std::move(it->drop));
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
        // The first job starts the thread; under the lock, two callers cannot both start one.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
    for (const auto& drop : dropped)
        drop();
}

void TonarixRenderThread::stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_jobs.clear();
        // The pointer is set only while the worker's service exists, and the lock keeps that
        // service alive during the call.
        if (m_service)
            m_service->cancel();
    }
    m_wake.notify_all();
    // Joined without the lock, which the worker needs in order to leave its loop. A second stop()
    // finds nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}

void TonarixRenderThread::run() {
    // Declared before the service, which keeps a reference to it, and so destroyed after it.
    QtTextMeasurer measurer;
    TonarixRenderService service(measurer, m_bundlePath, m_callLimit);
    std::unique_lock guard(m_lock);
    m_service = &service;
    while (true) {
        m_wake.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Read under the same lock as the job is taken: if it reads 5, the next request makes 6
        // and the running job sees that something newer waits.
        m_requestsAtStart = m_requests.load();
        guard.unlock();
        job.run(service);
        guard.lock();
    }
    // Cleared while the lock is still held, before the service is destroyed, so that stop() cannot
    // reach a dead one.
    m_service = nullptr;
}

} // namespace lumora
