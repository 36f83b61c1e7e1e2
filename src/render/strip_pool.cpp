#include "render/strip_pool.h"

#include "render/text/paragraph.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace lumora {

namespace {

constexpr int kMostSharedThreads = 4;

StripPool* g_shared = nullptr;

void stopShared() {
    if (g_shared)
        g_shared->stop();
}

} // namespace

StripPool::StripPool(int threads) {
    const int workers = std::max(threads, 1) - 1;
    for (int i = 0; i < workers; ++i)
        m_start.push_back(std::make_unique<QSemaphore>(0));
    for (int i = 0; i < workers; ++i) {
        QThread* thread = QThread::create([this, i] { work(size_t(i)); });
        thread->setObjectName(QStringLiteral("strips %1").arg(i + 1));
        m_threads.push_back(thread);
        thread->start();
    }
}

StripPool::~StripPool() {
    stop();
}

int StripPool::threadCount() const {
    return m_stopping.load(std::memory_order_relaxed) ? 1 : int(m_threads.size()) + 1;
}

void StripPool::stop() {
    wait();
    if (m_stopping.exchange(true))
        return;
    for (const auto& start : m_start)
        start->release();
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
    m_threads.clear();
}

void StripPool::run(int tasks, const std::function<void(int)>& task) {
    wait();
    if (tasks <= 0)
        return;
    if (m_threads.empty() || m_stopping.load(std::memory_order_relaxed) || tasks == 1) {
        for (int i = 0; i < tasks; ++i)
            task(i);
        return;
    }
    m_task = &task;
    m_tasks = tasks;
    m_next.store(0, std::memory_order_relaxed);
    // Only as many threads as there are tasks besides the calling one's.
    const size_t helpers = std::min(m_threads.size(), size_t(tasks - 1));
    for (size_t i = 0; i < helpers; ++i)
        m_start[i]->release();
    takeTasks();
    m_done.acquire(int(helpers));
    m_task = nullptr;
    m_jobsSpread.fetch_add(1, std::memory_order_relaxed);
}

void StripPool::start(int tasks, std::function<void(int)> task) {
    wait();
    if (tasks <= 0)
        return;
    if (m_threads.empty() || m_stopping.load(std::memory_order_relaxed)) {
        for (int i = 0; i < tasks; ++i)
            task(i);
        return;
    }
    m_started = std::move(task);
    m_task = &m_started;
    m_tasks = tasks;
    m_next.store(0, std::memory_order_relaxed);
    m_startedHelpers = std::min(m_threads.size(), size_t(tasks));
    for (size_t i = 0; i < m_startedHelpers; ++i)
        m_start[i]->release();
}

void StripPool::wait() {
    if (m_startedHelpers == 0)
        return;
    m_done.acquire(int(m_startedHelpers));
    m_startedHelpers = 0;
    m_task = nullptr;
    m_started = nullptr;
    m_jobsSpread.fetch_add(1, std::memory_order_relaxed);
}

void StripPool::takeTasks() {
    for (int i = m_next.fetch_add(1, std::memory_order_relaxed); i < m_tasks;
         i = m_next.fetch_add(1, std::memory_order_relaxed))
        (*m_task)(i);
}

void StripPool::work(size_t worker) {
    // Paragraphs drawn here from Qt's glyph cache are laid out again on this thread; they are
    // kept while the thread lives and let go before it ends, while Qt's fonts are still there.
    ThreadLayoutCache layouts;
    for (;;) {
        m_start[worker]->acquire();
        if (m_stopping.load(std::memory_order_relaxed))
            return;
        takeTasks();
        m_done.release();
    }
}

StripPool& StripPool::shared() {
    if (!g_shared) {
        // Without an application object there are no fonts to draw with, nor a moment to end
        // threads at: the calling thread draws alone.
        const bool app = QCoreApplication::instance() != nullptr;
        g_shared =
            new StripPool(app ? std::min(QThread::idealThreadCount(), kMostSharedThreads) : 1);
        // Called as the application object is destroyed, before its fonts go.
        if (app)
            qAddPostRoutine(stopShared);
    }
    return *g_shared;
}

} // namespace lumora
