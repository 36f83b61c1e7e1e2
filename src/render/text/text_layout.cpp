#include "render/text/text_layout.h"

#include "render/text/chord_band.h"
#include "render/text/visible_text.h"
#include "render/text/word_fitting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora {

namespace {

constexpr double kMinAutoFontSize = 8.0;

// One word with non-empty notation makes the whole line notation. The title is excluded even if it
// carries some.
bool isKottaLine(const TextContext& context, const RenderLine& line, bool isTitle) {
    if (isTitle || !context.notationShown())
        return false;
    return std::any_of(line.words.begin(), line.words.end(),
                       [](const WordToken& word) { return word.kotta && !word.kotta->isEmpty(); });
}

bool hasChord(const RenderLine& line) {
    return std::any_of(line.words.begin(), line.words.end(),
                       [](const WordToken& word) { return word.chord && !word.chord->isEmpty(); });
}

bool titleShown(const ProjectionGlobals& globals, const RecTextRecord& record) {
    return !globals.hideTitle && !record.title.isEmpty();
}

// Callers pass 0 or false for what does not affect their answer, so that requests differing only
// there share an entry. Width is expected already raised to the minimum of 40.
TextLayoutKey layoutKey(const TextContext& context, const RecTextRecord& record, double width,
                        double height, double fontSize, bool usePreferredBreaks) {
    return TextLayoutKey{width,
                         height,
                         fontSize,
                         usePreferredBreaks,
                         LayoutParams::of(context.globals, context.settings),
                         record.title,
                         record.lines};
}

// The strings a frame shows: the title when shown, then the record's lines.
QStringList frameStrings(const ProjectionGlobals& globals, const RecTextRecord& record) {
    QStringList strings;
    if (titleShown(globals, record))
        strings << record.title;
    strings << record.lines;
    return strings;
}

// The size below which the frame's body text is never set: auto-size's smallest, or the size
// asked for when the text keeps it.
double smallestBodySize(const ProjectionGlobals& globals) {
    const double requested = double(globals.fontSize);
    return globals.autoResize && requested > kMinAutoFontSize ? kMinAutoFontSize : requested;
}

// The frame's lines as the layout takes them: parsed from no more text than the area could show,
// with every word that is longer than the area can show at the smallest size it is set at cut
// there. No layout could show the rest, and
// measuring and splitting it is work a sender could make as large as it likes.
struct FrameLines {
    RenderLines lines;
    bool cut = false;
};

FrameLines frameLines(const TextContext& context, const RecTextRecord& record, QSizeF area) {
    // Before anything is parsed, the whole frame is cut to twice as many code units as the area
    // shows characters at auto-size's smallest size, each line counting as at least 32: room
    // for markup around every letter, and for a text at a fixed size scrolled through many
    // screens, but never the megabytes or the million lines a record may carry.
    constexpr qsizetype kLeastLineCost = 32;
    QStringList strings = frameStrings(context.globals, record);
    qsizetype budget = 2 * visibleCharacterBound(area, kMinAutoFontSize);
    bool trimmed = false;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        if (budget <= 0 && i > 0) {
            // Lines beyond the budget are left out altogether, not kept as empty rows.
            strings.resize(i);
            trimmed = true;
            break;
        }
        if (strings[i].size() > budget) {
            strings[i] = leadingCharacters(strings[i], budget);
            trimmed = true;
        }
        // A line costs more than its characters: it starts a row of its own.
        budget -= std::max(strings[i].size(), kLeastLineCost);
    }
    FrameLines result{parseRenderLines(strings, context.caches), trimmed};
    const bool hasTitle = titleShown(context.globals, record);
    const double body = smallestBodySize(context.globals);
    for (size_t i = 0; i < result.lines.size(); ++i) {
        const double size =
            hasTitle && i == 0 ? titleFontSizeFor(context.globals, body) : clampedPixelSize(body);
        const qsizetype limit = visibleCharacterBound(area, size);
        std::optional<RenderLine> cut;
        const std::vector<WordToken>& words = result.lines[i]->words;
        for (size_t w = 0; w < words.size(); ++w) {
            if (words[w].text.size() <= limit)
                continue;
            QString kept = leadingCharacters(words[w].text, limit);
            if (kept.size() == words[w].text.size())
                continue;
            if (!cut)
                cut = *result.lines[i];
            cut->words[w].text = std::move(kept);
        }
        if (cut) {
            result.lines[i] = std::make_shared<const RenderLine>(std::move(*cut));
            result.cut = true;
        }
    }
    return result;
}

