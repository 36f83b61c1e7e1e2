#pragma once

#include "core/text/line_markup.h"

#include <QChar>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace lumora {

// Sheet music above the words: each word may carry a payload of two-character commands
// (letter + argument) that draw on a staff over the syllable. This unit holds what needs no
// pixels: cutting payloads into commands, the draw state carried from command to command and
// line to line, note positions, and the width every command takes (in pixels, from the gap
// between two staff lines).

struct KottaCommand {
    QChar letter;
    QChar argument;

    QString text() const { return QString(letter) + argument; }
    friend bool operator==(const KottaCommand&, const KottaCommand&) = default;
};

// The commands of a payload the caller has trimmed: characters 1-2, 3-4, ...; an odd last
// character is dropped. White space inside is an ordinary character.
QList<KottaCommand> parseKottaCommands(const QString& payload);

// Where a note sits, in staff positions: 3 is the top line, 7 the bottom line, halves the
// spaces, 2..0 and 8..10 the ledger places. lowerLine is the position rounded up, upperLine
// rounded down.
struct KottaNotePos {
    int lowerLine = 0;
    int upperLine = 0;
    double position = 0.0;

    friend bool operator==(const KottaNotePos&, const KottaNotePos&) = default;
};

// The position of the note written `octave` ('1'..'3') and `letter` (c d e f g a h, either
// case), or none when there is no such note ("3e", "3f", any other letter or octave).
std::optional<KottaNotePos> notePos(QChar octave, QChar letter);

// A stem waiting for its beam.
struct BeamStem {
    double x = 0.0;
    double startY = 0.0; // head centre
    double endY = 0.0;   // 3.2 gaps from the head centre
    bool stemDown = false;
    QChar duration; // '8' or '6'

    friend bool operator==(const BeamStem&, const BeamStem&) = default;
};

// A note of a slur: its head (centre, half size, staff position, stem side) and how far its ink
// reaches up and down (the head, and its stem on the stem's side) and where (the head centre's
// x, or the stem's), so that the slur can pass clear of both. Marks drawn over the note later
// (a beam, a tuplet's number) raise its reach.
struct SlurPoint {
    double x = 0.0; // the head centre
    double top = 0.0;
    double topX = 0.0;
    double bottom = 0.0;
    double bottomX = 0.0;
    double y = 0.0;          // the head centre
    double halfWidth = 0.0;  // of the head
    double halfHeight = 0.0; // of the head
    double position = 0.0;   // staff position: two notes at one position are one pitch
    bool stemDown = false;

    friend bool operator==(const SlurPoint&, const SlurPoint&) = default;
};

// A note of a running tuplet: its head centre x, how far its ink reaches up and down (its stem
// on the stem's side, and a beam over it once drawn), its head width, its stem side, and whether
// its stem joined a beam.
struct TupletPoint {
    double x = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    double headWidth = 0.0;
    bool stemDown = false;
    bool beamed = false;

    friend bool operator==(const TupletPoint&, const TupletPoint&) = default;
};

// A note with a fermata, waiting for the end of its row: the fermata stands over the highest of
// the staff and of everything drawn over the note (its stem, a beam, a slur, a tuplet's number).
struct FermataPoint {
    double x = 0.0;   // the head centre
    double top = 0.0; // the top of the ink over the note so far

    friend bool operator==(const FermataPoint&, const FermataPoint&) = default;
};

// Everything one command leaves for the next. A copy is independent (plain value).
struct KottaDrawState {
    QChar clef{' '};
    int keySignature = 0; // sharps positive, flats negative, -7..7; set when measuring only
    QChar pendingAccidental{' '};
    QChar duration{'4'};
    bool dotted = false;
    bool compact = false;
    bool beamOpen = false;
    bool stemsOff = false;
    std::optional<double> compactPrevRight;
    std::optional<double> compactPrevCentreY;
    QChar pendingOrnament{' '};
    int staffLineCount = 5;
    QChar activeSlur{' '};
    QChar pendingSlur{' '};
    std::optional<SlurPoint> slurStart;
    std::optional<SlurPoint> slurEnd;
    std::vector<SlurPoint> slurPoints;
    bool tupletStemDown = false;
    QChar tuplet{' '};
    bool endsWithDoubleBar = false;
    std::vector<TupletPoint> tupletPoints;
    std::vector<BeamStem> beamStems;
    std::vector<FermataPoint> fermatas;

