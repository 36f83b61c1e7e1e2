/*
 * Draws beams, flags, slurs, tuplet brackets and ornaments from what notes leave in a shared
 * KottaDrawState. A mark over several notes works in two phases: each note adds an entry to a list
 * in the state, then the matching end function draws from the list and empties it. The slope or
 * height of such a mark depends on its last note, so nothing of it is drawn earlier. Flags and
 * ornaments belong to one stem or head and need no list. y grows downward, so down stems and marks
 * below the notes have the larger y.
 */
#include "render/kotta/kotta_marks.h"

#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Line widths are in canvas units and don't grow with the gap, while the lengths are multiples of
// it.
constexpr double kStemWidth = 1.2;
constexpr double kBracketWidth = 1.0;
// Stems reach this many gaps from the head centre.
constexpr double kStemLength = 3.2;
// Two x closer than this count as one: the line through them has no slope.
constexpr double kSameX = 0.0001;

// A tuplet runs only while this holds for state.tuplet; with a blank there, tracking and closing
// return at once.
bool isTuplet(QChar tuplet) {
    return tuplet == QLatin1Char('3') || tuplet == QLatin1Char('5');
}

bool isSixteenth(QChar duration) {
    return duration == QLatin1Char('6');
}

} // namespace

// --- Flags and beams ---

QRectF flagRect(bool stemDown, QChar duration, double stemX, double stemEndY, double gap) {
    // 53 glyph units make one gap. At a gap of 53 an upward eighth flag is 53 wide and 165 tall,
    // and starts 5 left of the stem.
    const double unit = gap / 53.0;
    if (stemDown) {
        // Hangs to the right of the stem, its bottom at the stem's end.
        const double height = (isSixteenth(duration) ? 160.0 : 162.0) * unit;
        // The stem's end is the box's lower edge, so the height is subtracted: at a gap of 53 and
        // an end at 300, an eighth's box runs from 138 to 300.
        return QRectF(stemX, stemEndY - height, 58.0 * unit, height);
    }
    // Starts at the stem's top and waves down, its left edge just over the stem.
    const double height = (isSixteenth(duration) ? 182.0 : 165.0) * unit;
    return QRectF(stemX - 5.0 * unit, stemEndY, 53.0 * unit, height);
}

// Draws the flag alone; the caller strokes the stem, as endBeam and drawNote do.
void drawStandaloneFlag(Canvas& canvas, const BeamStem& stem, double gap, const QColor& ink) {
    const bool sixteenth = isSixteenth(stem.duration);
    QString glyph;
    if (stem.stemDown)
        glyph = sixteenth ? QStringLiteral("zaszlo16le") : QStringLiteral("zaszlo8le");
    else
        glyph = sixteenth ? QStringLiteral("zaszlo16fel") : QStringLiteral("zaszlo8fel");
    drawKottaAsset(canvas, glyph, flagRect(stem.stemDown, stem.duration, stem.x, stem.endY, gap),
                   ink);
}

