#include "render/kotta/kotta_marks.h"

#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_device_grid.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

constexpr double kStemWidth = 1.2;
constexpr double kBracketWidth = 1.0;
// Stems reach this many gaps from the head centre.
constexpr double kStemLength = 3.2;
// Two x closer than this count as one: the line through them has no slope.
constexpr double kSameX = 0.0001;
// Gaps from a beamed note's head centre to the beam, at least.
constexpr double kMinBeamedStem = 2.5;
// Gaps between a first and a second beam.
constexpr double kSecondBeamStep = 0.55;
// Gaps between a slur and the ink of the notes at its ends, and of the notes it passes over.
constexpr double kSlurEndClearance = 0.5;
constexpr double kSlurInnerClearance = 0.4;
// A slur shorter than this (pixels between its end notes) is a slur over one note: not drawn.
constexpr double kSlurLeastSpan = 0.5;
// Gaps between a tuplet bracket and the highest ink of its notes.
constexpr double kTupletClearance = 0.6;

bool isTuplet(QChar tuplet) {
    return tuplet == QLatin1Char('3') || tuplet == QLatin1Char('5');
}

bool isSixteenth(QChar duration) {
    return duration == QLatin1Char('6');
}

} // namespace

// --- Flags and beams ---

QRectF flagRect(bool stemDown, QChar duration, double stemX, double stemEndY, double gap) {
    const double unit = gap / 53.0;
    if (stemDown) {
        // Hangs to the right of the stem, its bottom at the stem's end.
        const double height = (isSixteenth(duration) ? 160.0 : 162.0) * unit;
        return QRectF(stemX, stemEndY - height, 58.0 * unit, height);
    }
    // Starts at the stem's top and waves down, its left edge just over the stem.
    const double height = (isSixteenth(duration) ? 182.0 : 165.0) * unit;
    return QRectF(stemX - 5.0 * unit, stemEndY, 53.0 * unit, height);
}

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
    stems.swap(state.beamStems);
    if (stems.empty())
        return;
    if (stems.size() == 1) {
        // A group of one note looks exactly like a note outside any group.
        const BeamStem& stem = stems.front();
        strokeVerticalLine(canvas, stem.x, stem.startY, stem.endY, kStemWidth, ink);
        drawStandaloneFlag(canvas, stem, gap, ink);
        return;
    }

    const BeamStem& first = stems.front();
    const BeamStem& last = stems.back();
    // Every stem of a group stands on the first stem's side.
    const bool down = first.stemDown;
    const double toward = down ? 1.0 : -1.0; // from the heads towards the beam
    const double dx = last.x - first.x;
    double firstY = first.endY;
    double lastY = last.endY;
    const auto beamY = [&](double x) {
        if (std::abs(dx) <= kSameX)
            return firstY;
        return firstY + (x - first.x) / dx * (lastY - firstY);
    };
    // A note between the ends can reach towards the beam line: the beam keeps its slope and
    // moves away from the heads until every stem keeps its least length.
    const bool anySixteenth = std::any_of(stems.begin(), stems.end(), [](const BeamStem& stem) {
        return isSixteenth(stem.duration);
    });
    // A second beam lies inside the first: its stems are longer by as much.
    const double leastStem = (kMinBeamedStem + (anySixteenth ? kSecondBeamStep : 0.0)) * gap;
    double shift = 0.0;
    for (const BeamStem& stem : stems) {
        const double length = (beamY(stem.x) - stem.startY) * toward;
        shift = std::max(shift, leastStem - length);
    }
    firstY += toward * shift;
    lastY += toward * shift;

    // Beams cover the outer stems whole.
    const double overhang = kStemWidth / 2.0;
    const double beamWidth = 0.45 * gap;
    const auto beam = [&](double from, double to, double offset) {
        canvas.strokeLine(QPointF(from, beamY(from) + offset), QPointF(to, beamY(to) + offset), ink,
                          beamWidth);
    };
    beam(first.x - overhang, last.x + overhang, 0.0);

    // Every stem stops at the beam's edge nearer to the heads.
    const double nearEdge = -toward * beamWidth / 2.0;
    for (const BeamStem& stem : stems)
        strokeVerticalLine(canvas, stem.x, stem.startY, beamY(stem.x) + nearEdge, kStemWidth, ink);

    // Sixteenths: a second beam inside the first (towards the heads), between neighbouring
    // sixteenths; a sixteenth without a sixteenth beside it gets a stub a head wide, pointing
    // into the group (to the right from the first note, else to the left: to the dotted note
    // before it).
    const double second = -toward * kSecondBeamStep * gap;
    const double stub = kottaBaseWidth(gap);
    const auto secondBeam = [&](double from, double to) {
        beam(from - overhang, to + overhang, second);
    };
    for (std::size_t i = 0; i < stems.size(); ++i) {
        if (!isSixteenth(stems[i].duration))
            continue;
        const bool nextToo = i + 1 < stems.size() && isSixteenth(stems[i + 1].duration);
        const bool previousToo = i > 0 && isSixteenth(stems[i - 1].duration);
        if (nextToo) {
            secondBeam(stems[i].x, stems[i + 1].x);
        } else if (!previousToo) {
            const bool right = i == 0;
            const double neighbour = right ? stems[i + 1].x : stems[i - 1].x;
            const double length = std::min(stub, std::abs(neighbour - stems[i].x) / 2.0);
            secondBeam(right ? stems[i].x : stems[i].x - length,
                       right ? stems[i].x + length : stems[i].x);
        }
    }
}

