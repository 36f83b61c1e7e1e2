/*
 * Reads a chord from the sender's compact text and writes it out again as styled pieces for
 * drawing. Reading takes the root note, looks up everything up to the slash as a type code in one
 * table, then takes the bass; whatever is left over makes the whole text no chord. The chord keeps
 * only the position in the table, so writing it out goes back to the same row, picks the spelling
 * for the wanted style and expands its marks into parts.
 */
#include "core/chords/lumora_chord.h"

#include <array>

namespace lumora {

namespace {

// One chord type: the code written after the root, whether it may follow a minor root, and its
// spelling in the three styles. In a template "^" raises the next character and "~" stands for
// the seventh that is shown only on request. An empty numeric template falls back to the textual
// one, an empty textual template to the symbolic one.
struct ChordType {
    // Compared with the whole text between root and slash, never as a prefix, so "7+9" is not
    // taken for "7". Codes must stay unique, since the first equal row wins.
    const char16_t* code;
    bool allowsMinor;
    const char16_t* symbolic;
    const char16_t* textual;
    const char16_t* numeric;
};

// The position in this table is the chord's `modifier`; the order is part of the protocol.
constexpr std::array<ChordType, 36> kChordTypes{{
    {u"", true, u"", u"", u""},
    {u"#", false, u"^+", u"^a^u^g", u"^#^5"},
    {u"o", false, u"°", u"^d^i^m", u"m^♭^5"},
    {u"7", true, u"^7", u"", u""},
    {u"7+", true, u"^△~", u"^m^a^j~", u""},
    {u"o7", false, u"^ø", u"m^7^♭^5", u""},
    {u"o7-", false, u"°^7", u"^d^i^m^7", u"^♭^7^♭^5"},
    {u"o7+", false, u"°^△~", u"^d^i^m^(^m^a^j~^)", u"m^m^a^j^7^♭^5"},
    {u"#7", false, u"^+^7", u"^a^u^g^7", u"^7^#^5"},
    {u"#7+", false, u"^+^△~", u"^a^u^g^(^m^a^j~^)", u"^m^a^j^7^#^5"},
    {u"6", true, u"^6", u"", u""},
    {u"79", true, u"^~^9", u"", u""},
    {u"79-", true, u"^7^♭^9", u"", u""},
    {u"79+", false, u"^7^#^9", u"", u""},
    {u"#79", false, u"^+^~^9", u"^a^u^g^~^9", u"^~^9^#^5"},
    {u"#79+", false, u"^+^7^#^9", u"^a^u^g^7^#^9", u"^7^#^9^#^5"},
    {u"7+9", true, u"^△^~^9", u"^m^a^j^~^9", u""},
    {u"7+9+", false, u"^△^~^#^9", u"^m^a^j^~^#^9", u""},
    {u"#7+9", false, u"^+^△^~^9", u"^a^u^g~^(^m^a^j^9^)", u"^m^a^j^~^9^#^5"},
    {u"#7+9+", false, u"^+^△^~^#^9", u"^a^u^g~^(^m^a^j^#^9^)", u"^m^a^j^~^#^9^#^5"},
    {u"o79", false, u"^ø^9", u"m^9^♭^5", u""},
    {u"o79-", false, u"^ø^♭^9", u"m^♭^9^♭^5", u""},
    {u"9", true, u"^a^d^d^9", u"", u""},
    {u"9-", true, u"^a^d^d^♭^9", u"", u""},
    {u"9+", false, u"^a^d^d^#^9", u"", u""},
    {u"#9", false, u"^+^a^d^d^9", u"^a^u^g^(^a^d^d^9^)", u""},
    {u"#9+", false, u"^+^a^d^d^#^9", u"^a^u^g^(^a^d^d^#^9^)", u""},
    {u"o9", false, u"°^a^d^d^9", u"^d^i^m^(^a^d^d^9^)", u""},
    {u"o9-", false, u"°^a^d^d^♭^9", u"^d^i^m^(^a^d^d^♭^9^)", u""},
    {u"4", false, u"^s^u^s^4", u"", u""},
    {u"2", false, u"^s^u^s^2", u"", u""},
    {u"47", false, u"^7^s^u^s^4", u"", u""},
    {u"27", false, u"^7^s^u^s^2", u"", u""},
    {u"49", false, u"^9^s^u^s^4", u"", u""},
    {u"49-", false, u"^♭^9^s^u^s^4", u"", u""},
    {u"49+", false, u"^#^9^s^u^s^4", u"", u""},
}};

struct ChordNote {
    QChar letter;
    // The sender's '+' or '-', not the printed sign, which accidentalSuffix supplies.
    std::optional<QChar> accidental;
    bool minor = false;
    qsizetype end = 0; // index just after what was read
};

// A note letter (B is the German H), then an optional "+" or "-", then, where allowed, "m".
std::optional<ChordNote> parseNote(const QString& text, qsizetype i, bool allowMinor) {
    // For "C/" the bass would start at the very end of the text, which gives none here.
    if (i < 0 || i >= text.size())
        return std::nullopt;
    // Lower case is accepted for the letter only: in "CM" the "M" is left for the type code, and
    // no row has it.
    QChar letter = text[i].toUpper();
    if (letter == u'B')
        letter = u'H';
    if (!QStringView(u"CDEFGAH").contains(letter))
        return std::nullopt;
    ChordNote note{letter, std::nullopt, false, i + 1};
    // A sign right after the letter belongs to the note: "C+9" is C sharp with the code "9", while
    // "C9+" is a plain C with the code "9+".
    if (note.end < text.size() && (text[note.end] == u'+' || text[note.end] == u'-')) {
        note.accidental = text[note.end];
        ++note.end;
    }
    if (allowMinor && note.end < text.size() && text[note.end] == u'm') {
        note.minor = true;
        ++note.end;
    }
    return note;
}

// H with a flat is spelled B.
QString displayLetter(QChar letter, std::optional<QChar> accidental) {
    if (letter == u'H' && accidental == u'-')
        return QStringLiteral("B");
    return QString(letter);
}

// Must agree with displayLetter: H with '-' gives "B" and no suffix, while E with '-' gives "E"
// and a flat sign.
QString accidentalSuffix(QChar letter, std::optional<QChar> accidental) {
    if (accidental == u'+')
        return QStringLiteral("#");
    if (accidental == u'-')
        return letter == u'H' ? QString() : QString(QChar(0x266D)); // its flat is already in "B"
    return QString();
}

// The modifier must lie inside the table, which modifierParts checks first. Row 3 ("7") has only a
// symbolic spelling, so all three styles end at "^7".
QStringView modifierTemplate(ChordNotation notation, int modifier) {
    const ChordType& t = kChordTypes[modifier];
    const QStringView symbolic(t.symbolic);
    const QStringView textual(t.textual);
    const QStringView numeric(t.numeric);
    switch (notation) {
    case ChordNotation::numeric:
        return !numeric.isEmpty() ? numeric : !textual.isEmpty() ? textual : symbolic;
    case ChordNotation::textual:
        return !textual.isEmpty() ? textual : symbolic;
    case ChordNotation::symbolic:
        break;
    }
    return symbolic;
}

// Neighbouring characters of one style are joined, so "m^7^♭^5" becomes two parts: a normal "m"
// and a raised "7♭5".
QList<ChordPart> templateParts(QStringView tmpl, bool optionalSeventh) {
    QList<ChordPart> parts;
    // Lasts for one produced character, which is why each raised character in the table carries
    // its own "^".
    bool raiseNext = false;
    const auto produce = [&parts, &raiseNext](const QString& text, ChordPartStyle style) {
        if (!parts.isEmpty() && parts.back().style == style)
            parts.back().text += text;
        else
            parts.append(ChordPart{text, style});
        raiseNext = false;
    };
    for (const QChar c : tmpl) {
        if (c == u'^')
            raiseNext = true;
        else if (c == u'~') {
            // The seventh is raised with or without a "^" before it: "^m^a^j~" gives "maj7" when
            // asked for and "maj" otherwise.
            if (optionalSeventh)
                produce(QStringLiteral("7"), ChordPartStyle::superscript);
        } else
            produce(QString(c), raiseNext ? ChordPartStyle::superscript : ChordPartStyle::normal);
    }
    return parts;
}

QList<ChordPart> modifierParts(int modifier, ChordNotation notation, bool optionalSeventh) {
    // The modifier is a public field of the chord, so a value outside the table yields no parts
    // instead of reading past its end.
    if (modifier < 0 || modifier >= int(kChordTypes.size()))
        return {};
    return templateParts(modifierTemplate(notation, modifier), optionalSeventh);
}

} // namespace

ChordNotation chordNotationFromIndex(qint64 akkordNotation) {
    if (akkordNotation == 1)
        return ChordNotation::textual;
    if (akkordNotation == 2)
        return ChordNotation::numeric;
    return ChordNotation::symbolic;
}

// In "F+m7/B-" the root is F with '+' and minor, the code "7" is row 3, which allows minor, and
// the bass is kept as H with '-', shown later as "B".
std::optional<LumoraChord> LumoraChord::tryParse(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    const auto root = parseNote(text, 0, true);
    if (!root)
        return std::nullopt;

    const qsizetype slash = text.indexOf(u'/', root->end);
    if (slash >= 0 && text.indexOf(u'/', slash + 1) >= 0)
        return std::nullopt;

    const QStringView code =
        QStringView(text).sliced(root->end, (slash >= 0 ? slash : text.size()) - root->end);
    // An empty code matches row 0, so a bare "C" is a chord; -1 is left only when no row matched.
    int modifier = -1;
    for (int i = 0; i < int(kChordTypes.size()); ++i) {
        if (code == QStringView(kChordTypes[i].code)) {
            modifier = i;
            break;
        }
    }
    if (modifier < 0)
        return std::nullopt;
    // The "m" is read before the type is known, so this check has to wait for the row: "Cm6"
    // passes, "Cmo" does not.
    if (root->minor && !kChordTypes[modifier].allowsMinor)
        return std::nullopt;

    LumoraChord chord;
    chord.root = root->letter;
    chord.rootAccidental = root->accidental;
    chord.minor = root->minor;
    chord.modifier = modifier;
    if (slash >= 0) {
        // An "m" is not read in the bass, so "C/Em" fails the end test below, as does a trailing
        // space.
        const auto bass = parseNote(text, slash + 1, false);
        if (!bass || bass->end != text.size())
            return std::nullopt;
        chord.bass = bass->letter;
        chord.bassAccidental = bass->accidental;
    }
    return chord;
}

// Joining happens only within the type's own template, so letter, sign and "m" stay separate
// parts. "C+m7/G" in symbolic style gives "C", "#" and "m" as root, a raised "7", then a normal
// "/" and "G".
QList<ChordPart> LumoraChord::parts(bool minorAsDash, ChordNotation notation,
                                    bool optionalSeventh) const {
    QList<ChordPart> out;
    out.append({displayLetter(root, rootAccidental), ChordPartStyle::root});
    if (const QString suffix = accidentalSuffix(root, rootAccidental); !suffix.isEmpty())
        out.append({suffix, ChordPartStyle::root});
    if (minor)
        out.append({minorAsDash ? QStringLiteral("-") : QStringLiteral("m"), ChordPartStyle::root});
    out.append(modifierParts(modifier, notation, optionalSeventh));
    if (bass) {
        out.append({QStringLiteral("/"), ChordPartStyle::normal});
        out.append({displayLetter(*bass, bassAccidental), ChordPartStyle::normal});
        if (const QString suffix = accidentalSuffix(*bass, bassAccidental); !suffix.isEmpty())
            out.append({suffix, ChordPartStyle::normal});
    }
    return out;
}

} // namespace lumora
