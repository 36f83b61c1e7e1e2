#include "render/text/text_layout.h"

#include "render/text/chord_band.h"
#include "render/text/word_fitting.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

constexpr double kMinAutoFontSize = 8.0;

bool isKottaLine(const TextContext& context, const RenderLine& line, bool isTitle) {
    if (isTitle || !context.notationShown())
        return false;
    return std::any_of(line.words.begin(), line.words.end(),
                       [](const WordToken& word) { return word.kotta && !word.kotta->isEmpty(); });
}

bool titleShown(const ProjectionGlobals& globals, const RecTextRecord& record) {
    return !globals.hideTitle && !record.title.isEmpty();
}

// The display parameters and settings that shape a layout, then the text itself.
QString layoutKeyTail(const TextContext& context, const RecTextRecord& record) {
    const ProjectionGlobals& g = context.globals;
    QString key = QString::number(g.titleSize) + QLatin1Char('|') + QString::number(g.leftIndent) +
                  QLatin1Char('|') + cacheFlag(g.hCenter) + cacheFlag(g.boldText) +
                  cacheFlag(g.useAkkord) + cacheFlag(g.useKotta) + cacheFlag(g.hideTitle) +
                  QLatin1Char('|') + QString::number(g.kottaArany) + QLatin1Char('|') +
                  QString::number(g.akkordArany) + QLatin1Char('|') +
                  QString::number(g.akkordNotation) + cacheFlag(g.akkordOptionalSeventh) +
                  cacheFlag(g.akkordMinorAsDash) + cacheFlag(context.settings.receiverUseAkkord) +
                  cacheFlag(context.settings.receiverUseKotta);
    // The line count first, so that no list of lines shares its key with another.
    key += QLatin1Char('|') + QString::number(record.lines.size()) + QLatin1Char('\x01') +
           record.title;
    for (const QString& line : record.lines)
        key += QLatin1Char('\x01') + line;
    return key;
}

AutoSizeResult searchAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame);

} // namespace

double titleFontSizeFor(const ProjectionGlobals& globals, double fontSize) {
    const double fromTitle = std::clamp(double(globals.titleSize) * 2.5, 8.0, 72.0);
    return std::clamp(std::min(fromTitle, fontSize), 8.0, 72.0);
}

std::shared_ptr<const PreparedTextLayout> prepareTextLayout(const TextContext& context, QSizeF size,
                                                            const TextFrame& frame,
                                                            bool usePreferredBreaks,
                                                            double fontSize) {
    const double width = std::max(size.width(), 40.0);
    const QString key = QStringLiteral("prepared|") + cacheNumber(width, 2) + QLatin1Char('|') +
                        cacheNumber(fontSize, 2) + QLatin1Char('|') +
                        cacheFlag(usePreferredBreaks) + QLatin1Char('|') +
                        layoutKeyTail(context, frame.record);
    if (const auto* cached = context.caches.preparedLayouts.find(key))
        return *cached;

    const RecTextRecord& record = frame.record;
    auto layout = std::make_shared<PreparedTextLayout>();
    layout->hasTitle = titleShown(context.globals, record);
    layout->titleFontSize = titleFontSizeFor(context.globals, fontSize);

    QStringList strings;
    if (layout->hasTitle)
        strings << record.title;
    strings << record.lines;
    layout->lines = parseRenderLines(strings, context.caches);

    const size_t count = layout->lines.size();
    layout->textRows.resize(count);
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
            advanceKottaStateForLine(*layout->lines[i], kottaState,
                                     kottaLineGap(context, lineFont));
        } else if (!isTitle) {
            const double indent =
                context.globals.hCenter ? 0.0 : textContinuationIndent(context, lineFont);
            layout->lines[i] =
                splitOverlongWords(context, layout->lines[i], lineFont, width, indent);
            if (context.chordsShown())
                layout->lineChordBands[i] =
                    lineChordBandHeight(context, *layout->lines[i], lineFont);
            layout->textRows[i] =
                buildTextRows(context, *layout->lines[i], usePreferredBreaks, lineFont, width);
        }
        layout->lineHeights[i] = buildTextRowMeasure(context, *layout->lines[i], lineFont).height();
    }

    const bool onlyTitle = layout->hasTitle && count == 1;
    if (count > 0 && !onlyTitle && !layout->kottaLines.back())
        layout->trailingDescent = measureTextRowDescent(context, *layout->lines.back(), fontSize);

    std::shared_ptr<const PreparedTextLayout> frozen = std::move(layout);
    context.caches.preparedLayouts.insert(key, frozen);
    return frozen;
}

