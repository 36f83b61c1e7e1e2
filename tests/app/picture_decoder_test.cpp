// Which pictures count as whole: the image library calls a cut or damaged JPEG or BMP decoded.

#include "app/picture_decoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

QByteArray encoded(const QImage& image, const char* format, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QImage gradient(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    return image;
}

} // namespace

TEST(PictureDecoder, OnlyWholePicturesDecode) {
    const QByteArray baseline = encoded(gradient(320, 240), "JPEG");
    const QByteArray progressive = encoded(gradient(320, 240), "JPEG", true);
    const QByteArray grey =
        encoded(gradient(97, 31).convertToFormat(QImage::Format_Grayscale8), "JPEG");
    const QByteArray bmp = encoded(gradient(33, 17), "BMP");
    const qsizetype sos = baseline.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(sos, 0);
    const qsizetype scanStart =
        sos + 2 + (quint8(baseline[sos + 2]) << 8 | quint8(baseline[sos + 3]));
    QByteArray endInTheMiddle = baseline;
    endInTheMiddle.insert(scanStart + (baseline.size() - scanStart) / 2, QByteArray("\xFF\xD9", 2));

    struct Case {
        const char* name;
        QByteArray bytes;
        bool whole;
    };
    const Case cases[] = {
        {"baseline JPEG", baseline, true},
        {"progressive JPEG", progressive, true},
        {"grey JPEG of odd size", grey, true},
        {"JPEG with bytes after its end", baseline + "trailing", true},
        {"JPEG cut after its scan header", baseline.left(scanStart), false},
        {"JPEG cut in half", baseline.left(baseline.size() / 2), false},
        {"JPEG without its end-of-image marker", baseline.chopped(2), false},
        {"progressive JPEG cut short", progressive.left(progressive.size() * 3 / 4), false},
        {"JPEG with an end marker in its data", endInTheMiddle, false},
        {"JPEG header alone", baseline.left(20), false},
        {"BMP", bmp, true},
        {"BMP missing its last row", bmp.chopped(33 * 3 + 1), false},
        {"BMP header alone", bmp.left(54), false},
        {"PNG", encoded(gradient(10, 10), "PNG"), true},
        {"PNG cut short", encoded(gradient(10, 10), "PNG").chopped(20), false},
        {"nothing", {}, false},
        {"no picture", QByteArray("hello, world"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> image = decodeCompletePicture(c.bytes);
        EXPECT_EQ(image.has_value(), c.whole);
        if (image) {
            EXPECT_FALSE(image->isNull());
        }
    }
    EXPECT_EQ(decodeCompletePicture(baseline)->size(), QSize(320, 240));
}
