#include "render/kotta/kotta_painter.h"

#include "render/canvas.h"
#include "render/color_conversion.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_device_grid.h"
#include "render/kotta/kotta_ink_extent.h"
#include "render/kotta/kotta_marks.h"
#include "render/text/chord_band.h"
#include "render/text/word_fitting.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Barlines, in gaps: the room between two strokes of one barline, the repeat dots' radius and
// the room between them and the nearest stroke.
constexpr double kBarKern = 0.3;
constexpr double kRepeatDotRadius = 0.2;
constexpr double kRepeatDotKern = 0.3;
// Pixels between a chord's foot and what the notation of its row reaches.
constexpr double kChordClearance = 2.0;

bool is(QChar c, char latin) {
    return c == QLatin1Char(latin);
}

// The value of a digit argument, or none.
std::optional<int> digitOf(QChar c) {
    // Callers choose their own fallback for a character that isn't a digit: no signs for a key,
    // five lines for a staff.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    return std::nullopt;
}

// The y of a staff position: 3 is the top line, 7 the bottom line.
double positionY(double position, double staffTop, double gap) {
    // Each whole position is one gap, so 7 gives staffTop + 4 gaps, and 8 is the first ledger line
    // below the staff.
    return staffTop + (position - 3.0) * gap;
}

// --- Clefs, keys and time signatures ---

void drawClef(Canvas& canvas, QChar clef, double x, double staffTop, double gap,
              const QColor& ink) {
    if (is(clef, 'G')) {
        // 145 units span the four gaps of the staff. The box starts 67 units above the top line
        // and, at 265 units tall, ends 53 units below the bottom line.
        const double unit = 4.0 * gap / 145.0;
        drawKottaAsset(canvas, QStringLiteral("gkulcs"),
                       QRectF(x, staffTop - 67.0 * unit, 102.0 * unit, 265.0 * unit), ink);
    } else if (is(clef, 'F')) {
        const double unit = 4.0 * gap / 143.0;
        drawKottaAsset(canvas, QStringLiteral("fkulcs"),
                       QRectF(x, staffTop, 102.0 * unit, 144.0 * unit), ink);
    } else if (clef >= QLatin1Char('1') && clef <= QLatin1Char('5')) {
        // The clef is four gaps tall and centred on its line n (1 = bottom line, at
        // staffTop + (5 - n) gaps): its box starts two gaps above that line.
        const int line = clef.unicode() - '0';
        // For '3' the box starts at the staff's top line, for '1' two gaps lower and for '5' two
        // gaps higher.
        const double unit = 4.0 * gap / 196.0;
        drawKottaAsset(canvas, QStringLiteral("ckulcs"),
                       QRectF(x, staffTop + (3 - line) * gap, 122.0 * unit, 197.0 * unit), ink);
    } else if (clef >= QLatin1Char('a') && clef <= QLatin1Char('i')) {
        // Nine heights, half a gap apart, from the bottom line up.
        const int index = clef.unicode() - 'a';
        const double unit = gap / 40.0;
        // 'a' gives staffTop + 3.25 gaps and 'i' staffTop - 0.75 gap: the 10 units are a quarter
        // of a gap, and each letter lifts the box by half a gap.
        const double top = staffTop + 4.0 * gap - 0.5 * gap * (index + 1) - 10.0 * unit;
        drawKottaAsset(canvas, QStringLiteral("dkulcs"), QRectF(x, top, 19.0 * unit, 59.0 * unit),
                       ink);
    }
}

// Where the signs of a key go for a clef: pairs of a line number (1 bottom ... 5 top, 0 the
// ledger line below) and "-" on the line or "=" in the space above it.
QLatin1String keyPattern(QChar clef, bool sharps) {
    // Each string holds seven pairs in the order in which the signs are added, so a key with n
    // signs uses the first n. The default serves '3' and every clef not named here.
    switch (clef.unicode()) {
    case 'G':
        return QLatin1String(sharps ? "5-3=5=4-2=4=3-" : "3-4=2=4-2-3=1=");
    case 'F':
        return QLatin1String(sharps ? "4-2=4=3-5-3=5=" : "2-3=1=3-1-2=0=");
    case '1':
        return QLatin1String(sharps ? "2=1-3-1=3=2-4-" : "4-2-3=1=3-1-2=");
    case '2':
        return QLatin1String(sharps ? "3=2-4-2=4=3-5-" : "5-3-4=2=4-2-3=");
    case '4':
        return QLatin1String(sharps ? "5=4-2=4=3-5-3=" : "3=5-3-4=2=4-2-");
    case '5':
        return QLatin1String(sharps ? "3-5-3=5=4-2=4=" : "4=2=4-2-3=1=3-");
    default:
        return QLatin1String(sharps ? "4=3-5-3=5=4-2=" : "2=4-2-3=1=3-1-");
    }
}