void endBeam(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink) {
    std::vector<BeamStem> stems;
    // Swapping empties the state before any return, so a second call finds nothing and no stem is
    // drawn twice.
    stems.swap(state.beamStems);
    if (stems.empty())
        return;
    if (stems.size() == 1) {
        // A group of one note looks exactly like a note outside any group.
        const BeamStem& stem = stems.front();
        canvas.strokeLine(QPointF(stem.x, stem.startY), QPointF(stem.x, stem.endY), ink,
                          kStemWidth);
        drawStandaloneFlag(canvas, stem, gap, ink);
        return;
    }

    const BeamStem& first = stems.front();
    const BeamStem& last = stems.back();
    const bool down = first.stemDown;
    const double beamWidth = 0.45 * gap;
    // The beam runs straight between the outer stem ends. Inner stems don't bend it; they are
    // lengthened or cut below to meet it.
    canvas.strokeLine(QPointF(first.x, first.endY), QPointF(last.x, last.endY), ink, beamWidth);

    // Every stem stops at the beam's edge nearer to the heads.
    const double dx = last.x - first.x;
    // Height of the beam's centre line at x. From (100, 50) to (140, 70), a stem at 120 ends at
    // 60. When both ends share one x, the first end's height is used, which avoids dividing by
    // zero.
    const auto beamY = [&](double x) {
        if (std::abs(dx) <= kSameX)
            return first.endY;
        return first.endY + (x - first.x) / dx * (last.endY - first.endY);
    };
    // At a gap of 20 the beam is 9 thick, so down stems stop 4.5 above its centre line and up
    // stems 4.5 below it.
    const double nearEdge = down ? -beamWidth / 2.0 : beamWidth / 2.0;
    for (const BeamStem& stem : stems)
        canvas.strokeLine(QPointF(stem.x, stem.startY), QPointF(stem.x, beamY(stem.x) + nearEdge),
                          ink, kStemWidth);

    // One sixteenth anywhere gives the whole group a second beam, beyond the first.
    const bool anySixteenth = std::any_of(stems.begin(), stems.end(), [](const BeamStem& stem) {
        return isSixteenth(stem.duration);
    });
    if (anySixteenth) {
        // The beams are 0.45 gap thick and 0.55 gap apart from centre to centre, which leaves a
        // strip of 0.1 gap between them.
        const double shift = (down ? 0.55 : -0.55) * gap;
        canvas.strokeLine(QPointF(first.x, first.endY + shift), QPointF(last.x, last.endY + shift),
                          ink, beamWidth);
    }
}

// --- Slurs ---

void trackSlurPoint(KottaDrawState& state, const QPointF& headCentre) {
    // A blank activeSlur means that no slur runs. Each note then restarts the point list, so a
    // slur begins on the very note that makes it active.
    if (state.activeSlur == QLatin1Char(' ')) {
        // Until a slur runs, every note is a possible start.
        state.slurStart = headCentre;
        state.slurEnd = headCentre;
        state.slurPoints.assign(1, headCentre);
        if (state.pendingSlur != QLatin1Char(' ')) {
            // The waiting direction is used up here; later notes skip this branch and only move
            // the end.
            state.activeSlur = state.pendingSlur;
            state.pendingSlur = QLatin1Char(' ');
        }
        return;
    }
    state.slurEnd = headCentre;
    state.slurPoints.push_back(headCentre);
}

