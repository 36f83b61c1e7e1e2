// The notation command language: cutting payloads, note positions, the width of every command
// and the changes to the draw state that measuring and drawing share. The gap is 5.3 so that the
// base width (67/53 of a gap) is 6.7.

#include "core/kotta/kotta_commands.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace lumora;

namespace {

constexpr double kGap = 5.3;
constexpr double kBase = 6.7;

// The brackets make the cuts visible, blanks included: "( 2c" becomes "[( ][2c]".
std::string joined(const QList<KottaCommand>& commands) {
    std::string out;
    for (const KottaCommand& command : commands)
        out += "[" + command.text().toStdString() + "]";
    return out;
}

// Without a second argument the word has no payload at all, which is distinct from having an empty
// one.
WordToken word(const QString& text, std::optional<QString> kotta = std::nullopt) {
    WordToken w;
    w.text = text;
    w.kotta = std::move(kotta);
    w.addSpaceAfter = true;
    w.addBreakAfter = true;
    return w;
}

// Makes one word per payload in the given order; nullopt stands for a word without commands.
RenderLine lineOf(std::initializer_list<std::optional<QString>> payloads) {
    RenderLine line;
    for (const auto& payload : payloads)
        line.words.push_back(word(QStringLiteral("la"), payload));
    return line;
}

// The start state is taken by value, so a caller can reuse one state as the start of several
// measurements. Only the resulting state is returned.
KottaDrawState measured(const QString& payload, KottaDrawState state = {}) {
    measureKottaCommands(parseKottaCommands(payload), state, kGap);
    return state;
}

} // namespace