void drawKeySignature(Canvas& canvas, QChar clef, bool sharps, QChar count, double x,
                      double staffTop, double gap, const QColor& ink) {
    const int signs = std::min(digitOf(count).value_or(0), 7);
    const QLatin1String pattern = keyPattern(clef, sharps);
    // Sharps: 50 x 113 units, 43 to a gap; flats: 43 x 114 units, 33 to a gap.
    const double unit = gap / (sharps ? 43.0 : 33.0);
    const double width = (sharps ? 50.0 : 43.0) * unit;
    const double height = (sharps ? 113.0 : 114.0) * unit;
    const QString glyph = sharps ? QStringLiteral("kereszt") : QStringLiteral("be");
    for (int i = 0; i < signs; ++i) {
        const int line = pattern[2 * i].unicode() - '0';
        const bool onLine = pattern[2 * i + 1] == QLatin1Char('-');
        const double lift = sharps ? (onLine ? 55.0 : 78.0) : (onLine ? 83.0 : 100.0);
        const double top = staffTop + (5 - line) * gap - lift * unit;
        drawKottaAsset(canvas, glyph, QRectF(x, top, width, height), ink);
        // Each sign stands clear of the one before it.
        x += kottaKeySignAdvance(sharps, gap);
    }
}

void drawTimeSignature(Canvas& canvas, const KottaCommand& command, double x, double staffTop,
                       double gap, const QColor& ink) {
    QString glyph;
    // The letter changes what the same digit selects: 'u' with '2' picks u24, while 'U' with '2'
    // picks u22. Digits missing from a list leave the name empty and nothing is drawn.
    if (is(command.letter, 'u')) {
        switch (command.argument.unicode()) {
        case '2':
            glyph = QStringLiteral("u24");
            break;
        case '3':
            glyph = QStringLiteral("u34");
            break;
        case '4':
            glyph = QStringLiteral("u44");
            break;
        case '5':
            glyph = QStringLiteral("u54");
            break;
        case '6':
            glyph = QStringLiteral("u64");
            break;
        }
    } else {
        switch (command.argument.unicode()) {
        case '2':
            glyph = QStringLiteral("u22");
            break;
        case '3':
            glyph = QStringLiteral("u32");
            break;
        case '6':
            glyph = QStringLiteral("u68");
            break;
        case '8':
            glyph = QStringLiteral("u38");
            break;
        }
    }
    if (glyph.isEmpty())
        return;
    drawKottaAsset(canvas, glyph, QRectF(x + 0.3 * gap, staffTop, 1.1 * gap, 4.2 * gap), ink);
}

// --- Rests ---

void drawRest(Canvas& canvas, const KottaCommand& command, double x, double staffTop, double gap,
              const QColor& ink) {
    // The geometry lookup also decides which arguments are rests, so the default case below is
    // reached only for '6'.
    const std::optional<KottaRestGeometry> geometry = kottaRestGeometry(command.argument, gap);
    if (!geometry)
        return;
    QString glyph;
    switch (command.argument.unicode()) {
    case '1':
        glyph = QStringLiteral("szunet1");
        break;
    case '2':
        glyph = QStringLiteral("szunet2");
        break;
    case '4':
        glyph = QStringLiteral("szunet4");
        break;
    case '8':
        glyph = QStringLiteral("szunet8");
        break;
    default:
        glyph = QStringLiteral("szunet16");
        break;
    }
    drawKottaAsset(
        canvas, glyph,
        QRectF(x + geometry->dx, staffTop + geometry->dy, geometry->width, geometry->height), ink);
    // The dot of a dotted rest has the same place and size for every rest, whatever the width of
    // the glyph.
    if (is(command.letter, 'S'))
        drawKottaAsset(canvas, QStringLiteral("pont"),
                       QRectF(x + 1.9 * gap, staffTop + 2.1 * gap, 0.35 * gap, 0.35 * gap), ink);
}

// --- Notes ---

