#pragma once

#include "render/text/paragraph.h"

#include <QColor>

namespace lumora {

class Canvas;
class TextMeasurer;

// Hyphens joining two syllables of one word that stand apart (pulled apart by the notes or the
// chords over them), between `from` (where the pen leaves the first syllable, `before`) and `to`
// (where it starts the next one, `after`): about one per em of room, spread evenly between the
// two syllables' ink, each at the height and thickness of the typeface's own hyphen in `style`,
// as long as it or as the room allows with the hyphen's side bearings kept free (in a narrower
// room, a shorter hyphen in the middle of the gap between the letters' ink). Nothing where the
// gap is too narrow for a mark longer than it is thick, a pixel clear of the letters.
void paintJoiningHyphens(Canvas& canvas, const TextMeasurer& measurer, const TextStyle& style,
                         double from, double to, double baseline, const QColor& color,
                         const QString& before, const QString& after);

} // namespace lumora
