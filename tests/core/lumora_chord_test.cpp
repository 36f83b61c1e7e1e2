/*
 * Checks that chord text is read into the right fields and written back in the right pieces. The
 * spelling table runs both halves at once: spell passes a text through tryParse, asks the chord
 * for its parts under one set of options, and describe flattens them into a string to compare. A
 * separate table of modifier codes is crossed with the three notations to check general rules
 * instead of exact spellings. Rejected input, the parsed fields and the mapping from a number to a
 * notation have their own tests.
 */
#include "core/chords/lumora_chord.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Holds the three arguments of parts() in the order spell passes them; a `{}` in a table row
// therefore means m for minor, symbolic notation and no optional seventh.
struct Options {
    bool minorAsDash = false;
    ChordNotation notation = ChordNotation::symbolic;
    bool optionalSeventh = false;
};

QString describe(const QList<ChordPart>& parts) {
    QStringList out;
    for (const ChordPart& p : parts) {
        const char style = p.style == ChordPartStyle::root     ? 'R'
                           : p.style == ChordPartStyle::normal ? 'N'
                                                               : 'S';
        out << p.text + QLatin1Char('|') + QLatin1Char(style);
    }
    return out.join(QLatin1Char(' '));
}

// The chord written out as `text|style ...` (R root, N normal, S superscript), or "none".
QString spell(const QString& text, Options o = {}) {
    // A rejected text becomes a word that matches no expected spelling, so the row fails with a
    // readable message instead of reading an empty optional.
    const auto chord = LumoraChord::tryParse(text);
    if (!chord)
        return QStringLiteral("none");
    return describe(chord->parts(o.minorAsDash, o.notation, o.optionalSeventh));
}

struct Case {
    const char16_t* text;
    Options options;
    const char16_t* expected;
};

// Positional values follow the member order of Options, and the 7 in a name marks the optional
// seventh: C7+ is `maj` under kTextual and `maj7` under kTextual7.
constexpr Options kDash{true, ChordNotation::symbolic, false};
constexpr Options kSymbolic7{false, ChordNotation::symbolic, true};
constexpr Options kTextual{false, ChordNotation::textual, false};
constexpr Options kTextual7{false, ChordNotation::textual, true};
constexpr Options kNumeric{false, ChordNotation::numeric, false};
constexpr Options kNumeric7{false, ChordNotation::numeric, true};

// The codes in table order, and whether each may follow a minor root.
struct Code {
    const char16_t* code;
    bool minor;
};
// The position of a row is the number the parser must store as modifier, so a row inserted or
// moved changes what is expected of the rows after it. `7+` sits at index 4, the value
// ParsedFields also expects.
constexpr Code kCodes[] = {
    {u"", true},      {u"#", false},    {u"o", false},    {u"7", true},     {u"7+", true},
    {u"o7", false},   {u"o7-", false},  {u"o7+", false},  {u"#7", false},   {u"#7+", false},
    {u"6", true},     {u"79", true},    {u"79-", true},   {u"79+", false},  {u"#79", false},
    {u"#79+", false}, {u"7+9", true},   {u"7+9+", false}, {u"#7+9", false}, {u"#7+9+", false},
    {u"o79", false},  {u"o79-", false}, {u"9", true},     {u"9-", true},    {u"9+", false},
    {u"#9", false},   {u"#9+", false},  {u"o9", false},   {u"o9-", false},  {u"4", false},
    {u"2", false},    {u"47", false},   {u"27", false},   {u"49", false},   {u"49-", false},
    {u"49+", false},
};

} // namespace