// The measures of a frame's parsed lines, taken when first needed: a size search lays the same
// lines out at every size it tries.
using ParsedLineUnits = std::vector<std::optional<LineUnits>>;

std::shared_ptr<PreparedTextLayout> buildPreparedLayout(const TextContext& context, double width,
                                                        const RecTextRecord& record,
                                                        const RenderLines& parsed,
                                                        bool usePreferredBreaks, double fontSize,
                                                        ParsedLineUnits& units);

AutoSizeResult searchAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame);

} // namespace

// With titleSize 12 the title asks for 30, and a body size of 24 lowers it to 24. The outer clamp
// keeps the floor: a body size of 6 still gives a title of 8.
double titleFontSizeFor(const ProjectionGlobals& globals, double fontSize) {
    const double fromTitle = std::clamp(double(globals.titleSize) * 2.5, 8.0, 72.0);
    return std::clamp(std::min(fromTitle, fontSize), 8.0, 72.0);
}

std::shared_ptr<const PreparedTextLayout> prepareTextLayout(const TextContext& context, QSizeF size,
                                                            const TextFrame& frame,
                                                            bool usePreferredBreaks,
                                                            double fontSize) {
    const double width = std::max(size.width(), 40.0);
    const TextLayoutKey key =
        layoutKey(context, frame.record, width, size.height(), fontSize, usePreferredBreaks);
    if (const auto* cached = context.caches.preparedLayouts.find(key))
        return *cached;
    const RenderLines parsed =
        frameLines(context, frame.record, QSizeF(width, size.height())).lines;
    ParsedLineUnits units(parsed.size());
    std::shared_ptr<const PreparedTextLayout> frozen = buildPreparedLayout(
        context, width, frame.record, parsed, usePreferredBreaks, fontSize, units);
    context.caches.preparedLayouts.insert(key, frozen);
    return frozen;
}

namespace {

std::shared_ptr<PreparedTextLayout> buildPreparedLayout(const TextContext& context, double width,
                                                        const RecTextRecord& record,
                                                        const RenderLines& parsed,
                                                        bool usePreferredBreaks, double fontSize,
                                                        ParsedLineUnits& units) {
    auto layout = std::make_shared<PreparedTextLayout>();
    layout->hasTitle = titleShown(context.globals, record);
    layout->titleFontSize = titleFontSizeFor(context.globals, fontSize);
    layout->lines = parsed;

    const size_t count = layout->lines.size();
    layout->textRows.resize(count);
    layout->textRowBands.resize(count);
    layout->kottaLines.assign(count, false);
    layout->kottaRows.resize(count);
    layout->kottaStarts.resize(count);
    // Clef and key run on from one notation line to the next.
    KottaDrawState kottaState;
    layout->lineChordBands.assign(count, 0.0);
    layout->lineHeights.assign(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        const bool isTitle = layout->hasTitle && i == 0;
        const double lineFont = isTitle ? layout->titleFontSize : fontSize;
        if (isKottaLine(context, *layout->lines[i], isTitle)) {
            layout->kottaLines[i] = true;
            kottaState = kottaLineStartState(kottaState, *layout->lines[i]);
            KottaRows rows = buildKottaRows(context, layout->lines[i], kottaState, lineFont, width);
            layout->lines[i] = rows.line;
            layout->kottaRows[i] = std::move(rows.rows);
            layout->kottaStarts[i] = kottaState;
            kottaState = rows.end;
            layout->lineHeights[i] =
                measureTextRowExtent(context, *layout->lines[i], lineFont).height;
            continue;
        }
        if (!units[i])
            units[i] = measureLineUnits(context, *layout->lines[i]);
        if (isTitle) {
            // Chords written in the title stand in a band of its own above it.
            if (context.chordsShown() && hasChord(*layout->lines[i]))
                layout->lineChordBands[i] = lineChordBandHeight(context, *units[i], lineFont);
            layout->lineHeights[i] =
                measureTextRowExtent(context, *layout->lines[i], *units[i], lineFont).height;
            continue;
        }
        const double indent =
            context.globals.hCenter ? 0.0 : textContinuationIndent(context, lineFont);
        LineUnits refitted;
        const RenderLinePtr parsedLine = layout->lines[i];
        layout->lines[i] =
            splitOverlongWords(context, parsedLine, *units[i], lineFont, width, indent, &refitted);
        const RenderLine& line = *layout->lines[i];
        const LineUnits& fitted = layout->lines[i] == parsedLine ? *units[i] : refitted;
        if (context.chordsShown())
            layout->lineChordBands[i] = lineChordBandHeight(context, fitted, lineFont);
        layout->textRows[i] =
            buildTextRows(context, line, fitted, usePreferredBreaks, lineFont, width);
        for (const TextRowLayout& row : layout->textRows[i])
            layout->textRowBands[i].push_back(rowChordBandHeight(context, fitted, row, lineFont));
        const TextRowExtent extent = measureTextRowExtent(context, line, fitted, lineFont);
        layout->lineHeights[i] = extent.height;
        if (i + 1 == count)
            layout->trailingDescent = extent.descent;
    }

    // Below the last line its descent, unless it is the title alone or notation.
    const bool onlyTitle = layout->hasTitle && count == 1;
    if (count == 0 || onlyTitle || layout->kottaLines.back())
        layout->trailingDescent = 0.0;
    return layout;
}

} // namespace

