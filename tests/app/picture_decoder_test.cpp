// Which pictures count as whole: the image library calls a cut or damaged JPEG, GIF or BMP
// decoded; a whole one must decode as the image library decodes it.

#include "app/picture_decoder.h"
#include "render/mapped_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>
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

QByteArray testFile(const char* name) {
    QFile file(QStringLiteral(LANTERNIX_TEST_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An uncompressed grey TIFF with its directory before its pixels, as many cameras and scanners
// write it (the image library writes the directory last, so a cut one of its own has none).
QByteArray greyTiffDirectoryFirst(int width, int height) {
    struct Entry {
        quint16 tag, type;
        quint32 value;
    };
    const quint32 pixelsAt = 8 + 2 + 9 * 12 + 4;
    const Entry entries[] = {
        {256, 3, quint32(width)},
        {257, 3, quint32(height)},
        {258, 3, 8},
        {259, 3, 1},
        {262, 3, 1},
        {273, 4, pixelsAt},
        {277, 3, 1},
        {278, 3, quint32(height)},
        {279, 4, quint32(width * height)},
    };
    QByteArray out("II*\0\x08\0\0\0", 8);
    const auto put = [&out](auto value) {
        char bytes[sizeof value];
        qToLittleEndian(value, bytes);
        out.append(bytes, sizeof value);
    };
    put(quint16(std::size(entries)));
    for (const Entry& e : entries) {
        put(e.tag);
        put(e.type);
        put(quint32(1));
        if (e.type == 3) {
            put(quint16(e.value));
            put(quint16(0));
        } else {
            put(e.value);
        }
    }
    put(quint32(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.append(char((x * y) & 255));
    return out;
}

// What the image library makes of the bytes, turned upright.
QImage libraryDecoded(const QByteArray& bytes) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace

TEST(PictureDecoder, OnlyWholePicturesDecode) {
    const QByteArray baseline = encoded(gradient(320, 240), "JPEG");
    const QByteArray progressive = encoded(gradient(320, 240), "JPEG", true);
    const QByteArray grey =
        encoded(gradient(97, 31).convertToFormat(QImage::Format_Grayscale8), "JPEG");
    const QByteArray bmp = encoded(gradient(33, 17), "BMP");
    const QByteArray gif = testFile("pictures/gradient.gif");
    const QByteArray webp = encoded(gradient(64, 48), "WEBP");
    const QByteArray tiff = greyTiffDirectoryFirst(64, 48);
    const QByteArray png = encoded(gradient(10, 10), "PNG");
    ASSERT_FALSE(gif.isEmpty() || webp.isEmpty());
    const qsizetype sos = baseline.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(sos, 0);
    const qsizetype scanStart =
        sos + 2 + (quint8(baseline[sos + 2]) << 8 | quint8(baseline[sos + 3]));
    QByteArray endInTheMiddle = baseline;
    endInTheMiddle.insert(scanStart + (baseline.size() - scanStart) / 2, QByteArray("\xFF\xD9", 2));
    // The JFIF header's major version (after SOI, APP0, its length and "JFIF\0").
    ASSERT_EQ(baseline.mid(6, 5), QByteArray("JFIF\0", 5));
    QByteArray unknownRevision = baseline;
    unknownRevision[11] = 3;

    struct Case {
        const char* name;
        QByteArray bytes;
        bool whole;
    };
    const Case cases[] = {
        {"baseline JPEG", baseline, true},
        {"progressive JPEG", progressive, true},
        {"grey JPEG of odd size", grey, true},
        {"CMYK JPEG", testFile("pictures/cmyk.jpg"), true},
        {"JPEG with bytes after its end", baseline + "trailing", true},
        {"JPEG of an unknown JFIF revision", unknownRevision, true},
        {"JPEG cut after its scan header", baseline.left(scanStart), false},
        {"JPEG cut in half", baseline.left(baseline.size() / 2), false},
        {"JPEG without its end-of-image marker", baseline.chopped(2), false},
        {"progressive JPEG cut short", progressive.left(progressive.size() * 3 / 4), false},
        {"JPEG with an end marker in its data", endInTheMiddle, false},
        {"JPEG header alone", baseline.left(20), false},
        {"BMP", bmp, true},
        {"BMP missing its last row", bmp.chopped(33 * 3 + 1), false},
        {"BMP header alone", bmp.left(54), false},
        {"PNG", png, true},
        {"PNG cut short", png.chopped(20), false},
        {"GIF", gif, true},
        {"GIF cut in its picture data", gif.left(gif.size() / 2), false},
        {"GIF without its last data block", gif.chopped(2), false},
        {"GIF header alone", gif.left(13), false},
        {"WebP", webp, true},
        {"WebP cut short", webp.left(webp.size() * 3 / 4), false},
        {"TIFF", tiff, true},
        {"TIFF cut in its pixels", tiff.left(tiff.size() * 3 / 4), false},
        {"TIFF as the image library writes it, cut", encoded(gradient(64, 48), "TIFF").chopped(40),
         false},
        {"nothing", {}, false},
        {"no picture", QByteArray("hello, world"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty() && c.whole);
        const std::optional<QImage> image = decodeCompletePicture(c.bytes);
        EXPECT_EQ(image.has_value(), c.whole);
        if (image) {
            EXPECT_FALSE(image->isNull());
        }
    }
    EXPECT_EQ(decodeCompletePicture(baseline)->size(), QSize(320, 240));
}

// A JPEG is decoded by our own pass alone: it must give what the image library would have given,
// in the same pixel format, turned as its orientation tag says.
TEST(PictureDecoder, JpegsDecodeAsTheImageLibraryDecodesThem) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"baseline", encoded(gradient(321, 243), "JPEG")},
        {"progressive", encoded(gradient(64, 64), "JPEG", true)},
        {"grey", encoded(gradient(97, 31).convertToFormat(QImage::Format_Grayscale8), "JPEG")},
        {"CMYK", testFile("pictures/cmyk.jpg")},
        // Stored 64 x 48, tagged "turn a quarter clockwise".
        {"turned by its tag", testFile("render/picture-turned.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = libraryDecoded(c.bytes);
        ASSERT_FALSE(expected.isNull());
        const std::optional<QImage> image = decodeCompleteJpeg(c.bytes);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->format(), expected.format());
        EXPECT_EQ(image->size(), expected.size());
        EXPECT_TRUE(*image == expected);
    }
    EXPECT_EQ(decodeCompleteJpeg(testFile("render/picture-turned.jpg"))->size(), QSize(48, 64));
}

TEST(PictureDecoder, AJpegOverTheAllocationLimitIsRefused) {
    const int before = QImageReader::allocationLimit();
    // 2000 x 1100 in four bytes a pixel is 8.4 MiB.
    const QByteArray big = encoded(gradient(2000, 1100), "JPEG");
    QImageReader::setAllocationLimit(8);
    EXPECT_FALSE(decodeCompletePicture(big).has_value());
    QImageReader::setAllocationLimit(9);
    EXPECT_TRUE(decodeCompletePicture(big).has_value());
    QImageReader::setAllocationLimit(before);
}

TEST(PictureDecoder, LargePicturesAreDecodedIntoPagesOfTheirOwn) {
    // Given back to the system as soon as the picture goes, whatever thread decoded it.
    const QImage source = gradient(700, 500);
    for (const char* format : {"JPEG", "PNG", "BMP", "WEBP", "TIFF"}) {
        SCOPED_TRACE(format);
        const std::optional<QImage> decoded = decodeCompletePicture(encoded(source, format));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), source.size());
        EXPECT_TRUE(isMappedImage(*decoded));
        // Pixel for pixel what the image library decodes.
        if (QByteArrayView(format) != "JPEG" && QByteArrayView(format) != "WEBP")
            EXPECT_EQ(decoded->convertToFormat(QImage::Format_RGB32), source);
    }
    // A small one is not worth pages of its own.
    const std::optional<QImage> small = decodeCompletePicture(encoded(gradient(20, 20), "PNG"));
    ASSERT_TRUE(small);
    EXPECT_FALSE(isMappedImage(*small));
}