// A glyph's box in its own units: the unit is one gap over `gapUnits`; the box's top lies
// `lineLift` units above the anchor line for a note on a line, `spaceLift` for one in a space.
struct NoteGlyph {
    const char* name; // null: nothing to draw
    double gapUnits;
    double spaceLift;
    double lineLift;
    double height;
    double width;
};

// The sharp and flat repeat the units and lifts of drawKeySignature, 43 and 33 units to a gap, so
// a change of either glyph has to be made in both places.
NoteGlyph accidentalGlyph(QChar accidental) {
    switch (accidental.unicode()) {
    case 'k':
        return {"kereszt", 78 - 35, 78, 55, 113, 50};
    case 'K':
        return {"kettoskereszt", 49 - 7, 49, 29, 58, 58};
    case 'b':
        return {"be", 100 - 67, 100, 83, 114, 43};
    case 'B':
        return {"bebe", 100 - 67, 100, 83, 114, 75};
    case '0':
        return {"feloldo", 70 - 35, 70, 53, 106, 34};
    default:
        // No sign (the note still takes a natural's room).
        return {nullptr, 70 - 35, 70, 53, 106, 34};
    }
}

// The default covers quarters, eighths and sixteenths, which share one filled head and differ only
// in their stem, flag or beam.
NoteGlyph headGlyph(QChar duration) {
    switch (duration.unicode()) {
    case 'l':
        return {"hang0", 73 - 6, 73, 40, 79, 106};
    case 'b':
        return {"hangbrevis1", 55, 55, 28, 56, 119};
    case 's':
        return {"hangbrevis2", 55, 55, 28, 56, 154};
    case '1':
        return {"hang1", 57, 57, 29, 58, 92};
    case '2':
        return {"hang2fej", 53, 53, 26, 54, 67};
    default:
        return {"hang4fej", 53, 53, 26, 54, 67};
    }
}

QRectF noteGlyphBox(const NoteGlyph& glyph, double x, double anchorY, bool onLine, double gap) {
    const double unit = gap / glyph.gapUnits;
    const double top = anchorY - (onLine ? glyph.lineLift : glyph.spaceLift) * unit;
    return QRectF(x, top, glyph.width * unit, glyph.height * unit);
}

bool hasStem(QChar duration) {
    return is(duration, '2') || is(duration, '4') || is(duration, '8') || is(duration, '6');
}

// These durations get a flag when they stand alone and are collected for a beam while a group is
// open.
bool isBeamable(QChar duration) {
    return is(duration, '8') || is(duration, '6');
}

// In compact mode a head that starts where the previous one ended (`head`, as measured) is
// joined to it by a vertical stroke at the seam, at `seamX` (where the head is drawn); the head
// then becomes the one the next joins.
void drawCompactHeadConnector(Canvas& canvas, KottaDrawState& state, double headCentreY,
                              const QRectF& head, double seamX, double gap, const QColor& ink) {
    if (state.compactPrevRight && state.compactPrevCentreY &&
        std::abs(*state.compactPrevRight - head.left()) < 0.01)
        strokeVerticalLine(canvas, seamX, *state.compactPrevCentreY, headCentreY,
                           kottaStaffLineWidth(gap), ink);
    if (state.compact && !state.dotted) {
        state.compactPrevRight = head.right();
        state.compactPrevCentreY = headCentreY;
    } else {
        state.compactPrevRight.reset();
        state.compactPrevCentreY.reset();
    }
}

