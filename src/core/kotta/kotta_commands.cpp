/*
 * Measures sheet-music commands and carries their effect forward, with every width scaled from the
 * gap between staff lines. A KottaDrawState passes through the commands in payload order:
 * kottaCommandWidth reads it, then applyKottaCommandState changes it. That order matters, because
 * a note's width counts the pending accidental that applying the note clears. placeKottaPayload
 * runs the same pair on a private copy and afterwards shares out spare room. The line functions
 * parse the words' payloads afresh to find how a row begins, how it ends and what it hands to the
 * next line.
 */
#include "core/kotta/kotta_commands.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// The value of an ASCII digit, or none.
std::optional<int> digitOf(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - u'0';
    return std::nullopt;
}

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The payloads of the line's words, trimmed, in order; empty ones left out.
QList<QList<KottaCommand>> linePayloads(const RenderLine& line) {
    QList<QList<KottaCommand>> out;
    for (const WordToken& word : line.words) {
        if (!word.kotta)
            continue;
        // A trimmed payload of fewer than two characters yields no command, so such a word counts
        // as having no payload.
        QList<KottaCommand> commands = parseKottaCommands(word.kotta->trimmed());
        if (!commands.isEmpty())
            out.push_back(std::move(commands));
    }
    return out;
}

// The first command of the first word whose trimmed payload has one.
std::optional<KottaCommand> firstCommandOfLine(const RenderLine& line) {
    for (const WordToken& word : line.words) {
        if (!word.kotta)
            continue;
        // Words whose payload gives no command are passed over, so the answer may come from a
        // later word.
        const QList<KottaCommand> commands = parseKottaCommands(word.kotta->trimmed());
        if (!commands.isEmpty())
            return commands.front();
    }
    return std::nullopt;
}

double clefWidth(QChar argument, double gap) {
    // The base is added to the sign's own width in each known case. With a gap of 10, "G" takes
    // 12.64 + 28.14 = 40.78 pixels.
    const double base = kottaBaseWidth(gap);
    const char16_t a = argument.unicode();
    if (a == u'G')
        return base + 4.0 * gap * 102.0 / 145.0;
    if (a == u'F')
        return base + 4.0 * gap * 102.0 / 143.0;
    if (a >= u'1' && a <= u'5')
        return base + 4.0 * gap * 122.0 / 196.0;
    if (a >= u'a' && a <= u'i')
        return base + gap * 19.0 / 40.0;
    // An unknown clef takes no room at all, not even the base, though applyKottaCommandState still
    // stores its letter.
    return 0.0;
}

// Room a value asks for from its note to the next one, in gaps: a sixteenth's, and as much
// more for every doubling of the value (a dot lengthens it by half).
constexpr double kSixteenthRoom = 2.4;
// In gaps, a sixteenth asks for 2.4, an eighth 3.0, a quarter 3.6, a half 4.2 and a whole 4.8.
constexpr double kRoomPerDoubling = 0.6;
// Gaps after the last sign of a key signature.
constexpr double kKeyTrail = 0.6;
// Gaps from a head's centre to the end of its stem, at least.
constexpr double kStemLength = 3.2;

// How many times a value doubles a sixteenth; none for the stemless long values and anything
// unknown.
std::optional<int> doublings(QChar duration) {
    switch (duration.unicode()) {
    case u'1':
        return 4;
    case u'2':
        return 3;
    case u'4':
        return 2;
    case u'8':
        return 1;
    case u'6':
        return 0;
    default:
        return std::nullopt;
    }
}

double valueRoom(QChar duration, bool dotted, double gap) {
    // A dot lengthens a value by half: log2(1.5) doublings.
    constexpr double kDotDoublings = 0.5849625007211562;
    const std::optional<int> steps = doublings(duration);
    // Zero lets the callers' std::max fall back on the width of the glyph or head alone.
    if (!steps)
        return 0.0;
    // A dotted quarter with a gap of 10 gives 10 × (2.4 + 0.6 × 2.585), about 39.5 pixels, against
    // 36 without the dot.
    return gap * (kSixteenthRoom + kRoomPerDoubling * (*steps + (dotted ? kDotDoublings : 0.0)));
}

