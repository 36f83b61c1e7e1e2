/*
 * Checks the reading of SVG text into drawing operations, from the parts up: path outlines,
 * colours and transforms are parsed alone, then whole documents go through readTonarixSvg by way
 * of a small helper. Outlines are compared as short strings, operations field by field through the
 * shape each one holds. The last tests cover ink bounds and input that is huge, deeply nested or
 * not finite.
 */
#include "core/chant/tonarix_svg.h"
#include "support/qstring_printer.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Rounding first keeps arithmetic noise out of the strings: 12.3456 prints as 12.35, and a
// leftover such as 6e-16 prints as 0 instead of in exponent form.
QString num(double v) {
    return QString::number(std::round(v * 100.0) / 100.0);
}

QString pt(QPointF p) {
    return num(p.x()) + QLatin1Char(',') + num(p.y());
}

// The outline as "M x,y L x,y C c1 c2 end Q c end Z", numbers to 0.01.
QString describe(const SvgPath& path) {
    QStringList out;
    // The end point is the last one an element uses: p1 for a move or line, p2 for a quadratic
    // curve, p3 for a cubic one.
    for (const SvgPathElement& e : path.elements) {
        switch (e.kind) {
        case SvgPathElement::Kind::MoveTo:
            out << "M" + pt(e.p1);
            break;
        case SvgPathElement::Kind::LineTo:
            out << "L" + pt(e.p1);
            break;
        case SvgPathElement::Kind::CubicTo:
            out << "C" + pt(e.p1) + " " + pt(e.p2) + " " + pt(e.p3);
            break;
        case SvgPathElement::Kind::QuadTo:
            out << "Q" + pt(e.p1) + " " + pt(e.p2);
            break;
        case SvgPathElement::Kind::Close:
            out << "Z";
            break;
        }
    }
    return out.join(QLatin1Char(' '));
}

// Reads with a base font size of 20, which relative sizes in the tests build on. A failed reading
// is reported here and yields an empty document, so the calling test goes on instead of throwing.
TonarixSvgDocument read(const QString& svg) {
    const TonarixSvgRead r = readTonarixSvg(svg, TonarixTextStyle{20.0, false, false, false});
    EXPECT_TRUE(r.document) << r.error;
    return r.document.value_or(TonarixSvgDocument{});
}

// The reference returned points into the document, so the caller has to keep the document in a
// variable for as long as it uses the shape. On a mismatch it points to a static empty shape,
// which lets the test run on after the failure.
template <typename T> const T& only(const TonarixSvgDocument& document) {
    static const T none{};
    EXPECT_EQ(document.ops.size(), 1u);
    if (document.ops.size() != 1 || !std::holds_alternative<T>(document.ops[0].shape)) {
        ADD_FAILURE() << "not the one expected operation";
        return none;
    }
    return std::get<T>(document.ops[0].shape);
}

// Opaque black with the flag set: the ink that takes on the text colour. Colours that stay as
// written carry false.
constexpr TonarixInk kDefaultInk{0xFF000000u, true};

} // namespace

