// Real songs with the real text measurer: every syllable and chord is laid out and drawn inside
// the area, and auto-size picks the sizes it always picked for ordinary verses.

#include "render/canvas.h"
#include "render/projector_painter.h"
#include "render/text/text_layout.h"
#include "render/text/visible_text.h"
#include "render/text/word_fitting.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Trailing empty lines are dropped, so the newline that ends a file does not become an extra verse
// line, while empty lines between others stay. A file that cannot be opened gives an empty list,
// not an error, so the tests assert on the records built from it before relying on them.
QStringList dataLines(const QString& name) {
    QFile file(QStringLiteral(LANTERNIX_TEST_DATA "/render/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A slide as lanternix-send reads it from a file: first line, title, verse lines.
RecTextRecord slide(const QStringList& file) {
    // Nothing here fails on a short file: value() gives an empty string past the end and mid(2) an
    // empty list. A missing file therefore becomes a record with empty fields and no lines.
    return RecTextRecord{file.value(0), file.value(1), file.mid(2)};
}

// A line whose words carry chords inside them, glued three times into one word far wider than
// any screen, then lines of such words.
RecTextRecord gluedChords() {
    // Ten chords, each written right before its syllable and with no space anywhere. Three copies
    // joined below make one unbroken run of thirty chords, which has to be split inside the word
    // to fit a row.
    const QString word =
        QStringLiteral("\\GG;Di\\GC;csér\\GD;jé\\GG;tek\\GC;mind\\GD;ö\\GG;rök\\GEm;"
                       "kön\\GAm;ké\\GD7;pen");
    const QString phrase = QStringLiteral("\\GC;mind\\GD;ö\\GG;rök\\GEm;kön\\GAm;ké\\GD7;pen, ");
    return RecTextRecord{
        QStringLiteral("1"),
        QStringLiteral("Hosszú"),
        {word + word + word + QStringLiteral(", \\GA;ámen \\GD;ámen"),
         QStringLiteral("az \\GC;Urat \\GAm;min\\GD;den \\GG;népek, ") + phrase + phrase + phrase}};
}

// Joins the words with nothing between them, so two lines compare equal even if one has a word
// split into more pieces than the other. Lost, doubled or reordered letters still show up as a
// difference.
QString lettersOf(const RenderLine& line) {
    QString out;
    for (const WordToken& word : line.words)
        out += word.text;
    return out;
}

// Counts the words that carry a chord. When a word is split to fit, its chord must end up on
// exactly one of the pieces, or this count differs from that of the unsplit line.
int chordsOf(const RenderLine& line) {
    return int(std::count_if(line.words.begin(), line.words.end(),
                             [](const WordToken& word) { return word.chord.has_value(); }));
}

// The horizontal extent of a recorded paragraph or line, if the operation is one.
std::optional<std::pair<double, double>> horizontalExtent(const QString& op) {
    // Captures the x position and the third number, the width, and skips y. The patterns are
    // static because this runs for every recorded operation and they need compiling just once.
    static const QRegularExpression paragraph(
        QStringLiteral("^drawParagraph (-?[\\d.]+) -?[\\d.]+ (-?[\\d.]+)"));
    static const QRegularExpression line(
        QStringLiteral("^strokeLine (-?[\\d.]+),-?[\\d.]+ (-?[\\d.]+),"));
    // A paragraph is recorded by left edge and width, so its right edge is their sum: x 100 and
    // width 300 give the extent 100 to 400.
    if (const auto m = paragraph.match(op); m.hasMatch())
        return std::pair(m.captured(1).toDouble(),
                         m.captured(1).toDouble() + m.captured(2).toDouble());
    // A line is recorded by its two end points, which may come in either order: from x 40 to x 25
    // gives the extent 25 to 40.
    if (const auto m = line.match(op); m.hasMatch())
        return std::pair(std::min(m.captured(1).toDouble(), m.captured(2).toDouble()),
                         std::max(m.captured(1).toDouble(), m.captured(2).toDouble()));
    return std::nullopt;
}

} // namespace

// Runs two songs on two screens, with automatic and fixed size, centred or not: sixteen
// combinations. Each is checked twice, first in the prepared layout, then in the operations the
// painter records on a canvas.
TEST(TextFit, EverySyllableAndChordIsLaidOutAndDrawnInsideTheArea) {
    struct Song {
        const char* name;
        RecTextRecord record;
    };
    const std::vector<Song> songs = {
        {"hu-chords", slide(dataLines(QStringLiteral("hu-chords.txt")))}, {"glued", gluedChords()}};
    // Without the file the record has no lines, and the checks below would say nothing about that
    // song.
    ASSERT_FALSE(songs[0].record.lines.isEmpty());
    for (const Song& song : songs) {
        for (const QSizeF size : {QSizeF(1280, 720), QSizeF(1920, 1080)}) {
            for (const bool autoResize : {true, false}) {
                for (const bool hCenter : {false, true}) {
                    SCOPED_TRACE(std::string(song.name) + " " + std::to_string(int(size.width())) +
                                 (autoResize ? " auto" : " fixed") + (hCenter ? " centred" : ""));
                    ProjectionGlobals g;
                    g.projecting = true;
                    g.fontSize = 80;
                    g.autoResize = autoResize;
                    g.hCenter = hCenter;
                    const AppSettings settings;
                    const QtTextMeasurer measurer;
                    // New caches for every combination, so nothing computed for one size or
                    // setting can reach the next. Within a combination the layout, the parse and
                    // the painter share them.
                    TextLayoutCaches caches;
                    const TextContext context{g, settings, measurer, caches};
                    const TextFrame frame{song.record};

                    const AutoSizeResult chosen = resolveAutoSize(context, size, frame);
                    const auto layout = prepareTextLayout(
                        context, size, frame, chosen.usePreferredBreaks, chosen.fontSize);
                    // The parse takes no screen size or font size, which makes it the reference
                    // for what the fitted lines must still contain. The title goes first so that
                    // index i means the same line here and in the layout; the loop below starts at
                    // 1 to skip it.
                    const RenderLines parsed = parseRenderLines(
                        QStringList{song.record.title} + song.record.lines, caches);
                    // This has to stop the test, since the loop uses one index for both lists.
                    ASSERT_EQ(layout->lines.size(), parsed.size());
                    for (size_t i = 1; i < parsed.size(); ++i) {
                        const RenderLine& line = *layout->lines[i];
                        EXPECT_EQ(lettersOf(line), lettersOf(*parsed[i])) << "line " << i;
                        EXPECT_EQ(chordsOf(line), chordsOf(*parsed[i])) << "line " << i;
                        // Runs on across all rows of a line, so the rows together must list the
                        // words as 0, 1, 2 and so on, with no gap, repeat or swap. Rows {0, 1, 2}
                        // and {3, 4} leave it at 5, which must equal the number of words.
                        int next = 0;
                        for (const TextRowLayout& row : layout->textRows[i]) {
                            for (const int index : row.wordIndices)
                                EXPECT_EQ(index, next++) << "line " << i;
                            // A centred row 1000 wide on a 1280 screen starts at 140. One 1300
                            // wide would start at -10 and end at 1290, failing both checks below.
                            const double x =
                                hCenter ? (size.width() - row.width) / 2.0 : row.indent;
                            EXPECT_GE(x, 0.0) << "line " << i;
                            EXPECT_LE(x + row.width, size.width() + 1e-9) << "line " << i;
                        }
                        EXPECT_EQ(next, int(line.words.size())) << "line " << i;
                    }

                    // The painter is given the frame, not the layout checked above, so this part
                    // tests what is really drawn.
                    const ProjectorPainter painter(frame, g, settings, QString(), QString(),
                                                   &measurer, &caches);
                    RecordingCanvas canvas;
                    painter.paint(canvas, size);
                    int drawn = 0;
                    for (const QString& op : canvas.operations()) {
                        const auto extent = horizontalExtent(op);
                        if (!extent)
                            continue;
                        ++drawn;
                        EXPECT_GE(extent->first, -0.5) << op.toStdString();
                        EXPECT_LE(extent->second, size.width() + 0.5) << op.toStdString();
                    }
                    // If the recorded operations stopped matching the patterns, the loop would
                    // skip them all and pass. A minimum count rules that out.
                    EXPECT_GT(drawn, 20);
                }
            }
        }
    }
}

// Runs four texts under four settings on three screens and compares each result with a table of
// fixed numbers. autoResize is not set here, so the test relies on its default in
// ProjectionGlobals.
TEST(TextFit, AutoSizeKeepsItsChoiceOnOrdinaryVerses) {
    // The sizes the search has always chosen for these verses, by setting and screen.
    struct Setting {
        // Acts as the upper limit of the search in the table below: no expected size is above it,
        // and 80 or 120 appears where the text fits at the full size.
        quint32 fontSize;
        bool chords;
        bool hCenter;
        bool bold;
        quint32 spacing100;
        quint32 akkordArany;
        quint32 leftIndent;
    };
    // The order matters: the position here is the first index of the sizes and preferred tables,
    // and the position in screens is the second. For the psalm, sizes[1][2] is 53.504, with
    // fontSize 200 on 1024x768.
    const Setting settings[] = {{80, true, false, false, 100, 100, 2},
                                {200, false, false, false, 100, 100, 2},
                                {120, true, true, true, 120, 100, 2},
                                {120, true, false, false, 100, 70, 4}};
    const QSizeF screens[] = {{1280, 720}, {1920, 1080}, {1024, 768}};
    const RecTextRecord hymn = slide(dataLines(QStringLiteral("hymn-chords.txt")));
    const RecTextRecord psalm{QStringLiteral("1"),
                              QStringLiteral("Tebenned bíztunk eleitől fogva"),
                              {QStringLiteral("Tebenned bíztunk eleitől fogva,"),
                               QStringLiteral("Uram, téged tartottunk hajlékunknak,"),
                               QStringLiteral("Mikor még semmi hegyek nem voltának,"),
                               QStringLiteral("Föld és ég nem volt, te voltál Istenünk."),
                               QStringLiteral("Embert, hogy meghal, te hozod porrá,"),
                               QStringLiteral("És azt mondod: Emberek, térjetek!"),
                               QStringLiteral("Mert ezer esztendő előtted annyi,"),
                               QStringLiteral("Mint a tegnapi nap, mely elmúlt.")}};
    const RecTextRecord verse = slide(dataLines(QStringLiteral("verse.txt")));
    // The one text in the table for which preferred breaks are ever given up: under the third
    // setting on the first two screens, and under the fourth on the last.
    const RecTextRecord breaks{
        QStringLiteral("doc"),
        QStringLiteral("Breaks"),
        {QStringLiteral("Re\\-mem\\-ber\\-ing the ex\\-tra\\-or\\-di\\-na\\-ry mercies,\\. we "
                        "sing of thy un\\-fail\\-ing kindness evermore"),
         QStringLiteral("A\\_cappella, 10\\ km and \\(tied syllables\\) stay together.")}};

    struct Case {
        const char* name;
        // Refers to the records above without copying them, so they must outlive the table.
        const RecTextRecord& record;
        // Per setting, per screen: the size, and 0 where preferred breaks were given up.
        double sizes[4][3];
        bool preferred[4][3];
    };
    const Case cases[] = {
        {"hymn",
         hymn,
         {{21.835385, 33.542308, 23.291077},
          {46.038462, 69.846923, 44.337231},
          {19.730769, 30.385385, 21.326769},
          {25.781538, 39.461538, 27.500308}},
         {{true, true, true}, {true, true, true}, {true, true, true}, {true, true, true}}},
        {"psalm",
         psalm,
         {{62.7, 80, 53.2}, {62.7, 94.05, 53.504}, {55.48, 83.79, 47.424}, {62.7, 94.05, 53.504}},
         {{true, true, true}, {true, true, true}, {true, true, true}, {true, true, true}}},
        {"verse",
         verse,
         {{80, 80, 71.6}, {84.93, 127.395, 72.352}, {73.53, 112.2, 60.6}, {84.93, 120, 71.4}},
         {{true, true, true}, {true, true, true}, {true, true, true}, {true, true, true}}},
        {"breaks",
         breaks,
         {{80, 80, 80}, {90, 138, 83}, {78, 117, 67.8}, {88.8, 120, 81.6}},
         {{true, true, true}, {true, true, true}, {false, false, true}, {true, true, false}}},
    };
    ASSERT_FALSE(verse.lines.isEmpty());
    // The expected sizes belong to this exact text. A changed file stops here, before it shows up
    // as a row of wrong sizes.
    ASSERT_EQ(hymn.lines.size(), 12);
    const QtTextMeasurer measurer;
    for (const Case& c : cases) {
        for (int s = 0; s < 4; ++s) {
            for (int screen = 0; screen < 3; ++screen) {
                const Setting& setting = settings[s];
                ProjectionGlobals g;
                g.projecting = true;
                g.fontSize = setting.fontSize;
                g.useAkkord = setting.chords;
                g.hCenter = setting.hCenter;
                g.boldText = setting.bold;
                g.spacing100 = setting.spacing100;
                g.akkordArany = setting.akkordArany;
                g.leftIndent = setting.leftIndent;
                const AppSettings local;
                TextLayoutCaches caches;
                const AutoSizeResult result = resolveAutoSize(
                    TextContext{g, local, measurer, caches}, screens[screen], TextFrame{c.record});
                // The table has at most six decimals; 1e-4 absorbs that rounding, while a change
                // of a thousandth still fails.
                EXPECT_NEAR(result.fontSize, c.sizes[s][screen], 1e-4)
                    << c.name << " setting " << s << " screen " << screen;
                EXPECT_EQ(result.usePreferredBreaks, c.preferred[s][screen])
                    << c.name << " setting " << s << " screen " << screen;
            }
        }
    }
}

namespace {

// Qt's measurer, counting what it is asked to measure: the work a layout takes.
class CountingMeasurer final : public TextMeasurer {
public:
    // Counts the call and passes it on, so the layout works with real measurements and takes its
    // usual course. Requests for the dash bar are passed on uncounted.
    ParagraphLayout layOut(const Paragraph& paragraph) const override {
        ++calls;
        return m_inner.layOut(paragraph);
    }
    LineMeasure measureLine(const QString& text, const TextStyle& style) const override {
        ++calls;
        return m_inner.measureLine(text, style);
    }
    DashBar dashBar(const TextStyle& style) const override { return m_inner.dashBar(style); }

    // Mutable because the overridden methods are const. It is a plain int, so one measurer must
    // not be used from several threads at once.
    mutable int calls = 0;

private:
    QtTextMeasurer m_inner;
};

// The fixed seed gives the same text on every run. The letter comes from the upper half of the
// state because the low bits of such a generator repeat in short cycles. The first step leaves
// 87628868, whose upper half is 1337; modulo the 35 letters that is 7, so the text starts with
// "h".
QString randomLetters(qsizetype count) {
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzáéíóöőúüű");
    QString out;
    out.reserve(count);
    quint32 seed = 12345;
    for (qsizetype i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out += alphabet[qsizetype(seed >> 16) % alphabet.size()];
    }
    return out;
}

} // namespace

// Counts measurements instead of taking time, so the result does not depend on the speed of the
// machine.
TEST(TextFit, TextFarLongerThanTheScreenIsCutToWhatItCanShowAndNeverSearched) {
    const QSizeF size(1920, 1080);
    struct Case {
        const char* name;
        QStringList lines;
        bool autoResize;
        // At most this many measurements for the frame's layout: a size search, or a split
        // that walks a long word letter by letter, takes many times more.
        int measurements;
    };
    const Case cases[] = {
        {"a word of a million letters", {QString(1 << 20, QLatin1Char('x'))}, true, 2000},
        {"the same at a fixed size", {QString(1 << 20, QLatin1Char('x'))}, false, 2000},
        {"100,000 letters, none alike", {randomLetters(100'000)}, true, 3000},
        {"500,000 short words", {QStringLiteral("a ").repeated(500'000)}, true, 2000},
        {"20,000 chords on one word", {QStringLiteral("\\GC;a").repeated(20'000)}, true, 2000},
        {"a million lines", QStringList(1'000'000, QStringLiteral("la")), true, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionGlobals g;
        g.projecting = true;
        g.fontSize = 60;
        g.autoResize = c.autoResize;
        g.useAkkord = true;
        const AppSettings settings;
        // Made anew for each case, so the count starts at 0 and covers both the size choice and
        // the layout.
        const CountingMeasurer measurer;
        TextLayoutCaches caches;
        const TextContext context{g, settings, measurer, caches};
        const TextFrame frame{RecTextRecord{QStringLiteral("1"), QStringLiteral("T"), c.lines}};

        const AutoSizeResult chosen = resolveAutoSize(context, size, frame);
        if (c.autoResize)
            EXPECT_EQ(chosen.fontSize, 8.0) << "nothing of it fits; it is drawn at the least size";
        const auto layout =
            prepareTextLayout(context, size, frame, chosen.usePreferredBreaks, chosen.fontSize);
        EXPECT_LT(measurer.calls, c.measurements);

        // No more characters than the screen can show at the size it starts being cut at, and
        // every row inside the screen.
        const qsizetype bound = visibleCharacterBound(size, c.autoResize ? 8.0 : 60.0);
        qsizetype letters = 0;
        for (size_t i = 1; i < layout->lines.size(); ++i) {
            letters += lettersOf(*layout->lines[i]).size();
            for (const TextRowLayout& row : layout->textRows[i])
                EXPECT_LE(row.indent + row.width, size.width() + 1e-9) << "line " << i;
        }
        // Guards the other direction: text that was dropped altogether would also stay below the
        // upper bound.
        EXPECT_GT(letters, 1000);
        EXPECT_LE(letters, 2 * bound);
    }
}

// The limit counts letters as a reader sees them, not code units. Two accented letters keep four
// units and three clefs keep six, so neither an accent nor half of a surrogate pair is cut off. A
// limit beyond the end keeps the whole text, and 0 keeps nothing.
TEST(TextFit, ACutKeepsEveryLetterWithItsAccents) {
    struct Case {
        QString text;
        qsizetype limit;
        QString kept;
    };
    // "e" with a combining acute accent is one letter of two code units; so is a letter beyond
    // the first plane.
    const QString accented = QStringLiteral("e\u0301");
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    const Case cases[] = {
        {QStringLiteral("abc"), 5, QStringLiteral("abc")},
        {QStringLiteral("abcdef"), 3, QStringLiteral("abc")},
        {accented.repeated(5), 2, accented.repeated(2)},
        {clef.repeated(4) + QStringLiteral("x"), 3, clef.repeated(3)},
        {QStringLiteral("abc"), 0, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadingCharacters(c.text, c.limit), c.kept) << c.text.toStdString();
    // Clusters longer than the window looked at are cut before the last one it holds.
    const QString zalgo = QStringLiteral("a") + QString(40, QChar(0x0301));
    // Each cluster is 41 code units, an "a" with 40 accents. The result is empty even though two
    // letters were asked for: a cluster is kept whole or not at all, never with part of its
    // accents.
    EXPECT_EQ(leadingCharacters(zalgo.repeated(3), 2), QString());
}
