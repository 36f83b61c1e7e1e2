// What the notation drawing puts on the canvas, read back from the recording canvas at a gap
// of 10 pixels with the staff's top line at y = 100. Expectations are worked out from the
// glyph boxes in glyph units and the stroke rules of the notation, not read off the drawing.

#include "fake_measurer.h"
#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_marks.h"
#include "render/kotta/kotta_painter.h"
#include "support/qstring_printer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

using Ops = QStringList;

constexpr double kGap = 10.0;
constexpr double kStaffTop = 100.0;
// The staff's four gaps and the 2.2 gaps between the staff and the text below it.
constexpr double kTextTop = kStaffTop + 4.0 * kGap + 2.2 * kGap;
// A filled note head, the unit of most widths.
constexpr double kBase = 67.0 / 53.0 * kGap;
const QColor kInk = QColor::fromRgba(0xff123456u);

QString num(double value) {
    return RecordingCanvas::formatNumber(value);
}

QString stroke(double x1, double y1, double x2, double y2, double width,
               const QColor& color = kInk) {
    return QStringLiteral("strokeLine %1,%2 %3,%4 %5 width=%6")
        .arg(num(x1), num(y1), num(x2), num(y2), RecordingCanvas::formatColor(color), num(width));
}

QString vertical(double x, double top, double bottom, double width) {
    return stroke(x, top, x, bottom, width);
}

QString oval(const QRectF& box) {
    return QStringLiteral("fillEllipse ") + RecordingCanvas::formatRect(box) + QLatin1Char(' ') +
           RecordingCanvas::formatColor(kInk);
}

QString dot(double x, double y, double radius) {
    return oval(QRectF(x - radius, y - radius, 2 * radius, 2 * radius));
}

// A head's glyph metrics: the top sits `line` units above the anchor line for a note on a
// line, `space` units for one in a space; a gap is `space - origin` units.
struct Head {
    double origin, space, line, height, width;
};
constexpr Head kQuarter{0, 53, 26, 54, 67};

// The box of a head whose left edge is `left`, at staff `position` (3 top line, 7 bottom).
QRectF headBox(double left, double position, const Head& head = kQuarter) {
    const int lower = int(std::ceil(position));
    const bool onLine = lower == int(std::floor(position));
    const double unit = kGap / (head.space - head.origin);
    const double anchor = kStaffTop + (lower - 3) * kGap;
    return QRectF(left, anchor - (onLine ? head.line : head.space) * unit, head.width * unit,
                  head.height * unit);
}

Ops draw(const QString& payload, KottaDrawState& state, double x = 0.0) {
    RecordingCanvas canvas;
    drawSimpleKotta(canvas, payload, state, x, kTextTop, kGap, kInk);
    return canvas.operations();
}

Ops draw(const QString& payload, double x = 0.0) {
    KottaDrawState state;
    return draw(payload, state, x);
}

Ops withPrefix(const Ops& ops, const QString& prefix) {
    Ops out;
    for (const QString& op : ops)
        if (op.startsWith(prefix))
            out << op;
    return out;
}

Ops strokesOfWidth(const Ops& ops, double width) {
    Ops out;
    for (const QString& op : ops)
        if (op.startsWith(QStringLiteral("strokeLine")) &&
            op.endsWith(QStringLiteral(" width=") + num(width)))
            out << op;
    return out;
}

QString joined(const Ops& ops) {
    return ops.join(QLatin1Char('\n'));
}

// The x where the n-th of a run of plain quarter notes (each spacing + head = 2 base widths)
// has its head's left edge, the run starting at `start`.
double noteLeft(double start, int n) {
    return start + kBase / 2 + n * 2 * kBase;
}

WordToken word(const QString& text, const QString& kotta) {
    WordToken token;
    token.text = text;
    token.kotta = kotta;
    token.addSpaceAfter = true;
    token.addBreakAfter = true;
    return token;
}

ProjectionGlobals notationGlobals() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.useKotta = true;
        g.fontSize = 50; // 11 px gap, clamped to 10
        g.txtColor = Color{0xff123456u};
        g.bkColor = Color{0xff000000u};
    });
}

// Paints a line whose words each take one row slot of the given widths, all in one row unless
// `rowBreaks` lists the word indices that start a new row. Row 0's text top is kTextTop.
struct LinePaint {
    Ops ops;
    double rowBlockHeight = 0.0;
};

LinePaint paintLine(const RenderLine& line, const std::vector<double>& widths,
                    const ProjectionGlobals& globals = notationGlobals(),
                    std::vector<int> rowBreaks = {}, double fontSize = 50) {
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    const AppSettings settings;
    const TextContext context{globals, settings, measurer, caches};
    std::vector<KottaRowLayout> rows(1);
    for (int i = 0; i < int(line.words.size()); ++i) {
        if (std::find(rowBreaks.begin(), rowBreaks.end(), i) != rowBreaks.end())
            rows.emplace_back();
        rows.back().words.push_back({i, widths[std::size_t(i)]});
        rows.back().width += widths[std::size_t(i)];
    }
    LinePaint out;
    out.rowBlockHeight = 200.0;
    RecordingCanvas canvas;
    paintKotta(context, canvas, line, rows, kTextTop, out.rowBlockHeight, fontSize, 1000.0, 0.0);
    out.ops = canvas.operations();
    return out;
}

