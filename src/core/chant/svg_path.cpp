/*
 * Turns SVG path data and transform lists into geometry with absolute coordinates. Path text is
 * first cut into tokens, which a builder then walks while it tracks the current point, the start
 * of the subpath and the last control point. Relative and shorthand commands become full segments,
 * and arcs become cubic curves. Malformed text raises no error: stray characters are dropped, and
 * missing or unreadable numbers count as zero. Transforms are parsed into one affine matrix, and
 * bounds can be taken from a path or carried through a matrix.
 */
#include "core/chant/svg_path.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumora {

namespace {

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isCommandLetter(QChar c) {
    switch (c.unicode()) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
    case 'C':
    case 'c':
    case 'S':
    case 's':
    case 'Q':
    case 'q':
    case 'T':
    case 't':
    case 'A':
    case 'a':
    case 'Z':
    case 'z':
        return true;
    default:
        return false;
    }
}

// Either a command letter or a number; `command` tells which of the other two fields counts.
struct Token {
    bool command = false;
    QChar letter;
    double number = 0.0; // 0 for a number token that does not read
};

// Tokens as the expression ([MmLlHhVvCcSsQqTtAaZz])|(-?[\d.]+(?:[eE][-+]?\d+)?) finds them, in
// order; everything between them is dropped.
std::vector<Token> tokenize(QStringView d) {
    std::vector<Token> tokens;
    const qsizetype n = d.size();
    qsizetype i = 0;
    const auto isNumberChar = [&](qsizetype k) {
        return k < n && (isDigit(d[k]) || d[k] == QLatin1Char('.'));
    };
    while (i < n) {
        const QChar c = d[i];
        if (isCommandLetter(c)) {
            tokens.push_back({true, c, 0.0});
            ++i;
            continue;
        }
        // `start` stays on an optional minus while `k` runs ahead. A minus also ends the number
        // before it, so "10-5" gives 10 and -5. A minus with no digit or point after it is
        // dropped.
        qsizetype start = i;
        qsizetype k = i;
        if (c == QLatin1Char('-'))
            ++k;
        if (!isNumberChar(k)) {
            ++i;
            continue;
        }
        while (isNumberChar(k))
            ++k;
        // An exponent only when digits follow it.
        if (k < n && (d[k] == QLatin1Char('e') || d[k] == QLatin1Char('E'))) {
            // `k` moves past the exponent only once a digit is found. In "2em" the number is 2,
            // the "e" is then dropped and "m" is read as a command.
            qsizetype e = k + 1;
            if (e < n && (d[e] == QLatin1Char('-') || d[e] == QLatin1Char('+')))
                ++e;
            if (e < n && isDigit(d[e])) {
                while (e < n && isDigit(d[e]))
                    ++e;
                k = e;
            }
        }
        // An unreadable number such as "1.2.3" still yields a token, with the value 0, so the
        // numbers after it keep their places in the coordinate pairs.
        tokens.push_back({false, QChar(), parseSvgNumber(d.mid(start, k - start)).value_or(0.0)});
        i = k;
    }
    return tokens;
}

