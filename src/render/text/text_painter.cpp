/*
 * Draws a text frame by recording it into a display list, caching that list under everything the
 * picture depends on, and replaying it. On a cache miss the layout pass picks the font size,
 * prepares the lines, works out the highlight flags, lays out the whole-paragraph lines and then
 * walks down the area, moving y on after each row. Each text row becomes one paragraph plus the
 * character offsets of its words. Tie arcs, joining hyphens and the closing dash find their places
 * through those offsets or through the words' measures, so the paragraph, offsets and display
 * strings have to come from the same build.
 */
#include "render/text/text_painter.h"

#include "render/canvas.h"
#include "render/color_conversion.h"
#include "render/display_list.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_painter.h"
#include "render/text/chord_band.h"
#include "render/text/joining_marks.h"
#include "render/text/text_layout.h"
#include "render/text/word_fitting.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

QColor wordColor(const TextContext& context, const WordToken& word) {
    return toQColor(word.color.value_or(context.globals.txtColor));
}

QColor paintColor(const TextContext& context, const WordToken& word, bool highlighted) {
    return highlighted ? toQColor(context.globals.hiColor) : wordColor(context, word);
}

// Copies the words in the order of the indices, which is the row's order; an index outside the
// line is left out.
std::vector<WordToken> wordsAt(const RenderLine& line, const std::vector<int>& indices) {
    std::vector<WordToken> words;
    words.reserve(indices.size());
    for (const int index : indices) {
        if (index >= 0 && size_t(index) < line.words.size())
            words.push_back(line.words[size_t(index)]);
    }
    return words;
}

// An index without a flag reads as not highlighted.
std::vector<bool> flagsAt(const std::vector<bool>& flags, const std::vector<int>& indices) {
    std::vector<bool> out;
    out.reserve(indices.size());
    for (const int index : indices)
        out.push_back(index >= 0 && size_t(index) < flags.size() && flags[size_t(index)]);
    return out;
}

// The whole line as one paragraph wrapped to the area (the title, and lines without rows), its
// words widened for their chords as a row's are, and the display strings it is made of.
struct WholeLine {
    TextRowPaintLayout layout;
    std::vector<QString> displays;
};

WholeLine wholeLine(const TextContext& context, const RenderLine& line,
                    const std::vector<bool>& highlighted, double fontSize, double width) {
    WholeLine out;
    if (line.words.empty()) {
        // A line without words still carries one empty run, so the layout is given the font size
        // and weight of the line.
        Paragraph empty;
        TextStyle style;
        style.pixelSize = fontSize;
        style.weight = context.globals.boldText ? 700 : 400;
        empty.runs.push_back({QString(), style});
        // An area narrower than 40 is laid out as if it were 40 wide.
        empty.maxWidth = std::max(width, 40.0);
        out.layout.paragraph = context.measurer.layOut(empty);
        return out;
    }
    out.layout = buildTextRowPaintLayout(context, line.words, highlighted, fontSize, &out.displays,
                                         std::max(width, 40.0));
    return out;
}

} // namespace

// Numbers the words in reading order and flags those up to wordToHighlight. With "A" glued to
// "men" and then "is", the numbers are 1, 1 and 2, so a value of 1 lights "A" and "men", and 0
// lights nothing.
HighlightFlags highlightFlags(const RenderLines& lines, bool hasTitle, quint32 wordToHighlight) {
    HighlightFlags flags(lines.size());
    // Runs on across lines, so a word's number counts from the start of the body and not from its
    // own line.
    quint64 counter = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<WordToken>& words = lines[i]->words;
        flags[i].assign(words.size(), false);
        // The title keeps its all-false flags and leaves the counter at zero for the first body
        // line.
        if (hasTitle && i == 0)
            continue;
        // The first non-blank word of a line counts as a new word, even when the line above ended
        // without a space.
        bool previousEndedWithSpace = true;
        for (size_t w = 0; w < words.size(); ++w) {
            // A blank word neither raises the counter nor changes whether the next word is glued;
            // it just takes the state of the number reached so far.
            if (!words[w].text.trimmed().isEmpty()) {
                if (previousEndedWithSpace)
                    ++counter;
                previousEndedWithSpace = words[w].addSpaceAfter;
            }
            flags[i][w] = wordToHighlight >= 1 && counter <= wordToHighlight;
        }
    }
    return flags;
}

