/*
 * Loads the glyph images in the background and hands them out, plain or tinted. ensureLoaded
 * starts loadAll on Qt's thread pool; loadAll fills a local table, moves it into m_images and only
 * then sets m_loaded, and image returns null until it sees that flag. tinted builds on image and
 * keeps its results in a bounded cache, and drawKottaAsset builds on tinted. Nothing on the
 * drawing path starts the load, so ensureLoaded has to be called first, or the glyphs stay absent.
 */
#include "render/kotta/kotta_assets.h"

#include "render/canvas.h"

#include <QImageReader>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

// The glyphs are resources of a static library, which are registered only when something calls
// their initialiser; the call has to be made outside any namespace.
static void registerKottaGlyphResources() {
    Q_INIT_RESOURCE(kotta_glyphs);
}

namespace lumora {

namespace {

Q_LOGGING_CATEGORY(lcKotta, "lanternix.kotta")

const QString kPackagedDirectory = QStringLiteral(":/assets/kotta");

// Tinted images kept; the ink changes only with the display parameters, so a handful of colours
// per glyph is the most a session sees.
constexpr qsizetype kTintedLimit = 256;

// Source-in: the ink's colour everywhere, its alpha scaled by the glyph's coverage.
QImage tint(const QImage& glyph, const QColor& ink) {
    // A format of 32 bits per pixel is needed for the cast to QRgb below. The source image is not
    // touched, even if it already has this format and shares its pixels, because scanLine detaches
    // the copy before writing.
    QImage result = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = ink.rgba();
    const int inkAlpha = qAlpha(colour);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            // The 127 makes the division round to nearest: coverage 101 with ink alpha 128 gives
            // 12928 + 127 = 13055 and so 51, where plain division would give 50.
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
    : m_directory(directory), m_tinted(kTintedLimit) {}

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
        QImage image = reader.read();
        if (image.isNull())
            absent.append(name + QStringLiteral(" (") + reader.errorString() + QLatin1Char(')'));
        else
            images.insert(name, std::move(image));
    }
    if (!absent.isEmpty()) {
        qCDebug(lcKotta).noquote()
            << "glyphs not loaded from" << m_directory << ":" << absent.join(QStringLiteral(", "));
    }
    // image reads m_images without a lock, so the table must be in place before the flag is set;
    // the release store pairs with the acquire load there.
    m_images = std::move(images);
    m_loaded.store(true, std::memory_order_release);
}

const QImage* KottaAssets::image(const QString& name) const {
    if (!m_loaded.load(std::memory_order_acquire))
        return nullptr;
    const auto it = m_images.constFind(name);
    return it == m_images.cend() ? nullptr : &it.value();
}

const QImage* KottaAssets::tinted(const QString& name, const QColor& ink) const {
    const QImage* glyph = image(name);
    if (!glyph)
        return nullptr;
    // The colour goes in with its alpha, so opaque black for be gives be#ff000000, and a
    // half-transparent black gets an entry of its own.
    const QString key = name + QLatin1Char('#') + QString::number(ink.rgba(), 16);
    if (const QImage* cached = m_tinted.find(key))
        return cached;
    m_tinted.insert(key, tint(*glyph, ink));
    return m_tinted.find(key);
}

bool drawKottaAsset(Canvas& canvas, const QString& name, const QRectF& box, const QColor& ink) {
    return drawKottaAsset(canvas, KottaAssets::instance(), name, box, ink);
}

bool drawKottaAsset(Canvas& canvas, const KottaAssets& assets, const QString& name,
                    const QRectF& box, const QColor& ink) {
    const QImage* glyph = assets.tinted(name, ink);
    if (!glyph)
        return false;
    canvas.drawImage(box, *glyph, QRectF(QPointF(0.0, 0.0), QSizeF(glyph->size())));
    return true;
}

} // namespace lumora