// The path under construction, with the parser's points.
class PathBuilder {
public:
    explicit PathBuilder(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    SvgPath run();

private:
    bool tokensLeft() const { return m_index < m_tokens.size(); }
    // False at a command letter and at the end of the tokens; this is what ends the repeated
    // segments of one command.
    bool moreNumbersFollow() const { return tokensLeft() && !m_tokens[m_index].command; }
    double next();
    QPointF nextPoint(bool relative, QPointF base) {
        // Two statements, because the order in which function arguments are evaluated is
        // unspecified and x must be taken before y.
        const double x = next();
        const double y = next();
        return relative ? QPointF(base.x() + x, base.y() + y) : QPointF(x, y);
    }
    void add(SvgPathElement::Kind kind, QPointF p1 = {}, QPointF p2 = {}, QPointF p3 = {}) {
        m_path.elements.push_back({kind, p1, p2, p3});
    }
    void arcTo(double rx, double ry, double degrees, bool large, bool sweep, QPointF to);

    std::vector<Token> m_tokens;
    size_t m_index = 0;
    SvgPath m_path;
    QPointF m_current;
    QPointF m_start;
    // The point that S and T mirror through the current point. Curves leave their last control
    // point here; L, H, V, A and Z set it to the new current point, so that a shorthand after them
    // gets a first control point equal to its own start.
    QPointF m_reflection;
};

// Takes the next number, passing over command letters in its way, and gives 0 when none is left. A
// command short of numbers therefore swallows the next letter: "L5 M7 8" draws lines to (5,7) and
// (8,0).
double PathBuilder::next() {
    while (tokensLeft() && m_tokens[m_index].command)
        ++m_index;
    if (!tokensLeft())
        return 0.0;
    return m_tokens[m_index++].number;
}

SvgPath PathBuilder::run() {
    using Kind = SvgPathElement::Kind;
    QChar command;
    while (tokensLeft()) {
        const Token& token = m_tokens[m_index];
        if (token.command) {
            command = token.letter;
            ++m_index;
        } else if (command.isNull()) {
            // Numbers before the first command letter have nothing to belong to: reading stops and
            // the path stays empty.
            break;
        } else if (command == QLatin1Char('M')) {
            command = QLatin1Char('L');
        } else if (command == QLatin1Char('m')) {
            command = QLatin1Char('l');
        } else if (command == QLatin1Char('Z') || command == QLatin1Char('z')) {
            // Z reads no numbers: those that follow it are dropped, so the reading moves on.
            while (moreNumbersFollow())
                ++m_index;
            continue;
        }
        const bool relative = command.isLower();
        switch (command.toUpper().unicode()) {
        case 'M': {
            const QPointF p = nextPoint(relative, m_current);
            add(Kind::MoveTo, p);
            m_current = m_start = m_reflection = p;
            // Further pairs after a move are lines, each relative one counted from the point
            // before it: "m1 1 2 2" moves to (1,1) and draws to (3,3).
            while (moreNumbersFollow()) {
                const QPointF to = nextPoint(relative, m_current);
                add(Kind::LineTo, to);
                m_current = to;
            }
            break;
        }
        case 'L':
            // The body runs at least once, even without numbers: a final "L" draws to (0,0), a
            // final "l" to the current point.
            do {
                const QPointF to = nextPoint(relative, m_current);
                add(Kind::LineTo, to);
                m_current = m_reflection = to;
            } while (moreNumbersFollow());
            break;
        case 'H':
            do {
                const double x = next() + (relative ? m_current.x() : 0.0);
                m_current = QPointF(x, m_current.y());
                add(Kind::LineTo, m_current);
            } while (moreNumbersFollow());
            m_reflection = m_current;
            break;
        case 'V':
            do {
                const double y = next() + (relative ? m_current.y() : 0.0);
                m_current = QPointF(m_current.x(), y);
                add(Kind::LineTo, m_current);
            } while (moreNumbersFollow());
            m_reflection = m_current;
            break;
        case 'C':
            do {
                // `base` is fixed for the whole segment: relative control points and the end all
                // count from the segment's start, not from one another.
                const QPointF base = m_current;
                const QPointF c1 = nextPoint(relative, base);
                const QPointF c2 = nextPoint(relative, base);
                const QPointF to = nextPoint(relative, base);
                add(Kind::CubicTo, c1, c2, to);
                m_reflection = c2;
                m_current = to;
            } while (moreNumbersFollow());
            break;
        case 'S':
            do {
                const QPointF base = m_current;
                const QPointF c2 = nextPoint(relative, base);
                const QPointF to = nextPoint(relative, base);
                // The mirror image of the last control point: with base (10,0) and reflection
                // (8,4) it is (12,-4), so the curve leaves in the direction in which the last one
                // arrived.
                const QPointF c1 = 2.0 * base - m_reflection;
                add(Kind::CubicTo, c1, c2, to);
                m_reflection = c2;
                m_current = to;
            } while (moreNumbersFollow());
            break;
        case 'Q':
            do {
                const QPointF base = m_current;
                const QPointF c = nextPoint(relative, base);
                const QPointF to = nextPoint(relative, base);
                add(Kind::QuadTo, c, to);
                m_reflection = c;
                m_current = to;
            } while (moreNumbersFollow());
            break;
        case 'T':
            do {
                const QPointF base = m_current;
                const QPointF to = nextPoint(relative, base);
                const QPointF c = 2.0 * base - m_reflection;
                add(Kind::QuadTo, c, to);
                // The computed control point is kept, so a chain of T segments goes on mirroring
                // it.
                m_reflection = c;
                m_current = to;
            } while (moreNumbersFollow());
            break;
        case 'A':
            do {
                const QPointF base = m_current;
                // Radii, rotation and flags are taken as written even for "a"; only the end point
                // is relative.
                const double rx = next();
                const double ry = next();
                const double rotation = next();
                const bool large = next() != 0.0;
                const bool sweep = next() != 0.0;
                const QPointF to = nextPoint(relative, base);
                // arcTo starts from m_current, so this must come before the current point moves.
                arcTo(rx, ry, rotation, large, sweep, to);
                m_current = m_reflection = to;
            } while (moreNumbersFollow());
            break;
        case 'Z':
            add(Kind::Close);
            // The current point returns to the subpath's start, from which a relative command
            // after Z then counts.
            m_current = m_reflection = m_start;
            break;
        default:
            break;
        }
    }
    return std::move(m_path);
}

// The elliptical arc of the SVG path standard from the current point to `to`, in cubic pieces
// of at most a quarter turn: centre found from the end points, radii enlarged when they cannot
// reach, zero radii drawing a straight line. Sweep true runs clockwise on the screen (y down).
void PathBuilder::arcTo(double rx, double ry, double degrees, bool large, bool sweep, QPointF to) {
    using Kind = SvgPathElement::Kind;
    const QPointF from = m_current;
    const bool finite = std::isfinite(rx) && std::isfinite(ry) && std::isfinite(degrees) &&
                        std::isfinite(from.x()) && std::isfinite(from.y()) &&
                        std::isfinite(to.x()) && std::isfinite(to.y());
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // Besides drawing the standard's straight line for a zero radius, this keeps infinities and
    // not-a-numbers away from the divisions and the conversion to int below.
    if (!finite || rx == 0.0 || ry == 0.0) {
        add(Kind::LineTo, to);
        return;
    }
    const double phi = degrees * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2.0;
    const double dy = (from.y() - to.y()) / 2.0;
    // Half the chord, turned into the ellipse's own axes. Around the chord's middle, the start is
    // now (x1,y1) and the end (-x1,-y1).
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    // Above 1 the ellipse is too small to reach both ends. From (0,0) to (4,0) with radii 1,
    // lambda is 4, so both radii double to 2 and just span the chord.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1.0) {
        const double grow = std::sqrt(lambda);
        rx *= grow;
        ry *= grow;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // With enlarged radii `num` should be zero, but rounding can leave it slightly negative, which
    // the square root must not see.
    double factor = den > 0.0 ? std::sqrt(std::max(num / den, 0.0)) : 0.0;
    // Two centres fit the same ends and radii, and the flags choose one. From (1,0) to (0,1) with
    // radii 1, differing flags give the centre (0,0), equal flags (1,1).
    if (large == sweep)
        factor = -factor;
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2.0;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2.0;

    // The signed angle from u to v, within half a turn either way.
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1.0, 0.0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // Brings the angle to the side that sweep asks for. In the example around (0,0), delta is a
    // quarter turn; without sweep it becomes three quarters the other way, hence three pieces.
    if (!sweep && delta > 0.0)
        delta -= 2.0 * std::numbers::pi;
    else if (sweep && delta < 0.0)
        delta += 2.0 * std::numbers::pi;

    // The small subtraction keeps a quarter turn that rounding made a hair too large from being
    // split in two.
    const int pieces =
        std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2.0) - 1e-9)));
    const double step = delta / pieces;
    // Length of the control arms relative to the derivative, about 0.5523 for a quarter turn. It
    // is negative when `step` is, which points the arms along the backward direction.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    const auto point = [&](double t) {
        const double x = rx * std::cos(t);
        const double y = ry * std::sin(t);
        return QPointF(cosPhi * x - sinPhi * y + cx, sinPhi * x + cosPhi * y + cy);
    };
    const auto derivative = [&](double t) {
        const double x = -rx * std::sin(t);
        const double y = ry * std::cos(t);
        return QPointF(cosPhi * x - sinPhi * y, sinPhi * x + cosPhi * y);
    };
    double t = theta1;
    QPointF p = from;
    for (int i = 0; i < pieces; ++i) {
        const double t2 = t + step;
        // The last piece ends on `to` itself, so rounding leaves no gap before the next segment.
        const QPointF end = i + 1 == pieces ? to : point(t2);
        add(Kind::CubicTo, p + k * derivative(t), end - k * derivative(t2), end);
        p = end;
        t = t2;
    }
}

} // namespace