TextRowPaintLayout buildTextRowPaintLayout(const TextContext& context,
                                           const std::vector<WordToken>& rowWords,
                                           const std::vector<bool>& highlighted, double fontSize,
                                           std::vector<QString>* displayStrings,
                                           std::optional<double> maxWidth) {
    std::vector<QString> own;
    // Callers that need the padded strings pass a vector; for the others a local one serves, since
    // the offsets and the paragraph are built from the strings either way.
    std::vector<QString>& displays = displayStrings ? *displayStrings : own;
    displays.clear();
    displays.reserve(rowWords.size());
    TextRowPaintLayout out;
    int start = 0;
    for (const WordToken& word : rowWords) {
        displays.push_back(wordLayoutDisplay(context, word, fontSize));
        // The end comes from the word's own text but the next start from the whole display string.
        // A two-letter word displayed with three characters of padding covers 0 to 2, and the next
        // word starts at 5. This relies on the display string beginning with the word's own text.
        out.wordLayouts.push_back(
            {start, start + int(word.text.size()), word.tie, wordColor(context, word)});
        start += int(displays.back().size());
    }
    // The paragraph takes the very strings the offsets were counted from; other strings here would
    // shift each later word's boxes.
    Paragraph paragraph = wordParagraph(
        context, rowWords, fontSize, [&](size_t i) { return displays[i]; },
        [&](size_t i) {
            // A flag list shorter than the row leaves the remaining words in their own colour.
            return paintColor(context, rowWords[i], i < highlighted.size() && highlighted[i]);
        });
    paragraph.maxWidth = maxWidth;
    out.paragraph = context.measurer.layOut(paragraph);
    return out;
}

