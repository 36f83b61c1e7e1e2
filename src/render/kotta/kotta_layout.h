#pragma once

#include "core/kotta/kotta_commands.h"
#include "render/text/text_context.h"
#include "render/text/text_painter.h"

#include <QColor>
#include <vector>

namespace lumora {

class Canvas;

// Rows of a notation line: a staff with the words' notes above their syllables, each word as
// wide as the larger of its text and its notation.

// Clef and key (commands and their width on a new state) drawn at the start of a row.
struct KottaRowPrefix {
    QString commands;
    double width = 0.0;

    friend bool operator==(const KottaRowPrefix&, const KottaRowPrefix&) = default;
};

struct KottaWordLayout {
    int tokenIndex = 0; // index of the word in the line
    double width = 0.0;
    // Where the syllable's text starts in its slot: after what its notation draws before its
    // first note or rest (a barline, a clef or key change), so that the text stands under it.
    double textOffset = 0.0;
    // Where the last note's head ends in the slot, when the syllable ends its word and is sung
    // to several notes: a line at the foot of its letters runs on to there (0 for none).
    double holdEnd = 0.0;

    friend bool operator==(const KottaWordLayout&, const KottaWordLayout&) = default;
};

struct KottaRowLayout {
    std::vector<KottaWordLayout> words;
    double width = 0.0;
    // The carried clef and key drawn before the first word.
    KottaRowPrefix prefix;
    // Clef, key and time commands taken out of the line's first word (first row only).
    KottaRowPrefix inlinePrefix;
    // A "-" is painted after the last word.
    bool endsWithHyphen = false;
    // Room for the chords above the row's staff (0 when it has none, or chords are hidden).
    double chordBand = 0.0;
    // Room added above the staff for notation reaching far above it (0 for most): its chords
    // stand above it, an inverted band covers it.
    double highNoteRoom = 0.0;
    // Room added between the staff and the words for notation far below the staff (0 for most).
    double lowNoteRoom = 0.0;
    // Where the staff ends, from the row's start, when the row's last command is a barline;
    // otherwise it runs the row's width.
    std::optional<double> staffWidth;

    friend bool operator==(const KottaRowLayout&, const KottaRowLayout&) = default;
};

// Where one word's text was painted.
struct KottaTextSlotLayout {
    int tokenIndex = 0;
    double left = 0.0;
    double right = 0.0;     // left + painted width
    double textRight = 0.0; // left + right edge of the word's own characters
    double baselineY = 0.0;
    bool tied = false;
    QColor color;      // the word's colour or the text colour
    QColor paintColor; // the highlight colour when highlighted, else `color`
};

// The rows of a notation line and the line as laid out: a word too wide for a row may have
// been replaced by a smaller copy.
struct KottaRows {
    std::vector<KottaRowLayout> rows;
    RenderLinePtr line;
    // The state after the line's last command: the clef and key the next line carries on with.
    KottaDrawState end;
};

// Vertical metrics, from the gap or the line's font size. A row block is, from the top: the
// ledger reserve, the staff, the staff-to-text gap, the row's text and the ledger reserve again;
// a row with notation far above the staff has its high-note room above that, a row with chords
// its chord band above all, and a row with notes far below the staff its low-note room between
// the staff and the text.
double kottaStaffHeight(double gap);
double kottaLedgerReserve(double gap);
double kottaStaffToTextGap(double gap);
double kottaRowTextHeight(const TextContext& context, double fontSize);
double kottaRowBlockHeight(const TextContext& context, double fontSize);
// Between a title line and a notation line after it.
double titleToKottaGap(const TextContext& context, double fontSize);
double titleToKottaTransitionGap(const TextContext& context, double spacing, double fontSize,
                                 double titleHeight);
// The gap of a line at `fontSize` with the painter's kottaArany.
double kottaLineGap(const TextContext& context, double fontSize);
// The room the closing barline of a line ending in "||" takes at the end of its last row: its
// strokes, and after them a margin where the staff has ended but an inverted band goes on, so
// that the thick stroke stands clear of the band's edge.
double kottaClosingBarlineWidth(double gap);
// Where the closing barline's thick stroke ends in the last row of such a line starting at
// `rowX`: the margin before the row's end.
double kottaClosingBarlineEnd(const KottaRowLayout& row, double rowX, double gap);
// How far an inverted band reaches past the barline that ends its staff.
double kottaBandMargin(double gap);
// How far above its staff's top line a row's notation may reach: three gaps, more with its
// high-note room. An inverted band covers it; chords stand above it.
double kottaRowReachAbove(const KottaRowLayout& row, double gap);

// Where one row of a notation line stands.
struct KottaRowPlace {
    double top = 0.0;      // the top of its block, chord band included
    double staffTop = 0.0; // the staff's top line
    double textTop = 0.0;  // the top of its words
};
// The rows of a notation line whose top is `top`, one below the other.
std::vector<KottaRowPlace> kottaRowPlaces(const TextContext& context,
                                          const std::vector<KottaRowLayout>& rows, double fontSize,
                                          double top);
// The height the line takes: its row blocks with their chord bands, one block when it has no
// rows.
double kottaLineHeight(const TextContext& context, const std::vector<KottaRowLayout>& rows,
                       double fontSize);

// Breaks a notation line into rows, measuring it from `start`, the state the line starts from
// (kottaLineStartState). Cached.
KottaRows buildKottaRows(const TextContext& context, const RenderLinePtr& line,
                         const KottaDrawState& start, double fontSize, double availableWidth);

// One clef-and-key prefix per row: row 0 keeps its own, every later row gets the clef and key in
// force after the rows before it, measured from `start`.
std::vector<KottaRowPrefix> resolveKottaRowPrefixes(const std::vector<KottaRowLayout>& rows,
                                                    const RenderLine& line,
                                                    const KottaDrawState& start, double gap);

// Where every row of the line starts: centred by the widest row with hCenter, else 0.
double kottaRowsStartX(const TextContext& context, const std::vector<KottaRowLayout>& rows,
                       double availableWidth);

// Indent of row `rowIndex` (0 for the first): the text's continuation indent, none centred.
double kottaContinuationIndent(const TextContext& context, int rowIndex, double fontSize);

// Paints one row's syllables under their notes, their connectors, ties and trailing hyphen.
std::vector<KottaTextSlotLayout>
paintKottaAlignedTextRow(const TextContext& context, Canvas& canvas, const RenderLine& line,
                         const std::vector<bool>& highlightFlags, const KottaRowLayout& row,
                         double x, double textTop, double fontSize, double firstOffset);

} // namespace lumora
