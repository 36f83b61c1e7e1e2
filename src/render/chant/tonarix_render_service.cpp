/*
 * Turns chant source into a stack of row pictures by way of the script engine. renderToFit() calls
 * render() at shrinking lyric sizes; render() loads the bundle once, gets SVG rows from
 * renderRows(), parses each and places it below the one before. renderRows() repeats its engine
 * call while the engine reports missing text widths, which measure() adds to m_widths. That table
 * outlives a rendering, so later ones need fewer passes.
 */
#include "render/chant/tonarix_render_service.h"

#include "core/chant/tonarix_source.h"
#include "render/text/text_measurer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

// The bundle is a resource of a static library, registered only when something calls its
// initialiser; the call has to be made outside any namespace.
static void registerTonarixBundle() {
    Q_INIT_RESOURCE(tonarix_bundle);
}

namespace lumora {

namespace {

constexpr int kMeasurementPasses = 6;
constexpr int kFitAttempts = 10;
// Ten renderings leave room for nine shrinks; by this factor alone they reach about 0.23 of the
// first size, so 100 would end near 23.
constexpr double kFitShrink = 0.85;
constexpr double kSmallestFontSize = 8.0;
// Widths are kept across renderings and sent with every request; a long service with many
// chants at many sizes would make every request larger. Past this many they are forgotten and
// the engine asks again for what it needs.
constexpr qsizetype kWidthsLimit = 20000;

// Names with a space are put in single quotes: Old Face and Plain become 'Old Face', Plain. An
// empty list falls back to the generic sans-serif.
QString cssFontFamilies(const QStringList& families) {
    if (families.isEmpty())
        return QStringLiteral("sans-serif");
    QStringList quoted;
    for (const QString& family : families)
        quoted << (family.contains(QLatin1Char(' '))
                       ? QLatin1Char('\'') + family + QLatin1Char('\'')
                       : family);
    return quoted.join(QStringLiteral(", "));
}

QString renderException(const QString& error) {
    return QStringLiteral("TonarixRenderException: ") + error;
}

} // namespace

const QString TonarixRenderService::kBundlePath = QStringLiteral(":/assets/tonarix/tonarix.js");

// Mixes in the fields the defaulted comparison reads. A new style field belongs here and also in
// TonarixRenderCache::digest, where leaving it out would let one style's failure stand for
// another's.
size_t qHash(const TonarixStyle& style, size_t seed) {
    return qHashMulti(seed, style.fontSize, style.staffSpaceRatio, style.fontFamilies,
                      style.noteSpacing, style.hideRepeatClef, style.rowGapRatio);
}

size_t qHash(const TonarixRenderKey& key, size_t seed) {
    return qHashMulti(seed, key.source, key.width, key.height, key.style);
}

// Both the stacking in render() and the total in height() take a row's size from here, so the two
// agree.
SvgRect tonarixRowBand(const TonarixPicture& picture) {
    const SvgRect& box = picture.viewBox();
    return box.height() > 0.0 ? box : picture.inkBounds();
}

double TonarixRendering::height() const {
    if (pictures.empty() || offsets.size() != pictures.size())
        return 0.0;
    // No gap follows the last row: two bands of 100 with a gap of 18 have offsets 0 and 118 and a
    // height of 218.
    return offsets.back() + tonarixRowBand(*pictures.back()).height();
}

TonarixRenderService::TonarixRenderService(const TextMeasurer& measurer, QString bundlePath,
                                           std::chrono::milliseconds callLimit)
    : m_measurer(measurer), m_bundlePath(std::move(bundlePath)), m_engine(callLimit) {}

std::optional<QString> TonarixRenderService::ensureLoaded() {
    // The outer optional tells whether a load was tried, the inner one holds its error. A failed
    // load is therefore remembered as well and not tried again.
    if (m_loadOutcome)
        return *m_loadOutcome;
    // Has to come before the open, since the default path lies in this resource.
    registerTonarixBundle();
    QFile file(m_bundlePath);
    std::optional<QString> error;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(m_bundlePath, file.errorString());
    } else {
        error = m_engine.load(QString::fromUtf8(file.readAll()), m_bundlePath);
    }
    if (error)
        error = QStringLiteral("Tonarix bundle failed to load: ") + *error;
    m_loadOutcome = error;
    return error;
}

