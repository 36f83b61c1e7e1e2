#include "render/text/text_measurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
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

// Measures of single glyphs are taken at this size, unhinted as text is drawn, and scaled.
constexpr double kSize = 256.0;

QFont referenceFont(const TextStyle& style) {
    QFont font;
    font.setFamilies({kTextFontFamily});
    font.setPixelSize(int(kSize));
    font.setWeight(QFont::Weight(std::clamp(style.weight, 1, 1000)));
    font.setItalic(style.italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

double TextMeasurer::width(const QString& text, const TextStyle& style) const {
    Paragraph paragraph;
    paragraph.runs.push_back({text, style});
    return layOut(paragraph).width();
}

TextMeasurer::LineMeasure TextMeasurer::measureLine(const QString& text,
                                                    const TextStyle& style) const {
    Paragraph paragraph;
    paragraph.runs.push_back({text, style});
    const ParagraphLayout layout = layOut(paragraph);
    return {layout.width(), layout.height(),
            layout.lines().empty() ? 0.0 : layout.lines().back().descent};
}

DashBar TextMeasurer::dashBar(const TextStyle&) const {
    return DashBar{0.3, 0.08, 0.05, 0.05, 0.25};
}

DashBar QtTextMeasurer::dashBar(const TextStyle& style) const {
    const std::pair<int, bool> key(style.weight, style.italic);
    const auto found = m_dashBars.constFind(key);
    if (found != m_dashBars.cend())
        return found.value();
    // The glyph's outline at a large size, unhinted, as text is drawn.
    const QFont font = referenceFont(style);
    QPainterPath path;
    path.addText(0.0, 0.0, font, QStringLiteral("-"));
    const QRectF ink = path.boundingRect();
    const double advance = width(
        QStringLiteral("-"), TextStyle{kSize, style.weight, style.italic, false, false, Qt::white});
    DashBar bar;
    if (ink.isEmpty()) {
        bar = TextMeasurer::dashBar(style);
    } else {
        bar.middle = -ink.center().y() / kSize;
        bar.thickness = ink.height() / kSize;
        bar.leftBearing = std::max(ink.left(), 0.0) / kSize;
        bar.rightBearing = std::max(advance - ink.right(), 0.0) / kSize;
        bar.length = ink.width() / kSize;
    }
    m_dashBars.insert(key, bar);
    return bar;
}

SideBearings TextMeasurer::sideBearings(QChar, const TextStyle&) const {
    return {};
}

SideBearings QtTextMeasurer::sideBearings(QChar c, const TextStyle& style) const {
    // Half a surrogate pair or a control character has no ink of its own to speak of.
    if (c.isSurrogate() || c.category() == QChar::Other_Control)
        return {};
    const quint64 key = (quint64(c.unicode()) << 32) | (quint64(quint32(style.weight)) << 1) |
                        quint64(style.italic);
    const auto found = m_sideBearings.constFind(key);
    if (found != m_sideBearings.cend())
        return found.value();
    constexpr qsizetype kKept = 4096;
    if (m_sideBearings.size() >= kKept)
        m_sideBearings.clear();
    const QFontMetricsF metrics(referenceFont(style));
    const SideBearings bearings{std::max(metrics.leftBearing(c), 0.0) / kSize,
                                std::max(metrics.rightBearing(c), 0.0) / kSize};
    m_sideBearings.insert(key, bearings);
    return bearings;
}

QtTextMeasurer::QtTextMeasurer(qsizetype memoLimit, qsizetype memoBytes)
    : m_memo(memoLimit, memoBytes, [](const QString& key, const Memo& memo) {
          return qsizetype(sizeof(QString)) + key.size() * qsizetype(sizeof(QChar)) +
                 paragraphLayoutBytes(memo.layout);
      }) {}

ParagraphLayout QtTextMeasurer::layOut(const Paragraph& paragraph) const {
    const double base = paragraph.largestPixelSize();
    const QString key = sizeFreeKey(paragraph, base);
    if (const Memo* memo = m_memo.find(key))
        return memo->layout.scaledTo(paragraph, base / memo->base);
    ParagraphLayout layout(paragraph);
    m_memo.insert(key, Memo{layout, base});
    return layout;
}

TextMeasurer::LineMeasure QtTextMeasurer::measureLine(const QString& text,
                                                      const TextStyle& style) const {
    if (const std::optional<ParagraphLine> line = measureSingleLine(text, style)) {
        return {line->width, line->height, line->descent};
    }
    return TextMeasurer::measureLine(text, style);
}

QtTextMeasurer& QtTextMeasurer::shared() {
    static QtTextMeasurer measurer;
    return measurer;
}

} // namespace lumora
