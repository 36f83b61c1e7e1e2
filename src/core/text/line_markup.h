#pragma once

#include "core/model/color.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace lumora {

// One word, or a fragment of a word, of a marked-up line, with the style it is drawn in and the
// chord or notation commands that stand above it. Never changed once made: an operation that
// "marks" a token replaces it by a modified copy.
struct WordToken {
    // As written, untrimmed. Never empty or white space only, except for the control
    // placeholder (one NO-BREAK SPACE carrying a chord or notation commands).
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // Member of a tie group: each run of consecutive tied words gets one arc under it.
    bool tie = false;
    bool strike = false;
    // None: the display's text colour.
    std::optional<Color> color;
    // Chord written above the start of the word.
    std::optional<QString> chord;
    // Notation command string belonging to this word.
    std::optional<QString> kotta;
    bool addSpaceAfter = false;
    // A row may end after this word.
    bool addBreakAfter = false;
    // A row should preferably end after this word.
    bool addPreferredBreakAfter = false;
    // A row may end after this word, and a row that ends there shows a hyphen.
    bool addSoftHyphenAfter = false;
    // Factor on the font size: 1.0 from the parser, lowered by word fitting. Consumers clamp it
    // to 0.1..1.0 before use.
    double fontScale = 1.0;

    // A token that only carries a chord or notation commands over a space.
    bool isControlPlaceholder() const;

    friend bool operator==(const WordToken&, const WordToken&) = default;
};

// The parsed form of one source line: its tokens in text order (possibly none).
struct RenderLine {
    std::vector<WordToken> words;

    friend bool operator==(const RenderLine&, const RenderLine&) = default;
};

// The character that stands for a space inside a word, and the text of a control placeholder.
inline constexpr QChar kNoBreakSpace{0x00A0};

// Turns one marked-up string into its render line. Never fails: every input, however
// malformed, yields a line; the work is linear in the length of the string.
RenderLine parseOneLine(const QString& line);

} // namespace lumora
