#include "render/text/chord_band.h"

#include "render/color_conversion.h"
#include "render/text/word_fitting.h"

#include <algorithm>

namespace lumora {

namespace {

TextStyle chordStyle(const TextContext& context, double fontSize) {
    TextStyle style;
    style.pixelSize = fontSize * double(context.globals.akkordArany) / 100.0;
    style.color = toQColor(context.globals.txtColor);
    return style;
}

// The space between a chord's bottom and the top of its row.
constexpr double kChordGap = 2.0;

} // namespace

ChordLayout chordLayout(const TextContext& context, const QString& text, double fontSize) {
    const ProjectionGlobals& g = context.globals;
    return ChordRenderer::layout(context.measurer, text, chordStyle(context, fontSize),
                                 g.akkordMinorAsDash, chordNotationFromIndex(g.akkordNotation),
                                 g.akkordOptionalSeventh);
}

QSizeF chordExtent(const TextContext& context, const QString& text, double fontSize) {
    const double size = chordStyle(context, fontSize).pixelSize;
    // Outside this range a part's size is clamped, and the chord no longer scales evenly.
    constexpr double kSuperscript = 0.7;
    if (!(size * kSuperscript >= kMinTextPixelSize && size <= kMaxTextPixelSize)) {
        const ChordLayout layout = chordLayout(context, text, fontSize);
        return QSizeF(layout.width(), layout.height());
    }
    const ProjectionGlobals& g = context.globals;
    return context.metrics().chord(context.measurer,
                                   ChordKey{text, chordNotationFromIndex(g.akkordNotation),
                                            g.akkordMinorAsDash, g.akkordOptionalSeventh}) *
           size;
}

double chordSpacing(const TextContext& context, double fontSize) {
    const double size = clampedPixelSize(chordStyle(context, fontSize).pixelSize);
    const UnitRun& space =
        context.metrics().run(context.measurer, StyledString{QStringLiteral(" ")});
    return size * space.width / 2.0;
}

double chordBandHeightForFont(const TextContext& context, const QStringList& chords,
                              double fontSize) {
    double tallest = 0.0;
    for (const QString& chord : chords)
        tallest = std::max(tallest, chordExtent(context, chord, fontSize).height());
    return tallest + kChordGap;
}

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
        if (index < 0 || size_t(index) >= line.words.size())
            continue;
        const WordToken& word = line.words[size_t(index)];
        if (word.chord && !word.chord->isEmpty())
            chords << *word.chord;
    }
    return chordBandHeightForFont(context, chords, fontSize);
}

void paintChords(const TextContext& context, Canvas& canvas, const std::vector<WordToken>& words,
                 double x, double y, double fontSize) {
    if (words.empty() || !context.chordsShown())
        return;
    double cursor = x;
    for (const WordToken& word : words) {
        if (word.chord && !word.chord->isEmpty()) {
            const ChordLayout chord = chordLayout(context, *word.chord, fontSize);
            chord.paint(canvas, QPointF(cursor, y - chord.height() - kChordGap));
        }
        cursor += measureWordDisplayWidth(context, word, fontSize);
    }
}

} // namespace lumora
