#include "render/text/word_fitting.h"

#include "render/color_conversion.h"
#include "render/text/chord_band.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// The least width anything is fitted to.
constexpr double kMinFitWidth = 8.0;

// A chord is never given more padding than this: only an absurd chord (thousands of characters
// at a huge chord scale) would need more, and the row is long past the screen's edge by then.
constexpr int kMaxChordPadding = 10000;

// The hanging indent is measured on at most this many spaces and scaled beyond: a larger
// indent already pushes every later row past any screen.
constexpr int kMaxMeasuredIndentSpaces = 512;

bool isBold(const TextContext& context, const WordToken& word) {
    return word.bold || context.globals.boldText;
}

bool hasText(const std::optional<QString>& value) {
    return value && !value->trimmed().isEmpty();
}

// The pixel size the word's text is set at: its scaled size, clamped as text is laid out.
double wordPixelSize(const WordToken& word, double fontSize) {
    return clampedPixelSize(effectiveWordFontSize(word, fontSize));
}

const UnitRun& unitRun(const TextContext& context, const QString& text, bool spaceAfter,
                       bool noBreakSpaceAfter, bool bold, bool italic) {
    return context.metrics().run(context.measurer,
                                 StyledString{text, spaceAfter, noBreakSpaceAfter, bold, italic});
}

// How wide a word is set, and how many NO-BREAK SPACEs after its text (and its space) give its
// chord room.
struct DisplayFit {
    double width = 0.0;
    int padding = 0;
};

DisplayFit fitDisplay(const TextContext& context, const WordToken& word, const WordUnits& units,
                      double fontSize) {
    const double size = wordPixelSize(word, fontSize);
    const double plain = size * units.plain.width;
    if (units.chord.isEmpty())
        return {plain, 0};
    // The chord, and the room that keeps the next chord from touching it.
    const double needed = chordExtent(context, units.chord, units.chordUnit, fontSize).width() +
                          chordSpacing(context, units.spaceUnit, fontSize);
    if (plain >= needed)
        return {plain, 0};
    // The first NO-BREAK SPACE is measured with the word, since the word's last letter may reach
    // past its advance until something follows it; each further one adds its own width.
    const double first = size * units.padded;
    const double space = size * units.noBreakSpace;
    int padding = 1;
    if (first < needed) {
        padding = space > 0.0 ? 1 + int(std::clamp(std::ceil((needed - first) / space), 0.0,
                                                   double(kMaxChordPadding - 1)))
                              : kMaxChordPadding;
        while (padding < kMaxChordPadding && first + (padding - 1) * space < needed)
            ++padding;
    }
    return {first + (padding - 1) * space, padding};
}

// Where the grapheme clusters of `text` start, and its end: a split never cuts a letter from its
// accent.
std::vector<qsizetype> characterBounds(const QString& text) {
    std::vector<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > bounds.back())
            bounds.push_back(finder.position());
    }
    return bounds;
}

// The largest n in 1..limit for which `fits(n)` holds, 0 when none does, for a `fits` that holds
// up to some n and not beyond. Searched outwards from `guess` and then halved, so that a guess
// near the answer costs two or three probes whatever the limit.
template <typename Fits>
qsizetype longestFittingRun(qsizetype limit, qsizetype guess, Fits&& fits) {
    guess = std::clamp<qsizetype>(guess, 1, limit);
    // fits(lo) holds (or lo is 0) and fits(hi + 1) does not (or hi is the limit).
    qsizetype lo = 0;
    qsizetype hi = limit;
    qsizetype step = 1;
    if (fits(guess)) {
        lo = guess;
        while (lo < limit) {
            const qsizetype probe = std::min(lo + step, limit);
            if (!fits(probe)) {
                hi = probe - 1;
                break;
            }
            lo = probe;
            step *= 2;
        }
        if (lo == limit)
            return lo;
    } else {
        hi = guess - 1;
        while (hi > 0) {
            const qsizetype probe = std::max<qsizetype>(guess - step, 1);
            if (fits(probe)) {
                lo = probe;
                break;
            }
            hi = probe - 1;
            step *= 2;
        }
    }
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

WordToken pieceOf(const WordToken& word, QString text, bool first, bool last, double scale) {
    WordToken piece = word;
    piece.text = std::move(text);
    piece.fontScale = scale;
    if (!first) {
        piece.chord.reset();
        piece.kotta.reset();
    }
    if (!last) {
        piece.addSpaceAfter = false;
        piece.addBreakAfter = true;
        piece.addPreferredBreakAfter = false;
        piece.addSoftHyphenAfter = false;
    }
    return piece;
}

} // namespace