QJsonObject TonarixRenderService::rendererOptions(const TonarixStyle& style, double width) {
    QJsonObject options;
    options.insert(QStringLiteral("width"), width);
    options.insert(QStringLiteral("dpi"), 96.0);
    // Pixels become millimetres at 96 to the inch: a lyric size of 20 with a ratio of 0.25 is a
    // staff space of 5 pixels, about 1.32 mm.
    options.insert(QStringLiteral("staffSpaceMm"),
                   style.staffSpaceRatio * style.fontSize * 25.4 / 96.0);
    // Pixels become points, 72 to the inch: 20 pixels are 15 points.
    options.insert(QStringLiteral("lyricSize"), style.fontSize * 72.0 / 96.0);
    options.insert(QStringLiteral("textFont"), cssFontFamilies(style.fontFamilies));
    options.insert(QStringLiteral("noteSpacing"), style.noteSpacing);
    options.insert(QStringLiteral("hideRepeatClef"), style.hideRepeatClef);
    return options;
}

// Answers the engine's width questions into m_widths and returns an error text, empty on success.
// Widths stored before a malformed request is met stay in the table.
QString TonarixRenderService::measure(const QJsonArray& requests) {
    for (const QJsonValue& value : requests) {
        const QJsonObject request = value.toObject();
        const QJsonValue key = request.value(QStringLiteral("key"));
        const QJsonValue text = request.value(QStringLiteral("text"));
        const QJsonValue fontSize = request.value(QStringLiteral("fontSize"));
        if (!value.isObject() || !key.isString() || !text.isString() || !fontSize.isDouble())
            return QStringLiteral("TypeError: a measurement request needs a text \"key\", a text "
                                  "\"text\" and a number \"fontSize\"");
        double width = 0.0;
        // An empty text gets width 0 without being measured, but is still stored, so that its key
        // counts as answered.
        if (!text.toString().isEmpty()) {
            // Only a JSON true switches bold or italic on; a missing value or one of another type
            // counts as false.
            const TonarixTextStyle style{
                fontSize.toDouble(), request.value(QStringLiteral("bold")) == QJsonValue(true),
                request.value(QStringLiteral("italic")) == QJsonValue(true), false};
            width = m_measurer.width(text.toString(), toTextStyle(style, Qt::black));
        }
        m_widths.insert(key.toString(), width);
    }
    return {};
}