TEST(KottaCommands, PayloadsAreCutIntoPairs) {
    // Cutting runs from the left, two characters at a time, and drops an odd last one. A blank
    // therefore shifts all that follows: "2c 2d" has five characters and gives "2c" and " 2", with
    // the "d" lost.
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
    // A higher octave digit takes 3.5 off the position: c is at 8 in octave 1 and at 4.5 in octave
    // 2. For half positions lower is rounded up and upper down, so 4.5 gives 5 and 4; whole
    // positions give the same number twice. Letter case does not matter, and "b" is no note, as
    // "h" is used. The top note is 3d at 0.5; 3e and 3f would come to 0 and -0.5 and are refused.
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
        // Must be fatal, since the next line reads the optional.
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
             {std::nan(""), 100, 2.0},
             // The staff grows with the words it stands over: no limit short of 40 pixels.
             {72, 100, 15.84},
             {100, 100, 22.0},
             {150, 100, 33.0},
             {200, 100, 40.0},
             // The sender's notation size acts at any font size.
             {60, 150, 19.8},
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
    // The room a value asks for, lasting `quarters`: 2.4 gaps for a sixteenth, 0.6 more for
    // every doubling.
    const auto room = [&](double quarters) { return g * (2.4 + 0.6 * std::log2(quarters / 0.25)); };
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
        // Key signatures: each sign's own width (a sharp's 50/43, a flat's 35/33 of a gap) and
        // 0.6 gap after the last.
        {"", "e3", 3 * (35.0 / 33 * g) + 0.6 * g},
        {"", "e9", 9 * (35.0 / 33 * g) + 0.6 * g}, // the digit as written, not clamped
        {"", "eX", 0.6 * g},
        {"", "E2", 2 * (50.0 / 43 * g) + 0.6 * g},
        {"", "E0", 0.6 * g},
        {"", "u4", kBase + 4 * g * 39 / 170},
        {"", "U7", kBase + 4 * g * 39 / 170},
        // Rests: the room of their value, or their glyph after a lead of a base width (one and
        // a half dotted) where that is more.
        {"", "s1", room(4)},
        {"", "s2", room(2)},
        {"", "s4", room(1)},
        {"", "s8", room(0.5)},
        {"", "s6", room(0.25)},
        {"", "S4", room(1.5)},
        {"", "S6", 1.5 * kBase + 2 * g * 77 / 141},
        {"", "s3", 0},
        {"", "S9", 0},
        // Notes: accidental + the room of their value, or spacing + head + dot where that is
        // more; whatever the pitch.
        {"", "2c", room(1)},
        {"", "3e", room(1)},
        {"", "1x", room(1)},
        {"rl", "2c", kBase + 106.0 / 67 * g},
        {"rb", "2c", kBase + 119.0 / 55 * g},
        {"rs", "2c", kBase + 154.0 / 55 * g},
        {"r1", "2c", room(4)},
        {"r2", "2c", room(2)},
        {"r8", "2c", room(0.5)},
        {"r6", "2c", 2 * kBase},
        {"m0", "2c", room(1) + 42.5 / 35 * g},
        {"mk", "2c", room(1) + 62.5 / 43 * g},
        {"mK", "2c", room(1) + 72.5 / 42 * g},
        {"mb", "2c", room(1) + 53.75 / 33 * g},
        {"mB", "2c", room(1) + 93.75 / 33 * g},
        {"mx", "2c", room(1) + 42.5 / 35 * g}, // no sign, a natural's room
        {"R4", "2c", room(1.5)},
        {"R6", "2c", 2 * kBase + kBase / 8 + 25.0 / 80 * g},
        {"Rt", "2c", kBase},
        {"RtR4", "2c", kBase + 25.0 / 80 * g},
        // A note uses up the accidental, as drawing it does; a rest or a note that cannot be
        // drawn leaves it for the next note.
        {"mk2c", "2d", room(1)},
        {"mks4", "2d", room(1) + 62.5 / 43 * g},
        {"mk3e", "2d", room(1) + 62.5 / 43 * g},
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
                kBase + 4 * g * 102 / 145 + 2 * (50.0 / 43 * g) + 0.6 * g, 1e-9);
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
    // With the fields filled in by hand below, each part of the key differs from its default, so a
    // field missing from the key would be noticed.
    KottaDrawState state = measured(QStringLiteral("kFe3mkR8Rt[x[0a.-2(a[3"));
    state.activeSlur = QLatin1Char('b');
    state.endsWithDoubleBar = true;
    state.tupletStemDown = true;
    state.tupletPoints.resize(2);
    state.beamStems.resize(3);
    // The tuplet points and beam stems appear as counts, here 2 and 3, after the tuplet digit. The
    // active slur 'b' comes before the pending slur 'a'.
    EXPECT_EQ(kottaStateKey(state),
              QStringLiteral("F|-3|k|8|true|true|true|true|.|2|b|a|true|true|3|2|3"));
}

