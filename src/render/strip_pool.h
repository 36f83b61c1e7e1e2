#pragma once

#include <QSemaphore>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace lumora {

// A few threads kept for the life of the program, which with the thread that asks draw the
// parts of one picture at once (see QPainterCanvas::drawDisplayList). A job is handed to them by
// semaphores, the only synchronisation there is: each thread takes the next part by an atomic
// counter until none is left, and the asking thread waits for the last.
class StripPool {
public:
    // `threads` threads draw in all, the asking one among them: threads - 1 are started.
    explicit StripPool(int threads);
    ~StripPool();
    StripPool(const StripPool&) = delete;
    StripPool& operator=(const StripPool&) = delete;

    // How many threads draw a job, the asking one included; 1 once the pool has stopped.
    int threadCount() const;

    // Runs `task(i)` once for every i in [0, tasks), on the pool's threads and the calling one,
    // and returns when every call has returned. For one calling thread at a time; a task must
    // not run another job.
    void run(int tasks, const std::function<void(int)>& task);

    // Starts `task(i)` for every i in [0, tasks) on the pool's threads alone, the calling one
    // free to do other work meanwhile, and returns at once; wait returns when every call has
    // returned. Without threads of its own the pool runs the calls here and now. A job that is
    // started must be waited for before the next one (run and start wait for it themselves).
    void start(int tasks, std::function<void(int)> task);
    void wait();

    // Ends the pool's threads; later jobs run on the calling thread alone.
    void stop();

    // How many jobs have been spread over more than one thread so far.
    qint64 jobsSpread() const { return m_jobsSpread.load(std::memory_order_relaxed); }

    // The pool the projection draws with: one thread for each core of the machine, at most four
    // (receivers have two to four). Its threads end as the application object goes, while the
    // fonts they may still hold can be let go.
    static StripPool& shared();

private:
    void work(size_t worker);
    void takeTasks();

    std::vector<QThread*> m_threads;
    // One per worker: a job is there.
    std::vector<std::unique_ptr<QSemaphore>> m_start;
    // Released once by each worker when it has finished its share of a job.
    QSemaphore m_done;
    // The job, written before the start semaphores are released and read after they are taken.
    const std::function<void(int)>* m_task = nullptr;
    // A job started and not waited for yet: its task and how many threads took part.
    std::function<void(int)> m_started;
    size_t m_startedHelpers = 0;
    int m_tasks = 0;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_jobsSpread{0};
};

} // namespace lumora