void drawNote(Canvas& canvas, const KottaCommand& command, KottaDrawState& state, double x,
              double staffTop, double gap, const QColor& ink) {
    const std::optional<KottaNotePos> pos = notePos(command.letter, command.argument);
    if (!pos)
        return;
    const QTransform device = canvas.deviceTransform();
    const double anchorY = positionY(pos->lowerLine, staffTop, gap);
    const bool onLine = pos->lowerLine == pos->upperLine;
    const double spacing = state.compact ? 0.0 : kottaBaseWidth(gap);
    x += spacing / 2.0;

    if (state.pendingAccidental != QLatin1Char(' ')) {
        const NoteGlyph accidental = accidentalGlyph(state.pendingAccidental);
        const QRectF box = noteGlyphBox(accidental, x, anchorY, onLine, gap);
        if (accidental.name)
            drawKottaAsset(canvas, QLatin1String(accidental.name), box, ink);
    }
    // The room measuring gave the accidental, so that the next note keeps its distance.
    x += kottaAccidentalAdvance(state.pendingAccidental, gap);

    // The head where its glyph lands on the device: stems and ledger lines meet what is seen.
    const NoteGlyph head = headGlyph(state.duration);
    const QRectF measuredBox = noteGlyphBox(head, x, anchorY, onLine, gap);
    const QRectF headBox = kottaGlyphBox(device, measuredBox);
    if (!drawKottaAsset(canvas, QLatin1String(head.name), headBox, ink))
        canvas.fillEllipse(headBox, ink);
    const QPointF centre = headBox.center();

    // In compact mode consecutive heads touch (measuring puts each where the previous ended)
    // and are joined at the seam.
    drawCompactHeadConnector(canvas, state, centre.y(), measuredBox, headBox.left(), gap, ink);

    // Ledger lines from the staff out to the note, reaching a quarter head past it each side.
    const double ledgerHalf = 0.75 * headBox.width();
    const auto ledger = [&](int position) {
        strokeHorizontalLine(canvas, centre.x() - ledgerHalf, centre.x() + ledgerHalf,
                             positionY(position, staffTop, gap), kottaStaffLineWidth(gap), ink);
    };
    for (int position = 8; position <= pos->position; ++position)
        ledger(position);
    for (int position = 2; position >= pos->position; --position)
        ledger(position);

    // A beamed group keeps its first stem's side for all its stems.
    const bool beamed = state.beamOpen && isBeamable(state.duration);
    bool stemDown = command.argument.isUpper();
    if (beamed && !state.beamStems.empty())
        stemDown = state.beamStems.front().stemDown;
    const bool stemmed = !state.stemsOff && hasStem(state.duration);
    const double stemLength = kottaStemLength(pos->position, stemDown, gap);
    const double stemEnd = centre.y() + (stemDown ? stemLength : -stemLength);
    const double stemWidth = kottaStemWidth(gap);
    if (stemmed) {
        // The stem's stroke lies on the head's edge, just inside it.
        const double stemX = verticalOnDevice(device,
                                              stemDown ? headBox.left() + stemWidth / 2.0
                                                       : headBox.right() - stemWidth / 2.0,
                                              stemWidth)
                                 .position;
        const BeamStem stem{stemX, centre.y(), stemEnd, stemDown, state.duration};
        if (beamed) {
            state.beamStems.push_back(stem);
        } else {
            strokeVerticalLine(canvas, stemX, centre.y(), stemEnd, stemWidth, ink);
            if (isBeamable(state.duration))
                drawStandaloneFlag(canvas, stem, gap, ink);
        }
    }

    drawAgogika(canvas, state, centre, stemDown, gap, ink);

    // How far the note's ink reaches: its head, and its stem (with a beam's thickness on a
    // beamed one) on the stem's side.
    SlurPoint reach;
    reach.x = centre.x();
    reach.top = headBox.top();
    reach.topX = centre.x();
    reach.bottom = headBox.bottom();
    reach.bottomX = centre.x();
    reach.y = centre.y();
    reach.halfWidth = headBox.width() / 2.0;
    reach.halfHeight = headBox.height() / 2.0;
    reach.position = pos->position;
    reach.stemDown = stemDown;
    if (stemmed) {
        const double beam = beamed ? 0.225 * gap : 0.0;
        if (stemDown) {
            reach.bottom = std::max(reach.bottom, stemEnd + beam);
            reach.bottomX = headBox.left();
        } else {
            reach.top = std::min(reach.top, stemEnd - beam);
            reach.topX = headBox.right();
        }
    }
    if (state.pendingOrnament == QLatin1Char('K'))
        state.fermatas.push_back({centre.x(), reach.top});
    trackSlurPoint(state, reach);
    trackTupletPoint(
        state, {centre.x(), reach.top, reach.bottom, headBox.width(), stemDown, beamed && stemmed});

    if (state.dotted) {
        // In the space the note stands in, or the one above the line it stands on.
        const double size = 0.32 * gap;
        drawKottaAsset(
            canvas, QStringLiteral("pont"),
            QRectF(headBox.right() + spacing / 8.0, anchorY - 0.5 * gap - size / 2.0, size, size),
            ink);
    }
}

// --- Barlines ---

