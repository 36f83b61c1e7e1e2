#pragma once

#include "render/kotta/kotta_layout.h"

#include <optional>

namespace lumora {

class Canvas;

// Draws a notation line: every row's staff and, word by word, the commands of the payloads
// (clefs, keys, time signatures, notes with accidentals, ledger lines, stems, flags, dots,
// rests, barlines, beams, slurs, tuplets, ornaments) in the ink colour. `textTop` is the text
// top of row 0; rows follow `rowBlockHeight` apart.
void paintKotta(const TextContext& context, Canvas& canvas, const RenderLine& line,
                const std::vector<KottaRowLayout>& rows, double textTop, double rowBlockHeight,
                double fontSize, double availableWidth, double indent);

// The colour notation is drawn in: the background colour when inverted, else the text colour.
QColor kottaInkColor(const ProjectionGlobals& globals);

// Draws one trimmed payload with its first command at `x`, each command as wide as measuring
// it says, over the text whose top is `textTop`. A payload that takes no width draws nothing
// and leaves `state` as it was.
void drawSimpleKotta(Canvas& canvas, const QString& payload, KottaDrawState& state, double x,
                     double textTop, double gap, const QColor& ink);

// Draws one command at `x` on the staff whose top line is at `staffTop`, changing `state` as
// the drawing pass does.
void drawKottaCommand(Canvas& canvas, const KottaCommand& command, KottaDrawState& state, double x,
                      double staffTop, double gap, const QColor& ink);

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
