#pragma once

#include "render/kotta/kotta_layout.h"
#include "render/projection_frame.h"
#include "render/text/text_context.h"

#include <QSizeF>
#include <memory>
#include <vector>

namespace lumora {

// Everything a text frame needs before it can be drawn at one size, font size and break mode:
// the parsed and fitted lines, their rows, chord bands and heights. Immutable and cached.
struct PreparedTextLayout {
    // The first line is the title.
    bool hasTitle = false;
    double titleFontSize = 0.0;
    // The title (when shown) and then the record's lines; text lines after word fitting.
    RenderLines lines;
    // Per line its rows; none for the title and for notation lines.
    std::vector<std::vector<TextRowLayout>> textRows;
    // Per row of `textRows` the chord band above it.
    std::vector<std::vector<double>> textRowBands;
    // Per line whether it is laid out as notation: a staff over its syllables.
    std::vector<bool> kottaLines;
    // Per notation line its rows; none for other lines.
    std::vector<std::vector<KottaRowLayout>> kottaRows;
    // Per notation line the state it is measured and drawn from (clef and key carried over).
    std::vector<KottaDrawState> kottaStarts;
    // Per line the chord band of the whole line; 0 for a title without chords, for notation
    // lines and when chords are hidden.
    std::vector<double> lineChordBands;
    // Per line the height of its one-row measuring paragraph: the advance of each of its rows.
    std::vector<double> lineHeights;
    // Descent below the last line's baseline, added at the bottom of the block.
    double trailingDescent = 0.0;
};

struct AutoSizeResult {
    double fontSize = 0.0;
    bool usePreferredBreaks = true;

    friend bool operator==(const AutoSizeResult&, const AutoSizeResult&) = default;
};

// The title's size: 2.5 × titleSize, never above the body size, always 8..72.
double titleFontSizeFor(const ProjectionGlobals& globals, double fontSize);

std::shared_ptr<const PreparedTextLayout> prepareTextLayout(const TextContext& context, QSizeF size,
                                                            const TextFrame& frame,
                                                            bool usePreferredBreaks,
                                                            double fontSize);

// The height the laid-out text takes, the last line's descent included. `titleHeight`, when
// given, replaces the title's one-row height (a title drawn wrapped to the width is taller).
double textBlockHeight(const TextContext& context, const PreparedTextLayout& layout,
                       double fontSize, std::optional<double> titleHeight = std::nullopt);

// The largest font size, searched downwards from the fontSize parameter, at which the text
// fits 95 % of the height, and whether preferred breaks could be kept at it.
AutoSizeResult resolveAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame);

double measureTextRequiredHeightForFontSize(const TextContext& context, QSizeF size,
                                            const TextFrame& frame, bool usePreferredBreaks,
                                            double fontSize);
double measureTextRequiredHeight(const TextContext& context, QSizeF size, const TextFrame& frame);

} // namespace lumora
