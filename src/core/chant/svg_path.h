#pragma once

#include <QPointF>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace lumora {

// An edge of a rectangle may be not-a-number: the reader keeps what the numbers say, and the
// painter decides what it can place.
struct SvgRect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    // Grown by `margin` on every side.
    SvgRect grown(double margin) const {
        return {left - margin, top - margin, right + margin, bottom + margin};
    }
    friend bool operator==(const SvgRect&, const SvgRect&) = default;
};

// A 2-D affine transform (a, b, c, d, e, f): (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct SvgAffine {
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 1.0;
    double e = 0.0;
    double f = 0.0;

    QPointF map(QPointF p) const { return {a * p.x() + c * p.y() + e, b * p.x() + d * p.y() + f}; }
    // The box of the four mapped corners of `rect`.
    SvgRect mapRect(const SvgRect& rect) const;
    bool isIdentity() const { return *this == SvgAffine{}; }

    // The value of an SVG "transform" attribute: translate, scale, rotate and matrix in order,
    // anything else skipped; nothing or blank is the identity.
    static SvgAffine parse(const std::optional<QString>& text);

    friend bool operator==(const SvgAffine&, const SvgAffine&) = default;
};

// `outer` after `inner`: the transform that applies `inner` first.
SvgAffine operator*(const SvgAffine& outer, const SvgAffine& inner);

// One step of an outline. Arcs are already turned into cubic curves.
struct SvgPathElement {
    enum class Kind { MoveTo, LineTo, CubicTo, QuadTo, Close };
    Kind kind = Kind::MoveTo;
    // MoveTo and LineTo: p1 is the point. CubicTo: p1, p2 controls, p3 the end. QuadTo: p1
    // control, p2 the end. Close: none.
    QPointF p1, p2, p3;

    friend bool operator==(const SvgPathElement&, const SvgPathElement&) = default;
};

struct SvgPath {
    std::vector<SvgPathElement> elements;
    bool evenOdd = false;

    // The box of every point of the outline, curve controls included; the zero rectangle for an
    // empty outline.
    SvgRect controlPointBounds() const;

    friend bool operator==(const SvgPath&, const SvgPath&) = default;
};

// The outline an SVG "d" attribute describes (nonzero fill). Never fails and always ends:
// missing numbers read as 0, characters that are neither a command letter nor a number are
// skipped, and numbers after a Z up to the next command letter are dropped.
SvgPath parseSvgPath(QStringView d);

// A number of an SVG text: the decimal floating-point form, trimmed; none when it does not read.
std::optional<double> parseSvgNumber(QStringView text);

} // namespace lumora
