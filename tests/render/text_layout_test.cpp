// Word fitting, row building, auto-size and the layout caches, with a measurer whose numbers
// can be worked out by hand: at font size 10 a character is 5 wide (bold 6), a row 12.5 high.

#include "fake_measurer.h"
#include "render/text/chord_band.h"
#include "render/text/text_layout.h"
#include "render/text/word_fitting.h"

#include <gtest/gtest.h>
#include <string>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

struct TextEnv {
    ProjectionGlobals globals = ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.leftIndent = 0;
    });
    AppSettings settings;
    FakeMeasurer measurer;
    TextLayoutCaches caches;

    TextContext context() const {
        return TextContext{globals, settings, measurer, const_cast<TextLayoutCaches&>(caches)};
    }
};

RenderLine parsed(const QString& markup) {
    return parseOneLine(markup);
}

// Rows as "0 1/2 3-@10": word indices, "-" for a row ending at a soft hyphen, "@indent" when
// the row is indented.
std::string describeRows(const std::vector<TextRowLayout>& rows) {
    std::string out;
    for (const TextRowLayout& row : rows) {
        if (!out.empty())
            out += "/";
        for (size_t i = 0; i < row.wordIndices.size(); ++i)
            out += (i ? " " : "") + std::to_string(row.wordIndices[i]);
        if (row.hyphenAfter)
            out += "-";
        if (row.indent != 0.0)
            out += "@" + QString::number(row.indent).toStdString();
    }
    return out;
}

std::string describeWords(const RenderLine& line) {
    std::string out;
    for (const WordToken& word : line.words) {
        if (!out.empty())
            out += " ";
        out += word.text.toStdString();
        if (word.fontScale != 1.0)
            out += "@" + QString::number(word.fontScale, 'g', 3).toStdString();
        if (word.chord)
            out += "{" + word.chord->toStdString() + "}";
    }
    return out;
}

TextFrame frameOf(const QString& title, const QStringList& lines) {
    return TextFrame{RecTextRecord{QStringLiteral("1"), title, lines}};
}

} // namespace

TEST(TextRows, BreakAtTheMarkupsOpportunities) {
    struct Case {
        const char* markup;
        double width;
        bool preferred;
        quint32 leftIndent;
        bool hCenter;
        const char* rows;
    };
    const std::vector<Case> cases = {
        // Everything fits: one unindented row.
        {"aa bb cc", 100, true, 2, false, "0 1 2"},
        // A preferred break is taken over a later ordinary one while both parts fit ...
        {"aa bb\\. cc dd", 50, true, 0, false, "0 1/2 3"},
        // ... and ignored without preferred breaks: the rightmost break that fits wins.
        {"aa bb\\. cc dd", 50, false, 0, false, "0 1 2/3"},
        // A soft hyphen ends a row with a dash; split pieces and spaces do not.
        {"Ta\\-ble xx", 25, true, 0, false, "0-/1/2"},
        // The dash counts: "bb-" (15) would end a row 35 wide in 34.
        {"aaa bb\\-cc", 34, true, 0, false, "0/1 2"},
        // Where only the dash does not fit, the row ends without it.
        {"aaaa\\-bb", 20, true, 0, false, "0/1"},
        // A glued word wider than the row is cut between its pieces, as many as fit on each
        // row: no row is wider than the area.
        {"aaaa\\Bbbbb\\b cc", 30, true, 0, false, "0/1/2"},
        {"aaaa\\Bbbbbbb\\b", 30, true, 0, false, "0/1"},
        // A row never starts empty: a group wider than the row still fills it.
        {"aaaaaaaaaa bb", 20, true, 0, false, "0/1"},
        // Later rows hang by leftIndent spaces (5 each) unless centred.
        {"aa bb cc", 30, true, 2, false, "0 1/2@10"},
        {"aa bb cc", 30, true, 2, true, "0 1/2"},
        // The rest after the first row must fit the continuation width (30), where it is drawn.
        {"aaaaa bbbb\\Bccc\\b", 40, true, 2, false, "0/1@10/2@10"},
        // Widths below 8 count as 8.
        {"a b", 0, true, 0, false, "0/1"},
    };
    for (const Case& c : cases) {
        TextEnv env;
        env.globals.leftIndent = c.leftIndent;
        env.globals.hCenter = c.hCenter;
        const RenderLine line = parsed(QString::fromUtf8(c.markup));
        EXPECT_EQ(describeRows(buildTextRows(env.context(), line, c.preferred, 10, c.width)),
                  c.rows)
            << c.markup << " at " << c.width;
    }
}

