#include "render/kotta/kotta_marks.h"

#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_device_grid.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

constexpr double kBracketWidth = 1.0;
// Two x closer than this count as one: the line through them has no slope.
constexpr double kSameX = 0.0001;
// Gaps from a beamed note's head centre to the beam, at least.
constexpr double kMinBeamedStem = 2.5;
// Gaps between the middles of a first and a second beam (a third of a gap of air between
// them), and a beam's thickness.
constexpr double kSecondBeamStep = 0.8;
constexpr double kBeamWidth = 0.45;
// A beam rises at most this share of the rise of its outer notes, and this many gaps.
constexpr double kBeamSlopeShare = 0.5;
constexpr double kBeamMostRise = 1.0;
// Gaps between a slur and the ink of the notes at its ends, and of the notes it passes over.
constexpr double kSlurEndClearance = 0.5;
constexpr double kSlurInnerClearance = 0.4;
// A slur's thickness: the control points of its two edges lie this many gaps apart (about 0.2
// gap of ink in the middle), its ends are as thick as a staff line.
constexpr double kSlurThickness = 0.25;
constexpr double kSlurEndThickness = 0.1;
// A slur shorter than this (pixels between its end notes) is a slur over one note: not drawn.
constexpr double kSlurLeastSpan = 0.5;
// Ties: how far into each head they start (share of its half width), how far off the heads
// they stand, and how high they arch (a share of their span, within these gaps).
constexpr double kTieIntoHead = 0.55;
constexpr double kTieOffHead = 0.2;
constexpr double kTieArchShare = 0.15;
constexpr double kTieLeastArch = 0.3;
constexpr double kTieMostArch = 0.7;
constexpr double kTieThickness = 0.22;
// Gaps between a tuplet's bracket (or its number over a beam) and the ink of its notes, and
// between a bracket and its number.
constexpr double kTupletClearance = 0.6;
constexpr double kTupletBeamClearance = 0.35;
constexpr double kTupletNumberOff = 0.25;
// Gaps between a fermata and the staff, and the ink below it.
constexpr double kFermataStaffClearance = 0.6;
constexpr double kFermataClearance = 0.5;

// A tuplet runs only while this holds for state.tuplet; with a blank there, tracking and closing
// return at once.
bool isTuplet(QChar tuplet) {
    return tuplet == QLatin1Char('3') || tuplet == QLatin1Char('5');
}

bool isSixteenth(QChar duration) {
    return duration == QLatin1Char('6');
}

} // namespace

double kottaStaffLineWidth(double gap) {
    return std::max(1.0, 0.1 * gap);
}

double kottaStemWidth(double gap) {
    return std::max(1.2, 0.13 * gap);
}

double kottaThinBarWidth(double gap) {
    return std::max(1.2, 0.18 * gap);
}

double kottaThickBarWidth(double gap) {
    return std::max(2.4, 0.5 * gap);
}

