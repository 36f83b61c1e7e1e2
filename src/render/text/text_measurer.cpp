#include "render/text/text_measurer.h"

#include <algorithm>
#include <cstring>

namespace lumora {

namespace {

// Appends the bits of a number as raw code units: keys are built for every measurement, and
// formatting numbers as text would cost more than the lookup saves.
void appendBits(QString& key, quint64 bits, int units) {
    for (int i = 0; i < units; ++i)
        key += QChar(char16_t((bits >> (16 * i)) & 0xFFFF));
}

void appendDouble(QString& key, double value) {
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    appendBits(key, bits, 4);
}

// Everything of a paragraph that shapes or colours its glyphs, with lengths relative to its
// largest run, so that the same paragraph at another size has the same key. Each run's text is
// preceded by its length, so no two paragraphs share a key.
QString sizeFreeKey(const Paragraph& paragraph, double base) {
    QString key;
    qsizetype length = paragraph.fontFamily.size() + 8;
    for (const TextRun& run : paragraph.runs)
        length += run.text.size() + 12;
    key.reserve(length);
    key += paragraph.fontFamily;
    key += QChar(paragraph.alignment == TextAlignment::Center ? u'c' : u'l');
    if (paragraph.maxWidth)
        appendDouble(key, *paragraph.maxWidth / base);
    for (const TextRun& run : paragraph.runs) {
        const double size = clampedPixelSize(run.style.pixelSize);
        appendDouble(key, size == base ? 1.0 : size / base);
        appendBits(key,
                   quint64(quint32(run.style.weight)) |
                       quint64(int(run.style.italic) | int(run.style.underline) << 1 |
                               int(run.style.strike) << 2)
                           << 32,
                   4);
        appendBits(key, run.style.color.rgba64(), 4);
        appendBits(key, quint64(run.text.size()), 2);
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
