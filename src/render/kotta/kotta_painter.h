#pragma once

#include "render/kotta/kotta_layout.h"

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

} // namespace lumora