    friend bool operator==(const KottaDrawState&, const KottaDrawState&) = default;
};

// The 17 values of the state that shape a layout, joined with "|" (part of cache keys).
QString kottaStateKey(const KottaDrawState& state);

// The gap between two staff lines for a line's font size: fontSize × 0.22 (at least 2 pixels)
// scaled by kottaArany / 100, kept within 1..40 pixels, so that a staff is about as tall as the
// words it stands over.
double kottaLineGap(double fontSize, double kottaArany);

// The width of a filled note head, 67/53 of a gap: the unit most widths are made of.
double kottaBaseWidth(double gap);

// How far a pending accidental ("k", "K", "b", "B", "0", any other letter; " " for none) moves
// its note's head right: measuring and drawing a note both take this room.
double kottaAccidentalAdvance(QChar accidental, double gap);

// The width of the head a note of `duration` is drawn with.
double kottaHeadWidth(QChar duration, double gap);

// How far apart the signs of a key signature stand: each sign's own width and a small gap.
double kottaKeySignAdvance(bool sharps, double gap);

// The stem of a note at staff `position`: 3.2 gaps from the head centre, or as far as the middle
// line when the note lies further from it and the stem points towards it.
double kottaStemLength(double position, bool stemDown, double gap);

// The width `command` takes on `state`. A note or rest takes at least the room its value asks
// for (longer values more), or what its head, dot and accidental need when that is more.
double kottaCommandWidth(const KottaCommand& command, const KottaDrawState& state, double gap);

// The change `command` makes to the state, the same when measuring and when drawing (drawing
// first draws with the state as the command finds it, then applies this). Beams, slurs and
// tuplets collect their notes only when drawing.
void applyKottaCommandState(const KottaCommand& command, KottaDrawState& state);

// The width `command` takes on `state`, which it then changes as drawing it would.
double measureKottaCommand(const KottaCommand& command, KottaDrawState& state, double gap);

// The sum of the commands' widths, measured in order on `state`.
double measureKottaCommands(const QList<KottaCommand>& commands, KottaDrawState& state, double gap);

// Where the commands of one syllable's payload stand, from its start, when the syllable is
// `room` wide: each command at the width it measures; when the room is wider than that, the
// extra is shared out after every note and rest but the last, in proportion to their widths,
// so that the rhythm reads in the spacing (compact heads stay together). `lead` is the room the
// commands before the first note or rest take: the syllable's text starts there, under the
// note. `lastHeadRight` is the right edge of the last note's head, when the payload has notes.
struct KottaPayloadPlacement {
    std::vector<double> offsets;
    double width = 0.0; // what the commands measure
    double lead = 0.0;
    int notes = 0;
    std::optional<double> lastHeadRight;
};
KottaPayloadPlacement placeKottaPayload(const QList<KottaCommand>& commands,
                                        const KottaDrawState& state, double gap, double room);

// The width of a payload (trimmed here) measured on a new state.
double kottaRawWidth(const QString& payload, double gap);

// Measures every command of every word of the line into `state`.
void advanceKottaStateForLine(const RenderLine& line, KottaDrawState& state, double gap);

// The state a notation line is measured and drawn from: the clef and key in force where the
// previous notation line ended (`previous`), everything else as new, and whether the line ends
// with "||".
KottaDrawState kottaLineStartState(const KottaDrawState& previous, const RenderLine& line);

// The line's last command (of the last word whose trimmed payload has one) is "||".
bool lineEndsWithDoubleBar(const RenderLine& line);

// Staff lines the line's rows draw: from a leading "-n" of the first payload, else 5.
int staffLineCountForLine(const RenderLine& line);

// The first payload's first command is a "-" command: rows start with the carried clef and key.
bool lineRequestsCarryPrefix(const RenderLine& line);

// The clef, key and time commands (with any setup commands among them) that open a payload,
// or "" when none of k, e, E, u, U comes before the first other command.
QString leadingInlineKottaPrefix(const QString& payload);

// The commands that repeat clef and key at the start of a row for `state` ("kG" "E2"...), or
// "" when neither is set. The time signature is never repeated.
QString kottaRowPrefixCommandsForState(const KottaDrawState& state);

} // namespace lumora
