// What the notation drawing puts on the canvas, read back from the recording canvas at a gap
// of 10 pixels with the staff's top line at y = 100. Expectations are worked out from the
// glyph boxes in glyph units and the stroke rules of the notation, not read off the drawing;
// where a line or a glyph is moved onto whole device pixels, the expectation moves it with the
// device-grid functions, which are tested with numbers of their own.

#include "fake_measurer.h"
#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_device_grid.h"
#include "render/kotta/kotta_marks.h"
#include "render/kotta/kotta_painter.h"
#include "render/text/text_painter.h"
#include "support/qstring_printer.h"

#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

using Ops = QStringList;

constexpr double kGap = 10.0;
// The font size whose gap is kGap.
constexpr double kFontSize = kGap / 0.22;
constexpr double kStaffTop = 100.0;
// The ledger reserve (2 gaps) above the staff: where a notation line whose staff top line is at
// kStaffTop starts.
constexpr double kLineTop = kStaffTop - 2.0 * kGap;
// A filled note head, the unit of most widths.
constexpr double kBase = 67.0 / 53.0 * kGap;
// The room a quarter note or rest takes: 2.4 gaps for a sixteenth and 0.6 more for each
// doubling of the value.
constexpr double kQuarterRoom = 3.6 * kGap;
constexpr double kEighthRoom = 3.0 * kGap;
// A stem's stroke at this gap.
const double kStem = kottaStemWidth(kGap);
const QColor kInk = QColor::fromRgba(0xff123456u);

QString num(double value) {
    return RecordingCanvas::formatNumber(value);
}

QString stroke(double x1, double y1, double x2, double y2, double width,
               const QColor& color = kInk) {
    return QStringLiteral("strokeLine %1,%2 %3,%4 %5 width=%6")
        .arg(num(x1), num(y1), num(x2), num(y2), RecordingCanvas::formatColor(color), num(width));
}

// A vertical stroke of `width` at `x` as it lands on a recording (device) canvas.
QString bar(double x, double top, double bottom, double width, const QColor& color = kInk) {
    const DeviceLine line = verticalOnDevice(QTransform(), x, width);
    return stroke(line.position, top, line.position, bottom, line.width, color);
}

// The same for a horizontal stroke.
QString rule(double x1, double x2, double y, double width, const QColor& color = kInk) {
    const DeviceLine line = horizontalOnDevice(QTransform(), y, width);
    return stroke(x1, line.position, x2, line.position, line.width, color);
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
constexpr Head kWhole{0, 57, 29, 58, 92};

// Where a head whose left edge is measured at `left` is drawn, at staff `position` (3 top
// line, 7 bottom): its box moved onto whole pixels.
QRectF headBox(double left, double position, const Head& head = kQuarter) {
    const int lower = int(std::ceil(position));
    const bool onLine = lower == int(std::floor(position));
    const double unit = kGap / (head.space - head.origin);
    const double anchor = kStaffTop + (lower - 3) * kGap;
    return kottaGlyphBox(QTransform(),
                         QRectF(left, anchor - (onLine ? head.line : head.space) * unit,
                                head.width * unit, head.height * unit));
}

// The x of the stem of `head`: on its right edge when up, its left edge when down, inside it.
double stemX(const QRectF& head, bool down) {
    return verticalOnDevice(QTransform(), down ? head.left() + kStem / 2 : head.right() - kStem / 2,
                            kStem)
        .position;
}

// A stem 3.2 gaps long from the head's centre.
QString stem(const QRectF& head, bool down) {
    const double y = head.center().y();
    return bar(stemX(head, down), y, y + (down ? 32 : -32), kStem);
}

Ops draw(const QString& payload, KottaDrawState& state, double x = 0.0) {
    RecordingCanvas canvas;
    drawSimpleKotta(canvas, payload, state, x, kStaffTop, kGap, kInk);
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

QString joined(const Ops& ops) {
    return ops.join(QLatin1Char('\n'));
}

// A recorded stroke read back.
struct Stroke {
    QPointF from;
    QPointF to;
    double width = 0.0;

    bool vertical() const { return from.x() == to.x(); }
};

std::vector<Stroke> strokes(const Ops& ops) {
    static const QRegularExpression pattern(
        QStringLiteral("^strokeLine ([-\\d.]+),([-\\d.]+) ([-\\d.]+),([-\\d.]+) #\\w+ "
                       "width=([\\d.]+)$"));
    std::vector<Stroke> out;
    for (const QString& op : ops) {
        const QRegularExpressionMatch m = pattern.match(op);
        if (m.hasMatch())
            out.push_back({{m.captured(1).toDouble(), m.captured(2).toDouble()},
                           {m.captured(3).toDouble(), m.captured(4).toDouble()},
                           m.captured(5).toDouble()});
    }
    return out;
}

std::vector<Stroke> verticals(const Ops& ops) {
    std::vector<Stroke> out;
    for (const Stroke& s : strokes(ops))
        if (s.vertical())
            out.push_back(s);
    return out;
}

std::vector<Stroke> beams(const Ops& ops) {
    std::vector<Stroke> out;
    for (const Stroke& s : strokes(ops))
        if (std::abs(s.width - 0.45 * kGap) < 0.01)
            out.push_back(s);
    return out;
}

// The recorded path's points (M, then three per curve).
std::vector<QPointF> pathPoints(const QString& op) {
    static const QRegularExpression point(QStringLiteral("([-\\d.]+),([-\\d.]+)"));
    std::vector<QPointF> out;
    for (auto it = point.globalMatch(op); it.hasNext();) {
        const auto m = it.next();
        out.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return out;
}

// The height of a cubic curve where it passes `x` (x growing along it).
double curveYAt(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3,
                double x) {
    const auto at = [&](double t) {
        const double u = 1 - t;
        return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    };
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 50; ++i) {
        const double mid = (lo + hi) / 2;
        (at(mid).x() < x ? lo : hi) = mid;
    }
    return at(lo).y();
}

// The x where the n-th of a run of notes of one value (each taking `room`, a quarter's by
// default) has its head's left edge as measured, the run starting at `start`.
double noteLeft(double start, int n, double room = kQuarterRoom) {
    return start + kBase / 2 + n * room;
}

WordToken word(const QString& text, const QString& kotta) {
    WordToken token;
    token.text = text;
    token.kotta = kotta;
    token.addSpaceAfter = true;
    token.addBreakAfter = true;
    return token;
}

RenderLine lineOf(std::initializer_list<const char*> payloads) {
    RenderLine line;
    for (const char* payload : payloads)
        line.words.push_back(word(QStringLiteral("a"), QString::fromLatin1(payload)));
    return line;
}

ProjectionGlobals notationGlobals() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.useKotta = true;
        g.fontSize = 45;
        g.txtColor = Color{0xff123456u};
        g.bkColor = Color{0xff000000u};
    });
}

// Paints a line whose words each take one row slot of the given widths, all in one row unless
// `rowBreaks` lists the word indices that start a new row. Row 0's staff top line is at
// kStaffTop.
struct LinePaint {
    Ops ops;
    double rowBlockHeight = 0.0;
};