TEST(TextRows, RowWidthsSumTheWordsAndTheDash) {
    TextEnv env;
    const auto rows =
        buildTextRows(env.context(), parsed(QStringLiteral("Ta\\-ble xx")), true, 10, 25);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows[0].width, 15.0); // "Ta" and its dash
    EXPECT_DOUBLE_EQ(rows[1].width, 20.0); // "ble" and its space, no dash after a split piece
    EXPECT_DOUBLE_EQ(rows[2].width, 10.0);

    // The dash stands right after the syllable's letters: within the room its chord takes.
    // "Ta" (10) is padded to 25 for the chord "xyzw" (20) and half a chord space (2.5).
    const auto padded =
        buildTextRows(env.context(), parsed(QStringLiteral("\\Gxyzw;Ta\\-ble")), true, 10, 30);
    ASSERT_EQ(padded.size(), 2u);
    EXPECT_TRUE(padded[0].hyphenAfter);
    EXPECT_DOUBLE_EQ(padded[0].width, 25.0);
}

TEST(TextRows, EachWordIsMeasuredOnceWhateverTheSizeAndWidth) {
    TextEnv env;
    const RenderLine line = parsed(QStringLiteral("one two three four five six"));
    const auto first = buildTextRows(env.context(), line, true, 10, 40);
    const int calls = env.measurer.calls;
    EXPECT_EQ(buildTextRows(env.context(), line, true, 10, 40), first);
    EXPECT_EQ(describeRows(buildTextRows(env.context(), line, false, 23.75, 97)), "0 1/2/3/4 5");
    EXPECT_EQ(env.measurer.calls, calls);
    // A line without words has no rows.
    EXPECT_TRUE(buildTextRows(env.context(), RenderLine{}, true, 10, 40).empty());
}

TEST(WordFitting, ShrinksThenSplitsWordsWiderThanARow) {
    struct Case {
        const char* markup;
        double fontSize;
        double width;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"abcdefghij", 10, 60, "abcdefghij"},          // fits: unchanged
        {"abcdefghij", 10, 45, "abcdefghij@0.9"},      // one proportional step
        {"abcdefghij", 10, 35, "abcdefghij@0.7"},      // 0.82 is not enough, 0.62 allows 0.7
        {"abcdefghij", 10, 20, "abcd efgh ij"},        // too small to shrink: split
        {"\\GC;abcdefghij", 10, 45, "abcdefghi{C} j"}, // a word with a chord is only split
        {"WW", 100, 40, "W@0.8 W@0.8"},                // lone characters shrink, to half at most
        {"WW", 100, 10, "W@0.5 W@0.5"},
        {"W", 100, 10, "W"}, // a single character stays whole
    };
    for (const Case& c : cases) {
        TextEnv env;
        env.globals.useAkkord = false; // no chord padding, so the numbers stay plain
        const auto line = std::make_shared<const RenderLine>(parsed(QString::fromUtf8(c.markup)));
        const RenderLinePtr fitted =
            splitOverlongWords(env.context(), line, c.fontSize, c.width, 0.0);
        EXPECT_EQ(describeWords(*fitted), c.words) << c.markup << " at " << c.width;
        if (describeWords(*fitted) == describeWords(*line))
            EXPECT_EQ(fitted, line) << "an unchanged line is the same object";
    }
}

TEST(WordFitting, SplitPiecesBreakWithoutADashAndTheLastKeepsTheWordsFlags) {
    TextEnv env;
    const WordToken word = parsed(QStringLiteral("abcdefghij next")).words[0];
    const auto pieces = splitWordToFitWidth(env.context(), word, 10, 20);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0].addBreakAfter);
    EXPECT_FALSE(pieces[0].addSpaceAfter);
    EXPECT_FALSE(pieces[0].addSoftHyphenAfter);
    EXPECT_TRUE(pieces[2].addSpaceAfter);
    EXPECT_TRUE(pieces[2].addBreakAfter);
}