// Draws a barline of `kind` whose room starts at `x` between `bounds`; returns the right edge of
// its ink. Thin and thick strokes and dots are sized in gaps, so that a single barline, a
// double one, a final one and the repeats read apart from afar.
double drawBarlineStrokes(Canvas& canvas, QChar kind, const KottaBarBounds& bounds, double x,
                          double gap, const QColor& ink) {
    const double thin = kottaThinBarWidth(gap);
    const double thick = kottaThickBarWidth(gap);
    const double kern = kBarKern * gap;
    const QTransform device = canvas.deviceTransform();
    // Strokes land on whole device pixels: what they reach is where they land.
    const auto line = [&](double lineX, double width) {
        strokeVerticalLine(canvas, lineX, bounds.top, bounds.bottom, width, ink);
        const DeviceLine landed = verticalOnDevice(device, lineX, width);
        return landed.position + landed.width / 2.0;
    };
    // A pair of dots in the spaces either side of the middle of the barline.
    const double radius = std::max(kRepeatDotRadius * gap, 1.0);
    const double middle = (bounds.top + bounds.bottom) / 2.0;
    const auto dots = [&](double dotX) {
        for (const double dotY : {middle - 0.5 * gap, middle + 0.5 * gap})
            canvas.fillEllipse(QRectF(dotX - radius, dotY - radius, 2.0 * radius, 2.0 * radius),
                               ink);
    };
    // From a stroke's centre to the centre of the next: half of each and the kern.
    const double thinToThick = thin / 2.0 + kern + thick / 2.0;
    const double strokeToDots = kRepeatDotKern * gap + radius;
    switch (kind.unicode()) {
    case '|': {
        const double first = x + 0.8 * gap;
        line(first, thin);
        return line(first + thin + kern, thin);
    }
    case '.': {
        const double thinX = x + 0.6 * gap;
        line(thinX, thin);
        return line(thinX + thinToThick, thick);
    }
    case '>': {
        // Start repeat: thick, thin, dots.
        const double thickX = x + 0.15 * gap + thick / 2.0;
        const double thinX = thickX + thinToThick;
        line(thickX, thick);
        line(thinX, thin);
        dots(thinX + thin / 2.0 + strokeToDots);
        return thinX + thin / 2.0 + strokeToDots + radius;
    }
    case '<': {
        // End repeat: dots, thin, thick.
        const double dotX = x + 0.5 * gap + radius;
        const double thinX = dotX + strokeToDots + thin / 2.0;
        dots(dotX);
        line(thinX, thin);
        return line(thinX + thinToThick, thick);
    }
    case ':': {
        // Both: dots, thin, thick, thin, dots around the middle of its room.
        const double centre = x + 1.5 * kottaBaseWidth(gap);
        const double thinOff = thinToThick;
        const double dotOff = thinOff + thin / 2.0 + strokeToDots;
        line(centre, thick);
        line(centre - thinOff, thin);
        line(centre + thinOff, thin);
        dots(centre - dotOff);
        dots(centre + dotOff);
        return centre + dotOff + radius;
    }
    case '\'':
        strokeVerticalLine(canvas, x + gap, bounds.top - 0.5 * gap, bounds.top + 0.5 * gap, thin,
                           ink);
        return x + gap + thin / 2.0;
    case '!':
        strokeVerticalLine(canvas, x + gap, bounds.top - 0.5 * gap, bounds.top + 2.5 * gap, thin,
                           ink);
        return x + gap + thin / 2.0;
    default:
        return line(x + gap, thin);
    }
}

// A barline that can end a row's staff: any but the tick and the partial one.
bool endsStaff(QChar kind) {
    return !is(kind, '\'') && !is(kind, '!');
}

// Draws the barline command of `kind`; returns the right edge of its ink when it drew one.
std::optional<double> drawBarline(Canvas& canvas, QChar kind, const KottaDrawState& state, double x,
                                  double staffTop, double gap, const QColor& ink) {
    // The line's closing barline stands in for every double barline of it.
    if (is(kind, '|') && state.endsWithDoubleBar)
        return std::nullopt;
    return drawBarlineStrokes(canvas, kind, kottaBarBounds(state.staffLineCount, staffTop, gap), x,
                              gap, ink);
}

// Draws the closing barline of a line ending in "||", thin and thick, its thick stroke ending at
// `end`; returns `end`.
double drawForcedClosingBarline(Canvas& canvas, int lineCount, double end, double staffTop,
                                double gap, const QColor& ink) {
    const double thin = kottaThinBarWidth(gap);
    const double thick = kottaThickBarWidth(gap);
    const double thinX = end - thick - kBarKern * gap - thin / 2.0;
    return drawBarlineStrokes(canvas, QLatin1Char('.'), kottaBarBounds(lineCount, staffTop, gap),
                              thinX - 0.6 * gap, gap, ink);
}

