/*
 * Turns SVG text into a picture that can be painted repeatedly in a colour chosen at paint time.
 * parseTonarixSvg() reads the operations and wraps them in TonarixOp objects, which build their
 * fill and stroke outlines on construction; TonarixPicture then adds up their ink bounds and
 * memory estimate. Painting walks the operations in order, applies each matrix to the canvas and
 * fills the stored outlines, while text is laid out again through the measurer. Coordinates that
 * are not finite or are too large are filtered out before they reach the canvas.
 */
#include "render/chant/tonarix_picture.h"

#include "render/canvas.h"
#include "render/text/text_measurer.h"

#include <QPainterPathStroker>
#include <cmath>
#include <numbers>

namespace lumora {

namespace {

// An outline to paint, made for the one paint: the painter keeps a form of every outline it fills
// ready to fill again (about 3 KiB an outline, on top of its elements), and a chant's thousands
// of outlines would keep tens of megabytes of it for as long as the rendering is kept.
QPainterPath transient(const QPainterPath& outline) {
    // QPainterPath copies share their data, so a plain copy would not keep the painter's additions
    // off the stored outline. addPath brings over the elements but not the fill rule, which is why
    // that is set separately.
    QPainterPath copy;
    copy.setFillRule(outline.fillRule());
    copy.addPath(outline);
    return copy;
}

// Coordinates and sizes beyond this are far off any screen; the painter's rasterizer is not
// asked to handle them (it refuses some and slows down on others).
constexpr double kLargest = 1e9;

bool drawable(double value) {
    return std::isfinite(value) && std::abs(value) < kLargest;
}

// Stricter than its name: a finite coordinate of 1e9 or more in size is refused as well.
bool finite(QPointF p) {
    return drawable(p.x()) && drawable(p.y());
}

// The outline as a Qt path. Steps with a point that is not finite, or far off any screen, are
// left out: Qt would refuse them one by one, with a warning each.
QPainterPath toPainterPath(const SvgPath& path) {
    QPainterPath out;
    out.setFillRule(path.evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    using Kind = SvgPathElement::Kind;
    // A step left out does not move the current point. After a move to (0, 0), a line to a NaN
    // point and a line to (10, 0), the path holds one line from (0, 0) to (10, 0).
    for (const SvgPathElement& e : path.elements) {
        switch (e.kind) {
        case Kind::MoveTo:
            if (finite(e.p1))
                out.moveTo(e.p1);
            break;
        case Kind::LineTo:
            if (finite(e.p1))
                out.lineTo(e.p1);
            break;
        case Kind::CubicTo:
            if (finite(e.p1) && finite(e.p2) && finite(e.p3))
                out.cubicTo(e.p1, e.p2, e.p3);
            break;
        case Kind::QuadTo:
            if (finite(e.p1) && finite(e.p2))
                out.quadTo(e.p1, e.p2);
            break;
        case Kind::Close:
            out.closeSubpath();
            break;
        }
    }
    return out;
}

QPainterPath strokeOutline(const QPainterPath& path, double width, Qt::PenCapStyle cap) {
    // A zero, negative or undrawable width gives an empty outline, which paint() skips.
    if (!drawable(width) || width <= 0.0 || path.isEmpty())
        return {};
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::MiterJoin);
    return stroker.createStroke(path);
}

QColor inkColor(const TonarixInk& ink, const QColor& color) {
    // Inherited ink is resolved at paint time, so a change of text colour needs no new picture.
    return ink.inheritsColor ? color : QColor::fromRgba(ink.color);
}

// Line breaks between tspans are white space on the one line a text is set on.
QString oneLine(QString text) {
    // Each character is replaced by one space, so the length stays the same and "\r\n" becomes two
    // spaces. `text` is a by-value copy; the run itself keeps its breaks.
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

TextStyle toTextStyle(const TonarixTextStyle& style, const QColor& color) {
    TextStyle out;
    out.pixelSize = style.fontSize;
    out.weight = style.bold ? 700 : 400;
    out.italic = style.italic;
    out.color = color;
    return out;
}

// Stroking is done here once rather than at each paint. The outlines stay in the operation's own
// coordinates, before its matrix.
TonarixOp::TonarixOp(TonarixSvgOp op) : m_op(std::move(op)) {
    if (const auto* path = std::get_if<SvgPathOp>(&m_op.shape)) {
        const QPainterPath outline = toPainterPath(path->path);
        if (path->fill)
            m_fill = outline;
        if (path->stroke)
            m_stroke = strokeOutline(outline, path->strokeWidth, Qt::FlatCap);
    } else if (const auto* line = std::get_if<SvgLineOp>(&m_op.shape)) {
        // Butt-capped lines get no outline, as paint() hands them to strokeLine. Other caps reach
        // beyond the ends: a round-capped line from x = 0 to 10 with width 2 covers -1 to 11.
        if (line->cap != SvgLineCap::Butt && finite(line->p1) && finite(line->p2)) {
            QPainterPath segment(line->p1);
            segment.lineTo(line->p2);
            m_stroke = strokeOutline(segment, line->strokeWidth,
                                     line->cap == SvgLineCap::Round ? Qt::RoundCap : Qt::SquareCap);
        }
    }
}

ParagraphLayout TonarixOp::layOutText(const SvgTextOp& text, const QColor& color,
                                      const TextMeasurer& measurer) const {
    Paragraph paragraph;
    const QColor fill = inkColor(text.fill, color);
    for (const TonarixTextRun& run : text.runs) {
        // A run's own fill wins over the fill of the whole text; either may in turn inherit
        // `color`.
        const QColor runColor = run.fill ? inkColor(*run.fill, color) : fill;
        paragraph.runs.push_back({oneLine(run.text), toTextStyle(run.style, runColor)});
    }
    return measurer.layOut(paragraph);
}

QPointF TonarixOp::textOrigin(const SvgTextOp& text, const ParagraphLayout& layout) const {
    // text.y is the baseline, while a paragraph is drawn from its top left. With x = 50, y = 100,
    // a centred layout 30 wide and a first line at 0 with ascent 12, the origin is (35, 88).
    const double x = text.align == SvgTextAlign::Centre ? text.x - layout.width() / 2.0 : text.x;
    const double ascent =
        layout.lines().empty() ? 0.0 : layout.lines().front().y + layout.lines().front().ascent;
    return {x, text.y - ascent};
}

std::optional<SvgRect> TonarixOp::localBounds(const TextMeasurer& measurer) const {
    return std::visit(
        [&](const auto& shape) -> std::optional<SvgRect> {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, SvgTextOp>) {
                // Only the extent is used here, so the colour is arbitrary. The layout and origin
                // come from the same helpers as in paint(), which keeps bounds and drawing in
                // step. The result is the layout's box, not the outline of its glyphs.
                const ParagraphLayout layout = layOutText(shape, Qt::black, measurer);
                const QPointF origin = textOrigin(shape, layout);
                return SvgRect{origin.x(), origin.y(), origin.x() + layout.width(),
                               origin.y() + layout.height()};
            } else {
                return svgLocalBounds(shape);
            }
        },
        m_op.shape);
}

void TonarixOp::paint(Canvas& canvas, const QColor& color, const TextMeasurer& measurer) const {
    if (const auto* path = std::get_if<SvgPathOp>(&m_op.shape)) {
        // The fill goes first, so that the stroke lies over its edge.
        if (path->fill && !m_fill.isEmpty())
            canvas.fillPath(transient(m_fill), inkColor(*path->fill, color));
        if (path->stroke && !m_stroke.isEmpty())
            canvas.fillPath(transient(m_stroke), inkColor(*path->stroke, color));
    } else if (const auto* line = std::get_if<SvgLineOp>(&m_op.shape)) {
        if (line->cap != SvgLineCap::Butt) {
            if (!m_stroke.isEmpty())
                canvas.fillPath(transient(m_stroke), inkColor(line->stroke, color));
        } else if (finite(line->p1) && finite(line->p2) && drawable(line->strokeWidth)) {
            canvas.strokeLine(line->p1, line->p2, inkColor(line->stroke, color), line->strokeWidth);
        }
    } else if (const auto* oval = std::get_if<SvgOvalOp>(&m_op.shape)) {
        // A centre x of 10 with rx 4 gives a box from 6 with width 8; a NaN in the centre or a
        // radius carries into the box and is caught by the test below.
        const QRectF box(oval->center.x() - oval->rx, oval->center.y() - oval->ry, 2.0 * oval->rx,
                         2.0 * oval->ry);
        if (drawable(box.x()) && drawable(box.y()) && drawable(box.width()) &&
            drawable(box.height()))
            canvas.fillEllipse(box, inkColor(oval->fill, color));
    } else if (const auto* text = std::get_if<SvgTextOp>(&m_op.shape)) {
        // Colours are part of the layout, so it is made for this paint's colour and not kept.
        const ParagraphLayout layout = layOutText(*text, color, measurer);
        const QPointF origin = textOrigin(*text, layout);
        if (finite(origin))
            canvas.drawParagraph(origin, layout);
    }
}

qsizetype TonarixOp::approximateBytes() const {
    // Outlines are painted through copies, so they hold only their elements (see transient).
    constexpr qsizetype kElementBytes = 56;
    // An estimate: a fill of 10 elements and a stroke of 20 add 30 * 56 = 1680 bytes. The parsed
    // path elements are counted as well, since m_op keeps them beside the outlines.
    qsizetype bytes = qsizetype(sizeof(TonarixOp)) +
                      qsizetype(m_fill.elementCount() + m_stroke.elementCount()) * kElementBytes;
    if (const auto* path = std::get_if<SvgPathOp>(&m_op.shape))
        bytes += qsizetype(path->path.elements.size() * sizeof(SvgPathElement));
    if (const auto* text = std::get_if<SvgTextOp>(&m_op.shape)) {
        for (const TonarixTextRun& run : text->runs)
            bytes += qsizetype(sizeof(TonarixTextRun)) + run.text.size() * qsizetype(sizeof(QChar));
    }
    return bytes;
}

TonarixPicture::TonarixPicture(std::vector<TonarixOp> ops, SvgRect viewBox,
                               const TextMeasurer& measurer)
    : m_ops(std::move(ops)), m_viewBox(viewBox) {
    std::optional<SvgRect> ink;
    m_bytes = qsizetype(sizeof(TonarixPicture));
    for (const TonarixOp& op : m_ops) {
        // Local bounds are passed with the operation's matrix, because operations may each have
        // their own coordinates.
        uniteInk(ink, op.matrix(), op.localBounds(measurer));
        m_bytes += op.approximateBytes();
    }
    // Without any ink the view box stands in, so drawTonarix() gets a shift of 0 and sets the
    // title at the plain indent.
    m_inkBounds = ink.value_or(m_viewBox);
}

void TonarixPicture::paint(Canvas& canvas, const QColor& color,
                           const TextMeasurer& measurer) const {
    for (const TonarixOp& op : m_ops) {
        // Most operations are drawn untransformed: they need no state of their own.
        if (op.matrix().isIdentity()) {
            op.paint(canvas, color, measurer);
            continue;
        }
        // The saved state keeps one operation's matrix from affecting the next. restore() runs
        // even when the matrix is refused and the operation is skipped.
        canvas.save();
        if (applySvgAffine(canvas, op.matrix()))
            op.paint(canvas, color, measurer);
        canvas.restore();
    }
}

TonarixPictureParse parseTonarixSvg(QStringView svg, const TonarixTextStyle& base,
                                    const TextMeasurer& measurer) {
    TonarixSvgRead read = readTonarixSvg(svg, base);
    // Failure gives a null picture with the reader's error; success gives a picture and an empty
    // error.
    if (!read.document)
        return {nullptr, read.error};
    std::vector<TonarixOp> ops;
    ops.reserve(read.document->ops.size());
    // The operations are moved out of the document; only its view box is read afterwards.
    for (TonarixSvgOp& op : read.document->ops)
        ops.emplace_back(std::move(op));
    return {
        std::make_shared<const TonarixPicture>(std::move(ops), read.document->viewBox, measurer),
        {}};
}

bool applySvgAffine(Canvas& canvas, const SvgAffine& m) {
    // All six values are tested before the canvas is touched, so a false return leaves it
    // unchanged.
    for (const double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
        if (!drawable(v))
            return false;
    }
    // The matrix maps x to a*x + c*y + e and y to b*x + d*y + f. Later canvas calls act on points
    // first, so the translation has to be issued before the linear part.
    if (m.e != 0.0 || m.f != 0.0)
        canvas.translate(m.e, m.f);
    if (m.b == 0.0 && m.c == 0.0) {
        if (m.a != 1.0 || m.d != 1.0)
            canvas.scale(m.a, m.d);
        return true;
    }
    // The linear part [[a c] [b d]] as a rotation, a scaling and a rotation.
    const double e = (m.a + m.d) / 2.0;
    const double f = (m.a - m.d) / 2.0;
    const double g = (m.b + m.c) / 2.0;
    const double h = (m.b - m.c) / 2.0;
    // q + r and q - r are the two scale factors. For a quarter turn (a = 0, b = 1, c = -1, d = 0),
    // h = 1 gives q = 1, r = 0, a1 = 0 and a2 = 90 degrees: rotate by 45, scale by 1, rotate by
    // 45.
    const double q = std::hypot(e, h);
    const double r = std::hypot(f, g);
    const double a1 = std::atan2(g, f);
    const double a2 = std::atan2(h, e);
    const double toDegrees = 180.0 / std::numbers::pi;
    canvas.rotate((a2 + a1) / 2.0 * toDegrees);
    // q - r is negative when the matrix mirrors. Swapping x and y (b = c = 1, a = d = 0) gives q =
    // 0 and r = 1, hence a scale of (1, -1) between turns of 45 and -45 degrees.
    canvas.scale(q + r, q - r);
    canvas.rotate((a2 - a1) / 2.0 * toDegrees);
    return true;
}

} // namespace lumora