TEST(LumoraChord, SpelledInParts) {
    // B and H both give the root H, while B- gives B with no flat sign; E- keeps its sign as a
    // part of its own. A sign right after the letter belongs to the root: in `C-7/G+` the dash is
    // a flat, so kDash changes nothing, the 7 follows as superscript, and the bass comes out in
    // normal style.
    const Case cases[] = {
        {u"C", {}, u"C|R"},
        {u"c", {}, u"C|R"},
        {u"B", {}, u"H|R"},
        {u"H", {}, u"H|R"},
        {u"b", {}, u"H|R"},
        {u"B-", {}, u"B|R"},
        {u"H-", {}, u"B|R"},
        {u"E-", {}, u"E|R ♭|R"},
        {u"F+", {}, u"F|R #|R"},
        {u"Am", {}, u"A|R m|R"},
        {u"Am", kDash, u"A|R -|R"},
        {u"Hm", {}, u"H|R m|R"},
        {u"B-m", kDash, u"B|R -|R"},
        {u"C+m7", {}, u"C|R #|R m|R 7|S"},
        {u"Am7", {}, u"A|R m|R 7|S"},
        {u"Cm7+", {}, u"C|R m|R △|S"},
        {u"C7+", {}, u"C|R △|S"},
        {u"C7+", kSymbolic7, u"C|R △7|S"},
        {u"C7+", kTextual, u"C|R maj|S"},
        {u"C7+", kTextual7, u"C|R maj7|S"},
        {u"C7+", kNumeric, u"C|R maj|S"},
        {u"C7+", kNumeric7, u"C|R maj7|S"},
        {u"Co7-", {}, u"C|R °|N 7|S"},
        {u"Co7-", kTextual, u"C|R dim7|S"},
        {u"Co7-", kNumeric, u"C|R ♭7♭5|S"},
        {u"Co", {}, u"C|R °|N"},
        {u"Co", kNumeric, u"C|R m|N ♭5|S"},
        {u"Co7", kNumeric, u"C|R m|N 7♭5|S"},
        {u"C79", {}, u"C|R 9|S"},
        {u"C79", kSymbolic7, u"C|R 79|S"},
        {u"C#7+9", kTextual, u"C|R aug(maj9)|S"},
        {u"C#7+9", kTextual7, u"C|R aug7(maj9)|S"},
        {u"Co7+", kSymbolic7, u"C|R °|N △7|S"},
        {u"C/E", {}, u"C|R /|N E|N"},
        {u"C/E-", {}, u"C|R /|N E|N ♭|N"},
        {u"C/B-", {}, u"C|R /|N B|N"},
        {u"C/b", {}, u"C|R /|N H|N"},
        {u"Cm/E", {}, u"C|R m|R /|N E|N"},
        {u"C-7/G+", kDash, u"C|R ♭|R 7|S /|N G|N #|N"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(spell(text, c.options).toStdString(),
                  QString::fromUtf16(c.expected).toStdString())
            << text.toStdString();
    }
}

TEST(LumoraChord, RejectedTexts) {
    // The whole text has to be used up. A stray space, a second m or a second slash fails it, a
    // slash needs a note after it, and a bass takes an accidental but no m. `Am#` fails because #
    // may not follow a minor root.
    for (const char16_t* text :
         {u"", u" C", u"C ", u"X", u"m", u"C13", u"Am#", u"Cmm", u"CM7", u"C/", u"C/Em", u"C/E/G",
          u"C//E", u"C/X", u"C/Eb", u"C7/E ", u"Co7/", u"C+-"}) {
        EXPECT_FALSE(LumoraChord::tryParse(QString::fromUtf16(text)).has_value())
            << QString::fromUtf16(text).toStdString();
    }
}

TEST(LumoraChord, ParsedFields) {
    // Small letters are accepted: b becomes H, - its accidental, m sets minor, 7+ is code 4, and
    // /f+ gives bass F with its own +.
    const auto chord = LumoraChord::tryParse(QStringLiteral("b-m7+/f+"));
    ASSERT_TRUE(chord.has_value());
    const LumoraChord expected{QChar(u'H'), QChar(u'-'), true, 4, QChar(u'F'), QChar(u'+')};
    EXPECT_EQ(*chord, expected);
    EXPECT_EQ(LumoraChord::tryParse(QStringLiteral("D"))->bassAccidental, std::nullopt);
}

TEST(LumoraChord, EveryCodeParsesToItsIndexAndSpellsCleanly) {
    static_assert(std::size(kCodes) == 36);
    const ChordNotation notations[] = {ChordNotation::symbolic, ChordNotation::textual,
                                       ChordNotation::numeric};
    for (int i = 0; i < 36; ++i) {
        const QString code = QString::fromUtf16(kCodes[i].code);
        const auto chord = LumoraChord::tryParse(QStringLiteral("C") + code);
        ASSERT_TRUE(chord.has_value()) << i;
        EXPECT_EQ(chord->modifier, i);
        EXPECT_FALSE(chord->minor);

        const auto minor =
            LumoraChord::tryParse(QStringLiteral("Cm") + code + QStringLiteral("/G"));
        EXPECT_EQ(minor.has_value(), kCodes[i].minor) << i;
        if (minor) {
            EXPECT_EQ(minor->modifier, i);
            EXPECT_EQ(minor->bass, QChar(u'G'));
        }

        for (const ChordNotation notation : notations) {
            QString without;
            // False has to come first: that pass stores the text the second pass is compared with.
            for (const bool seventh : {false, true}) {
                const auto parts = chord->parts(false, notation, seventh);
                ASSERT_FALSE(parts.isEmpty());
                EXPECT_EQ(parts.front(), (ChordPart{QStringLiteral("C"), ChordPartStyle::root}));
                QString typeText;
                // Starts after the root; C has no accidental, so no later part may be in root
                // style.
                for (qsizetype p = 1; p < parts.size(); ++p) {
                    const ChordPart& part = parts[p];
                    EXPECT_FALSE(part.text.isEmpty()) << i;
                    EXPECT_FALSE(part.text.contains(u'^') || part.text.contains(u'~')) << i;
                    EXPECT_NE(part.style, ChordPartStyle::root) << i;
                    // Neighbours of one style would have been merged into one part.
                    EXPECT_NE(part.style, parts[p - 1].style) << i;
                    typeText += part.text;
                }
                // Code 0 writes nothing after the root; every other code writes something.
                EXPECT_EQ(typeText.isEmpty(), i == 0) << i;
                // The optional seventh only ever adds "7"s.
                if (!seventh)
                    without = typeText;
                else
                    EXPECT_EQ(QString(typeText).remove(u'7'), QString(without).remove(u'7')) << i;
            }
        }
    }
}

TEST(LumoraChord, NotationFromTheSendersIndex) {
    EXPECT_EQ(chordNotationFromIndex(0), ChordNotation::symbolic);
    EXPECT_EQ(chordNotationFromIndex(1), ChordNotation::textual);
    EXPECT_EQ(chordNotationFromIndex(2), ChordNotation::numeric);
    EXPECT_EQ(chordNotationFromIndex(3), ChordNotation::symbolic);
    EXPECT_EQ(chordNotationFromIndex(-1), ChordNotation::symbolic);
    // The low 32 bits of this value are 1, so narrowing it before the range check would give
    // textual.
    EXPECT_EQ(chordNotationFromIndex(0x100000001LL), ChordNotation::symbolic);
}