// What a beam group, tuplet or slur collected never reaches into the next row; the fermatas of
// the row stand over all of it.
void closeSpanningMarks(Canvas& canvas, KottaDrawState& state, double staffTop, double gap,
                        const QColor& ink) {
    endBeam(canvas, state, gap, ink);
    endTuplet(canvas, state, gap, ink);
    endSlur(canvas, state, gap, ink);
    drawFermatas(canvas, state, staffTop, gap, ink);
}

} // namespace

// Inverted notation swaps the colours: the ink is the background colour, and paintKotta lays a
// band in the text colour beneath it.
QColor kottaInkColor(const ProjectionGlobals& globals) {
    return toQColor(globals.inverzKotta ? globals.bkColor : globals.txtColor);
}

std::optional<KottaRestGeometry> kottaRestGeometry(QChar rest, double gap) {
    switch (rest.unicode()) {
    case '1': {
        // Hangs from the second line from the top.
        const double width = 1.5 * gap;
        return KottaRestGeometry{width / 2.0, gap, width, 33.0 * gap / 60.0};
    }
    case '2': {
        // Sits on the middle line.
        const double width = 1.5 * gap;
        const double height = 33.0 * gap / 60.0;
        return KottaRestGeometry{width / 2.0, 2.0 * gap - height, width, height};
    }
    case '4': {
        const double unit = 2.0 * gap / 121.0;
        return KottaRestGeometry{0.3 * gap, gap - 54.0 * unit, 81.0 * unit, 202.0 * unit};
    }
    case '8': {
        const double unit = 2.0 * gap / 122.0;
        return KottaRestGeometry{0.3 * gap, gap, 58.0 * unit, 122.0 * unit};
    }
    case '6': {
        const double unit = 2.0 * gap / 141.0;
        return KottaRestGeometry{0.3 * gap, gap, 77.0 * unit, 141.0 * unit};
    }
    default:
        return std::nullopt;
    }
}

KottaBarBounds kottaBarBounds(int lineCount, double staffTop, double gap) {
    // A single line gets a short bar of one gap centred on it.
    if (lineCount <= 1)
        return {staffTop + 3.5 * gap, staffTop + 4.5 * gap};
    // The bottom line stays in place and missing lines are taken from the top: three lines give a
    // bar from 2 to 4 gaps below staffTop, which matches the lines paintKotta draws.
    return {staffTop + (5 - lineCount) * gap, staffTop + 4.0 * gap};
}

std::optional<double> drawKottaCommand(Canvas& canvas, const KottaCommand& command,
                                       KottaDrawState& state, double x, double staffTop, double gap,
                                       const QColor& ink) {
    const QChar argument = command.argument;
    std::optional<double> staffEnd;
    switch (command.letter.unicode()) {
    case 'k':
        drawClef(canvas, argument, x, staffTop, gap, ink);
        break;
    case 'e':
    case 'E':
        endBeam(canvas, state, gap, ink);
        drawKeySignature(canvas, state.clef, is(command.letter, 'E'), argument, x, staffTop, gap,
                         ink);
        break;
    case 'u':
    case 'U':
        endBeam(canvas, state, gap, ink);
        drawTimeSignature(canvas, command, x, staffTop, gap, ink);
        break;
    case '1':
    case '2':
    case '3':
        drawNote(canvas, command, state, x, staffTop, gap, ink);
        break;
    case 's':
    case 'S':
        endBeam(canvas, state, gap, ink);
        drawRest(canvas, command, x, staffTop, gap, ink);
        break;
    case ']':
        endBeam(canvas, state, gap, ink);
        if (is(argument, '3') || is(argument, '5'))
            endTuplet(canvas, state, gap, ink);
        break;
    case ')':
        endSlur(canvas, state, gap, ink, argument);
        break;
    case '|': {
        endBeam(canvas, state, gap, ink);
        const std::optional<double> right =
            drawBarline(canvas, argument, state, x, staffTop, gap, ink);
        if (right && endsStaff(argument))
            staffEnd = right;
        break;
    }
    default:
        break;
    }
    // What the command leaves for the next one, as measuring it does.
    applyKottaCommandState(command, state);
    return staffEnd;
}

