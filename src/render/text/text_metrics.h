#pragma once

#include "core/chords/lumora_chord.h"
#include "render/text/text_measurer.h"

#include <QHash>
#include <QSizeF>
#include <QString>

namespace lumora {

// A string as the text layout measures it: a word's text, optionally followed by one space and
// then one NO-BREAK SPACE (where a chord's padding starts), in a weight and slant.
struct StyledString {
    QString text;
    bool spaceAfter = false;
    bool noBreakSpaceAfter = false;
    bool bold = false;
    bool italic = false;

    // The characters measured.
    QString measuredText() const;

    friend bool operator==(const StyledString&, const StyledString&) = default;
};
size_t qHash(const StyledString& key, size_t seed = 0) noexcept;

// A chord as the display parameters write it out.
struct ChordKey {
    QString text;
    ChordNotation notation = ChordNotation::symbolic;
    bool minorAsDash = false;
    bool optionalSeventh = false;

    friend bool operator==(const ChordKey&, const ChordKey&) = default;
};
size_t qHash(const ChordKey& key, size_t seed = 0) noexcept;

// A run of text measured at font size 1, laid out on one line without a limit: multiplied by the
// pixel size a run is set at, each measure is the run's at that size.
struct UnitRun {
    double width = 0.0;
    // The line's height, and the part of it below the baseline.
    double height = 0.0;
    double descent = 0.0;
};

// The measures of every distinct string and chord the text layout has asked for, each taken once
// at a reference size. Text lays out exactly in proportion to its size, so fitting words, breaking
// rows and searching the font size are arithmetic over these numbers, at any size.
//
// Measures belong to one measurer: asked with another one, the store starts afresh. It grows with
// the text it is asked about and is trimmed only between frames (trim), so that a frame never
// measures the same thing twice.
class TextMetrics {
public:
    // Between frames the store keeps at most this many measures: far more than any verse has
    // distinct words, so that the words of a song's next verse are mostly known already.
    static constexpr qsizetype kKeptBetweenFrames = 65536;
    // And no more than this much of the strings measured.
    static constexpr qsizetype kKeptBytesBetweenFrames = 8 * 1024 * 1024;

    const UnitRun& run(const TextMeasurer& measurer, const StyledString& string);
    // The chord's width and height at base size 1.
    QSizeF chord(const TextMeasurer& measurer, const ChordKey& chord);
    // The width at size 1 of one regular space, and of `count` spaces in a weight: the room
    // between chords and the hanging indent, asked for at every size a search tries.
    double spaceUnit(const TextMeasurer& measurer);
    double spacesUnit(const TextMeasurer& measurer, int count, bool bold);

    // Forgets everything when more than `limit` measures are kept, or more than
    // kKeptBytesBetweenFrames of strings. Called where a frame starts.
    void trim(qsizetype limit);
    qsizetype size() const { return m_runs.size() + m_chords.size(); }
    // About the memory the measures hold, their strings included.
    qsizetype approximateBytes() const { return m_bytes; }

private:
    void use(const TextMeasurer& measurer);

    QHash<StyledString, UnitRun> m_runs;
    QHash<ChordKey, QSizeF> m_chords;
    // By count and weight (count * 2 + bold).
    QHash<qint64, double> m_spaces;
    const TextMeasurer* m_measurer = nullptr;
    qsizetype m_bytes = 0;
};

} // namespace lumora
