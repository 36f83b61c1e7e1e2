#include "app/picture_decoder.h"

#include "render/mapped_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <vector>

namespace lumora {

namespace {

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces are needed to decode straight into a QImage"
#endif

// libjpeg reports fatal errors, and here also the first sign of damaged data, through a jump
// back to the caller; its other warnings are counted and otherwise ignored.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// The warnings by which libjpeg says that picture data is corrupt or missing: what it shows then
// is partly made up. The rest (an unknown JFIF revision or Adobe transform) leave it whole.
bool reportsDamage(int code) {
    switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return; // trace messages
    ++info->err->num_warnings;
    // Nothing after damage is worth decoding.
    if (reportsDamage(info->err->msg_code))
        jpegFail(info);
}

void jpegQuiet(j_common_ptr) {}

// The image library's memory limit for one picture, in bytes; 0 for none.
qint64 allocationLimitBytes() {
    return qint64(QImageReader::allocationLimit()) * 1024 * 1024;
}

// Everything that lives across the jump is plain data or belongs to the caller, so the jump
// skips no destructor.
bool decodeJpegInto(jpeg_decompress_struct& info, const unsigned char* data, unsigned long size,
                    QImage& image, std::vector<JSAMPLE>& cmykRow) {
    if (setjmp(reinterpret_cast<JpegErrors*>(info.err)->jump))
        return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Straight into the picture's own layout, as the image library would decode it.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = grey   ? JCS_GRAYSCALE
                           : cmyk ? JCS_CMYK
                                  : (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB);
    const qint64 limit = allocationLimitBytes();
    // A progressive picture keeps all its coefficients while it decodes: two bytes a sample, so
    // twice the picture's limit covers four colour components at full resolution.
    if (limit > 0)
        info.mem->max_memory_to_use = long(std::min<qint64>(2 * limit, LONG_MAX));
    jpeg_calc_output_dimensions(&info);
    const qint64 pictureBytes = qint64(info.output_width) * info.output_height * (grey ? 1 : 4);
    if (limit > 0 && pictureBytes > limit)
        return false;
    // Straight into pages of its own: they go back to the system with the last copy of the
    // picture.
    image = mappedImage(QSize(int(info.output_width), int(info.output_height)),
                        grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32, false);
    if (image.isNull())
        return false;
    if (cmyk)
        cmykRow.resize(size_t(info.output_width) * 4);
    if (!jpeg_start_decompress(&info))
        return false;
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW row = cmyk ? cmykRow.data() : image.scanLine(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
        if (cmyk) {
            // Stored inverted, as Adobe writes it.
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (JDIMENSION x = 0; x < info.output_width; ++x) {
                const JSAMPLE* in = row + x * 4;
                const int k = in[3];
                out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
    }
    // Reads on to the end-of-image marker; a file cut short reports a premature end here.
    return jpeg_finish_decompress(&info);
}

// The picture turned as its orientation tag says, as the image library turns what it decodes.
QImage upright(QImage image, QImageIOHandler::Transformations turn) {
    if (turn == QImageIOHandler::TransformationNone)
        return image;
    if (turn & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        image = std::move(image).mirrored(turn & QImageIOHandler::TransformationMirror,
                                          turn & QImageIOHandler::TransformationFlip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return inItsOwnMapping(image);
}

quint32 le32(QByteArrayView b, qsizetype at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
           quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}

quint16 le16(QByteArrayView b, qsizetype at) {
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

bool isJpeg(QByteArrayView b) {
    return b.size() >= 3 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xD8 && quint8(b[2]) == 0xFF;
}

bool isBmp(QByteArrayView b) {
    return b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
}

bool isGif(QByteArrayView b) {
    return b.startsWith("GIF87a") || b.startsWith("GIF89a");
}

// Past a chain of GIF data sub-blocks starting at `at`: the position after the empty block that
// ends it, or none when the bytes end first.
std::optional<qsizetype> afterSubBlocks(QByteArrayView b, qsizetype at) {
    while (at < b.size()) {
        const int length = quint8(b[at]);
        at += 1 + length;
        if (length == 0)
            return at;
    }
    return std::nullopt;
}

} // namespace

std::optional<QImage> decodeCompleteJpeg(QByteArrayView bytes) {
    if (!isJpeg(bytes))
        return std::nullopt;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegQuiet;
    QImage image;
    std::vector<JSAMPLE> cmykRow;
    const bool whole = decodeJpegInto(info, reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<unsigned long>(bytes.size()), image, cmykRow);
    jpeg_destroy_decompress(&info);
    if (!whole)
        return std::nullopt;
    // The orientation tag, from the header alone.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return upright(std::move(image), QImageReader(&buffer, "jpeg").transformation());
}

bool isCompleteBmp(QByteArrayView bytes) {
    // File header (14 bytes), then the size of the info header.
    if (!isBmp(bytes) || bytes.size() < 18)
        return false;
    const quint64 pixelsAt = le32(bytes, 10);
    const quint32 headerSize = le32(bytes, 14);
    quint64 width = 0, height = 0, bitsPerPixel = 0;
    quint32 compression = 0;
    if (headerSize == 12) {
        if (bytes.size() < 26)
            return false;
        width = le16(bytes, 18);
        height = le16(bytes, 20);
        bitsPerPixel = le16(bytes, 24);
    } else {
        if (headerSize < 40 || bytes.size() < 54)
            return false;
        width = qAbs(qint64(qint32(le32(bytes, 18))));
        height = qAbs(qint64(qint32(le32(bytes, 22))));
        bitsPerPixel = le16(bytes, 28);
        compression = le32(bytes, 30);
    }
    // Uncompressed rows, or rows with colour masks; run-length data has no fixed size.
    if (compression != 0 && compression != 3 && compression != 6)
        return true;
    const quint64 rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    return pixelsAt + rowBytes * height <= quint64(bytes.size());
}

bool isCompleteGif(QByteArrayView bytes) {
    // Signature and logical screen descriptor, then its colour table, if any.
    if (!isGif(bytes) || bytes.size() < 13)
        return false;
    const auto colorTableBytes = [](quint8 flags) {
        return (flags & 0x80) ? qsizetype(3) << ((flags & 7) + 1) : qsizetype(0);
    };
    qsizetype at = 13 + colorTableBytes(quint8(bytes[10]));
    // Extensions may come first; the first image descriptor is what counts.
    while (at < bytes.size()) {
        const quint8 block = quint8(bytes[at]);
        if (block == 0x21) {
            const auto next = afterSubBlocks(bytes, at + 2);
            if (!next)
                return false;
            at = *next;
        } else if (block == 0x2C) {
            // Descriptor (10 bytes, flags last), colour table, LZW code size, data blocks.
            if (at + 10 > bytes.size())
                return false;
            at += 10 + colorTableBytes(quint8(bytes[at + 9])) + 1;
            return afterSubBlocks(bytes, at).has_value();
        } else {
            return false; // the trailer, or no GIF block at all
        }
    }
    return false;
}

std::optional<QImage> decodeCompletePicture(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return std::nullopt;
    if (isJpeg(bytes))
        return decodeCompleteJpeg(bytes);
    if (isBmp(bytes) && !isCompleteBmp(bytes))
        return std::nullopt;
    if (isGif(bytes) && !isCompleteGif(bytes))
        return std::nullopt;
    // The others (PNG, WebP and TIFF among them) are refused by the image library when cut.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // A picture of the size and format the header announces, in pages of its own, which the
    // decoders fill in place when they can; otherwise what they decode is copied into such
    // pages. Within the allocation limit only: anything larger is the decoder's to refuse.
    QImage image;
    const QSize size = reader.size();
    const qint64 limit = allocationLimitBytes();
    const qint64 decodedBytes = qint64(size.width()) * size.height() * 4;
    if (size.isValid() && reader.imageFormat() != QImage::Format_Invalid &&
        decodedBytes >= kOwnMappingBytes && (limit == 0 || decodedBytes <= limit))
        image = mappedImage(size, reader.imageFormat(), false);
    // Anything the decoder refuses, a picture over the allocation limit included.
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return inItsOwnMapping(image);
}

} // namespace lumora
