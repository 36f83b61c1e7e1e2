#include "core/text/line_markup.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

// One token as `text[flags]#rrggbb{chord}<kotta>`, NO-BREAK SPACE shown as "␣". Flags: style
// b i u t s (bold, italic, underline, tie, strike), then S space after, B break after, P
// preferred break after, H soft hyphen after. Parts that are unset are left out.
QString describe(const WordToken& w) {
    QString out = w.text;
    out.replace(kNoBreakSpace, QChar(0x2423));
    QString flags;
    const std::pair<bool, char> all[] = {{w.bold, 'b'},
                                         {w.italic, 'i'},
                                         {w.underline, 'u'},
                                         {w.tie, 't'},
                                         {w.strike, 's'},
                                         {w.addSpaceAfter, 'S'},
                                         {w.addBreakAfter, 'B'},
                                         {w.addPreferredBreakAfter, 'P'},
                                         {w.addSoftHyphenAfter, 'H'}};
    for (const auto& [set, letter] : all) {
        if (set)
            flags += QLatin1Char(letter);
    }
    if (!flags.isEmpty())
        out += QLatin1Char('[') + flags + QLatin1Char(']');
    if (w.color) {
        // Opaque colours as #rrggbb; anything else would show its alpha too.
        QString hex = QString::number(w.color->argb, 16).rightJustified(8, QLatin1Char('0'));
        if (hex.startsWith(QLatin1String("ff")))
            hex.remove(0, 2);
        out += QLatin1Char('#') + hex;
    }
    if (w.chord)
        out += QLatin1Char('{') + *w.chord + QLatin1Char('}');
    if (w.kotta)
        out += QLatin1Char('<') + *w.kotta + QLatin1Char('>');
    if (w.fontScale != 1.0)
        out += QStringLiteral("*%1").arg(w.fontScale);
    return out;
}

QString describe(const QString& line) {
    QStringList tokens;
    for (const WordToken& w : parseOneLine(line).words)
        tokens << describe(w);
    return tokens.join(QLatin1Char(' '));
}

struct Case {
    const char16_t* input;
    const char16_t* expected;
};

void checkAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        EXPECT_EQ(describe(input).toStdString(), QString::fromUtf16(c.expected).toStdString())
            << input.toStdString();
    }
}

} // namespace

TEST(LineMarkup, WordsSpacesAndBreaks) {
    checkAll({
        {u"", u""},
        {u"   ", u""},
        {u"a  b", u"a[SB] b"},
        {u"  a", u"a"},
        {u"a\tb", u"a\tb"},
        {u"a-b", u"a-[B] b"},
        {u"a - b", u"a[SB] -[SB] b"},
        {u"a\\_b", u"a-b"},
        {u"a\\ b", u"a␣b"},
        {u"\\ ", u""},
        {u"\\  a", u"a"},
        {u"a\\.b", u"a[SBP] b"},
        {u"a \\.b", u"a[SBP] b"},
        {u"\\.a", u"a"},
        {u"Ta\\-ble", u"Ta[H] ble"},
        {u"Ta \\-ble", u"Ta[SBH] ble"},
        {u"\\-a", u"a"},
    });
}

TEST(LineMarkup, StylesSplitWordsIntoGluedTokens) {
    checkAll({
        {u"Hel\\Blo\\b world", u"Hel lo[bSB] world"},
        {u"\\Ia\\i \\Ub\\u \\(c\\) \\Sd\\s", u"a[iSB] b[uSB] c[tSB] d[s]"},
        {u"\\Bbold line", u"bold[bSB] line[b]"},
        {u"\\B\\b \\I", u""},
    });
}

TEST(LineMarkup, ChordsAndNotationFindTheirWord) {
    checkAll({
        {u"\\GC;Hello", u"Hello{C}"},
        {u"Hello \\GG7;", u"Hello[SB] ␣[B]{G7}"},
        {u"\\GC;\\GD;x", u"␣[B]{C} x{D}"},
        {u"\\GC; x", u"␣[B]{C} x"},
        {u"x\\GC;\\Kabc;y", u"x{C} y<abc>"},
        // Values handed back accumulate on the word; its own come first.
        {u"x\\GC;\\Kk;\\GD;\\Ki;y", u"x{CD}<k> y<i>"},
        // A later notation string replaces one that found no word to go to.
        {u"\\Ka;\\Kb;x", u"x<b>"},
        {u"\\GC;\\Kk;x", u"x{C}<k>"},
        // A placeholder keeps what it was made with; the notation waits for the next word.
        {u"a \\GC; \\Kk;b", u"a[SB] ␣[B]{C} b<k>"},
        {u"ab\\GC;\\-cd", u"ab[BH]{C} cd"},
        {u"\\GC;\\ ", u"␣[B]{C}"},
        {u"\\B\\GAm;", u"␣[bB]{Am}"},
        // The payload is taken as written, spaces included.
        {u"\\G C ;x", u"x{ C }"},
    });
}