double textBlockHeight(const TextContext& context, const PreparedTextLayout& layout,
                       double fontSize, std::optional<double> titleHeight) {
    const double spacing = context.spacingFactor();
    double height = 0.0;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const double lineHeight = layout.lineHeights[i];
        if (layout.hasTitle && i == 0) {
            height += layout.lineChordBands[i] + titleHeight.value_or(lineHeight) * spacing;
            continue;
        }
        if (layout.kottaLines[i]) {
            if (layout.hasTitle && i == 1)
                height += titleToKottaTransitionGap(context, spacing, fontSize,
                                                    titleHeight.value_or(layout.lineHeights[0]));
            height += kottaLineHeight(context, layout.kottaRows[i], fontSize);
            continue;
        }
        const std::vector<TextRowLayout>& rows = layout.textRows[i];
        if (rows.empty()) {
            height += layout.lineChordBands[i] + lineHeight * spacing;
            continue;
        }
        for (const double band : layout.textRowBands[i])
            height += band + lineHeight * spacing;
    }
    return height + layout.trailingDescent;
}

double measureTextRequiredHeightForFontSize(const TextContext& context, QSizeF size,
                                            const TextFrame& frame, bool usePreferredBreaks,
                                            double fontSize) {
    const TextLayoutKey key = layoutKey(context, frame.record, std::max(size.width(), 40.0),
                                        size.height(), fontSize, usePreferredBreaks);
    if (const double* cached = context.caches.textHeights.find(key))
        return *cached;
    const auto layout = prepareTextLayout(context, size, frame, usePreferredBreaks, fontSize);
    const double height = textBlockHeight(context, *layout, fontSize);
    context.caches.textHeights.insert(key, height);
    return height;
}

AutoSizeResult resolveAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame) {
    const double requested = double(context.globals.fontSize);
    // A requested size of 8 or less is returned unchanged, so 6 stays 6. This also guarantees that
    // the search's clamps, which run from 8 up to the requested size, have a lower bound below the
    // upper one.
    if (!context.globals.autoResize || !(requested > kMinAutoFontSize))
        return {requested, true};

    // The font size and break mode are left blank because the search chooses them; the requested
    // size is still in the key through its parameters. The height is included since it sets the
    // target.
    const TextLayoutKey key =
        layoutKey(context, frame.record, std::max(size.width(), 40.0), size.height(), 0.0, false);
    if (const auto* cached = context.caches.autoSizes.find(key))
        return {cached->first, cached->second};
    const AutoSizeResult result = searchAutoSize(context, size, frame);
    context.caches.autoSizes.insert(key, {result.fontSize, result.usePreferredBreaks});
    return result;
}