TEST(SvgPath, CommandsReadAsTheOutlinesTheyDescribe) {
    // The mirrored control point is twice the current point less the stored one: after Q 5 5 10 0
    // it is 20-5, 0-5, so 15,-5. In M4 4 6 6 T the stored point is still 4,4, giving 8,8, whereas
    // an explicit L moves it along and the curve starts from 10,0 itself.
    const std::pair<const char*, const char*> cases[] = {
        {"M 0 0 10 0 10 10 Z", "M0,0 L10,0 L10,10 Z"},
        {"m 1 1 2 2", "M1,1 L3,3"},
        {"L 10", "L10,0"},
        {"M1,2L3,4l1,1h2v-2H0V0z", "M1,2 L3,4 L4,5 L6,5 L6,3 L0,3 L0,0 Z"},
        // A plus sign is never part of a number; two decimal points make a number of 0.
        {"M+5+6 L1.2.3 4", "M5,6 L0,4"},
        {"M1e1-2E+1 L-.5 .5", "M10,-20 L-0.5,0.5"},
        // Missing numbers read as 0, and a command letter does not stop a curve taking them.
        {"M1 1 C 2 2 L 3 3", "M1,1 C2,2 3,3 0,0"},
        // Numbers before any command end the reading; after Z they are dropped.
        {"5 5 M 1 1", ""},
        {"M0 0 Z 5 5 L 1 1", "M0,0 Z L1,1"},
        {"M0 0 x y B 7 8", "M0,0 L7,8"},
        // Smooth curves mirror the stored reflection point, whatever came before.
        {"M0 0 Q 5 5 10 0 S 20 5 30 0", "M0,0 Q5,5 10,0 C15,-5 20,5 30,0"},
        {"M0 0 C 0 5 10 5 10 0 T 20 0", "M0,0 C0,5 10,5 10,0 Q10,-5 20,0"},
        {"M0 0 L 10 0 S 20 5 30 0", "M0,0 L10,0 C10,0 20,5 30,0"},
        {"M4 4 6 6 T 10 0", "M4,4 L6,6 Q8,8 10,0"},
        {"M0 0 c 1 1 2 2 3 3 4 4 5 5 6 6", "M0,0 C1,1 2,2 3,3 C7,7 8,8 9,9"},
    };
    for (const auto& [d, expected] : cases) {
        SCOPED_TRACE(d);
        EXPECT_EQ(describe(parseSvgPath(QString::fromLatin1(d))), QString::fromLatin1(expected));
    }
}

// Arcs are expected as cubic curves of a quarter turn each, so the element counts below are the
// opening move plus one per quarter.
TEST(SvgPath, ArcsFollowTheEndpointFormAndGrowRadiiThatCannotReach) {
    // A half circle clockwise on the screen passes over the top; the small radius is enlarged.
    for (const char* d : {"M0 0 A 10 10 0 0 1 20 0", "M0 0 A 1 1 0 0 1 20 0"}) {
        SCOPED_TRACE(d);
        const SvgPath path = parseSvgPath(QString::fromLatin1(d));
        ASSERT_EQ(path.elements.size(), 3u);
        // The first quarter ends midway, at the top, since y grows downwards. The chord is 20
        // long, so a radius under 10 cannot reach; the radius of 1 grows to 10 and gives the same
        // points.
        EXPECT_EQ(pt(path.elements[1].p3), "10,-10");
        EXPECT_EQ(pt(path.elements[2].p3), "20,0");
    }
    // Without sweep it goes below.
    const SvgPath below = parseSvgPath(u"M0 0 A 10 10 0 0 0 20 0");
    ASSERT_EQ(below.elements.size(), 3u);
    EXPECT_EQ(pt(below.elements[1].p3), "10,10");
    // Large arc of a small circle: three quarters around.
    const SvgPath large = parseSvgPath(u"M0 0 a 10 10 0 1 1 10 10");
    // From 0,0 to 10,10 with radius 10 the short way is one quarter, the large arc the other
    // three: a move and three curves.
    ASSERT_EQ(large.elements.size(), 4u);
    EXPECT_EQ(pt(large.elements.back().p3), "10,10");
    // A zero radius draws a straight line; a not-a-number end does not run away.
    EXPECT_EQ(describe(parseSvgPath(u"M0 0 A 0 5 0 0 1 8 0")), "M0,0 L8,0");
    // 1e308 plus 1e308 overflows a double to infinity, so the arc starts from a point that is not
    // finite and falls back to a line.
    const SvgPath overflow = parseSvgPath(u"M1e308 0 h1e308 A 5 5 0 0 1 0 0");
    ASSERT_EQ(overflow.elements.size(), 3u);
    EXPECT_EQ(overflow.elements[2].kind, SvgPathElement::Kind::LineTo);
}