namespace {

// From the left edge of a word's own characters to their right edge in a painted row (its space
// and padding excluded); none when they have no box.
std::optional<std::pair<double, double>> wordTextSpan(const TextRowPaintLayout& layout,
                                                      size_t index) {
    const TextWordLayout& word = layout.wordLayouts[index];
    const std::vector<QRectF> boxes = layout.paragraph.boxesForRange(word.start, word.end);
    if (boxes.empty())
        return std::nullopt;
    return std::pair(boxes.front().left(), boxes.back().right());
}

bool isSyllable(const WordToken& word) {
    return !word.isControlPlaceholder() && !word.text.trimmed().isEmpty();
}

// Where a chord's padding opens a gap inside a word (between two of its glued pieces), hyphens
// join the two sides, so that the word still reads as one.
// Rows of more words than this find their words' spans from the words' own measures: asking the
// laid-out row costs in proportion to the words before the one asked about, so a row of hundreds
// of glued syllables would cost their square.
constexpr size_t kWordsAskedOfTheLayout = 64;

// The spans of every word's own characters in a row of many words, one after another from the
// row's start, each as wide as the layout measured it.
std::vector<std::optional<std::pair<double, double>>>
measuredTextSpans(const TextContext& context, const TextRowPaintLayout& layout,
                  const std::vector<WordToken>& rowWords, double fontSize) {
    std::vector<std::optional<std::pair<double, double>>> spans;
    spans.reserve(rowWords.size());
    // Needs a paragraph with at least one line; paintWordConnectors returns earlier when there is
    // none.
    double left = layout.paragraph.lines().front().x;
    for (const WordToken& word : rowWords) {
        const TextStyle style = wordTextStyle(context, word, fontSize);
        const double size = clampedPixelSize(style.pixelSize);
        // The own width is measured without space or padding, while the step to the next word uses
        // the display width. With an own width of 20 and a display width of 35, the span ends at
        // 20 and the next one starts at 35, which leaves a gap of 15 for the hyphens.
        const double own =
            size * context.metrics()
                       .run(context.measurer,
                            StyledString{word.text, false, false, style.weight >= 700, word.italic})
                       .width;
        // Each word gets a span here, blank ones included, so the result has one entry per word
        // and can be indexed like the row.
        spans.emplace_back(std::pair(left, left + own));
        left += measureWordDisplayWidth(context, word, fontSize);
    }
    return spans;
}

// Looks at each pair of neighbouring words and fills the gap between them with hyphens when they
// are glued syllables pushed apart by padding. Coordinates inside the paragraph are relative to
// it, so x and y are added on the way out.
void paintWordConnectors(const TextContext& context, Canvas& canvas,
                         const TextRowPaintLayout& layout, const std::vector<WordToken>& rowWords,
                         const std::vector<bool>& highlighted, const std::vector<QString>& displays,
                         double x, double y, double fontSize) {
    const ParagraphLayout& paragraph = layout.paragraph;
    if (paragraph.lines().empty())
        return;
    const ParagraphLine& line = paragraph.lines().front();
    const double baseline = y + line.y + line.ascent;
    // A row of 64 words still asks the layout; from 65 on all spans are computed up front in one
    // pass.
    const auto measured = rowWords.size() > kWordsAskedOfTheLayout
                              ? measuredTextSpans(context, layout, rowWords, fontSize)
                              : std::vector<std::optional<std::pair<double, double>>>();
    const auto spanOf = [&](size_t i) {
        // An empty list means the spans were not computed beforehand, as a row long enough for
        // that has at least one entry.
        return measured.empty() ? wordTextSpan(layout, i) : measured[i];
    };
    // Written as i + 1 < size because size - 1 would wrap around for an empty row.
    for (size_t i = 0; i + 1 < rowWords.size(); ++i) {
        const WordToken& word = rowWords[i];
        // A space after the word means the two are separate words, and blank words or control
        // placeholders have no letters to join.
        if (word.addSpaceAfter || !isSyllable(word) || !isSyllable(rowWords[i + 1]))
            continue;
        if (displays[i].size() <= word.text.size()) // no padding: the pieces touch
            continue;
        const auto span = spanOf(i);
        const auto next = spanOf(i + 1);
        if (!span || !next)
            continue;
        // The hyphens belong to the left piece: they take its style and its highlight, even when
        // the right piece has another colour.
        paintJoiningHyphens(canvas, context.measurer, wordTextStyle(context, word, fontSize),
                            x + span->second, x + next->first, baseline,
                            paintColor(context, word, i < highlighted.size() && highlighted[i]),
                            word.text, rowWords[i + 1].text);
    }
}

} // namespace

void paintTextRow(const TextContext& context, Canvas& canvas,
                  const std::vector<WordToken>& rowWords, const std::vector<bool>& highlighted,
                  const RenderLine& line, const std::vector<int>& wordIndices, bool hyphenAfter,
                  double x, double y, double fontSize) {
    std::vector<QString> displays;
    const TextRowPaintLayout layout =
        buildTextRowPaintLayout(context, rowWords, highlighted, fontSize, &displays);
    canvas.drawParagraph(QPointF(x, y), layout.paragraph);
    // The ties get the whole line and the row's indices as well, because an arc may go on in the
    // row above or below.
    paintTieUnderlines(canvas, layout, line, wordIndices, x, y, fontSize);
    paintWordConnectors(context, canvas, layout, rowWords, highlighted, displays, x, y, fontSize);
    if (!hyphenAfter || rowWords.empty())
        return;
    // The dash of a row broken at a soft hyphen, right after the last syllable's letters (before
    // any room its chord takes), in its size, weight and colour.
    const WordToken& last = rowWords.back();
    TextStyle style = wordTextStyle(context, last, fontSize);
    style.color = paintColor(context, last, !highlighted.empty() && highlighted.back());
    Paragraph dash;
    dash.runs.push_back({QStringLiteral("-"), style});
    const auto span = wordTextSpan(layout, rowWords.size() - 1);
    // When the last word has no box, the dash falls back to the end of the paragraph.
    const double left = span ? span->second : layout.paragraph.width();
    canvas.drawParagraph(QPointF(x + left, y), context.measurer.layOut(dash));
}