// The width of a rest's glyph; 0 for an unknown rest.
double restGlyphWidth(QChar argument, double gap) {
    // placeKottaPayload also uses a positive result as its test for a real rest, so a rest added
    // here starts to share spare room as well.
    switch (argument.unicode()) {
    case u'1':
    case u'2':
        return 1.5 * gap;
    case u'4':
        return 2.0 * gap * 81.0 / 121.0;
    case u'8':
        return 2.0 * gap * 58.0 / 122.0;
    case u'6':
        return 2.0 * gap * 77.0 / 141.0;
    default:
        return 0.0;
    }
}

double restWidth(QChar letter, QChar argument, double gap) {
    const double glyph = restGlyphWidth(argument, gap);
    // Leaves before the lead is added, so an unknown rest takes nothing rather than an empty base.
    if (glyph <= 0.0)
        return 0.0;
    const bool dotted = letter == QLatin1Char('S');
    const double lead = (dotted ? 1.5 : 1.0) * kottaBaseWidth(gap);
    // A quarter rest with a gap of 10 needs 12.64 + 13.39 = 26.03 pixels, but its value asks for
    // 36, so 36 wins.
    return std::max(lead + glyph, valueRoom(argument, dotted, gap));
}

double noteWidth(const KottaDrawState& state, double gap) {
    const double base = kottaBaseWidth(gap);
    // Compact mode drops the base around the head here and the value's room below, which leaves
    // neighbouring heads touching.
    double width = state.compact ? 0.0 : base;
    width += kottaHeadWidth(state.duration, gap);
    if (state.dotted)
        width += (state.compact ? 0.0 : base / 8.0) + 25.0 / 80.0 * gap;
    if (!state.compact)
        width = std::max(width, valueRoom(state.duration, state.dotted, gap));
    // The accidental is added after the maximum, so it widens the note even when the value's room
    // has won. A quarter with a gap of 10 takes 36 pixels, and 50.53 with a pending "k".
    return width + kottaAccidentalAdvance(state.pendingAccidental, gap);
}

bool isNoteLetter(QChar letter) {
    return letter == QLatin1Char('1') || letter == QLatin1Char('2') || letter == QLatin1Char('3');
}

} // namespace

QList<KottaCommand> parseKottaCommands(const QString& payload) {
    QList<KottaCommand> commands;
    commands.reserve(payload.size() / 2);
    // Testing i + 1 keeps the second read in bounds and is what drops an odd last character: "r42"
    // gives just "r4".
    for (qsizetype i = 0; i + 1 < payload.size(); i += 2)
        commands.push_back({payload[i], payload[i + 1]});
    return commands;
}

std::optional<KottaNotePos> notePos(QChar octave, QChar letter) {
    // Octave "1", from g up to f; each octave up lies 3.5 positions higher.
    double position = 0.0;
    switch (letter.toLower().unicode()) {
    case u'g':
        position = 9.5;
        break;
    case u'a':
        position = 9.0;
        break;
    case u'h':
        position = 8.5;
        break;
    case u'c':
        position = 8.0;
        break;
    case u'd':
        position = 7.5;
        break;
    case u'e':
        position = 7.0;
        break;
    case u'f':
        position = 6.5;
        break;
    default:
        return std::nullopt;
    }
    const char16_t o = octave.unicode();
    if (o < u'1' || o > u'3')
        return std::nullopt;
    // Positions grow downwards, so a higher octave subtracts: g lies at 9.5 in octave "1", 6.0 in
    // "2" and 2.5 in "3". The highest note that passes the next test is "3d", at exactly 0.5.
    position -= 3.5 * double(o - u'1');
    if (position < 0.5) // "3e", "3f": above the highest place
        return std::nullopt;
    // A note in a space gets the two places around it, 9.5 giving 10 and 9; a note on a line gets
    // the same number twice.
    return KottaNotePos{int(std::ceil(position)), int(std::floor(position)), position};
}