bool assetsLoaded() {
    return KottaAssets::instance().image(QStringLiteral("hang4fej")) != nullptr;
}

} // namespace

// Runs first in this file: every other test of the file either does not depend on the glyphs
// or loads them itself.
TEST(KottaWithoutGlyphs, HeadsBecomeOvalsAndOtherGlyphsAreLeftOut) {
    ASSERT_FALSE(assetsLoaded()) << "an earlier test loaded the glyph images";
    // The head's box by duration, from its glyph metrics; "rx" falls back to the filled head.
    struct Case {
        const char* payload;
        double position;
        Head head;
    };
    for (const Case& c : std::vector<Case>{{"2c", 4.5, kQuarter},
                                           {"2d", 4.0, kQuarter},
                                           {"rx2d", 4.0, kQuarter},
                                           {"r22d", 4.0, {0, 53, 26, 54, 67}},
                                           {"r12d", 4.0, {0, 57, 29, 58, 92}},
                                           {"rl2c", 4.5, {6, 73, 40, 79, 106}},
                                           {"rb2d", 4.0, {0, 55, 28, 56, 119}},
                                           {"rs2c", 4.5, {0, 55, 28, 56, 154}}}) {
        const Ops ops = withPrefix(draw(QString::fromLatin1(c.payload)), QStringLiteral("fill"));
        EXPECT_EQ(ops, Ops{oval(headBox(kBase / 2, c.position, c.head))}) << c.payload;
    }
    // Clefs, keys, time signatures, rests, flags, dots and accidentals draw nothing at all.
    EXPECT_EQ(draw(QStringLiteral("kGE3U6s4S8")), Ops{});
    const Ops flagged = draw(QStringLiteral("r8mkaKR62C"));
    EXPECT_EQ(withPrefix(flagged, QStringLiteral("drawImage")), Ops{});
    EXPECT_EQ(withPrefix(flagged, QStringLiteral("fillEllipse")).size(), 1);
}

TEST(KottaNotes, StemsStandOnTheSideOfTheirDirection) {
    // "2c" fills the space above the middle line: top 110, centre y 110 + 27/53 gap. Stems
    // are 3.2 gaps long from the head centre.
    const QRectF c = headBox(kBase / 2, 4.5);
    const double cy = c.center().y();
    struct Case {
        const char* payload;
        Ops expected;
    };
    const QRectF shifted = c.translated(kBase / 2, 0);
    for (const Case& t : std::vector<Case>{
             {"2C", {oval(c), vertical(c.left(), cy, cy + 32, 1.2)}},
             {"2c", {oval(c), vertical(c.right(), cy, cy - 32, 1.2)}},
             {"r22C", {oval(c), vertical(c.left(), cy, cy + 32, 1.2)}},
             // Whole notes and the stemless values have no stem, nor has anything with "[0".
             {"r12c", {oval(headBox(kBase / 2, 4.5, {0, 57, 29, 58, 92}))}},
             {"[02c", {oval(shifted)}},
             {"[0r82C", {oval(shifted)}},
             {"[0[12c",
              {oval(c.translated(kBase, 0)), vertical(c.right() + kBase, cy, cy - 32, 1.2)}}}) {
        EXPECT_EQ(draw(QString::fromLatin1(t.payload)), t.expected) << t.payload;
    }
}

TEST(KottaNotes, LedgerLinesRunFromTheStaffToTheNote) {
    struct Case {
        const char* payload;
        double position;
        std::vector<int> ledgers;
    };
    for (const Case& c : std::vector<Case>{{"1c", 8.0, {8}},
                                           {"1g", 9.5, {8, 9}},
                                           {"3d", 0.5, {2, 1}},
                                           {"3c", 1.0, {2, 1}},
                                           {"1d", 7.5, {}},
                                           {"2c", 4.5, {}}}) {
        const QRectF head = headBox(kBase / 2, c.position);
        // One and a half head widths, centred on the head.
        const double half = 0.75 * head.width();
        Ops expected;
        for (const int position : c.ledgers) {
            const double y = kStaffTop + (position - 3) * kGap;
            expected << stroke(head.center().x() - half, y, head.center().x() + half, y, 1.0);
        }
        EXPECT_EQ(strokesOfWidth(draw(QString::fromLatin1(c.payload)), 1.0), expected) << c.payload;
    }
}

TEST(KottaNotes, AccidentalsPushTheHeadRightEvenWithoutASign) {
    // The head moves by 1.25 accidental widths (width units over a gap of G - F units).
    struct Case {
        const char* payload;
        double width;
        double gapUnits;
    };
    for (const Case& c : std::vector<Case>{{"mk2c", 50, 43},
                                           {"mK2c", 58, 42},
                                           {"mb2c", 43, 33},
                                           {"mB2c", 75, 33},
                                           {"m02c", 34, 35},
                                           {"mx2c", 34, 35}}) {
        const double left = kBase / 2 + 1.25 * c.width * kGap / c.gapUnits;
        KottaDrawState state;
        const Ops ops = draw(QString::fromLatin1(c.payload), state);
        EXPECT_EQ(withPrefix(ops, QStringLiteral("fillEllipse")), Ops{oval(headBox(left, 4.5))})
            << c.payload;
        // Drawing the note uses up the accidental.
        EXPECT_EQ(state.pendingAccidental, QLatin1Char(' ')) << c.payload;
    }
}