void coverNotes(KottaDrawState& state, double from, double to, bool above,
                const std::function<double(double)>& edge) {
    if (state.slurPoints.empty() && state.tupletPoints.empty() && state.fermatas.empty())
        return;
    const auto inside = [&](double x) { return x >= from && x <= to; };
    const auto cover = [&](SlurPoint& note) {
        if (!inside(note.x))
            return;
        if (above)
            note.top = std::min(note.top, edge(note.x));
        else
            note.bottom = std::max(note.bottom, edge(note.x));
    };
    for (SlurPoint& note : state.slurPoints)
        cover(note);
    if (state.slurStart)
        cover(*state.slurStart);
    if (state.slurEnd)
        cover(*state.slurEnd);
    for (TupletPoint& note : state.tupletPoints) {
        if (!inside(note.x))
            continue;
        if (above)
            note.top = std::min(note.top, edge(note.x));
        else
            note.bottom = std::max(note.bottom, edge(note.x));
    }
    if (!above)
        return;
    for (FermataPoint& fermata : state.fermatas) {
        if (inside(fermata.x))
            fermata.top = std::min(fermata.top, edge(fermata.x));
    }
}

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
    stems.swap(state.beamStems);
    if (stems.empty())
        return;
    const double stemWidth = kottaStemWidth(gap);
    if (stems.size() == 1) {
        // A group of one note looks exactly like a note outside any group.
        const BeamStem& stem = stems.front();
        strokeVerticalLine(canvas, stem.x, stem.startY, stem.endY, stemWidth, ink);
        drawStandaloneFlag(canvas, stem, gap, ink);
        return;
    }

    const BeamStem& first = stems.front();
    const BeamStem& last = stems.back();
    // Every stem of a group stands on the first stem's side.
    const bool down = first.stemDown;
    const double toward = down ? 1.0 : -1.0; // from the heads towards the beam
    const double dx = last.x - first.x;
    // The slope: a share of the outer notes' rise, and no more than a gap over the group. The
    // outer stem nearer to the beam keeps its length; the other one takes the difference.
    const double rise = last.endY - first.endY;
    const double limited =
        std::clamp(kBeamSlopeShare * rise, -kBeamMostRise * gap, kBeamMostRise * gap);
    const bool anchorFirst = (first.endY - last.endY) * toward >= 0.0;
    double firstY = anchorFirst ? first.endY : last.endY - limited;
    double lastY = anchorFirst ? first.endY + limited : last.endY;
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
    const double overhang = stemWidth / 2.0;
    const double beamWidth = kBeamWidth * gap;
    const auto beam = [&](double from, double to, double offset) {
        canvas.strokeLine(QPointF(from, beamY(from) + offset), QPointF(to, beamY(to) + offset), ink,
                          beamWidth);
    };
    beam(first.x - overhang, last.x + overhang, 0.0);

    // Every stem stops at the beam's edge nearer to the heads.
    const double nearEdge = -toward * beamWidth / 2.0;
    for (const BeamStem& stem : stems)
        strokeVerticalLine(canvas, stem.x, stem.startY, beamY(stem.x) + nearEdge, stemWidth, ink);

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

    // The beam's outer edge over the group's heads (stems stand on their heads' edges).
    const double reach = stub;
    coverNotes(state, std::min(first.x, last.x) - reach, std::max(first.x, last.x) + reach, !down,
               [&](double x) { return beamY(x) + toward * beamWidth / 2.0; });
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

// A slur's or tie's curves: cubic from (x0, y0) to (x1, y1) with both control points at one
// height, at a quarter and three quarters of the way.
struct SlurCurve {
    double x0, y0, x1, y1;

