#pragma once

#include "render/projection_frame.h"
#include "render/text/text_context.h"

#include <QSizeF>
#include <vector>

namespace lumora {

class Canvas;

// Where one word of a painted row stands in the row's paragraph.
struct TextWordLayout {
    // Offset of the word's display string in the paragraph's text (UTF-16 code units).
    int start = 0;
    // `start` plus the length of the word's own text: its trailing space and chord padding are
    // not part of it.
    int end = 0;
    bool tie = false;
    // The word's own colour, never the highlight colour.
    QColor color;
};

struct TextRowPaintLayout {
    ParagraphLayout paragraph;
    std::vector<TextWordLayout> wordLayouts;
};

// Per line of a prepared layout, one flag per word: drawn in the highlight colour.
using HighlightFlags = std::vector<std::vector<bool>>;

// Draws a text frame over its background into an area of `size`: the title and lines at the size
// auto-size picked, placed vertically, with chords, soft-hyphen dashes, tie arcs and the
// sender's progress highlight.
void drawTextFrame(const TextContext& context, Canvas& canvas, QSizeF size, const TextFrame& frame);

// The first `wordToHighlight` words of the body, counting glued fragments and the pieces of a
// split word as one word; the title is never counted.
HighlightFlags highlightFlags(const RenderLines& lines, bool hasTitle, quint32 wordToHighlight);

// The row as one paragraph of its words' display strings, wrapped to `maxWidth` when that is
// given; `displayStrings`, when given, receives them.
TextRowPaintLayout buildTextRowPaintLayout(const TextContext& context,
                                           const std::vector<WordToken>& rowWords,
                                           const std::vector<bool>& highlighted, double fontSize,
                                           std::vector<QString>* displayStrings = nullptr,
                                           std::optional<double> maxWidth = std::nullopt);

void paintTextRow(const TextContext& context, Canvas& canvas,
                  const std::vector<WordToken>& rowWords, const std::vector<bool>& highlighted,
                  const RenderLine& line, const std::vector<int>& wordIndices, bool hyphenAfter,
                  double x, double y, double fontSize);

void paintTieUnderlines(Canvas& canvas, const TextRowPaintLayout& rowLayout, const RenderLine& line,
                        const std::vector<int>& wordIndices, double x, double y, double fontSize);

// One tie arc: a crescent hanging from `top` to `bottom` between `left` and `right`, pointed
// at a closed end and cut square at an end that joins a neighbouring row's arc.
void paintTieUnderline(Canvas& canvas, const QColor& color, bool joinLeft, bool joinRight,
                       double bottom, double right, double left, double top);

} // namespace lumora
