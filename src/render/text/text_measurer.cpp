#include "render/text/text_measurer.h"

#include <algorithm>

namespace lumora {

namespace {

// Everything of a paragraph that shapes or colours its glyphs, with lengths relative to its
// largest run, so that the same paragraph at another size has the same key.
QString sizeFreeKey(const Paragraph& paragraph, double base) {
    QString key;
    key.reserve(64);
    key += paragraph.fontFamily;
    key += paragraph.alignment == TextAlignment::Center ? QLatin1String("|c") : QLatin1String("|l");
    if (paragraph.maxWidth)
        key += QLatin1String("|w") + QString::number(*paragraph.maxWidth / base, 'g', 10);
    for (const TextRun& run : paragraph.runs) {
        key += QLatin1Char('\x01');
        key += QString::number(clampedPixelSize(run.style.pixelSize) / base, 'g', 10);
        key += QLatin1Char(',') + QString::number(run.style.weight);
        key += QLatin1Char(',') + QString::number(int(run.style.italic) |
                                                  int(run.style.underline) << 1 |
                                                  int(run.style.strike) << 2);
        key += QLatin1Char(',') + QString::number(run.style.color.rgba64(), 16);
        key += QLatin1Char('\x02');
        key += run.text;
    }
    return key;
}

} // namespace

double TextMeasurer::width(const QString& text, const TextStyle& style) const {
    Paragraph paragraph;
    paragraph.runs.push_back({text, style});
    return layOut(paragraph).width();
}

ParagraphLayout QtTextMeasurer::layOut(const Paragraph& paragraph) const {
    const double base = paragraph.largestPixelSize();
    const QString key = sizeFreeKey(paragraph, base);
    if (const Memo* memo = m_memo.find(key))
        return memo->layout.scaledTo(paragraph, base / memo->base);
    ParagraphLayout layout(paragraph);
    m_memo.insert(key, Memo{layout, base});
    return layout;
}

QtTextMeasurer& QtTextMeasurer::shared() {
    static QtTextMeasurer measurer;
    return measurer;
}

} // namespace lumora