TEST(WordFitting, ChordsWiderThanTheirWordPadItWithNoBreakSpaces) {
    TextEnv env;
    // "a" is 5 wide; the chord "G" is a bold root, 6 wide: one NO-BREAK SPACE makes room.
    const WordToken word = parsed(QStringLiteral("\\GG;a")).words[0];
    EXPECT_EQ(wordLayoutDisplay(env.context(), word, 10), QStringLiteral("a") + kNoBreakSpace);
    EXPECT_DOUBLE_EQ(measureWordDisplayWidth(env.context(), word, 10), 10.0);
    // "Gmaj" written out is wider still: padding until the word holds the chord and half a space
    // of the chord style (5 wide at size 10) after it, so that the next chord cannot touch it.
    env.globals.akkordNotation = 1;
    EXPECT_DOUBLE_EQ(chordSpacing(env.context(), 10), 2.5);
    const WordToken wide = parsed(QStringLiteral("\\GG7+;ab ")).words[0];
    const double chordWidth = chordLayout(env.context(), QStringLiteral("G7+"), 10).width();
    const double wordWidth = measureWordDisplayWidth(env.context(), wide, 10);
    EXPECT_GE(wordWidth, chordWidth + 2.5);
    EXPECT_LT(wordWidth - 5.0, chordWidth + 2.5) << "one space fewer would be too narrow";
    // Chords hidden by the receiver: no padding.
    env.settings.receiverUseAkkord = false;
    EXPECT_EQ(wordLayoutDisplay(env.context(), word, 10), QStringLiteral("a"));
}

TEST(ChordBand, PartsShareABaselineAndSuperscriptsRise) {
    TextEnv env;
    // Root "C" bold at 20; superscript "7" at 14, its baseline raised by 10.
    const ChordLayout chord = chordLayout(env.context(), QStringLiteral("C7"), 20);
    ASSERT_EQ(chord.parts().size(), 2u);
    EXPECT_EQ(chord.parts()[0].painter.paragraph().runs[0].style.weight, 700);
    EXPECT_DOUBLE_EQ(chord.parts()[1].painter.paragraph().runs[0].style.pixelSize, 14.0);
    EXPECT_DOUBLE_EQ(chord.parts()[1].dy + chord.parts()[1].baseline() + 10.0,
                     chord.parts()[0].dy + chord.parts()[0].baseline());
    EXPECT_DOUBLE_EQ(std::min(chord.parts()[0].dy, chord.parts()[1].dy), 0.0);
    // The 17.5 high superscript's top is 4 above the 25 high root's.
    EXPECT_DOUBLE_EQ(chord.height(), 29.0);

    // Unknown chords are one plain part; akkordArany scales chords and their band.
    const ChordLayout unknown = chordLayout(env.context(), QStringLiteral("C13"), 20);
    ASSERT_EQ(unknown.parts().size(), 1u);
    EXPECT_EQ(unknown.parts()[0].style, ChordPartStyle::normal);
    env.globals.akkordArany = 50;
    const RenderLine line = parsed(QStringLiteral("\\GC;la la"));
    EXPECT_DOUBLE_EQ(lineChordBandHeight(env.context(), line, 20), 12.5 + 2.0);
    // A row without chords still has its 2-pixel band; hidden chords have none.
    const TextRowLayout second{{1}, 10, 0, false};
    EXPECT_DOUBLE_EQ(rowChordBandHeight(env.context(), line, second, 20), 2.0);
    env.globals.useAkkord = false;
    EXPECT_DOUBLE_EQ(rowChordBandHeight(env.context(), line, second, 20), 0.0);
}

