#include "core/text/line_markup.h"

namespace lumora {

bool WordToken::isControlPlaceholder() const {
    const bool carriesSomething = (chord && !chord->isEmpty()) || (kotta && !kotta->isEmpty());
    return text.size() == 1 && text.front() == kNoBreakSpace && carriesSomething;
}

namespace {

// The style that the codes switch on and off; it starts plain for every line.
struct WordStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool tie = false;
    bool strike = false;
    std::optional<Color> color;
};

struct FlushFlags {
    bool addSpaceAfter = false;
    bool addBreakAfter = false;
    bool addPreferredBreakAfter = false;
    bool addSoftHyphenAfter = false;
};

bool isBlank(const QString& s) {
    for (const QChar c : s) {
        if (!c.isSpace()) // NO-BREAK SPACE is a space here too
            return false;
    }
    return true;
}

bool hasText(const std::optional<QString>& s) {
    return s && !s->isEmpty();
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A colour code's payload: an optional sign and hex digits of any length. Only the low 24 bits
// count, so the value is kept modulo 2^24 and a long number cannot overflow; a minus sign takes
// the two's complement of those bits. Anything else (including an empty payload) means "no
// colour", so later words fall back to the display's text colour.
std::optional<Color> parseColorPayload(const QString& payload) {
    const QString t = payload.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == t.size())
        return std::nullopt;
    quint32 low = 0;
    for (; i < t.size(); ++i) {
        const int d = hexDigit(t[i]);
        if (d < 0)
            return std::nullopt;
        low = ((low << 4) | quint32(d)) & 0xFFFFFFu;
    }
    if (negative)
        low = (0x1000000u - low) & 0xFFFFFFu;
    return Color{0xFF000000u | low};
}

// The state of one parse. Every operation is local to the line being read; nothing outlives it.
class LineParser {
public:
    explicit LineParser(const QString& line) : m_line(line), m_nextSemicolon(-1) {}

    RenderLine run();

private:
    // Index of the first ";" at or after `from`, or -1. Scanning only moves forward, so the last
    // answer is reused while it still lies ahead: the whole line is searched at most once.
    qsizetype semicolonFrom(qsizetype from);

    // The payload of a code: the text from `from` up to the next ";" (which the caller consumes),
    // or none when there is no ";" or it comes at once.
    std::optional<QString> payloadFrom(qsizetype from, qsizetype* semicolon);

    void flushWord(FlushFlags flags = {});
    void markPrevSpaceAfter(bool addPreferredBreakAfter = false);
    void markPrevSoftHyphenAfter();
    void attachPendingToPrevWord();
    void flushPendingAsSpace();
    bool hasPending() const { return hasText(m_pendingChord) || hasText(m_pendingKotta); }

    void takeChord(const QString& chord);
    void onSpace();

