#include "render/kotta/kotta_layout.h"

#include "render/canvas.h"
#include "render/color_conversion.h"
#include "render/kotta/kotta_marks.h"
#include "render/kotta/kotta_painter.h"
#include "render/text/chord_band.h"
#include "render/text/joining_marks.h"
#include "render/text/word_fitting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora {

namespace {

// The least width a row is fitted to.
constexpr double kMinRowWidth = 8.0;

// Gaps a row's notation may reach above its staff without room of its own: an inverted band
// covers that much, and chords stand above it.
constexpr double kReachAbove = 3.0;
// Gaps between the notation's ink and the edge of an inverted band: above its highest ink, and
// after the closing barline.
constexpr double kBandMargin = 0.5;

// Shrinking an over-wide word: the smallest scale, the tolerance of a fit and the precision of
// the search.
constexpr double kMinShrinkScale = 0.55;
constexpr double kFitTolerance = 0.5;
constexpr double kShrinkPrecision = 0.005;

QString trimmedPayload(const WordToken& word) {
    return word.kotta ? word.kotta->trimmed() : QString();
}

// A size as the rows key holds it: hundredths of a pixel, every non-number the same.
qint64 keySize(double value) {
    if (!std::isfinite(value))
        return std::numeric_limits<qint64>::min();
    return qint64(std::llround(std::clamp(value, -1e15, 1e15) * 100.0));
}

// A word's scale as the rows key holds it: thousandths, every non-number the same.
qint64 keyScale(double value) {
    if (!std::isfinite(value))
        return std::numeric_limits<qint64>::min();
    return qint64(std::llround(std::clamp(value, -1e12, 1e12) * 1000.0));
}

// What of a word shapes the rows: its text, style, breaks, size, notation and chord.
bool sameForRows(const WordToken& a, const WordToken& b) {
    return a.text == b.text && a.bold == b.bold && a.italic == b.italic &&
           a.addSpaceAfter == b.addSpaceAfter && a.addBreakAfter == b.addBreakAfter &&
           a.addPreferredBreakAfter == b.addPreferredBreakAfter &&
           a.addSoftHyphenAfter == b.addSoftHyphenAfter &&
           keyScale(a.fontScale) == keyScale(b.fontScale) && a.kotta == b.kotta &&
           a.chord == b.chord;
}

// Everything the rows of a line depend on.
KottaRowsKey kottaRowsKey(const TextContext& context, const RenderLinePtr& line,
                          const KottaDrawState& start, double fontSize, double availableWidth) {
    const ProjectionGlobals& g = context.globals;
    KottaRowsKey key;
    key.fontSize = keySize(fontSize);
    key.width = keySize(availableWidth);
    key.hCenter = g.hCenter;
    key.leftIndent = g.leftIndent;
    key.boldText = g.boldText;
    key.kottaArany = g.kottaArany;
    key.chordsShown = context.chordsShown();
    key.akkordArany = g.akkordArany;
    key.akkordNotation = g.akkordNotation;
    key.akkordOptionalSeventh = g.akkordOptionalSeventh;
    key.akkordMinorAsDash = g.akkordMinorAsDash;
    key.start = start;
    key.line = line;
    size_t hash = qHashMulti(0, key.fontSize, key.width, key.hCenter, key.leftIndent, key.boldText,
                             key.kottaArany, key.chordsShown, key.akkordArany, key.akkordNotation,
                             key.akkordOptionalSeventh, key.akkordMinorAsDash, start.clef,
                             start.keySignature, start.endsWithDoubleBar, start.pendingAccidental,
                             start.duration, start.dotted, start.compact);
    for (const WordToken& word : line->words) {
        hash = qHashMulti(hash, word.text, word.bold, word.italic, word.addSpaceAfter,
                          word.addBreakAfter, word.addPreferredBreakAfter, word.addSoftHyphenAfter,
                          keyScale(word.fontScale), word.kotta.value_or(QString()),
                          word.kotta.has_value(), word.chord.value_or(QString()),
                          word.chord.has_value());
    }
    key.hash = hash;
    return key;
}

KottaRowPrefix prefixFor(const QString& commands, double gap) {
    if (commands.isEmpty())
        return {};
    return {commands, kottaRawWidth(commands, gap)};
}

KottaRowPrefix prefixForState(const KottaDrawState& state, double gap) {
    return prefixFor(kottaRowPrefixCommandsForState(state), gap);
}

// Moves `state` past the word's commands as well as returning their width. A running state must
// therefore go through the words in order and once each; resolveKottaRowPrefixes calls this for
// the state alone and ignores the width.
double commandsWidth(const WordToken& word, KottaDrawState& state, double gap) {
    return measureKottaCommands(parseKottaCommands(trimmedPayload(word)), state, gap);
}

// The room a syllable's notation draws before its first note or rest: its text starts there.
double leadOf(const QString& payload, const KottaDrawState& state, double gap) {
    return placeKottaPayload(parseKottaCommands(payload), state, gap, 0.0).lead;
}

// A slot's width: its notation's, or its text's from where the text starts, whichever is more.
double slotWidth(double textWidth, double lead, double notationWidth) {
    return std::max(lead + textWidth, notationWidth);
}

// The width of the slot of `word` whose text is `textWidth` wide, its notation measured on
// `state`, which it advances.
double measureSlot(const WordToken& word, KottaDrawState& state, double gap, double textWidth) {
    const QList<KottaCommand> commands = parseKottaCommands(trimmedPayload(word));
    const KottaPayloadPlacement placement = placeKottaPayload(commands, state, gap, 0.0);
    for (const KottaCommand& command : commands)
        applyKottaCommandState(command, state);
    return slotWidth(textWidth, placement.lead, placement.width);
}

// The one-line paragraph "Ag" at the font size: the height and baseline of a row's text.
ParagraphLayout referenceRow(const TextContext& context, double fontSize) {
    // The text is fixed so that the height and baseline are the same for every row at this size,
    // whatever letters its words contain.
    TextStyle style;
    style.pixelSize = fontSize;
    style.weight = context.globals.boldText ? 700 : 400;
    Paragraph paragraph;
    paragraph.runs.push_back({QStringLiteral("Ag"), style});
    return context.measurer.layOut(paragraph);
}

// A smaller copy of `word` that fits `available`, or none.
std::optional<WordToken> shrinkKottaWordToFit(const TextContext& context, const WordToken& word,
                                              double fontSize, double width, double available) {
    const double s = word.fontScale;
    // Assumes that width grows in proportion to scale. A word at scale 1 that is 200 wide with 150
    // available gets 0.75; with 100 available the result would be 0.5, which is raised to the
    // minimum of 0.55.
    const double estimate = std::clamp(available / width * s, kMinShrinkScale, 1.0);
    const auto textWidth = [&](const WordToken& candidate) {
        return measureWordDisplayWidth(context, candidate, fontSize);
    };
    const WordToken candidate = copyWithFontScale(word, estimate);
    // The first test is plain arithmetic and spares a measurement. The second measures the text
    // alone, which can be narrower than `width`, since that may have come from the word's
    // notation.
    if (width * estimate <= available + kFitTolerance ||
        textWidth(candidate) <= available + kFitTolerance)
        return candidate;

    // Scales above 1 draw as 1: searching up to 1 keeps the search finite.
    double lo = kMinShrinkScale;
    double hi = std::min(s, 1.0);
    std::optional<WordToken> best;
    // Bisection for the largest scale that fits, relying on a larger scale not being narrower.
    // `best` holds the last probe that fitted. The range is at most 0.45 wide, so it falls below
    // the precision after seven halvings or fewer.
    while (hi - lo > kShrinkPrecision) {
        const double mid = (lo + hi) / 2.0;
        WordToken probe = copyWithFontScale(word, mid);
        if (textWidth(probe) <= available + kFitTolerance) {
            best = std::move(probe);
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (best)
        return best;
    // Nothing fitted, but the estimate is still noticeably smaller than the word's own scale, so
    // it is returned although the word stays too wide.
    if (estimate < s - 0.001)
        return candidate;
    return std::nullopt;
}

// How much lower than usual the words of a row must stand so that notation reaching `below`
// under the staff's bottom line stays clear of them: the staff-to-text gap holds what reaches
// less far; a fifth of a gap keeps it off the letters.
double lowNoteRoom(double below, double gap) {
    return std::max(0.0, below + 0.2 * gap - kottaStaffToTextGap(gap));
}

// Where each syllable's text starts in its slot and how far a held last syllable's line runs:
// the row's payloads placed over their slots from the state each starts from, as drawing places
// them.
void placeSlotTexts(std::vector<KottaRowLayout>& rows, const RenderLine& line,
                    const KottaDrawState& start, double gap) {
    KottaDrawState state = start;
    const int lastWord = int(line.words.size()) - 1;
    for (KottaRowLayout& row : rows) {
        if (!row.prefix.commands.isEmpty())
            measureKottaCommands(parseKottaCommands(row.prefix.commands), state, gap);
        for (std::size_t slot = 0; slot < row.words.size(); ++slot) {
            KottaWordLayout& layout = row.words[slot];
            layout.textOffset = 0.0;
            layout.holdEnd = 0.0;
            if (layout.tokenIndex < 0 || layout.tokenIndex > lastWord)
                continue;
            const WordToken& word = line.words[std::size_t(layout.tokenIndex)];
            QString payload = trimmedPayload(word);
            if (slot == 0 && !row.inlinePrefix.commands.isEmpty()) {
                measureKottaCommands(parseKottaCommands(row.inlinePrefix.commands), state, gap);
                if (payload.startsWith(row.inlinePrefix.commands))
                    payload = payload.mid(row.inlinePrefix.commands.size());
            }
            const QList<KottaCommand> commands = parseKottaCommands(payload);
            const KottaPayloadPlacement placement =
                placeKottaPayload(commands, state, gap, layout.width);
            layout.textOffset = placement.lead;
            const bool endsWord = word.addSpaceAfter || layout.tokenIndex == lastWord;
            if (endsWord && placement.notes >= 2 && placement.lastHeadRight)
                layout.holdEnd = *placement.lastHeadRight;
            measureKottaCommands(commands, state, gap);
        }
    }
}

// The rows with their resolved prefixes, the inline prefix of the first row, their widths (the
// last with the closing barline of a line ending in "||"), the room their notation takes above
// and below the staff, and their chord bands.
void applyKottaRowPrefixes(const TextContext& context, std::vector<KottaRowLayout>& rows,
                           const RenderLine& line, const KottaDrawState& start, double fontSize,
                           double gap) {
    if (rows.empty())
        return;
    const std::vector<KottaRowPrefix> prefixes = resolveKottaRowPrefixes(rows, line, start, gap);
    for (size_t r = 0; r < rows.size(); ++r) {
        KottaRowLayout& row = rows[r];
        row.prefix = prefixes[r];
        row.inlinePrefix = {};
        if (r == 0 && row.prefix.commands.isEmpty() && !row.words.empty()) {
            const int index = row.words.front().tokenIndex;
            if (index >= 0 && size_t(index) < line.words.size()) {
                const WordToken& word = line.words[size_t(index)];
                const QString payload = trimmedPayload(word);
                const QString inlineCommands = leadingInlineKottaPrefix(payload);
                if (!inlineCommands.isEmpty()) {
                    row.inlinePrefix = prefixFor(inlineCommands, gap);
                    const double rest =
                        std::max(kottaRawWidth(payload, gap) - row.inlinePrefix.width, 0.0);
                    KottaDrawState afterPrefix;
                    measureKottaCommands(parseKottaCommands(inlineCommands), afterPrefix, gap);
                    const double lead =
                        leadOf(payload.mid(inlineCommands.size()), afterPrefix, gap);
                    row.words.front().width =
                        slotWidth(measureWordDisplayWidth(context, word, fontSize), lead, rest);
                }
            }
        }
        double width = row.prefix.width + row.inlinePrefix.width;
        for (const KottaWordLayout& slot : row.words)
            width += slot.width;
        if (r + 1 == rows.size() && start.endsWithDoubleBar)
            width += kottaClosingBarlineWidth(gap);
        row.width = width;

        row.chordBand = 0.0;
        if (context.chordsShown()) {
            QStringList chords;
            for (const KottaWordLayout& slot : row.words) {
                if (slot.tokenIndex < 0 || size_t(slot.tokenIndex) >= line.words.size())
                    continue;
                const std::optional<QString>& chord = line.words[size_t(slot.tokenIndex)].chord;
                if (chord && !chord->trimmed().isEmpty())
                    chords << chord->trimmed();
            }
            // A gap more than the chords need: notes above the staff reach past its ledger
            // reserve, and an inverted band past that.
            if (!chords.isEmpty())
                row.chordBand = chordBandHeightForFont(context, chords, fontSize) + gap;
        }
    }

    placeSlotTexts(rows, line, start, gap);

    // Where the rows' notation reaches, drawn as it will be drawn: what goes higher than the
    // reach every row has gets room of its own, with a margin; what goes lower than the staff
    // and the staff-to-text gap hold pushes the words down. A row whose last command is a
    // barline ends its staff there.
    const std::vector<KottaRowInk> ink = kottaRowsInk(line, rows, prefixes, start, gap);
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r].highNoteRoom = std::max(0.0, ink[r].above + (kBandMargin - kReachAbove) * gap);
        rows[r].lowNoteRoom = lowNoteRoom(ink[r].below, gap);
        rows[r].staffWidth = ink[r].staffEnd;
    }
}

// A cached layout for `line`: its rows, with the caller's line carrying the cached words' scales
// (the key holds everything but the words' colours and decorations, which are the caller's).
KottaRows fromCache(const KottaRows& cached, const RenderLinePtr& line) {
    if (!cached.line || cached.line->words.size() != line->words.size())
        return {cached.rows, line, cached.end};
    std::optional<std::vector<WordToken>> words;
    for (size_t i = 0; i < line->words.size(); ++i) {
        const double scale = cached.line->words[i].fontScale;
        const double own = line->words[i].fontScale;
        if (scale == own || (std::isnan(scale) && std::isnan(own)))
            continue;
        if (!words)
            words = line->words;
        (*words)[i].fontScale = scale;
    }
    if (!words)
        return {cached.rows, line, cached.end};
    return {cached.rows, std::make_shared<const RenderLine>(RenderLine{std::move(*words)}),
            cached.end};
}

} // namespace