TEST(AutoSize, SearchesDownFromTheSizeThatCouldFit) {
    TextEnv env;
    env.globals.fontSize = 100;
    env.globals.useAkkord = false; // rows without a chord band
    const QStringList tenLines(10, QStringLiteral("x"));
    // Ten rows of 1.25 F plus a descent of 0.25 F must fit 0.95 × 200: F ≤ 14.9. The search
    // starts at 19 (190 / 10 lines), hits 14.25 coarsely and refines to 0.78 × 19.
    const AutoSizeResult result =
        resolveAutoSize(env.context(), QSizeF(400, 200), frameOf(QString(), tenLines));
    EXPECT_NEAR(result.fontSize, 0.78 * 19, 1e-9);
    EXPECT_TRUE(result.usePreferredBreaks);

    // Text that fits at once keeps the requested size.
    env.globals.fontSize = 12;
    EXPECT_EQ(resolveAutoSize(env.context(), QSizeF(400, 200), frameOf(QString(), tenLines)),
              (AutoSizeResult{12, true}));
    // Without auto-size, or at 8 or less, the requested size stands however tall the text.
    const QStringList many(200, QStringLiteral("x"));
    env.globals.autoResize = false;
    EXPECT_EQ(resolveAutoSize(env.context(), QSizeF(400, 200), frameOf(QString(), many)),
              (AutoSizeResult{12, true}));
    env.globals.autoResize = true;
    env.globals.fontSize = 8;
    EXPECT_EQ(resolveAutoSize(env.context(), QSizeF(400, 200), frameOf(QString(), many)),
              (AutoSizeResult{8, true}));
    // Text that does not fit even at 8 is drawn at 8.
    env.globals.fontSize = 40;
    EXPECT_EQ(resolveAutoSize(env.context(), QSizeF(400, 200), frameOf(QString(), many)),
              (AutoSizeResult{8, false}));
}

TEST(AutoSize, MeasuresEachWordOnceForTheWholeSearch) {
    TextEnv env;
    env.globals.fontSize = 100;
    env.globals.leftIndent = 2;
    const TextFrame frame =
        frameOf(QStringLiteral("Title"), {QStringLiteral("\\GC;one two \\GD7;three four"),
                                          QStringLiteral("five si\\-xes \\. seven"), QString()});
    // About thirty sizes are tried, each laid out in both break modes; the eleven words, two
    // chords, the space, dash and padding are measured once each.
    const AutoSizeResult first = resolveAutoSize(env.context(), QSizeF(300, 200), frame);
    EXPECT_LT(first.fontSize, 30);
    EXPECT_LE(env.measurer.calls, 30);
    // Another area is another search, over the same measures.
    const int calls = env.measurer.calls;
    EXPECT_NE(resolveAutoSize(env.context(), QSizeF(200, 150), frame), first);
    EXPECT_EQ(env.measurer.calls, calls);
}

TEST(AutoSize, GivesUpPreferredBreaksOnlyWhenThatMakesTheTextFit) {
    TextEnv env;
    env.globals.fontSize = 10;
    // At 60 wide, preferred breaks give three rows (3 × (2 + 12.5) + 2.5 high), ordinary
    // ones two.
    const TextFrame frame = frameOf(QString(), {QStringLiteral("aa\\. bbbb cc dd ee")});
    EXPECT_DOUBLE_EQ(
        measureTextRequiredHeightForFontSize(env.context(), QSizeF(60, 100), frame, true, 10),
        46.0);
    EXPECT_DOUBLE_EQ(
        measureTextRequiredHeightForFontSize(env.context(), QSizeF(60, 100), frame, false, 10),
        31.5);
    EXPECT_EQ(resolveAutoSize(env.context(), QSizeF(60, 35.0 / 0.95), frame),
              (AutoSizeResult{10, false}));
    EXPECT_EQ(resolveAutoSize(env.context(), QSizeF(60, 48.0 / 0.95), frame),
              (AutoSizeResult{10, true}));
}