double effectiveWordFontSize(const WordToken& word, double fontSize) {
    return fontSize * std::clamp(word.fontScale, 0.1, 1.0);
}

TextStyle wordTextStyle(const TextContext& context, const WordToken& word, double fontSize) {
    TextStyle style;
    style.pixelSize = effectiveWordFontSize(word, fontSize);
    style.weight = isBold(context, word) ? 700 : 400;
    style.italic = word.italic;
    style.color = toQColor(word.color.value_or(context.globals.txtColor));
    return style;
}

WordUnits measureWordUnits(const TextContext& context, const WordToken& word) {
    const bool bold = isBold(context, word);
    WordUnits units;
    units.plain = unitRun(context, word.text, word.addSpaceAfter, false, bold, word.italic);
    if (context.chordsShown() && word.chord && !word.chord->isEmpty()) {
        units.bandChord = *word.chord;
        units.bandChordUnit =
            context.metrics().chord(context.measurer, chordKey(context, units.bandChord));
    }
    if (context.chordsShown() && hasText(word.chord)) {
        units.chord = word.chord->trimmed();
        units.chordUnit =
            units.chord == units.bandChord
                ? units.bandChordUnit
                : context.metrics().chord(context.measurer, chordKey(context, units.chord));
        units.padded =
            unitRun(context, word.text, word.addSpaceAfter, true, bold, word.italic).width;
        units.noBreakSpace =
            unitRun(context, QString(kNoBreakSpace), false, false, bold, word.italic).width;
        units.spaceUnit = context.metrics().spaceUnit(context.measurer);
    }
    if (word.addSoftHyphenAfter)
        units.dashEnd =
            unitRun(context, word.text, false, false, bold, word.italic).width +
            unitRun(context, QStringLiteral("-"), false, false, bold, word.italic).width;
    return units;
}

LineUnits measureLineUnits(const TextContext& context, const RenderLine& line) {
    LineUnits units;
    units.reserve(line.words.size());
    for (const WordToken& word : line.words)
        units.push_back(measureWordUnits(context, word));
    return units;
}

QString wordLayoutDisplay(const TextContext& context, const WordToken& word, double fontSize) {
    QString display = word.text;
    if (word.addSpaceAfter)
        display += QLatin1Char(' ');
    const int padding =
        fitDisplay(context, word, measureWordUnits(context, word), fontSize).padding;
    if (padding > 0)
        display += QString(padding, kNoBreakSpace);
    return display;
}

double measureWordDisplayWidth(const TextContext& context, const WordToken& word, double fontSize) {
    return fitDisplay(context, word, measureWordUnits(context, word), fontSize).width;
}

double measureHyphenDisplayWidth(const TextContext& context, const WordToken& word,
                                 double fontSize) {
    return wordPixelSize(word, fontSize) *
           unitRun(context, QStringLiteral("-"), false, false, isBold(context, word), word.italic)
               .width;
}

double textContinuationIndent(const TextContext& context, double fontSize) {
    const quint32 spaces = context.globals.leftIndent;
    if (spaces < 1)
        return 0.0;
    const int measured = int(std::min<quint32>(spaces, kMaxMeasuredIndentSpaces));
    const double width =
        clampedPixelSize(fontSize) *
        context.metrics().spacesUnit(context.measurer, measured, context.globals.boldText);
    return width * (double(spaces) / measured);
}