// Gathers neighbouring tied words of the row into runs and draws one arc under each run, from the
// first word's left edge to the last word's right edge.
void paintTieUnderlines(Canvas& canvas, const TextRowPaintLayout& rowLayout, const RenderLine& line,
                        const std::vector<int>& wordIndices, double x, double y, double fontSize) {
    const ParagraphLayout& paragraph = rowLayout.paragraph;
    if (paragraph.lines().empty())
        return;
    const ParagraphLine& first = paragraph.lines().front();
    const double baseline = first.y + first.ascent;
    const double descent = first.descent;

    // The arc's strokes thicken with the size; above 14 px its top lifts a little below the
    // baseline so that it clears the letters.
    const double t1 = std::max(0.08 * fontSize, 1.0);
    const double t2 = std::max(0.045 * fontSize, 1.0);
    // At 14 px or less the lift is 0. At 24 px it is 1, and at 40 px the growth of 2.6 is capped
    // by the stroke term, 3.2 - 0.9 = 2.3.
    const double lift =
        std::min(std::max((fontSize - 14.0) / 10.0, 0.0), std::max(t1 - t2 / 2.0, 0.0));

    const std::vector<TextWordLayout>& words = rowLayout.wordLayouts;
    // Takes a 64-bit index so that callers can ask for the word before the first or after the last
    // and simply get false.
    const auto tiedInLine = [&](qint64 index) {
        return index >= 0 && size_t(index) < line.words.size() && line.words[size_t(index)].tie;
    };
    // Words and indices are read in parallel, so the walk stops at the shorter list.
    const size_t count = std::min(words.size(), wordIndices.size());
    size_t runStart = 0;
    while (runStart < count) {
        if (!words[runStart].tie) {
            ++runStart;
            continue;
        }
        size_t runEnd = runStart;
        while (runEnd + 1 < count && words[runEnd + 1].tie)
            ++runEnd;

        const TextWordLayout& firstWord = words[runStart];
        const TextWordLayout& lastWord = words[runEnd];
        const std::vector<QRectF> firstBoxes =
            paragraph.boxesForRange(firstWord.start, firstWord.end);
        const std::vector<QRectF> lastBoxes = paragraph.boxesForRange(lastWord.start, lastWord.end);
        if (!firstBoxes.empty() && !lastBoxes.empty()) {
            const qint64 firstIndex = wordIndices[runStart];
            const qint64 lastIndex = wordIndices[runEnd];
            // Only an arc touching the edge of the row can join another row. If words 4 and 5 are
            // tied and the row breaks between them, the upper row ends open because 5 is tied, and
            // the lower row starts open because 4 is.
            const bool joinLeft = runStart == 0 && firstIndex > 0 && tiedInLine(firstIndex - 1);
            const bool joinRight = runEnd == count - 1 && tiedInLine(lastIndex + 1);
            // The edges go in as bottom, right, left, top. The arc hangs from just under the
            // baseline to the font's descent and takes the first word's own colour, not the
            // highlight.
            paintTieUnderline(canvas, firstWord.color, joinLeft, joinRight, y + baseline + descent,
                              x + lastBoxes.back().right(), x + firstBoxes.front().left(),
                              y + baseline + lift);
        }
        // The word after the run is untied or past the end, so the search can go on from there.
        runStart = runEnd + 1;
    }
}