bool operator==(const KottaRowsKey& a, const KottaRowsKey& b) {
    if (a.hash != b.hash || a.fontSize != b.fontSize || a.width != b.width ||
        a.hCenter != b.hCenter || a.leftIndent != b.leftIndent || a.boldText != b.boldText ||
        a.kottaArany != b.kottaArany || a.chordsShown != b.chordsShown ||
        a.akkordArany != b.akkordArany || a.akkordNotation != b.akkordNotation ||
        a.akkordOptionalSeventh != b.akkordOptionalSeventh ||
        a.akkordMinorAsDash != b.akkordMinorAsDash || !(a.start == b.start))
        return false;
    if (a.line == b.line)
        return true;
    if (!a.line || !b.line || a.line->words.size() != b.line->words.size())
        return false;
    return std::equal(a.line->words.begin(), a.line->words.end(), b.line->words.begin(),
                      sameForRows);
}

double kottaStaffHeight(double gap) {
    return 4.0 * gap;
}

double kottaLedgerReserve(double gap) {
    return 2.0 * gap;
}

// Proportional to the line gap but at least 4: a gap of 5 gives 11, while a gap of 1.5 would give
// 3.3 and is raised to 4.
double kottaStaffToTextGap(double gap) {
    return std::max(2.2 * gap, 4.0);
}