    double nearX() const { return (3.0 * x0 + x1) / 4.0; }
    double farX() const { return (x0 + 3.0 * x1) / 4.0; }
    double xAt(double t) const {
        const double u = 1.0 - t;
        return u * u * u * x0 + 3.0 * u * u * t * nearX() + 3.0 * u * t * t * farX() +
               t * t * t * x1;
    }
    double yAt(double t, double control) const {
        const double u = 1.0 - t;
        return u * u * u * y0 + 3.0 * u * t * control + t * t * t * y1;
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

void endSlurState(KottaDrawState& state) {
    state.slurStart.reset();
    state.slurEnd.reset();
    state.activeSlur = QLatin1Char(' ');
    state.pendingSlur = QLatin1Char(' ');
    state.slurPoints.clear();
}

// A crescent over `curve`: its inner edge with both control points at `inner`, its outer edge
// `endThickness` beyond the ends and `thickness` beyond the inner control points, `away` being
// the side it bends to. Later marks over its notes clear its outer edge.
void fillArc(Canvas& canvas, KottaDrawState& state, const SlurCurve& curve, double inner,
             double away, double thickness, double endThickness, const QColor& ink) {
    const double outer = inner + away * thickness;
    const SlurCurve outerCurve{curve.x0, curve.y0 + away * endThickness, curve.x1,
                               curve.y1 + away * endThickness};
    QPainterPath path(QPointF(curve.x0, curve.y0));
    path.cubicTo(QPointF(curve.nearX(), inner), QPointF(curve.farX(), inner),
                 QPointF(curve.x1, curve.y1));
    path.lineTo(QPointF(outerCurve.x1, outerCurve.y1));
    path.cubicTo(QPointF(curve.farX(), outer), QPointF(curve.nearX(), outer),
                 QPointF(outerCurve.x0, outerCurve.y0));
    path.closeSubpath();
    canvas.fillPath(path, ink);
    coverNotes(state, curve.x0, curve.x1, away < 0.0,
               [&](double x) { return outerCurve.yAt(outerCurve.tAt(x), outer); });
}

// Two notes at one staff position: a tie between their heads, on the side `away` points to.
void drawTie(Canvas& canvas, KottaDrawState& state, const SlurPoint& from, const SlurPoint& to,
             double away, double gap, const QColor& ink) {
    const double x0 = from.x + kTieIntoHead * from.halfWidth;
    const double x1 = to.x - kTieIntoHead * to.halfWidth;
    if (!(x1 - x0 > kSlurLeastSpan))
        return;
    const double y = from.y + away * (from.halfHeight + kTieOffHead * gap);
    const SlurCurve curve{x0, y, x1, y};
    // Control points 4/3 of the arch beyond the ends put the middle of the curve at the arch.
    const double arch =
        std::clamp(kTieArchShare * (x1 - x0), kTieLeastArch * gap, kTieMostArch * gap);
    fillArc(canvas, state, curve, y + away * arch * 4.0 / 3.0, away, kTieThickness * gap,
            std::max(kSlurEndThickness * gap, 0.8), ink);
}

} // namespace

void endSlur(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink,
             std::optional<QChar> forcedDirection) {
    const QChar direction = forcedDirection.value_or(state.activeSlur);
    if (!state.slurStart || !state.slurEnd || direction == QLatin1Char(' ') ||
        !(state.slurEnd->x - state.slurStart->x > kSlurLeastSpan))
        return endSlurState(state);

    const std::vector<SlurPoint> notes = state.slurPoints;
    // "a" bends it below; otherwise it goes on the heads' side: below when every stem points
    // up, above when any points down.
    const bool allUp = std::none_of(notes.begin(), notes.end(),
                                    [](const SlurPoint& note) { return note.stemDown; });
    const bool below =
        direction == QLatin1Char('a') || direction == QLatin1Char('A') || (allUp && !notes.empty());
    // `away` points from the notes to the slur.
    const double away = below ? 1.0 : -1.0;
    const SlurPoint start = *state.slurStart;
    const SlurPoint end = *state.slurEnd;

    if (notes.size() == 2 && start.position == end.position) {
        // The same pitch twice is a tie, away from the stems unless "a" asks for it below.
        const bool tieBelow =
            direction == QLatin1Char('a') || direction == QLatin1Char('A') || !start.stemDown;
        // Done with this slur's notes: what it covers is the notes of the marks still running.
        endSlurState(state);
        drawTie(canvas, state, start, end, tieBelow ? 1.0 : -1.0, gap, ink);
        return;
    }

    const auto clear = [&](const SlurPoint& note, double clearance) {
        return (below ? note.bottom : note.top) + away * clearance * gap;
    };
    // Each end over the ink it clears: the stem's end when the stem is on the slur's side.
    const auto endX = [&](const SlurPoint& note) { return below ? note.bottomX : note.topX; };
    const SlurCurve curve{endX(start), clear(start, kSlurEndClearance), endX(end),
                          clear(end, kSlurEndClearance)};
    if (!(curve.x1 - curve.x0 > kSlurLeastSpan))
        return endSlurState(state);
    const double span = curve.x1 - curve.x0;
    // The inner edge arches with the span, and further where a note between the ends reaches
    // towards it.
    const double arch = std::clamp(0.2 * span, 0.35 * gap, 1.5 * gap);
    const double outerEnd = below ? std::max(curve.y0, curve.y1) : std::min(curve.y0, curve.y1);
    double inner = outerEnd + away * arch;
    for (const SlurPoint& note : notes) {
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
    endSlurState(state);
    fillArc(canvas, state, curve, inner, away, std::max(kSlurThickness * gap, 1.0),
            std::max(kSlurEndThickness * gap, 0.8), ink);
}

// --- Tuplets ---

void trackTupletPoint(KottaDrawState& state, const TupletPoint& note) {
    if (!isTuplet(state.tuplet))
        return;
    state.tupletPoints.push_back(note);
    state.tupletStemDown = note.stemDown;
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

    // On the stems' side; over a beam the number alone.
    const bool below = std::all_of(points.begin(), points.end(),
                                   [](const TupletPoint& point) { return point.stemDown; });
    const bool beamed = std::all_of(points.begin(), points.end(),
                                    [](const TupletPoint& point) { return point.beamed; });
    const double away = below ? 1.0 : -1.0;
    const auto reach = [&](const TupletPoint& point) { return below ? point.bottom : point.top; };

    const TupletPoint& first = points.front();
    const TupletPoint& last = points.back();
    const double x0 = first.x;
    const double x1 = last.x;
    const double dx = x1 - x0;
    const bool sloped = std::abs(dx) > kSameX;
    double y0 = reach(first);
    double y1 = reach(last);
    // Without a slope the line is level with the first note.
    const auto lineY = [&](double x) { return sloped ? y0 + (x - x0) / dx * (y1 - y0) : y0; };

    // Move the line away, keeping its slope, until no note between the ends reaches beyond it;
    // then a little further.
    double push = 0.0;
    if (sloped) {
        for (std::size_t i = 1; i + 1 < points.size(); ++i)
            push = std::max(push, (reach(points[i]) - lineY(points[i].x)) * away);
    } else {
        for (const TupletPoint& point : points)
            push = std::max(push, (reach(point) - y0) * away);
    }
    const double clearance = (beamed ? kTupletBeamClearance : kTupletClearance) * gap;
    y0 += away * (push + clearance);
    y1 += away * (push + clearance);

    // From the first head's left edge to the last head's right edge, hooks back to the notes.
    const double left = x0 - first.headWidth / 2.0;
    const double right = x1 + last.headWidth / 2.0;
    const double leftY = lineY(left);
    const double rightY = lineY(right);
    if (!beamed) {
        const double hook = -away * 0.5 * gap;
        canvas.strokeLine(QPointF(left, leftY), QPointF(right, rightY), ink, kBracketWidth);
        canvas.strokeLine(QPointF(left, leftY), QPointF(left, leftY + hook), ink, kBracketWidth);
        canvas.strokeLine(QPointF(right, rightY), QPointF(right, rightY + hook), ink,
                          kBracketWidth);
    }

    // The number beyond the bracket's middle, or beyond the beam.
    const double width = 0.9 * gap;
    const double height = 1.15 * gap;
    const double off = beamed ? 0.0 : kTupletNumberOff * gap;
    const QPointF centre((left + right) / 2.0,
                         (leftY + rightY) / 2.0 + away * (off + height / 2.0));
    const QString glyph =
        kind == QLatin1Char('3') ? QStringLiteral("triola") : QStringLiteral("pentola");
    const QRectF box(centre.x() - width / 2.0, centre.y() - height / 2.0, width, height);
    drawKottaAsset(canvas, glyph, box, ink);

    // A slur or fermata over these notes stands beyond the number.
    const double outermost = below ? std::max(box.bottom(), std::max(leftY, rightY))
                                   : std::min(box.top(), std::min(leftY, rightY));
    coverNotes(state, left, right, !below, [&](double) { return outermost; });
}

// --- Fermatas ---

void drawFermatas(Canvas& canvas, KottaDrawState& state, double staffTop, double gap,
                  const QColor& ink) {
    std::vector<FermataPoint> fermatas;
    fermatas.swap(state.fermatas);
    const QString glyph = QStringLiteral("koronale");
    const AgogikaMetrics metrics = agogikaMetrics(glyph, KottaAssets::instance().image(glyph));
    const double width = metrics.width * gap / metrics.unitsPerGap;
    const double height = metrics.height * gap / metrics.unitsPerGap;
    for (const FermataPoint& fermata : fermatas) {
        const double bottom = std::min(staffTop - kFermataStaffClearance * gap,
                                       fermata.top - kFermataClearance * gap);
        drawKottaAsset(canvas, glyph,
                       QRectF(fermata.x - width / 2.0, bottom - height, width, height), ink);
    }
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

void drawAgogika(Canvas& canvas, const KottaDrawState& state, const QPointF& headCentre,
                 bool stemDown, double gap, const QColor& ink) {
    if (state.pendingOrnament == QLatin1Char('K'))
        return;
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