QString kottaStateKey(const KottaDrawState& state) {
    // Tuplet points and beam stems enter by count alone, so states that differ just in their
    // coordinates share a key. A new field that affects layout needs an entry here, or two
    // different layouts would get one key.
    const QStringList parts = {
        QString(state.clef),
        QString::number(state.keySignature),
        QString(state.pendingAccidental),
        QString(state.duration),
        flagText(state.dotted),
        flagText(state.compact),
        flagText(state.beamOpen),
        flagText(state.stemsOff),
        QString(state.pendingOrnament),
        QString::number(state.staffLineCount),
        QString(state.activeSlur),
        QString(state.pendingSlur),
        flagText(state.endsWithDoubleBar),
        flagText(state.tupletStemDown),
        QString(state.tuplet),
        QString::number(state.tupletPoints.size()),
        QString::number(state.beamStems.size()),
    };
    return parts.join(QLatin1Char('|'));
}

double kottaLineGap(double fontSize, double kottaArany) {
    double fromFont = fontSize * 0.22;
    if (!(fromFont >= 2.0)) // also NaN
        fromFont = 2.0;
    const double gap = fromFont * kottaArany / 100.0;
    // The negated test also catches NaN from kottaArany, as well as zero and negative scales. A
    // font size of 50 at 100 gives a gap of 11; at 0 it gives 1.
    if (!(gap >= 1.0))
        return 1.0;
    return std::min(gap, 40.0);
}

double kottaHeadWidth(QChar duration, double gap) {
    switch (duration.unicode()) {
    case u'l':
        return 106.0 / 67.0 * gap;
    case u'b':
        return 119.0 / 55.0 * gap;
    case u's':
        return 154.0 / 55.0 * gap;
    case u'1':
        return 92.0 / 57.0 * gap;
    default:
        return kottaBaseWidth(gap);
    }
}

double kottaKeySignAdvance(bool sharps, double gap) {
    // A sharp's box is its ink with a sliver of air each side; a flat's box has a fifth of a
    // gap each side, of which the advance keeps a little.
    return sharps ? 50.0 / 43.0 * gap : 35.0 / 33.0 * gap;
}

double kottaStemLength(double position, bool stemDown, double gap) {
    // Position 5 is the middle line and one position equals one gap. A stem pointing up from 9.5
    // becomes 4.5 gaps long to reach it. A stem pointing away gives a negative distance, so the
    // minimum of 3.2 applies.
    const double toMiddle = stemDown ? 5.0 - position : position - 5.0;
    return std::max(kStemLength, toMiddle) * gap;
}

double kottaBaseWidth(double gap) {
    return 67.0 / 53.0 * gap;
}

double kottaAccidentalAdvance(QChar accidental, double gap) {
    // A quarter of the sign's width again keeps it off the head.
    switch (accidental.unicode()) {
    // The blank is the state's mark for no accidental and needs its own case, since the default
    // gives room to any other character.
    case u' ':
        return 0.0;
    case u'k':
        return 1.25 * 50.0 / 43.0 * gap;
    case u'K':
        return 1.25 * 58.0 / 42.0 * gap;
    case u'b':
        return 1.25 * 43.0 / 33.0 * gap;
    case u'B':
        return 1.25 * 75.0 / 33.0 * gap;
    default:
        // The natural, and a letter without a sign of its own: its note keeps the same room
        // whatever the sender meant by it.
        return 1.25 * 34.0 / 35.0 * gap;
    }
}

