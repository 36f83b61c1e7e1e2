#pragma once

#include "core/chords/lumora_chord.h"
#include "render/text/paragraph.h"
#include "render/text/text_measurer.h"

#include <vector>

namespace lumora {

class Canvas;

// One part of a chord laid out: its text as a paragraph and its offset below the chord's top.
struct ChordPartLayout {
    ChordPartStyle style = ChordPartStyle::normal;
    ParagraphLayout painter;
    double dy = 0.0;

    // The baseline of the part's first line (its height when it has no line).
    double baseline() const;
};

// A chord's parts placed left to right: roots and plain text on one baseline, superscripts
// smaller and raised, the topmost part touching the chord's top.
class ChordLayout {
public:
    ChordLayout() = default;
    explicit ChordLayout(std::vector<ChordPartLayout> parts);

    const std::vector<ChordPartLayout>& parts() const { return m_parts; }
    double width() const;
    double height() const;

    // Paints the parts with the chord's top left at `origin`.
    void paint(Canvas& canvas, const QPointF& origin) const;

private:
    std::vector<ChordPartLayout> m_parts;
};

struct ChordRenderer {
    // `text` written out as a chord when it is one, else as one plain part holding it unchanged.
    static ChordLayout layout(const TextMeasurer& measurer, const QString& text,
                              const TextStyle& style, bool minorAsDash, ChordNotation notation,
                              bool optionalSeventh);

    // Places already written-out parts in the base style.
    static ChordLayout layoutParts(const TextMeasurer& measurer, const QList<ChordPart>& parts,
                                   const TextStyle& style);
};

} // namespace lumora
