#include "render/kotta/kotta_assets.h"

#include "render/canvas.h"
#include "render/kotta/kotta_ink_extent.h"

#include <QImageReader>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <optional>

// The glyphs are resources of a static library, which are registered only when something calls
// their initialiser; the call has to be made outside any namespace.
static void registerKottaGlyphResources() {
    Q_INIT_RESOURCE(kotta_glyphs);
}

namespace lumora {

namespace {

Q_LOGGING_CATEGORY(lcKotta, "lanternix.kotta")

const QString kPackagedDirectory = QStringLiteral(":/assets/kotta");

// Glyph images kept at device sizes: a frame draws a few dozen glyph and size pairs, and the ink
// changes only with the display parameters. The images are small (a glyph at its device size).
constexpr qsizetype kGlyphLimit = 512;

// Larger device sizes are not glyphs on a projector: such a box is drawn from the image itself.
constexpr double kLargestDeviceSide = 8192.0;

// Source-in: the ink's colour everywhere, its alpha scaled by the glyph's coverage.
QImage tint(QImage result, const QColor& ink) {
    const QRgb colour = ink.rgba();
    const int inkAlpha = qAlpha(colour);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int alpha = (qAlpha(line[x]) * inkAlpha + 127) / 255;
            line[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha));
        }
    }
    return result;
}

} // namespace

const QStringList& KottaAssets::glyphNames() {
    static const QStringList names = {
        QStringLiteral("be"),
        QStringLiteral("bebe"),
        QStringLiteral("ckulcs"),
        QStringLiteral("dkulcs"),
        QStringLiteral("feloldo"),
        QStringLiteral("fkulcs"),
        QStringLiteral("gkulcs"),
        QStringLiteral("hang0"),
        QStringLiteral("hang1"),
        QStringLiteral("hang2fej"),
        QStringLiteral("hang4fej"),
        QStringLiteral("hangbrevis1"),
        QStringLiteral("hangbrevis2"),
        QStringLiteral("kereszt"),
        QStringLiteral("kettoskereszt"),
        QStringLiteral("koronafel"),
        QStringLiteral("koronale"),
        QStringLiteral("marcato1"),
        QStringLiteral("marcato2"),
        QStringLiteral("mordent1"),
        QStringLiteral("mordent2"),
        QStringLiteral("pentola"),
        QStringLiteral("pont"),
        QStringLiteral("szunet1"),
        QStringLiteral("szunet16"),
        QStringLiteral("szunet2"),
        QStringLiteral("szunet4"),
        QStringLiteral("szunet8"),
        QStringLiteral("tenuto"),
        QStringLiteral("trilla1"),
        QStringLiteral("trilla2"),
        QStringLiteral("triola"),
        QStringLiteral("u22"),
        QStringLiteral("u24"),
        QStringLiteral("u32"),
        QStringLiteral("u34"),
        QStringLiteral("u38"),
        QStringLiteral("u44"),
        QStringLiteral("u54"),
        QStringLiteral("u64"),
        QStringLiteral("u68"),
        QStringLiteral("zaszlo16fel"),
        QStringLiteral("zaszlo16le"),
        QStringLiteral("zaszlo8fel"),
        QStringLiteral("zaszlo8le"),
    };
    return names;
}

KottaAssets& KottaAssets::instance() {
    static KottaAssets assets(kPackagedDirectory);
    return assets;
}

KottaAssets::KottaAssets(const QString& directory)
    : m_directory(directory), m_glyphs(kGlyphLimit) {}

KottaAssets::~KottaAssets() {
    // The running load uses `this`, so the members must outlive it. If no load was started, the
    // future is a default one that counts as finished, and this returns at once.
    m_load.waitForFinished();
}

QFuture<void> KottaAssets::ensureLoaded() {
    // The lock covers both the test and the assignment of m_load, so two threads calling at once
    // start one load and get the same future.
    QMutexLocker lock(&m_startLock);
    if (!m_started) {
        m_started = true;
        if (m_directory == kPackagedDirectory)
            registerKottaGlyphResources();
        m_load = QtConcurrent::run([this] { loadAll(); });
    }
    return m_load;
}