double kottaRowTextHeight(const TextContext& context, double fontSize) {
    return referenceRow(context, fontSize).height();
}

double kottaRowBlockHeight(const TextContext& context, double fontSize) {
    // The ledger reserve is counted twice. With a line gap of 5 the parts are 20 + 10 + 11 + 10 =
    // 51, plus the height of the text.
    const double gap = kottaLineGap(context, fontSize);
    return kottaStaffHeight(gap) + kottaLedgerReserve(gap) + kottaStaffToTextGap(gap) +
           kottaRowTextHeight(context, fontSize) + kottaLedgerReserve(gap);
}

double titleToKottaGap(const TextContext& context, double fontSize) {
    return std::max(1.5 * kottaLineGap(context, fontSize), 10.0);
}

// Adds back the part of the title's height that a spacing below 1 takes away: a title 40 high with
// spacing 0.8 adds 8. At a spacing of 1 or more nothing is added.
double titleToKottaTransitionGap(const TextContext& context, double spacing, double fontSize,
                                 double titleHeight) {
    return titleToKottaGap(context, fontSize) + std::max(0.0, titleHeight * (1.0 - spacing));
}

double kottaLineGap(const TextContext& context, double fontSize) {
    return kottaLineGap(fontSize, double(context.globals.kottaArany));
}

