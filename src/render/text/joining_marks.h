#pragma once

#include "render/text/paragraph.h"

#include <QColor>

namespace lumora {

class Canvas;
class TextMeasurer;

// Hyphens joining two syllables of one word that stand apart (pulled apart by the notes or the
// chords over them), between `from` (where the first syllable's letters end) and `to` (where
// the next one's begin): about one per em of room, spread evenly, each at the height and
// thickness of the typeface's own hyphen in `style`, as long as it or as the room allows with
// the hyphen's side bearings kept free (in a narrower room, a shorter hyphen in its middle).
// Nothing where the room is too narrow for a mark longer than it is thick, a pixel clear of
// the letters.
void paintJoiningHyphens(Canvas& canvas, const TextMeasurer& measurer, const TextStyle& style,
                         double from, double to, double baseline, const QColor& color);

} // namespace lumora