LinePaint paintLine(const RenderLine& line, const std::vector<double>& widths,
                    const ProjectionGlobals& globals = notationGlobals(),
                    std::vector<int> rowBreaks = {}, double fontSize = kFontSize,
                    const KottaDrawState& start = {}) {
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
    out.rowBlockHeight = kottaRowBlockHeight(context, fontSize);
    RecordingCanvas canvas;
    paintKotta(context, canvas, line, rows, start, kLineTop, fontSize, 1000.0, 0.0);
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
                                           {"r12d", 4.0, kWhole},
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

// --- The device grid ---

TEST(KottaDeviceGrid, LinesAndBoxesLandOnWholeDevicePixels) {
    const QTransform identity;
    const QTransform doubled = QTransform::fromScale(2, 2);
    const QTransform oneAndAHalf = QTransform::fromScale(1.5, 1.5);
    const QTransform shifted = QTransform::fromTranslate(0.25, 0.25);
    QTransform quarterTurn;
    quarterTurn.rotate(90);
    struct Case {
        const char* name;
        QTransform device;
        double y;
        double width;
        DeviceLine expected;
    };
    for (const Case& c : std::vector<Case>{
             // One pixel row: centred on the middle of the row the line falls in.
             {"on a pixel edge", identity, 100, 1, {100.5, 1}},
             {"inside a row", identity, 100.7, 1, {100.5, 1}},
             {"stroke of 1.2", identity, 100.2, 1.2, {100.5, 1}},
             {"thick", identity, 99.3, 2.2, {99, 2}},
             {"thinner than a pixel", identity, 10, 0.2, {10.5, 1}},
             // Two rows at twice the size: centred on a row edge.
             {"doubled", doubled, 100.3, 1, {100.5, 1}},
             {"one and a half", oneAndAHalf, 10.1, 1, {10, 4.0 / 3}},
             {"shifted", shifted, 100, 1, {100.25, 1}},
             // A quarter turn: the line's y runs along the device's x.
             {"turned", quarterTurn, 10.2, 1, {10.5, 1}},
         }) {
        const DeviceLine line = horizontalOnDevice(c.device, c.y, c.width);
        EXPECT_NEAR(line.position, c.expected.position, 1e-9) << c.name;
        EXPECT_NEAR(line.width, c.expected.width, 1e-9) << c.name;
    }
    // Vertical lines follow the device's x the same way.
    EXPECT_EQ(verticalOnDevice(identity, 12.4, 1.2), (DeviceLine{12.5, 1}));
    EXPECT_EQ(verticalOnDevice(doubled, 12.4, 1.2), (DeviceLine{12.5, 1}));
    // Under a turn that is no quarter turn nothing moves.
    QTransform tilted;
    tilted.rotate(10);
    EXPECT_EQ(horizontalOnDevice(tilted, 10.2, 1.2), (DeviceLine{10.2, 1.2}));

    // Glyph boxes keep their rounded device size and move to the nearest pixel corner.
    const QRectF box(10.25, -20.5, 7.75, 20.13);
    EXPECT_EQ(kottaGlyphBox(identity, box), QRectF(10, -21, 8, 20));
    EXPECT_EQ(kottaGlyphBox(doubled, box), QRectF(10.5, -20.5, 8, 20));
    EXPECT_EQ(kottaGlyphBox(tilted, box), box);
    // Bands take the nearest pixel edges.
    EXPECT_EQ(rectOnDevice(identity, QRectF(0.4, 0.6, 10.2, 10.2)), QRectF(0, 1, 11, 10));
}

TEST(KottaDeviceGrid, StaffLinesAreSharpAtEveryScale) {
    // A staff at a fractional height, painted at three device scales: down a column beside the
    // notes every pixel is either the background or the full ink, and each of the five lines is
    // as many whole pixels thick as the scale makes one pixel.
    RenderLine line = lineOf({"kG2c2d"});
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    const AppSettings settings;
    const ProjectionGlobals globals =
        notationGlobals().copyWith([](ProjectionGlobals& g) { g.txtColor = Color{0xffffffffu}; });
    const TextContext context{globals, settings, measurer, caches};
    std::vector<KottaRowLayout> rows(1);
    rows[0].words.push_back({0, 200});
    rows[0].width = 200;
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        QImage image(int(210 * scale), int(100 * scale), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QPainterCanvas canvas(painter);
            canvas.scale(scale, scale);
            paintKotta(context, canvas, line, rows, {}, 3.37, kFontSize, 200, 0);
        }
        const int column = int(190 * scale);
        std::vector<int> runs;
        bool inRun = false;
        for (int y = 0; y < image.height(); ++y) {
            const int alpha = qAlpha(image.pixel(column, y));
            EXPECT_TRUE(alpha == 0 || alpha == 255) << "row " << y << " alpha " << alpha;
            if (alpha == 255 && !inRun)
                runs.push_back(0);
            if (alpha == 255)
                ++runs.back();
            inRun = alpha == 255;
        }
        EXPECT_EQ(runs, std::vector<int>(5, int(std::round(scale))));
    }
}

// --- Notes ---

TEST(KottaNotes, StemsStandOnTheSideOfTheirDirection) {
    const QRectF c = headBox(kBase / 2, 4.5);
    struct Case {
        const char* payload;
        Ops expected;
    };
    const QRectF shifted = headBox(kBase, 4.5);
    for (const Case& t : std::vector<Case>{
             {"2C", {oval(c), stem(c, true)}},
             {"2c", {oval(c), stem(c, false)}},
             {"r22C", {oval(c), stem(c, true)}},
             // Whole notes and the stemless values have no stem, nor has anything with "[0".
             {"r12c", {oval(headBox(kBase / 2, 4.5, kWhole))}},
             {"[02c", {oval(shifted)}},
             {"[0r82C", {oval(shifted)}},
             {"[0[12c",
              {oval(headBox(3 * kBase / 2, 4.5)), stem(headBox(3 * kBase / 2, 4.5), false)}}}) {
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
        // One and a half head widths, centred on the head, on whole pixel rows.
        const double half = 0.75 * head.width();
        Ops expected;
        for (const int position : c.ledgers)
            expected << rule(head.center().x() - half, head.center().x() + half,
                             kStaffTop + (position - 3) * kGap, 1.0);
        Ops ledgers;
        for (const QString& op :
             withPrefix(draw(QString::fromLatin1(c.payload)), QStringLiteral("strokeLine")))
            if (!strokes({op}).front().vertical())
                ledgers << op;
        EXPECT_EQ(ledgers, expected) << c.payload;
    }
}

TEST(KottaNotes, AccidentalsPushTheHeadRightByTheRoomTheyAreMeasuredWith) {
    // The head moves by 1.25 accidental widths (width units over a gap of G - F units), a
    // letter without a sign by a natural's; the note measures that room and a quarter's.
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
        EXPECT_NEAR(kottaRawWidth(QString::fromLatin1(c.payload), kGap),
                    left - kBase / 2 + kQuarterRoom, 1e-9)
            << c.payload;
        // Drawing the note uses up the accidental.
        EXPECT_EQ(state.pendingAccidental, QLatin1Char(' ')) << c.payload;
    }
}

TEST(KottaNotes, CompactHeadsTouchAndAreJoinedAtTheSeamOfOneSyllable) {
    KottaDrawState state;
    // Compact mode has no spacing, and "[0" takes no room in it: "2c" starts at 0 and takes one
    // head; "2d" follows at its right edge and is joined from "2c"'s centre height to its own.
    const QRectF first = headBox(0, 4.5);
    const QRectF second = headBox(kBase, 4.0);
    EXPECT_EQ(draw(QStringLiteral("Rt[02c2d"), state),
              (Ops{oval(first), oval(second),
                   bar(second.left(), first.center().y(), second.center().y(), 1.0)}));
    ASSERT_TRUE(state.compactPrevRight.has_value());
    EXPECT_DOUBLE_EQ(*state.compactPrevRight, 2 * kBase);

    // An accidental breaks the chain: the next head keeps its own place and gets no joint.
    EXPECT_EQ(verticals(draw(QStringLiteral("Rt[02cmx2d"))).size(), 0u);

    // Every syllable's heads start over that syllable: the chain of the first syllable does not
    // pull the second syllable's heads back to it, and the two chains are not joined.
    const Ops line = paintLine(lineOf({"Rt[02c2d", "2e2f"}), {60, 60}).ops;
    EXPECT_EQ(
        withPrefix(line, QStringLiteral("fillEllipse")),
        (Ops{oval(first), oval(second), oval(headBox(60, 3.5)), oval(headBox(60 + kBase, 3.0))}));
    EXPECT_EQ(verticals(line).size(), 2u) << joined(line);
}

TEST(KottaNotes, ASyllableOfSettingsDrawsNothingButItsSettingsHold) {
    // Setup commands alone draw nothing, and change the state as measuring them does.
    for (const char* payload : {"r8", "mk", "aK", "-3", "Rt", "r8mkaK-3Rt", "u", ""}) {
        KottaDrawState state;
        state.beamOpen = true;
        state.beamStems.push_back({1, 2, 3, false, QLatin1Char('8')});
        KottaDrawState measured = state;
        measureKottaCommands(parseKottaCommands(QString::fromLatin1(payload)), measured, kGap);
        EXPECT_EQ(draw(QString::fromLatin1(payload), state), Ops{}) << payload;
        EXPECT_EQ(state, measured) << payload;
    }
    // On a line: "mb" alone before "2h" moves the head after the flat's room; "r1" alone makes
    // the next note a whole note.
    const Ops flat = paintLine(lineOf({"mb", "2h"}), {30, 40}).ops;
    EXPECT_EQ(withPrefix(flat, QStringLiteral("fillEllipse")),
              Ops{oval(headBox(30 + kBase / 2 + 1.25 * 43 * kGap / 33, 5.0))});
    const Ops whole = paintLine(lineOf({"r1", "2c"}), {30, 40}).ops;
    EXPECT_EQ(withPrefix(whole, QStringLiteral("fillEllipse")),
              Ops{oval(headBox(30 + kBase / 2, 4.5, kWhole))});
    EXPECT_EQ(verticals(whole).size(), 0u) << joined(whole);
}

