#pragma once

#include "render/text/text_context.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace lumora {

// Measuring words, fitting words that are wider than a row, and breaking a line into rows.
// Every width is that of a word's display string: its text, the space after it, and the room
// its chord needs.

// The line's font size times the word's scale (clamped to 0.1..1.0).
double effectiveWordFontSize(const WordToken& word, double fontSize);

// The style a word is measured and drawn in (its colour and decorations left to the caller).
TextStyle wordTextStyle(const TextContext& context, const WordToken& word, double fontSize);

// The word's text, a space when one follows, and NO-BREAK SPACEs until it is wider than its chord
// by the least room between two chords (when chords are shown).
QString wordLayoutDisplay(const TextContext& context, const WordToken& word, double fontSize);

double measureWordDisplayWidth(const TextContext& context, const WordToken& word, double fontSize);
double measureHyphenDisplayWidth(const TextContext& context, const WordToken& word,
                                 double fontSize);

// The hanging indent of a wrapped line's later rows: `leftIndent` spaces.
double textContinuationIndent(const TextContext& context, double fontSize);

WordToken copyWithFontScale(const WordToken& word, double scale);

// One proportional step down in scale, or none when the word must not shrink or still does
// not fit.
std::optional<WordToken> shrinkWordToFitWidth(const TextContext& context, const WordToken& word,
                                              double fontSize, double maxWidth, double minScale,
                                              double currentWidth);

// The word cut, left to right, into the longest pieces that fit `maxWidth`; a lone character
// that does not fit is scaled down (to half at most).
std::vector<WordToken> splitWordToFitWidth(const TextContext& context, const WordToken& word,
                                           double fontSize, double maxWidth);

// The line with every word wider than a continuation row shrunk or split; the same line when
// nothing had to change.
RenderLinePtr splitOverlongWords(const TextContext& context, const RenderLinePtr& line,
                                 double fontSize, double width, double indent);

// The rows of a line wrapped to `width`, breaking at the markup's break opportunities. No row is
// wider than the width it is drawn at, unless a single word is (see splitOverlongWords).
std::vector<TextRowLayout> buildTextRows(const TextContext& context, const RenderLine& line,
                                         bool usePreferredBreaks, double fontSize, double width);

// A row of a line: as high as the whole line set on one row, with the descent of that row.
struct TextRowExtent {
    double height = 0.0;
    double descent = 0.0;
};
// The tallest of the line's words (an empty line: one empty row in the line's style).
TextRowExtent measureTextRowExtent(const TextContext& context, const RenderLine& line,
                                   double fontSize);

struct WordUnits;

// What cutting a word into pieces measures, kept with the word for the whole size search: its
// letters (grapheme clusters), the width at size 1 of each run of them tried, and the measures
// of each piece made. A search cuts the same word at dozens of sizes.
struct WordPieceMeasures {
    // Where each letter starts in the word's text, and the text's end.
    std::vector<qsizetype> bounds;
    // By first letter and letter count.
    QHash<quint64, double> runUnits;
    QHash<quint64, std::shared_ptr<const WordUnits>> pieceUnits;
};

// A word measured at font size 1 (see TextMetrics): fitting it at any size multiplies these.
struct WordUnits {
    // Its text and the space after it.
    UnitRun plain;
    // The chord that needs room above it (trimmed), empty when none is shown; then its extent at
    // size 1, the word followed by one NO-BREAK SPACE, and one NO-BREAK SPACE alone.
    QString chord;
    QSizeF chordUnit;
    // The chord as written when it is not empty and chords are shown, and its extent at size 1:
    // what the chord band above the word must hold.
    QString bandChord;
    QSizeF bandChordUnit;
    double padded = 0.0;
    double noBreakSpace = 0.0;
    // A regular space at size 1: the least room between this chord and the next.
    double spaceUnit = 0.0;
    // Its own letters and a dash after them (a word with a soft hyphen after it).
    double dashEnd = 0.0;
    // Made when the word is first cut; shared by the copies of these measures.
    mutable std::shared_ptr<WordPieceMeasures> pieces;
};
using LineUnits = std::vector<WordUnits>;

WordUnits measureWordUnits(const TextContext& context, const WordToken& word);
LineUnits measureLineUnits(const TextContext& context, const RenderLine& line);

// The same as the functions above, from a line's measures, which a size search takes once.
std::vector<WordToken> splitWordToFitWidth(const TextContext& context, const WordToken& word,
                                           const WordUnits& units, double fontSize, double maxWidth,
                                           std::vector<WordUnits>* pieceUnits);
// `fittedUnits` receives the measures of the fitted line when it is not `line` itself.
RenderLinePtr splitOverlongWords(const TextContext& context, const RenderLinePtr& line,
                                 const LineUnits& units, double fontSize, double width,
                                 double indent, LineUnits* fittedUnits);
std::vector<TextRowLayout> buildTextRows(const TextContext& context, const RenderLine& line,
                                         const LineUnits& units, bool usePreferredBreaks,
                                         double fontSize, double width);
TextRowExtent measureTextRowExtent(const TextContext& context, const RenderLine& line,
                                   const LineUnits& units, double fontSize);

// The words' text runs as painted: each word in its style, colour and decorations.
// `display(i)` gives word i's string; `colorOf(i)` its colour.
template <typename Display, typename ColorOf>
Paragraph wordParagraph(const TextContext& context, const std::vector<WordToken>& words,
                        double fontSize, Display&& display, ColorOf&& colorOf) {
    Paragraph paragraph;
    paragraph.alignment = context.globals.hCenter ? TextAlignment::Center : TextAlignment::Left;
    paragraph.runs.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        TextStyle style = wordTextStyle(context, words[i], fontSize);
        style.underline = words[i].underline;
        style.strike = words[i].strike;
        style.color = colorOf(i);
        paragraph.runs.push_back({display(i), style});
    }
    return paragraph;
}

} // namespace lumora