WordToken copyWithFontScale(const WordToken& word, double scale) {
    WordToken copy = word;
    copy.fontScale = scale;
    return copy;
}

namespace {

// One proportional step down in scale, from the word's measures.
std::optional<WordToken> shrinkToFit(const TextContext& context, const WordToken& word,
                                     const WordUnits& units, double fontSize, double maxWidth,
                                     double minScale, double currentWidth) {
    if (hasText(word.chord) || hasText(word.kotta))
        return std::nullopt;
    const double s0 = word.fontScale;
    if (!(s0 > minScale))
        return std::nullopt;
    const double s = std::clamp(maxWidth / currentWidth * s0, minScale, 1.0);
    if (!(std::abs(s0 - s) >= 0.001))
        return std::nullopt;
    WordToken shrunk = copyWithFontScale(word, s);
    // A word measures the same at size 1 whatever its scale.
    if (fitDisplay(context, shrunk, units, fontSize).width <= maxWidth + 0.5)
        return shrunk;
    return std::nullopt;
}

} // namespace

std::optional<WordToken> shrinkWordToFitWidth(const TextContext& context, const WordToken& word,
                                              double fontSize, double maxWidth, double minScale,
                                              double currentWidth) {
    return shrinkToFit(context, word, measureWordUnits(context, word), fontSize, maxWidth, minScale,
                       currentWidth);
}

std::vector<WordToken> splitWordToFitWidth(const TextContext& context, const WordToken& word,
                                           double fontSize, double maxWidth) {
    return splitWordToFitWidth(context, word, measureWordUnits(context, word), fontSize, maxWidth,
                               nullptr);
}

std::vector<WordToken> splitWordToFitWidth(const TextContext& context, const WordToken& word,
                                           const WordUnits& units, double fontSize, double maxWidth,
                                           std::vector<WordUnits>* pieceUnits) {
    if (!units.pieces) {
        units.pieces = std::make_shared<WordPieceMeasures>();
        units.pieces->bounds = characterBounds(word.text);
    }
    WordPieceMeasures& measures = *units.pieces;
    const std::vector<qsizetype>& bounds = measures.bounds;
    const qsizetype count = qsizetype(bounds.size()) - 1;
    if (count < 2)
        return {word};

    const bool bold = isBold(context, word);
    const double size = wordPixelSize(word, fontSize);
    const auto runKey = [](qsizetype start, qsizetype k) {
        return (quint64(start) << 32) | quint64(k);
    };
    const auto runText = [&](qsizetype start, qsizetype k) {
        return word.text.mid(bounds[size_t(start)],
                             bounds[size_t(start + k)] - bounds[size_t(start)]);
    };
    // Each run of letters is measured once, whatever the size and width it is later fitted to.
    const auto width = [&](qsizetype start, qsizetype k) {
        const quint64 key = runKey(start, k);
        auto found = measures.runUnits.constFind(key);
        if (found == measures.runUnits.cend()) {
            const bool spaceAfter = start + k == count && word.addSpaceAfter;
            found = measures.runUnits.insert(
                key,
                unitRun(context, runText(start, k), spaceAfter, false, bold, word.italic).width);
        }
        return size * found.value();
    };

    std::vector<WordToken> pieces;
    qsizetype start = 0;
    // Pieces of one word hold about as many letters each: the search for the next one starts
    // at the length of the one before, and at first at what the word's mean letter gives.
    const double meanLetter = size * units.plain.width / double(count);
    qsizetype guess = meanLetter > 0.0 && std::isfinite(maxWidth / meanLetter)
                          ? qsizetype(std::clamp(maxWidth / meanLetter, 1.0, double(count)))
                          : 1;
    while (start < count) {
        const qsizetype k = std::max<qsizetype>(
            longestFittingRun(count - start, guess,
                              [&](qsizetype n) { return width(start, n) <= maxWidth; }),
            1);
        guess = k;

        double scale = word.fontScale;
        if (k == 1) {
            const double characterWidth =
                size * unitRun(context, runText(start, 1), false, false, bold, word.italic).width;
            if (characterWidth > maxWidth + 0.5)
                scale = std::clamp(maxWidth / characterWidth * word.fontScale, 0.5, 1.0);
        }
        pieces.push_back(pieceOf(word, runText(start, k), start == 0, start + k == count, scale));
        if (pieceUnits) {
            // A piece's measures depend on its letters and on whether it starts or ends the
            // word, all given by where it lies, not on its scale.
            const quint64 key = runKey(start, k);
            auto found = measures.pieceUnits.constFind(key);
            if (found == measures.pieceUnits.cend())
                found = measures.pieceUnits.insert(
                    key,
                    std::make_shared<const WordUnits>(measureWordUnits(context, pieces.back())));
            pieceUnits->push_back(*found.value());
        }
        start += k;
    }
    return pieces;
}