TEST(KottaNotes, AnAccidentalBeforeARestGoesToTheNextNoteAndNoFurther) {
    // Drawn as measured: the rest keeps the sharp for "2c"; "2d" after it has none, and stands
    // where measuring puts it.
    KottaDrawState state;
    const Ops ops = draw(QStringLiteral("mks42c2d"), state);
    const double rest = kQuarterRoom;
    const double sharpNote = kQuarterRoom + 62.5 / 43 * kGap;
    EXPECT_EQ(withPrefix(ops, QStringLiteral("fillEllipse")),
              (Ops{oval(headBox(rest + kBase / 2 + 1.25 * 50 * kGap / 43, 4.5)),
                   oval(headBox(rest + sharpNote + kBase / 2, 4.0))}));
    EXPECT_EQ(state.pendingAccidental, QLatin1Char(' '));
}

// --- Barlines and the line ---

TEST(KottaBarlines, KindsAndBounds) {
    const double top = kStaffTop;
    const double bottom = kStaffTop + 40;
    // In gaps: a thin stroke 0.18 (1.8), a thick one 0.5 (5), 0.3 (3) between two strokes of a
    // barline, repeat dots of radius 0.2 (2) in the spaces either side of the middle (120),
    // 0.3 from their stroke.
    const double thin = 1.8;
    const double thick = 5;
    const double thinToThick = thin / 2 + 3 + thick / 2;
    const double dotsOff = thin / 2 + 3 + 2;
    const auto dots = [](double x) { return Ops{dot(x, 115, 2), dot(x, 125, 2)}; };
    const double both = 1.5 * kBase; // the middle of a double repeat's room
    struct Case {
        const char* payload;
        Ops expected;
    };
    for (const Case& t : std::vector<Case>{
             {"|1", {bar(10, top, bottom, thin)}},
             {"|x", {bar(10, top, bottom, thin)}},
             {"||", {bar(8, top, bottom, thin), bar(8 + thin + 3, top, bottom, thin)}},
             {"|.", {bar(6, top, bottom, thin), bar(6 + thinToThick, top, bottom, thick)}},
             {"|'", {bar(10, top - 5, top + 5, thin)}},
             {"|!", {bar(10, top - 5, top + 25, thin)}},
             // Start repeat: thick, thin, dots; end repeat: dots, thin, thick.
             {"|>", Ops{bar(1.5 + thick / 2, top, bottom, thick),
                        bar(4 + thinToThick, top, bottom, thin)} +
                        dots(4 + thinToThick + dotsOff)},
             {"|<", dots(7) + Ops{bar(7 + dotsOff, top, bottom, thin),
                                  bar(7 + dotsOff + thinToThick, top, bottom, thick)}},
             {"|:", Ops{bar(both, top, bottom, thick), bar(both - thinToThick, top, bottom, thin),
                        bar(both + thinToThick, top, bottom, thin)} +
                        dots(both - thinToThick - dotsOff) + dots(both + thinToThick + dotsOff)},
             // Fewer staff lines: the bar spans the lowest n; one line gets a gap around it.
             {"-3|1", {bar(10, top + 20, bottom, thin)}},
             {"-1|1", {bar(10, bottom - 5, bottom + 5, thin)}},
             {"-0|1", {bar(10, bottom - 5, bottom + 5, thin)}},
             {"-9|1", {bar(10, top, bottom, thin)}}}) {
        EXPECT_EQ(joined(draw(QString::fromLatin1(t.payload))), joined(t.expected)) << t.payload;
    }
    EXPECT_EQ(kottaBarBounds(1, 0, 10), (KottaBarBounds{35, 45}));
    EXPECT_EQ(kottaBarBounds(2, 0, 10), (KottaBarBounds{30, 40}));

    // Read apart from afar at any size: a thick stroke is more than twice as wide as a thin
    // one (whose pixel and a fifth hold at small sizes), repeat dots are wider than thin strokes.
    for (const double gap : {4.0, 10.0, 16.0, 40.0}) {
        EXPECT_GE(kottaThickBarWidth(gap), 2 * kottaThinBarWidth(gap)) << gap;
        EXPECT_GE(kottaThinBarWidth(gap), 1.2) << gap;
        EXPECT_NEAR(kottaThickBarWidth(std::max(gap, 4.8)), std::max(0.5 * gap, 2.4), 1e-9);
    }
}

TEST(KottaLine, ADoubleBarEndingTheLineBecomesTheClosingBarlineAtTheStaffsEnd) {
    const RenderLine line = lineOf({"[02c||", "|12d||"});
    const Ops ops = paintLine(line, {40, 60}).ops;
    // Neither "||" draws; the single barline of the second word does. The closing barline's
    // thick stroke ends half a gap before the row's end (100), its thin one 0.3 gap before it;
    // the staff ends with the thick stroke. The room it takes: a third of a gap before the thin
    // stroke, both strokes, the room between them and the half gap.
    EXPECT_NEAR(kottaClosingBarlineWidth(kGap), 3.5 + 0.9 + 3 + 5 + 5, 1e-9);
    Ops bars;
    for (const QString& op : withPrefix(ops, QStringLiteral("strokeLine")))
        if (strokes({op}).front().vertical())
            bars << op;
    EXPECT_EQ(joined(bars), joined(Ops{bar(40 + 10, kStaffTop, kStaffTop + 40, 1.8),
                                       bar(95 - 5 - 3 - 0.9, kStaffTop, kStaffTop + 40, 1.8),
                                       bar(95 - 2.5, kStaffTop, kStaffTop + 40, 5)}));
    const Stroke thick = strokes({bars.back()}).front();
    EXPECT_DOUBLE_EQ(thick.from.x() + thick.width / 2, 95.0);
    for (const Stroke& line : strokes(ops)) {
        if (!line.vertical()) {
            EXPECT_DOUBLE_EQ(line.to.x(), 95.0);
        }
    }

    // A "||" inside the line, when the line ends otherwise, is drawn as two thin lines.
    const Ops open = paintLine(lineOf({"||", "2c"}), {40, 60}).ops;
    EXPECT_EQ(verticals(open).size(), 3u) << joined(open);
}

TEST(KottaLine, AStaffEndsAtTheBarlineThatEndsItsRow) {
    // The staff ends where the last stroke of the row's last barline landed, whatever the
    // barline and however wide its syllable's text: the syllable may reach past it. A row ending
    // in a note, or in a tick, runs its whole width.
    const auto landedRight = [](double x, double width) {
        const DeviceLine line = verticalOnDevice(QTransform(), x, width);
        return line.position + line.width / 2;
    };
    struct Case {
        const char* payload;
        double end;
    };
    for (const Case& c : std::vector<Case>{
             {"2c|1", landedRight(kQuarterRoom + 10, 1.8)},
             {"2c|.", landedRight(kQuarterRoom + 6 + 6.4, 5)},
             {"2c|<", landedRight(kQuarterRoom + 7 + 5.9 + 6.4, 5)}, // end repeat: its thick
             {"2c|'", 200},
             {"2c", 200}}) {
        const Ops ops = paintLine(lineOf({c.payload}), {200}).ops;
        int lines = 0;
        for (const Stroke& line : strokes(ops)) {
            if (line.vertical())
                continue;
            EXPECT_NEAR(line.to.x(), c.end, 1e-9) << c.payload;
            ++lines;
        }
        EXPECT_EQ(lines, 5) << c.payload;
    }
}

TEST(KottaLine, StaffLinesInkAndInvertedBand) {
    const RenderLine line = lineOf({"-2|1"});
    const Ops plain = paintLine(line, {30}).ops;
    // A leading "-2" keeps the lowest two of the five lines, in the text colour, drawn after
    // the notation to where its barline ends them (a thin stroke, two pixels wide, at 10).
    EXPECT_EQ(joined(plain),
              joined(Ops{bar(10, 130, 140, 1.8), rule(0, 11, 130, 1.0), rule(0, 11, 140, 1.0)}));

    // Inverted: a text-coloured band from 3 gaps above the staff down to the words' top,
    // notation in the background colour.
    const ProjectionGlobals inverted =
        notationGlobals().copyWith([](ProjectionGlobals& g) { g.inverzKotta = true; });
    EXPECT_EQ(kottaInkColor(inverted), QColor::fromRgba(0xff000000u));
    EXPECT_EQ(kottaInkColor(notationGlobals()), kInk);
    const QColor background = QColor::fromRgba(0xff000000u);
    const Ops ops = paintLine(line, {30}, inverted).ops;
    ASSERT_EQ(ops.size(), 4) << joined(ops);
    const double textTop = kStaffTop + 40 + 22;
    EXPECT_EQ(ops[0],
              QStringLiteral("fillRect 0.00 70.00 30.00 %1 #ff123456").arg(num(textTop - 70)));
    EXPECT_EQ(ops[1], bar(10, 130, 140, 1.8, background));
    EXPECT_EQ(ops[2], rule(0, 11, 130, 1.0, background));

    // The closing barline of an inverted line stands on the band, inside the row.
    const Ops closing = paintLine(lineOf({"2c", "||"}), {30, 20}, inverted).ops;
    const std::vector<Stroke> closingBars = verticals(closing);
    ASSERT_GE(closingBars.size(), 2u) << joined(closing);
    EXPECT_LE(closingBars.back().from.x() + closingBars.back().width / 2, 50.0);
    EXPECT_TRUE(closing.front().startsWith(QStringLiteral("fillRect 0.00 70.00 50.00 ")));

    // Nothing at all when notation is switched off.
    const ProjectionGlobals off =
        notationGlobals().copyWith([](ProjectionGlobals& g) { g.useKotta = false; });
    EXPECT_EQ(paintLine(line, {30}, off).ops, Ops{});
}

