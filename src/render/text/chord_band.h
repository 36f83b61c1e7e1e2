#pragma once

#include "render/text/chord_renderer.h"
#include "render/text/text_context.h"
#include "render/text/word_fitting.h"

#include <QStringList>

namespace lumora {

class Canvas;

// Chords above the words: their style follows the display parameters, and each row reserves a
// band tall enough for its tallest chord.

// The chord written out with the display parameters' chord options.
ChordKey chordKey(const TextContext& context, const QString& text);

// The chord laid out in the chord style (text colour, the line's size × akkordArany / 100).
ChordLayout chordLayout(const TextContext& context, const QString& text, double fontSize);

// The chord's width and height as chordLayout lays it out. Chords measure in proportion to their
// size, so one measurement serves every size the font-size search tries.
QSizeF chordExtent(const TextContext& context, const QString& text, double fontSize);
// The same from the chord's extent at size 1 (TextMetrics::chord), when already looked up.
QSizeF chordExtent(const TextContext& context, const QString& text, std::optional<QSizeF> unit,
                   double fontSize);

// The least room between a chord and the next one on its row: half a space in the chord style.
double chordSpacing(const TextContext& context, double fontSize);
// The same from the width of a space at size 1 (TextMetrics::spaceUnit), when already looked up.
double chordSpacing(const TextContext& context, double spaceUnit, double fontSize);

// The tallest of the chords plus 2 (2 for none).
double chordBandHeightForFont(const TextContext& context, const QStringList& chords,
                              double fontSize);
double lineChordBandHeight(const TextContext& context, const RenderLine& line, double fontSize);
// 0 when chords are not shown.
double rowChordBandHeight(const TextContext& context, const RenderLine& line,
                          const TextRowLayout& row, double fontSize);
// The same from the measures of the line.
double lineChordBandHeight(const TextContext& context, const LineUnits& units, double fontSize);
double rowChordBandHeight(const TextContext& context, const LineUnits& units,
                          const TextRowLayout& row, double fontSize);

// Each word's chord with its bottom 2 above the row's top (x, y), starting above the word.
void paintChords(const TextContext& context, Canvas& canvas, const std::vector<WordToken>& words,
                 double x, double y, double fontSize);

} // namespace lumora