double kottaClosingBarlineWidth(double gap) {
    // A third of a gap before the thin stroke, the thin and the thick stroke with room between
    // them, then the margin.
    return 0.35 * gap + kottaThinBarWidth(gap) / 2.0 + 0.3 * gap + kottaThickBarWidth(gap) +
           kBandMargin * gap;
}

double kottaClosingBarlineEnd(const KottaRowLayout& row, double rowX, double gap) {
    return rowX + row.width - kBandMargin * gap;
}

double kottaBandMargin(double gap) {
    return kBandMargin * gap;
}

double kottaRowReachAbove(const KottaRowLayout& row, double gap) {
    return kReachAbove * gap + row.highNoteRoom;
}

std::vector<KottaRowPlace> kottaRowPlaces(const TextContext& context,
                                          const std::vector<KottaRowLayout>& rows, double fontSize,
                                          double top) {
    const double gap = kottaLineGap(context, fontSize);
    const double block = kottaRowBlockHeight(context, fontSize);
    std::vector<KottaRowPlace> places;
    places.reserve(rows.size());
    for (const KottaRowLayout& row : rows) {
        KottaRowPlace place;
        place.top = top;
        place.staffTop = top + row.chordBand + row.highNoteRoom + kottaLedgerReserve(gap);
        place.textTop =
            place.staffTop + kottaStaffHeight(gap) + kottaStaffToTextGap(gap) + row.lowNoteRoom;
        places.push_back(place);
        top += row.chordBand + row.highNoteRoom + block + row.lowNoteRoom;
    }
    return places;
}