// --- Beams, flags, slurs, tuplets, ornaments ---

TEST(KottaBeams, AGroupTakesItsFirstStemsSideForAllItsStems) {
    // "2C" and "2D" would point down on their own; in a group opened by "2a" every stem points
    // up, on the heads' right edges, and the beam runs above.
    const double start = kBase / 2;
    std::vector<QRectF> heads;
    const double positions[] = {5.5, 5.0, 4.5, 4.0};
    for (int i = 0; i < 4; ++i)
        heads.push_back(headBox(noteLeft(start, i, kEighthRoom), positions[i]));
    const Ops ops = draw(QStringLiteral("[xr82a2h2C2D]x"));
    const std::vector<Stroke> stems = verticals(ops);
    ASSERT_EQ(stems.size(), 4u) << joined(ops);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(stems[i].from.x(), stemX(heads[i], false)) << i;
        EXPECT_DOUBLE_EQ(stems[i].from.y(), heads[i].center().y()) << i;
        EXPECT_LT(stems[i].to.y(), heads[i].top()) << i;
    }
    const std::vector<Stroke> beam = beams(ops);
    ASSERT_EQ(beam.size(), 1u);
    EXPECT_LT(std::max(beam[0].from.y(), beam[0].to.y()), kStaffTop);

    // So does a triplet's: stems down below the staff; beamed, it has no bracket (its number
    // goes by the beam).
    const Ops down = draw(QStringLiteral("[x[3r82C2H2a]3]x"));
    for (const Stroke& s : strokes(down))
        EXPECT_FALSE(s.width == 1.0 && !s.vertical()) << joined(down);
    int stemsDown = 0;
    for (const Stroke& s : verticals(down)) {
        EXPECT_GT(s.to.y(), s.from.y() + 20);
        EXPECT_GT(s.to.y(), kStaffTop + 40);
        ++stemsDown;
    }
    EXPECT_EQ(stemsDown, 3);
}

TEST(KottaBeams, SecondBeamsJoinNeighbouringSixteenthsAndStubALoneOne) {
    // Stems up from the heads' right edges; the second beam lies 0.8 gap inside the first
    // (towards the heads), over the stems it joins; a lone sixteenth gets a stub a head wide
    // towards the note it belongs with. Each segment overhangs its stems by half a stem.
    const double overhang = kStem / 2;
    struct Case {
        const char* payload;
        std::vector<std::pair<int, int>> joins; // stems joined by a second beam
        std::vector<int> stubsLeft;
        std::vector<int> stubsRight;
    };
    for (const Case& c :
         std::vector<Case>{{"[xR82gr62a]x", {}, {1}, {}}, // dotted eighth and sixteenth
                           {"[xr62gR82a]x", {}, {}, {0}}, // sixteenth and dotted eighth
                           {"[xr62g2a2h2c]x", {{0, 1}, {1, 2}, {2, 3}}, {}, {}},
                           {"[xr82gr62a2hr82c]x", {{1, 2}}, {}, {}},
                           {"[xr82g2a]x", {}, {}, {}}}) {
        SCOPED_TRACE(c.payload);
        const Ops ops = draw(QString::fromLatin1(c.payload));
        const std::vector<Stroke> stems = verticals(ops);
        const std::vector<Stroke> all = beams(ops);
        ASSERT_FALSE(all.empty()) << joined(ops);
        const Stroke primary = all.front();
        const auto primaryY = [&](double x) {
            return primary.from.y() + (x - primary.from.x()) / (primary.to.x() - primary.from.x()) *
                                          (primary.to.y() - primary.from.y());
        };
        // The first beam covers the outer stems whole.
        EXPECT_NEAR(primary.from.x(), stems.front().from.x() - overhang, 1e-9);
        EXPECT_NEAR(primary.to.x(), stems.back().from.x() + overhang, 1e-9);
        // A stub reaches at most half way to the neighbouring stem.
        const auto stub = [&](int i, int neighbour) {
            return std::min(kBase, std::abs(stems[neighbour].from.x() - stems[i].from.x()) / 2);
        };
        std::vector<std::pair<double, double>> expected;
        for (const auto& [a, b] : c.joins)
            expected.emplace_back(stems[a].from.x() - overhang, stems[b].from.x() + overhang);
        for (const int i : c.stubsLeft)
            expected.emplace_back(stems[i].from.x() - stub(i, i - 1) - overhang,
                                  stems[i].from.x() + overhang);
        for (const int i : c.stubsRight)
            expected.emplace_back(stems[i].from.x() - overhang,
                                  stems[i].from.x() + stub(i, i + 1) + overhang);
        ASSERT_EQ(all.size(), expected.size() + 1) << joined(ops);
        for (std::size_t i = 1; i < all.size(); ++i) {
            EXPECT_NEAR(all[i].from.x(), expected[i - 1].first, 0.01) << i;
            EXPECT_NEAR(all[i].to.x(), expected[i - 1].second, 0.01) << i;
            EXPECT_NEAR(all[i].from.y(), primaryY(all[i].from.x()) + 0.8 * kGap, 0.01) << i;
        }
    }
}

TEST(KottaBeams, TheBeamKeepsEveryStemLongEnough) {
    // A high note between two low ones: the beam keeps the ends' slope (level) and moves up
    // until the middle stem is 2.5 gaps long.
    const Ops ops = draw(QStringLiteral("[xr82g3c2g]x"));
    const std::vector<Stroke> stems = verticals(ops);
    ASSERT_EQ(stems.size(), 3u);
    const std::vector<Stroke> beam = beams(ops);
    ASSERT_EQ(beam.size(), 1u);
    EXPECT_DOUBLE_EQ(beam[0].from.y(), beam[0].to.y());
    const double middleCentre = stems[1].from.y();
    EXPECT_NEAR(middleCentre - beam[0].from.y(), 25.0, 0.01);
    // Every stem reaches the beam's near edge.
    for (const Stroke& s : stems)
        EXPECT_NEAR(s.to.y(), beam[0].from.y() + 2.25, 0.01);
}

TEST(KottaBeams, ABeamSlopesLessThanItsNotes) {
    // The beam rises by half its outer notes' rise, a gap at most; the outer stem nearer to the
    // beam keeps its length (3.2 gaps, or to the middle line), the other one takes the rest.
    struct Case {
        const char* payload;
        double rise; // how much higher the last head stands than the first, in gaps
    };
    for (const Case& c : std::vector<Case>{{"[xr82g2c]x", 1.5},
                                           {"[xr82c2g]x", -1.5},
                                           {"[xr81e2e]x", 3.5},
                                           {"[xr82C2H]x", -0.5},
                                           {"[xr82g2g]x", 0}}) {
        SCOPED_TRACE(c.payload);
        const Ops ops = draw(QString::fromLatin1(c.payload));
        const std::vector<Stroke> beam = beams(ops);
        const std::vector<Stroke> stems = verticals(ops);
        ASSERT_EQ(beam.size(), 1u);
        ASSERT_EQ(stems.size(), 2u);
        const double beamRise = (beam[0].from.y() - beam[0].to.y()) /
                                (beam[0].to.x() - beam[0].from.x()) *
                                (stems[1].from.x() - stems[0].from.x());
        EXPECT_NEAR(beamRise, std::clamp(c.rise / 2, -1.0, 1.0) * kGap, 0.01);
        const double up = stems[0].to.y() < stems[0].from.y() ? 1 : -1;
        const auto length = [&](const Stroke& stem) {
            return (stem.from.y() - stem.to.y()) * up + 0.45 * kGap / 2;
        };
        const bool lastNearer = c.rise * up > 0;
        const Stroke& nearer = lastNearer ? stems[1] : stems[0];
        const Stroke& farther = lastNearer ? stems[0] : stems[1];
        EXPECT_NEAR(length(nearer), 32, 0.01);
        EXPECT_GE(length(farther), 32 - 0.01);
    }
}