std::optional<double> drawSimpleKotta(Canvas& canvas, const QString& payload, KottaDrawState& state,
                                      double x, double staffTop, double gap, const QColor& ink,
                                      double room) {
    const QList<KottaCommand> commands = parseKottaCommands(payload);
    if (commands.isEmpty())
        return std::nullopt;
    const KottaPayloadPlacement placement = placeKottaPayload(commands, state, gap, room);
    // A syllable's notes start over the syllable: a compact chain never joins on to the
    // previous syllable's heads.
    state.compactPrevRight.reset();
    state.compactPrevCentreY.reset();
    std::optional<double> staffEnd;
    for (qsizetype i = 0; i < commands.size(); ++i)
        staffEnd = drawKottaCommand(canvas, commands[i], state, x + placement.offsets[size_t(i)],
                                    staffTop, gap, ink);
    return staffEnd;
}

namespace {

// Draws the notation of one row from `x` on the staff whose top line is at `staffTop`: the
// row's clef-and-key prefix, the clef, key and time that open the line, every syllable's
// payload at its slot and, on the last row of a line ending in "||", the closing barline. What
// the row opened (beams, tuplets, slurs) ends with it, and its fermatas are drawn. Returns where
// the row's staff ends when its last command is a barline (the right edge of its ink).
std::optional<double> drawKottaRowNotation(Canvas& canvas, const RenderLine& line,
                                           const KottaRowLayout& row, const KottaRowPrefix& prefix,
                                           bool lastRow, KottaDrawState& state, double x,
                                           double staffTop, double gap, int lineCount,
                                           const QColor& ink) {
    const double rowX = x;
    std::optional<double> staffEnd;
    for (std::size_t slot = 0; slot < row.words.size(); ++slot) {
        const KottaWordLayout& word = row.words[slot];
        QString payload;
        if (word.tokenIndex >= 0 && std::size_t(word.tokenIndex) < line.words.size())
            payload = line.words[std::size_t(word.tokenIndex)].kotta.value_or(QString());
        payload = payload.trimmed();
        if (slot == 0) {
            if (!prefix.commands.isEmpty()) {
                drawSimpleKotta(canvas, prefix.commands, state, x, staffTop, gap, ink);
                x += prefix.width;
            }
            // The clef, key and time that open the line are drawn once, before the first
            // syllable's notes.
            if (!row.inlinePrefix.commands.isEmpty()) {
                drawSimpleKotta(canvas, row.inlinePrefix.commands, state, x, staffTop, gap, ink);
                if (payload.startsWith(row.inlinePrefix.commands))
                    payload = payload.mid(row.inlinePrefix.commands.size());
                x += row.inlinePrefix.width;
            }
        }
        if (!parseKottaCommands(payload).isEmpty())
            staffEnd = drawSimpleKotta(canvas, payload, state, x, staffTop, gap, ink, word.width);
        x += word.width;
    }

    // The closing barline ends the last row's staff.
    if (lastRow && state.endsWithDoubleBar)
        staffEnd = drawForcedClosingBarline(
            canvas, lineCount, kottaClosingBarlineEnd(row, rowX, gap), staffTop, gap, ink);
    closeSpanningMarks(canvas, state, staffTop, gap, ink);
    return staffEnd;
}

} // namespace

std::vector<KottaRowInk> kottaRowsInk(const RenderLine& line,
                                      const std::vector<KottaRowLayout>& rows,
                                      const std::vector<KottaRowPrefix>& prefixes,
                                      const KottaDrawState& start, double gap) {
    std::vector<KottaRowInk> ink;
    ink.reserve(rows.size());
    KottaDrawState state = start;
    state.endsWithDoubleBar = lineEndsWithDoubleBar(line);
    const int lineCount = staffLineCountForLine(line);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        InkExtentCanvas extent;
        const std::optional<double> staffEnd = drawKottaRowNotation(
            extent, line, rows[i], i < prefixes.size() ? prefixes[i] : KottaRowPrefix{},
            i + 1 == rows.size(), state, 0.0, 0.0, gap, lineCount, Qt::black);
        KottaRowInk row;
        if (extent.extent()) {
            row.above = std::max(0.0, -extent.extent()->top());
            row.below = std::max(0.0, extent.extent()->bottom() - kottaStaffHeight(gap));
        }
        row.staffEnd = staffEnd;
        ink.push_back(row);
    }
    return ink;
}