double kottaLineHeight(const TextContext& context, const std::vector<KottaRowLayout>& rows,
                       double fontSize) {
    const double block = kottaRowBlockHeight(context, fontSize);
    if (rows.empty())
        return block;
    double height = 0.0;
    for (const KottaRowLayout& row : rows)
        height += row.chordBand + row.highNoteRoom + block + row.lowNoteRoom;
    return height;
}

KottaRows buildKottaRows(const TextContext& context, const RenderLinePtr& line,
                         const KottaDrawState& start, double fontSize, double availableWidth) {
    if (!line)
        return {};
    const KottaRowsKey key = kottaRowsKey(context, line, start, fontSize, availableWidth);
    if (const auto* cached = context.caches.kottaRows.find(key))
        return fromCache(**cached, line);

    const double gap = kottaLineGap(context, fontSize);
    const double available = availableWidth >= kMinRowWidth ? availableWidth : kMinRowWidth;
    const double indent = kottaContinuationIndent(context, 1, fontSize);

    KottaDrawState working = start;
    working.endsWithDoubleBar = lineEndsWithDoubleBar(*line);

    double leadWidth = 0.0;
    if (!line->words.empty()) {
        const QString lead = leadingInlineKottaPrefix(trimmedPayload(line->words.front()));
        if (!lead.isEmpty())
            leadWidth = kottaRawWidth(lead, gap);
    }

    KottaRowPrefix prefix =
        lineRequestsCarryPrefix(*line) ? prefixForState(working, gap) : KottaRowPrefix{};
    double rowWidth = prefix.width;
    const double firstAvailable = std::max(available - leadWidth, kMinRowWidth);
    const double otherAvailable = std::max(available - indent, kMinRowWidth);

    std::vector<WordToken> words = line->words;
    bool shrunkAny = false;
    std::vector<KottaRowLayout> rows;
    KottaRowLayout current;
    std::vector<KottaWordLayout> unit;
    double unitWidth = 0.0;
    std::optional<KottaDrawState> unitStart;

    const auto closeRow = [&](bool allowHyphen) {
        const WordToken& last = words[size_t(current.words.back().tokenIndex)];
        current.endsWithHyphen = allowHyphen && last.addSoftHyphenAfter;
        current.width = rowWidth;
        if (current.endsWithHyphen)
            current.width += measureHyphenDisplayWidth(context, last, fontSize);
        current.prefix = prefix;
        current.inlinePrefix = {};
        rows.push_back(std::move(current));
        current = KottaRowLayout{};
    };

    const int count = int(words.size());
    for (int i = 0; i < count; ++i) {
        if (!unitStart)
            unitStart = working;
        const WordToken& word = words[size_t(i)];
        const double textWidth = measureWordDisplayWidth(context, word, fontSize);
        const double width = measureSlot(word, working, gap, textWidth);
        unit.push_back({i, width});
        unitWidth += width;
        // The closing barline of a line ending in "||" stands at the end of its last row.
        const double closing =
            i == count - 1 && working.endsWithDoubleBar ? kottaClosingBarlineWidth(gap) : 0.0;
        if (!word.addBreakAfter && !word.addSoftHyphenAfter && i != count - 1)
            continue; // no break opportunity: the next word joins the unit

        const double rowAvailable = rows.empty() ? firstAvailable : otherAvailable;
        if (!current.words.empty() && rowWidth + unitWidth + closing > rowAvailable) {
            closeRow(true);
            prefix = prefixForState(*unitStart, gap);
            rowWidth = prefix.width;
        }
        if (current.words.empty() && unit.size() == 1 && unitWidth + closing > rowAvailable) {
            const auto shrunk = shrinkKottaWordToFit(context, word, fontSize, unitWidth,
                                                     std::max(rowAvailable - closing, 1.0));
            // A candidate at the word's own scale changes nothing.
            if (shrunk && !(*shrunk == word)) {
                words[size_t(i)] = *shrunk;
                shrunkAny = true;
                // The commands once more from the state before the word: the same width as
                // above, and the working state is already past them.
                KottaDrawState again = *unitStart;
                unitWidth =
                    measureSlot(words[size_t(i)], again, gap,
                                measureWordDisplayWidth(context, words[size_t(i)], fontSize));
                unit.front().width = unitWidth;
            }
        }
        current.words.insert(current.words.end(), unit.begin(), unit.end());
        rowWidth += unitWidth;
        unit.clear();
        unitWidth = 0.0;
        unitStart.reset();
    }
    if (!current.words.empty())
        closeRow(false);

    const RenderLinePtr laidOut =
        shrunkAny ? std::make_shared<const RenderLine>(RenderLine{std::move(words)}) : line;
    KottaDrawState lineStart = start;
    lineStart.endsWithDoubleBar = working.endsWithDoubleBar;
    applyKottaRowPrefixes(context, rows, *laidOut, lineStart, fontSize, gap);

    KottaRows result{std::move(rows), laidOut, working};
    context.caches.kottaRows.insert(key, std::make_shared<const KottaRows>(result));
    return result;
}

