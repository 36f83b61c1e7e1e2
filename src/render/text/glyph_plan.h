#pragma once

#include "render/text/glyph_outline.h"

#include <QColor>
#include <QLineF>
#include <QPen>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace lumora {

// What Qt's raster engine draws for a laid-out text whose glyphs it fills as outlines, in its
// order, as plain data that any thread may draw from: each text item (a run of one font, colour
// and script) as its glyphs' outlines at their positions, and each line's underlines and
// strike-outs as the strokes Qt makes after the line's items.
//
// Qt fills all glyphs of an item as one outline, and the rasteriser's cost grows faster than
// the outline does. A pixel's coverage comes only from the outline pieces that pass through it,
// so glyphs whose pixels no other glyph of the item touches are filled alone, and glyphs whose
// pixels meet are filled together: the same pixels, in a fraction of the time.
class GlyphPlan {
public:
    // Nothing to draw.
    GlyphPlan() = default;
    // The plan of `layout` drawn at its origin. On the thread the layout belongs to.
    static GlyphPlan of(const QTextLayout& layout);

    // False where Qt's drawing could not be matched item for item (a right-to-left text, colour
    // glyphs, an unexpected drawing operation): such a text is drawn by Qt's layout.
    bool fillable() const { return m_fillable; }
    // Whether the raster engine fills every glyph of the text as an outline when it is drawn
    // through `deviceTransform` (the transform in force where the layout is drawn).
    bool fillsAsOutlines(const QTransform& deviceTransform) const;
    // Bounds of all the plan draws, in the layout's units; empty when it draws nothing.
    const QRectF& ink() const { return m_ink; }

    // Draws the plan through `painter`, whose transform places the layout. Glyphs are filled
    // only where they meet `visible` (device pixels), everywhere when it is null.
    void draw(QPainter& painter, const QRect& visible = QRect()) const;

private:
    struct Glyph {
        std::shared_ptr<const GlyphOutline> outline;
        QPointF position;
    };
    // A text item, or a decoration stroke when `glyphs` is empty and `line` is set.
    struct Step {
        QColor color;
        std::vector<Glyph> glyphs;
        QLineF line;
        QPen pen;
        bool decoration = false;
    };
    void fillItem(QPainter& painter, const Step& item, const QRect& visible) const;

    std::vector<Step> m_steps;
    double m_smallestFontPixelSize = 0.0;
    QRectF m_ink;
    bool m_fillable = false;
};

} // namespace lumora
