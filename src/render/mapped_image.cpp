/*
 * Gives large pictures anonymous memory mappings of their own and copies existing pictures into
 * them. Each mapping's start address is kept in a locked set until the image library calls the
 * cleanup function, which removes the address and unmaps the pages. Looking up a picture's first
 * pixel byte in that set spares a second copy.
 */
#include "render/mapped_image.h"

#include <QColorSpace>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace lumora {

namespace {

struct Mapping {
    void* address;
    size_t length;
};

// Where the mappings made here start, to tell their pictures from others'.
QMutex g_mappingsLock;
QSet<const void*> g_mappings;

void unmap(void* info) {
    const auto* m = static_cast<Mapping*>(info);
    {
        // The address must leave the set before munmap: once unmapped, another thread could be
        // given the same address, and its new entry would be removed here.
        QMutexLocker lock(&g_mappingsLock);
        g_mappings.remove(m->address);
    }
    munmap(m->address, m->length);
    delete m;
}

} // namespace

QImage mappedImage(QSize size, QImage::Format format, bool populate) {
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (size.isEmpty() || depth <= 0)
        return {};
    // Rows start on 32-bit boundaries, as the image library lays them out itself.
    const qsizetype bytesPerLine = (qsizetype(size.width()) * depth + 31) / 32 * 4;
    // Three pixels of 24 bits make 72 bits, so a row takes (72 + 31) / 32 * 4 = 12 bytes. Dividing
    // the product back below catches overflow.
    const size_t length = size_t(bytesPerLine) * size_t(size.height());
    if (length == 0 || length / size_t(bytesPerLine) != size_t(size.height()))
        return {};
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
    if (address == MAP_FAILED)
        return {};
    auto* mapping = new Mapping{address, length};
    {
        QMutexLocker lock(&g_mappingsLock);
        g_mappings.insert(address);
    }
    QImage picture(static_cast<uchar*>(address), size.width(), size.height(), bytesPerLine, format,
                   unmap, mapping);
    if (picture.isNull())
        unmap(mapping);
    return picture;
}

bool isMappedImage(const QImage& image) {
    if (image.isNull())
        return false;
    QMutexLocker lock(&g_mappingsLock);
    return g_mappings.contains(image.constBits());
}

QImage inItsOwnMapping(const QImage& image) {
    if (image.isNull() || image.sizeInBytes() < kOwnMappingBytes || isMappedImage(image))
        return image;
    QImage copy = mappedImage(image.size(), image.format());
    if (copy.isNull())
        return image;
    // Row lengths may differ between the two, so rows are copied singly, by the shorter length.
    const qsizetype rowBytes = std::min(copy.bytesPerLine(), image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(copy.scanLine(y), image.constScanLine(y), size_t(rowBytes));
    copy.setColorTable(image.colorTable());
    copy.setColorSpace(image.colorSpace());
    copy.setDevicePixelRatio(image.devicePixelRatio());
    copy.setDotsPerMeterX(image.dotsPerMeterX());
    copy.setDotsPerMeterY(image.dotsPerMeterY());
    return copy;
}

} // namespace lumora
