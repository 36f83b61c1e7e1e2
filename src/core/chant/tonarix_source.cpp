/*
 * Cuts chant source out of a text frame and reads parts of it without the engraving engine. The
 * string that extract returns has the form that lyricLines and setsOption scan line by line.
 * lyricLines passes the text of each lyric line to plainText, which gathers characters into a
 * syllable, syllables into a word and words into the output. joinSyllable repairs the spelling
 * where two syllables meet at a hyphen. No call depends on an earlier one.
 */
#include "core/chant/tonarix_source.h"

#include <QRegularExpression>
#include <array>

namespace lumora::TonarixSource {

namespace {

const QLatin1String kMarker{"\\?A"};

bool isBlank(const QString& line) {
    return line.trimmed().isEmpty();
}

// The line with its leading white space removed.
QString trimStart(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    return line.mid(i);
}

// A syllable that follows a hyphen, appended to its word. A long Hungarian double consonant
// spelled across the hyphen ("asz-szony") is written once doubled ("asszony"): the word keeps
// only the first letter of its final digraph.
void joinSyllable(QString& word, const QString& syllable) {
    static const std::array<QLatin1String, 9> digraphs = {
        QLatin1String("dzs"), QLatin1String("cs"), QLatin1String("dz"),
        QLatin1String("gy"),  QLatin1String("ly"), QLatin1String("ny"),
        QLatin1String("sz"),  QLatin1String("ty"), QLatin1String("zs")};
    for (const QLatin1String& digraph : digraphs) {
        // With "asz" and "szony" the word is cut to "a", gets "s" back and then takes the whole
        // syllable: "asszony". The comparison is case-sensitive, so digraphs in capitals are
        // simply put side by side.
        if (word.endsWith(digraph) && syllable.startsWith(digraph)) {
            word.chop(digraph.size());
            word += QLatin1Char(digraph.front());
            break;
        }
    }
    word += syllable;
}

} // namespace

std::optional<QString> extract(const QStringList& lines) {
    qsizetype first = 0;
    while (first < lines.size() && isBlank(lines.at(first)))
        ++first;
    if (first == lines.size())
        return std::nullopt;
    const QString head = trimStart(lines.at(first));
    if (!head.startsWith(kMarker))
        return std::nullopt;

    QStringList source;
    source.reserve(lines.size() - first);
    // Text behind the marker on its own line becomes the first source line. If there is none, that
    // line stays as an empty string, so a marker line followed by "w: A" gives "\nw: A".
    source.append(trimStart(head.mid(kMarker.size())));
    for (qsizetype i = first + 1; i < lines.size(); ++i)
        source.append(lines.at(i));
    while (!source.isEmpty() && isBlank(source.last()))
        source.removeLast();
    return source.join(QLatin1Char('\n'));
}

QStringList lyricLines(const QString& source) {
    QStringList out;
    for (const QString& raw : source.split(QLatin1Char('\n'))) {
        // Trimming first lets an indented lyric line count and also removes a carriage return left
        // by the split.
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("w:")) && !line.startsWith(QLatin1String("W:")))
            continue;
        const QString plain = plainText(line.mid(2).trimmed());
        if (!plain.isEmpty())
            out.append(plain);
    }
    return out;
}

QString plainText(const QString& text) {
    QString syllable;
    QString word;
    QString out;
    bool afterHyphen = false;

    const auto addSyllable = [&] {
        // Returning early keeps afterHyphen set, so a doubled hyphen still joins: "a--b" reads
        // "ab".
        if (syllable.isEmpty())
            return;
        if (afterHyphen) {
            joinSyllable(word, syllable);
        } else {
            out += word;
            word = syllable;
        }
        syllable.clear();
        afterHyphen = false;
    };
    // Clearing the flag here means a hyphen before a space joins nothing: "a- b" reads "a b".
    const auto endWord = [&] {
        out += word;
        word.clear();
        afterHyphen = false;
    };

    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('\\')) {
            // The syllable read so far is not lost, because the flush after the loop still runs.
            if (i + 1 >= n)
                break; // a lone backslash at the end
            const QStringView rest = QStringView(text).mid(i + 1);
            if (next == QLatin1Char('R')) {
                syllable += QChar(0x211F); // ℟
                i += 2;
            } else if (next == QLatin1Char('V')) {
                syllable += QChar(0x2123); // ℣
                i += 2;
            } else if (next == QLatin1Char('b') || next == QLatin1Char('n') ||
                       next == QLatin1Char('#') || next == QLatin1Char('\'')) {
                // These are two characters in the text, a backslash and a sign, so "\n" here is no
                // line break.
                i += 2;
            } else if (rest.startsWith(QLatin1String("sc{")) ||
                       rest.startsWith(QLatin1String("small{")) ||
                       rest.startsWith(QLatin1String("large{")) ||
                       rest.startsWith(QLatin1String("red{"))) {
                // The command goes; what it wraps is read on (its "}" is dropped below).
                i = text.indexOf(QLatin1Char('{'), i) + 1;
            } else if (rest.startsWith(QLatin1String("color:"))) {
                // The colour value goes together with the command. With no brace to end it, the
                // rest of the text is dropped.
                const qsizetype brace = text.indexOf(QLatin1Char('{'), i);
                i = brace < 0 ? n : brace + 1;
            } else {
                // An escaped character is kept as it is, so "\{" or "\-" gives the bare sign and
                // bypasses the switch below.
                syllable += next;
                i += 2;
            }
            continue;
        }
        switch (c.unicode()) {
        case '-':
        case '=':
            addSyllable();
            afterHyphen = true;
            ++i;
            break;
        case '+':
            if (next == QLatin1Char('+')) {
                syllable += QChar(0x2021); // ‡
                i += 2;
            } else {
                syllable += QChar(0x2020); // †
                ++i;
            }
            break;
        case '~':
            if (next == QLatin1Char('~')) {
                i += 2;
            } else {
                // This space belongs to the syllable and does not end the word.
                syllable += QLatin1Char(' ');
                ++i;
            }
            break;
        case '_':
        case '{':
        case '}':
        case '<':
        case '>':
        case '[':
        case ']':
            ++i;
            break;
        case ' ':
        case '\t':
        case '|':
            // The syllable must go in before the word is flushed; otherwise it would land behind
            // the space.
            addSyllable();
            endWord();
            out += QLatin1Char(' ');
            ++i;
            break;
        default:
            syllable += c;
            ++i;
            break;
        }
    }
    addSyllable();
    endWord();
    return out.simplified();
}

bool setsOption(const QString& source, const QString& name) {
    // The multiline option lets ^ match at every line start. Since the captured name consists of
    // ASCII letters, a `name` with a digit or hyphen is not found.
    static const QRegularExpression header(QStringLiteral("^\\s*%option:\\s*([A-Za-z]+)\\s*="),
                                           QRegularExpression::MultilineOption);
    auto it = header.globalMatch(source);
    while (it.hasNext()) {
        if (it.next().capturedView(1) == name)
            return true;
    }
    return false;
}

} // namespace lumora::TonarixSource