std::vector<KottaRowPrefix> resolveKottaRowPrefixes(const std::vector<KottaRowLayout>& rows,
                                                    const RenderLine& line,
                                                    const KottaDrawState& start, double gap) {
    std::vector<KottaRowPrefix> prefixes;
    if (rows.empty())
        return prefixes;
    prefixes.reserve(rows.size());
    KottaDrawState state = start;
    if (!rows.front().prefix.commands.isEmpty())
        measureKottaCommands(parseKottaCommands(rows.front().prefix.commands), state, gap);
    prefixes.push_back(rows.front().prefix);
    for (size_t r = 1; r < rows.size(); ++r) {
        for (const KottaWordLayout& slot : rows[r - 1].words) {
            if (slot.tokenIndex >= 0 && size_t(slot.tokenIndex) < line.words.size())
                commandsWidth(line.words[size_t(slot.tokenIndex)], state, gap);
        }
        prefixes.push_back(prefixForState(state, gap));
    }
    return prefixes;
}

// Centres the rows as one block by the widest of them, so that they share a left edge: with 500
// available and rows of 300 and 420 it returns 40. A row wider than the space gives a negative
// start.
double kottaRowsStartX(const TextContext& context, const std::vector<KottaRowLayout>& rows,
                       double availableWidth) {
    if (!context.globals.hCenter)
        return 0.0;
    if (rows.empty())
        return availableWidth / 2.0;
    double widest = rows.front().width;
    for (const KottaRowLayout& row : rows)
        widest = std::max(widest, row.width);
    return (availableWidth - widest) / 2.0;
}