TEST(KottaNotes, StemsOfNotesOnLedgerLinesReachTheMiddleLine) {
    // The middle line is at 120; a stem pointing away from it keeps its 3.2 gaps.
    struct Case {
        const char* payload;
        double position;
        double end;
    };
    for (const Case& c : std::vector<Case>{{"1g", 9.5, 120},
                                           {"1h", 8.5, 120},
                                           {"3D", 0.5, 120},
                                           {"1c", 8.0, 0},
                                           {"1G", 9.5, 0}}) {
        const QRectF head = headBox(kBase / 2, c.position);
        const std::vector<Stroke> stems = verticals(draw(QString::fromLatin1(c.payload)));
        ASSERT_EQ(stems.size(), 1u) << c.payload;
        const bool down = QChar::fromLatin1(c.payload[1]).isUpper();
        const double expected = c.end ? c.end : head.center().y() + (down ? 32 : -32);
        EXPECT_NEAR(stems[0].to.y(), expected, 0.01) << c.payload;
    }
}

TEST(KottaNotes, ASyllablesNotesAreSpreadOverItsRoomByTheirValues) {
    // A dotted eighth and a sixteenth under a syllable 200 wide: the dotted eighth keeps its
    // share of the spare room after it, the sixteenth's share comes after it; a barline
    // after a syllable's one note stays next to it.
    const double dotted = 2.4 * kGap + 0.6 * kGap * std::log2(3.0);
    const double sixteenth = 2 * kBase;
    const double spare = 200 - dotted - sixteenth;
    const Ops ops = paintLine(lineOf({"R82cr62d"}), {200}).ops;
    EXPECT_EQ(
        withPrefix(ops, QStringLiteral("fillEllipse")),
        (Ops{oval(headBox(kBase / 2, 4.5)),
             oval(headBox(dotted + spare * dotted / (dotted + sixteenth) + kBase / 2, 4.0))}));
    const Ops single = paintLine(lineOf({"2c|1"}), {200}).ops;
    EXPECT_EQ(verticals(single).back().from.x(),
              verticalOnDevice(QTransform(), kQuarterRoom + kGap, 1.8).position);
}

TEST(KottaBeams, RestsBarlinesAndRowEndsBreakTheGroup) {
    KottaDrawState state;
    const Ops ops = draw(QStringLiteral("[xr82c2c|12c2c2c]x"), state);
    EXPECT_EQ(beams(ops).size(), 2u) << joined(ops);
    // Two stems, the barline, three stems.
    EXPECT_EQ(verticals(ops).size(), 2u + 1 + 3) << joined(ops);
    EXPECT_FALSE(state.beamOpen);

    // The group stays open after the rest until "]".
    KottaDrawState open;
    draw(QStringLiteral("[xr82c2cs42c"), open);
    EXPECT_TRUE(open.beamOpen);
    EXPECT_EQ(open.beamStems.size(), 1u);

    // A group left open at a row's end is drawn there; the next row starts a group of its own.
    const LinePaint painted =
        paintLine(lineOf({"[xr82c", "2c", "2c2c"}), {40, 40, 60}, notationGlobals(), {2});
    const std::vector<Stroke> drawn = beams(painted.ops);
    ASSERT_EQ(drawn.size(), 2u) << joined(painted.ops);
    // The second row's beam lies one row block lower.
    const QRectF head(0, 110 + painted.rowBlockHeight, kBase, 54.0 / 53 * kGap);
    const double rowTwoStemEnd = kottaGlyphBox(QTransform(), head).center().y() - 32;
    EXPECT_NEAR(drawn.back().from.y(), rowTwoStemEnd, 0.01);
}

