/*
 * Sizes chords, reserves the band above a row of text for them and paints them there. Layout,
 * measuring and painting take the chord size from one helper, so the reserved band and the drawn
 * chords agree. Full layouts go through a cache in the context, while heights are normally scaled
 * from an extent measured at size 1, which spares a layout for each font size tried. The band
 * heights come in two forms, one starting from a line's words and one from its already measured
 * units.
 */
#include "render/text/chord_band.h"

#include "render/color_conversion.h"
#include "render/text/word_fitting.h"

#include <algorithm>

namespace lumora {

namespace {

// The chord size is a percentage of the text size: at fontSize 40 with akkordArany at 75 it is 40
// * 75 / 100 = 30 pixels.
double chordPixelSize(const TextContext& context, double fontSize) {
    return fontSize * double(context.globals.akkordArany) / 100.0;
}

TextStyle chordStyle(const TextContext& context, double fontSize) {
    TextStyle style;
    style.pixelSize = chordPixelSize(context, fontSize);
    style.color = toQColor(context.globals.txtColor);
    return style;
}

// The space between a chord's bottom and the top of its row.
constexpr double kChordGap = 2.0;

} // namespace

ChordKey chordKey(const TextContext& context, const QString& text) {
    const ProjectionGlobals& g = context.globals;
    return ChordKey{text, chordNotationFromIndex(g.akkordNotation), g.akkordMinorAsDash,
                    g.akkordOptionalSeventh};
}

ChordLayout chordLayout(const TextContext& context, const QString& text, double fontSize) {
    const TextStyle style = chordStyle(context, fontSize);
    // The key holds everything taken from the display parameters that shapes the layout, the
    // colour included, so a changed text colour or notation finds no stale entry.
    const DrawnChordKey key{chordKey(context, text), style.pixelSize, style.color.rgba()};
    if (const ChordLayout* cached = context.caches.chordLayouts.find(key))
        return *cached;
    const ChordLayout layout =
        ChordRenderer::layout(context.measurer, text, style, key.chord.minorAsDash,
                              key.chord.notation, key.chord.optionalSeventh);
    context.caches.chordLayouts.insert(key, layout);
    return layout;
}

QSizeF chordExtent(const TextContext& context, const QString& text, double fontSize) {
    return chordExtent(context, text, std::nullopt, fontSize);
}

QSizeF chordExtent(const TextContext& context, const QString& text, std::optional<QSizeF> unit,
                   double fontSize) {
    const double size = chordPixelSize(context, fontSize);
    // Outside this range a part's size is clamped, and the chord no longer scales evenly.
    constexpr double kSuperscript = 0.7;
    // The raised parts are the smallest, so the lower limit is tested on them and the upper one on
    // the full size. Written as a negated test, it also sends a NaN size to the real layout.
    if (!(size * kSuperscript >= kMinTextPixelSize && size <= kMaxTextPixelSize)) {
        const ChordLayout layout = chordLayout(context, text, fontSize);
        // Measured from the layout itself, since scaling the size 1 extent would miss the
        // clamping.
        return QSizeF(layout.width(), layout.height());
    }
    // Looked up only when the caller has not brought the measure along.
    return (unit ? *unit : context.metrics().chord(context.measurer, chordKey(context, text))) *
           size;
}

double chordSpacing(const TextContext& context, double fontSize) {
    return chordSpacing(context, context.metrics().spaceUnit(context.measurer), fontSize);
}

double chordSpacing(const TextContext& context, double spaceUnit, double fontSize) {
    // The size is clamped before it scales the space, so the gap stops shrinking or growing at the
    // text size limits.
    return clampedPixelSize(chordPixelSize(context, fontSize)) * spaceUnit / 2.0;
}

double chordBandHeightForFont(const TextContext& context, const QStringList& chords,
                              double fontSize) {
    double tallest = 0.0;
    for (const QString& chord : chords)
        tallest = std::max(tallest, chordExtent(context, chord, fontSize).height());
    return tallest + kChordGap;
}

// Unlike the row versions this does not ask chordsShown, so with chords hidden it still returns at
// least the gap.
double lineChordBandHeight(const TextContext& context, const RenderLine& line, double fontSize) {
    QStringList chords;
    for (const WordToken& word : line.words) {
        if (word.chord && !word.chord->isEmpty())
            chords << *word.chord;
    }
    return chordBandHeightForFont(context, chords, fontSize);
}

double rowChordBandHeight(const TextContext& context, const RenderLine& line,
                          const TextRowLayout& row, double fontSize) {
    if (!context.chordsShown())
        return 0.0;
    QStringList chords;
    for (const int index : row.wordIndices) {
        // The indices refer to the words of this very line; one outside it is skipped and adds no
        // height.
        if (index < 0 || size_t(index) >= line.words.size())
            continue;
        const WordToken& word = line.words[size_t(index)];
        if (word.chord && !word.chord->isEmpty())
            chords << *word.chord;
    }
    return chordBandHeightForFont(context, chords, fontSize);
}

namespace {

double tallestChord(const TextContext& context, const WordUnits& word, double fontSize) {
    if (word.bandChord.isEmpty())
        return 0.0;
    // Passing the unit along saves looking the chord's measure up again for each font size.
    return chordExtent(context, word.bandChord, word.bandChordUnit, fontSize).height();
}

} // namespace

double lineChordBandHeight(const TextContext& context, const LineUnits& units, double fontSize) {
    double tallest = 0.0;
    for (const WordUnits& word : units)
        tallest = std::max(tallest, tallestChord(context, word, fontSize));
    return tallest + kChordGap;
}

double rowChordBandHeight(const TextContext& context, const LineUnits& units,
                          const TextRowLayout& row, double fontSize) {
    if (!context.chordsShown())
        return 0.0;
    double tallest = 0.0;
    for (const int index : row.wordIndices) {
        if (index >= 0 && size_t(index) < units.size())
            tallest = std::max(tallest, tallestChord(context, units[size_t(index)], fontSize));
    }
    return tallest + kChordGap;
}

void paintChords(const TextContext& context, Canvas& canvas, const std::vector<WordToken>& words,
                 double x, double y, double fontSize) {
    if (words.empty() || !context.chordsShown())
        return;
    double cursor = x;
    for (const WordToken& word : words) {
        if (word.chord && !word.chord->isEmpty()) {
            const ChordLayout chord = chordLayout(context, *word.chord, fontSize);
            // Chords are aligned by their bottoms: with the row's top at 100, chords 36 and 20
            // high start at 62 and 78, and both end at 98.
            chord.paint(canvas, QPointF(cursor, y - chord.height() - kChordGap));
        }
        // Words without a chord move the cursor too, otherwise the chords after them would slide
        // left of their words.
        cursor += measureWordDisplayWidth(context, word, fontSize);
    }
}

} // namespace lumora
