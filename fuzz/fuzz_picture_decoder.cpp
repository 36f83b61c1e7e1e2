// Sent pictures: the completeness checks for JPEG and BMP read the sender's bytes before the
// image library does, and must never read past them.
#include "app/picture_decoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Both checks on every input, whatever its first bytes say.
    QByteArray asJpeg = QByteArray("\xFF\xD8\xFF", 3) + bytes.toByteArray();
    QByteArray asBmp = QByteArray("BM", 2) + bytes.toByteArray();
    (void)lumora::isCompleteJpeg(asJpeg);
    (void)lumora::isCompleteBmp(asBmp);
    (void)lumora::isCompleteJpeg(bytes);
    return 0;
}