void paintKotta(const TextContext& context, Canvas& canvas, const RenderLine& line,
                const std::vector<KottaRowLayout>& rows, const KottaDrawState& start, double top,
                double fontSize, double availableWidth, double indent) {
    if (line.words.empty() || !context.notationShown() || rows.empty())
        return;
    const double gap = kottaLineGap(context, fontSize);
    const QColor ink = kottaInkColor(context.globals);
    const int lineCount = staffLineCountForLine(line);

    KottaDrawState state = start;
    state.endsWithDoubleBar = lineEndsWithDoubleBar(line);
    const std::vector<KottaRowPrefix> prefixes = resolveKottaRowPrefixes(rows, line, state, gap);
    const std::vector<KottaRowPlace> places = kottaRowPlaces(context, rows, fontSize, top);
    const double startX = kottaRowsStartX(context, rows, availableWidth);
    const double lineWidth = kottaStaffLineWidth(gap);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KottaRowLayout& row = rows[i];
        const double rowX = startX + (i > 0 ? indent : 0.0);
        const double staffTop = places[i].staffTop;
        const bool last = i + 1 == rows.size();

        // Inverted notation stands on a text-coloured band from above its highest ink down to
        // the words, reaching a little past a barline that ends the staff.
        if (context.globals.inverzKotta) {
            const QTransform device = canvas.deviceTransform();
            const double bandEnd =
                rowX + (row.staffWidth ? *row.staffWidth + kottaBandMargin(gap) : row.width);
            const QRectF band(QPointF(rowX, staffTop - kottaRowReachAbove(row, gap)),
                              QPointF(bandEnd, places[i].textTop));
            canvas.fillRect(rectOnDevice(device, band), toQColor(context.globals.txtColor));
        }

        // A row whose last command is a barline ends its staff at the barline's last stroke (its
        // last syllable may reach past it); the staff is drawn after the notation, to where that
        // stroke landed. The lowest lineCount lines of the five.
        const std::optional<double> staffEnd = drawKottaRowNotation(
            canvas, line, row, i < prefixes.size() ? prefixes[i] : KottaRowPrefix{}, last, state,
            rowX, staffTop, gap, lineCount, ink);
        const double lineEnd = staffEnd ? *staffEnd : rowX + row.width;
        for (int j = 0; j < lineCount; ++j)
            strokeHorizontalLine(canvas, rowX, lineEnd, staffTop + (j - lineCount + 5) * gap,
                                 lineWidth, ink);
    }
}

double paintKottaLine(const TextContext& context, Canvas& canvas, const RenderLine& line,
                      const std::vector<KottaRowLayout>& rows, const KottaDrawState& start,
                      const std::vector<bool>& highlighted, double top, double fontSize,
                      double availableWidth) {
    const double height = kottaLineHeight(context, rows, fontSize);
    if (rows.empty())
        return height;
    const double gap = kottaLineGap(context, fontSize);
    const double indent = context.globals.hCenter ? 0.0 : textContinuationIndent(context, fontSize);
    paintKotta(context, canvas, line, rows, start, top, fontSize, availableWidth, indent);

    KottaDrawState lineStart = start;
    lineStart.endsWithDoubleBar = lineEndsWithDoubleBar(line);
    const std::vector<KottaRowPrefix> prefixes =
        resolveKottaRowPrefixes(rows, line, lineStart, gap);
    const std::vector<KottaRowPlace> places = kottaRowPlaces(context, rows, fontSize, top);
    const double startX = kottaRowsStartX(context, rows, availableWidth);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double x = startX + (k > 0 ? indent : 0.0);
        const double firstOffset =
            (k < prefixes.size() ? prefixes[k].width : 0.0) + rows[k].inlinePrefix.width;
        const std::vector<KottaTextSlotLayout> placed =
            paintKottaAlignedTextRow(context, canvas, line, highlighted, rows[k], x,
                                     places[k].textTop, fontSize, firstOffset);
        if (!context.chordsShown())
            continue;
        // Each chord stands above the syllable it belongs to, where the syllable was placed
        // under its notes, at the foot of the row's chord band: above everything its notation
        // reaches, and above an inverted band.
        const double chordBottom =
            places[k].staffTop - kottaRowReachAbove(rows[k], gap) - kChordClearance;
        for (const KottaTextSlotLayout& slot : placed) {
            const WordToken& word = line.words[std::size_t(slot.tokenIndex)];
            if (!word.chord || word.chord->trimmed().isEmpty())
                continue;
            const ChordLayout chord = chordLayout(context, word.chord->trimmed(), fontSize);
            chord.paint(canvas, QPointF(slot.left, chordBottom - chord.height()));
        }
    }
    return height;
}

} // namespace lumora
