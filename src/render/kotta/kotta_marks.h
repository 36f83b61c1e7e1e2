#pragma once

#include "core/kotta/kotta_commands.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

namespace lumora {

class Canvas;

// Marks that span several notes or hang on one: beams and flags, slurs, tuplet brackets and
// ornaments. Notes feed their heads and stems into the draw state; the closing commands and the
// end of every row turn what was collected into drawing. Everything is drawn in `ink`.

// Draws the stems collected in `state.beamStems` and the beam joining them (a lone stem gets a
// flag instead), then empties the list. `beamOpen` is left as it is. The beam runs from the first
// stem's end to the last one's, moved away from the heads where a stem would be too short;
// sixteenths get a second beam between neighbouring sixteenths, and a lone sixteenth a stub a
// head wide towards the note it belongs with.
void endBeam(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink);

// The flag at the end of a single eighth or sixteenth stem.
void drawStandaloneFlag(Canvas& canvas, const BeamStem& stem, double gap, const QColor& ink);
QRectF flagRect(bool stemDown, QChar duration, double stemX, double stemEndY, double gap);

// Adds a note to the slur; the first note after "(" starts the running slur.
void trackSlurPoint(KottaDrawState& state, const SlurPoint& note);
// Draws the running slur (bent below for "a"/"A", not at all for " ", above otherwise) and
// clears the slur state. `forcedDirection` is the closing command's argument; without it the
// direction of the opening command is used. The slur's ends stand off the first and last notes'
// ink (heads, and stems on the slur's side) and its inner edge passes clear of every note
// between them. A slur over one note alone is not drawn.
void endSlur(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink,
             std::optional<QChar> forcedDirection = std::nullopt);

// Adds a note to the running tuplet: its head centre x, the top of its ink, its head width.
void trackTupletPoint(KottaDrawState& state, double x, double inkTop, bool stemDown,
                      double headWidth);
// Draws the running tuplet's bracket and number above its notes, clear of their heads and
// stems (below the notes they would run into the words), and ends the tuplet.
void endTuplet(Canvas& canvas, KottaDrawState& state, double gap, const QColor& ink);

// The size of an ornament glyph and how many of its units make one gap: the image's pixel size
// when it is loaded, else the size the glyph is drawn to.
struct AgogikaMetrics {
    double width = 1.0;
    double height = 1.0;
    double unitsPerGap = 1.0;

    friend bool operator==(const AgogikaMetrics&, const AgogikaMetrics&) = default;
};
AgogikaMetrics agogikaMetrics(const QString& glyphName, const QImage* image);

// Draws the pending ornament of the note on the side away from its stem.
void drawAgogika(Canvas& canvas, const KottaDrawState& state, const QPointF& headCentre,
                 bool stemDown, double gap, const QColor& ink);

} // namespace lumora
