#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <memory>
#include <vector>

class QRawFont;

namespace lumora {

// One glyph's outline, made once by the font engine at the origin and set down anywhere after
// with the very arithmetic the engine uses when it outlines the glyph in place. The engine turns
// each quadratic piece of a TrueType outline into a cubic one at the glyph's final position; a
// cubic made at the origin and then moved differs from it in its last bits, and rasterised that
// changes a pixel's coverage now and then. So quadratic pieces are kept as such and turned into
// cubics where the glyph is put, the same way.
class GlyphOutline {
public:
    // From the outline the engine makes at the origin (QRawFont::pathForGlyph).
    explicit GlyphOutline(const QPainterPath& atOrigin);

    // Appends the outline with its origin at `position`, element for element as the engine
    // would outline the glyph there.
    void appendAt(QPainterPath& path, QPointF position) const;

    bool isEmpty() const { return m_pieces.empty(); }
    // The control points' bounds at the origin: no ink lies outside.
    const QRectF& bounds() const { return m_bounds; }
    // Path elements appendAt adds.
    int elementCount() const { return m_elements; }

private:
    struct Piece {
        enum Kind : quint8 { Move, Line, Quadratic, Cubic };
        Kind kind;
        // Move and Line: `a` the point. Quadratic: `a` the control point, `b` the end. Cubic:
        // `a` and `b` the control points, `c` the end.
        QPointF a, b, c;
    };
    std::vector<Piece> m_pieces;
    QRectF m_bounds;
    int m_elements = 0;
};

// The outline of `glyph` in `font` (unhinted, at the font's pixel size), made once per font and
// glyph and kept, a bounded number of them, on the thread that asks: raw fonts belong to the
// thread that made them. An outline itself is plain data and may be read on any thread.
std::shared_ptr<const GlyphOutline> glyphOutline(const QRawFont& font, quint32 glyph);

// Whether Qt's raster engine fills the glyphs of a font of `fontPixelSize` as outlines, rather
// than from its cache of glyph images, when they are drawn through `deviceTransform`: glyphs
// larger on the device than the cache takes (64 pixels unless QT_MAX_CACHED_GLYPH_SIZE says
// otherwise). At the border itself it answers no. Fonts with colour glyphs are always drawn
// from images (see hasColourGlyphs).
bool fillsAsOutlines(double fontPixelSize, const QTransform& deviceTransform);
// Whether `font` has glyphs in colour.
bool hasColourGlyphs(const QRawFont& font);

} // namespace lumora