double kottaCommandWidth(const KottaCommand& command, const KottaDrawState& state, double gap) {
    const double base = kottaBaseWidth(gap);
    const QChar argument = command.argument;
    switch (command.letter.unicode()) {
    // These commands draw nothing of their own width; they show in the widths of later commands
    // through the state.
    case u'r':
    case u'R':
    case u'-':
    case u'm':
    case u'a':
        return 0.0;
    case u'k':
        return clefWidth(argument, gap);
    case u'e':
    case u'E': {
        // An argument that is no digit counts as 0 and leaves just the trail. "E2" with a gap of
        // 10 takes 2 × 11.63 + 6 = 29.26 pixels.
        const int n = digitOf(argument).value_or(0);
        return double(n) * kottaKeySignAdvance(command.letter == QLatin1Char('E'), gap) +
               kKeyTrail * gap;
    }
    case u'u':
    case u'U':
        return base + 4.0 * gap * 39.0 / 170.0;
    case u's':
    case u'S':
        return restWidth(command.letter, argument, gap);
    case u'1':
    case u'2':
    case u'3':
        // Whatever the pitch: a note that cannot be drawn still keeps its place.
        return noteWidth(state, gap);
    case u'|':
        if (argument == QLatin1Char(':'))
            return 3.0 * base;
        if (argument == QLatin1Char('<') || argument == QLatin1Char('>'))
            return 2.0 * base;
        // Any other argument, the second bar of "||" included, takes a single base.
        return base;
    case u'[':
    case u']':
    case u'(':
    case u')':
        // Beams, tuplets and slurs draw on their notes: in compact mode they leave the heads
        // around them touching.
        return state.compact ? 0.0 : base / 2.0;
    // An unknown letter still takes half a base, in compact mode too, although it changes no
    // state.
    default:
        return base / 2.0;
    }
}

void applyKottaCommandState(const KottaCommand& command, KottaDrawState& state) {
    const QChar argument = command.argument;
    switch (command.letter.unicode()) {
    case u'r':
    case u'R': {
        const bool dotted = command.letter == QLatin1Char('R');
        // "Rt" turns compact mode on and "rt" turns it off, leaving duration and dot as they were.
        // Any other argument sets both, and they hold until the next such command.
        if (argument == QLatin1Char('t')) {
            state.compact = dotted;
        } else {
            state.duration = argument;
            state.dotted = dotted;
        }
        break;
    }
    case u'-':
        // "-0" gives 1 line, "-9" gives 5, and an argument that is no digit gives 5.
        state.staffLineCount = std::clamp(digitOf(argument).value_or(5), 1, 5);
        break;
    case u'm':
        state.pendingAccidental = argument;
        break;
    case u'a':
        state.pendingOrnament = argument;
        break;
    case u'k':
        state.clef = argument;
        break;
    case u'e':
    case u'E': {
        // "e3" stores -3 and "E2" stores 2; the cap keeps the stored key within -7..7.
        const int n = std::min(digitOf(argument).value_or(0), 7);
        state.keySignature = command.letter == QLatin1Char('e') ? -n : n;
        break;
    }
    case u'1':
    case u'2':
    case u'3':
        // A note uses up its accidental and ornament; a command that is no note leaves them
        // for the next one. A rest leaves them too.
        if (notePos(command.letter, argument)) {
            state.pendingAccidental = QLatin1Char(' ');
            state.pendingOrnament = QLatin1Char(' ');
        }
        break;
    case u'[':
        // The argument picks one of three unrelated jobs: "0" and "1" switch stems off and on, "3"
        // and "5" start a tuplet, and anything else opens a beam. Starting a tuplet does not open
        // a beam.
        if (argument == QLatin1Char('0')) {
            state.stemsOff = true;
        } else if (argument == QLatin1Char('1')) {
            state.stemsOff = false;
        } else if (argument == QLatin1Char('3') || argument == QLatin1Char('5')) {
            state.tuplet = argument;
            state.tupletPoints.clear();
        } else {
            state.beamOpen = true;
        }
        break;
    case u']':
        // The beam closes whatever the argument is, so "]3" ends both the tuplet and an open beam.
        state.beamOpen = false;
        state.beamStems.clear();
        if (argument == QLatin1Char('3') || argument == QLatin1Char('5')) {
            state.tuplet = QLatin1Char(' ');
            state.tupletPoints.clear();
        }
        break;
    case u'(':
        // "( " opens nothing.
        if (argument != QLatin1Char(' '))
            state.pendingSlur = argument;
        break;
    case u')':
        state.activeSlur = QLatin1Char(' ');
        state.pendingSlur = QLatin1Char(' ');
        state.slurStart.reset();
        state.slurEnd.reset();
        state.slurPoints.clear();
        break;
    default:
        break;
    }
}