SvgRect SvgAffine::mapRect(const SvgRect& r) const {
    // All four corners are needed, since under a rotation any of them can become an extreme.
    const QPointF corners[4] = {map({r.left, r.top}), map({r.right, r.top}),
                                map({r.left, r.bottom}), map({r.right, r.bottom})};
    // Written out so that a not-a-number corner makes the edge not-a-number.
    const auto smallest = [](double x, double y) { return std::isnan(x) || x < y ? x : y; };
    const auto largest = [](double x, double y) { return std::isnan(x) || x > y ? x : y; };
    SvgRect out{corners[0].x(), corners[0].y(), corners[0].x(), corners[0].y()};
    for (int i = 1; i < 4; ++i) {
        out.left = smallest(out.left, corners[i].x());
        out.top = smallest(out.top, corners[i].y());
        out.right = largest(out.right, corners[i].x());
        out.bottom = largest(out.bottom, corners[i].y());
    }
    return out;
}

// The product applies `i` first and `o` after it: a translation by 10 times a scale of 2 takes x =
// 3 to 16.
SvgAffine operator*(const SvgAffine& o, const SvgAffine& i) {
    return {o.a * i.a + o.c * i.b, o.b * i.a + o.d * i.b,       o.a * i.c + o.c * i.d,
            o.b * i.c + o.d * i.d, o.a * i.e + o.c * i.f + o.e, o.b * i.e + o.d * i.f + o.f};
}

