#pragma once

#include <QImage>
#include <QSize>

namespace lumora {

// Pictures in memory pages of their own, given back to the system as soon as the last copy of a
// picture goes. Memory this large taken from the heap stays with the process after it is freed
// (the C library keeps it in the arena of the thread that took it, a decoder's or the loop's),
// and a storm of large pictures would leave hundreds of megabytes behind.

// Pictures smaller than this are left to the heap, which reuses small blocks well.
inline constexpr qsizetype kOwnMappingBytes = 256 * 1024;

// A picture of `size` and `format` in pages of its own, its pixels undefined; a null picture
// when the system has no memory for it. With `populate` the pages are taken at once (no fault
// while it is drawn into); without, as they are first written, so that a picture a decoder
// gives up on early costs nothing.
QImage mappedImage(QSize size, QImage::Format format, bool populate = true);

// Whether `image`'s pixels lie in pages mappedImage made.
bool isMappedImage(const QImage& image);

// `image` with its pixels in pages of its own: itself when they already are or when it is
// smaller than kOwnMappingBytes, a copy otherwise; itself
// when there is no memory for the copy.
QImage inItsOwnMapping(const QImage& image);

} // namespace lumora