TEST(KottaNotes, CompactHeadsTouchAndAreJoinedAtTheSeam) {
    KottaDrawState state;
    // Compact mode has no spacing: "2c" starts right after "[0" and takes one head; "2d"
    // follows at its right edge and is joined from "2c"'s centre height to its own.
    const QRectF first = headBox(kBase / 2, 4.5);
    const QRectF second = headBox(first.right(), 4.0);
    EXPECT_EQ(draw(QStringLiteral("Rt[02c2d"), state),
              (Ops{oval(first), oval(second),
                   vertical(first.right(), first.center().y(), second.center().y(), 1.0)}));
    ASSERT_TRUE(state.compactPrevRight.has_value());
    EXPECT_DOUBLE_EQ(*state.compactPrevRight, second.right());

    // An accidental breaks the chain: the next head keeps its own place and gets no joint.
    const Ops broken = draw(QStringLiteral("Rt[02cmx2d"));
    EXPECT_EQ(withPrefix(broken, QStringLiteral("strokeLine")), Ops{});
}

TEST(KottaNotes, APayloadOfSetupCommandsDrawsNothingAndKeepsTheState) {
    for (const char* payload : {"r8", "mk", "aK", "-3", "Rt", "r8mkaK-3Rt", "u", ""}) {
        KottaDrawState state;
        state.beamOpen = true;
        state.beamStems.push_back({1, 2, 3, false, QLatin1Char('8')});
        const KottaDrawState before = state;
        EXPECT_EQ(draw(QString::fromLatin1(payload), state), Ops{}) << payload;
        EXPECT_EQ(state, before) << payload;
    }
}

TEST(KottaBarlines, KindsAndBounds) {
    const double top = kStaffTop;
    const double bottom = kStaffTop + 40;
    // Repeat barlines centre on one gap in; h = 0.45 gap; dots of radius 1.3 half a gap above
    // and below the middle (120).
    const double c = 10.0;
    const double h = 4.5;
    const auto dots = [](double x) { return Ops{dot(x, 115, 1.3), dot(x, 125, 1.3)}; };
    struct Case {
        const char* payload;
        Ops expected;
    };
    for (const Case& t : std::vector<Case>{
             {"|1", {vertical(10, top, bottom, 1.2)}},
             {"|x", {vertical(10, top, bottom, 1.2)}},
             {"||", {vertical(8, top, bottom, 1.2), vertical(12, top, bottom, 1.2)}},
             {"|.", {vertical(8, top, bottom, 1.2), vertical(12, top, bottom, 2.0)}},
             {"|'", {vertical(10, top - 5, top + 5, 1.2)}},
             {"|!", {vertical(10, top - 5, top + 25, 1.2)}},
             {"|>", Ops{vertical(c, top, bottom, 1.2), vertical(c - 2 * h, top, bottom, 2.4)} +
                        dots(c + 2 * h)},
             {"|<", Ops{vertical(c, top, bottom, 1.2), vertical(c + h, top, bottom, 2.4)} +
                        dots(c - 2 * h)},
             {"|:", Ops{vertical(c - h, top, bottom, 1.2), vertical(c + h, top, bottom, 1.2),
                        vertical(c, top, bottom, 2.4)} +
                        dots(c - 2.5 * h) + dots(c + 2.5 * h)},
             // Fewer staff lines: the bar spans the lowest n; one line gets a gap around it.
             {"-3|1", {vertical(10, top + 20, bottom, 1.2)}},
             {"-1|1", {vertical(10, bottom - 5, bottom + 5, 1.2)}},
             {"-0|1", {vertical(10, bottom - 5, bottom + 5, 1.2)}},
             {"-9|1", {vertical(10, top, bottom, 1.2)}}}) {
        EXPECT_EQ(draw(QString::fromLatin1(t.payload)), t.expected) << t.payload;
    }
    EXPECT_EQ(kottaBarBounds(1, 0, 10), (KottaBarBounds{35, 45}));
    EXPECT_EQ(kottaBarBounds(2, 0, 10), (KottaBarBounds{30, 40}));
}

TEST(KottaLine, ADoubleBarEndingTheLineBecomesTheClosingBarline) {
    RenderLine line;
    line.words = {word(QStringLiteral("a"), QStringLiteral("[02c||")),
                  word(QStringLiteral("b"), QStringLiteral("|12d||"))};
    const Ops ops = paintLine(line, {40, 60}).ops;
    // Stemless notes and the single barline of the second word; neither "||" draws.
    // The closing barline stands at the row's end (100): thin 0.35 gap in, thick 0.65.
    const Ops bars = strokesOfWidth(ops, 1.2) + strokesOfWidth(ops, 2.2);
    EXPECT_EQ(bars, (Ops{vertical(40 + 10, kStaffTop, kStaffTop + 40, 1.2),
                         vertical(103.5, kStaffTop, kStaffTop + 40, 1.2),
                         vertical(106.5, kStaffTop, kStaffTop + 40, 2.2)}))
        << joined(ops);

    // A "||" inside the line, when the line ends otherwise, is drawn as two thin lines.
    RenderLine open;
    open.words = {word(QStringLiteral("a"), QStringLiteral("||")),
                  word(QStringLiteral("b"), QStringLiteral("|1"))};
    EXPECT_EQ(strokesOfWidth(paintLine(open, {40, 60}).ops, 1.2),
              (Ops{vertical(8, kStaffTop, kStaffTop + 40, 1.2),
                   vertical(12, kStaffTop, kStaffTop + 40, 1.2),
                   vertical(50, kStaffTop, kStaffTop + 40, 1.2)}));
}

