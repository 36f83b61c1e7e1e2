#pragma once

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace lumora {

class Canvas;

// The notation glyph images (clefs, heads, accidentals, rests, flags, time signatures, tuplet
// numbers, dots, ornaments), loaded once from the program's packaged assets and kept for the
// life of the program. A glyph that is missing or not yet loaded is simply absent.
class KottaAssets {
public:
    // The 45 glyph names, in loading order.
    static const QStringList& glyphNames();

    // The program's instance.
    static KottaAssets& instance();

    // Starts loading on the first call; every call returns that same load, finished or not.
    // Never fails: a glyph that cannot be read stays absent.
    QFuture<void> ensureLoaded();

    // The glyph's image, or null when it is not loaded.
    const QImage* image(const QString& name) const;

    // The glyph in `ink` with the image's coverage as alpha, cached per glyph and colour so that
    // a repaint does not tint again. Null when the glyph is not loaded.
    const QImage* tinted(const QString& name, const QColor& ink) const;

private:
    QHash<QString, QImage> m_images;
    mutable QHash<QString, QImage> m_tinted;
    QFuture<void> m_load;
    bool m_started = false;
};

// Draws the whole glyph stretched into `box` in `ink`; false (and nothing drawn) when the glyph
// is not loaded.
bool drawKottaAsset(Canvas& canvas, const QString& name, const QRectF& box, const QColor& ink);

} // namespace lumora
