#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <optional>

namespace lumora {

// Decodes a picture a sender sent, in any format the image library knows: the first frame at
// full size, turned upright as the camera meant it. None unless the bytes hold the whole
// picture: the library calls a JPEG or BMP that was cut short "decoded" and fills the missing
// part with grey or black, and such a picture must not replace a good one on the screen.
// Safe to call on any thread.
std::optional<QImage> decodeCompletePicture(const QByteArray& bytes);

// Whether a JPEG's compressed data decodes to its end-of-image marker without any report of
// corrupt data. Decodes at an eighth of the size, which still reads every coded bit.
bool isCompleteJpeg(QByteArrayView bytes);

// Whether a BMP holds all the pixel rows its header announces (for the uncompressed kinds; the
// run-length ones are taken as they are).
bool isCompleteBmp(QByteArrayView bytes);

} // namespace lumora
