#include "app/picture_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace lumora {

namespace {

// libjpeg reports fatal errors through a jump back to the caller and counts its warnings
// (corrupt data, a premature end) instead of printing them.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegMessage(j_common_ptr info, int level) {
    // Level -1 is a warning: recoverable damage, counted in num_warnings.
    if (level < 0)
        ++info->err->num_warnings;
}

void jpegQuiet(j_common_ptr) {}

// Everything that lives across the jump is plain data set up before it, so the jump skips no
// destructor.
bool decodesCleanly(jpeg_decompress_struct& info, JpegErrors& errors, const unsigned char* data,
                    unsigned long size, std::vector<JSAMPLE>& row) {
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_calc_output_dimensions(&info);
    row.resize(size_t(info.output_width) * size_t(info.output_components));
    if (!jpeg_start_decompress(&info))
        return false;
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            return false;
    }
    // Reads on to the end-of-image marker; a file cut short reports a premature end here.
    if (!jpeg_finish_decompress(&info))
        return false;
    return errors.manager.num_warnings == 0;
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

} // namespace

bool isCompleteJpeg(QByteArrayView bytes) {
    if (!isJpeg(bytes))
        return false;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegQuiet;
    std::vector<JSAMPLE> row;
    const bool complete =
        decodesCleanly(info, errors, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned long>(bytes.size()), row);
    jpeg_destroy_decompress(&info);
    return complete;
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

std::optional<QImage> decodeCompletePicture(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return std::nullopt;
    if (isJpeg(bytes) && !isCompleteJpeg(bytes))
        return std::nullopt;
    if (isBmp(bytes) && !isCompleteBmp(bytes))
        return std::nullopt;
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image;
    // Anything the decoder refuses, a picture over the allocation limit included.
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace lumora