RenderLinePtr splitOverlongWords(const TextContext& context, const RenderLinePtr& line,
                                 double fontSize, double width, double indent) {
    return splitOverlongWords(context, line, measureLineUnits(context, *line), fontSize, width,
                              indent, nullptr);
}

RenderLinePtr splitOverlongWords(const TextContext& context, const RenderLinePtr& line,
                                 const LineUnits& units, double fontSize, double width,
                                 double indent, LineUnits* fittedUnits) {
    const double available = std::max(width - indent, kMinFitWidth);
    std::vector<WordToken> fitted;
    LineUnits measured;
    bool changed = false;
    for (size_t i = 0; i < line->words.size(); ++i) {
        const WordToken& word = line->words[i];
        const double wordWidth = fitDisplay(context, word, units[i], fontSize).width;
        std::vector<WordToken> replacement;
        // The measures of the replacement, when already known.
        std::vector<WordUnits> replacementUnits;
        if (wordWidth > available && word.text.size() > 1) {
            if (auto shrunk =
                    shrinkToFit(context, word, units[i], fontSize, available, 0.82, wordWidth)) {
                replacement.push_back(*shrunk);
                replacementUnits.push_back(units[i]);
            } else if (auto smaller = shrinkToFit(context, word, units[i], fontSize, available,
                                                  0.62, wordWidth)) {
                replacement.push_back(*smaller);
                replacementUnits.push_back(units[i]);
            } else {
                std::vector<WordUnits> cut;
                std::vector<WordToken> pieces =
                    splitWordToFitWidth(context, word, units[i], fontSize, available, &cut);
                if (pieces.size() >= 2) {
                    replacement = std::move(pieces);
                    replacementUnits = std::move(cut);
                }
            }
        }
        if (!replacement.empty() && !changed) {
            changed = true;
            fitted.assign(line->words.begin(), line->words.begin() + qsizetype(i));
            measured.assign(units.begin(), units.begin() + qsizetype(i));
        }
        if (!replacement.empty()) {
            measured.insert(measured.end(), replacementUnits.begin(), replacementUnits.end());
            fitted.insert(fitted.end(), replacement.begin(), replacement.end());
        } else if (changed) {
            fitted.push_back(word);
            measured.push_back(units[i]);
        }
    }
    if (!changed)
        return line;
    if (fittedUnits)
        *fittedUnits = std::move(measured);
    return std::make_shared<const RenderLine>(RenderLine{std::move(fitted)});
}

