#pragma once

#include "core/kotta/kotta_commands.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace lumora {

class Canvas;

// Marks that span several notes or hang on one: beams and flags, slurs, tuplet brackets and
// ornaments. Notes feed their heads and stems into the draw state; the closing commands and the
// end of every row turn what was collected into drawing. Everything is drawn in `ink`.

// The widths of the notation's strokes, in pixels, for a gap: they grow with the staff, and
// never get thinner than a sharp line of the device.
double kottaStaffLineWidth(double gap);
double kottaStemWidth(double gap);
// Barlines: the thin stroke and the thick one (half a gap).
double kottaThinBarWidth(double gap);
double kottaThickBarWidth(double gap);

// Draws the stems collected in `state.beamStems` and the beam joining them (a lone stem gets a
// flag instead), then empties the list. `beamOpen` is left as it is. The beam slopes at most
// half as much as its outer notes and at most a gap over the group; it keeps the stem of the
// outer note nearer to it at its length and moves away from the heads where another stem would
// be too short. Sixteenths get a second beam between neighbouring sixteenths, and a lone
// sixteenth a stub a head wide towards the note it belongs with. The running slur, tuplet and
// the pending fermatas learn how far the beam reaches over their notes.
void endBeam(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink);

// The flag at the end of a single eighth or sixteenth stem.
void drawStandaloneFlag(Canvas& canvas, const BeamStem& stem, double gap, const QColor& ink);
QRectF flagRect(bool stemDown, QChar duration, double stemX, double stemEndY, double gap);

// Adds a note to the slur; the first note after "(" starts the running slur.
void trackSlurPoint(KottaDrawState& state, const SlurPoint& note);
// Draws the running slur and clears the slur state. `forcedDirection` is the closing command's
// argument; without it the letter of the opening command is used: " " draws nothing, "a" or "A"
// bends the slur below the notes, any other letter puts it on the side of the heads (below notes
// whose stems all point up, above otherwise). The slur's ends stand off the first and last
// notes' ink and its inner edge passes clear of every note between them; it is thickest in the
// middle, with ends of a thin stroke's width. A slur over two heads at one staff position is a
// tie: a flat arc from head to head on the side away from the stems. A slur over one note alone
// is not drawn.
void endSlur(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink,
             std::optional<QChar> forcedDirection = std::nullopt);

// Adds a note to the running tuplet.
void trackTupletPoint(KottaDrawState& state, const TupletPoint& note);
// Draws the running tuplet on the side of its stems (above when they point different ways),
// clear of their heads, stems and beam: over beamed notes only its number, beyond the beam;
// else a bracket with its number beyond it. Ends the tuplet.
void endTuplet(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink);

// A mark drawn over notes after them: the running slur's and tuplet's notes and the pending
// fermatas between `from` and `to` (head centres) reach as far as `edge(x)`, above them when
// `above`, else below.
void coverNotes(KottaDrawState& state, double from, double to, bool above,
                const std::function<double(double)>& edge);

// Draws the pending fermatas upright above the staff whose top line is at `staffTop`, each over
// its note and clear of everything drawn over it, and forgets them.
void drawFermatas(Canvas& canvas, KottaDrawState& state, double staffTop, double gap,
                  const QColor& ink);

// The size of an ornament glyph and how many of its units make one gap: the image's pixel size
// when it is loaded, else the size the glyph is drawn to.
struct AgogikaMetrics {
    double width = 1.0;
    double height = 1.0;
    double unitsPerGap = 1.0;

    friend bool operator==(const AgogikaMetrics&, const AgogikaMetrics&) = default;
};
AgogikaMetrics agogikaMetrics(const QString& glyphName, const QImage* image);

// Draws the pending ornament of the note on the side away from its stem. A fermata is not
// drawn here: the note keeps it for drawFermatas.
void drawAgogika(Canvas& canvas, const KottaDrawState& state, const QPointF& headCentre,
                 bool stemDown, double gap, const QColor& ink);

} // namespace lumora