TEST(PreparedLayout, TitleSizeLinesAndCacheKeys) {
    struct Case {
        quint32 titleSize;
        double fontSize;
        double expected;
    };
    // 2.5 × titleSize, never above the body size, always 8..72.
    for (const Case& c : std::vector<Case>{
             {10, 40, 25}, {10, 20, 20}, {0, 40, 8}, {4294967295u, 100, 72}, {10, 4, 8}}) {
        ProjectionGlobals g;
        g.titleSize = c.titleSize;
        EXPECT_DOUBLE_EQ(titleFontSizeFor(g, c.fontSize), c.expected) << c.titleSize;
    }

    TextEnv env;
    const TextFrame frame = frameOf(QStringLiteral("Title"), {QStringLiteral("one"), QString()});
    const auto layout = prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, 20);
    ASSERT_EQ(layout->lines.size(), 3u);
    EXPECT_TRUE(layout->hasTitle);
    EXPECT_TRUE(layout->textRows[0].empty()) << "the title has no rows";
    EXPECT_EQ(layout->textRows[1].size(), 1u);
    EXPECT_TRUE(layout->textRows[2].empty()) << "an empty line has no rows";
    EXPECT_DOUBLE_EQ(layout->lineHeights[2], 25.0) << "an empty line is one row high";
    EXPECT_EQ(prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, 20), layout);

    // A hidden or empty title removes the title line.
    env.globals.hideTitle = true;
    EXPECT_EQ(prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, 20)->lines.size(),
              2u);
    env.globals.hideTitle = false;
    EXPECT_FALSE(prepareTextLayout(env.context(), QSizeF(400, 300),
                                   frameOf(QString(), {QStringLiteral("one")}), true, 20)
                     ->hasTitle);

    // Parameters that change the layout miss both caches.
    const TextFrame chorded = frameOf(QString(), {QStringLiteral("\\GC;one")});
    const double plain =
        measureTextRequiredHeightForFontSize(env.context(), QSizeF(400, 300), chorded, true, 20);
    const qsizetype heights = env.caches.textHeights.size();
    env.globals.boldText = true;
    EXPECT_NE(prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, 20), layout);
    measureTextRequiredHeightForFontSize(env.context(), QSizeF(400, 300), chorded, true, 20);
    EXPECT_EQ(env.caches.textHeights.size(), heights + 1);
    env.globals.akkordArany = 50;
    EXPECT_LT(
        measureTextRequiredHeightForFontSize(env.context(), QSizeF(400, 300), chorded, true, 20),
        plain);
}

TEST(PreparedLayout, NoLinesAndAnEmptyLineAreNotConfused) {
    // Neither the parse cache nor the layout cache may give a record without lines the lines
    // of a record with one empty line.
    TextEnv env;
    env.globals.hideTitle = true;
    const auto one = prepareTextLayout(env.context(), QSizeF(400, 300),
                                       frameOf(QString(), {QString()}), true, 20);
    const auto none =
        prepareTextLayout(env.context(), QSizeF(400, 300), frameOf(QString(), {}), true, 20);
    EXPECT_EQ(one->lines.size(), 1u);
    EXPECT_EQ(none->lines.size(), 0u);
    EXPECT_EQ(parseRenderLines({}, env.caches).size(), 0u);
    EXPECT_EQ(parseRenderLines({QString()}, env.caches).size(), 1u);
}

TEST(ParsedLines, SecondParseComesFromTheCacheAndIsEqual) {
    TextLayoutCaches caches;
    const QStringList lines = {QStringLiteral("\\GC;Hello world"), QStringLiteral("a\\-b")};
    const RenderLines first = parseRenderLines(lines, caches);
    const RenderLines second = parseRenderLines(lines, caches);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], second[0]) << "the same shared line";
    EXPECT_EQ(*first[1], parseOneLine(lines[1]));
    // First in, first out beyond 32 lists.
    for (int i = 0; i < 32; ++i)
        parseRenderLines({QString::number(i)}, caches);
    EXPECT_EQ(caches.parsedLines.size(), 32);
    EXPECT_NE(parseRenderLines(lines, caches)[0], first[0]);
}

