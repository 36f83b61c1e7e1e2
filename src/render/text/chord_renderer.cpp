/*
 * Turns a chord's text into separately laid-out parts and places them side by side.
 * ChordRenderer::layout splits the text, layoutParts styles each part and works out its vertical
 * offset, and the resulting ChordLayout measures and paints from those stored offsets. Horizontal
 * positions are not stored: width and paint both add up the part widths, so they must keep the
 * same order and spacing.
 */
#include "render/text/chord_renderer.h"

#include "render/canvas.h"

#include <algorithm>

namespace lumora {

double ChordPartLayout::baseline() const {
    if (painter.lines().empty())
        return painter.height();
    return painter.lines().front().y + painter.lines().front().ascent;
}

ChordLayout::ChordLayout(std::vector<ChordPartLayout> parts) : m_parts(std::move(parts)) {}

double ChordLayout::width() const {
    double width = 0.0;
    for (const ChordPartLayout& part : m_parts)
        width += part.painter.width();
    return width;
}

// The lowest bottom edge among the parts, not the sum of their heights; 0 when there are none.
double ChordLayout::height() const {
    double height = 0.0;
    for (const ChordPartLayout& part : m_parts)
        height = std::max(height, part.dy + part.painter.height());
    return height;
}

void ChordLayout::paint(Canvas& canvas, const QPointF& origin) const {
    double x = origin.x();
    for (const ChordPartLayout& part : m_parts) {
        canvas.drawParagraph(QPointF(x, origin.y() + part.dy), part.painter);
        x += part.painter.width();
    }
}

ChordLayout ChordRenderer::layout(const TextMeasurer& measurer, const QString& text,
                                  const TextStyle& style, bool minorAsDash, ChordNotation notation,
                                  bool optionalSeventh) {
    // Text that does not parse as a chord is still shown, as a single plain part, and the chord
    // options have no effect on it.
    if (const std::optional<LumoraChord> chord = LumoraChord::tryParse(text))
        return layoutParts(measurer, chord->parts(minorAsDash, notation, optionalSeventh), style);
    return layoutParts(measurer, {ChordPart{text, ChordPartStyle::normal}}, style);
}

ChordLayout ChordRenderer::layoutParts(const TextMeasurer& measurer, const QList<ChordPart>& parts,
                                       const TextStyle& style) {
    const double baseSize = style.pixelSize;
    std::vector<ChordPartLayout> laidOut;
    laidOut.reserve(size_t(parts.size()));
    for (const ChordPart& part : parts) {
        TextStyle partStyle = style;
        if (part.style == ChordPartStyle::root)
            partStyle.weight = 700;
        else if (part.style == ChordPartStyle::superscript)
            partStyle.pixelSize = 0.7 * baseSize;
        Paragraph paragraph;
        paragraph.runs.push_back({part.text, partStyle});
        laidOut.push_back({part.style, measurer.layOut(paragraph), 0.0});
    }

    // Roots and plain parts share one baseline; a superscript's sits half the base size above.
    double baseline = 0.0;
    // The shared baseline has to be final before any offset is taken from it, hence a separate
    // pass. Superscripts are left out so that they cannot push the other parts down.
    for (const ChordPartLayout& part : laidOut) {
        if (part.style != ChordPartStyle::superscript)
            baseline = std::max(baseline, part.baseline());
    }
    std::vector<double> offsets;
    offsets.reserve(laidOut.size());
    double highest = 0.0;
    for (const ChordPartLayout& part : laidOut) {
        const double target =
            part.style == ChordPartStyle::superscript ? baseline - 0.5 * baseSize : baseline;
        // With base size 40, a root baseline at 36 and a superscript baseline at 25, the
        // superscript aims for 36 - 20 = 16 and gets offset -9, while the root gets 0.
        offsets.push_back(target - part.baseline());
        highest = std::min(highest, offsets.back());
    }
    // Subtracting the smallest offset makes every dy zero or more: in that example the superscript
    // moves to 0 and the root to 9.
    for (size_t i = 0; i < laidOut.size(); ++i)
        laidOut[i].dy = offsets[i] - highest;
    return ChordLayout(std::move(laidOut));
}

} // namespace lumora
