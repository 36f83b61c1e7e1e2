#pragma once

#include "core/chant/tonarix_svg.h"
#include "render/text/paragraph.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

namespace lumora {

class Canvas;
class TextMeasurer;

// The text style a chant text is set in, in `color`: the projection's typeface at the style's
// size, weight 700 or 400, italic or not. Small caps have no form of their own in that typeface;
// the engraver sets them as smaller capitals itself.
TextStyle toTextStyle(const TonarixTextStyle& style, const QColor& color);

// One drawing operation of an engraved row, ready to paint: outlines already turned into paths
// (strokes into the outlines they cover), text laid out when painted.
class TonarixOp {
public:
    explicit TonarixOp(TonarixSvgOp op);

    // The transform the operation is painted under.
    const SvgAffine& matrix() const { return m_op.matrix; }
    const TonarixSvgOp& data() const { return m_op; }

    // Bounds in the operation's own coordinates, or none (a path without fill and stroke).
    std::optional<SvgRect> localBounds(const TextMeasurer& measurer) const;

    // Draws in the operation's own coordinates (the caller applies matrix()); black ink takes
    // `color`, other inks keep their own colour.
    void paint(Canvas& canvas, const QColor& color, const TextMeasurer& measurer) const;

    // About the memory the operation holds once painted (the painter keeps a form of each
    // outline ready to fill beside it).
    qsizetype approximateBytes() const;

private:
    // Text: the runs as one paragraph on one line, and the point its top left goes to.
    ParagraphLayout layOutText(const SvgTextOp& text, const QColor& color,
                               const TextMeasurer& measurer) const;
    QPointF textOrigin(const SvgTextOp& text, const ParagraphLayout& layout) const;

    TonarixSvgOp m_op;
    QPainterPath m_fill;   // path: the filled outline (with its fill rule)
    QPainterPath m_stroke; // path and capped lines: the outline the stroke covers
};

// One engraved row: its operations in document order, its view box, and the rectangle its ink
// covers (the view box when nothing has ink). Immutable; shared between threads once made.
class TonarixPicture {
public:
    TonarixPicture(std::vector<TonarixOp> ops, SvgRect viewBox, const TextMeasurer& measurer);

    const std::vector<TonarixOp>& ops() const { return m_ops; }
    const SvgRect& viewBox() const { return m_viewBox; }
    const SvgRect& inkBounds() const { return m_inkBounds; }
    // About the memory the picture holds once painted.
    qsizetype approximateBytes() const { return m_bytes; }

    // Paints every operation under its transform (see applySvgAffine).
    void paint(Canvas& canvas, const QColor& color, const TextMeasurer& measurer) const;

private:
    std::vector<TonarixOp> m_ops;
    SvgRect m_viewBox;
    SvgRect m_inkBounds;
    qsizetype m_bytes = 0;
};

// A row's SVG read into a picture, or the reader's error. Text bounds are measured with
// `measurer` in the style `base` starts from.
struct TonarixPictureParse {
    std::shared_ptr<const TonarixPicture> picture;
    QString error;
};
TonarixPictureParse parseTonarixSvg(QStringView svg, const TonarixTextStyle& base,
                                    const TextMeasurer& measurer);

// Applies an affine transform through the canvas's translate, rotate and scale (a rotation, a
// scaling and a rotation: any 2-D linear map). False, with nothing applied, when a number is
// not finite or far beyond any screen.
bool applySvgAffine(Canvas& canvas, const SvgAffine& matrix);

} // namespace lumora
