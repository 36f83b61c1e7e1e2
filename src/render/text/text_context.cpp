#include "render/text/text_context.h"

#include "render/text/text_layout.h"

namespace lumora {

TextLayoutCaches& TextLayoutCaches::shared() {
    static TextLayoutCaches caches;
    return caches;
}

LayoutParams LayoutParams::of(const ProjectionGlobals& g, const AppSettings& settings) {
    LayoutParams p;
    p.fontSize = g.fontSize;
    p.titleSize = g.titleSize;
    p.leftIndent = g.leftIndent;
    p.spacing100 = g.spacing100;
    p.kottaArany = g.kottaArany;
    p.akkordArany = g.akkordArany;
    p.akkordNotation = g.akkordNotation;
    p.autoResize = g.autoResize;
    p.hCenter = g.hCenter;
    p.boldText = g.boldText;
    p.useAkkord = g.useAkkord;
    p.useKotta = g.useKotta;
    p.hideTitle = g.hideTitle;
    p.akkordOptionalSeventh = g.akkordOptionalSeventh;
    p.akkordMinorAsDash = g.akkordMinorAsDash;
    p.receiverUseAkkord = settings.receiverUseAkkord;
    p.receiverUseKotta = settings.receiverUseKotta;
    return p;
}

// The hashes mix what most often tells keys apart; equality compares everything.
size_t qHash(const TextLayoutKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.width, key.height, key.fontSize, key.usePreferredBreaks,
                      key.params.fontSize, key.params.akkordArany, key.title, key.lines);
}

size_t qHash(const TextDrawingKey& key, size_t seed) noexcept {
    const ProjectionGlobals& g = key.globals;
    return qHashMulti(seed, key.size.width(), key.size.height(), g.fontSize, g.wordToHighlight,
                      g.txtColor.argb, g.bkColor.argb, g.hiColor.argb, key.device[0], key.device[3],
                      key.device[4], key.device[5], key.title, key.lines);
}

size_t qHash(const TextLayerKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.drawing, key.format);
}

size_t qHash(const DrawnChordKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.chord, key.pixelSize, key.color);
}

RenderLines parseRenderLines(const QStringList& lines, TextLayoutCaches& caches) {
    if (const RenderLines* cached = caches.parsedLines.find(lines))
        return *cached;
    RenderLines parsed;
    parsed.reserve(size_t(lines.size()));
    for (const QString& line : lines)
        parsed.push_back(std::make_shared<const RenderLine>(parseOneLine(line)));
    caches.parsedLines.insert(lines, parsed);
    return parsed;
}

QString cacheNumber(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace lumora
