#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <optional>

namespace lumora {

// The naming style of chord types, chosen by the sender (akkordNotation: 1 textual, 2 numeric,
// anything else symbolic).
enum class ChordNotation { symbolic = 0, textual = 1, numeric = 2 };

ChordNotation chordNotationFromIndex(qint64 akkordNotation);

// How a part of a written-out chord is drawn: the root (bold), plain text, or a raised mark.
enum class ChordPartStyle { root = 0, normal = 1, superscript = 2 };

struct ChordPart {
    QString text;
    ChordPartStyle style = ChordPartStyle::normal;

    friend bool operator==(const ChordPart&, const ChordPart&) = default;
};

// A chord read from the sender's syntax: note letters C D E F G A H (B reads as H), "+" sharp,
// "-" flat, "m" minor, one of 36 chord-type codes, and an optional "/bass".
struct LumoraChord {
    QChar root;
    std::optional<QChar> rootAccidental; // '+' or '-'
    bool minor = false;
    int modifier = 0; // index into the chord-type table, 0..35
    std::optional<QChar> bass;
    std::optional<QChar> bassAccidental; // none when there is no bass

    // The chord, or none when `text` (taken exactly as given, untrimmed) is not one.
    static std::optional<LumoraChord> tryParse(const QString& text);

    // The chord written out for display, in drawing order.
    QList<ChordPart> parts(bool minorAsDash, ChordNotation notation, bool optionalSeventh) const;

    friend bool operator==(const LumoraChord&, const LumoraChord&) = default;
};

} // namespace lumora
