// The notation command language: cutting payloads, note positions, the width of every command
// and the changes to the draw state that measuring and drawing share. The gap is 5.3 so that the
// base width (67/53 of a gap) is 6.7.

#include "core/kotta/kotta_commands.h"

#include <gtest/gtest.h>
#include <string>

using namespace lumora;

namespace {

constexpr double kGap = 5.3;
constexpr double kBase = 6.7;

std::string joined(const QList<KottaCommand>& commands) {
    std::string out;
    for (const KottaCommand& command : commands)
        out += "[" + command.text().toStdString() + "]";
    return out;
}

WordToken word(const QString& text, std::optional<QString> kotta = std::nullopt) {
    WordToken w;
    w.text = text;
    w.kotta = std::move(kotta);
    w.addSpaceAfter = true;
    w.addBreakAfter = true;
    return w;
}

RenderLine lineOf(std::initializer_list<std::optional<QString>> payloads) {
    RenderLine line;
    for (const auto& payload : payloads)
        line.words.push_back(word(QStringLiteral("la"), payload));
    return line;
}

KottaDrawState measured(const QString& payload, KottaDrawState state = {}) {
    measureKottaCommands(parseKottaCommands(payload), state, kGap);
    return state;
}

} // namespace

TEST(KottaCommands, PayloadsAreCutIntoPairs) {
    const std::vector<std::pair<QString, std::string>> cases = {
        {QString(), ""},
        {QStringLiteral("2"), ""},
        {QStringLiteral("2c"), "[2c]"},
        {QStringLiteral("2c2"), "[2c]"},
        {QStringLiteral("kGE2u42c"), "[kG][E2][u4][2c]"},
        // White space is an ordinary character.
        {QStringLiteral("( 2c"), "[( ][2c]"},
        {QStringLiteral("2c 2d"), "[2c][ 2]"},
        {QStringLiteral("   "), "[  ]"},
        {QStringLiteral("||"), "[||]"},
    };
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ(joined(parseKottaCommands(payload)), expected) << payload.toStdString();
}

TEST(KottaCommands, NotePositions) {
    struct Case {
        char octave;
        char letter;
        double position; // -1: no note
        int lower;
        int upper;
    };
    const std::vector<Case> cases = {
        {'1', 'g', 9.5, 10, 9}, {'1', 'c', 8, 8, 8},  {'1', 'f', 6.5, 7, 6}, {'1', 'e', 7, 7, 7},
        {'2', 'g', 6, 6, 6},    {'2', 'h', 5, 5, 5},  {'2', 'c', 4.5, 5, 4}, {'2', 'f', 3, 3, 3},
        {'3', 'g', 2.5, 3, 2},  {'3', 'a', 2, 2, 2},  {'3', 'd', 0.5, 1, 0}, {'2', 'C', 4.5, 5, 4},
        {'1', 'H', 8.5, 9, 8},  {'3', 'e', -1, 0, 0}, {'3', 'f', -1, 0, 0},  {'3', 'F', -1, 0, 0},
        {'2', 'b', -1, 0, 0},   {'2', 'x', -1, 0, 0}, {'4', 'c', -1, 0, 0},  {'0', 'c', -1, 0, 0},
        {'2', ' ', -1, 0, 0},
    };
    for (const Case& c : cases) {
        const auto pos = notePos(QLatin1Char(c.octave), QLatin1Char(c.letter));
        const std::string name = std::string{c.octave, c.letter};
        if (c.position < 0) {
            EXPECT_FALSE(pos.has_value()) << name;
            continue;
        }
        ASSERT_TRUE(pos.has_value()) << name;
        EXPECT_EQ(*pos, (KottaNotePos{c.lower, c.upper, c.position})) << name;
    }
}

TEST(KottaCommands, GapFromTheFontSize) {
    struct Case {
        double fontSize;
        double kottaArany;
        double gap;
    };
    for (const Case& c : std::vector<Case>{
             {25, 100, 5.5},
             {25, 50, 2.75},
             {5, 100, 2.0},
             {100, 100, 10.0},
             {std::nan(""), 100, 2.0},
             // The sender's notation size acts above 100 too, at any font size.
             {60, 150, 15.0},
             {25, 200, 11.0},
             {5, 25, 1.0},
             // Kept to what still draws: at least a pixel, at most 40.
             {60, 0, 1.0},
             {60, 100000, 40.0},
         }) {
        EXPECT_DOUBLE_EQ(kottaLineGap(c.fontSize, c.kottaArany), c.gap)
            << c.fontSize << " " << c.kottaArany;
    }
    EXPECT_DOUBLE_EQ(kottaBaseWidth(kGap), kBase);
}

