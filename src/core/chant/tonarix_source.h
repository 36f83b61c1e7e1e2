#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace lumora {

// A text frame can hold chant instead of song lines: its first non-blank line starts with the
// chant marker "\?A" and the rest is the engraving engine's source. The receiver reads that
// source only this far: it cuts it out of the frame, and it reads the lyric lines ("w:" or
// "W:") as plain text to show while the engraving is not ready. Stateless; never fails.
namespace TonarixSource {

// The chant source of a text frame's lines, or none when the frame is not chant. Blank lines at
// the end are dropped; the source may be empty (a frame of the marker alone).
std::optional<QString> extract(const QStringList& lines);

// The source's lyric lines read as plain text, in order; lines that read empty are left out.
QStringList lyricLines(const QString& source);

// One lyric text (after "w:") with its markup read: syllables joined into words (a Hungarian
// long double consonant written across the hyphen joined as one), response and verse signs,
// flex and mediant marks, everything else of the markup dropped, white space collapsed.
QString plainText(const QString& lyricText);

// Whether a header line "%option:NAME=..." of the source names the option `name` (exactly, in
// the case written).
bool setsOption(const QString& source, const QString& name);

} // namespace TonarixSource

} // namespace lumora