double measureKottaCommand(const KottaCommand& command, KottaDrawState& state, double gap) {
    // The width must be taken first: applying a note clears its pending accidental, and the
    // accidental's room would be lost.
    const double width = kottaCommandWidth(command, state, gap);
    applyKottaCommandState(command, state);
    return width;
}

double measureKottaCommands(const QList<KottaCommand>& commands, KottaDrawState& state,
                            double gap) {
    double width = 0.0;
    for (const KottaCommand& command : commands)
        width += measureKottaCommand(command, state, gap);
    return width;
}

KottaPayloadPlacement placeKottaPayload(const QList<KottaCommand>& commands,
                                        const KottaDrawState& state, double gap, double room) {
    KottaPayloadPlacement out;
    out.offsets.reserve(size_t(commands.size()));
    std::vector<double> widths;
    widths.reserve(size_t(commands.size()));
    // Notes and rests outside compact mode: they share spare room.
    std::vector<qsizetype> spread;
    std::optional<qsizetype> lastNote;
    double lastHeadRight = 0.0;
    bool rhythmSeen = false;
    // Working on a copy leaves the caller's state alone; a caller that needs the state after the
    // payload has to apply the commands itself.
    KottaDrawState s = state;
    double x = 0.0;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const KottaCommand& command = commands[i];
        const double width = kottaCommandWidth(command, s, gap);
        // A pitch that cannot be drawn, such as "3e", keeps its measured width but is not counted
        // as a note and gets no share of spare room.
        const bool note =
            isNoteLetter(command.letter) && notePos(command.letter, command.argument).has_value();
        const bool rest =
            (command.letter == QLatin1Char('s') || command.letter == QLatin1Char('S')) &&
            restGlyphWidth(command.argument, gap) > 0.0;
        if ((note || rest) && !rhythmSeen) {
            out.lead = x;
            rhythmSeen = true;
        }
        if ((note || rest) && !s.compact)
            spread.push_back(i);
        if (note) {
            ++out.notes;
            lastNote = i;
            // Measured from the command's own start: half a base, the accidental, then the head.
            // It must be read before the command is applied, which clears the accidental.
            lastHeadRight = (s.compact ? 0.0 : kottaBaseWidth(gap) / 2.0) +
                            kottaAccidentalAdvance(s.pendingAccidental, gap) +
                            kottaHeadWidth(s.duration, gap);
        }
        out.offsets.push_back(x);
        widths.push_back(width);
        applyKottaCommandState(command, s);
        x += width;
    }
    out.width = x;

    const double extra = room - x;
    // Too little room squeezes nothing; offsets then stay as measured. With fewer than two members
    // there is no gap between notes to widen.
    if (extra > 0.0 && spread.size() >= 2) {
        // The last member's width counts in the total although its share is not handed out. For
        // "r42hr12h" with a gap of 10 the notes measure 36 and 48, so a room of 100 leaves 16
        // over. The second note moves right by 16 × 36 / 84 = 6.86 to 42.86, and 9.14 stays at the
        // end.
        double total = 0.0;
        for (const qsizetype i : spread)
            total += widths[size_t(i)];
        double shift = 0.0;
        size_t next = 0;
        for (qsizetype i = 0; i < commands.size() && total > 0.0; ++i) {
            // The shift is added before this command's own share is, so a note moves by the shares
            // of those before it, and bars or state commands in between move along.
            out.offsets[size_t(i)] += shift;
            // The last one's share stays after everything the payload draws.
            if (next < spread.size() && spread[next] == i) {
                if (next + 1 < spread.size())
                    shift += extra * widths[size_t(i)] / total;
                ++next;
            }
        }
    }
    // Waits until the spare room is shared out, because the last note's offset may have moved.
    if (lastNote)
        out.lastHeadRight = out.offsets[size_t(*lastNote)] + lastHeadRight;
    return out;
}

