// Sent pictures: the JPEG decoder and the completeness checks for BMP and GIF read the sender's
// bytes before (or instead of) the image library, and must never read past them.
#include "app/picture_decoder.h"

#include <QImageReader>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small pictures only: a header may announce any size, and decoding must refuse what does
    // not fit rather than take the memory.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(16);
        return true;
    }();
    (void)limited;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Every decoder on every input, whatever its first bytes say.
    (void)lumora::decodeCompleteJpeg(QByteArray("\xFF\xD8\xFF", 3) + bytes.toByteArray());
    (void)lumora::isCompleteBmp(QByteArray("BM", 2) + bytes.toByteArray());
    (void)lumora::isCompleteGif(QByteArray("GIF89a", 6) + bytes.toByteArray());
    (void)lumora::decodeCompleteJpeg(bytes);
    return 0;
}