TEST(KottaLine, StaffLinesInkAndInvertedBand) {
    RenderLine line;
    line.words = {word(QStringLiteral("a"), QStringLiteral("-2|1"))};
    const Ops plain = paintLine(line, {30}).ops;
    // A leading "-2" keeps the lowest two of the five lines, in the text colour.
    EXPECT_EQ(plain, (Ops{stroke(0, 130, 30, 130, 1.0), stroke(0, 140, 30, 140, 1.0),
                          vertical(10, 130, 140, 1.2)}));

    // Inverted: a text-coloured band over the staff and its ledger places, notation in the
    // background colour.
    const ProjectionGlobals inverted =
        notationGlobals().copyWith([](ProjectionGlobals& g) { g.inverzKotta = true; });
    EXPECT_EQ(kottaInkColor(inverted), QColor::fromRgba(0xff000000u));
    EXPECT_EQ(kottaInkColor(notationGlobals()), kInk);
    const QColor background = QColor::fromRgba(0xff000000u);
    const Ops ops = paintLine(line, {30}, inverted).ops;
    ASSERT_EQ(ops.size(), 4) << joined(ops);
    EXPECT_EQ(ops[0], QStringLiteral("fillRect 0.00 80.00 30.00 80.00 #ff123456"));
    EXPECT_EQ(ops[1], stroke(0, 130, 30, 130, 1.0, background));
    EXPECT_EQ(ops[3], stroke(10, 130, 10, 140, 1.2, background));

    // Nothing at all when notation is switched off.
    const ProjectionGlobals off =
        notationGlobals().copyWith([](ProjectionGlobals& g) { g.useKotta = false; });
    EXPECT_EQ(paintLine(line, {30}, off).ops, Ops{});
}

// --- Beams, flags, slurs, tuplets, ornaments ---

TEST(KottaBeams, ASixteenthGivesTheWholeGroupASecondBeam) {
    // "[x" takes half a base width; three notes 2 base widths apart: 2c (centre y 110 + 27/53
    // gap), 2d on the middle line, 2e. Stems up from the heads' right edges.
    const double start = kBase / 2;
    const QRectF a = headBox(noteLeft(start, 0), 4.5);
    const QRectF b = headBox(noteLeft(start, 1), 4.0);
    const QRectF c = headBox(noteLeft(start, 2), 3.5);
    const double ya = a.center().y() - 32;
    const double yc = c.center().y() - 32;
    const auto beamY = [&](double x) {
        return ya + (x - a.right()) / (c.right() - a.right()) * (yc - ya);
    };
    const Ops ops = draw(QStringLiteral("[xr82cr62dr82e]x"));
    // The beam 0.45 gap wide between the stem ends, stems to its near edge, the second beam
    // 0.55 gap further from the heads over the whole length.
    EXPECT_EQ(withPrefix(ops, QStringLiteral("strokeLine")),
              (Ops{stroke(a.right(), ya, c.right(), yc, 4.5),
                   vertical(a.right(), a.center().y(), beamY(a.right()) + 2.25, 1.2),
                   vertical(b.right(), b.center().y(), beamY(b.right()) + 2.25, 1.2),
                   vertical(c.right(), c.center().y(), beamY(c.right()) + 2.25, 1.2),
                   stroke(a.right(), ya - 5.5, c.right(), yc - 5.5, 4.5)}))
        << joined(ops);

    // Stems down: on the heads' left edges, the beam below, the second beam lower still.
    const Ops down = draw(QStringLiteral("[xr82Cr62C]x"));
    const QRectF d = headBox(noteLeft(start, 0), 4.5);
    const QRectF e = headBox(noteLeft(start, 1), 4.5);
    const double yd = d.center().y() + 32;
    EXPECT_EQ(withPrefix(down, QStringLiteral("strokeLine")),
              (Ops{stroke(d.left(), yd, e.left(), yd, 4.5),
                   vertical(d.left(), d.center().y(), yd - 2.25, 1.2),
                   vertical(e.left(), e.center().y(), yd - 2.25, 1.2),
                   stroke(d.left(), yd + 5.5, e.left(), yd + 5.5, 4.5)}));
}

TEST(KottaBeams, RestsBarlinesAndRowEndsBreakTheGroup) {
    KottaDrawState state;
    const Ops ops = draw(QStringLiteral("[xr82c2c|12c2c2c]x"), state);
    EXPECT_EQ(strokesOfWidth(ops, 4.5).size(), 2) << joined(ops);
    // Two stems, the barline, three stems.
    EXPECT_EQ(strokesOfWidth(ops, 1.2).size(), 2 + 1 + 3) << joined(ops);
    EXPECT_FALSE(state.beamOpen);

    // The group stays open after the barline until "]".
    KottaDrawState open;
    draw(QStringLiteral("[xr82c2cs42c"), open);
    EXPECT_TRUE(open.beamOpen);
    EXPECT_EQ(open.beamStems.size(), 1u);

    // A group left open at a row's end is drawn there; the next row starts a group of its own.
    RenderLine line;
    line.words = {word(QStringLiteral("a"), QStringLiteral("[xr82c")),
                  word(QStringLiteral("b"), QStringLiteral("2c")),
                  word(QStringLiteral("c"), QStringLiteral("2c2c"))};
    const LinePaint painted = paintLine(line, {40, 40, 60}, notationGlobals(), {2});
    EXPECT_EQ(strokesOfWidth(painted.ops, 4.5).size(), 2) << joined(painted.ops);
    const QString lastBeam = strokesOfWidth(painted.ops, 4.5).back();
    // The second row's beam lies one row block lower.
    const double rowTwoStemEnd = headBox(0, 4.5).center().y() - 32 + painted.rowBlockHeight;
    EXPECT_TRUE(lastBeam.contains(QLatin1Char(',') + num(rowTwoStemEnd) + QLatin1Char(' ')))
        << lastBeam;
}