TEST(TonarixSvg, ShapesReadWithTheirInks) {
    {
        const TonarixSvgDocument doc = read("<circle cx='5' cx=\"5\" cy=\"5\" r=\"2\"/>");
        const SvgOvalOp& oval = only<SvgOvalOp>(doc);
        EXPECT_EQ(oval.center, QPointF(5, 5));
        EXPECT_EQ(oval.rx, 2.0);
        EXPECT_EQ(oval.ry, 2.0);
        EXPECT_EQ(oval.fill, kDefaultInk);
    }
    // A shape that would paint nothing gives no operation: a circle without fill, and below a line
    // without a stroke.
    EXPECT_TRUE(read("<circle cx=\"5\" cy=\"5\" r=\"2\" fill=\"none\"/>").ops.empty());
    EXPECT_TRUE(read("<line x1=\"0\" x2=\"5\"/>").ops.empty());
    {
        const TonarixSvgDocument doc =
            read("<line x1=\"1\" y2=\"4\" stroke=\"red\" stroke-linecap=\"round\"/>");
        const SvgLineOp& line = only<SvgLineOp>(doc);
        // The missing y1 and x2 read as 0, and the missing stroke width as 1.
        EXPECT_EQ(line.p1, QPointF(1, 0));
        EXPECT_EQ(line.p2, QPointF(0, 4));
        EXPECT_EQ(line.strokeWidth, 1.0);
        EXPECT_EQ(line.cap, SvgLineCap::Round);
        EXPECT_EQ(line.stroke, (TonarixInk{0xFFFF0000u, false}));
    }
    {
        // Kept, but without bounds.
        const TonarixSvgDocument doc = read("<path d=\"M0 0 L 5 5\" fill=\"none\"/>");
        const SvgPathOp& path = only<SvgPathOp>(doc);
        EXPECT_FALSE(path.fill);
        EXPECT_FALSE(svgLocalBounds(path));
        const TonarixSvgDocument strokedDoc =
            read("<path d=\"M0 0 L 5 5\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\" "
                 "fill-rule=\"evenodd\"/>");
        const SvgPathOp& stroked = only<SvgPathOp>(strokedDoc);
        EXPECT_TRUE(stroked.path.evenOdd);
        // The outline spans 0 to 5 each way and half the stroke width of 2 lies outside it, so
        // each side moves out by 1. The rectangle is left, top, right, bottom.
        EXPECT_EQ(svgLocalBounds(stroked), (SvgRect{-1, -1, 6, 6}));
    }
}

