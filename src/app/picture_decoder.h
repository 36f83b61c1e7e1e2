#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <optional>

namespace lumora {

// Decodes a picture a sender sent, in any format the image library knows: the first frame at
// full size, turned upright as the camera meant it. None unless the bytes hold the whole
// picture: the image library calls a JPEG, GIF or BMP that was cut short "decoded" and fills the
// missing part with grey or black, and such a picture must not replace a good one on the screen.
// Every picture is decoded once. Safe to call on any thread.
std::optional<QImage> decodeCompletePicture(const QByteArray& bytes);

// A JPEG decoded in one pass, none unless its data decodes to the end-of-image marker with no
// report of corrupt or missing data. Other warnings (an unknown JFIF revision, say) leave a whole
// picture whole. Bytes after the end-of-image marker are never read.
std::optional<QImage> decodeCompleteJpeg(QByteArrayView bytes);

// Whether a BMP holds all the pixel rows its header announces (for the uncompressed kinds; the
// run-length ones are taken as they are).
bool isCompleteBmp(QByteArrayView bytes);

// Whether a GIF holds every data block of its first picture, up to the block that ends it.
bool isCompleteGif(QByteArrayView bytes);

} // namespace lumora
