/*
 * Runs one decode at a time on the global thread pool and hands each result back through a
 * promise. A job starts at once when the lane is idle; otherwise it waits in its purpose's slot.
 * When a decode ends, its promise is finished first, then the oldest waiting job starts. Jobs that
 * lose their turn finish with a null image, so their callers still get an answer.
 */
#include "app/picture_lane.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace lumora {

PictureLane::PictureLane(Decoder decoder, QObject* parent)
    : QObject(parent), m_decoder(std::move(decoder)) {}

PictureLane::~PictureLane() {
    // Whoever waits for a picture that will never be decoded hears so now.
    for (std::optional<Job>& waiting : m_waiting) {
        if (waiting)
            finish(*waiting, QImage());
    }
}

QFuture<QImage> PictureLane::decode(Purpose purpose, QByteArray bytes) {
    Job job{std::move(bytes), std::make_shared<QPromise<QImage>>(), m_nextOrder++};
    job.promise->start();
    QFuture<QImage> future = job.promise->future();
    if (!m_decoding) {
        start(std::move(job));
        return future;
    }
    std::optional<Job>& slot = m_waiting[size_t(purpose)];
    if (slot) {
        ++m_skipped;
        finish(*slot, QImage());
    }
    // The newcomer keeps its own later order: with frame 1 and blank 2 waiting, a new frame 3
    // leaves blank 2 to go first.
    slot = std::move(job);
    return future;
}

void PictureLane::dropWaiting(Purpose purpose) {
    std::optional<Job>& slot = m_waiting[size_t(purpose)];
    if (!slot)
        return;
    ++m_skipped;
    finish(*slot, QImage());
    slot.reset();
}

int PictureLane::waitingCount() const {
    return int(m_waiting[0].has_value()) + int(m_waiting[1].has_value());
}

void PictureLane::start(Job job) {
    m_decoding = true;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture, so that a decode that ends quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, promise = job.promise]() mutable {
                const QFuture<QImage> done = watcher->future();
                watcher->deleteLater();
                Job finished{{}, std::move(promise), 0};
                finish(finished, done.resultCount() > 0 ? done.result() : QImage());
                // Cleared only after finish: a decode() called from a continuation there must
                // queue, or startNext could start a second decode beside it.
                m_decoding = false;
                startNext();
            });
    // The bytes go with the task: the encoded picture is freed as soon as it is decoded.
    watcher->setFuture(QtConcurrent::run(m_decoder, std::move(job.bytes)));
}

void PictureLane::startNext() {
    std::optional<Job>* oldest = nullptr;
    for (std::optional<Job>& waiting : m_waiting) {
        if (waiting && (!oldest || waiting->order < (*oldest)->order))
            oldest = &waiting;
    }
    if (!oldest)
        return;
    Job job = std::move(**oldest);
    oldest->reset();
    start(std::move(job));
}

void PictureLane::finish(Job& job, const QImage& image) {
    job.promise->addResult(image);
    job.promise->finish();
}

} // namespace lumora