TEST(KottaBeams, ALoneEighthInBracketsLooksLikeOneOutside) {
    // "[x" is half a base width wide: the bracketed note at 0 stands where a note at half a
    // base width does.
    const Ops bracketed = draw(QStringLiteral("[xr82c]x"));
    EXPECT_EQ(bracketed, draw(QStringLiteral("r82c"), kBase / 2));
    const QRectF head = headBox(kBase, 4.5);
    EXPECT_EQ(withPrefix(bracketed, QStringLiteral("strokeLine")),
              Ops{vertical(head.right(), head.center().y(), head.center().y() - 32, 1.2)});
    // Its flag hangs at the stem's end (the glyph itself is drawn when loaded).
    const double unit = kGap / 53;
    EXPECT_EQ(flagRect(false, QLatin1Char('8'), 20, 50, kGap),
              QRectF(20 - 5 * unit, 50, 53 * unit, 165 * unit));
    EXPECT_EQ(flagRect(false, QLatin1Char('6'), 20, 50, kGap),
              QRectF(20 - 5 * unit, 50, 53 * unit, 182 * unit));
    EXPECT_EQ(flagRect(true, QLatin1Char('8'), 20, 50, kGap),
              QRectF(20, 50 - 162 * unit, 58 * unit, 162 * unit));
    EXPECT_EQ(flagRect(true, QLatin1Char('6'), 20, 50, kGap),
              QRectF(20, 50 - 160 * unit, 58 * unit, 160 * unit));
}

TEST(KottaSlurs, ACrescentBentBeyondTheOuterNote) {
    // Start (10, 100), a note at (20, 130), end (30, 110). The ends sit one gap off the heads;
    // the control points stand at a quarter and three quarters of the way, at 0.9 gap beyond
    // the outermost note plus the end offset; the inner edge comes back by 0.25 gap.
    struct Case {
        QChar direction;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {QLatin1Char('a'), "M 10.00,110.00 C 15.00,149.00 25.00,149.00 30.00,120.00 "
                                "C 25.00,146.50 15.00,146.50 10.00,110.00"},
             {QLatin1Char('A'), "M 10.00,110.00 C 15.00,149.00 25.00,149.00 30.00,120.00 "
                                "C 25.00,146.50 15.00,146.50 10.00,110.00"},
             // Above, the highest point is the start.
             {QLatin1Char('x'), "M 10.00,90.00 C 15.00,81.00 25.00,81.00 30.00,100.00 "
                                "C 25.00,83.50 15.00,83.50 10.00,90.00"}}) {
        KottaDrawState state;
        state.activeSlur = QLatin1Char('x');
        state.slurStart = QPointF(10, 100);
        state.slurEnd = QPointF(30, 110);
        state.slurPoints = {{10, 100}, {20, 130}, {30, 110}};
        RecordingCanvas canvas;
        endSlur(canvas, state, kGap, kInk, c.direction);
        EXPECT_EQ(canvas.operations(),
                  Ops{QStringLiteral("fillPath #ff123456 ") + QLatin1String(c.expected)})
            << c.direction;
        EXPECT_EQ(state, KottaDrawState{});
    }
}

TEST(KottaSlurs, TheSlurRunsFromTheFirstNoteAfterItsOpening) {
    KottaDrawState state;
    draw(QStringLiteral("2c(A2d1g2e"), state);
    // "(A" adds half a base width: the notes after it start half a base width later.
    const double shift = 2 * kBase + kBase / 2;
    const std::vector<QPointF> expected = {headBox(noteLeft(shift, 0), 4.0).center(),
                                           headBox(noteLeft(shift, 1), 9.5).center(),
                                           headBox(noteLeft(shift, 2), 3.5).center()};
    EXPECT_EQ(state.slurPoints, expected);
    EXPECT_EQ(state.activeSlur, QLatin1Char('A'));

    // A row's end closes it in the direction of its opening: below, 0.9 gap under "1g".
    KottaDrawState closing = state;
    RecordingCanvas canvas;
    endSlur(canvas, closing, kGap, kInk);
    ASSERT_EQ(canvas.operations().size(), 1);
    const double control = expected[1].y() + 9 + 10;
    EXPECT_TRUE(canvas.operations()[0].contains(QStringLiteral(" C ") +
                                                num((3 * expected[0].x() + expected[2].x()) / 4) +
                                                QLatin1Char(',') + num(control)))
        << canvas.operations()[0];
    EXPECT_EQ(resolveSlurApex(expected, true, kGap), QPointF(expected[1].x(), expected[1].y() + 9));
    EXPECT_EQ(resolveSlurApex(expected, false, kGap),
              QPointF(expected[2].x(), expected[2].y() - 9));

    // ") " throws the running slur away; ")a" with no note since "(" draws nothing; "( "
    // opens nothing: its notes remain mere candidates for a start, the last one kept.
    struct Case {
        const char* payload;
        std::size_t pointsLeft;
    };
    for (const Case& c : std::vector<Case>{{"(x2c2d) ", 0}, {"(x)a", 0}, {"( 2c2d", 1}}) {
        KottaDrawState s;
        const Ops ops = draw(QString::fromLatin1(c.payload), s);
        EXPECT_EQ(withPrefix(ops, QStringLiteral("fillPath")), Ops{}) << c.payload;
        EXPECT_EQ(s.activeSlur, QLatin1Char(' ')) << c.payload;
        EXPECT_EQ(s.pendingSlur, QLatin1Char(' ')) << c.payload;
        EXPECT_EQ(s.slurPoints.size(), c.pointsLeft) << c.payload;
    }
    // Closed twice: the second close has nothing left to draw.
    const Ops twice = draw(QStringLiteral("(x2c2d)a)a"));
    EXPECT_EQ(withPrefix(twice, QStringLiteral("fillPath")).size(), 1) << joined(twice);
}