// --- Slurs ---

void trackSlurPoint(KottaDrawState& state, const SlurPoint& note) {
    if (state.activeSlur == QLatin1Char(' ')) {
        // Until a slur runs, every note is a possible start.
        state.slurStart = note;
        state.slurEnd = note;
        state.slurPoints.assign(1, note);
        if (state.pendingSlur != QLatin1Char(' ')) {
            state.activeSlur = state.pendingSlur;
            state.pendingSlur = QLatin1Char(' ');
        }
        return;
    }
    state.slurEnd = note;
    state.slurPoints.push_back(note);
}

namespace {

// The slur's curves: cubic from (x0, y0) to (x1, y1) with both control points at height c, at
// a quarter and three quarters of the way.
struct SlurCurve {
    double x0, y0, x1, y1;

    double nearX() const { return (3.0 * x0 + x1) / 4.0; }
    double farX() const { return (x0 + 3.0 * x1) / 4.0; }
    double xAt(double t) const {
        const double u = 1.0 - t;
        return u * u * u * x0 + 3.0 * u * u * t * nearX() + 3.0 * u * t * t * farX() +
               t * t * t * x1;
    }
    // The parameter where the curve passes `x` (x grows along the curve).
    double tAt(double x) const {
        double lo = 0.0;
        double hi = 1.0;
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2.0;
            (xAt(mid) < x ? lo : hi) = mid;
        }
        return (lo + hi) / 2.0;
    }
    // The control height at which the curve passes height `y` at parameter t.
    double controlThrough(double t, double y) const {
        const double u = 1.0 - t;
        return (y - u * u * u * y0 - t * t * t * y1) / (3.0 * u * t);
    }
};

} // namespace

namespace {

void endSlurState(KottaDrawState& state) {
    state.slurStart.reset();
    state.slurEnd.reset();
    state.activeSlur = QLatin1Char(' ');
    state.pendingSlur = QLatin1Char(' ');
    state.slurPoints.clear();
}

} // namespace

