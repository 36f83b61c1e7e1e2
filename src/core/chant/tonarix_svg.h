#pragma once

#include "core/chant/svg_path.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <variant>
#include <vector>

namespace lumora {

// The engraving engine returns each chant row as SVG. This unit reads the part of SVG it
// writes: svg (view box), g (transform), line, ellipse, circle, path, and text with tspan runs,
// with a few presentation attributes. One forward pass, no document tree; everything else is
// skipped. What it gives is data: the painting side turns outlines into paths and lays out text.

// A colour of the drawing. Opaque black inherits: it is painted in the projection's text colour,
// which is how the engine's black drawing takes the projection's colours.
struct TonarixInk {
    quint32 color = 0xFF000000u;
    bool inheritsColor = true;

    friend bool operator==(const TonarixInk&, const TonarixInk&) = default;
};

// What TonarixInk::parse found: no ink (missing, "none", "transparent"), an ink, or a format
// error (a three-digit "#" colour with a character that is not a hexadecimal digit).
struct TonarixInkParse {
    std::optional<TonarixInk> ink;
    bool formatError = false;
};
TonarixInkParse parseTonarixInk(const std::optional<QString>& text);

struct TonarixTextStyle {
    double fontSize = 16.0;
    bool bold = false;
    bool italic = false;
    bool smallCaps = false;

    friend bool operator==(const TonarixTextStyle&, const TonarixTextStyle&) = default;
};

enum class SvgLineCap { Butt, Round, Square };
enum class SvgTextAlign { Start, Centre };

struct SvgLineOp {
    QPointF p1, p2;
    TonarixInk stroke;
    double strokeWidth = 1.0;
    SvgLineCap cap = SvgLineCap::Butt;

    friend bool operator==(const SvgLineOp&, const SvgLineOp&) = default;
};

struct SvgOvalOp {
    QPointF center;
    double rx = 0.0;
    double ry = 0.0;
    TonarixInk fill;

    friend bool operator==(const SvgOvalOp&, const SvgOvalOp&) = default;
};

// Kept even without fill and stroke: it then paints nothing and has no bounds.
struct SvgPathOp {
    SvgPath path;
    std::optional<TonarixInk> fill;
    std::optional<TonarixInk> stroke;
    double strokeWidth = 1.0;

    friend bool operator==(const SvgPathOp&, const SvgPathOp&) = default;
};

struct TonarixTextRun {
    QString text;
    TonarixTextStyle style;
    // None: the text operation's fill.
    std::optional<TonarixInk> fill;

    friend bool operator==(const TonarixTextRun&, const TonarixTextRun&) = default;
};

// Runs set one after another on one line; (x, y) lies on the baseline, at the start of the text
// or its middle.
struct SvgTextOp {
    std::vector<TonarixTextRun> runs;
    SvgTextAlign align = SvgTextAlign::Start;
    double x = 0.0;
    double y = 0.0;
    TonarixInk fill;

    friend bool operator==(const SvgTextOp&, const SvgTextOp&) = default;
};

struct TonarixSvgOp {
    // The element's own transform inside those of its groups.
    SvgAffine matrix;
    std::variant<SvgLineOp, SvgOvalOp, SvgPathOp, SvgTextOp> shape;

    friend bool operator==(const TonarixSvgOp&, const TonarixSvgOp&) = default;
};

struct TonarixSvgDocument {
    std::vector<TonarixSvgOp> ops;
    // From the svg element's viewBox; the zero rectangle when it has none (or not four numbers).
    SvgRect viewBox;
};

// The document, or an error text for the one input the reader refuses (an unreadable
// three-digit "#" colour). `base` is the text style a text element starts from.
struct TonarixSvgRead {
    std::optional<TonarixSvgDocument> document;
    QString error;
};
TonarixSvgRead readTonarixSvg(QStringView svg, const TonarixTextStyle& base);

// The bounds of an operation in its own coordinates; none for a path without fill and stroke.
// Text has no bounds here: it needs laying out.
std::optional<SvgRect> svgLocalBounds(const SvgLineOp& op);
std::optional<SvgRect> svgLocalBounds(const SvgOvalOp& op);
std::optional<SvgRect> svgLocalBounds(const SvgPathOp& op);

// Adds an operation's bounds, mapped by its matrix, to the union so far. Empty bounds (left not
// before right or top not above bottom) add nothing; a not-a-number edge is kept and spreads to
// the union.
void uniteInk(std::optional<SvgRect>& ink, const SvgAffine& matrix,
              const std::optional<SvgRect>& local);

// Text between tags with the five XML entities read once ("&amp;lt;" gives "&lt;").
QString unescapeSvgText(QStringView text);

} // namespace lumora