TEST(KottaTuplets, TheBracketClearsEveryStemEnd) {
    struct Case {
        const char* name;
        bool down;
        std::vector<TupletPoint> points;
        Ops expected;
    };
    for (const Case& c : std::vector<Case>{
             // Down: the middle stem reaches 10 lower, so the line moves down 10, then half a
             // gap; it starts a head width left of the first stem; hooks point up by a gap.
             {"down",
              true,
              {{10, 150, 12}, {20, 160, 12}, {30, 150, 12}},
              {stroke(-2, 165, 30, 165, 1.0), stroke(-2, 165, -2, 155, 1.0),
               stroke(30, 165, 30, 155, 1.0)}},
             // Up and sloped: the middle stem is 15 above the line from 80 to 90; the bracket
             // keeps the slope and ends a head width right of the last stem.
             {"up",
              false,
              {{10, 80, 12}, {20, 70, 12}, {30, 90, 12}},
              {stroke(10, 60, 42, 76, 1.0), stroke(10, 60, 10, 70, 1.0),
               stroke(42, 76, 42, 86, 1.0)}},
             // All at one x: level with the first point.
             {"same x",
              true,
              {{10, 150, 12}, {10, 170, 12}, {10, 160, 12}},
              {stroke(-2, 155, 10, 155, 1.0), stroke(-2, 155, -2, 145, 1.0),
               stroke(10, 155, 10, 145, 1.0)}},
             {"one note", true, {{10, 150, 12}}, {}}}) {
        KottaDrawState state;
        state.tuplet = QLatin1Char('3');
        state.tupletStemDown = c.down;
        state.tupletPoints = c.points;
        RecordingCanvas canvas;
        endTuplet(canvas, state, kGap, kInk);
        EXPECT_EQ(canvas.operations(), c.expected) << c.name;
        EXPECT_EQ(state.tuplet, QLatin1Char(' ')) << c.name;
        EXPECT_TRUE(state.tupletPoints.empty()) << c.name;
    }
}

TEST(KottaTuplets, EveryNoteOfTheTupletCountsStemOrNot) {
    KottaDrawState state;
    draw(QStringLiteral("[3r12C2d"), state);
    // A whole note has no stem but still adds its would-be stem end.
    const QRectF whole = headBox(noteLeft(kBase / 2, 0), 4.5, {0, 57, 29, 58, 92});
    ASSERT_EQ(state.tupletPoints.size(), 2u);
    EXPECT_EQ(state.tupletPoints[0],
              (TupletPoint{whole.center().x(), whole.center().y() + 32, whole.width()}));
    EXPECT_FALSE(state.tupletStemDown);

    const Ops ops = draw(QStringLiteral("[32c2d2e]3"));
    EXPECT_EQ(strokesOfWidth(ops, 1.0).size(), 3) << joined(ops);
    // Without a running tuplet "]3" only closes the beam group.
    EXPECT_EQ(strokesOfWidth(draw(QStringLiteral("2c2d]3")), 1.0), Ops{});
}

TEST(KottaOrnaments, MetricsFallBackToTheDrawnSizes) {
    struct Case {
        const char* glyph;
        AgogikaMetrics metrics;
    };
    for (const Case& c : std::vector<Case>{{"tenuto", {66, 13, 53}},
                                           {"pont", {25, 25, 80}},
                                           {"marcato1", {128, 130, 135}},
                                           {"marcato2", {128, 130, 111}},
                                           {"koronafel", {169, 95, 99}},
                                           {"koronale", {169, 95, 109}},
                                           {"mordent1", {91, 103, 103}},
                                           {"mordent2", {91, 112, 112}},
                                           {"trilla1", {100, 83, 83}},
                                           {"trilla2", {100, 107, 107}},
                                           {"hang4fej", {1, 1, 1}}}) {
        EXPECT_EQ(agogikaMetrics(QString::fromLatin1(c.glyph), nullptr), c.metrics) << c.glyph;
    }
    // A loaded image gives its own pixel size; a gap is still the drawn number of units.
    const QImage image(40, 20, QImage::Format_ARGB32);
    EXPECT_EQ(agogikaMetrics(QStringLiteral("koronale"), &image), (AgogikaMetrics{40, 20, 109}));
}