TEST(LineMarkup, BackslashesAndMissingPayloads) {
    checkAll({
        {u"ab\\", u"ab\\"},
        {u"\\", u"\\"},
        {u"a\\\\b", u"a\\b"},
        {u"\\\\\\", u"\\\\"},
        {u"\\gx", u"gx"},
        {u"\\Gx", u"x"},
        {u"\\G;x", u";x"},
        {u"\\Gx;", u"␣[B]{x}"},
        {u"\\K;a", u";a"},
        {u"\\C;a", u";a"},
    });
}

TEST(LineMarkup, GeneralPayloadCode) {
    checkAll({
        {u"\\?Zfoo;bar", u"bar"},
        {u"\\?GC;x", u"x{C}"},
        {u"\\GC;\\?GD;x", u"␣[B]{C} x{D}"},
        {u"\\?KK1;x", u"x<K1>"},
        {u"\\?C00ff00;x", u"x#00ff00"},
        {u"\\?G;x", u";x"},
        {u"\\?Gx", u"x"},
        {u"\\?", u""},
        {u"a\\?", u"a"},
        {u"x\\GC;\\?Zq;y", u"x{C} y"},
        {u"\\?;a;b", u"b"},
    });
}

TEST(LineMarkup, ColourCodes) {
    checkAll({
        {u"\\Cff0000;red \\Cxyz;plain", u"red[SB]#ff0000 plain"},
        {u"\\C+ff;a", u"a#0000ff"},
        {u"\\C 00FF00 ;a", u"a#00ff00"},
        // Beyond 24 bits only the low bits count, however long the number.
        {u"\\C1234567;a", u"a#234567"},
        {u"\\C123456789abcdef0123;a", u"a#ef0123"},
        // A negative number is taken in two's complement.
        {u"\\C-1;a", u"a#ffffff"},
        {u"\\C-ff0000;a", u"a#010000"},
        {u"\\C-0;a", u"a#000000"},
        {u"\\Cff;a \\C-;b \\Cff;c \\C0xff;d \\Cff;e \\C ;f", u"a[SB]#0000ff b[SB] c[SB]#0000ff "
                                                             u"d[SB] e[SB]#0000ff f"},
        // An empty payload leaves the colour as it was.
        {u"\\Cff;a \\C;b", u"a[SB]#0000ff ;b#0000ff"},
    });
}

TEST(LineMarkup, OnlyCarriersOverASpaceArePlaceholders) {
    const auto words = parseOneLine(QStringLiteral("a\\ \\GC; \\Kk;")).words;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_FALSE(words[0].isControlPlaceholder()); // "a" and a no-break space
    EXPECT_TRUE(words[1].isControlPlaceholder());
    EXPECT_TRUE(words[2].isControlPlaceholder());
    EXPECT_EQ(words[2].kotta, QStringLiteral("k"));

    WordToken bare;
    bare.text = QString(kNoBreakSpace);
    EXPECT_FALSE(bare.isControlPlaceholder());
    bare.chord = QString();
    EXPECT_FALSE(bare.isControlPlaceholder());
}

TEST(LineMarkup, LongLinesParseWhole) {
    const auto line = parseOneLine(QStringLiteral("abcd ").repeated(2000));
    ASSERT_EQ(line.words.size(), 2000u);
    EXPECT_TRUE(line.words[0].addSpaceAfter);
    EXPECT_EQ(line.words.back().text, QStringLiteral("abcd"));

    EXPECT_TRUE(parseOneLine(QString(10000, u' ')).words.empty());

    const auto backslashes = parseOneLine(QString(10000, u'\\')).words;
    ASSERT_EQ(backslashes.size(), 1u);
    EXPECT_EQ(backslashes[0].text, QString(5000, u'\\'));

    // Every code looks for a ";" that never comes; each one still cuts a word.
    EXPECT_EQ(parseOneLine(QStringLiteral("\\Gx").repeated(3333)).words.size(), 3333u);

    // Notation handed back to one word again and again gathers on it.
    const auto gathered = parseOneLine(u'x' + QStringLiteral("\\Kk;").repeated(2500)).words;
    ASSERT_EQ(gathered.size(), 2u);
    EXPECT_EQ(gathered[0].kotta, QString(2499, u'k'));
    EXPECT_TRUE(gathered[1].isControlPlaceholder());

    // One ";" at the very end: the first chord code takes everything before it.
    const auto oneChord = parseOneLine(QStringLiteral("\\Gx").repeated(3333) + u';').words;
    ASSERT_EQ(oneChord.size(), 1u);
    EXPECT_EQ(oneChord[0].chord->size(), 3333 * 3 - 2);
}
