#pragma once

#include "render/bounded_cache.h"

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <atomic>

namespace lumora {

class Canvas;

// The notation glyph images (clefs, heads, accidentals, rests, flags, time signatures, tuplet
// numbers, dots, ornaments), loaded once from the program's packaged assets and kept for the
// life of the program. A glyph that is missing or not yet loaded is simply absent.
class KottaAssets {
public:
    // The 45 glyph names, in loading order.
    static const QStringList& glyphNames();

    // The program's instance, reading the packaged assets.
    static KottaAssets& instance();

    // Glyphs read from "<directory>/<name>.png" instead of the packaged assets.
    explicit KottaAssets(const QString& directory);
    KottaAssets(const KottaAssets&) = delete;
    KottaAssets& operator=(const KottaAssets&) = delete;
    // Waits for a load in progress, which writes into this object.
    ~KottaAssets();

    // Starts loading on the first call; every call returns that same load, finished or not.
    // Never fails: a glyph that cannot be read stays absent. The images are decoded on Qt's
    // thread pool and appear all at once when the load finishes.
    QFuture<void> ensureLoaded();

    // Whether the load has finished (glyphs that could not be read are still absent).
    bool isLoaded() const { return m_loaded.load(); }

    // The glyph's image, or null when it is not loaded. Safe from any thread; the image lives as
    // long as this object.
    const QImage* image(const QString& name) const;

    // The glyph in `ink` (the image's coverage as alpha) at `size` pixels: each pixel the
    // average of the image's pixels it covers, so that drawn one to one the glyph has clean
    // edges and keeps its thin strokes. At the image's own size when `size` is not smaller in
    // both directions. Cached per glyph, colour and size. Null when the glyph is not loaded.
    // For the painting thread only.
    QImage glyph(const QString& name, const QColor& ink, QSize size) const;

private:
    // A glyph image (its cache key) in one colour at one pixel size.
    struct GlyphKey {
        qint64 image = 0;
        QRgb ink = 0;
        int width = 0;
        int height = 0;

        friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
        friend size_t qHash(const GlyphKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.image, key.ink, key.width, key.height);
        }
    };

    void loadAll();

    QString m_directory;
    // Written once by the load, before m_loaded is set; only read afterwards.
    QHash<QString, QImage> m_images;
    std::atomic<bool> m_loaded{false};
    mutable BoundedCache<QImage, GlyphKey> m_glyphs;
    QMutex m_startLock;
    QFuture<void> m_load;
    bool m_started = false;
};

// Draws the whole glyph stretched into `box` in `ink`; false (and nothing drawn) when the glyph
// is not loaded. The glyph is drawn from an image of the box's size on the canvas's device, the
// box moved to whole device pixels (by less than half a pixel) so that it is drawn one to one.
// On an InkExtentCanvas the box counts as drawn, whether the glyph is loaded or not.
bool drawKottaAsset(Canvas& canvas, const QString& name, const QRectF& box, const QColor& ink);

// Where a glyph drawn into `box` lands on a canvas whose device transform is `device`: moved to
// whole device pixels (by less than half a pixel) at its rounded device size, when the device
// grid follows the box's edges; else the box itself.
QRectF kottaGlyphBox(const QTransform& device, const QRectF& box);

// The same with the glyphs of `assets` instead of the program's.
bool drawKottaAsset(Canvas& canvas, const KottaAssets& assets, const QString& name,
                    const QRectF& box, const QColor& ink);

} // namespace lumora