TEST(KottaCommands, LineHelpers) {
    const std::optional<QString> none;
    // The last word with commands decides the double bar; payloads are trimmed.
    EXPECT_TRUE(lineEndsWithDoubleBar(
        lineOf({QStringLiteral("2c"), QStringLiteral(" 2d|| "), QStringLiteral("   "), none})));
    // The first word's double bar does not count, because a later word has commands.
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({QStringLiteral("||"), QStringLiteral("2c")})));
    EXPECT_TRUE(lineEndsWithDoubleBar(lineOf({QStringLiteral("||2")}))); // odd "2" dropped
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({QStringLiteral("||2c")})));
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({QStringLiteral("|1")})));
    EXPECT_FALSE(lineEndsWithDoubleBar(lineOf({none})));
    EXPECT_FALSE(lineEndsWithDoubleBar(RenderLine{}));

    EXPECT_EQ(staffLineCountForLine(lineOf({none, QStringLiteral(" "), QStringLiteral("-3kG")})),
              3);
    // Only the first command of the first non-blank payload decides. "kG-3" and a "-1" in the
    // second word are therefore ignored and give the default of 5.
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("-0")})), 1);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("-x")})), 5);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("kG-3")})), 5);
    EXPECT_EQ(staffLineCountForLine(lineOf({QStringLiteral("2c"), QStringLiteral("-1")})), 5);
    EXPECT_EQ(staffLineCountForLine(RenderLine{}), 5);

    // The command has to come first in the line. The request cannot be told from the line count
    // alone, as a line without any such command also has 5 lines.
    EXPECT_TRUE(lineRequestsCarryPrefix(lineOf({none, QStringLiteral(" -5 2c")})));
    EXPECT_FALSE(lineRequestsCarryPrefix(lineOf({QStringLiteral("2c-5")})));
    EXPECT_FALSE(lineRequestsCarryPrefix(lineOf({none})));

    // The state after a line: every payload in order, empty ones skipped.
    KottaDrawState state;
    // The state is changed in place and carried from word to word. Trimming matters for " r8 ":
    // cut as written it would give " r" and "8 ", and the duration would stay at '4'.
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
    // The walk copies commands until it meets a note, rest or barline, so "kG||u4" yields "kG" and
    // the "s4" in the longest case is left out. Setup commands alone yield nothing: "r82c" gives
    // an empty prefix.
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
    // A time signature leaves no trace in the state, so "u4" cannot come back in the prefix; only
    // clef and key are written.
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("kGE2u4"))),
              QStringLiteral("kGE2"));
    // The prefix is built from the limited state, so e9 comes back as e7.
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("kFe9"))),
              QStringLiteral("kFe7"));
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("E3"))), QStringLiteral("E3"));
    // The clef character is repeated as stored, and a key of 0 adds no command.
    EXPECT_EQ(kottaRowPrefixCommandsForState(measured(QStringLiteral("k2"))), QStringLiteral("k2"));
}

TEST(KottaCommands, LongerValuesTakeMoreRoomAndEveryValueAtLeastItsInk) {
    // Notes and rests of every value, shortest first: each takes more room than the one before
    // it, a dot adds room, and nothing is narrower than its head (or glyph) with its spacing.
    const auto width = [](const char* before, const char* command) {
        KottaDrawState state = measured(QString::fromLatin1(before));
        return measureKottaCommand(parseKottaCommands(QString::fromLatin1(command)).front(), state,
                                   kGap);
    };
    const char* const values[] = {"r6", "r8", "r4", "r2", "r1"};
    const char* const dotted[] = {"R6", "R8", "R4", "R2", "R1"};
    const char* const rests[] = {"s6", "s8", "s4", "s2", "s1"};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_GE(width(values[i], "2c"), 2 * kBase - 1e-9);
        EXPECT_GT(width(dotted[i], "2c"), width(values[i], "2c"));
        EXPECT_GE(width("", rests[i]), kBase);
        if (i > 0) {
            EXPECT_GT(width(values[i], "2c"), width(values[i - 1], "2c"));
            EXPECT_GT(width("", rests[i]), width("", rests[i - 1]));
        }
    }
    // A dotted eighth takes more room than the sixteenth that completes its beat.
    EXPECT_GT(width("R8", "2c"), width("r6", "2c") * 1.3);
}