TEST(PreparedLayout, NotationLinesAreLaidOutAsStaffRowsWhenShown) {
    TextEnv env;
    env.globals.useKotta = true;
    env.globals.hideTitle = false;
    const TextFrame frame =
        frameOf(QStringLiteral("Title"),
                {QStringLiteral("\\KkGr42g;Ál\\K2a;dott"), QStringLiteral("plain words")});
    const auto layout = prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, 20);
    ASSERT_EQ(layout->lines.size(), 3u);
    EXPECT_EQ(layout->kottaLines, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(layout->kottaRows[1].size(), 1u);
    EXPECT_TRUE(layout->textRows[1].empty());
    EXPECT_DOUBLE_EQ(layout->lineChordBands[1], 0.0);
    // Title, the gap after it, one staff row block, the text line (band + row), its descent.
    const double expected =
        layout->lineHeights[0] +
        titleToKottaTransitionGap(env.context(), 1.0, 20, layout->lineHeights[0]) +
        kottaRowBlockHeight(env.context(), 20) + 2.0 + layout->lineHeights[2] +
        layout->trailingDescent;
    EXPECT_DOUBLE_EQ(textBlockHeight(env.context(), *layout, 20), expected);

    // Hidden by the receiver's setting: the same line is plain text.
    env.settings.receiverUseKotta = false;
    const auto plain = prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, 20);
    EXPECT_EQ(plain->kottaLines, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(plain->textRows[1].size(), 1u);
}

TEST(BoundedCache, ForgetsTheOldestOnceOverItsCountOrItsBytesButKeepsTheNewest) {
    BoundedCache<QString, int> cache(
        3, 100, [](const int&, const QString& v) { return qsizetype(v.size()); });
    cache.insert(1, QString(40, 'a'));
    cache.insert(2, QString(40, 'b'));
    EXPECT_EQ(cache.bytes(), 80);
    // 120 bytes: the first goes.
    cache.insert(3, QString(40, 'c'));
    EXPECT_FALSE(cache.contains(1));
    EXPECT_EQ(cache.bytes(), 80);
    // A key already there is weighed again in its place.
    cache.insert(2, QString(10, 'B'));
    EXPECT_EQ(cache.bytes(), 50);
    cache.insert(4, QString(5, 'd'));
    cache.insert(5, QString(5, 'e'));
    // Four entries: the oldest (2) goes by count.
    EXPECT_EQ(cache.size(), 3);
    EXPECT_FALSE(cache.contains(2));
    // One heavier than the bound alone stays, the newest.
    cache.insert(6, QString(500, 'f'));
    EXPECT_EQ(cache.size(), 1);
    ASSERT_TRUE(cache.find(6));
    EXPECT_EQ(cache.bytes(), 500);
}

TEST(LayoutCaches, HoldNoMoreThanTheirBoundsAfterFramesOfHundredsOfKilobytes) {
    TextEnv env;
    env.globals.fontSize = 40;
    env.globals.autoResize = true;
    env.globals.useKotta = true;
    const QSizeF size(1920, 1080);
    for (int i = 0; i < 40; ++i) {
        // Every frame different: text, then notation.
        const QString word = QStringLiteral("szó%1 ").arg(i);
        const QString line =
            i % 2 ? QStringLiteral("\\K2g;la%1 ").arg(i).repeated(4000) : word.repeated(20'000);
        const TextFrame frame = frameOf(QStringLiteral("T"), {line, line});
        measureTextRequiredHeight(env.context(), size, frame);
    }
    const TextLayoutCaches& c = env.caches;
    const auto within = [](const auto& cache) {
        return cache.bytes() <= cache.maxBytes() || cache.size() == 1;
    };
    EXPECT_TRUE(within(c.parsedLines)) << c.parsedLines.bytes();
    EXPECT_TRUE(within(c.preparedLayouts)) << c.preparedLayouts.bytes();
    EXPECT_TRUE(within(c.textHeights)) << c.textHeights.bytes();
    EXPECT_TRUE(within(c.autoSizes)) << c.autoSizes.bytes();
    EXPECT_TRUE(within(c.kottaRows)) << c.kottaRows.bytes();
    // What they hold, not their count, is what held them.
    EXPECT_LT(c.parsedLines.size(), c.parsedLines.limit());
    EXPECT_LT(c.textHeights.size(), c.textHeights.limit());
    EXPECT_LE(c.totalBytes(), 64 * TextLayoutCaches::kMiB);
}