TEST(KottaCommands, WidthOfEveryCommand) {
    const double g = kGap;
    struct Case {
        const char* before; // measured first, on the same state
        const char* command;
        double width;
    };
    const std::vector<Case> cases = {
        {"", "r8", 0},
        {"", "Rt", 0},
        {"", "-3", 0},
        {"", "mk", 0},
        {"", "a.", 0},
        {"", "kG", kBase + 4 * g * 102 / 145},
        {"", "kF", kBase + 4 * g * 102 / 143},
        {"", "k3", kBase + 4 * g * 122 / 196},
        {"", "ka", kBase + g * 19 / 40},
        {"", "ki", kBase + g * 19 / 40},
        {"", "kj", 0},
        {"", "kx", 0},
        {"", "e3", 4 * (43.0 / 33 * g) / 1.5},
        {"", "e9", 10 * (43.0 / 33 * g) / 1.5}, // the digit as written, not clamped
        {"", "eX", 1 * (43.0 / 33 * g) / 1.5},
        {"", "E2", 3 * (50.0 / 43 * g) / 1.5},
        {"", "E0", 1 * (50.0 / 43 * g) / 1.5},
        {"", "u4", kBase + 4 * g * 39 / 170},
        {"", "U7", kBase + 4 * g * 39 / 170},
        {"", "s1", kBase + g * 110 / 60},
        {"", "s2", kBase + g * 125 / 60},
        {"", "s4", kBase + 2 * g * 81 / 121},
        {"", "s8", kBase + 2 * g * 58 / 122},
        {"", "s6", kBase + 2 * g * 77 / 141},
        {"", "S4", 1.5 * kBase + 2 * g * 81 / 121},
        {"", "s3", 0},
        {"", "S9", 0},
        // Notes: spacing + accidental + head + dot, whatever the pitch.
        {"", "2c", 2 * kBase},
        {"", "3e", 2 * kBase},
        {"", "1x", 2 * kBase},
        {"rl", "2c", kBase + 106.0 / 67 * g},
        {"rb", "2c", kBase + 119.0 / 55 * g},
        {"rs", "2c", kBase + 154.0 / 55 * g},
        {"r1", "2c", kBase + 92.0 / 57 * g},
        {"r8", "2c", 2 * kBase},
        {"m0", "2c", 2 * kBase + 42.5 / 35 * g},
        {"mk", "2c", 2 * kBase + 62.5 / 43 * g},
        {"mK", "2c", 2 * kBase + 72.5 / 42 * g},
        {"mb", "2c", 2 * kBase + 53.75 / 33 * g},
        {"mB", "2c", 2 * kBase + 93.75 / 33 * g},
        {"mx", "2c", 2 * kBase + 42.5 / 35 * g}, // no sign, a natural's room
        {"R4", "2c", 2 * kBase + kBase / 8 + 25.0 / 80 * g},
        {"Rt", "2c", kBase},
        {"RtR4", "2c", kBase + 25.0 / 80 * g},
        // A note uses up the accidental, as drawing it does; a rest or a note that cannot be
        // drawn leaves it for the next note.
        {"mk2c", "2d", 2 * kBase},
        {"mks4", "2d", 2 * kBase + 62.5 / 43 * g},
        {"mk3e", "2d", 2 * kBase + 62.5 / 43 * g},
        // Barlines.
        {"", "||", kBase},
        {"", "|1", kBase},
        {"", "|.", kBase},
        {"", "|:", 3 * kBase},
        {"", "|<", 2 * kBase},
        {"", "|>", 2 * kBase},
        // Everything else takes half the base; in compact mode beams, tuplets and slurs take
        // nothing, so the heads around them stay joined.
        {"", "[2", kBase / 2},
        {"", "]3", kBase / 2},
        {"", "(a", kBase / 2},
        {"", ")a", kBase / 2},
        {"", "zz", kBase / 2},
        {"", "  ", kBase / 2},
        {"Rt", "[2", 0},
        {"Rt", "]3", 0},
        {"Rt", "(a", 0},
        {"Rt", ")a", 0},
        {"Rt", "zz", kBase / 2},
    };
    for (const Case& c : cases) {
        KottaDrawState state = measured(QString::fromLatin1(c.before));
        const QString command = QString::fromLatin1(c.command);
        const double width = measureKottaCommand(parseKottaCommands(command).front(), state, g);
        EXPECT_NEAR(width, c.width, 1e-9) << c.before << " then " << c.command;
    }
    EXPECT_NEAR(kottaRawWidth(QStringLiteral("  kGE2 "), g),
                kBase + 4 * g * 102 / 145 + 3 * (50.0 / 43 * g) / 1.5, 1e-9);
    EXPECT_DOUBLE_EQ(kottaRawWidth(QStringLiteral("   "), g), 0.0);
    EXPECT_DOUBLE_EQ(kottaRawWidth(QStringLiteral("r8-3"), g), 0.0);
}