namespace {

// False when the frame's text certainly takes more than `target` at `fontSize`, and so at every
// larger size: a row holds no more than its width of words, so a line takes at least as many
// rows as its words are rows wide, each at least its line's advance. A word a little too wide
// for a row may be shrunk into one (to 0.62 of its size at the least); wider ones are cut into
// pieces of their own size. Only the words' own measures, taken once for the whole search, go
// into it: a text far too long for the screen is not laid out at every size the search tries.
bool mayFitAt(const TextContext& context, const RenderLines& lines, bool hasTitle,
              ParsedLineUnits& units, double fontSize, double width, double target) {
    constexpr double kLeastShrink = 0.62;
    const double spacing = context.spacingFactor();
    double least = 0.0;
    // The title is set smaller; only the body's lines count.
    for (size_t i = hasTitle ? 1 : 0; i < lines.size() && !(least > target); ++i) {
        const RenderLine& line = *lines[i];
        if (line.words.empty() || isKottaLine(context, line, false))
            continue;
        if (!units[i])
            units[i] = measureLineUnits(context, line);
        double lineWidth = 0.0;
        double advance = std::numeric_limits<double>::infinity();
        for (size_t w = 0; w < line.words.size(); ++w) {
            const UnitRun& plain = (*units[i])[w].plain;
            const double wordWidth = fontSize * plain.width;
            const bool mayShrink = wordWidth > width && !(wordWidth > width / kLeastShrink);
            const double scale = mayShrink ? kLeastShrink : 1.0;
            lineWidth += scale * wordWidth;
            advance = std::min(advance, scale * fontSize * plain.height * spacing);
        }
        least += std::floor(lineWidth / width) * advance;
    }
    return !(least > target);
}

AutoSizeResult searchAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame) {
    const double requested = double(context.globals.fontSize);
    const double target = 0.95 * size.height();
    const RecTextRecord& record = frame.record;
    const double lineCount =
        std::max(1.0, double(record.lines.size()) + (titleShown(context.globals, record) ? 1 : 0));
    const double largest =
        std::clamp(std::min(requested, target / lineCount), kMinAutoFontSize, requested);
    const double smallestFactor = std::clamp(kMinAutoFontSize / largest, 0.01, 1.0);

    // Each size tried is laid out afresh from the frame's measures: arithmetic only, nothing is
    // measured again and nothing of it is kept but the answer.
    const double width = std::max(size.width(), 40.0);
    const FrameLines lines = frameLines(context, record, QSizeF(width, size.height()));
    const RenderLines& parsed = lines.lines;
    ParsedLineUnits units(parsed.size());
    const auto fitsAt = [&](double fontSize, bool preferred) {
        const auto layout =
            buildPreparedLayout(context, width, record, parsed, preferred, fontSize, units);
        return textBlockHeight(context, *layout, fontSize) <= target;
    };
    // A word that even the smallest size cannot show whole fits at no size: nothing to search.
    if (lines.cut || !mayFitAt(context, parsed, titleShown(context.globals, record), units,
                               kMinAutoFontSize, width, target))
        return {kMinAutoFontSize, fitsAt(kMinAutoFontSize, true)};

    // Coarse steps of 5 % until something fits, then 0.5 % steps from just above that hit:
    // the result is the largest size on that grid that fits.
    double factor = 1.0;
    double step = 0.05;
    for (int iteration = 0; factor >= smallestFactor && iteration < 300; ++iteration) {
        const double candidate = std::clamp(largest * factor, kMinAutoFontSize, largest);
        const bool withPreferred = fitsAt(candidate, true);
        if (withPreferred || fitsAt(candidate, false)) {
            if (step == 0.005)
                return {candidate, withPreferred};
            factor += 0.05;
            step = 0.005;
        }
        factor -= step;
    }
    return {kMinAutoFontSize, fitsAt(kMinAutoFontSize, true)};
}

} // namespace

// Trimming happens once, before any measuring for this call, and not inside the search, which uses
// the same measures for each size. The final height request also leaves the layout at the chosen
// size in the cache, unless the height itself was already cached.
double measureTextRequiredHeight(const TextContext& context, QSizeF size, const TextFrame& frame) {
    context.metrics().trim(TextMetrics::kKeptBetweenFrames);
    const AutoSizeResult autoSize = resolveAutoSize(context, size, frame);
    return measureTextRequiredHeightForFontSize(context, size, frame, autoSize.usePreferredBreaks,
                                                autoSize.fontSize);
}

} // namespace lumora