TEST(KottaCommands, ASyllablesNotesShareTheRoomItsTextGivesThemByTheirValues) {
    const double g = kGap;
    const auto widths = [&](const char* payload) {
        std::vector<double> out;
        KottaDrawState state;
        for (const KottaCommand& command : parseKottaCommands(QString::fromLatin1(payload)))
            out.push_back(measureKottaCommand(command, state, g));
        return out;
    };
    struct Case {
        const char* payload;
        double extra; // room beyond what the commands measure
        // How much of the extra each command is moved by, as a share of it.
        std::vector<double> shares;
    };
    // Widths of the notes and rests (every other command of these payloads sets a value and
    // takes no room).
    const std::vector<double> dottedPair = widths("R82cr62d");
    const double dottedShare = dottedPair[1] / (dottedPair[1] + dottedPair[3]);
    const std::vector<double> three = widths("r22cr42dr82e");
    const double threeTotal = three[1] + three[3] + three[5];
    const std::vector<double> noteAndRest = widths("r22cs4");
    for (const Case& c : std::vector<Case>{
             // The dotted eighth keeps its share after it; the sixteenth's share stays after
             // everything (the commands that set values take no room and no share).
             {"R82cr62d", 30, {0, 0, dottedShare, dottedShare}},
             {"r22cr42dr82e",
              30,
              {0, 0, three[1] / threeTotal, three[1] / threeTotal,
               (three[1] + three[3]) / threeTotal, (three[1] + three[3]) / threeTotal}},
             {"r22cs4", 20, {0, 0, noteAndRest[1] / (noteAndRest[1] + noteAndRest[2])}},
             // One note: nothing moves, its barline stays next to it.
             {"2c|1", 30, {0, 0}},
             // No room to spare, or compact heads: as measured.
             {"R82cr62d", 0, {0, 0, 0, 0}},
             {"R82cr62d", -10, {0, 0, 0, 0}},
             {"Rt2c2d", 30, {0, 0, 0}},
         }) {
        SCOPED_TRACE(c.payload);
        const QList<KottaCommand> commands = parseKottaCommands(QString::fromLatin1(c.payload));
        const std::vector<double> measuredWidths = widths(c.payload);
        double total = 0;
        for (const double w : measuredWidths)
            total += w;
        const KottaPayloadPlacement placement =
            placeKottaPayload(commands, KottaDrawState{}, g, total + c.extra);
        EXPECT_NEAR(placement.width, total, 1e-9);
        ASSERT_EQ(placement.offsets.size(), c.shares.size());
        double at = 0;
        for (std::size_t i = 0; i < c.shares.size(); ++i) {
            EXPECT_NEAR(placement.offsets[i], at + std::max(c.extra, 0.0) * c.shares[i], 1e-9) << i;
            at += measuredWidths[i];
        }
    }
}

TEST(KottaCommands, ASyllablesTextStartsUnderItsFirstNote) {
    // The lead: what the payload draws before its first note or rest.
    const double g = kGap;
    struct Case {
        const char* payload;
        double lead;
    };
    for (const Case& c : std::vector<Case>{
             {"2c", 0},
             {"r8mk2c", 0},
             {"|>2c", 2 * kBase},
             {"|:s4", 3 * kBase},
             {"[x(x2c", kBase},
             {"kGE12c", kBase + 4 * g * 102 / 145 + 50.0 / 43 * g + 0.6 * g},
             // Without a note or rest the text starts at the slot.
             {"|1", 0},
             {"|>3e", 0},
         }) {
        const KottaPayloadPlacement placement =
            placeKottaPayload(parseKottaCommands(QString::fromLatin1(c.payload)), {}, g, 0);
        EXPECT_NEAR(placement.lead, c.lead, 1e-9) << c.payload;
    }
    // The last head's right edge: after half a base width, the accidental's room and the head.
    const KottaPayloadPlacement held =
        placeKottaPayload(parseKottaCommands(QStringLiteral("2cmk2dr12e")), {}, g, 0);
    EXPECT_EQ(held.notes, 3);
    ASSERT_TRUE(held.lastHeadRight.has_value());
    EXPECT_NEAR(*held.lastHeadRight, held.offsets[3] + kBase / 2 + 92.0 / 57 * g, 1e-9);
    EXPECT_FALSE(placeKottaPayload(parseKottaCommands(QStringLiteral("s4|1")), {}, g, 0)
                     .lastHeadRight.has_value());
}

TEST(KottaCommands, StemsOfNotesFarFromTheStaffReachItsMiddleLine) {
    struct Case {
        double position;
        bool down;
        double gaps;
    };
    for (const Case& c : std::vector<Case>{{4.5, false, 3.2},
                                           {8.0, false, 3.2},
                                           {8.5, false, 3.5},
                                           {9.5, false, 4.5},
                                           {9.5, true, 3.2}, // pointing away from the staff
                                           {1.0, true, 4.0},
                                           {0.5, true, 4.5},
                                           {1.0, false, 3.2}}) {
        EXPECT_NEAR(kottaStemLength(c.position, c.down, kGap), c.gaps * kGap, 1e-9)
            << c.position << " " << c.down;
    }
}
