#pragma once

#include "render/kotta/kotta_layout.h"

#include <optional>

namespace lumora {

class Canvas;

// Draws a notation line whose top is `top` (kottaRowPlaces places its rows): every row's staff
// and, word by word, the commands of the payloads (clefs, keys, time signatures, notes with
// accidentals, ledger lines, stems, flags, dots, rests, barlines, beams, slurs, tuplets,
// ornaments) in the ink colour, from `start`, the state the line starts from. Staff and ledger
// lines lie on whole device pixels.
void paintKotta(const TextContext& context, Canvas& canvas, const RenderLine& line,
                const std::vector<KottaRowLayout>& rows, const KottaDrawState& start, double top,
                double fontSize, double availableWidth, double indent);

// Draws a whole notation line with its top at `top`: the notation, each row's syllables under
// their notes and each chord above its syllable, over the row's staff. Returns the height it
// takes (kottaLineHeight).
double paintKottaLine(const TextContext& context, Canvas& canvas, const RenderLine& line,
                      const std::vector<KottaRowLayout>& rows, const KottaDrawState& start,
                      const std::vector<bool>& highlighted, double top, double fontSize,
                      double availableWidth);

// What the notation of a row draws, measured by drawing it from `start` with `prefixes` as
// paintKotta does (on whole logical pixels; a device grid moves it by less than a pixel): how far
// above the staff's top line and below its bottom line it reaches (heads, accidentals, ledger
// lines, stems, flags, beams, tuplets, ornaments, slurs and ties), and where its staff ends
// (from the row's start) when its last command is a barline.
struct KottaRowInk {
    double above = 0.0;
    double below = 0.0;
    std::optional<double> staffEnd;
};
std::vector<KottaRowInk> kottaRowsInk(const RenderLine& line,
                                      const std::vector<KottaRowLayout>& rows,
                                      const std::vector<KottaRowPrefix>& prefixes,
                                      const KottaDrawState& start, double gap);

// The colour notation is drawn in: the background colour when inverted, else the text colour.
QColor kottaInkColor(const ProjectionGlobals& globals);

// Draws one trimmed payload (a syllable's) with its first command at `x` on the staff whose top
// line is at `staffTop`, its commands placed over `room` (the syllable's width) as
// placeKottaPayload places them. Commands that draw nothing still change the state. A compact
// chain of heads starts afresh with every payload. Returns where a barline that is the payload's
// last command ends (the right edge of its ink, as it landed on the device).
std::optional<double> drawSimpleKotta(Canvas& canvas, const QString& payload, KottaDrawState& state,
                                      double x, double staffTop, double gap, const QColor& ink,
                                      double room = 0.0);

// Draws one command at `x` on the staff whose top line is at `staffTop`, changing `state` as
// the drawing pass does. Returns the right edge of the ink of a barline that can end a staff
// (any but the tick and the partial barline).
std::optional<double> drawKottaCommand(Canvas& canvas, const KottaCommand& command,
                                       KottaDrawState& state, double x, double staffTop, double gap,
                                       const QColor& ink);

// The box of a rest glyph relative to (x, staffTop); none for an unknown rest.
struct KottaRestGeometry {
    double dx = 0.0;
    double dy = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const KottaRestGeometry&, const KottaRestGeometry&) = default;
};
std::optional<KottaRestGeometry> kottaRestGeometry(QChar rest, double gap);

// The vertical extent of a barline over the lowest `lineCount` staff lines.
struct KottaBarBounds {
    double top = 0.0;
    double bottom = 0.0;

    friend bool operator==(const KottaBarBounds&, const KottaBarBounds&) = default;
};
KottaBarBounds kottaBarBounds(int lineCount, double staffTop, double gap);

} // namespace lumora