TEST(KottaBeams, ALoneEighthInBracketsLooksLikeOneOutside) {
    // "[x" is half a base width wide: the bracketed note at 0 stands where a note at half a
    // base width does.
    const Ops bracketed = draw(QStringLiteral("[xr82c]x"));
    EXPECT_EQ(bracketed, draw(QStringLiteral("r82c"), kBase / 2));
    EXPECT_EQ(withPrefix(bracketed, QStringLiteral("strokeLine")),
              Ops{stem(headBox(kBase, 4.5), false)});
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

TEST(KottaSlurs, SlursGoOnTheHeadsSideClearOfStemsAndHeads) {
    // A slur goes below notes whose stems all point up and above any other ("a" bends it below
    // whatever the stems). Its ends stand half a gap off the first and last notes' ink (over
    // the stem's end when the stem is on the slur's side); its inner edge passes at least 0.4
    // gap clear of every note between; its ends are a gap's tenth thick (a pixel at least), its
    // middle thicker.
    struct Case {
        const char* payload;
        QChar direction;
        bool below;
    };
    for (const Case& c : std::vector<Case>{{"(x2g2a2h", QLatin1Char('x'), true},
                                           {"(x2G2A2H", QLatin1Char('x'), false},
                                           {"(x2g2D2h", QLatin1Char('x'), false},
                                           {"(x2G2a2H", QLatin1Char('x'), false},
                                           {"(a2G2A2H", QLatin1Char('a'), true},
                                           {"(a2C1g3c", QLatin1Char('a'), true},
                                           {"(x2g3d2g", QLatin1Char('x'), true}}) {
        SCOPED_TRACE(c.payload);
        KottaDrawState state;
        draw(QString::fromLatin1(c.payload), state);
        const std::vector<SlurPoint> notes = state.slurPoints;
        ASSERT_EQ(notes.size(), 3u);
        RecordingCanvas canvas;
        endSlur(canvas, state, kGap, kInk, c.direction);
        ASSERT_EQ(canvas.operations().size(), 1);
        // The inner edge from p[0] to p[3], a step to the outer edge's end p[4], the outer edge
        // back to p[7].
        const std::vector<QPointF> p = pathPoints(canvas.operations()[0]);
        ASSERT_GE(p.size(), 8u);
        const auto reach = [&](const SlurPoint& n) { return c.below ? n.bottom : n.top; };
        const auto reachX = [&](const SlurPoint& n) { return c.below ? n.bottomX : n.topX; };
        const double away = c.below ? 1 : -1;
        EXPECT_NEAR(p[0].x(), reachX(notes.front()), 0.01);
        EXPECT_NEAR(p[0].y(), reach(notes.front()) + away * 5, 0.01);
        EXPECT_NEAR(p[3].x(), reachX(notes.back()), 0.01);
        EXPECT_NEAR(p[3].y(), reach(notes.back()) + away * 5, 0.01);
        const double inner = curveYAt(p[0], p[1], p[2], p[3], notes[1].x);
        EXPECT_GE((inner - reach(notes[1])) * away, 4.0 - 0.01);
        // Ends of a staff line's thickness, a thicker middle.
        EXPECT_NEAR((p[4].y() - p[3].y()) * away, 1.0, 0.01);
        EXPECT_NEAR((p[7].y() - p[0].y()) * away, 1.0, 0.01);
        const double middle = (p[0].x() + p[3].x()) / 2;
        const double outer = curveYAt(p[7], p[6], p[5], p[4], middle);
        EXPECT_GE((outer - curveYAt(p[0], p[1], p[2], p[3], middle)) * away, 1.9);
        // Up stems are part of the ink: a note's top is its stem's end.
        if (!c.below && notes.front().topX != notes.front().x) {
            EXPECT_LT(notes.front().top, notes.front().bottom - 30);
        }
    }
    // A slur over one note is no slur.
    EXPECT_EQ(withPrefix(draw(QStringLiteral("(x2g)x")), QStringLiteral("fillPath")), Ops{});
}

TEST(KottaSlurs, ASlurOverTwoHeadsOfOnePitchIsATie) {
    // Flat, from just inside one head to just inside the next, a fifth of a gap off their
    // side away from the stems ("a" puts it below); it rises by 0.15 of its length, within
    // 0.3 ... 0.7 gap.
    struct Case {
        const char* payload;
        QChar direction;
        bool below;
    };
    for (const Case& c : std::vector<Case>{{"(x2g2g", QLatin1Char('x'), true},
                                           {"(x2H2H", QLatin1Char('x'), false},
                                           {"(a2H2H", QLatin1Char('a'), true},
                                           {"(xmk2gR42g", QLatin1Char('x'), true}}) {
        SCOPED_TRACE(c.payload);
        KottaDrawState state;
        draw(QString::fromLatin1(c.payload), state);
        ASSERT_EQ(state.slurPoints.size(), 2u);
        const SlurPoint first = state.slurPoints[0];
        const SlurPoint second = state.slurPoints[1];
        RecordingCanvas canvas;
        endSlur(canvas, state, kGap, kInk, c.direction);
        ASSERT_EQ(canvas.operations().size(), 1);
        const std::vector<QPointF> p = pathPoints(canvas.operations()[0]);
        ASSERT_GE(p.size(), 8u);
        const double away = c.below ? 1 : -1;
        const double y = first.y + away * (first.halfHeight + 2);
        EXPECT_NEAR(p[0].x(), first.x + 0.55 * first.halfWidth, 0.01);
        EXPECT_NEAR(p[3].x(), second.x - 0.55 * second.halfWidth, 0.01);
        EXPECT_NEAR(p[0].y(), y, 0.01);
        EXPECT_NEAR(p[3].y(), y, 0.01);
        const double span = p[3].x() - p[0].x();
        const double arch = std::clamp(0.15 * span, 3.0, 7.0);
        EXPECT_NEAR(curveYAt(p[0], p[1], p[2], p[3], (p[0].x() + p[3].x()) / 2), y + away * arch,
                    0.05);
    }
    // Three heads of one pitch are slurred, not tied; two of different pitches too.
    for (const char* payload : {"(x2g2g2g", "(x2g2a"}) {
        KottaDrawState state;
        draw(QString::fromLatin1(payload), state);
        const SlurPoint first = state.slurPoints.front();
        RecordingCanvas canvas;
        endSlur(canvas, state, kGap, kInk, QLatin1Char('x'));
        ASSERT_EQ(canvas.operations().size(), 1) << payload;
        EXPECT_NEAR(pathPoints(canvas.operations()[0])[0].x(), first.bottomX, 0.01) << payload;
    }
}

TEST(KottaSlurs, TheSlurRunsFromTheFirstNoteAfterItsOpening) {
    KottaDrawState state;
    draw(QStringLiteral("2c(A2d1g2e"), state);
    // "(A" adds half a base width: the notes after it start half a base width later.
    const double shift = kQuarterRoom + kBase / 2;
    std::vector<double> expected;
    for (const auto& [n, position] :
         std::vector<std::pair<int, double>>{{0, 4.0}, {1, 9.5}, {2, 3.5}})
        expected.push_back(headBox(noteLeft(shift, n), position).center().x());
    ASSERT_EQ(state.slurPoints.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(state.slurPoints[i].x, expected[i]) << i;
    EXPECT_EQ(state.activeSlur, QLatin1Char('A'));

    // A row's end closes it in the direction of its opening: below.
    KottaDrawState closing = state;
    RecordingCanvas canvas;
    endSlur(canvas, closing, kGap, kInk);
    ASSERT_EQ(canvas.operations().size(), 1);
    EXPECT_GT(pathPoints(canvas.operations()[0])[1].y(), state.slurPoints[1].bottom);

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

TEST(KottaTuplets, TheBracketStandsOnTheStemsSideClearOfEveryStemAndHead) {
    // Points are the notes' head centres x, how far their ink reaches up and down, their head
    // widths and stem sides. Over stems up (or stems of both sides) the bracket keeps the slope
    // from the first to the last, rises until no note between reaches above it, then 0.6 gap
    // more; under stems down it does the same downwards. It runs from the first head's left
    // edge to the last head's right edge, its hooks half a gap back towards the notes.
    const auto up = [](double x, double top) { return TupletPoint{x, top, top + 40, 12, false}; };
    const auto down = [](double x, double bottom) {
        return TupletPoint{x, bottom - 40, bottom, 12, true};
    };
    struct Case {
        const char* name;
        std::vector<TupletPoint> points;
        Ops expected;
    };
    for (const Case& c : std::vector<Case>{
             {"level",
              {up(10, 50), up(20, 40), up(30, 50)},
              {stroke(4, 34, 36, 34, 1.0), stroke(4, 34, 4, 39, 1.0), stroke(36, 34, 36, 39, 1.0)}},
             {"sloped",
              {up(10, 80), up(20, 60), up(30, 90)},
              {stroke(4, 46, 36, 62, 1.0), stroke(4, 46, 4, 51, 1.0), stroke(36, 62, 36, 67, 1.0)}},
             // All at one x: level, above the highest of them.
             {"same x",
              {up(10, 50), up(10, 40), up(10, 45)},
              {stroke(4, 34, 16, 34, 1.0), stroke(4, 34, 4, 39, 1.0), stroke(16, 34, 16, 39, 1.0)}},
             // Stems of both sides: above.
             {"mixed",
              {up(10, 50), down(20, 95), up(30, 50)},
              {stroke(4, 44, 36, 44, 1.0), stroke(4, 44, 4, 49, 1.0), stroke(36, 44, 36, 49, 1.0)}},
             {"below",
              {down(10, 150), down(20, 160), down(30, 150)},
              {stroke(4, 166, 36, 166, 1.0), stroke(4, 166, 4, 161, 1.0),
               stroke(36, 166, 36, 161, 1.0)}},
             {"one note", {up(10, 150)}, {}}}) {
        KottaDrawState state;
        state.tuplet = QLatin1Char('3');
        state.tupletPoints = c.points;
        RecordingCanvas canvas;
        endTuplet(canvas, state, kGap, kInk);
        EXPECT_EQ(joined(canvas.operations()), joined(c.expected)) << c.name;
        EXPECT_EQ(state.tuplet, QLatin1Char(' ')) << c.name;
        EXPECT_TRUE(state.tupletPoints.empty()) << c.name;
    }
    // Notes whose stems all joined a beam get no bracket (their number goes by the beam).
    KottaDrawState beamed;
    beamed.tuplet = QLatin1Char('3');
    for (double x : {10.0, 20.0, 30.0})
        beamed.tupletPoints.push_back({x, 50, 90, 12, false, true});
    RecordingCanvas canvas;
    endTuplet(canvas, beamed, kGap, kInk);
    EXPECT_EQ(withPrefix(canvas.operations(), QStringLiteral("strokeLine")), Ops{});
}

TEST(KottaTuplets, EveryNoteOfTheTupletCountsStemOrNot) {
    KottaDrawState state;
    draw(QStringLiteral("[3r12Cr22d"), state);
    // A whole note has no stem: its head's top counts; for a half note with its stem up the
    // stem's end does.
    const QRectF whole = headBox(kBase, 4.5, kWhole);
    const QRectF half = headBox(kBase / 2 + 4.8 * kGap + kBase / 2, 4.0);
    ASSERT_EQ(state.tupletPoints.size(), 2u);
    EXPECT_EQ(state.tupletPoints[0], (TupletPoint{whole.center().x(), whole.top(), whole.bottom(),
                                                  whole.width(), true, false}));
    EXPECT_EQ(state.tupletPoints[1], (TupletPoint{half.center().x(), half.center().y() - 32,
                                                  half.bottom(), half.width(), false, false}));
    EXPECT_FALSE(state.tupletStemDown);

    const Ops ops = draw(QStringLiteral("[32c2d2e]3"));
    int bracket = 0;
    for (const Stroke& s : strokes(ops))
        bracket += s.width == 1.0 && (!s.vertical() || std::abs(s.to.y() - s.from.y() - 5) < 0.02);
    EXPECT_EQ(bracket, 3) << joined(ops);
    // Without a running tuplet "]3" only closes the beam group.
    EXPECT_EQ(draw(QStringLiteral("2c2d]3")), draw(QStringLiteral("2c2d")));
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
    EXPECT_EQ(beams(ops).size(), 1u);
    EXPECT_EQ(verticals(ops).size(), 500u);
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

// What drawing the named glyph into `box` records: the glyph at its device size, moved onto
// whole pixels.
Ops glyph(const char* name, const QRectF& box) {
    RecordingCanvas canvas;
    EXPECT_TRUE(drawKottaAsset(canvas, QString::fromLatin1(name), box, kInk)) << name;
    return canvas.operations();
}

QSizeF imageSize(const char* name) {
    const QImage* image = KottaAssets::instance().image(QString::fromLatin1(name));
    return image ? QSizeF(image->size()) : QSizeF();
}

// The drawImage operations of a recording, read back: target box and image size.
struct Drawn {
    QRectF target;
    QSize image;
};

std::vector<Drawn> images(const Ops& ops) {
    static const QRegularExpression pattern(
        QStringLiteral("^drawImage target=([-\\d.]+),([-\\d.]+),([-\\d.]+),([-\\d.]+) "
                       "source=\\S+ image=(\\d+)x(\\d+)#"));
    std::vector<Drawn> out;
    for (const QString& op : ops) {
        const QRegularExpressionMatch m = pattern.match(op);
        if (m.hasMatch())
            out.push_back({QRectF(m.captured(1).toDouble(), m.captured(2).toDouble(),
                                  m.captured(3).toDouble(), m.captured(4).toDouble()),
                           QSize(m.captured(5).toInt(), m.captured(6).toInt())});
    }
    return out;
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
             // d-clef marks, half a gap apart: "a" in the bottom space, "i" above the top line.
             {"ka", glyph("dkulcs", {0, kStaffTop + 40 - 5 - 10 * d, 19 * d, 59 * d})},
             {"kc", glyph("dkulcs", {0, kStaffTop + 40 - 15 - 10 * d, 19 * d, 59 * d})},
             {"ki", glyph("dkulcs", {0, kStaffTop + 40 - 45 - 10 * d, 19 * d, 59 * d})},
             {"kx", {}},
             // Two sharps after a G clef: the top line, then the space above the third line.
             {"kGE2",
              glyph("gkulcs", {0, kStaffTop - 67 * g, 102 * g, 265 * g}) +
                  glyph("kereszt", {gClefWidth, kStaffTop - 55 * sharp, 50 * sharp, 113 * sharp}) +
                  glyph("kereszt", {gClefWidth + 50 * sharp, kStaffTop + 20 - 78 * sharp,
                                    50 * sharp, 113 * sharp})},
             // An F clef's first flat sits on the second line from the bottom.
             {"kFe1", glyph("fkulcs", {0, kStaffTop, 102 * f, 144 * f}) +
                          glyph("be", {kBase + 4 * kGap * 102 / 143, kStaffTop + 30 - 83 * flat,
                                       43 * flat, 114 * flat})},
             {"u4", glyph("u44", {3, kStaffTop, 11, 42})},
             {"U8", glyph("u38", {3, kStaffTop, 11, 42})},
             {"U4", {}},
             // Whole and half rests are a gap and a half wide.
             {"s1", glyph("szunet1", {7.5, kStaffTop + 10, 15, 5.5})},
             {"s2", glyph("szunet2", {7.5, kStaffTop + 20 - 5.5, 15, 5.5})},
             {"s4", glyph("szunet4", {3, kStaffTop + 10 - 54 * 20.0 / 121, 81 * 20.0 / 121,
                                      202 * 20.0 / 121})},
             {"s8", glyph("szunet8", {3, kStaffTop + 10, 58 * 20.0 / 122, 122 * 20.0 / 122})},
             {"S6", glyph("szunet16", {3, kStaffTop + 10, 77 * 20.0 / 141, 141 * 20.0 / 141}) +
                        glyph("pont", {19, kStaffTop + 21, 3.5, 3.5})}}) {
        EXPECT_EQ(draw(QString::fromLatin1(t.payload)), t.expected) << t.payload;
    }
    // Seven flats at most, whatever the digit.
    EXPECT_EQ(withPrefix(draw(QStringLiteral("e9")), QStringLiteral("drawImage")).size(), 7);
    // A key without a clef of its own line takes the clef the line starts with: after an F
    // clef, the first flat on the second line from the bottom.
    KottaDrawState afterF;
    afterF.clef = QLatin1Char('F');
    const Ops key = paintLine(lineOf({"e1"}), {30}, notationGlobals(), {}, kFontSize, afterF).ops;
    EXPECT_EQ(withPrefix(key, QStringLiteral("drawImage")),
              glyph("be", {0, kStaffTop + 30 - 83 * flat, 43 * flat, 114 * flat}));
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
    EXPECT_EQ(draw(QStringLiteral("[02c")), glyph("hang4fej", headBox(kBase, 4.5)));

    // Single eighth and sixteenth: flag at the stem's end by direction.
    const double up = centre.y() - 32;
    const double down = centre.y() + 32;
    EXPECT_EQ(draw(QStringLiteral("r82c")),
              glyph("hang4fej", quarter) + Ops{stem(quarter, false)} +
                  glyph("zaszlo8fel",
                        flagRect(false, QLatin1Char('8'), stemX(quarter, false), up, kGap)));
    EXPECT_EQ(draw(QStringLiteral("r62C")),
              glyph("hang4fej", quarter) + Ops{stem(quarter, true)} +
                  glyph("zaszlo16le",
                        flagRect(true, QLatin1Char('6'), stemX(quarter, true), down, kGap)));

    // Dotted: the dot an eighth of a base width right of the head, 0.32 gap square, in the
    // space the note stands in, or the space above the line it stands on.
    struct Dot {
        const char* payload;
        double position;
        double dotCentreY;
    };
    for (const Dot& c : std::vector<Dot>{{"[0R42c", 4.5, 115},   // space: its middle
                                         {"[0R42h", 5.0, 115},   // middle line: space above
                                         {"[0R41c", 8.0, 145},   // ledger line below
                                         {"[0R43a", 2.0, 85}}) { // ledger line above
        const QRectF head = headBox(kBase, c.position);
        EXPECT_EQ(withPrefix(draw(QString::fromLatin1(c.payload)), QStringLiteral("drawImage")),
                  glyph("hang4fej", head) +
                      glyph("pont", {head.right() + kBase / 8, c.dotCentreY - 1.6, 3.2, 3.2}))
            << c.payload;
    }

    // Ornaments a gap off the head away from the stem; tenuto and staccato a further glyph
    // height down. (A fermata waits for the end of its row.)
    struct Case {
        const char* payload;
        const char* glyph;
        double unitsPerGap;
        double offset;
        bool lower;
    };
    for (const Case& c : std::vector<Case>{{"[0a>2c", "marcato1", 135, 10, false},
                                           {"[0a^2C", "marcato2", 111, -10, false},
                                           {"[0a-2C", "tenuto", 53, -10, true},
                                           {"[0a.2c", "pont", 80, 10, true}}) {
        const QRectF head = headBox(kBase, 4.5);
        const QSizeF size = imageSize(c.glyph) * (kGap / c.unitsPerGap);
        const QPointF at = head.center() + QPointF(0, c.offset + (c.lower ? size.height() : 0));
        const Ops ops = draw(QString::fromLatin1(c.payload));
        ASSERT_EQ(ops.size(), 2) << c.payload << "\n" << joined(ops);
        EXPECT_EQ(Ops{ops[1]},
                  glyph(c.glyph, QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2,
                                        size.width(), size.height())))
            << c.payload;
    }
    EXPECT_EQ(draw(QStringLiteral("[0ax2c")).size(), 1);
    EXPECT_EQ(draw(QStringLiteral("[0aK2c")).size(), 1);
}

TEST_F(KottaGlyphs, FermatasStandUprightAboveTheStaffOverTheirNotes) {
    // The upright fermata (1.55 x 0.87 gaps, 109 of its units a gap), centred over its head,
    // 0.6 gap above the staff's top line, or half a gap above the highest ink over its note
    // (a stem, a beam, a slur) when that reaches higher.
    const QSizeF size = imageSize("koronale") * (kGap / 109);
    const auto fermata = [&](const Ops& ops) {
        for (const Drawn& image : images(ops))
            if (image.target.size().toSize() ==
                    kottaGlyphBox(QTransform(), QRectF(QPointF(), size)).size().toSize() &&
                image.target.bottom() < kStaffTop)
                return std::optional<QRectF>(image.target);
        return std::optional<QRectF>();
    };
    struct Case {
        const char* payload;
        int note;       // which head it stands over
        double highest; // the ink over that note, none (1e9) but the staff
    };
    const QRectF stemDown = headBox(kBase / 2, 4.5);
    const QRectF stemUp = headBox(kBase / 2, 4.5);
    for (const Case& c : std::vector<Case>{{"aK2C", 0, 1e9},
                                           {"aK2c", 0, stemUp.center().y() - 32},
                                           {"aK3D", 0, headBox(kBase / 2, 0.5).top()}}) {
        SCOPED_TRACE(c.payload);
        const Ops ops = paintLine(lineOf({c.payload}), {100}).ops;
        const std::optional<QRectF> box = fermata(ops);
        ASSERT_TRUE(box.has_value()) << joined(ops);
        EXPECT_NEAR(box->center().x(), stemDown.center().x(), 0.5);
        EXPECT_NEAR(box->bottom(), std::min(kStaffTop - 6, c.highest - 5), 0.5);
    }

    // Over a beamed note: above the beam's outer edge.
    const Ops beamed = paintLine(lineOf({"[xr82cmkaK2d2e]x"}), {200}).ops;
    const std::vector<Stroke> beam = beams(beamed);
    ASSERT_EQ(beam.size(), 1u);
    const std::optional<QRectF> overBeam = fermata(beamed);
    ASSERT_TRUE(overBeam.has_value()) << joined(beamed);
    const double along =
        (overBeam->center().x() - beam[0].from.x()) / (beam[0].to.x() - beam[0].from.x());
    const double beamTop =
        beam[0].from.y() + along * (beam[0].to.y() - beam[0].from.y()) - 0.45 * kGap / 2;
    EXPECT_NEAR(overBeam->bottom(), beamTop - 5, 0.6);

    // Under a slur over stem-down notes: above the slur's outer edge at its note.
    const Ops slurred = paintLine(lineOf({"(x2GaK2A2H)x"}), {200}).ops;
    const Ops paths = withPrefix(slurred, QStringLiteral("fillPath"));
    ASSERT_EQ(paths.size(), 1);
    const std::vector<QPointF> p = pathPoints(paths[0]);
    const std::optional<QRectF> overSlur = fermata(slurred);
    ASSERT_TRUE(overSlur.has_value()) << joined(slurred);
    const double slurTop = curveYAt(p[7], p[6], p[5], p[4], overSlur->center().x());
    EXPECT_NEAR(overSlur->bottom(), slurTop - 5, 0.6);
}

TEST_F(KottaGlyphs, SettingsOfASyllableOfTheirOwnReachItsNotes) {
    // "mb" alone before "2h": the flat is drawn; "r8" alone before "2g": an eighth with a flag.
    const Ops flat = paintLine(lineOf({"mb", "2h"}), {30, 40}).ops;
    const double flatUnit = kGap / 33;
    EXPECT_EQ(
        withPrefix(flat, QStringLiteral("drawImage")).first(),
        glyph("be", {30 + kBase / 2, 120 - 83 * flatUnit, 43 * flatUnit, 114 * flatUnit}).first());
    const Ops eighth = paintLine(lineOf({"r8", "2g"}), {30, 40}).ops;
    const QRectF head = headBox(30 + kBase / 2, 6.0);
    EXPECT_TRUE(
        eighth.contains(glyph("zaszlo8fel", flagRect(false, QLatin1Char('8'), stemX(head, false),
                                                     head.center().y() - 32, kGap))
                            .first()))
        << joined(eighth);
}

TEST_F(KottaGlyphs, TheTupletNumberStandsBeyondItsBracketOrItsBeam) {
    // The number is 0.9 x 1.15 gaps, over the middle of the bracket: a quarter gap beyond it;
    // over beamed notes without a bracket, right beyond the line 0.35 gap clear of the beam.
    struct Case {
        bool down;
        bool beamed;
        int strokes;
        double numberTop;
    };
    for (const QChar kind : {QLatin1Char('3'), QLatin1Char('5')}) {
        for (const Case& c : std::vector<Case>{{false, false, 3, 44 - 2.5 - 11.5},
                                               {true, false, 3, 156 + 2.5},
                                               {false, true, 0, 50 - 3.5 - 11.5},
                                               {true, true, 0, 150 + 3.5}}) {
            KottaDrawState state;
            state.tuplet = kind;
            state.tupletPoints = {{10, 50, 150, 12, c.down, c.beamed},
                                  {30, 50, 150, 12, c.down, c.beamed}};
            RecordingCanvas canvas;
            endTuplet(canvas, state, kGap, kInk);
            const Ops number = glyph(kind == QLatin1Char('3') ? "triola" : "pentola",
                                     {20 - 4.5, c.numberTop, 9, 11.5});
            ASSERT_EQ(canvas.operations().size(), c.strokes + 1) << kind << c.down << c.beamed;
            EXPECT_EQ(canvas.operations().mid(c.strokes), number) << kind << c.down << c.beamed;
        }
    }
}

TEST_F(KottaGlyphs, ATripletsNumberAndItsSlurNeverCross) {
    // A slurred beamed triplet with its stems down: the number goes by the beam, under it; the
    // slur on the heads' side, over them. Bent under the notes by "a", the slur passes under
    // the number, 0.4 gap clear of it.
    const auto number = [&](const Ops& ops) {
        for (const Drawn& image : images(ops))
            if (std::abs(image.target.height() - 11.5) < 1 && image.target.top() > kStaffTop)
                return image.target;
        return QRectF();
    };
    const Ops over = paintLine(lineOf({"(x[x[3r82C2H2D]3]x)x"}), {200}).ops;
    const QRectF overNumber = number(over);
    ASSERT_FALSE(overNumber.isNull()) << joined(over);
    const Ops overSlur = withPrefix(over, QStringLiteral("fillPath"));
    ASSERT_EQ(overSlur.size(), 1);
    const std::vector<QPointF> p = pathPoints(overSlur[0]);
    EXPECT_LT(std::max(p[0].y(), p[3].y()), kStaffTop + 20); // above the heads
    EXPECT_GT(overNumber.top(), kStaffTop + 40);             // under the beam below the staff

    const Ops under = paintLine(lineOf({"(a[x[3r82C2H2D]3]x)a"}), {200}).ops;
    const QRectF underNumber = number(under);
    ASSERT_FALSE(underNumber.isNull()) << joined(under);
    const std::vector<QPointF> q = pathPoints(withPrefix(under, QStringLiteral("fillPath"))[0]);
    const double inner = curveYAt(q[0], q[1], q[2], q[3], underNumber.center().x());
    EXPECT_GE(inner, underNumber.bottom() + 0.4 * kGap - 0.01);
}

TEST_F(KottaGlyphs, KeySignatureSignsStandApart) {
    // Between the ink of one sign of a key signature and the next there is air, for sharps and
    // flats alike: more than a seventh of a gap on average, and half a pixel at least where the
    // signs' boxes landed on whole pixels.
    const auto inkColumns = [](const char* name) {
        const QImage* image = KottaAssets::instance().image(QString::fromLatin1(name));
        int first = image->width();
        int last = -1;
        for (int x = 0; x < image->width(); ++x)
            for (int y = 0; y < image->height(); ++y)
                if (qAlpha(image->pixel(x, y)) > 64) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return std::pair(double(first) / image->width(), double(last + 1) / image->width());
    };
    for (const char* payload : {"E4", "e4", "E7", "e7"}) {
        SCOPED_TRACE(payload);
        const char* name = payload[0] == 'E' ? "kereszt" : "be";
        const auto [from, to] = inkColumns(name);
        const std::vector<Drawn> signs = images(draw(QString::fromLatin1(payload)));
        ASSERT_GE(signs.size(), 4u);
        double air = 0;
        for (std::size_t i = 0; i + 1 < signs.size(); ++i) {
            const double right = signs[i].target.left() + to * signs[i].target.width();
            const double left = signs[i + 1].target.left() + from * signs[i + 1].target.width();
            EXPECT_GE(left - right, 0.5) << i;
            air += left - right;
        }
        EXPECT_GT(air / double(signs.size() - 1), kGap / 7);
    }
}

TEST_F(KottaGlyphs, GlyphsAreDrawnAtTheirDeviceSize) {
    // The same frame on a canvas scaled by 2 (as a 4K projection draws its logical pixels):
    // every glyph lands in the same logical box (to the half pixel the grid moves it) from an
    // image twice as large; the drawing kept for the first canvas is not replayed on the second.
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    const AppSettings settings;
    const ProjectionGlobals globals = notationGlobals().copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.autoResize = false;
        g.fontSize = 40;
        g.hideTitle = true;
    });
    const TextContext context{globals, settings, measurer, caches};
    const TextFrame frame{RecTextRecord{
        QStringLiteral("1"),
        QStringLiteral("T"),
        {QStringLiteral("\\KkGE2u4r8[x2g2a]x;Sing \\Kr4mk2C;to \\KaK2h;the \\Kr2s2|.;Lord")}}};
    const auto paint = [&](double scale) {
        RecordingCanvas canvas;
        canvas.scale(scale, scale);
        drawTextFrame(context, canvas, QSizeF(600, 300), frame);
        return images(canvas.operations());
    };
    const std::vector<Drawn> plain = paint(1);
    // Moved by whole pixels, as scrolling moves it, the kept drawing is replayed: nothing is
    // laid out or drawn anew.
    const int calls = measurer.calls;
    {
        RecordingCanvas scrolled;
        scrolled.translate(0, -37);
        drawTextFrame(context, scrolled, QSizeF(600, 300), frame);
        EXPECT_EQ(measurer.calls, calls);
    }
    const std::vector<Drawn> doubled = paint(2);
    ASSERT_GE(plain.size(), 8u);
    ASSERT_EQ(doubled.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(doubled[i].target.left(), plain[i].target.left(), 0.5);
        EXPECT_NEAR(doubled[i].target.top(), plain[i].target.top(), 0.5);
        EXPECT_NEAR(doubled[i].image.width(), 2 * plain[i].image.width(), 1);
        EXPECT_NEAR(doubled[i].image.height(), 2 * plain[i].image.height(), 1);
        // Drawn one to one: the box is the image's size on the device.
        EXPECT_DOUBLE_EQ(plain[i].target.width(), plain[i].image.width());
        EXPECT_DOUBLE_EQ(2 * doubled[i].target.width(), doubled[i].image.width());
    }
}