double textBlockHeight(const TextContext& context, const PreparedTextLayout& layout,
                       double fontSize, std::optional<double> titleHeight) {
    const double spacing = context.spacingFactor();
    double height = 0.0;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const double lineHeight = layout.lineHeights[i];
        if (layout.hasTitle && i == 0) {
            height += titleHeight.value_or(lineHeight) * spacing;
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
        for (const TextRowLayout& row : rows)
            height +=
                rowChordBandHeight(context, *layout.lines[i], row, fontSize) + lineHeight * spacing;
    }
    return height + layout.trailingDescent;
}

double measureTextRequiredHeightForFontSize(const TextContext& context, QSizeF size,
                                            const TextFrame& frame, bool usePreferredBreaks,
                                            double fontSize) {
    const ProjectionGlobals& g = context.globals;
    const QString key =
        QStringLiteral("height|") + cacheNumber(std::max(size.width(), 40.0), 2) +
        QLatin1Char('|') + cacheNumber(size.height(), 2) + QLatin1Char('|') +
        cacheNumber(fontSize, 2) + QLatin1Char('|') + cacheFlag(usePreferredBreaks) +
        QLatin1Char('|') + QString::number(g.fontSize) + QLatin1Char('|') +
        QString::number(g.spacing100) + QLatin1Char('|') + layoutKeyTail(context, frame.record);
    if (const double* cached = context.caches.textHeights.find(key))
        return *cached;
    const auto layout = prepareTextLayout(context, size, frame, usePreferredBreaks, fontSize);
    const double height = textBlockHeight(context, *layout, fontSize);
    context.caches.textHeights.insert(key, height);
    return height;
}

AutoSizeResult resolveAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame) {
    const double requested = double(context.globals.fontSize);
    if (!context.globals.autoResize || !(requested > kMinAutoFontSize))
        return {requested, true};

    const QString key = QStringLiteral("auto|") + cacheNumber(std::max(size.width(), 40.0), 2) +
                        QLatin1Char('|') + cacheNumber(size.height(), 2) + QLatin1Char('|') +
                        QString::number(context.globals.fontSize) + QLatin1Char('|') +
                        QString::number(context.globals.spacing100) + QLatin1Char('|') +
                        layoutKeyTail(context, frame.record);
    if (const auto* cached = context.caches.autoSizes.find(key))
        return {cached->first, cached->second};
    const AutoSizeResult result = searchAutoSize(context, size, frame);
    context.caches.autoSizes.insert(key, {result.fontSize, result.usePreferredBreaks});
    return result;
}

namespace {

AutoSizeResult searchAutoSize(const TextContext& context, QSizeF size, const TextFrame& frame) {
    const double requested = double(context.globals.fontSize);
    const double target = 0.95 * size.height();
    const RecTextRecord& record = frame.record;
    const double lineCount =
        std::max(1.0, double(record.lines.size()) + (titleShown(context.globals, record) ? 1 : 0));
    const double largest =
        std::clamp(std::min(requested, target / lineCount), kMinAutoFontSize, requested);
    const double smallestFactor = std::clamp(kMinAutoFontSize / largest, 0.01, 1.0);

    const auto fitsAt = [&](double fontSize, bool preferred) {
        return measureTextRequiredHeightForFontSize(context, size, frame, preferred, fontSize) <=
               target;
    };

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

double measureTextRequiredHeight(const TextContext& context, QSizeF size, const TextFrame& frame) {
    const AutoSizeResult autoSize = resolveAutoSize(context, size, frame);
    return measureTextRequiredHeightForFontSize(context, size, frame, autoSize.usePreferredBreaks,
                                                autoSize.fontSize);
}

} // namespace lumora