TEST(KottaHostile, LongUnclosedAndOutOfRangeInputStaysBounded) {
    // 500 beamed eighths in one word under a slur that is never closed, the beam closed
    // twice: one beam, 500 stems, and the slur drawn at the line's end.
    RenderLine line;
    line.words = {
        word(QStringLiteral("a"), QStringLiteral("[x(xr8") + QStringLiteral("2c").repeated(500)),
        word(QStringLiteral("b"), QStringLiteral("]x]x]3"))};
    const Ops ops = paintLine(line, {20000, 50}).ops;
    EXPECT_EQ(strokesOfWidth(ops, 4.5).size(), 1);
    EXPECT_EQ(strokesOfWidth(ops, 1.2).size(), 500);
    EXPECT_EQ(withPrefix(ops, QStringLiteral("fillPath")).size(), 1);
    EXPECT_EQ(withPrefix(ops, QStringLiteral("fillEllipse")).size(), 500);

    // Out-of-range arguments: "e9" and "u7" take width and draw no more than they may;
    // "-0" gives one line; "3e"/"3f"/"2x"/"4c" are no notes.
    EXPECT_EQ(draw(QStringLiteral("u7U4e9E9kx3e3f2x4c")), Ops{});
    const double timeWidth = kBase + 4 * kGap * 39 / 170;
    EXPECT_EQ(draw(QStringLiteral("u72c")), draw(QStringLiteral("2c"), timeWidth));

    // Gaps at their limits and font sizes that are no sizes at all draw finite geometry.
    RenderLine notes;
    notes.words = {word(QStringLiteral("a"), QStringLiteral("kGE9u4[3[xr6(x2c3d1G)a]x]3|:")),
                   word(QStringLiteral("b"), QStringLiteral("||"))};
    for (const double fontSize : {0.0, 1.0, 1e12, -5.0, std::nan("")}) {
        const Ops drawn = paintLine(notes, {80, 20}, notationGlobals(), {}, fontSize).ops;
        EXPECT_GT(drawn.size(), 10) << fontSize;
        for (const QString& op : drawn)
            EXPECT_FALSE(op.contains(QLatin1String("nan")) || op.contains(QLatin1String("inf")))
                << fontSize << " " << op;
    }
}

// --- With the glyph images loaded (from here on for the rest of the process) ---

class KottaGlyphs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KottaAssets::instance().ensureLoaded().waitForFinished(); }
};

namespace {

// What drawing the named glyph into `box` records: the glyph, tinted, stretched to the box.
Ops glyph(const char* name, const QRectF& box) {
    RecordingCanvas canvas;
    EXPECT_TRUE(drawKottaAsset(canvas, QString::fromLatin1(name), box, kInk)) << name;
    return canvas.operations();
}

QSizeF imageSize(const char* name) {
    const QImage* image = KottaAssets::instance().image(QString::fromLatin1(name));
    return image ? QSizeF(image->size()) : QSizeF();
}

} // namespace

TEST_F(KottaGlyphs, ClefsKeysTimesAndRestsFillTheirBoxes) {
    // Glyph units: a G clef is 102 x 265 with 145 of them over the staff's four gaps, hanging
    // 67 above the top line; a C clef's box starts a gap above its line.
    const double g = 4 * kGap / 145;
    const double f = 4 * kGap / 143;
    const double c = 4 * kGap / 196;
    const double d = kGap / 40;
    const double sharp = kGap / 43;
    const double flat = kGap / 33;
    const double gClefWidth = kBase + 4 * kGap * 102 / 145;
    struct Case {
        const char* payload;
        Ops expected;
    };
    for (const Case& t : std::vector<Case>{
             {"kG", glyph("gkulcs", {0, kStaffTop - 67 * g, 102 * g, 265 * g})},
             {"kF", glyph("fkulcs", {0, kStaffTop, 102 * f, 144 * f})},
             {"k3", glyph("ckulcs", {0, kStaffTop + 0, 122 * c, 197 * c})},
             {"k1", glyph("ckulcs", {0, kStaffTop + 20, 122 * c, 197 * c})},
             // d-clef marks, half a gap apart from the bottom line up.
             {"kc", glyph("dkulcs", {0, kStaffTop + 40 - 15 - 10 * d, 19 * d, 59 * d})},
             {"ki", glyph("dkulcs", {0, kStaffTop + 40 - 45 - 10 * d, 19 * d, 59 * d})},
             {"kx", {}},
             // Two sharps after a G clef: the top line, then the space above the third line.
             {"kGE2",
              glyph("gkulcs", {0, kStaffTop - 67 * g, 102 * g, 265 * g}) +
                  glyph("kereszt", {gClefWidth, kStaffTop - 55 * sharp, 50 * sharp, 113 * sharp}) +
                  glyph("kereszt", {gClefWidth + 50 * sharp / 1.5, kStaffTop + 20 - 78 * sharp,
                                    50 * sharp, 113 * sharp})},
             // An F clef's first flat sits on the second line from the bottom.
             {"kFe1", glyph("fkulcs", {0, kStaffTop, 102 * f, 144 * f}) +
                          glyph("be", {kBase + 4 * kGap * 102 / 143, kStaffTop + 30 - 83 * flat,
                                       43 * flat, 114 * flat})},
             {"u4", glyph("u44", {3, kStaffTop, 11, 42})},
             {"U8", glyph("u38", {3, kStaffTop, 11, 42})},
             {"U4", {}},
             {"s1", glyph("szunet1", {55.0 / 6, kStaffTop + 10, 110.0 / 6, 5.5})},
             {"s2", glyph("szunet2", {125.0 / 12, kStaffTop + 20 - 5.5, 125.0 / 6, 5.5})},
             {"s4", glyph("szunet4", {3, kStaffTop + 10 - 54 * 20.0 / 121, 81 * 20.0 / 121,
                                      202 * 20.0 / 121})},
             {"s8", glyph("szunet8", {3, kStaffTop + 10, 58 * 20.0 / 122, 122 * 20.0 / 122})},
             {"S6", glyph("szunet16", {3, kStaffTop + 10, 77 * 20.0 / 141, 141 * 20.0 / 141}) +
                        glyph("pont", {19, kStaffTop + 21, 3.5, 3.5})}}) {
        EXPECT_EQ(draw(QString::fromLatin1(t.payload)), t.expected) << t.payload;
    }
    // Seven flats at most, whatever the digit.
    EXPECT_EQ(withPrefix(draw(QStringLiteral("e9")), QStringLiteral("drawImage")).size(), 7);
}

