/*
 * Turns drawing calls into rectangles and grows one box around them. The transform in force at the
 * call is applied before uniting, so later transforms leave earlier ink where it was.
 */
#include "render/kotta/kotta_ink_extent.h"

#include <QPolygonF>
#include <cmath>

namespace lumora {

void InkExtentCanvas::include(const QRectF& rect) {
    const QTransform& transform = m_transform.current();
    const QRectF box =
        transform.isIdentity() ? rect.normalized() : transform.mapRect(rect.normalized());
    // One side may be zero, but a box without either, or with sizes that are not numbers, leaves
    // the extent alone.
    if (!(box.width() > 0.0 || box.height() > 0.0))
        return;
    m_extent = m_extent ? m_extent->united(box) : box;
}

void InkExtentCanvas::drawText(const QPointF& topLeft, const TextBlock& block) {
    include(QRectF(topLeft, measureTextBlock(block)));
}

void InkExtentCanvas::drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) {
    include(QRectF(topLeft, QSizeF(paragraph.width(), paragraph.height())));
}

void InkExtentCanvas::strokeLine(const QPointF& from, const QPointF& to, const QColor&,
                                 double width) {
    // Butt ends: the stroke covers the rectangle half its width to either side of the line.
    const QPointF along = to - from;
    const double length = std::hypot(along.x(), along.y());
    if (!(length > 0.0) || !(width > 0.0))
        return;
    // For a line from (0, 0) to (10, 0) of width 2 this is (0, 1), so the box runs from -1 to 1 in
    // y.
    const QPointF side = QPointF(-along.y(), along.x()) * (width / 2.0 / length);
    const QPolygonF corners({from + side, to + side, to - side, from - side});
    include(corners.boundingRect());
}

} // namespace lumora