void endSlur(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink,
             std::optional<QChar> forcedDirection) {
    const QChar direction = forcedDirection.value_or(state.activeSlur);
    if (state.slurStart && state.slurEnd && direction != QLatin1Char(' ') &&
        state.slurEnd->x - state.slurStart->x > kSlurLeastSpan) {
        const bool below = direction == QLatin1Char('a') || direction == QLatin1Char('A');
        // `away` points from the notes to the slur.
        const double away = below ? 1.0 : -1.0;
        const auto clear = [&](const SlurPoint& note, double clearance) {
            return (below ? note.bottom : note.top) + away * clearance * gap;
        };
        const SlurPoint& start = *state.slurStart;
        const SlurPoint& end = *state.slurEnd;
        // Each end over the ink it clears: the stem's end when the stem is on the slur's side.
        const auto endX = [&](const SlurPoint& note) { return below ? note.bottomX : note.topX; };
        const SlurCurve curve{endX(start), clear(start, kSlurEndClearance), endX(end),
                              clear(end, kSlurEndClearance)};
        if (!(curve.x1 - curve.x0 > kSlurLeastSpan))
            return endSlurState(state);
        const double span = curve.x1 - curve.x0;
        // The inner edge arches with the span, and further where a note between the ends
        // reaches towards it.
        const double arch = std::clamp(0.2 * span, 0.35 * gap, 1.5 * gap);
        const double outerEnd = below ? std::max(curve.y0, curve.y1) : std::min(curve.y0, curve.y1);
        double inner = outerEnd + away * arch;
        for (const SlurPoint& note : state.slurPoints) {
            if (!(note.x > curve.x0 && note.x < curve.x1))
                continue;
            // Notes next to an end are cleared by the end itself; so close to it the curve's
            // height barely follows its control points.
            const double t = curve.tAt(note.x);
            if (t < 0.05 || t > 0.95)
                continue;
            const double needed = curve.controlThrough(t, clear(note, kSlurInnerClearance));
            inner = below ? std::max(inner, needed) : std::min(inner, needed);
        }
        // The outer edge lies beyond the inner one: a crescent, thickest in the middle.
        const double outer = inner + away * std::max(0.25 * gap, 1.0);

        QPainterPath path(QPointF(curve.x0, curve.y0));
        path.cubicTo(QPointF(curve.nearX(), outer), QPointF(curve.farX(), outer),
                     QPointF(curve.x1, curve.y1));
        path.cubicTo(QPointF(curve.farX(), inner), QPointF(curve.nearX(), inner),
                     QPointF(curve.x0, curve.y0));
        path.closeSubpath();
        canvas.fillPath(path, ink);
    }
    endSlurState(state);
}

// --- Tuplets ---

void trackTupletPoint(KottaDrawState& state, double x, double inkTop, bool stemDown,
                      double headWidth) {
    if (!isTuplet(state.tuplet))
        return;
    state.tupletPoints.push_back(TupletPoint{x, inkTop, headWidth});
    state.tupletStemDown = stemDown;
}

void endTuplet(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink) {
    if (!isTuplet(state.tuplet))
        return;
    const QChar kind = state.tuplet;
    std::vector<TupletPoint> points;
    points.swap(state.tupletPoints);
    state.tuplet = QLatin1Char(' ');
    if (points.size() < 2)
        return;

    const TupletPoint& first = points.front();
    const TupletPoint& last = points.back();
    const double x0 = first.x;
    const double x1 = last.x;
    const double dx = x1 - x0;
    const bool sloped = std::abs(dx) > kSameX;
    double y0 = first.y;
    double y1 = last.y;
    // Without a slope the bracket is level with the first note.
    const auto lineY = [&](double x) { return sloped ? y0 + (x - x0) / dx * (y1 - y0) : y0; };

    // Raise the line, keeping its slope, until no note between the ends reaches above it; then
    // a little further.
    double raise = 0.0;
    if (sloped) {
        for (std::size_t i = 1; i + 1 < points.size(); ++i)
            raise = std::max(raise, lineY(points[i].x) - points[i].y);
    } else {
        for (const TupletPoint& point : points)
            raise = std::max(raise, y0 - point.y);
    }
    y0 -= raise + kTupletClearance * gap;
    y1 -= raise + kTupletClearance * gap;

    // From the first head's left edge to the last head's right edge, hooks down to the notes.
    const double left = x0 - first.headWidth / 2.0;
    const double right = x1 + last.headWidth / 2.0;
    const double leftY = lineY(left);
    const double rightY = lineY(right);
    const double hook = 0.5 * gap;
    canvas.strokeLine(QPointF(left, leftY), QPointF(right, rightY), ink, kBracketWidth);
    canvas.strokeLine(QPointF(left, leftY), QPointF(left, leftY + hook), ink, kBracketWidth);
    canvas.strokeLine(QPointF(right, rightY), QPointF(right, rightY + hook), ink, kBracketWidth);

    // The number stands above the bracket's middle.
    const double width = 0.9 * gap;
    const double height = 1.15 * gap;
    const QPointF centre((left + right) / 2.0, (leftY + rightY) / 2.0 - 0.25 * gap - height / 2.0);
    const QString glyph =
        kind == QLatin1Char('3') ? QStringLiteral("triola") : QStringLiteral("pentola");
    drawKottaAsset(canvas, glyph,
                   QRectF(centre.x() - width / 2.0, centre.y() - height / 2.0, width, height), ink);
}

// --- Ornaments ---

namespace {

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