// Traces the outer edge from left to right and the inner edge back, then fills the shape between
// them. The lowest point is the apex; at a joined end it sits on that end, so the half beyond it
// shrinks to nothing and is replaced by a straight line.
void paintTieUnderline(Canvas& canvas, const QColor& color, bool joinLeft, bool joinRight,
                       double bottom, double right, double left, double top) {
    // Written as a negation so that a NaN edge is turned away too, along with an empty or reversed
    // span.
    if (!(right > left))
        return;
    const double e = std::max(bottom - top, 1.0);
    // With both ends joined the apex is the left edge, and the shape becomes a straight band
    // across the whole width.
    const double apex = joinLeft ? left : joinRight ? right : (left + right) / 2.0;
    // The curve handles stay under half of their side's width, so they cannot cross in a narrow
    // arc. For a closed arc 10 wide and 8 high the apex is at 5 and both handles are 2.25 instead
    // of 8.
    const double hl = std::min(e, (apex - left) * 0.45);
    const double hr = std::min(e, (right - apex) * 0.45);
    // Depth of the inner edge at the apex. With a height of 10 it lies 7.2 below the top, so the
    // arc is 2.8 thick there and thins out to a point at a closed end.
    const double m = top + 0.72 * e;
    const double o = top + 0.55 * e;

    QPainterPath path;
    // Outer edge, left then right half.
    if (joinLeft) {
        path.moveTo(left, bottom);
    } else {
        path.moveTo(left, top);
        path.cubicTo(left + hl, top + hl, apex - hl, bottom, apex, bottom);
    }
    if (joinRight)
        path.lineTo(right, bottom);
    else
        path.cubicTo(apex + hr, bottom, right - hr, top + hr, right, top);
    // Inner edge back, right half then left half.
    if (joinRight)
        path.lineTo(right, m);
    else
        path.cubicTo(right - hr, o, apex + hr, m, apex, m);
    if (joinLeft)
        path.lineTo(left, m);
    else
        path.cubicTo(apex - hl, m, left + hl, o, left, top);
    // At a joined left end this draws the upright cut from the inner edge to the bottom; at a
    // closed one the path is already back at its starting point.
    path.closeSubpath();
    canvas.fillPath(path, color);
}

namespace {

void layOutAndDrawText(const TextContext& context, Canvas& canvas, QSizeF size,
                       const TextFrame& frame);

} // namespace

void drawTextFrame(const TextContext& context, Canvas& canvas, QSizeF size,
                   const TextFrame& frame) {
    // Everything the drawing depends on: the area, every display parameter, the two local
    // settings the painter reads, whether the notation glyphs are there, the device transform
    // and the text.
    const RecTextRecord& record = frame.record;
    const QTransform device = canvas.deviceTransform();
    // Only the fractional part of the device offset counts, so moving the text by whole pixels
    // finds the same drawing: offsets of 10.25 and 37.25 both give 0.25. Flooring keeps the part
    // non-negative, so -0.25 gives 0.75. Anything new that affects the picture has to join this
    // key, or an outdated drawing is replayed.
    const TextDrawingKey key{size,
                             context.globals,
                             context.settings.receiverUseAkkord,
                             context.settings.receiverUseKotta,
                             KottaAssets::instance().isLoaded(),
                             {device.m11(), device.m12(), device.m21(), device.m22(),
                              device.dx() - std::floor(device.dx()),
                              device.dy() - std::floor(device.dy())},
                             record.title,
                             record.lines};
    if (const auto* cached = context.caches.drawings.find(key)) {
        canvas.drawDisplayList(*cached);
        return;
    }
    // Done before the layout starts, since clearing the measures midway would make it measure the
    // same words again. A cached frame returns above and leaves the store as it is.
    context.metrics().trim(TextMetrics::kKeptBetweenFrames);
    auto drawing = std::make_shared<DisplayList>(device);
    layOutAndDrawText(context, *drawing, size, frame);
    // From here on the list is shared as const: the cache and the canvas replay it, and nothing
    // records into it any more.
    std::shared_ptr<const DisplayList> drawn = std::move(drawing);
    context.caches.drawings.insert(key, drawn);
    canvas.drawDisplayList(drawn);
}