    const QString& m_line;
    qsizetype m_nextSemicolon; // -1: not yet searched; size(): none left
    std::vector<WordToken> m_words;
    WordStyle m_style;
    QString m_buffer;
    std::optional<QString> m_pendingChord;
    std::optional<QString> m_pendingKotta;
};

qsizetype LineParser::semicolonFrom(qsizetype from) {
    if (m_nextSemicolon < from) {
        m_nextSemicolon = m_line.indexOf(u';', from);
        if (m_nextSemicolon < 0)
            m_nextSemicolon = m_line.size();
    }
    return m_nextSemicolon < m_line.size() ? m_nextSemicolon : -1;
}

std::optional<QString> LineParser::payloadFrom(qsizetype from, qsizetype* semicolon) {
    if (from >= m_line.size())
        return std::nullopt;
    const qsizetype end = semicolonFrom(from);
    if (end <= from) // no ";" at all, or an empty payload
        return std::nullopt;
    *semicolon = end;
    return m_line.sliced(from, end - from);
}

// A blank buffer makes no token: its flags are lost and a pending chord or notation waits for
// the next real word.
void LineParser::flushWord(FlushFlags flags) {
    QString text = std::move(m_buffer);
    m_buffer = QString();
    if (isBlank(text))
        return;
    WordToken w;
    w.text = std::move(text);
    w.bold = m_style.bold;
    w.italic = m_style.italic;
    w.underline = m_style.underline;
    w.tie = m_style.tie;
    w.strike = m_style.strike;
    w.color = m_style.color;
    w.chord = std::move(m_pendingChord);
    w.kotta = std::move(m_pendingKotta);
    w.addSpaceAfter = flags.addSpaceAfter;
    w.addBreakAfter = flags.addBreakAfter;
    w.addPreferredBreakAfter = flags.addPreferredBreakAfter;
    w.addSoftHyphenAfter = flags.addSoftHyphenAfter;
    m_words.push_back(std::move(w));
    m_pendingChord.reset();
    m_pendingKotta.reset();
}

void LineParser::markPrevSpaceAfter(bool addPreferredBreakAfter) {
    if (m_words.empty())
        return;
    WordToken& w = m_words.back();
    w.addSpaceAfter = true;
    w.addBreakAfter = true;
    if (addPreferredBreakAfter)
        w.addPreferredBreakAfter = true;
}

void LineParser::markPrevSoftHyphenAfter() {
    if (m_words.empty())
        return;
    m_words.back().addBreakAfter = true;
    m_words.back().addSoftHyphenAfter = true;
}

// A chord or notation that is still waiting when a non-word code comes belongs to the word just
// written. A placeholder keeps only what it was made with; the values then wait for the next word.
void LineParser::attachPendingToPrevWord() {
    if (m_words.empty() || !hasPending() || m_words.back().isControlPlaceholder())
        return;
    WordToken& w = m_words.back();
    // Appended in place: a word may collect many values in a row, and copying its growing
    // string each time would make the parse quadratic.
    const auto append = [](std::optional<QString>& own, const std::optional<QString>& add) {
        if (!hasText(add))
            return;
        if (own)
            own->append(*add);
        else
            own = add;
    };
    append(w.chord, m_pendingChord);
    append(w.kotta, m_pendingKotta);
    m_pendingChord.reset();
    m_pendingKotta.reset();
}

// A chord or notation with no word to stand on is drawn over a space.
void LineParser::flushPendingAsSpace() {
    if (!hasPending())
        return;
    WordToken w;
    w.text = QString(kNoBreakSpace);
    w.bold = m_style.bold;
    w.italic = m_style.italic;
    w.underline = m_style.underline;
    w.tie = m_style.tie;
    w.strike = m_style.strike;
    w.color = m_style.color;
    w.chord = std::move(m_pendingChord);
    w.kotta = std::move(m_pendingKotta);
    w.addBreakAfter = true;
    m_words.push_back(std::move(w));
    m_pendingChord.reset();
    m_pendingKotta.reset();
}

// Two chords in a row with no word between them: the first stands over a space of its own.
void LineParser::takeChord(const QString& chord) {
    if (hasText(m_pendingChord))
        flushPendingAsSpace();
    m_pendingChord = chord;
}

// A run of spaces counts once; leading spaces do nothing.
void LineParser::onSpace() {
    if (!m_buffer.isEmpty()) {
        flushWord({.addSpaceAfter = true, .addBreakAfter = true});
    } else if (hasPending()) {
        flushPendingAsSpace();
    } else {
        attachPendingToPrevWord();
        markPrevSpaceAfter();
    }
}

RenderLine LineParser::run() {
    const qsizetype n = m_line.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = m_line[i];
        if (c != u'\\' || i + 1 == n) { // a backslash at the very end is plain text
            if (c == u' ') {
                onSpace();
            } else if (c == u'-') {
                m_buffer.append(c);
                flushWord({.addBreakAfter = true});
            } else {
                m_buffer.append(c);
            }
            ++i;
            continue;
        }

        const QChar code = m_line[i + 1];
        i += 2; // past the backslash and the code letter
        qsizetype semicolon = -1;
        switch (code.unicode()) {
        case u'B':
        case u'b':
            flushWord();
            m_style.bold = code == u'B';
            break;
        case u'I':
        case u'i':
            flushWord();
            m_style.italic = code == u'I';
            break;
        case u'U':
        case u'u':
            flushWord();
            m_style.underline = code == u'U';
            break;
        case u'(':
        case u')':
            flushWord();
            m_style.tie = code == u'(';
            break;
        case u'S':
        case u's':
            flushWord();
            m_style.strike = code == u'S';
            break;
        case u'.':
            if (!m_buffer.isEmpty())
                flushWord(
                    {.addSpaceAfter = true, .addBreakAfter = true, .addPreferredBreakAfter = true});
            else
                markPrevSpaceAfter(true);
            break;
        case u'_':
            m_buffer.append(u'-'); // a hyphen that belongs to the word: no break after it
            break;
        case u'-':
            if (!m_buffer.isEmpty()) {
                flushWord({.addSoftHyphenAfter = true});
            } else {
                attachPendingToPrevWord();
                markPrevSoftHyphenAfter();
            }
            break;
        case u' ':
            m_buffer.append(kNoBreakSpace);
            break;
        case u'G': {
            flushWord();
            if (const auto payload = payloadFrom(i, &semicolon)) {
                takeChord(*payload);
                i = semicolon + 1;
            }
            break;
        }
        case u'K': {
            flushWord();
            attachPendingToPrevWord();
            if (const auto payload = payloadFrom(i, &semicolon)) {
                m_pendingKotta = *payload;
                i = semicolon + 1;
            }
            break;
        }
        case u'C': {
            flushWord();
            attachPendingToPrevWord();
            if (const auto payload = payloadFrom(i, &semicolon)) {
                m_style.color = parseColorPayload(*payload);
                i = semicolon + 1;
            }
            break;
        }
        case u'?': {
            // The general form of a code with a payload: "\?" X payload ";".
            flushWord();
            attachPendingToPrevWord();
            if (i >= n)
                break;
            const QChar kind = m_line[i];
            ++i;
            if (const auto payload = payloadFrom(i, &semicolon)) {
                if (kind == u'G')
                    takeChord(*payload);
                else if (kind == u'K')
                    m_pendingKotta = *payload;
                else if (kind == u'C')
                    m_style.color = parseColorPayload(*payload);
                i = semicolon + 1;
            }
            break;
        }
        default:
            m_buffer.append(code); // an escaped character, a second backslash included
            break;
        }
    }
    flushWord();
    flushPendingAsSpace();
    return RenderLine{std::move(m_words)};
}

} // namespace

RenderLine parseOneLine(const QString& line) {
    return LineParser(line).run();
}

} // namespace lumora