TonarixRenderService::Rows TonarixRenderService::renderRows(const QString& source,
                                                            const TonarixStyle& style, double width,
                                                            int& calls) {
    QJsonObject options = rendererOptions(style, width);
    // When the source sets this option itself, the style's value is left out of the request so
    // that it does not compete with it.
    if (TonarixSource::setsOption(source, QStringLiteral("hideRepeatClef")))
        options.remove(QStringLiteral("hideRepeatClef"));
    // Cleared only before the first pass. Clearing between passes would throw away the widths just
    // measured for this chant, and the loop might never settle.
    if (m_widths.size() > kWidthsLimit)
        m_widths.clear();

    // With all widths known, one pass is enough; otherwise a pass that reports missing widths is
    // followed by another that sends them. If the sixth still lacks some, the rendering fails.
    for (int pass = 0; pass < kMeasurementPasses; ++pass) {
        // Nothing resets the flag, so once cancelled the service starts no further engine call.
        if (m_cancelled.load())
            return {std::nullopt, QStringLiteral("cancelled")};
        QJsonObject widths;
        for (auto it = m_widths.cbegin(); it != m_widths.cend(); ++it)
            widths.insert(it.key(), it.value());
        QJsonObject request;
        request.insert(QStringLiteral("source"), source);
        request.insert(QStringLiteral("options"), options);
        request.insert(QStringLiteral("widths"), widths);
        request.insert(QStringLiteral("split"), true);

        // Counted before the call, so that a failing call is included.
        ++calls;
        const TonarixJsEngine::CallResult call = m_engine.render(
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        if (!call.result)
            return {std::nullopt, call.error};
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(call.result->toUtf8(), &parseError);
        // Covers broken JSON too: parsing then gives a null document, which is not an object.
        if (!document.isObject())
            return {std::nullopt, QStringLiteral("TypeError: the result is not a JSON object")};
        const QJsonObject result = document.object();
        if (result.value(QStringLiteral("ok")) != QJsonValue(true)) {
            const QJsonValue error = result.value(QStringLiteral("error"));
            return {std::nullopt,
                    renderException(error.isString() ? error.toString()
                                                     : QStringLiteral("unknown renderer error"))};
        }
        // A reply without this field reads as an empty array and so counts as complete.
        const QJsonArray missing = result.value(QStringLiteral("missingWidths")).toArray();
        if (missing.isEmpty()) {
            QStringList rows;
            for (const QJsonValue& row : result.value(QStringLiteral("rows")).toArray()) {
                if (!row.isString())
                    return {std::nullopt, QStringLiteral("TypeError: a row is not a text")};
                rows << row.toString();
            }
            return {rows, {}};
        }
        if (const QString error = measure(missing); !error.isEmpty())
            return {std::nullopt, error};
    }
    return {std::nullopt, renderException(QStringLiteral("text measurement did not settle in 6 "
                                                         "passes"))};
}

TonarixRenderResult TonarixRenderService::render(const QString& source, const TonarixStyle& style,
                                                 double width) {
    TonarixRenderResult out;
    if (const auto error = ensureLoaded()) {
        out.error = *error;
        return out;
    }
    // The count is passed by reference and so reaches the caller even when the rows fail.
    const Rows rows = renderRows(source, style, width, out.engineCalls);
    if (!rows.rows) {
        out.error = rows.error;
        return out;
    }
    const TonarixTextStyle base{style.fontSize, false, false, false};
    const double gap = style.fontSize * style.rowGapRatio;
    TonarixRendering rendering;
    for (const QString& svg : *rows.rows) {
        TonarixPictureParse parsed = parseTonarixSvg(svg, base, m_measurer);
        // One unreadable row fails the whole chant; the rows parsed before it are discarded.
        if (!parsed.picture) {
            out.error = parsed.error;
            return out;
        }
        // The offset has to be added before the picture, while back() is still the row above. With
        // bands of 100 and a gap of 18 the offsets run 0, 118, 236.
        rendering.offsets.push_back(rendering.pictures.empty()
                                        ? 0.0
                                        : rendering.offsets.back() +
                                              tonarixRowBand(*rendering.pictures.back()).height() +
                                              gap);
        rendering.pictures.push_back(std::move(parsed.picture));
    }
    out.rendering = std::move(rendering);
    return out;
}

TonarixRenderResult TonarixRenderService::renderToFit(const QString& source,
                                                      const TonarixStyle& style, QSizeF size,
                                                      const std::function<bool()>& giveWay) {
    TonarixStyle attempt = style;
    TonarixRenderResult last;
    int calls = 0;
    for (int i = 0; i < kFitAttempts; ++i) {
        // Not asked before the first rendering, so each call completes at least one attempt before
        // it can give way.
        if (i > 0 && giveWay && giveWay()) {
            // This result carries neither a rendering nor an error, so the caller has to test
            // `yielded` first.
            TonarixRenderResult yielded;
            yielded.yielded = true;
            yielded.engineCalls = calls;
            return yielded;
        }
        last = render(source, attempt, size.width());
        calls += last.engineCalls;
        // Each attempt replaces `last`, so the running total is written back into it.
        last.engineCalls = calls;
        // An error is returned at once; a smaller size is not tried for it.
        if (!last.rendering)
            return last;
        last.rendering->engineCalls = calls;
        const double height = last.rendering->height();
        if (height <= size.height() || last.rendering->pictures.empty())
            return last;
        // Below a size of about 9.4 another step would pass the limit of 8, so the rendering is
        // returned although it is too tall.
        if (attempt.fontSize * kFitShrink < kSmallestFontSize)
            return last;
        // A chant's height grows about with the square of its size (rows get taller and hold
        // less), so one far too tall goes at once to about the size that would fit; ten steps
        // of 85 % alone never bring a size of thousands down to a readable one.
        const double shrink = std::min(kFitShrink, std::sqrt(size.height() / height));
        // At four times the height the root is 0.5, so 40 becomes 20; at 1.1 times it is about
        // 0.95 and the 0.85 step is taken instead. A jump that would land below 8 stops at 8,
        // which still gets its own rendering.
        attempt = attempt.withFontSize(std::max(
            attempt.fontSize * (std::isfinite(shrink) ? shrink : kFitShrink), kSmallestFontSize));
    }
    return last;
}

} // namespace lumora