double kottaRawWidth(const QString& payload, double gap) {
    // A new state means an undotted quarter, no accidental and no compact mode until the payload
    // says otherwise.
    KottaDrawState state;
    return measureKottaCommands(parseKottaCommands(payload.trimmed()), state, gap);
}

void advanceKottaStateForLine(const RenderLine& line, KottaDrawState& state, double gap) {
    // The widths are dropped; what counts is the state, which runs on from word to word.
    for (const QList<KottaCommand>& commands : linePayloads(line))
        measureKottaCommands(commands, state, gap);
}

KottaDrawState kottaLineStartState(const KottaDrawState& previous, const RenderLine& line) {
    // Starting fresh keeps an unclosed beam, slur or tuplet, a duration or compact mode from
    // running into the next line.
    KottaDrawState start;
    start.clef = previous.clef;
    start.keySignature = previous.keySignature;
    start.endsWithDoubleBar = lineEndsWithDoubleBar(line);
    return start;
}

bool lineEndsWithDoubleBar(const RenderLine& line) {
    // Only the last payload with a command counts: it alone is cut into commands.
    for (auto word = line.words.rbegin(); word != line.words.rend(); ++word) {
        if (!word->kotta)
            continue;
        const QString payload = word->kotta->trimmed();
        const qsizetype commands = payload.size() / 2;
        // Takes the last whole pair, not the last two characters: "a||" is cut into "a|" and an
        // odd "|", so it does not count as a double bar.
        if (commands > 0)
            return QStringView(payload).mid(2 * (commands - 1), 2) == u"||";
    }
    return false;
}

int staffLineCountForLine(const RenderLine& line) {
    const std::optional<KottaCommand> first = firstCommandOfLine(line);
    if (!first || first->letter != QLatin1Char('-'))
        return 5;
    return std::clamp(digitOf(first->argument).value_or(5), 1, 5);
}

bool lineRequestsCarryPrefix(const RenderLine& line) {
    // The argument plays no part, so "-" with any second character asks for the prefix.
    const std::optional<KottaCommand> first = firstCommandOfLine(line);
    return first && first->letter == QLatin1Char('-');
}

QString leadingInlineKottaPrefix(const QString& payload) {
    static const QString setupLetters = QStringLiteral("-rRm[]()");
    static const QString visibleLetters = QStringLiteral("keEuU");
    QString collected;
    bool visible = false;
    // Setup commands are collected even before it is known whether a visible one follows.
    // "r4kGm01g" gives "r4kGm0", while "r41g" gives an empty string because no clef, key or time
    // command came before the note.
    for (const KottaCommand& command : parseKottaCommands(payload.trimmed())) {
        if (visibleLetters.contains(command.letter)) {
            visible = true;
        } else if (!setupLetters.contains(command.letter)) {
            break;
        }
        collected += command.text();
    }
    return visible ? collected : QString();
}

QString kottaRowPrefixCommandsForState(const KottaDrawState& state) {
    QString commands;
    if (state.clef != QLatin1Char(' '))
        commands += QStringLiteral("k") + state.clef;
    // The letters mirror applyKottaCommandState, so replaying the prefix restores the same key: -3
    // becomes "e3". The cap at 7 keeps the number to one digit, which a two-character command
    // requires.
    if (state.keySignature < 0)
        commands += QStringLiteral("e") + QString::number(std::min(-state.keySignature, 7));
    else if (state.keySignature > 0)
        commands += QStringLiteral("E") + QString::number(std::min(state.keySignature, 7));
    return commands;
}

} // namespace lumora
