/*
 * Measures strings and chords at the reference size, divides the results by it and answers
 * repeated requests from hash tables. Each lookup first calls use, which empties the tables when
 * the measurer changes, then searches, and measures only on a miss. Space widths have a table of
 * their own but are measured through run, so a miss there can fill both tables. New runs and
 * chords add to a running byte estimate, which trim checks along with the entry count before
 * clearing everything.
 */
#include "render/text/text_metrics.h"

#include "core/text/line_markup.h"
#include "render/text/chord_renderer.h"

namespace lumora {

namespace {

// Runs and chords are measured at this size and divided by it. The text measurer lays paragraphs
// out at this very size, so the division is exact.
constexpr double kReferenceSize = 256.0;

// A measure kept, besides its string: the hash's node and the numbers.
constexpr qsizetype kEntryBytes = 96;

} // namespace

QString StyledString::measuredText() const {
    QString out = text;
    if (spaceAfter)
        out += QLatin1Char(' ');
    if (noBreakSpaceAfter)
        out += kNoBreakSpace;
    return out;
}

// Covers the same fields as the defaulted comparison. A new field joins the comparison by itself
// but has to be added here by hand, or strings differing only in it share a hash.
size_t qHash(const StyledString& key, size_t seed) noexcept {
    return qHashMulti(seed, key.text, key.spaceAfter, key.noBreakSpaceAfter, key.bold, key.italic);
}

size_t qHash(const ChordKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.text, int(key.notation), key.minorAsDash, key.optionalSeventh);
}

void TextMetrics::use(const TextMeasurer& measurer) {
    // Compared by address: the same object keeps the tables, another one empties them before the
    // lookup.
    if (m_measurer == &measurer)
        return;
    m_runs.clear();
    m_chords.clear();
    m_spaces.clear();
    m_bytes = 0;
    m_measurer = &measurer;
}

const UnitRun& TextMetrics::run(const TextMeasurer& measurer, const StyledString& string) {
    use(measurer);
    const auto found = m_runs.constFind(string);
    if (found != m_runs.cend())
        return found.value();
    TextStyle style;
    style.pixelSize = kReferenceSize;
    style.weight = string.bold ? 700 : 400;
    style.italic = string.italic;
    const TextMeasurer::LineMeasure measure = measurer.measureLine(string.measuredText(), style);
    UnitRun unit;
    unit.width = measure.width / kReferenceSize;
    unit.height = measure.height / kReferenceSize;
    unit.descent = measure.descent / kReferenceSize;
    m_bytes += kEntryBytes + string.text.size() * qsizetype(sizeof(QChar));
    // The reference points into the hash, so a later insert or clear can leave it dangling;
    // spacesUnit copies the width out at once.
    return m_runs.insert(string, unit).value();
}

QSizeF TextMetrics::chord(const TextMeasurer& measurer, const ChordKey& chord) {
    use(measurer);
    const auto found = m_chords.constFind(chord);
    if (found != m_chords.cend())
        return found.value();
    TextStyle style;
    style.pixelSize = kReferenceSize;
    const ChordLayout layout = ChordRenderer::layout(measurer, chord.text, style, chord.minorAsDash,
                                                     chord.notation, chord.optionalSeventh);
    const QSizeF unit(layout.width() / kReferenceSize, layout.height() / kReferenceSize);
    m_bytes += kEntryBytes + chord.text.size() * qsizetype(sizeof(QChar));
    m_chords.insert(chord, unit);
    return unit;
}

double TextMetrics::spaceUnit(const TextMeasurer& measurer) {
    return spacesUnit(measurer, 1, false);
}

double TextMetrics::spacesUnit(const TextMeasurer& measurer, int count, bool bold) {
    use(measurer);
    // One number holds both parts: three regular spaces give 6, three bold ones 7.
    const qint64 key = qint64(count) * 2 + (bold ? 1 : 0);
    const auto found = m_spaces.constFind(key);
    if (found != m_spaces.cend())
        return found.value();
    const double width =
        run(measurer, StyledString{QString(count, QLatin1Char(' ')), false, false, bold, false})
            .width;
    m_spaces.insert(key, width);
    return width;
}

void TextMetrics::trim(qsizetype limit) {
    // Passing either limit clears all the tables; entries are not evicted one by one.
    if (size() <= limit && m_bytes <= kKeptBytesBetweenFrames)
        return;
    m_runs.clear();
    m_chords.clear();
    m_spaces.clear();
    m_bytes = 0;
}

} // namespace lumora