TEST(KottaCommands, MeasuringChangesTheState) {
    EXPECT_EQ(measured(QStringLiteral("e9")).keySignature, -7);
    EXPECT_EQ(measured(QStringLiteral("e3")).keySignature, -3);
    EXPECT_EQ(measured(QStringLiteral("E2")).keySignature, 2);
    EXPECT_EQ(measured(QStringLiteral("E8")).keySignature, 7);
    EXPECT_EQ(measured(QStringLiteral("E3eX")).keySignature, 0);
    EXPECT_EQ(measured(QStringLiteral("kG")).clef, QLatin1Char('G'));
    EXPECT_EQ(measured(QStringLiteral("kx")).clef, QLatin1Char('x'));

    EXPECT_EQ(measured(QStringLiteral("-0")).staffLineCount, 1);
    EXPECT_EQ(measured(QStringLiteral("-3")).staffLineCount, 3);
    EXPECT_EQ(measured(QStringLiteral("-9")).staffLineCount, 5);
    EXPECT_EQ(measured(QStringLiteral("-3-x")).staffLineCount, 5);

    const KottaDrawState dotted = measured(QStringLiteral("R8"));
    EXPECT_EQ(dotted.duration, QLatin1Char('8'));
    EXPECT_TRUE(dotted.dotted);
    const KottaDrawState plain = measured(QStringLiteral("R8r2"));
    EXPECT_EQ(plain.duration, QLatin1Char('2'));
    EXPECT_FALSE(plain.dotted);
    EXPECT_TRUE(measured(QStringLiteral("Rt")).compact);
    EXPECT_FALSE(measured(QStringLiteral("Rtrt")).compact);
    EXPECT_EQ(measured(QStringLiteral("Rt")).duration, QLatin1Char('4'));

    // Accidental and ornament wait for the next note that can be drawn, over rests too.
    EXPECT_EQ(measured(QStringLiteral("mb2c")).pendingAccidental, QLatin1Char(' '));
    EXPECT_EQ(measured(QStringLiteral("mbS2")).pendingAccidental, QLatin1Char('b'));
    EXPECT_EQ(measured(QStringLiteral("mb3f")).pendingAccidental, QLatin1Char('b'));
    EXPECT_EQ(measured(QStringLiteral("a^")).pendingOrnament, QLatin1Char('^'));
    EXPECT_EQ(measured(QStringLiteral("a^s41c")).pendingOrnament, QLatin1Char(' '));

    EXPECT_TRUE(measured(QStringLiteral("[0")).stemsOff);
    EXPECT_FALSE(measured(QStringLiteral("[0[1")).stemsOff);
    const KottaDrawState beam = measured(QStringLiteral("[2"));
    EXPECT_TRUE(beam.beamOpen);
    EXPECT_EQ(beam.tuplet, QLatin1Char(' '));
    EXPECT_FALSE(measured(QStringLiteral("[2]2")).beamOpen);
    const KottaDrawState triplet = measured(QStringLiteral("[3[x"));
    EXPECT_EQ(triplet.tuplet, QLatin1Char('3'));
    EXPECT_TRUE(triplet.beamOpen);
    const KottaDrawState closed = measured(QStringLiteral("]3"), triplet);
    EXPECT_FALSE(closed.beamOpen);
    EXPECT_EQ(closed.tuplet, QLatin1Char(' '));
    EXPECT_EQ(measured(QStringLiteral("]2"), triplet).tuplet, QLatin1Char('3'));
    EXPECT_EQ(measured(QStringLiteral("[5")).tuplet, QLatin1Char('5'));

    EXPECT_EQ(measured(QStringLiteral("( ")).pendingSlur, QLatin1Char(' '));
    EXPECT_EQ(measured(QStringLiteral("(a")).pendingSlur, QLatin1Char('a'));
    EXPECT_EQ(measured(QStringLiteral("(a)a")).pendingSlur, QLatin1Char(' '));

    // Time signatures, barlines, rests and notes that cannot be drawn change nothing.
    const KottaDrawState start = measured(QStringLiteral("kGE2r8mk(a[x"));
    EXPECT_EQ(measured(QStringLiteral("3e1xu4U6||s4zz"), start), start);
}

