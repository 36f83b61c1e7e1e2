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

QString wordWidthKey(const TextContext& context, const WordToken& word, const QString& display,
                     double fontSize) {
    return QStringLiteral("w|") + display + QLatin1Char('|') +
           cacheNumber(effectiveWordFontSize(word, fontSize), 3) + QLatin1Char('|') +
           cacheFlag(isBold(context, word)) + cacheFlag(word.italic);
}

// The grapheme clusters of `text`, so that a split never cuts a letter from its accent.
QStringList characters(const QString& text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out << text.mid(start, end - start);
        start = end;
    }
    return out;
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

QString rowsKey(const TextContext& context, const RenderLine& line, bool usePreferredBreaks,
                double fontSize, double width) {
    const ProjectionGlobals& g = context.globals;
    QString key = QStringLiteral("text|") + cacheNumber(fontSize, 2) + QLatin1Char('|') +
                  cacheNumber(width, 2) + QLatin1Char('|') + cacheFlag(usePreferredBreaks) +
                  cacheFlag(g.hCenter) + QLatin1Char('|') + QString::number(g.leftIndent) +
                  QLatin1Char('|') + cacheFlag(g.boldText) + cacheFlag(g.useAkkord) +
                  QLatin1Char('|') + QString::number(g.akkordArany) + QLatin1Char('|') +
                  QString::number(g.akkordNotation) + cacheFlag(g.akkordOptionalSeventh) +
                  cacheFlag(g.akkordMinorAsDash) + cacheFlag(context.settings.receiverUseAkkord);
    for (const WordToken& word : line.words) {
        key += QLatin1Char('\x01') + word.text + QLatin1Char('\x02') +
               word.chord.value_or(QString()) + QLatin1Char('\x02') + cacheFlag(word.bold) +
               cacheFlag(word.italic) + cacheFlag(word.addSpaceAfter) +
               cacheFlag(word.addBreakAfter) + cacheFlag(word.addPreferredBreakAfter) +
               cacheFlag(word.addSoftHyphenAfter) + cacheNumber(word.fontScale, 3);
    }
    return key;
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

QString wordLayoutDisplay(const TextContext& context, const WordToken& word, double fontSize) {
    QString display = word.text;
    if (word.addSpaceAfter)
        display += QLatin1Char(' ');
    if (!context.chordsShown() || !hasText(word.chord))
        return display;

    const TextStyle style = wordTextStyle(context, word, fontSize);
    const double textWidth = context.measurer.width(display, style);
    const double chordWidth = chordExtent(context, word.chord->trimmed(), fontSize).width();
    if (chordWidth <= textWidth + 0.5)
        return display;

    const double space = context.measurer.width(QString(kNoBreakSpace), style);
    const double needed = std::ceil((chordWidth - textWidth) / std::max(space, 0.5));
    int padding = int(std::clamp(needed, 0.0, double(kMaxChordPadding)));
    display += QString(padding, kNoBreakSpace);
    // Spaces narrower than half a pixel leave the first estimate short: add the rest in
    // measured steps rather than one space per measurement.
    double width = context.measurer.width(display, style);
    while (padding < kMaxChordPadding && width + 0.5 < chordWidth) {
        const double missing = (chordWidth - 0.5 - width) / std::max(space, 1e-6);
        const int more =
            int(std::clamp(std::floor(missing), 1.0, double(kMaxChordPadding - padding)));
        display += QString(more, kNoBreakSpace);
        padding += more;
        width = context.measurer.width(display, style);
    }
    return display;
}

double measureWordDisplayWidth(const TextContext& context, const WordToken& word, double fontSize) {
    const QString display = wordLayoutDisplay(context, word, fontSize);
    const QString key = wordWidthKey(context, word, display, fontSize);
    if (const double* cached = context.caches.wordWidths.find(key))
        return *cached;
    const double width = context.measurer.width(display, wordTextStyle(context, word, fontSize));
    context.caches.wordWidths.insert(key, width);
    return width;
}

double measureHyphenDisplayWidth(const TextContext& context, const WordToken& word,
                                 double fontSize) {
    const QString key = QStringLiteral("h|") +
                        cacheNumber(effectiveWordFontSize(word, fontSize), 3) + QLatin1Char('|') +
                        cacheFlag(isBold(context, word)) + cacheFlag(word.italic);
    if (const double* cached = context.caches.wordWidths.find(key))
        return *cached;
    const double width =
        context.measurer.width(QStringLiteral("-"), wordTextStyle(context, word, fontSize));
    context.caches.wordWidths.insert(key, width);
    return width;
}

double textContinuationIndent(const TextContext& context, double fontSize) {
    const quint32 spaces = context.globals.leftIndent;
    if (spaces < 1)
        return 0.0;
    TextStyle style;
    style.pixelSize = fontSize;
    style.weight = context.globals.boldText ? 700 : 400;
    const int measured = int(std::min<quint32>(spaces, kMaxMeasuredIndentSpaces));
    const double width = context.measurer.width(QString(measured, QLatin1Char(' ')), style);
    return width * (double(spaces) / measured);
}

WordToken copyWithFontScale(const WordToken& word, double scale) {
    WordToken copy = word;
    copy.fontScale = scale;
    return copy;
}

std::optional<WordToken> shrinkWordToFitWidth(const TextContext& context, const WordToken& word,
                                              double fontSize, double maxWidth, double minScale,
                                              double currentWidth) {
    if (hasText(word.chord) || hasText(word.kotta))
        return std::nullopt;
    const double s0 = word.fontScale;
    if (!(s0 > minScale))
        return std::nullopt;
    const double s = std::clamp(maxWidth / currentWidth * s0, minScale, 1.0);
    if (!(std::abs(s0 - s) >= 0.001))
        return std::nullopt;
    WordToken shrunk = copyWithFontScale(word, s);
    if (measureWordDisplayWidth(context, shrunk, fontSize) <= maxWidth + 0.5)
        return shrunk;
    return std::nullopt;
}

std::vector<WordToken> splitWordToFitWidth(const TextContext& context, const WordToken& word,
                                           double fontSize, double maxWidth) {
    const QStringList chars = characters(word.text);
    if (chars.size() < 2)
        return {word};

    const TextStyle style = wordTextStyle(context, word, fontSize);
    const qsizetype count = chars.size();
    const auto candidate = [&](qsizetype start, qsizetype k) {
        QString text;
        for (qsizetype i = start; i < start + k; ++i)
            text += chars[i];
        if (start + k == count && word.addSpaceAfter)
            text += QLatin1Char(' ');
        return text;
    };
    const auto fits = [&](qsizetype start, qsizetype k) {
        return context.measurer.width(candidate(start, k), style) <= maxWidth;
    };

    std::vector<WordToken> pieces;
    qsizetype start = 0;
    while (start < count) {
        const qsizetype remaining = count - start;
        // The longest prefix that fits. Widths grow with the prefix, so the boundary is found by
        // doubling and then halving, which keeps each probe near the piece's own length rather
        // than the rest of the word's.
        qsizetype best = 0;
        qsizetype probe = 1;
        while (fits(start, probe)) {
            best = probe;
            if (probe == remaining)
                break;
            probe = std::min(probe * 2, remaining);
        }
        qsizetype lo = best + 1;
        qsizetype hi = best == remaining ? remaining : probe - 1;
        while (lo <= hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (fits(start, mid)) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        const qsizetype k = best == 0 ? 1 : best;

        double scale = word.fontScale;
        if (k == 1) {
            const double characterWidth = context.measurer.width(chars[start], style);
            if (characterWidth > maxWidth + 0.5)
                scale = std::clamp(maxWidth / characterWidth * word.fontScale, 0.5, 1.0);
        }
        QString text;
        for (qsizetype i = start; i < start + k; ++i)
            text += chars[i];
        pieces.push_back(pieceOf(word, std::move(text), start == 0, start + k == count, scale));
        start += k;
    }
    return pieces;
}

RenderLinePtr splitOverlongWords(const TextContext& context, const RenderLinePtr& line,
                                 double fontSize, double width, double indent) {
    const double available = std::max(width - indent, kMinFitWidth);
    std::vector<WordToken> fitted;
    bool changed = false;
    for (size_t i = 0; i < line->words.size(); ++i) {
        const WordToken& word = line->words[i];
        const double wordWidth = measureWordDisplayWidth(context, word, fontSize);
        std::vector<WordToken> replacement;
        if (wordWidth > available && word.text.size() > 1) {
            if (auto shrunk =
                    shrinkWordToFitWidth(context, word, fontSize, available, 0.82, wordWidth)) {
                replacement.push_back(*shrunk);
            } else if (auto smaller = shrinkWordToFitWidth(context, word, fontSize, available, 0.62,
                                                           wordWidth)) {
                replacement.push_back(*smaller);
            } else {
                std::vector<WordToken> pieces =
                    splitWordToFitWidth(context, word, fontSize, available);
                if (pieces.size() >= 2)
                    replacement = std::move(pieces);
            }
        }
        if (!replacement.empty() && !changed) {
            changed = true;
            fitted.assign(line->words.begin(), line->words.begin() + qsizetype(i));
        }
        if (!replacement.empty())
            fitted.insert(fitted.end(), replacement.begin(), replacement.end());
        else if (changed)
            fitted.push_back(word);
    }
    if (!changed)
        return line;
    return std::make_shared<const RenderLine>(RenderLine{std::move(fitted)});
}

std::vector<TextRowLayout> buildTextRows(const TextContext& context, const RenderLine& line,
                                         bool usePreferredBreaks, double fontSize, double width) {
    if (line.words.empty())
        return {};
    const QString key = rowsKey(context, line, usePreferredBreaks, fontSize, width);
    if (const auto* cached = context.caches.textRows.find(key))
        return *cached;

    const double rowWidth = std::max(width, kMinFitWidth);
    const double indent = context.globals.hCenter ? 0.0 : textContinuationIndent(context, fontSize);
    const double continuationWidth = std::max(rowWidth - indent, kMinFitWidth);

    std::vector<double> widths;
    widths.reserve(line.words.size());
    for (const WordToken& word : line.words)
        widths.push_back(measureWordDisplayWidth(context, word, fontSize));

    std::vector<TextRowLayout> rows;
    std::vector<int> row;
    double rowSum = 0.0;
    std::vector<int> group;
    double groupSum = 0.0;

    const auto emitRow = [&](std::vector<int> indices, double sum, bool hyphenAfter) {
        TextRowLayout out;
        out.indent = rows.empty() ? 0.0 : indent;
        out.wordIndices = std::move(indices);
        out.hyphenAfter = hyphenAfter;
        out.width = sum;
        rows.push_back(std::move(out));
    };

    const int count = int(line.words.size());
    for (int i = 0; i < count; ++i) {
        const WordToken& word = line.words[size_t(i)];
        group.push_back(i);
        groupSum += widths[size_t(i)];
        if (!(word.addBreakAfter || word.addSoftHyphenAfter || i == count - 1))
            continue;

        const double limit = rows.empty() ? rowWidth : continuationWidth;
        if (row.empty() || rowSum + groupSum <= limit) {
            row.insert(row.end(), group.begin(), group.end());
            rowSum += groupSum;
        } else {
            // Break somewhere among the row's and the group's words: both parts must fit.
            std::vector<int> candidates = row;
            candidates.insert(candidates.end(), group.begin(), group.end());
            const int n = int(candidates.size());
            std::vector<double> prefix(size_t(n) + 1, 0.0);
            for (int c = 0; c < n; ++c)
                prefix[size_t(c) + 1] = prefix[size_t(c)] + widths[size_t(candidates[size_t(c)])];
            const auto acceptable = [&](int j) {
                return prefix[size_t(j) + 1] <= limit &&
                       prefix[size_t(n)] - prefix[size_t(j) + 1] <= limit;
            };
            const auto wordAt = [&](int j) -> const WordToken& {
                return line.words[size_t(candidates[size_t(j)])];
            };
            int chosen = -1;
            if (usePreferredBreaks) {
                for (int j = n - 1; j >= 0 && chosen < 0; --j) {
                    if (acceptable(j) && wordAt(j).addPreferredBreakAfter)
                        chosen = j;
                }
            }
            for (int j = n - 1; j >= 0 && chosen < 0; --j) {
                const WordToken& w = wordAt(j);
                if (acceptable(j) && (w.addBreakAfter || w.addSoftHyphenAfter || j == n - 1))
                    chosen = j;
            }
            if (chosen < 0)
                chosen = n - 1;
            if (chosen == n - 1 && n >= 2)
                chosen = n - 2;

            const bool hyphenAfter = wordAt(chosen).addSoftHyphenAfter;
            double emittedWidth = prefix[size_t(chosen) + 1];
            if (hyphenAfter)
                emittedWidth += measureHyphenDisplayWidth(context, wordAt(chosen), fontSize);
            emitRow(std::vector<int>(candidates.begin(), candidates.begin() + chosen + 1),
                    emittedWidth, hyphenAfter);
            row.assign(candidates.begin() + chosen + 1, candidates.end());
            rowSum = prefix[size_t(n)] - prefix[size_t(chosen) + 1];
        }
        group.clear();
        groupSum = 0.0;
    }
    if (!row.empty())
        emitRow(std::move(row), rowSum, false);

    context.caches.textRows.insert(key, rows);
    return rows;
}

ParagraphLayout buildTextRowMeasure(const TextContext& context, const RenderLine& line,
                                    double fontSize) {
    if (line.words.empty()) {
        // An empty line is one empty row of the line's size.
        Paragraph paragraph;
        TextStyle style;
        style.pixelSize = fontSize;
        style.weight = context.globals.boldText ? 700 : 400;
        paragraph.runs.push_back({QString(), style});
        return context.measurer.layOut(paragraph);
    }
    const std::vector<WordToken>& words = line.words;
    return context.measurer.layOut(wordParagraph(
        context, words, fontSize,
        [&](size_t i) {
            return words[i].addSpaceAfter ? words[i].text + QLatin1Char(' ') : words[i].text;
        },
        [&](size_t i) { return toQColor(words[i].color.value_or(context.globals.txtColor)); }));
}

double measureTextRowDescent(const TextContext& context, const RenderLine& line, double fontSize) {
    const ParagraphLayout measure = buildTextRowMeasure(context, line, fontSize);
    return measure.lines().empty() ? 0.0 : measure.lines().back().descent;
}

} // namespace lumora
