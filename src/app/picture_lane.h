#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPromise>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace lumora {

// Sent pictures decoded off the event loop, one at a time. Each purpose (the frame, the blank
// picture) keeps at most one picture waiting behind the decode in progress: a newer one takes its
// place, and the one it replaces is never decoded. However fast a sender sends pictures, the
// lane holds one decode and at most two encoded pictures besides, and the newest picture of each
// purpose is the next one decoded. A decode that is under way always finishes; whether its
// picture is still wanted is the caller's to judge when it arrives.
class PictureLane : public QObject {
    Q_OBJECT
public:
    enum class Purpose { frame, blank };
    // Runs on a thread of the global pool; a null image for bytes that are no whole picture.
    using Decoder = std::function<QImage(const QByteArray&)>;

    explicit PictureLane(Decoder decoder, QObject* parent = nullptr);
    ~PictureLane() override;

    // The decoded picture; a null image when the bytes hold no whole picture or when a newer
    // picture of the same purpose (or dropWaiting) took its place before its turn came.
    QFuture<QImage> decode(Purpose purpose, QByteArray bytes);
    // Forgets the picture waiting for `purpose`, if any: something newer replaces it on screen.
    void dropWaiting(Purpose purpose);

    bool isDecoding() const { return m_decoding; }
    int waitingCount() const;
    // Pictures replaced or dropped before their turn, since the lane was made.
    quint64 skippedCount() const { return m_skipped; }

private:
    struct Job {
        QByteArray bytes;
        std::shared_ptr<QPromise<QImage>> promise;
        quint64 order = 0;
    };

    void start(Job job);
    void startNext();
    static void finish(Job& job, const QImage& image);

    Decoder m_decoder;
    bool m_decoding = false;
    std::array<std::optional<Job>, 2> m_waiting;
    quint64 m_nextOrder = 0;
    quint64 m_skipped = 0;
};

} // namespace lumora