SvgAffine SvgAffine::parse(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty())
        return {};
    static const QRegularExpression function(QStringLiteral("(\\w+)\\s*\\(([^)]*)\\)"));
    static const QRegularExpression separator(QStringLiteral("[\\s,]+"));
    SvgAffine t;
    // Each function is multiplied on the right, so the last one in the list acts on a point first,
    // as SVG nests them.
    auto it = function.globalMatch(*text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        std::vector<double> n;
        for (const QString& piece : match.captured(2).split(separator, Qt::SkipEmptyParts))
            n.push_back(parseSvgNumber(piece).value_or(0.0));
        const auto arg = [&](size_t i, double fallback) { return i < n.size() ? n[i] : fallback; };
        const QString name = match.captured(1);
        if (name == QLatin1String("translate")) {
            t = t * SvgAffine{1.0, 0.0, 0.0, 1.0, arg(0, 0.0), arg(1, 0.0)};
        } else if (name == QLatin1String("scale")) {
            // A single factor scales both axes.
            const double sx = arg(0, 1.0);
            t = t * SvgAffine{sx, 0.0, 0.0, arg(1, sx), 0.0, 0.0};
        } else if (name == QLatin1String("rotate")) {
            const double theta = arg(0, 0.0) * std::numbers::pi / 180.0;
            const double cx = arg(1, 0.0);
            const double cy = arg(2, 0.0);
            const SvgAffine rotation{
                std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), 0.0, 0.0};
            // Read from the right: the centre moves to the origin, the turn happens, the centre
            // moves back. rotate(90 5 5) takes (6,5) to (5,6).
            t = t * SvgAffine{1.0, 0.0, 0.0, 1.0, cx, cy} * rotation *
                SvgAffine{1.0, 0.0, 0.0, 1.0, -cx, -cy};
        } else if (name == QLatin1String("matrix") && n.size() >= 6) {
            t = t * SvgAffine{n[0], n[1], n[2], n[3], n[4], n[5]};
        }
    }
    return t;
}

// Control points count as well as end points, so the box holds the whole curve but can be larger
// than what is drawn. A path without points gives the default box.
SvgRect SvgPath::controlPointBounds() const {
    bool any = false;
    SvgRect box;
    const auto include = [&](QPointF p) {
        if (!any) {
            box = {p.x(), p.y(), p.x(), p.y()};
            any = true;
            return;
        }
        // Unlike in mapRect, a not-a-number edge gives way to the next point, and a not-a-number
        // coordinate never replaces a number.
        box.left = std::isnan(box.left) || p.x() < box.left ? p.x() : box.left;
        box.top = std::isnan(box.top) || p.y() < box.top ? p.y() : box.top;
        box.right = std::isnan(box.right) || p.x() > box.right ? p.x() : box.right;
        box.bottom = std::isnan(box.bottom) || p.y() > box.bottom ? p.y() : box.bottom;
    };
    using Kind = SvgPathElement::Kind;
    for (const SvgPathElement& e : elements) {
        switch (e.kind) {
        case Kind::MoveTo:
        case Kind::LineTo:
            include(e.p1);
            break;
        case Kind::QuadTo:
            include(e.p1);
            include(e.p2);
            break;
        case Kind::CubicTo:
            include(e.p1);
            include(e.p2);
            include(e.p3);
            break;
        case Kind::Close:
            break;
        }
    }
    return box;
}

SvgPath parseSvgPath(QStringView d) {
    return PathBuilder(tokenize(d)).run();
}

std::optional<double> parseSvgNumber(QStringView text) {
    // The C locale, without thousands separators: "1,5" is not fifteen.
    static const QLocale locale = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        return c;
    }();
    bool ok = false;
    // Surrounding spaces are accepted; empty text gives no value rather than 0, and callers choose
    // their own fallback.
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace lumora
