#include "app/picture_lane.h"
#include "support/wait.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QSemaphore>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::waitUntil;

namespace {

// A decoder held at its start until released, that notes which pictures it was given: the
// "bytes" are the picture's name, and the picture is 1 pixel wide per name character.
class GatedDecoder {
public:
    PictureLane::Decoder decoder() {
        return [this](const QByteArray& bytes) {
            {
                QMutexLocker lock(&m_lock);
                m_decoded << QString::fromUtf8(bytes);
            }
            m_started.release();
            m_gate.acquire();
            QImage image(int(bytes.size()), 1, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
    }
    void release() { m_gate.release(); }
    bool waitStarted() { return m_started.tryAcquire(1, 5000); }
    QStringList decoded() {
        QMutexLocker lock(&m_lock);
        return m_decoded;
    }

private:
    QMutex m_lock;
    QStringList m_decoded;
    QSemaphore m_started;
    QSemaphore m_gate;
};

int widthOf(const QFuture<QImage>& future) {
    return future.resultCount() > 0 && !future.result().isNull() ? future.result().width() : -1;
}

} // namespace

TEST(PictureLane, DecodesOneAtATimeAndNeverDecodesAPictureReplacedOrDroppedBeforeItsTurn) {
    GatedDecoder gate;
    PictureLane lane(gate.decoder());
    const QFuture<QImage> first = lane.decode(PictureLane::Purpose::frame, "a");
    ASSERT_TRUE(gate.waitStarted());
    const QFuture<QImage> replaced = lane.decode(PictureLane::Purpose::frame, "bb");
    const QFuture<QImage> blank = lane.decode(PictureLane::Purpose::blank, "ccc");
    const QFuture<QImage> newest = lane.decode(PictureLane::Purpose::frame, "dddd");
    const QFuture<QImage> dropped = lane.decode(PictureLane::Purpose::blank, "eeeee");
    lane.dropWaiting(PictureLane::Purpose::blank);
    EXPECT_TRUE(lane.isDecoding());
    EXPECT_EQ(lane.waitingCount(), 1);
    // Replaced and dropped pictures are answered at once, with no picture.
    EXPECT_TRUE(replaced.isFinished());
    EXPECT_EQ(widthOf(replaced), -1);
    EXPECT_TRUE(dropped.isFinished());
    EXPECT_EQ(widthOf(blank), -1);

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(widthOf(first), 1);
    // The next one starts only once the one before has finished.
    ASSERT_TRUE(gate.waitStarted());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return newest.isFinished(); }));
    EXPECT_EQ(widthOf(newest), 4);
    EXPECT_EQ(gate.decoded(), (QStringList{"a", "dddd"}));
    EXPECT_EQ(lane.skippedCount(), 3u);
    EXPECT_FALSE(lane.isDecoding());
}