namespace {

// Breaking one line into rows. Every word's width is known; the rows are found by sums.
class RowBreaker {
public:
    RowBreaker(const TextContext& context, const RenderLine& line, const LineUnits& units,
               bool usePreferredBreaks, double fontSize, double width)
        : m_words(line.words), m_usePreferredBreaks(usePreferredBreaks),
          m_rowWidth(std::max(width, kMinFitWidth)) {
        m_indent = context.globals.hCenter ? 0.0 : textContinuationIndent(context, fontSize);
        m_continuationWidth = std::max(m_rowWidth - m_indent, kMinFitWidth);
        const size_t count = m_words.size();
        m_prefix.assign(count + 1, 0.0);
        m_hyphenExtra.assign(count, 0.0);
        for (size_t i = 0; i < count; ++i) {
            const WordToken& word = m_words[i];
            const double width = fitDisplay(context, word, units[i], fontSize).width;
            m_prefix[i + 1] = m_prefix[i] + width;
            // A row ending here shows a dash right after the word's own letters, which may
            // reach past the room the word takes.
            if (word.addSoftHyphenAfter) {
                const double dashEnd = wordPixelSize(word, fontSize) * units[i].dashEnd;
                m_hyphenExtra[i] = std::max(dashEnd - width, 0.0);
            }
        }
        // Where the nearest break opportunity (and preferred break) at or before each word is,
        // so that looking for one never walks through words glued together: a line of
        // thousands of them costs what its rows do, not its rows times its words.
        m_breakAtOrBefore.assign(count, -1);
        m_preferredAtOrBefore.assign(count, -1);
        for (size_t i = 0; i < count; ++i) {
            const int previous = i == 0 ? -1 : m_breakAtOrBefore[i - 1];
            const int previousPreferred = i == 0 ? -1 : m_preferredAtOrBefore[i - 1];
            m_breakAtOrBefore[i] = isBreak(int(i)) ? int(i) : previous;
            m_preferredAtOrBefore[i] =
                m_words[i].addPreferredBreakAfter ? int(i) : previousPreferred;
        }
    }

    std::vector<TextRowLayout> rows() {
        const int count = int(m_words.size());
        int rowStart = 0;
        for (int i = 0; i < count; ++i) {
            const WordToken& word = m_words[size_t(i)];
            if (!(word.addBreakAfter || word.addSoftHyphenAfter || i == count - 1))
                continue;
            // The words since the row began end a group that may not be divided: the row takes
            // it whole if it fits, else the row breaks, as often as it takes to fit.
            while (rowStart <= i && sum(rowStart, i) > limit()) {
                const int end = breakAfter(rowStart, i);
                // Where only the dash would not fit, the row ends without it.
                const bool dash =
                    m_words[size_t(end)].addSoftHyphenAfter &&
                    !(sum(rowStart, end) <= limit() && firstPart(rowStart, end) > limit());
                addRow(rowStart, end, dash);
                rowStart = end + 1;
            }
        }
        if (rowStart < count)
            addRow(rowStart, count - 1, false);
        return std::move(m_rows);
    }

private:
    double limit() const { return m_rows.empty() ? m_rowWidth : m_continuationWidth; }
    double sum(int from, int to) const { return m_prefix[size_t(to) + 1] - m_prefix[size_t(from)]; }
    bool isBreak(int j) const {
        return m_words[size_t(j)].addBreakAfter || m_words[size_t(j)].addSoftHyphenAfter;
    }
    // The row from..j as drawn, with its dash when it ends at a soft hyphen.
    double firstPart(int from, int j) const {
        return sum(from, j) +
               (m_words[size_t(j)].addSoftHyphenAfter ? m_hyphenExtra[size_t(j)] : 0.0);
    }