void KottaAssets::loadAll() {
    QHash<QString, QImage> images;
    QStringList absent;
    for (const QString& name : glyphNames()) {
        QImageReader reader(m_directory + QLatin1Char('/') + name + QStringLiteral(".png"));
        // Premultiplied: what reducing and tinting work on.
        QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            absent.append(name + QStringLiteral(" (") + reader.errorString() + QLatin1Char(')'));
        else
            images.insert(name, std::move(image));
    }
    if (!absent.isEmpty()) {
        qCDebug(lcKotta).noquote()
            << "glyphs not loaded from" << m_directory << ":" << absent.join(QStringLiteral(", "));
    }
    m_images = std::move(images);
    m_loaded.store(true, std::memory_order_release);
}

const QImage* KottaAssets::image(const QString& name) const {
    if (!m_loaded.load(std::memory_order_acquire))
        return nullptr;
    const auto it = m_images.constFind(name);
    return it == m_images.cend() ? nullptr : &it.value();
}

QImage KottaAssets::glyph(const QString& name, const QColor& ink, QSize size) const {
    const QImage* image = this->image(name);
    if (!image)
        return {};
    if (size.width() < 1 || size.height() < 1 || size.width() >= image->width() ||
        size.height() >= image->height())
        size = image->size();
    const GlyphKey key{image->cacheKey(), ink.rgba(), size.width(), size.height()};
    if (const QImage* cached = m_glyphs.find(key))
        return *cached;
    // Qt's smooth reduction averages every image pixel under a device pixel (an area average,
    // within one level of the exact one at any factor); the painter's own smooth scaling samples
    // only four pixels, which leaves stair steps and broken thin strokes at these factors.
    QImage reduced = size == image->size()
                         ? *image
                         : image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage tinted = tint(std::move(reduced), ink);
    m_glyphs.insert(key, tinted);
    return tinted;
}

bool drawKottaAsset(Canvas& canvas, const QString& name, const QRectF& box, const QColor& ink) {
    return drawKottaAsset(canvas, KottaAssets::instance(), name, box, ink);
}

namespace {

// The box's size on the device, along the image's own axes; none when it is no size to reduce
// an image to.
std::optional<QSize> deviceSizeOf(const QTransform& device, const QRectF& box) {
    const double width = box.width() * std::hypot(device.m11(), device.m12());
    const double height = box.height() * std::hypot(device.m21(), device.m22());
    if (!(width >= 0.5 && height >= 0.5 && width <= kLargestDeviceSide &&
          height <= kLargestDeviceSide))
        return std::nullopt;
    return QSize(int(std::lround(width)), int(std::lround(height)));
}

} // namespace

QRectF kottaGlyphBox(const QTransform& device, const QRectF& box) {
    const std::optional<QSize> size = deviceSizeOf(device, box);
    // Only on a device grid that the box's edges follow: no turn but by quarter turns.
    const bool turned = device.m11() == 0.0 && device.m22() == 0.0;
    const bool straight = device.m12() == 0.0 && device.m21() == 0.0;
    if (!size || !(straight || turned) || !device.isAffine() || !device.isInvertible())
        return box;
    const QRectF onDevice = device.mapRect(box);
    const QSizeF deviceSize = turned ? QSizeF(size->height(), size->width()) : QSizeF(*size);
    const QRectF snapped(QPointF(std::round(onDevice.left()), std::round(onDevice.top())),
                         deviceSize);
    return device.inverted().mapRect(snapped);
}

bool drawKottaAsset(Canvas& canvas, const KottaAssets& assets, const QString& name,
                    const QRectF& box, const QColor& ink) {
    // Measuring takes the box, not the pixels: the room notation is given does not wait for the
    // glyphs to load, nor change when they have.
    if (auto* extent = dynamic_cast<InkExtentCanvas*>(&canvas)) {
        extent->include(box);
        return true;
    }
    if (!assets.image(name))
        return false;
    const QTransform device = canvas.deviceTransform();
    const std::optional<QSize> size = deviceSizeOf(device, box);
    const QImage glyph = assets.glyph(name, ink, size.value_or(QSize()));
    canvas.drawImage(kottaGlyphBox(device, box), glyph,
                     QRectF(QPointF(0.0, 0.0), QSizeF(glyph.size())));
    return true;
}

} // namespace lumora
