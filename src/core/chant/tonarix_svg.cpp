/*
 * Turns SVG text into a flat list of drawing operations, each stored with the matrix that maps it
 * to the document's coordinates. readTonarixSvg walks the tags with findTag in document order and
 * keeps a stack of group transforms. Attribute values become numbers, inks, outlines and text runs
 * through the helpers above it. An unreadable colour sets a flag that ends the walk and discards
 * the whole result, while other unreadable input falls back to defaults. The svgLocalBounds
 * overloads give an operation's box before its matrix is applied, and uniteInk maps such a box and
 * merges it into a running total.
 */
#include "core/chant/tonarix_svg.h"

#include <QHash>
#include <QRegularExpression>
#include <cmath>

namespace lumora {

namespace {

// ASCII white space alone counts here, unlike QChar::isSpace, so a non-breaking space beside an
// equals sign is not skipped.
bool isAsciiSpace(QChar c) {
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// The colon and hyphen keep names such as xlink:href and stroke-width in one piece.
bool isNameChar(QChar c) {
    return isWordChar(c) || c == QLatin1Char(':') || c == QLatin1Char('-');
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

using Attributes = QHash<QString, QString>;

// Every name="value" of `text` (double quotes only), values unescaped; a repeated name keeps
// its last value. The same matches as ([\w:-]+)\s*=\s*"([^"]*)" searched again and again.
Attributes readAttributes(QStringView text) {
    Attributes out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isNameChar(text[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && isNameChar(text[j]))
            ++j;
        qsizetype k = j;
        while (k < n && isAsciiSpace(text[k]))
            ++k;
        // Starting later inside the same name would meet the same character after it, so the whole
        // name can be skipped. In `disabled x="1"` the first word is passed over and x is read.
        if (k >= n || text[k] != QLatin1Char('=')) {
            i = j;
            continue;
        }
        ++k;
        while (k < n && isAsciiSpace(text[k]))
            ++k;
        if (k >= n || text[k] != QLatin1Char('"')) {
            i = j;
            continue;
        }
        // The scan resumes behind the closing quote, so text inside a value is not taken for
        // another attribute. An empty value is stored as an empty string, which differs from a
        // missing attribute.
        const qsizetype close = text.indexOf(QLatin1Char('"'), k + 1);
        if (close < 0)
            break; // no value can be closed any more
        out.insert(text.mid(i, j - i).toString(), unescapeSvgText(text.mid(k + 1, close - k - 1)));
        i = close + 1;
    }
    return out;
}

// The name and attributes are copies, so a Tag does not depend on the text it was read from.
struct Tag {
    QString name;
    Attributes attributes;
    bool selfClosing = false;
    bool closing = false;
    qsizetype end = 0; // just after the '>'
};

// The first tag at or after `from`, as <(/?)([a-zA-Z][\w:-]*)((?:[^>"]|"[^"]*")*?)(/?)> finds
// it: a quoted value may hold '>', and an unclosed quote spoils the tag it is in.
std::optional<Tag> findTag(QStringView text, qsizetype from) {
    const qsizetype n = text.size();
    // A '<' that opens no tag, such as the one in "<!--" or "<?xml", is passed over and the search
    // goes on one character later.
    for (qsizetype open = text.indexOf(QLatin1Char('<'), from); open >= 0;
         open = text.indexOf(QLatin1Char('<'), open + 1)) {
        qsizetype i = open + 1;
        const bool closing = i < n && text[i] == QLatin1Char('/');
        if (closing)
            ++i;
        if (i >= n || !isAsciiLetter(text[i]))
            continue;
        const qsizetype nameStart = i;
        while (i < n && isNameChar(text[i]))
            ++i;
        const qsizetype attributesStart = i;
        bool found = false;
        bool selfClosing = false;
        qsizetype attributesEnd = i;
        // Both successful exits leave i on the '>', which tag.end relies on. For "<g/>" the slash
        // is at 2, so attributesEnd is 2, i moves to 3 and end becomes 4. A slash without a '>'
        // behind it is ordinary attribute text.
        while (i < n) {
            const QChar c = text[i];
            if (c == QLatin1Char('>')) {
                attributesEnd = i;
                found = true;
                break;
            }
            if (c == QLatin1Char('/') && i + 1 < n && text[i + 1] == QLatin1Char('>')) {
                attributesEnd = i;
                selfClosing = true;
                found = true;
                ++i;
                break;
            }
            if (c == QLatin1Char('"')) {
                const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
                // Leaving with found still false rejects this '<' alone; the outer loop can still
                // find a tag that starts later.
                if (close < 0)
                    break;
                i = close + 1;
                continue;
            }
            ++i;
        }
        if (!found)
            continue;
        Tag tag;
        tag.name = text.mid(nameStart, attributesStart - nameStart).toString();
        tag.attributes = readAttributes(text.mid(attributesStart, attributesEnd - attributesStart));
        tag.selfClosing = selfClosing;
        tag.closing = closing;
        tag.end = i + 1;
        return tag;
    }
    return std::nullopt;
}

// Callers need to tell a missing attribute from an empty one, since a missing fill and a fill of
// "none" are treated differently for shapes.
std::optional<QString> attribute(const Attributes& attributes, const char* name) {
    const auto it = attributes.constFind(QLatin1String(name));
    if (it == attributes.cend())
        return std::nullopt;
    return it.value();
}

// The fallback covers a missing attribute as well as a value that does not read as a number.
double number(const Attributes& attributes, const char* name, double fallback) {
    const auto text = attribute(attributes, name);
    return text ? parseSvgNumber(*text).value_or(fallback) : fallback;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// A colour in CSS form, lower case: a name of the table, #rgb or #rrggbb. None for anything
// else; `formatError` for a #rgb with a character that is not a hexadecimal digit.
std::optional<quint32> parseCss(const QString& text, bool& formatError) {
    if (!text.startsWith(QLatin1Char('#'))) {
        static const QHash<QString, quint32> names = {
            {QStringLiteral("black"), 0xFF000000u},  {QStringLiteral("white"), 0xFFFFFFFFu},
            {QStringLiteral("red"), 0xFFFF0000u},    {QStringLiteral("green"), 0xFF008000u},
            {QStringLiteral("blue"), 0xFF0000FFu},   {QStringLiteral("yellow"), 0xFFFFFF00u},
            {QStringLiteral("orange"), 0xFFFFA500u}, {QStringLiteral("purple"), 0xFF800080u},
            {QStringLiteral("gray"), 0xFF808080u},   {QStringLiteral("grey"), 0xFF808080u}};
        const auto it = names.constFind(text);
        if (it == names.cend())
            return std::nullopt;
        return it.value();
    }
    const QStringView digits = QStringView(text).mid(1);
    if (digits.size() == 3) {
        quint32 color = 0xFF000000u;
        for (int i = 0; i < 3; ++i) {
            const int h = hexDigit(digits[i]);
            if (h < 0) {
                formatError = true;
                return std::nullopt;
            }
            // Multiplying by 0x11 doubles the digit, as CSS does. For "#f80" the parts are 0xFF,
            // 0x88 and 0x00, shifted by 16, 8 and 0 bits, which gives 0xFFFF8800.
            color |= quint32(h * 0x11) << (16 - 8 * i);
        }
        return color;
    }
    if (digits.size() == 6) {
        quint32 value = 0;
        for (const QChar c : digits) {
            const int h = hexDigit(c);
            // A bad digit in the six-digit form gives no colour but does not set formatError, so
            // the document is still read.
            if (h < 0)
                return std::nullopt;
            value = value * 16 + quint32(h);
        }
        return 0xFF000000u | value;
    }
    return std::nullopt;
}

// The three flags can be switched on by the element but not off: with a bold base, a font-weight
// of "normal" stays bold. The font size, in contrast, replaces the base size when it reads as a
// number.
TonarixTextStyle textStyle(const Attributes& attributes, const TonarixTextStyle& base) {
    TonarixTextStyle style;
    style.fontSize = number(attributes, "font-size", base.fontSize);
    style.bold = attribute(attributes, "font-weight") == QLatin1String("bold") || base.bold;
    style.italic = attribute(attributes, "font-style") == QLatin1String("italic") || base.italic;
    style.smallCaps =
        attribute(attributes, "font-variant") == QLatin1String("small-caps") || base.smallCaps;
    return style;
}

// The runs of a text element's content: plain text between tspans in `style`, each tspan's text
// in its own style and fill. Tags inside a tspan are part of its text.
std::vector<TonarixTextRun> parseTextRuns(QStringView content, const TonarixTextStyle& style,
                                          bool& formatError) {
    std::vector<TonarixTextRun> runs;
    // Empty pieces are left out, but a piece of white space is kept, as it separates words. These
    // runs carry no fill of their own.
    const auto plain = [&](QStringView text) {
        QString unescaped = unescapeSvgText(text);
        if (!unescaped.isEmpty())
            runs.push_back({std::move(unescaped), style, std::nullopt});
    };
    static const QRegularExpression em(QStringLiteral("font-size\\s*:\\s*([\\d.]+)em"));
    const QLatin1String open("<tspan");
    const QLatin1String close("</tspan>");
    qsizetype position = 0;
    // Text before a tspan is added and position moves on only once the complete tspan has been
    // found. If a piece of it is missing, the loop ends and everything from position on, markup
    // included, becomes one plain run, so no text is lost or doubled.
    while (true) {
        const qsizetype start = content.indexOf(open, position);
        if (start < 0)
            break;
        const qsizetype tagEnd = content.indexOf(QLatin1Char('>'), start + open.size());
        if (tagEnd < 0)
            break;
        const qsizetype end = content.indexOf(close, tagEnd + 1);
        if (end < 0)
            break;
        plain(content.mid(position, start - position));

        const Attributes attributes =
            readAttributes(content.mid(start + open.size(), tagEnd - start - open.size()));
        TonarixTextStyle own = style;
        own.bold = style.bold || attribute(attributes, "font-weight") == QLatin1String("bold");
        own.italic = style.italic || attribute(attributes, "font-style") == QLatin1String("italic");
        own.smallCaps =
            style.smallCaps || attribute(attributes, "font-variant") == QLatin1String("small-caps");
        // The size is relative to the text element: "font-size:1.5em" in a 16 unit style gives 24.
        // A factor that does not read, such as "1.2.3", counts as 1, and sizes in other units are
        // ignored.
        if (const auto css = attribute(attributes, "style")) {
            const QRegularExpressionMatch match = em.match(*css);
            if (match.hasMatch())
                own.fontSize = style.fontSize * parseSvgNumber(match.capturedView(1)).value_or(1.0);
        }
        QString text = unescapeSvgText(content.mid(tagEnd + 1, end - tagEnd - 1));
        // The fill is read inside this check, so an unreadable colour on an empty tspan causes no
        // error.
        if (!text.isEmpty()) {
            const TonarixInkParse fill = parseTonarixInk(attribute(attributes, "fill"));
            formatError = formatError || fill.formatError;
            runs.push_back({std::move(text), own, fill.ink});
        }
        position = end + close.size();
    }
    plain(content.mid(position));
    return runs;
}

} // namespace

// There are three results besides a format error: no ink for a missing, blank, "none" or
// "transparent" value, the default ink for a colour that is not recognised, and otherwise the
// colour itself. Lower-casing first is what parseCss relies on for its name table.
TonarixInkParse parseTonarixInk(const std::optional<QString>& text) {
    if (!text)
        return {};
    const QString value = text->trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("none") || value == QLatin1String("transparent"))
        return {};
    TonarixInkParse out;
    const std::optional<quint32> color = parseCss(value, out.formatError);
    if (out.formatError)
        return out;
    // The second value is true exactly for opaque black, however it is spelled: "black", "#000"
    // and "#000000" all set it.
    out.ink = color ? TonarixInk{*color, *color == 0xFF000000u} : TonarixInk{};
    return out;
}

QString unescapeSvgText(QStringView text) {
    QString out = text.toString();
    if (!out.contains(QLatin1Char('&')))
        return out;
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&apos;"), QLatin1String("'"));
    out.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // The ampersand must come last. "&amp;lt;" then becomes "&lt;" as intended; replaced first, it
    // would be unescaped a second time into "<".
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

TonarixSvgRead readTonarixSvg(QStringView svg, const TonarixTextStyle& base) {
    static const QRegularExpression separator(QStringLiteral("[\\s,]+"));
    TonarixSvgDocument document;
    // The bottom entry is the identity and stays for the whole read, so stack.back() is valid at
    // any depth.
    std::vector<SvgAffine> stack{SvgAffine{}};
    bool formatError = false;
    // The flag is only ever raised here, so a later good colour cannot hide an earlier bad one.
    const auto inkOf = [&](const Attributes& attributes, const char* name) {
        const TonarixInkParse parsed = parseTonarixInk(attribute(attributes, name));
        formatError = formatError || parsed.formatError;
        return parsed.ink;
    };

    qsizetype position = 0;
    // Each tag ends beyond the position its search began at, so the loop moves forward and comes
    // to an end.
    while (position < svg.size() && !formatError) {
        std::optional<Tag> found = findTag(svg, position);
        if (!found)
            break;
        Tag& tag = *found;
        position = tag.end;
        // Style sheet text is jumped over instead of being searched for tags. The 8 is the length
        // of "</style>"; without that end tag the read stops.
        if (tag.name == QLatin1String("style")) {
            const qsizetype end = svg.indexOf(QLatin1String("</style>"), position);
            position = end < 0 ? svg.size() : end + 8;
            continue;
        }
        if (tag.closing) {
            // The size check keeps a surplus "</g>" from removing the base entry.
            if (tag.name == QLatin1String("g") && stack.size() > 1)
                stack.pop_back();
            continue;
        }
        // The element's own transform is applied first, then that of its groups. Inside a group
        // with translate(10,0), an element with scale(2) maps x = 3 to 6 and then to 16.
        const SvgAffine matrix =
            stack.back() * SvgAffine::parse(attribute(tag.attributes, "transform"));
        const Attributes& a = tag.attributes;
        if (tag.name == QLatin1String("svg")) {
            const QString box = attribute(a, "viewBox").value_or(QString());
            std::vector<double> n;
            for (const QString& piece : box.split(separator, Qt::SkipEmptyParts))
                n.push_back(parseSvgNumber(piece).value_or(0.0));
            // The attribute holds left, top, width and height, while the rectangle holds edges:
            // "10 20 100 50" becomes 10, 20, 110, 70. A piece that does not read counts as 0, and
            // with any other number of pieces the default box stays.
            if (n.size() == 4)
                document.viewBox = {n[0], n[1], n[0] + n[2], n[1] + n[3]};
        } else if (tag.name == QLatin1String("g")) {
            // A self-closing group has no end tag to pop its matrix, so pushing it would shift
            // everything that follows.
            if (!tag.selfClosing)
                stack.push_back(matrix);
        } else if (tag.name == QLatin1String("line")) {
            // A line has no area to fill, so without a stroke it yields no operation.
            const std::optional<TonarixInk> stroke = inkOf(a, "stroke");
            if (!stroke)
                continue;
            SvgLineOp line;
            line.p1 = QPointF(number(a, "x1", 0.0), number(a, "y1", 0.0));
            line.p2 = QPointF(number(a, "x2", 0.0), number(a, "y2", 0.0));
            line.stroke = *stroke;
            line.strokeWidth = number(a, "stroke-width", 1.0);
            const auto cap = attribute(a, "stroke-linecap");
            line.cap = cap == QLatin1String("round")    ? SvgLineCap::Round
                       : cap == QLatin1String("square") ? SvgLineCap::Square
                                                        : SvgLineCap::Butt;
            document.ops.push_back({matrix, line});
        } else if (tag.name == QLatin1String("ellipse") || tag.name == QLatin1String("circle")) {
            // A missing fill means the default ink, while an explicit "none" means no ink and
            // drops the shape.
            const std::optional<TonarixInk> fill =
                a.contains(QStringLiteral("fill")) ? inkOf(a, "fill") : TonarixInk{};
            if (!fill)
                continue;
            SvgOvalOp oval;
            // A circle gives r and an ellipse gives rx and ry. Using r as the fallback for both
            // radii lets one branch serve the two elements.
            const double r = number(a, "r", 0.0);
            oval.center = QPointF(number(a, "cx", 0.0), number(a, "cy", 0.0));
            oval.rx = number(a, "rx", r);
            oval.ry = number(a, "ry", r);
            oval.fill = *fill;
            document.ops.push_back({matrix, oval});
        } else if (tag.name == QLatin1String("path")) {
            SvgPathOp path;
            path.path = parseSvgPath(attribute(a, "d").value_or(QString()));
            path.path.evenOdd = attribute(a, "fill-rule") == QLatin1String("evenodd");
            // Unlike a line or an oval, a path is stored even when it has neither fill nor stroke;
            // svgLocalBounds then reports no box for it.
            path.fill = a.contains(QStringLiteral("fill")) ? inkOf(a, "fill") : TonarixInk{};
            path.stroke = inkOf(a, "stroke");
            path.strokeWidth = number(a, "stroke-width", 1.0);
            document.ops.push_back({matrix, std::move(path)});
        } else if (tag.name == QLatin1String("text")) {
            // The content is taken whole and position moves behind "</text>", 7 characters long,
            // so the main loop does not meet the tspans as tags. Without an end tag the content is
            // empty and the read stops.
            const qsizetype end = svg.indexOf(QLatin1String("</text>"), position);
            const QStringView content = end < 0 ? QStringView() : svg.mid(position, end - position);
            position = end < 0 ? svg.size() : end + 7;
            SvgTextOp text;
            text.runs = parseTextRuns(content, textStyle(a, base), formatError);
            if (text.runs.empty())
                continue;
            text.align = attribute(a, "text-anchor") == QLatin1String("middle")
                             ? SvgTextAlign::Centre
                             : SvgTextAlign::Start;
            text.x = number(a, "x", 0.0);
            text.y = number(a, "y", 0.0);
            // For text, a fill of "none" ends in the default ink just as a missing one does.
            text.fill = inkOf(a, "fill").value_or(TonarixInk{});
            document.ops.push_back({matrix, std::move(text)});
        }
    }
    // Operations gathered before the bad colour are dropped too, so the caller gets either a
    // document or a message.
    if (formatError)
        return {std::nullopt, QStringLiteral("FormatException: unreadable colour")};
    return {std::move(document), {}};
}

// Growing by half the stroke gives a level line some height, without which uniteInk would skip it.
// From (2,5) to (8,5) with width 2 the box is 1, 4, 9, 6.
std::optional<SvgRect> svgLocalBounds(const SvgLineOp& op) {
    const double half = op.strokeWidth / 2.0;
    return SvgRect{std::min(op.p1.x(), op.p2.x()), std::min(op.p1.y(), op.p2.y()),
                   std::max(op.p1.x(), op.p2.x()), std::max(op.p1.y(), op.p2.y())}
        .grown(half);
}

std::optional<SvgRect> svgLocalBounds(const SvgOvalOp& op) {
    return SvgRect{op.center.x() - op.rx, op.center.y() - op.ry, op.center.x() + op.rx,
                   op.center.y() + op.ry};
}

// A curve stays within the hull of its control points, so the box may be larger than the outline
// but not smaller. Room for the stroke is added only when there is one.
std::optional<SvgRect> svgLocalBounds(const SvgPathOp& op) {
    if (!op.fill && !op.stroke)
        return std::nullopt;
    const SvgRect box = op.path.controlPointBounds();
    return op.stroke ? box.grown(op.strokeWidth / 2.0) : box;
}

void uniteInk(std::optional<SvgRect>& ink, const SvgAffine& matrix,
              const std::optional<SvgRect>& local) {
    // Empty and reversed boxes add nothing, for example that of an empty filled path or an oval
    // with radius 0. Comparisons with not-a-number are false, so a box with such an edge passes
    // this check.
    if (!local || local->left >= local->right || local->top >= local->bottom)
        return;
    const SvgRect mapped = matrix.mapRect(*local);
    if (!ink) {
        ink = mapped;
        return;
    }
    // std::min depends on the argument order here: min(3, NaN) gives 3 but min(NaN, 3) gives NaN.
    // Testing both values makes not-a-number win either way, so the result does not depend on the
    // order of the operations.
    const auto smallest = [](double x, double y) {
        return std::isnan(x) || std::isnan(y) ? std::nan("") : std::min(x, y);
    };
    const auto largest = [](double x, double y) {
        return std::isnan(x) || std::isnan(y) ? std::nan("") : std::max(x, y);
    };
    // Edges are merged separately, so one that has become not-a-number stays so while the other
    // three go on growing.
    ink = SvgRect{smallest(ink->left, mapped.left), smallest(ink->top, mapped.top),
                  largest(ink->right, mapped.right), largest(ink->bottom, mapped.bottom)};
}

} // namespace lumora