QPointF resolveSlurApex(const std::vector<QPointF>& points, bool below, double gap) {
    if (points.empty())
        return {};
    const auto extreme =
        below ? std::max_element(points.begin(), points.end(),
                                 [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); })
              : std::min_element(points.begin(), points.end(),
                                 [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    const double clearance = std::max(0.9 * gap, 0.55 * gap);
    return QPointF(extreme->x(), extreme->y() + (below ? clearance : -clearance));
}

void endSlur(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink,
             std::optional<QChar> forcedDirection) {
    // A given argument wins even when it is blank, so ") " closes the slur without drawing it.
    const QChar direction = forcedDirection.value_or(state.activeSlur);
    if (state.slurStart && state.slurEnd && direction != QLatin1Char(' ')) {
        const bool below = direction == QLatin1Char('a') || direction == QLatin1Char('A');
        // The ends sit one gap off the heads, on the slur's side.
        const double offset = below ? gap : -gap;
        const QPointF start = *state.slurStart + QPointF(0.0, offset);
        const QPointF end = *state.slurEnd + QPointF(0.0, offset);
        // Start and end can be set while the list is empty, because the cleanup below clears the
        // list even when nothing was drawn.
        const std::vector<QPointF> points =
            state.slurPoints.empty() ? std::vector<QPointF>{*state.slurStart, *state.slurEnd}
                                     : state.slurPoints;
        // This is the height of the control points, not of the curve, which covers three quarters
        // of the way to them. Over level heads at a gap of 20 they lie 18 beyond the slur's ends,
        // so the arc bulges by 13.5.
        const double apexY = resolveSlurApex(points, below, gap).y() + offset;
        // The inner edge comes back towards the notes: a crescent, thickest in the middle.
        double thickness = std::max(0.25 * gap, 1.0);
        // Below the notes, "back towards them" means a smaller y. At a gap of 20 the inner control
        // points move by 5, which makes the middle 3.75 thick.
        if (below)
            thickness = -thickness;
        const double nearX = (3.0 * start.x() + end.x()) / 4.0;
        const double farX = (start.x() + 3.0 * end.x()) / 4.0;

        QPainterPath path(start);
        path.cubicTo(QPointF(nearX, apexY), QPointF(farX, apexY), end);
        path.cubicTo(QPointF(farX, apexY + thickness), QPointF(nearX, apexY + thickness), start);
        path.closeSubpath();
        canvas.fillPath(path, ink);

        state.slurStart.reset();
        state.slurEnd.reset();
    }
    // This runs even when nothing was drawn. It also drops an opening that still waits for its
    // note, so the next slur needs a new "(".
    state.activeSlur = QLatin1Char(' ');
    state.pendingSlur = QLatin1Char(' ');
    state.slurPoints.clear();
}

// --- Tuplets ---

void trackTupletPoint(KottaDrawState& state, const QPointF& headCentre, bool stemDown, double gap,
                      double headWidth) {
    if (!isTuplet(state.tuplet))
        return;
    const double stemEnd = headCentre.y() + (stemDown ? kStemLength : -kStemLength) * gap;
    state.tupletPoints.push_back(TupletPoint{headCentre.x(), stemEnd, headWidth});
    // The last note's direction wins and decides the side of the whole bracket.
    state.tupletStemDown = stemDown;
}

void endTuplet(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink) {
    if (!isTuplet(state.tuplet))
        return;
    const QChar kind = state.tuplet;
    std::vector<TupletPoint> points;
    points.swap(state.tupletPoints);
    // The tuplet ends before the points are counted, so one with fewer than two notes gets no
    // bracket and doesn't stay running.
    state.tuplet = QLatin1Char(' ');
    if (points.size() < 2)
        return;

    const bool down = state.tupletStemDown;
    const TupletPoint& first = points.front();
    const TupletPoint& last = points.back();
    const double x0 = first.x;
    const double x1 = last.x;
    const double dx = x1 - x0;
    const bool sloped = std::abs(dx) > kSameX;
    double y0 = first.y;
    double y1 = last.y;
    // Without a slope the bracket is level with the first note's stem end.
    const auto lineY = [&](double x) { return sloped ? y0 + (x - x0) / dx * (y1 - y0) : y0; };

    // Move the line, keeping its slope, until no inner stem end reaches past it.
    if (sloped) {
        // The outer points define the line, so only inner ones are tested. lineY reads y0 and y1
        // by reference and sees each move at once. With up stems ending at 100, 80 and 100, the
        // middle one is 20 past the line, which moves to 80.
        for (std::size_t i = 1; i + 1 < points.size(); ++i) {
            const double excess = points[i].y - lineY(points[i].x);
            if ((down && excess > 0.0) || (!down && excess < 0.0)) {
                y0 += excess;
                y1 += excess;
            }
        }
    }
    const double clearance = (down ? 0.5 : -0.5) * gap;
    y0 += clearance;
    y1 += clearance;

    // The bracket covers the heads, which stand left of down stems and right of up stems.
    const double left = down ? x0 - first.headWidth : x0;
    const double right = down ? x1 : x1 + last.headWidth;
    // The bracket reaches past the first or last head centre, so its ends are read off the
    // extended line to keep it straight.
    const double leftY = lineY(left);
    const double rightY = lineY(right);
    const double hook = down ? -gap : gap;
    canvas.strokeLine(QPointF(left, leftY), QPointF(right, rightY), ink, kBracketWidth);
    canvas.strokeLine(QPointF(left, leftY), QPointF(left, leftY + hook), ink, kBracketWidth);
    canvas.strokeLine(QPointF(right, rightY), QPointF(right, rightY + hook), ink, kBracketWidth);

    // The number stands beyond the bracket, away from the notes.
    const double width = 0.9 * gap;
    const double height = 1.15 * gap;
    // At a gap of 20 the number is 23 tall and its centre lies 21.5 off the bracket, which leaves
    // 10 between them.
    const double numberShift = (down ? 1.0 : -1.0) * (0.5 * gap + height / 2.0);
    const QPointF centre((left + right) / 2.0, (leftY + rightY) / 2.0 + numberShift);
    const QString glyph =
        kind == QLatin1Char('3') ? QStringLiteral("triola") : QStringLiteral("pentola");
    drawKottaAsset(canvas, glyph,
                   QRectF(centre.x() - width / 2.0, centre.y() - height / 2.0, width, height), ink);
}

// --- Ornaments ---

namespace {

// Sizes are in glyph units, and unitsPerGap scales them: at a gap of 53 the tenuto is 66 by 13.
struct AgogikaGlyph {
    const char* name;
    double width;
    double height;
    double unitsPerGap;
};

constexpr AgogikaGlyph kAgogikaGlyphs[] = {
    {"tenuto", 66, 13, 53},      {"pont", 25, 25, 80},       {"marcato1", 128, 130, 135},
    {"marcato2", 128, 130, 111}, {"koronafel", 169, 95, 99}, {"koronale", 169, 95, 109},
    {"mordent1", 91, 103, 103},  {"mordent2", 91, 112, 112}, {"trilla1", 100, 83, 83},
    {"trilla2", 100, 107, 107},
};

// An unknown or blank sign gives an empty name, which drawAgogika takes as nothing to draw. Only
// 'K' depends on the stem.
QString agogikaGlyph(QChar ornament, bool stemDown) {
    switch (ornament.unicode()) {
    case '-':
        return QStringLiteral("tenuto");
    case '.':
        return QStringLiteral("pont");
    case '>':
        return QStringLiteral("marcato1");
    case '^':
        return QStringLiteral("marcato2");
    case 'K':
        return stemDown ? QStringLiteral("koronale") : QStringLiteral("koronafel");
    case 'm':
        return QStringLiteral("mordent1");
    case 'M':
        return QStringLiteral("mordent2");
    case 't':
        return QStringLiteral("trilla1");
    case 'T':
        return QStringLiteral("trilla2");
    default:
        return {};
    }
}

} // namespace

// unitsPerGap stays that of the table even when an image sets the size, so an image with twice the
// pixels is drawn twice as large. A name outside the table keeps the default of 1.
AgogikaMetrics agogikaMetrics(const QString& glyphName, const QImage* image) {
    AgogikaMetrics metrics;
    for (const AgogikaGlyph& glyph : kAgogikaGlyphs) {
        if (glyphName == QLatin1String(glyph.name)) {
            metrics = AgogikaMetrics{glyph.width, glyph.height, glyph.unitsPerGap};
            break;
        }
    }
    if (image && !image->isNull()) {
        metrics.width = image->width();
        metrics.height = image->height();
    }
    return metrics;
}

// Reads the pending ornament but leaves it set; drawNote clears it after this call.
void drawAgogika(Canvas& canvas, const KottaDrawState& state, const QPointF& headCentre,
                 bool stemDown, double gap, const QColor& ink) {
    const QString glyph = agogikaGlyph(state.pendingOrnament, stemDown);
    if (glyph.isEmpty())
        return;
    const AgogikaMetrics metrics = agogikaMetrics(glyph, KottaAssets::instance().image(glyph));
    const double width = metrics.width * gap / metrics.unitsPerGap;
    const double height = metrics.height * gap / metrics.unitsPerGap;
    // One gap off the head on the side away from the stem; the small marks sit lower still.
    double centreY = headCentre.y() + (stemDown ? -gap : gap);
    if (glyph == QLatin1String("tenuto") || glyph == QLatin1String("pont"))
        centreY += height;
    drawKottaAsset(canvas, glyph,
                   QRectF(headCentre.x() - width / 2.0, centreY - height / 2.0, width, height),
                   ink);
}

} // namespace lumora