namespace {

void layOutAndDrawText(const TextContext& context, Canvas& canvas, QSizeF size,
                       const TextFrame& frame) {
    const double width = size.width();
    const double height = size.height();
    const ProjectionGlobals& g = context.globals;

    const AutoSizeResult autoSize = resolveAutoSize(context, size, frame);
    const double bodySize = autoSize.fontSize;
    // The size and the choice of breaks come from the same auto-size result and have to be passed
    // on together, as the size was picked for those breaks.
    const auto layout =
        prepareTextLayout(context, size, frame, autoSize.usePreferredBreaks, bodySize);
    // Flags are built from the prepared lines, so they share their line and word indices with the
    // rows painted below.
    const HighlightFlags highlights =
        highlightFlags(layout->lines, layout->hasTitle, g.wordToHighlight);
    const double spacing = context.spacingFactor();

    // The title and lines without rows are painted as whole paragraphs wrapped to the area.
    std::vector<std::optional<WholeLine>> paragraphs(layout->lines.size());
    // These paragraphs are laid out before anything is drawn because the title's real height goes
    // into the block height, which decides where the first line starts.
    for (size_t i = 0; i < layout->lines.size(); ++i) {
        const bool isTitle = layout->hasTitle && i == 0;
        if (isTitle || (layout->textRows[i].empty() && !layout->kottaLines[i]))
            paragraphs[i] = wholeLine(context, *layout->lines[i], highlights[i],
                                      isTitle ? layout->titleFontSize : bodySize, width);
    }
    std::optional<double> titleHeight;
    if (layout->hasTitle && !paragraphs.empty() && paragraphs[0])
        titleHeight = paragraphs[0]->layout.paragraph.height();

    const double blockHeight = textBlockHeight(context, *layout, bodySize, titleHeight);
    // Centring a block taller than the area gives a negative start: 800 in a height of 600 starts
    // at -100 and overflows equally at both ends. Without centring the text starts 8 below the
    // top.
    double y = g.vCenter ? (height - blockHeight) / 2.0 : 8.0;
    // A text too long for the screen overflows it. Rows that neither the area nor the area turned
    // by a quarter (about its centre) shows are not drawn.
    const double viewTop = std::min(0.0, (height - width) / 2.0);
    const double viewBottom = std::max(height, (height + width) / 2.0);
    const auto outOfView = [&](double top, double bottom) {
        return bottom < viewTop || top > viewBottom;
    };

    for (size_t i = 0; i < layout->lines.size(); ++i) {
        const RenderLine& line = *layout->lines[i];
        const bool isTitle = layout->hasTitle && i == 0;
        const double lineFont = isTitle ? layout->titleFontSize : bodySize;
        if (layout->kottaLines[i]) {
            // The extra gap applies only when the line right under the title is a notation line.
            if (layout->hasTitle && i == 1)
                y += titleToKottaTransitionGap(context, spacing, bodySize,
                                               titleHeight.value_or(layout->lineHeights[0]));
            // The painter returns the height it used, which moves y on to the next line.
            y += paintKottaLine(context, canvas, line, layout->kottaRows[i], layout->kottaStarts[i],
                                highlights[i], y, lineFont, width);
            continue;
        }
        if (paragraphs[i]) {
            const ParagraphLayout& paragraph = paragraphs[i]->layout.paragraph;
            const double band = layout->lineChordBands[i];
            const double x0 = g.hCenter ? (width - paragraph.width()) / 2.0 : 0.0;
            canvas.drawParagraph(QPointF(x0, y + band), paragraph);
            // Connectors stand on the first line's baseline: a wrapped line gets none.
            if (paragraph.lines().size() == 1)
                paintWordConnectors(context, canvas, paragraphs[i]->layout, line.words,
                                    highlights[i], paragraphs[i]->displays, x0, y + band, lineFont);
            paintChords(context, canvas, line.words, x0, y + band, lineFont);
            // The spacing factor stretches the text height but not the chord band above it.
            y += band + paragraph.height() * spacing;
            continue;
        }
        for (size_t r = 0; r < layout->textRows[i].size(); ++r) {
            const TextRowLayout& row = layout->textRows[i][r];
            const double band = layout->textRowBands[i][r];
            const double advance = band + layout->lineHeights[i] * spacing;
            // The test allows two line heights below the band, so parts reaching under the row
            // still count as visible. A skipped row moves y on by the same advance as a painted
            // one, so the rows after it keep their places.
            if (outOfView(y, y + band + 2.0 * layout->lineHeights[i])) {
                y += advance;
                continue;
            }
            // A centred row is placed by its width alone; the indent applies only to left-aligned
            // text.
            const double x = g.hCenter ? (width - row.width) / 2.0 : row.indent;
            const std::vector<WordToken> rowWords = wordsAt(line, row.wordIndices);
            // Text and chords get the same x and the same y below the band, so the chords line up
            // with the words they belong to.
            paintTextRow(context, canvas, rowWords, flagsAt(highlights[i], row.wordIndices), line,
                         row.wordIndices, row.hyphenAfter, x, y + band, lineFont);
            paintChords(context, canvas, rowWords, x, y + band, lineFont);
            y += advance;
        }
    }
}

} // namespace

} // namespace lumora
