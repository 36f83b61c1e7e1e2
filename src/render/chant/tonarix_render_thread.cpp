#include "render/chant/tonarix_render_thread.h"

#include "render/text/text_measurer.h"

#include <QCoreApplication>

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
    post([](TonarixRenderService& service) { service.ensureLoaded(); });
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
    return [this, key = std::move(key), done = std::move(done)](TonarixRenderService& service) {
        // A chant that takes many renderings to fit gives way to a request made after it
        // started, between two renderings, and is made again after the work waiting then.
        const quint64 startedAfter = m_requestsAtStart;
        TonarixRenderResult result =
            service.renderToFit(key.source, key.style, QSizeF(key.width, key.height),
                                [this, startedAfter] { return m_requests.load() > startedAfter; });
        if (!result.yielded) {
            done(std::move(result));
            service.collectGarbageAfterLargeWork();
            return;
        }
        std::lock_guard guard(m_lock);
        if (!m_stopping)
            m_jobs.push_back(renderJob(key, done));
    };
}

void TonarixRenderThread::post(Job job, bool request) {
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        if (request)
            m_requests.fetch_add(1);
        // The newest first: the chant on screen now matters more than one shown before it.
        m_jobs.push_front(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void TonarixRenderThread::stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_jobs.clear();
        if (m_service)
            m_service->cancel();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TonarixRenderThread::run() {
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
        m_requestsAtStart = m_requests.load();
        guard.unlock();
        job(service);
        guard.lock();
    }
    m_service = nullptr;
}

} // namespace lumora