TEST_F(KottaGlyphs, NotesWithAccidentalsFlagsDotsAndOrnaments) {
    const QRectF quarter = headBox(kBase / 2, 4.5);
    const QPointF centre = quarter.center();
    // A sharp before "2c" (in a space): 50 x 113 units, 43 to a gap, its top 78 units above
    // the space's lower line (120); the head follows 1.25 sharp widths later.
    const double sharp = kGap / 43;
    EXPECT_EQ(draw(QStringLiteral("mk[02c")),
              glyph("kereszt", {kBase, 120 - 78 * sharp, 50 * sharp, 113 * sharp}) +
                  glyph("hang4fej", headBox(kBase + 1.25 * 50 * sharp, 4.5)));

    // The head glyph takes the oval's place.
    EXPECT_EQ(draw(QStringLiteral("[02c")), glyph("hang4fej", quarter.translated(kBase / 2, 0)));

    // Single eighth and sixteenth: flag at the stem's end by direction.
    const double up = centre.y() - 32;
    const double down = centre.y() + 32;
    EXPECT_EQ(
        draw(QStringLiteral("r82c")),
        glyph("hang4fej", quarter) + Ops{vertical(quarter.right(), centre.y(), up, 1.2)} +
            glyph("zaszlo8fel", flagRect(false, QLatin1Char('8'), quarter.right(), up, kGap)));
    EXPECT_EQ(
        draw(QStringLiteral("r62C")),
        glyph("hang4fej", quarter) + Ops{vertical(quarter.left(), centre.y(), down, 1.2)} +
            glyph("zaszlo16le", flagRect(true, QLatin1Char('6'), quarter.left(), down, kGap)));

    // Dotted: the dot an eighth of a base width right of the head, 0.32 gap square.
    EXPECT_EQ(
        draw(QStringLiteral("[0R42c")),
        glyph("hang4fej", quarter.translated(kBase / 2, 0)) +
            glyph("pont", {quarter.right() + kBase / 2 + kBase / 8, centre.y() - 3.2, 3.2, 3.2}));

    // Ornaments a gap off the head away from the stem; fermata by stem direction; tenuto and
    // staccato a further glyph height down.
    struct Case {
        const char* payload;
        const char* glyph;
        double unitsPerGap;
        double offset;
        bool lower;
    };
    for (const Case& c : std::vector<Case>{{"[0aK2C", "koronale", 109, -10, false},
                                           {"[0aK2c", "koronafel", 99, 10, false},
                                           {"[0a>2c", "marcato1", 135, 10, false},
                                           {"[0a-2C", "tenuto", 53, -10, true},
                                           {"[0a.2c", "pont", 80, 10, true}}) {
        const QSizeF size = imageSize(c.glyph) * (kGap / c.unitsPerGap);
        const QPointF at = centre + QPointF(kBase / 2, c.offset + (c.lower ? size.height() : 0));
        const Ops ops = draw(QString::fromLatin1(c.payload));
        ASSERT_EQ(ops.size(), 2) << c.payload << "\n" << joined(ops);
        EXPECT_EQ(Ops{ops[1]},
                  glyph(c.glyph, QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2,
                                        size.width(), size.height())))
            << c.payload;
    }
    EXPECT_EQ(draw(QStringLiteral("[0ax2c")).size(), 1);
}

TEST_F(KottaGlyphs, TheTupletNumberStandsBeyondItsBracket) {
    for (const QChar kind : {QLatin1Char('3'), QLatin1Char('5')}) {
        KottaDrawState state;
        state.tuplet = kind;
        state.tupletStemDown = true;
        state.tupletPoints = {{10, 150, 12}, {30, 150, 12}};
        RecordingCanvas canvas;
        endTuplet(canvas, state, kGap, kInk);
        // Bracket from x -2 to 30 at 155; the number 0.9 x 1.15 gaps, half a gap and half its
        // height below.
        const Ops number =
            glyph(kind == QLatin1Char('3') ? "triola" : "pentola", {14 - 4.5, 155 + 5, 9, 11.5});
        ASSERT_EQ(canvas.operations().size(), 4);
        EXPECT_EQ(canvas.operations().mid(3), number) << kind;
    }
}
