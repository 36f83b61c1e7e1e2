#include "render/text/text_context.h"

#include "render/text/text_layout.h"

namespace lumora {

TextLayoutCaches& TextLayoutCaches::shared() {
    static TextLayoutCaches caches;
    return caches;
}

RenderLines parseRenderLines(const QStringList& lines, TextLayoutCaches& caches) {
    // The count first: joined, no lines and one empty line would share the key "".
    const QString key = QString::number(lines.size()) + QChar(0x0001) + lines.join(QChar(0x0001));
    if (const RenderLines* cached = caches.parsedLines.find(key))
        return *cached;
    RenderLines parsed;
    parsed.reserve(size_t(lines.size()));
    for (const QString& line : lines)
        parsed.push_back(std::make_shared<const RenderLine>(parseOneLine(line)));
    caches.parsedLines.insert(key, parsed);
    return parsed;
}

QString cacheNumber(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace lumora