double kottaContinuationIndent(const TextContext& context, int rowIndex, double fontSize) {
    if (rowIndex <= 0 || context.globals.hCenter)
        return 0.0;
    return textContinuationIndent(context, fontSize);
}

std::vector<KottaTextSlotLayout>
paintKottaAlignedTextRow(const TextContext& context, Canvas& canvas, const RenderLine& line,
                         const std::vector<bool>& highlightFlags, const KottaRowLayout& row,
                         double x, double textTop, double fontSize, double firstOffset) {
    const ProjectionGlobals& g = context.globals;
    std::vector<KottaTextSlotLayout> placed;
    std::vector<bool> highlighted;
    // Where each placed syllable's held notes end (its line runs on to there), 0 for none.
    std::vector<double> holdEnds;
    placed.reserve(row.words.size());

    double cursor = x;
    bool first = true;
    for (const KottaWordLayout& wordLayout : row.words) {
        const int index = wordLayout.tokenIndex;
        if (index < 0 || size_t(index) >= line.words.size())
            continue;
        const WordToken& word = line.words[size_t(index)];
        const bool lit = size_t(index) < highlightFlags.size() && highlightFlags[size_t(index)];
        const QColor color = toQColor(word.color.value_or(g.txtColor));
        const QColor paintColor = lit ? toQColor(g.hiColor) : color;

        TextStyle style = wordTextStyle(context, word, fontSize);
        style.underline = word.underline;
        style.strike = word.strike;
        style.color = paintColor;
        Paragraph paragraph;
        paragraph.runs.push_back(
            {word.addSpaceAfter ? word.text + QLatin1Char(' ') : word.text, style});
        const ParagraphLayout layout = context.measurer.layOut(paragraph);

        const double shift = first ? firstOffset : 0.0;
        first = false;
        const double origin = cursor + shift;
        const double left = origin + wordLayout.textOffset;
        canvas.drawParagraph(QPointF(left, textTop), layout);

        KottaTextSlotLayout slot;
        slot.tokenIndex = index;
        slot.left = left;
        slot.right = left + layout.width();
        const std::vector<QRectF> boxes = layout.boxesForRange(0, int(word.text.size()));
        slot.textRight = boxes.empty() ? left : left + boxes.back().right();
        slot.baselineY = textTop + (layout.lines().empty()
                                        ? 0.0
                                        : layout.lines().front().y + layout.lines().front().ascent);
        slot.tied = word.tie;
        slot.color = color;
        slot.paintColor = paintColor;
        placed.push_back(slot);
        highlighted.push_back(lit);
        holdEnds.push_back(wordLayout.holdEnd > 0.0 ? origin + wordLayout.holdEnd : 0.0);
        cursor += wordLayout.width + shift;
    }

    // Hyphens between the syllables of one word pulled apart to stand under their notes.
    for (size_t i = 0; i + 1 < placed.size(); ++i) {
        const WordToken& earlier = line.words[size_t(placed[i].tokenIndex)];
        const WordToken& later = line.words[size_t(placed[i + 1].tokenIndex)];
        if (earlier.addSpaceAfter || earlier.text.isEmpty() || later.text.isEmpty())
            continue;
        if (!(placed[i + 1].left > placed[i].textRight + 0.5))
            continue;
        paintJoiningHyphens(canvas, context.measurer, wordTextStyle(context, earlier, fontSize),
                            placed[i].textRight, placed[i + 1].left, placed[i].baselineY,
                            placed[i].paintColor, earlier.text, later.text);
    }
    // A word's last syllable sung to several notes: a line at the foot of its letters runs on
    // under its notes, when there is room for a line that reads as one.
    const double extenderWidth = std::max(0.025 * fontSize, 0.75);
    for (size_t i = 0; i < placed.size(); ++i) {
        const double from = placed[i].textRight + 0.1 * fontSize;
        if (!(holdEnds[i] > from + 0.3 * fontSize))
            continue;
        canvas.strokeLine(QPointF(from, placed[i].baselineY),
                          QPointF(holdEnds[i], placed[i].baselineY), placed[i].paintColor,
                          extenderWidth);
    }

    // Tie underlines, one per run of tied placed.
    const ParagraphLayout reference = referenceRow(context, fontSize);
    if (!reference.lines().empty()) {
        const ParagraphLine& refLine = reference.lines().front();
        const double baseline = refLine.y + refLine.ascent;
        const double c = std::max(0.08 * fontSize, 1.0);
        const double d = std::max(0.045 * fontSize, 1.0);
        const double lift =
            std::min(std::max((fontSize - 14.0) / 10.0, 0.0), std::max(c - d / 2.0, 0.0));
        const auto tiedInLine = [&](qint64 index) {
            return index >= 0 && size_t(index) < line.words.size() && line.words[size_t(index)].tie;
        };
        size_t start = 0;
        while (start < placed.size()) {
            if (!placed[start].tied) {
                ++start;
                continue;
            }
            size_t end = start;
            while (end + 1 < placed.size() && placed[end + 1].tied)
                ++end;
            const bool joinLeft = start == 0 && tiedInLine(qint64(placed[start].tokenIndex) - 1);
            const bool joinRight =
                end == placed.size() - 1 && tiedInLine(qint64(placed[end].tokenIndex) + 1);
            paintTieUnderline(canvas, placed[start].color, joinLeft, joinRight,
                              textTop + baseline + refLine.descent, placed[end].textRight,
                              placed[start].left, textTop + baseline + lift);
            start = end + 1;
        }
    }

    // The dash of a row that ends at a soft hyphen.
    if (row.endsWithHyphen && !placed.empty()) {
        const WordToken& last = line.words[size_t(placed.back().tokenIndex)];
        TextStyle style = wordTextStyle(context, last, fontSize);
        style.color =
            highlighted.back() ? toQColor(g.hiColor) : toQColor(last.color.value_or(g.txtColor));
        Paragraph dash;
        dash.runs.push_back({QStringLiteral("-"), style});
        canvas.drawParagraph(QPointF(placed.back().right, textTop), context.measurer.layOut(dash));
    }
    return placed;
}

} // namespace lumora
