#pragma once

#include "render/bounded_cache.h"

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QRectF>
#include <QString>
#include <QStringList>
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

    // The glyph in `ink` with the image's coverage as alpha, cached per glyph and colour so that
    // a repaint does not tint again. Null when the glyph is not loaded. For the painting thread
    // only; the pointer is valid until the next call.
    const QImage* tinted(const QString& name, const QColor& ink) const;

private:
    void loadAll();

    QString m_directory;
    // Written once by the load, before m_loaded is set; only read afterwards.
    QHash<QString, QImage> m_images;
    std::atomic<bool> m_loaded{false};
    mutable BoundedCache<QImage> m_tinted;
    QMutex m_startLock;
    QFuture<void> m_load;
    bool m_started = false;
};

// Draws the whole glyph stretched into `box` in `ink`; false (and nothing drawn) when the glyph
// is not loaded.
bool drawKottaAsset(Canvas& canvas, const QString& name, const QRectF& box, const QColor& ink);

// The same with the glyphs of `assets` instead of the program's.
bool drawKottaAsset(Canvas& canvas, const KottaAssets& assets, const QString& name,
                    const QRectF& box, const QColor& ink);

} // namespace lumora