TEST(TonarixSvg, BlackInheritsTheTextColourAndOtherColoursStay) {
    struct Case {
        const char* fill;
        // No value means nothing is painted, which differs from the default ink.
        std::optional<TonarixInk> ink;
    };
    // Notations that are not understood fall back to the default ink, three hex digits are each
    // doubled, and names match in either case.
    const Case cases[] = {
        {"black", kDefaultInk},
        {" #000 ", kDefaultInk},
        {"#000000", kDefaultInk},
        {"#010101", TonarixInk{0xFF010101u, false}},
        {"#ABC", TonarixInk{0xFFAABBCCu, false}},
        {"Grey", TonarixInk{0xFF808080u, false}},
        {"#00000000", kDefaultInk},
        {"rgb(1,2,3)", kDefaultInk},
        {"#12345g", kDefaultInk},
        {"chartreuse", kDefaultInk},
        {"none", std::nullopt},
        {"TRANSPARENT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        const TonarixInkParse parsed = parseTonarixInk(QString::fromLatin1(c.fill));
        EXPECT_FALSE(parsed.formatError);
        EXPECT_EQ(parsed.ink, c.ink);
    }
    // In the three-digit form a bad digit is a format error, while #12345g above is merely
    // unknown. Such an error in one attribute fails the whole document, as the next lines check.
    EXPECT_TRUE(parseTonarixInk(QStringLiteral("#00g")).formatError);
    const TonarixSvgRead bad =
        readTonarixSvg(u"<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\" fill=\"#xyz\"/></svg>", {});
    EXPECT_FALSE(bad.document);
    EXPECT_FALSE(bad.error.isEmpty());
}

TEST(TonarixSvg, TransformsNestThroughGroups) {
    // The rightmost transform applies first: 1,1 scales to 2,2 and then moves to 12,2. The single
    // arguments stand for no vertical move and an equal vertical scale.
    EXPECT_EQ(SvgAffine::parse(QStringLiteral("translate(10) scale(2)")).map({1, 1}),
              QPointF(12, 2));
    // A matrix short of its six numbers is ignored and leaves the identity; below, the unsupported
    // skewX is passed over and the translation after it still counts.
    EXPECT_EQ(SvgAffine::parse(QStringLiteral("matrix(1 2 3)")), SvgAffine{});
    EXPECT_EQ(SvgAffine::parse(QStringLiteral("skewX(30) translate(1,2)")),
              (SvgAffine{1, 0, 0, 1, 1, 2}));
    const QPointF turned = SvgAffine::parse(QStringLiteral("rotate(90 10 0)")).map({20, 0});
    // Compared with a tolerance because the cosine of 90 degrees does not come out as exactly 0.
    EXPECT_NEAR(turned.x(), 10.0, 1e-9);
    EXPECT_NEAR(turned.y(), 10.0, 1e-9);

    const TonarixSvgDocument doc =
        read("<svg transform=\"scale(9)\"><g transform=\"translate(5,0)\"><g transform=\"scale(2)"
             "\"><line x1=\"1\" stroke=\"black\"/></g></g></g>"
             "<line x1=\"1\" stroke=\"black\"/></svg>");
    ASSERT_EQ(doc.ops.size(), 2u);
    // The inner scale takes 1 to 2 and the outer group adds 5, so 7; the transform on the svg
    // element itself does not take part. The second line stands after both groups closed and is
    // back at the identity.
    EXPECT_EQ(doc.ops[0].matrix.map({1, 0}), QPointF(7, 0));
    EXPECT_TRUE(doc.ops[1].matrix.isIdentity());
}

TEST(TonarixSvg, TextRunsFollowOneAnotherOnOneLine) {
    const TonarixSvgDocument doc =
        read("<text x=\"4\" y=\"9\" text-anchor=\"middle\" font-weight=\"bold\">"
             "<tspan font-style=\"italic\" style=\"font-size:0.5em\">a</tspan>\n"
             "<tspan fill=\"red\" x=\"100\">b&amp;lt;</tspan></text>"
             "<text text-anchor=\"end\" font-size=\"12px\">c</text>");
    ASSERT_EQ(doc.ops.size(), 2u);
    const SvgTextOp& text = std::get<SvgTextOp>(doc.ops[0].shape);
    EXPECT_EQ(text.align, SvgTextAlign::Centre);
    EXPECT_EQ(text.x, 4.0);
    EXPECT_EQ(text.y, 9.0);
    // The line break between the two tspans is a run of its own, so the words on either side do
    // not run together.
    ASSERT_EQ(text.runs.size(), 3u);
    EXPECT_EQ(text.runs[0].text, "a");
    // Half of the base size 20, bold from the enclosing text element and italic from the tspan.
    // The third run is 20 and upright again: a tspan's style ends with it.
    EXPECT_EQ(text.runs[0].style, (TonarixTextStyle{10.0, true, true, false}));
    EXPECT_EQ(text.runs[1].text, "\n");
    // Entities are decoded once: the ampersand is restored and the lt; after it stays as text.
    EXPECT_EQ(text.runs[2].text, "b&lt;");
    EXPECT_EQ(text.runs[2].fill, (TonarixInk{0xFFFF0000u, false}));
    EXPECT_EQ(text.runs[2].style, (TonarixTextStyle{20.0, true, false, false}));
    const SvgTextOp& end = std::get<SvgTextOp>(doc.ops[1].shape);
    EXPECT_EQ(end.align, SvgTextAlign::Start);
    EXPECT_EQ(end.runs[0].style.fontSize, 20.0); // a unit after the number does not read
}

TEST(TonarixSvg, TheViewBoxNeedsFourNumbersAndStylesAndForeignElementsAreSkipped) {
    EXPECT_EQ(read("<svg viewBox=\"0 0 30\"/>").viewBox, SvgRect{});
    // The width and height become far edges: 1+30 is 31 and 2+40 is 42.
    EXPECT_EQ(read("<svg viewBox=\"1,2 30 40\"/>").viewBox, (SvgRect{1, 2, 31, 42}));
    const TonarixSvgDocument doc =
        read("<style><line stroke=\"black\"/></style><svg:line stroke=\"black\"/>"
             "<LINE stroke=\"black\"/><rect width=\"9\"/><line stroke=\"black\" a=\"x>y\"/>");
    // The last line is the one that counts: names with a prefix or in capitals, rect, and whatever
    // a style holds are skipped. Its quoted > does not end the tag.
    EXPECT_EQ(doc.ops.size(), 1u);
    // A missing closing tag ends the reading.
    EXPECT_TRUE(read("<text>never closed <line stroke=\"black\"/>").ops.empty());
    EXPECT_TRUE(read("<style><line stroke=\"black\"/>").ops.empty());
}

TEST(TonarixSvg, InkBoundsUniteMappedOperationsAndKeepNotANumber) {
    std::optional<SvgRect> ink;
    uniteInk(ink, SvgAffine{}, SvgRect{0, 0, 0, 5}); // empty: skipped
    EXPECT_FALSE(ink);
    uniteInk(ink, SvgAffine{2, 0, 0, 2, 1, 1}, SvgRect{0, 0, 1, 1});
    // The unit square doubled and moved by 1 runs from 1 to 3; the operation's matrix is applied
    // before its box is joined to the rest.
    EXPECT_EQ(ink, (SvgRect{1, 1, 3, 3}));
    uniteInk(ink, SvgAffine{}, SvgRect{-1, 2, 2, 9});
    EXPECT_EQ(ink, (SvgRect{-1, 1, 3, 9}));
    uniteInk(ink, SvgAffine{}, SvgRect{0, std::nan(""), 1, 2});
    ASSERT_TRUE(ink);
    // std::min and std::max drop or keep a NaN depending on the order of their arguments, so a
    // plain union could lose it without a trace.
    EXPECT_TRUE(std::isnan(ink->top));
}

TEST(TonarixSvg, HugeDeepOrNonsenseInputReadsToTheEnd) {
    // 100,000 path commands in one outline.
    QString d = QStringLiteral("M0 0");
    for (int i = 0; i < 100000; ++i)
        d += QStringLiteral(" l1 %1").arg(i % 2 ? 1 : -1);
    const TonarixSvgDocument path = read("<path d=\"" + d + "\"/>");
    ASSERT_EQ(path.ops.size(), 1u);
    // One move and 100,000 lines: nothing is merged or cut off.
    EXPECT_EQ(std::get<SvgPathOp>(path.ops[0].shape).path.elements.size(), 100001u);

    // 10,000 groups inside one another, each moving by 1, and all of them closed again.
    QString nested;
    for (int i = 0; i < 10000; ++i)
        nested += QStringLiteral("<g transform=\"translate(1)\">");
    nested += QStringLiteral("<line stroke=\"black\"/>");
    for (int i = 0; i < 10000; ++i)
        nested += QStringLiteral("</g>");
    nested += QStringLiteral("<line stroke=\"black\"/>");
    const TonarixSvgDocument deep = read(nested);
    ASSERT_EQ(deep.ops.size(), 2u);
    // Each of the 10,000 levels adds 1. The line after the last closing tag has to be back at the
    // identity, so every level must have been undone.
    EXPECT_EQ(deep.ops[0].matrix.e, 10000.0);
    EXPECT_TRUE(deep.ops[1].matrix.isIdentity());

    // Numbers that are not finite are kept as read; what they touch stays unreadable, not wrong.
    const TonarixSvgDocument odd =
        read("<svg viewBox=\"nan 0 inf 1\"><circle cx=\"inf\" r=\"nan\"/>"
             "<g transform=\"scale(nan)\"><line x2=\"1e999\" stroke=\"black\"/></g></svg>");
    // The circle with a NaN radius and the line ending at 1e999, which is beyond a double, both
    // stay as operations instead of being dropped.
    ASSERT_EQ(odd.ops.size(), 2u);
    EXPECT_TRUE(std::isnan(odd.viewBox.left));
    EXPECT_TRUE(std::isinf(std::get<SvgOvalOp>(odd.ops[0].shape).center.x()));
    EXPECT_TRUE(std::isnan(odd.ops[1].matrix.a));
}