    // Where the row of words from..to, too wide for its limit, ends.
    int breakAfter(int from, int to) const {
        const double limit = this->limit();
        // Both parts fit: the row where it is drawn, the rest on a continuation row.
        const auto bothFit = [&](int j) {
            return firstPart(from, j) <= limit && sum(j + 1, to) <= m_continuationWidth;
        };
        // Further left, the rest only grows: once it is too wide for a row, so is every rest
        // after an earlier break.
        const auto restFits = [&](int j) { return sum(j + 1, to) <= m_continuationWidth; };
        if (m_usePreferredBreaks && to > from) {
            for (int j = m_preferredAtOrBefore[size_t(to - 1)]; j >= from && restFits(j);
                 j = j > 0 ? m_preferredAtOrBefore[size_t(j - 1)] : -1) {
                if (bothFit(j))
                    return j;
            }
        }
        if (to > from) {
            for (int j = m_breakAtOrBefore[size_t(to - 1)]; j >= from && restFits(j);
                 j = j > 0 ? m_breakAtOrBefore[size_t(j - 1)] : -1) {
                if (bothFit(j))
                    return j;
            }
            // The rest is too wide for one row whatever happens: fill this row as far as a
            // break allows, and break the rest again.
            for (int j = m_breakAtOrBefore[size_t(to - 1)]; j >= from;
                 j = j > 0 ? m_breakAtOrBefore[size_t(j - 1)] : -1) {
                if (firstPart(from, j) <= limit)
                    return j;
            }
        }
        // Even the first word that may not be divided is too wide: cut it between its glued
        // pieces, keeping as many as fit (at least one).
        int j = from;
        while (j + 1 < to && sum(from, j + 1) <= limit)
            ++j;
        return j;
    }

    void addRow(int from, int to, bool hyphenAfter) {
        TextRowLayout row;
        row.indent = m_rows.empty() ? 0.0 : m_indent;
        row.wordIndices.reserve(size_t(to - from + 1));
        for (int j = from; j <= to; ++j)
            row.wordIndices.push_back(j);
        row.hyphenAfter = hyphenAfter;
        row.width = hyphenAfter ? firstPart(from, to) : sum(from, to);
        m_rows.push_back(std::move(row));
    }

    const std::vector<WordToken>& m_words;
    bool m_usePreferredBreaks;
    double m_rowWidth;
    double m_indent = 0.0;
    double m_continuationWidth = 0.0;
    // m_prefix[i] is the width of words 0..i-1.
    std::vector<double> m_prefix;
    std::vector<double> m_hyphenExtra;
    // Per word, the last break opportunity (and preferred one) at or before it, -1 for none.
    std::vector<int> m_breakAtOrBefore;
    std::vector<int> m_preferredAtOrBefore;
    std::vector<TextRowLayout> m_rows;
};

} // namespace

std::vector<TextRowLayout> buildTextRows(const TextContext& context, const RenderLine& line,
                                         bool usePreferredBreaks, double fontSize, double width) {
    return buildTextRows(context, line, measureLineUnits(context, line), usePreferredBreaks,
                         fontSize, width);
}

std::vector<TextRowLayout> buildTextRows(const TextContext& context, const RenderLine& line,
                                         const LineUnits& units, bool usePreferredBreaks,
                                         double fontSize, double width) {
    if (line.words.empty())
        return {};
    return RowBreaker(context, line, units, usePreferredBreaks, fontSize, width).rows();
}

TextRowExtent measureTextRowExtent(const TextContext& context, const RenderLine& line,
                                   double fontSize) {
    return measureTextRowExtent(context, line, measureLineUnits(context, line), fontSize);
}

TextRowExtent measureTextRowExtent(const TextContext& context, const RenderLine& line,
                                   const LineUnits& units, double fontSize) {
    if (line.words.empty()) {
        const UnitRun& empty =
            unitRun(context, QString(), false, false, context.globals.boldText, false);
        const double size = clampedPixelSize(fontSize);
        return {size * empty.height, size * empty.descent};
    }
    TextRowExtent extent;
    for (size_t i = 0; i < line.words.size(); ++i) {
        const double size = wordPixelSize(line.words[i], fontSize);
        extent.height = std::max(extent.height, size * units[i].plain.height);
        extent.descent = std::max(extent.descent, size * units[i].plain.descent);
    }
    return extent;
}

} // namespace lumora
