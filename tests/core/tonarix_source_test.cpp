/*
 * Checks how TonarixSource reads chant source: extract takes what follows a marker in a list of
 * lines, plainText turns lyric markup into running text, lyricLines gives the w: lines in that
 * same plain form, and setsOption looks for option headers. Each test compares whole results with
 * literals, so spaces and line breaks count too.
 */
#include "core/chant/tonarix_source.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace lumora;

TEST(TonarixSource, ExtractFindsTheMarkerOnTheFirstNonBlankLineOnly) {
    struct Case {
        QStringList lines;
        // No value means no marker was found; an empty string means a marker with nothing after
        // it. Comparing optionals keeps the two apart.
        std::optional<QString> source;
    };
    // In the third row the marker leaves an empty first line and a blank second one, hence two
    // line breaks before c4 f.
    const Case cases[] = {
        {{"", "   \\?A  c4 f g", "w: Ky-ri-e", "  "}, QStringLiteral("c4 f g\nw: Ky-ri-e")},
        {{"\t\\?A"}, QString()},
        {{"\\?A", "", "c4 f"}, QStringLiteral("\n\nc4 f")},
        // Later lines stay as written, leading blanks included.
        {{"\\?A c4", "  w: a"}, QStringLiteral("c4\n  w: a")},
        {{"verse", "\\?A c4"}, std::nullopt},
        {{"", " "}, std::nullopt},
        {{}, std::nullopt},
        {{"\\?a c4"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(TonarixSource::extract(c.lines), c.source);
    }
}

TEST(TonarixSource, PlainTextReadsTheLyricMarkup) {
    // A doubled digraph is shortened where a hyphen joined it: asz-szony gives szsz, written ssz.
    // With a space between the halves both stay whole.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Ky-ri-e e-lé-i-son", u"Kyrie eléison"},
        {u"\\R. Al-le-lu-ia", u"℟. Alleluia"},
        {u"\\V. Ve-ni", u"℣. Veni"},
        {u"Glo-ri-a +", u"Gloria †"},
        {u"Dó-mi-nus ++ et", u"Dóminus ‡ et"},
        {u"\\sc{Do}mi-nus", u"Dominus"},
        {u"\\color:red{Al}le-lu-ia", u"Alleluia"},
        {u"\\color:red no brace", u""},
        {u"\\small{a}-\\large{b} \\red{c}", u"ab c"},
        {u"a\\b\\n\\#\\'b", u"ab"},
        {u"a\\-b \\\\", u"a-b \\"},
        {u"tail\\", u"tail"},
        {u"de~us", u"de us"},
        {u"de~~us", u"deus"},
        {u"a_{b}<c>[d]", u"abcd"},
        {u"one|two\tthree   four", u"one two three four"},
        {u"Sanc=tus", u"Sanctus"},
        {u"a--b", u"ab"},
        {u"-a", u"a"},
        // A Hungarian long double consonant spelled across the hyphen is written once doubled.
        {u"asz-szony", u"asszony"},
        {u"hosz-szú", u"hosszú"},
        {u"bridzs-dzsel", u"briddzsel"},
        {u"ha-tal-mas", u"hatalmas"},
        {u"meny-nyi", u"mennyi"},
        {u"asz szony", u"asz szony"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(QString::fromUtf16(input).toStdString());
        EXPECT_EQ(TonarixSource::plainText(QString::fromUtf16(input)),
                  QString::fromUtf16(expected));
    }
}

TEST(TonarixSource, LyricLinesAreTheWLinesReadPlainInOrder) {
    // Four lines carry the w: prefix, in either case, yet three come back: the unclosed colour
    // command reads as empty text and is left out.
    const QString source = QStringLiteral("c4 f g h\n"
                                          "w: Ky-ri-e\n"
                                          "%option:hideRepeatClef=false\n"
                                          "  W:   e-lé-i-son  \n"
                                          "w: \\color:red{\n"
                                          "wx: no\n"
                                          "w:Chri-ste");
    EXPECT_EQ(TonarixSource::lyricLines(source), QStringList({"Kyrie", "eléison", "Christe"}));
    EXPECT_TRUE(TonarixSource::lyricLines(QStringLiteral("c4 f g")).isEmpty());
}

TEST(TonarixSource, OptionHeadersNameTheOptionsTheSourceSets) {
    const QString source = QStringLiteral("c4 f\n  %option: hideRepeatClef = false\nw: a");
    // The value is false and the option still counts as set: the question is whether a header
    // names it.
    EXPECT_TRUE(TonarixSource::setsOption(source, QStringLiteral("hideRepeatClef")));
    EXPECT_FALSE(TonarixSource::setsOption(source, QStringLiteral("initial")));
    // A header has to start its line, blanks aside, and below the name has to match in case.
    EXPECT_FALSE(TonarixSource::setsOption(QStringLiteral("c4 %option:hideRepeatClef=1"),
                                           QStringLiteral("hideRepeatClef")));
    EXPECT_FALSE(TonarixSource::setsOption(QStringLiteral("%option:hiderepeatclef=1"),
                                           QStringLiteral("hideRepeatClef")));
}