TEST(KottaCommands, ALineStartsFromTheClefAndKeyOfTheLineBefore) {
    KottaDrawState previous = measured(QStringLiteral("kFe3Rtr8mk(a[x[0-3a."));
    previous.tuplet = QLatin1Char('3');
    previous.beamStems.resize(2);
    KottaDrawState expected;
    expected.clef = QLatin1Char('F');
    expected.keySignature = -3;
    EXPECT_EQ(kottaLineStartState(previous, lineOf({QStringLiteral("2c")})), expected);
    expected.endsWithDoubleBar = true;
    EXPECT_EQ(kottaLineStartState(previous, lineOf({QStringLiteral("2c||")})), expected);
}

TEST(KottaCommands, StateKey) {
    EXPECT_EQ(kottaStateKey(KottaDrawState{}),
              QStringLiteral(" |0| |4|false|false|false|false| |5| | |false|false| |0|0"));
    KottaDrawState state = measured(QStringLiteral("kFe3mkR8Rt[x[0a.-2(a[3"));
    state.activeSlur = QLatin1Char('b');
    state.endsWithDoubleBar = true;
    state.tupletStemDown = true;
    state.tupletPoints.resize(2);
    state.beamStems.resize(3);
    EXPECT_EQ(kottaStateKey(state),
              QStringLiteral("F|-3|k|8|true|true|true|true|.|2|b|a|true|true|3|2|3"));
}

TEST(KottaCommands, LineHelpers) {
    const std::optional<QString> none;
    // The last word with commands decides the double bar; payloads are trimmed.
    EXPECT_TRUE(lineEndsWithDoubleBar(
        lineOf({QStringLiteral("2c"), QStringLiteral(" 2d|| "), QStringLiteral("   "), none})));
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({QStringLiteral("||"), QStringLiteral("2c")})));
    EXPECT_TRUE(lineEndsWithDoubleBar(lineOf({QStringLiteral("||2")}))); // odd "2" dropped
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({QStringLiteral("||2c")})));
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({QStringLiteral("|1")})));
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({none})));
    EXPECT_FALSE(lineEndsWithDoubleBar(RenderLine{}));

    EXPECT_EQ(staffLineCountForLine(lineOf({none, QStringLiteral(" "), QStringLiteral("-3kG")})),
              3);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("-0")})), 1);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("-x")})), 5);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("kG-3")})), 5);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("2c"), QStringLiteral("-1")})), 5);
    EXPECT_EQ(staffLineCountForLine(RenderLine{}), 5);

    EXPECT_TRUE(lineRequestsCarryPrefix(lineOf({none, QStringLiteral(" -5 2c")})));
    EXPECT_FALSE(lineRequestsCarryPrefix(lineOf({QStringLiteral("2c-5")})));
    EXPECT_FALSE(lineRequestsCarryPrefix(lineOf({none})));

    // The state after a line: every payload in order, empty ones skipped.
    KottaDrawState state;
    advanceKottaStateForLine(
        lineOf({QStringLiteral("kGE2"), none, QStringLiteral(" r8 "), QStringLiteral("-3mb")}),
        state, kGap);
    EXPECT_EQ(state.clef, QLatin1Char('G'));
    EXPECT_EQ(state.keySignature, 2);
    EXPECT_EQ(state.duration, QLatin1Char('8'));
    EXPECT_EQ(state.staffLineCount, 3);
    EXPECT_EQ(state.pendingAccidental, QLatin1Char('b'));
}

TEST(KottaCommands, LeadingInlinePrefix) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"kGE2u42c", "kGE2u4"},
        {"-3r8kGmb2c", "-3r8kGmb"}, // setup commands among them are collected
        {" kF ", "kF"},
        {"r82c", ""},     // no visible prefix command
        {"2ckG", ""},     // a note stops the walk
        {"kG||u4", "kG"}, // so does a barline
        {"U6(a)a[2]2e1s4", "U6(a)a[2]2e1"},
        {"", ""},
    };
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ(leadingInlineKottaPrefix(QString::fromLatin1(payload)),
                  QString::fromLatin1(expected))
            << payload;
}

TEST(KottaCommands, RowPrefixForAState) {
    EXPECT_EQ(kottaRowPrefixCommandsForState(KottaDrawState{}), QString());
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("kGE2u4"))),
              QStringLiteral("kGE2"));
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("kFe9"))),
              QStringLiteral("kFe7"));
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("E3"))), QStringLiteral("E3"));
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("k2"))), QStringLiteral("k2"));
}
