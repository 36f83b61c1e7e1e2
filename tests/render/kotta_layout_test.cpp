// Notation rows and the text painted under them, with a measurer whose numbers can be worked out
// by hand: at font size 10 a character is 5 wide, a row 12.5 high with its baseline at 10. The
// gap is then 2.2 and the notation widths come from the core's width table.

#include "fake_measurer.h"
#include "render/canvas.h"
#include "render/kotta/kotta_layout.h"
#include "render/kotta/kotta_painter.h"
#include "render/text/chord_band.h"
#include "render/text/text_layout.h"
#include "render/text/word_fitting.h"
#include "support/qstring_printer.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

constexpr double kFont = 10.0;
constexpr double kGap = 2.2;

struct KottaEnv {
    ProjectionGlobals globals = ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.useKotta = true;
        g.leftIndent = 0;
        g.txtColor = Color{0xFFFFFFFFu};
        g.hiColor = Color{0xFF00FFFFu};
    });
    AppSettings settings;
    FakeMeasurer measurer;
    TextLayoutCaches caches;

    TextContext context() const {
        return TextContext{globals, settings, measurer, const_cast<TextLayoutCaches&>(caches)};
    }
    KottaRows rows(const RenderLinePtr& line, double width, const KottaDrawState& entering = {}) {
        return buildKottaRows(context(), line, entering, kFont, width);
    }
};

// A syllable; `text` ending in a space is a word followed by a space and a break.
WordToken syllable(QString text, std::optional<QString> kotta = std::nullopt) {
    WordToken w;
    if (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
        w.addSpaceAfter = true;
        w.addBreakAfter = true;
    }
    w.text = text;
    w.kotta = std::move(kotta);
    return w;
}

RenderLinePtr lineOf(std::vector<WordToken> words) {
    return std::make_shared<const RenderLine>(RenderLine{std::move(words)});
}

// Rows as "[kGE2]{kGu4}0 1-/2": the carried prefix, the inline prefix, the word indices and
// "-" for a row ending in a hyphen.
std::string describeRows(const std::vector<KottaRowLayout>& rows) {
    std::string out;
    for (const KottaRowLayout& row : rows) {
        if (!out.empty())
            out += "/";
        if (!row.prefix.commands.isEmpty())
            out += "[" + row.prefix.commands.toStdString() + "]";
        if (!row.inlinePrefix.commands.isEmpty())
            out += "{" + row.inlinePrefix.commands.toStdString() + "}";
        for (size_t i = 0; i < row.words.size(); ++i)
            out += (i ? " " : "") + std::to_string(row.words[i].tokenIndex);
        if (row.endsWithHyphen)
            out += "-";
    }
    return out;
}

double raw(const char* payload) {
    return kottaRawWidth(QString::fromLatin1(payload), kGap);
}

// The boxes a recording filled as ovals: the note heads, drawn without their glyph images.
std::vector<QRectF> ovals(const QStringList& ops) {
    std::vector<QRectF> out;
    for (const QString& op : ops) {
        const QStringList parts = op.split(QLatin1Char(' '));
        if (parts.size() >= 5 && parts[0] == QLatin1String("fillEllipse"))
            out.emplace_back(parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(),
                             parts[4].toDouble());
    }
    return out;
}

// A recorded path ("fillPath #colour M x,y L x,y C x,y x,y x,y ..."), rebuilt.
QPainterPath recordedPath(const QString& op) {
    QPainterPath path;
    const QStringList parts = op.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto point = [&](qsizetype i) {
        const QStringList xy = parts[i].split(QLatin1Char(','));
        return QPointF(xy[0].toDouble(), xy[1].toDouble());
    };
    for (qsizetype i = 2; i < parts.size(); ++i) {
        if (parts[i] == QLatin1String("M") && i + 1 < parts.size())
            path.moveTo(point(++i));
        else if (parts[i] == QLatin1String("L") && i + 1 < parts.size())
            path.lineTo(point(++i));
        else if (parts[i] == QLatin1String("C") && i + 3 < parts.size()) {
            path.cubicTo(point(i + 1), point(i + 2), point(i + 3));
            i += 3;
        }
    }
    return path;
}

// The boxes of what a recording drew in `color`, paragraphs aside: fills, strokes (their width
// included) and paths (around their curves), and every picture (the glyphs, tinted whatever the
// colour).
std::vector<QRectF> drawnIn(const QStringList& ops, const QColor& color) {
    static const QRegularExpression number(QStringLiteral("-?\\d+(?:\\.\\d+)?"));
    // Colours and pictures' sizes and keys are no geometry.
    static const QRegularExpression noGeometry(QStringLiteral("#[0-9a-f]{8}|image=\\S+"));
    const QString colour = RecordingCanvas::formatColor(color);
    std::vector<QRectF> out;
    for (const QString& op : ops) {
        const bool picture = op.startsWith(QLatin1String("drawImage"));
        if (op.startsWith(QLatin1String("drawParagraph")) || (!picture && !op.contains(colour)))
            continue;
        std::vector<double> v;
        for (auto it = number.globalMatch(QString(op).remove(noGeometry)); it.hasNext();)
            v.push_back(it.next().captured().toDouble());
        if (op.startsWith(QLatin1String("strokeLine")) && v.size() >= 5) {
            // Butt ends: half the width to either side of the line.
            const QPointF from(v[0], v[1]);
            const QPointF to(v[2], v[3]);
            const QPointF along = to - from;
            const QPointF side =
                QPointF(-along.y(), along.x()) * (v[4] / 2 / std::hypot(along.x(), along.y()));
            out.push_back(
                QPolygonF({from + side, to + side, to - side, from - side}).boundingRect());
        } else if (op.startsWith(QLatin1String("fillPath")) && v.size() >= 2) {
            out.push_back(recordedPath(op).boundingRect());
        } else if (v.size() >= 4 && !op.startsWith(QLatin1String("strokeLine"))) {
            out.push_back(QRectF(v[0], v[1], v[2], v[3]));
        }
    }
    return out;
}

// The boxes of the paragraphs a recording drew in `color`.
std::vector<QRectF> paragraphsIn(const QStringList& ops, const QColor& color) {
    std::vector<QRectF> out;
    for (const QString& op : ops) {
        if (!op.startsWith(QLatin1String("drawParagraph")) ||
            !op.contains(QStringLiteral("color=") + RecordingCanvas::formatColor(color)))
            continue;
        const QStringList parts = op.split(QLatin1Char(' '));
        out.emplace_back(parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(),
                         parts[4].toDouble());
    }
    return out;
}

// One line of markup laid out as a frame without a title, at `fontSize` in an area of `size`.
std::shared_ptr<const PreparedTextLayout> layOutMarkup(const TextContext& context,
                                                       const QString& markup, double fontSize,
                                                       QSizeF size = QSizeF(1280, 720)) {
    const TextFrame frame{RecTextRecord{QStringLiteral("1"), QString(), {markup}}};
    return prepareTextLayout(context, size, frame, true, fontSize);
}

// Paints line `index` of `layout` (a notation line) with its top at `top`, every syllable
// highlighted (in a colour of its own).
QStringList paintNotationLine(const TextContext& context, const PreparedTextLayout& layout,
                              size_t index, double top, double fontSize, double width = 1280) {
    RecordingCanvas canvas;
    paintKottaLine(
        context, canvas, *layout.lines[index], layout.kottaRows[index], layout.kottaStarts[index],
        std::vector<bool>(layout.lines[index]->words.size(), true), top, fontSize, width);
    return canvas.operations();
}

// Notation lines reaching far above the staff, with chords and a closing barline: up-stems of
// 3c and 3d; tuplet brackets and numbers over high notes and a fermata over 3D; a lone 3d.
const char* const kHighNotationLines[] = {
    "\\KkGE1r41g;\\GG;Mély\\K1a;\\GD;ség\\K3c;\\GEm;ből \\K3d;\\GC;ki\\K1g1a;\\GAm;ál\\K3d3c;"
    "\\GD7;tok \\K||;",
    "\\KkG[3r42H2C2D]3;\\GC;ma\\K[33C3D3C]3;\\GG;gas \\K[x[3r83G3A3H]3]x;\\GD;san "
    "\\KaK3D;\\GEm;fent \\K||;",
    "\\KkG3d;\\GA;high \\K||;",
};

} // namespace

TEST(KottaLayout, VerticalMetrics) {
    KottaEnv env;
    const TextContext context = env.context();
    EXPECT_DOUBLE_EQ(kottaLineGap(context, kFont), kGap);
    EXPECT_DOUBLE_EQ(kottaStaffHeight(kGap), 8.8);
    EXPECT_DOUBLE_EQ(kottaLedgerReserve(kGap), 4.4);
    EXPECT_DOUBLE_EQ(kottaStaffToTextGap(kGap), 4.84);
    EXPECT_DOUBLE_EQ(kottaStaffToTextGap(1.0), 4.0);
    EXPECT_DOUBLE_EQ(kottaRowTextHeight(context, kFont), 12.5);
    EXPECT_NEAR(kottaRowBlockHeight(context, kFont), 8.8 + 4.4 + 4.84 + 12.5 + 4.4, 1e-9);
    EXPECT_DOUBLE_EQ(titleToKottaGap(context, kFont), 10.0);
    EXPECT_NEAR(titleToKottaGap(context, 40), 13.2, 1e-9); // gap 8.8
    EXPECT_DOUBLE_EQ(titleToKottaTransitionGap(context, 0.8, kFont, 20), 14.0);
    EXPECT_DOUBLE_EQ(titleToKottaTransitionGap(context, 1.5, kFont, 20), 10.0);
    env.globals.kottaArany = 50;
    EXPECT_DOUBLE_EQ(kottaLineGap(env.context(), 40), 4.4);
}

TEST(KottaLayout, WordsAreAsWideAsTheirTextOrTheirNotation) {
    KottaEnv env;
    // "la " is 15 wide; "2c2d2e" is 3 notes of twice the base width.
    const RenderLinePtr line = lineOf({syllable(QStringLiteral("la "), QStringLiteral(" 2c2d2e ")),
                                       syllable(QStringLiteral("la "), QStringLiteral("2c"))});
    const KottaRows rows = env.rows(line, 200);
    ASSERT_EQ(rows.rows.size(), 1u);
    ASSERT_EQ(rows.rows[0].words.size(), 2u);
    EXPECT_NEAR(rows.rows[0].words[0].width, raw("2c2d2e"), 1e-9);
    EXPECT_GT(raw("2c2d2e"), 15.0);
    EXPECT_DOUBLE_EQ(rows.rows[0].words[1].width, 15.0);
    EXPECT_NEAR(rows.rows[0].width, raw("2c2d2e") + 15.0, 1e-9);
    EXPECT_EQ(rows.line, line);
    // The state the line starts from counts: a pending accidental widens the next note, and
    // only that one, as it is drawn.
    KottaDrawState sharp;
    sharp.pendingAccidental = QLatin1Char('k');
    EXPECT_NEAR(env.rows(line, 200, sharp).rows[0].words[0].width,
                raw("2c2d2e") + kottaAccidentalAdvance(QLatin1Char('k'), kGap), 1e-9);
}

TEST(KottaLayout, ASyllablesTextStartsUnderItsFirstNoteAndAHeldLastSyllableIsMarked) {
    KottaEnv env;
    const double base = kottaBaseWidth(kGap);
    // "|>" before the note (two base widths): the text starts after it, and the slot is as wide
    // as the sign and the text, or the notation, whichever is more. After the clef that opens
    // the line, the rest of the first payload counts the same way.
    const RenderLinePtr line =
        lineOf({syllable(QStringLiteral("la "), QStringLiteral("kG|>2c")),
                syllable(QStringLiteral("lalalala "), QStringLiteral("|>2d")),
                syllable(QStringLiteral("lo "), QStringLiteral("2c2d")),
                syllable(QStringLiteral("lo"), QStringLiteral("2c2d")),
                syllable(QStringLiteral("ra "), QStringLiteral("2e"))});
    const KottaRows rows = env.rows(line, 400);
    ASSERT_EQ(rows.rows.size(), 1u);
    const std::vector<KottaWordLayout>& words = rows.rows[0].words;
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(rows.rows[0].inlinePrefix.commands, QStringLiteral("kG"));
    EXPECT_NEAR(words[0].textOffset, 2 * base, 1e-9);
    EXPECT_NEAR(words[0].width, 2 * base + 15, 1e-9); // "la " is 15, more than its notation
    EXPECT_GT(words[0].width, raw("|>2c"));
    EXPECT_NEAR(words[1].textOffset, 2 * base, 1e-9);
    EXPECT_NEAR(words[1].width, 2 * base + 45, 1e-9); // "lalalala " is 45
    EXPECT_DOUBLE_EQ(words[2].textOffset, 0.0);
    // "lo " ends its word on two notes: its line runs to the last head's right edge (the
    // second note's room starts a quarter's room in, its head half a base after that).
    EXPECT_NEAR(words[2].holdEnd, raw("2c") + base / 2 + base, 1e-9);
    // "lo" glued to "ra" does not end its word; "ra" has one note.
    EXPECT_DOUBLE_EQ(words[3].holdEnd, 0.0);
    EXPECT_DOUBLE_EQ(words[4].holdEnd, 0.0);

    // Painted: the text at its offset in the slot.
    RecordingCanvas canvas;
    const auto placed = paintKottaAlignedTextRow(env.context(), canvas, *rows.line, {},
                                                 rows.rows[0], 0, 100, kFont, 0);
    ASSERT_EQ(placed.size(), 5u);
    EXPECT_NEAR(placed[1].left, words[0].width + 2 * base, 1e-9);
}

TEST(KottaLayout, AnAccidentalWithoutASignIsMeasuredAsItIsDrawn) {
    // "mx" names no sign; drawing gives its note a natural's room, and so does measuring: the
    // heads of the syllables after it keep the note spacing (a head's width) from it.
    KottaEnv env;
    const double fontSize = 40;
    const double gap = kottaLineGap(env.context(), fontSize);
    const auto layout =
        layOutMarkup(env.context(), QStringLiteral("\\KkGmx2c;i\\K2d;i\\K2e;i"), fontSize);
    ASSERT_EQ(layout->kottaRows[0].size(), 1u);
    const std::vector<QRectF> heads =
        ovals(paintNotationLine(env.context(), *layout, 0, 0, fontSize));
    ASSERT_EQ(heads.size(), 3u);
    for (size_t i = 0; i + 1 < heads.size(); ++i) {
        // Less than a pixel of it may go to moving the heads onto whole pixels.
        EXPECT_GE(heads[i + 1].left() - heads[i].right(), kottaBaseWidth(gap) - 1.0) << i;
    }
}

TEST(KottaLayout, RowsBreakOnlyBetweenUnits) {
    struct Case {
        std::vector<const char*> words; // "la " has a space and a break after it, "la-" a hyphen
        double width;
        const char* rows;
    };
    const std::vector<Case> cases = {
        // Three words of 15: two fit in 35.
        {{"aa ", "bb ", "cc "}, 35, "0 1/2"},
        // No break opportunity between them: one unit, never broken, even when too wide.
        {{"aa", "bb", "cc "}, 15, "0 1 2"},
        {{"aa", "bb ", "cc", "dd "}, 25, "0 1/2 3"},
        // A soft hyphen ends a row with a hyphen; the last row never does.
        {{"Hal-", "le-", "lu-", "ja-"}, 25, "0 1-/2 3"},
        // Widths below 8 count as 8.
        {{"a ", "b "}, 0, "0/1"},
    };
    for (const Case& c : cases) {
        KottaEnv env;
        std::vector<WordToken> words;
        for (const char* text : c.words) {
            QString t = QString::fromLatin1(text);
            const bool hyphen = t.endsWith(QLatin1Char('-'));
            if (hyphen)
                t.chop(1);
            WordToken w = syllable(t, QStringLiteral("2c"));
            w.addSoftHyphenAfter = hyphen;
            words.push_back(w);
        }
        EXPECT_EQ(describeRows(env.rows(lineOf(words), c.width).rows), c.rows)
            << c.words.front() << " at " << c.width;
    }
}

TEST(KottaLayout, ARowEndingInAHyphenIsWiderByTheHyphenUntilPrefixesAreApplied) {
    // The Part rebuilds every row's width from its prefixes and words once the rows are made,
    // so the hyphen's width counts for breaking only.
    KottaEnv env;
    WordToken hal = syllable(QStringLiteral("Hal"), QStringLiteral("2c"));
    hal.addSoftHyphenAfter = true;
    const KottaRows rows =
        env.rows(lineOf({hal, syllable(QStringLiteral("le "), QStringLiteral("2d"))}), 20);
    EXPECT_EQ(describeRows(rows.rows), "0-/1");
    EXPECT_DOUBLE_EQ(rows.rows[0].width, 15.0);
}

TEST(KottaLayout, AnOverWideLoneWordShrinks) {
    KottaEnv env;
    // Ten characters and a space, 55 wide, in 40: the estimate 40/55 fits at once.
    const RenderLinePtr line =
        lineOf({syllable(QStringLiteral("abcdefghij "), QStringLiteral("2c"))});
    const KottaRows rows = env.rows(line, 40);
    ASSERT_EQ(rows.rows.size(), 1u);
    ASSERT_NE(rows.line, line);
    EXPECT_DOUBLE_EQ(line->words[0].fontScale, 1.0); // the caller's line is never changed
    EXPECT_DOUBLE_EQ(rows.line->words[0].fontScale, 40.0 / 55);
    EXPECT_NEAR(rows.rows[0].width, 40.0, 1e-9);

    // Twenty characters in 40: nothing from 0.55 up fits, the estimate 0.55 is taken and the
    // word overflows.
    const KottaRows wide = env.rows(lineOf({syllable(QStringLiteral("abcdefghijabcdefghij"))}), 40);
    EXPECT_DOUBLE_EQ(wide.line->words[0].fontScale, 0.55);
    EXPECT_NEAR(wide.rows[0].width, 55.0, 1e-9);

    // A word already at the least scale stays as it is and overflows its row.
    WordToken small = syllable(QStringLiteral("abcdefghijabcdefghij"));
    small.fontScale = 0.55;
    const RenderLinePtr smallLine = lineOf({small});
    const KottaRows unchanged = env.rows(smallLine, 40);
    EXPECT_EQ(unchanged.line, smallLine);
    EXPECT_NEAR(unchanged.rows[0].width, 55.0, 1e-9);

    // A scale above 1 draws as 1: the estimate is clamped to 1 and does not fit, the search
    // finds the largest scale that does.
    WordToken large = syllable(QStringLiteral("abcdefghij"));
    large.fontScale = 2.0;
    const KottaRows searched = env.rows(lineOf({large}), 40);
    EXPECT_NEAR(searched.line->words[0].fontScale, 0.81, 0.01);
    EXPECT_LE(searched.rows[0].width, 40.5);

    // A word in a unit with others is never shrunk.
    const RenderLinePtr glued =
        lineOf({syllable(QStringLiteral("abcdefghij")), syllable(QStringLiteral("abcdefghij "))});
    EXPECT_EQ(env.rows(glued, 40).line, glued);
}

TEST(KottaLayout, ContinuationRowsRepeatClefAndKeyButNotTheTime) {
    KottaEnv env;
    // Words of 45: two never fit in 100 less the first word's inline prefix.
    const RenderLinePtr line =
        lineOf({syllable(QStringLiteral("aaaaaaaa "), QStringLiteral("kGE2u42c")),
                syllable(QStringLiteral("bbbbbbbb "), QStringLiteral("2d")),
                syllable(QStringLiteral("cccccccc "), QStringLiteral("2e"))});
    const KottaRows rows = env.rows(line, 100);
    EXPECT_EQ(describeRows(rows.rows), "{kGE2u4}0/[kGE2]1/[kGE2]2");
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_NEAR(rows.rows[0].inlinePrefix.width, raw("kGE2u4"), 1e-9);
    EXPECT_NEAR(rows.rows[0].width, raw("kGE2u4") + 45, 1e-9);
    EXPECT_NEAR(rows.rows[1].prefix.width, raw("kGE2"), 1e-9);
    EXPECT_NEAR(rows.rows[1].width, raw("kGE2") + 45, 1e-9);

    // Painting resolves the same prefixes from the line's own rows.
    const std::vector<KottaRowPrefix> prefixes =
        resolveKottaRowPrefixes(rows.rows, *rows.line, KottaDrawState{}, kGap);
    ASSERT_EQ(prefixes.size(), 3u);
    EXPECT_EQ(prefixes[0], KottaRowPrefix{});
    EXPECT_EQ(prefixes[1], rows.rows[1].prefix);
    EXPECT_EQ(prefixes[2], rows.rows[2].prefix);

    // A line that does not ask for the carried clef and key still repeats them on its
    // continuation rows: they are in force there.
    KottaDrawState inG;
    inG.clef = QLatin1Char('G');
    const RenderLinePtr bare =
        lineOf({syllable(QStringLiteral("aaaaaaaa "), QStringLiteral("2c")),
                syllable(QStringLiteral("bbbbbbbb "), QStringLiteral("2d"))});
    EXPECT_EQ(describeRows(env.rows(bare, 60, inG).rows), "0/[kG]1");

    // Without clef and key the continuation rows have no prefix.
    const RenderLinePtr plain = lineOf({syllable(QStringLiteral("aaaaaaaa "), QStringLiteral("u4")),
                                        syllable(QStringLiteral("bbbbbbbb "))});
    EXPECT_EQ(describeRows(env.rows(plain, 60).rows), "{u4}0/1");
}

TEST(KottaLayout, TheFirstSyllableStandsAfterTheInlinePrefix) {
    KottaEnv env;
    // The first word's notation without its prefix is its note; its text is wider.
    const RenderLinePtr line =
        lineOf({syllable(QStringLiteral("la "), QStringLiteral("-3kGr8mbu22c2d2e2f")),
                syllable(QStringLiteral("le "), QStringLiteral("2c"))});
    const KottaRows rows = env.rows(line, 300);
    EXPECT_EQ(describeRows(rows.rows), "{-3kGr8mbu2}0 1");
    const double rest = raw("-3kGr8mbu22c2d2e2f") - raw("-3kGr8mbu2");
    ASSERT_GT(rest, 15.0);
    EXPECT_NEAR(rows.rows[0].words[0].width, rest, 1e-9);
    EXPECT_NEAR(rows.rows[0].width, raw("-3kGr8mbu2") + rest + 15, 1e-9);
}

TEST(KottaLayout, AFirstDashCommandCarriesThePreviousClefAndKey) {
    KottaEnv env;
    KottaDrawState carried;
    advanceKottaStateForLine(RenderLine{{syllable(QStringLiteral("x "), QStringLiteral("kFe3"))}},
                             carried, kGap);
    const RenderLinePtr line = lineOf({syllable(QStringLiteral("la "), QStringLiteral("-52c")),
                                       syllable(QStringLiteral("le "), QStringLiteral("2d"))});
    const KottaRows rows = env.rows(line, 300, carried);
    EXPECT_EQ(describeRows(rows.rows), "[kFe3]0 1");
    EXPECT_NEAR(rows.rows[0].width, raw("kFe3") + 30, 1e-9);

    // Without the dash command nothing is carried; a new frame carries nothing either.
    const RenderLinePtr noDash = lineOf({syllable(QStringLiteral("la "), QStringLiteral("2c"))});
    EXPECT_EQ(describeRows(env.rows(noDash, 300, carried).rows), "0");
    EXPECT_EQ(describeRows(env.rows(line, 300).rows), "0 1");

    // A carried prefix takes the place of the first word's inline prefix.
    const RenderLinePtr both = lineOf({syllable(QStringLiteral("la "), QStringLiteral("-5kG2c"))});
    EXPECT_EQ(describeRows(env.rows(both, 300, carried).rows), "[kFe3]0");
}

TEST(KottaLayout, CentredRowsStartTogetherAndAreNotIndented) {
    KottaEnv env;
    env.globals.leftIndent = 2; // two spaces: 10
    EXPECT_DOUBLE_EQ(kottaContinuationIndent(env.context(), 0, kFont), 0.0);
    EXPECT_DOUBLE_EQ(kottaContinuationIndent(env.context(), 1, kFont), 10.0);
    const RenderLinePtr line =
        lineOf({syllable(QStringLiteral("aa ")), syllable(QStringLiteral("bb ")),
                syllable(QStringLiteral("cc "))});
    // Later rows have 10 less room.
    EXPECT_EQ(describeRows(env.rows(line, 35).rows), "0 1/2");
    EXPECT_EQ(describeRows(env.rows(line, 25).rows), "0/1/2");
    EXPECT_DOUBLE_EQ(kottaRowsStartX(env.context(), env.rows(line, 35).rows, 100), 0.0);

    env.globals.hCenter = true;
    EXPECT_DOUBLE_EQ(kottaContinuationIndent(env.context(), 1, kFont), 0.0);
    const KottaRows rows = env.rows(line, 30);
    EXPECT_EQ(describeRows(rows.rows), "0 1/2");
    EXPECT_DOUBLE_EQ(kottaRowsStartX(env.context(), rows.rows, 100), 35.0); // widest row 30
    EXPECT_DOUBLE_EQ(kottaRowsStartX(env.context(), {}, 100), 50.0);
}

TEST(KottaLayout, TheRowsCacheHoldsEverythingTheRowsDependOn) {
    KottaEnv env;
    const RenderLinePtr line =
        lineOf({syllable(QStringLiteral("abcdefghij "), QStringLiteral("2c"))});
    const KottaRows first = env.rows(line, 40);
    EXPECT_EQ(env.caches.kottaRows.size(), 1);
    const int calls = env.measurer.calls;

    // A hit measures nothing and gives the shrunk word, in the caller's colour.
    WordToken red = line->words[0];
    red.color = Color{0xFFFF0000u};
    const KottaRows hit = env.rows(lineOf({red}), 40);
    EXPECT_EQ(env.measurer.calls, calls);
    EXPECT_EQ(hit.rows, first.rows);
    EXPECT_DOUBLE_EQ(hit.line->words[0].fontScale, 40.0 / 55);
    EXPECT_EQ(hit.line->words[0].color, red.color);

    // The notation scale and the chord settings are part of the key.
    env.globals.kottaArany = 400;
    const KottaRows bigger = env.rows(line, 40);
    EXPECT_EQ(env.caches.kottaRows.size(), 2);
    EXPECT_DOUBLE_EQ(bigger.line->words[0].fontScale, 40.0 / 55);
    WordToken chorded = line->words[0];
    chorded.chord = QStringLiteral("C");
    env.rows(lineOf({chorded}), 40);
    EXPECT_EQ(env.caches.kottaRows.size(), 3);
    env.globals.useAkkord = !env.globals.useAkkord;
    env.rows(lineOf({chorded}), 40);
    EXPECT_EQ(env.caches.kottaRows.size(), 4);
    env.globals.akkordArany = 150;
    env.rows(lineOf({chorded}), 40);
    EXPECT_EQ(env.caches.kottaRows.size(), 5);
    KottaDrawState entering;
    entering.clef = QLatin1Char('G');
    env.rows(lineOf({chorded}), 40, entering);
    EXPECT_EQ(env.caches.kottaRows.size(), 6);
    // The same rows again: no new entry.
    env.rows(lineOf({chorded}), 40, entering);
    EXPECT_EQ(env.caches.kottaRows.size(), 6);

    // Bounded to 32 lines.
    for (int i = 0; i < 40; ++i)
        env.rows(line, 100 + i);
    EXPECT_EQ(env.caches.kottaRows.size(), 32);
}

TEST(KottaLayout, SyllablesArePaintedUnderTheirNotes) {
    KottaEnv env;
    WordToken hal = syllable(QStringLiteral("Hal"), QStringLiteral("2c2d2e"));
    WordToken le = syllable(QStringLiteral("le "), QStringLiteral("2c"));
    le.color = Color{0xFFFF0000u};
    const RenderLine line{{hal, le}};
    KottaRowLayout row;
    row.words = {{0, 30}, {1, 20}};
    RecordingCanvas canvas;
    // Only the first word is highlighted: the flags end before the second.
    const auto placed =
        paintKottaAlignedTextRow(env.context(), canvas, line, {true}, row, 5, 100, kFont, 7);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_DOUBLE_EQ(placed[0].left, 12.0); // x + first offset
    EXPECT_DOUBLE_EQ(placed[0].right, 27.0);
    EXPECT_DOUBLE_EQ(placed[0].textRight, 27.0);
    EXPECT_DOUBLE_EQ(placed[0].baselineY, 110.0);
    EXPECT_DOUBLE_EQ(placed[1].left, 42.0); // x + 30 + first offset
    EXPECT_DOUBLE_EQ(placed[1].right, 57.0);
    EXPECT_DOUBLE_EQ(placed[1].textRight, 52.0); // without the space
    EXPECT_EQ(placed[0].paintColor, QColor(0xFF00FFFFu));
    EXPECT_EQ(placed[0].color, QColor(0xFFFFFFFFu));
    EXPECT_EQ(placed[1].paintColor, QColor(0xFFFF0000u));

    const QStringList expected = {
        QStringLiteral("drawParagraph 12.00 100.00 15.00 12.50 | \"Hal\" px=10.00 weight=400 "
                       "color=#ff00ffff"),
        QStringLiteral("drawParagraph 42.00 100.00 15.00 12.50 | \"le \" px=10.00 weight=400 "
                       "color=#ffff0000"),
        // A hyphen in the middle of the room from "Hal" to "le", in the highlight colour: the
        // measurer's hyphen is a bar 0.25 of the size long, 0.08 thick (a pixel at least),
        // 0.3 above the baseline.
        QStringLiteral("strokeLine 33.25,107.00 35.75,107.00 #ff00ffff width=1.00"),
    };
    EXPECT_EQ(canvas.operations(), expected);
}

TEST(KottaLayout, HyphensJoinPulledApartSyllablesOfOneWordAndALineHoldsAWordsLastOne) {
    KottaEnv env;
    // At size 20 a character is 10 wide and the baseline 20 below the top; the measurer's
    // hyphen is 5 long and 1.6 thick, 6 above the baseline, with a pixel of bearing either side.
    const RenderLine line{{syllable(QStringLiteral("Hal")), syllable(QStringLiteral("le ")),
                           syllable(QStringLiteral("lu"))}};
    const auto strokes = [&](std::vector<KottaWordLayout> words, double fontSize = 20) {
        KottaRowLayout row;
        row.words = std::move(words);
        RecordingCanvas canvas;
        paintKottaAlignedTextRow(env.context(), canvas, line, {}, row, 0, 0, fontSize, 0);
        return canvas.operations().filter(QStringLiteral("strokeLine"));
    };
    struct Case {
        const char* name;
        std::vector<KottaWordLayout> words;
        QStringList expected;
    };
    for (const Case& c : std::vector<Case>{
             // "Hal" (30) fills its slot; "le" is followed by a space: nothing to join.
             {"touching", {{0, 30}, {1, 60}, {2, 20}}, {}},
             // Half a pixel of room is not yet a gap.
             {"half a pixel", {{0, 30.5}, {1, 30}, {2, 20}}, {}},
             // One hyphen in the middle of 20.
             {"one",
              {{0, 50}, {1, 30}, {2, 20}},
              {QStringLiteral("strokeLine 37.50,14.00 42.50,14.00 #ffffffff width=1.60")}},
             // Two ems of room: two hyphens, each in the middle of its half.
             {"two",
              {{0, 70}, {1, 30}, {2, 20}},
              {QStringLiteral("strokeLine 37.50,14.00 42.50,14.00 #ffffffff width=1.60"),
               QStringLiteral("strokeLine 57.50,14.00 62.50,14.00 #ffffffff width=1.60")}},
             // A room of 5: the bearings take 2 of it.
             {"short",
              {{0, 35}, {1, 30}, {2, 20}},
              {QStringLiteral("strokeLine 31.00,14.00 34.00,14.00 #ffffffff width=1.60")}},
             // The text starts where its slot's notation lets it: from there on, the room.
             {"offset",
              {{0, 30}, {1, 30, 20}, {2, 20}},
              {QStringLiteral("strokeLine 37.50,14.00 42.50,14.00 #ffffffff width=1.60")}},
         }) {
        EXPECT_EQ(strokes(c.words), c.expected) << c.name;
    }
    // At size 80 (bearings of 4, a bar 20 long and 6.4 thick) a room of 14 is too narrow for the
    // bearings: a shorter hyphen, one and a half times as long as it is thick; a room of 10
    // has none, as that would not leave a pixel either side.
    EXPECT_EQ(
        strokes({{0, 134}, {1, 30}, {2, 20}}, 80),
        QStringList{QStringLiteral("strokeLine 122.20,56.00 131.80,56.00 #ffffffff width=6.40")});
    EXPECT_EQ(strokes({{0, 130}, {1, 30}, {2, 20}}, 80), QStringList{});

    // The last syllable of a word held over several notes: a line at the foot of its letters,
    // from a tenth of the size after them to where its last head ends; none when that is less
    // than 0.3 of the size away.
    EXPECT_EQ(
        strokes({{0, 30}, {1, 60, 0, 55}, {2, 20}}),
        QStringList{QStringLiteral("strokeLine 52.00,20.00 85.00,20.00 #ffffffff width=0.75")});
    EXPECT_EQ(
        strokes({{0, 30}, {1, 60, 0, 57}, {2, 20}}, 40),
        QStringList{QStringLiteral("strokeLine 74.00,40.00 87.00,40.00 #ffffffff width=1.00")});
    EXPECT_EQ(strokes({{0, 30}, {1, 60, 0, 55}, {2, 20}}, 40).size(), 0);
}

TEST(KottaLayout, TiesAndTheTrailingHyphen) {
    KottaEnv env;
    WordToken a = syllable(QStringLiteral("aa "));
    WordToken b = syllable(QStringLiteral("bb"));
    WordToken c = syllable(QStringLiteral("cc"));
    a.tie = b.tie = true;
    c.bold = true;
    c.addSoftHyphenAfter = true;
    const RenderLine line{{a, b, c}};
    KottaRowLayout row;
    row.words = {{1, 20}, {2, 20}}; // the row starts at the tied "bb" after the tied "aa"
    row.endsWithHyphen = true;
    RecordingCanvas canvas;
    const auto placed = paintKottaAlignedTextRow(env.context(), canvas, line, {true, true, true},
                                                 row, 0, 100, kFont, 0);
    ASSERT_EQ(placed.size(), 2u);
    const QStringList ops = canvas.operations();
    ASSERT_EQ(ops.size(), 5) << ops.join(QLatin1Char('\n')).toStdString();
    // "bb" and "cc" are pulled apart (10 wide in slots of 20): a hyphen in the middle.
    EXPECT_EQ(ops[2], QStringLiteral("strokeLine 13.75,107.00 16.25,107.00 #ff00ffff width=1.00"));
    // One arc under "bb", joined on the left to the previous row's arc, in the word's own colour:
    // its outline starts at the bottom (112.5) of its left end.
    EXPECT_TRUE(ops[3].startsWith(QStringLiteral("fillPath #ffffffff M 0.00,112.50")))
        << ops[3].toStdString();
    // The hyphen after the last slot's painted text, bold like "cc", in the highlight colour.
    EXPECT_EQ(ops[4], QStringLiteral("drawParagraph 32.00 100.00 6.00 12.50 | \"-\" px=10.00 "
                                     "weight=700 color=#ff00ffff"));

    // A run that does not touch the row's start is closed at its left: its outline starts at
    // its top (the baseline, no lift at size 10).
    row.words = {{0, 20}, {1, 20}};
    row.endsWithHyphen = false;
    RecordingCanvas closed;
    paintKottaAlignedTextRow(env.context(), closed, line, {}, row, 0, 100, kFont, 0);
    const QStringList paths = closed.operations().filter(QStringLiteral("fillPath"));
    ASSERT_EQ(paths.size(), 1);
    EXPECT_TRUE(paths[0].startsWith(QStringLiteral("fillPath #ffffffff M 0.00,110.00")))
        << paths[0].toStdString();
    EXPECT_EQ(closed.operations().filter(QStringLiteral("\"-\"")).size(), 0);
}

TEST(KottaLayout, TheClosingBarlineTakesRoomAtTheEndOfTheLastRow) {
    KottaEnv env;
    // Two words of 15; the line ends with "||", whose closing barline needs a third of a gap
    // before its thin stroke (1.2 wide at this size), 0.3 gap before its thick one (2.4 at
    // least) at the end of the last row, and half a gap after it for the edge of an inverted
    // band.
    const double closing = kottaClosingBarlineWidth(kGap);
    EXPECT_NEAR(closing, 0.35 * kGap + 0.6 + 0.3 * kGap + 2.4 + 0.5 * kGap, 1e-9);
    const RenderLinePtr line = lineOf({syllable(QStringLiteral("aa "), QStringLiteral("2c")),
                                       syllable(QStringLiteral("bb "), QStringLiteral("2d||"))});
    const KottaRows one = env.rows(line, 40);
    EXPECT_EQ(describeRows(one.rows), "0 1");
    EXPECT_NEAR(one.rows[0].width, 30 + closing, 1e-9);
    // The words fit in 31, the barline does not: it goes to the next row with its word.
    const KottaRows two = env.rows(line, 31);
    EXPECT_EQ(describeRows(two.rows), "0/1");
    EXPECT_NEAR(two.rows[0].width, 15, 1e-9);
    EXPECT_NEAR(two.rows[1].width, 15 + closing, 1e-9);
}

TEST(KottaLayout, ARowWithChordsHasAChordBandAboveItsStaff) {
    KottaEnv env;
    env.globals.useAkkord = true;
    WordToken chorded = syllable(QStringLiteral("aaaaaaaa "), QStringLiteral("2c"));
    chorded.chord = QStringLiteral("C");
    const RenderLinePtr line =
        lineOf({chorded, syllable(QStringLiteral("bbbbbbbb "), QStringLiteral("2d"))});
    const KottaRows rows = env.rows(line, 60);
    ASSERT_EQ(rows.rows.size(), 2u);
    // The chord's band, and a gap more: notes above the staff reach past its ledger reserve.
    const double band = chordBandHeightForFont(env.context(), {QStringLiteral("C")}, kFont) + kGap;
    EXPECT_DOUBLE_EQ(rows.rows[0].chordBand, band);
    EXPECT_DOUBLE_EQ(rows.rows[1].chordBand, 0.0);

    // The band sits above the row's block; the next row follows below the block.
    const double block = kottaRowBlockHeight(env.context(), kFont);
    EXPECT_DOUBLE_EQ(kottaLineHeight(env.context(), rows.rows, kFont), band + 2 * block);
    const std::vector<KottaRowPlace> places = kottaRowPlaces(env.context(), rows.rows, kFont, 100);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_DOUBLE_EQ(places[0].staffTop, 100 + band + 2 * kGap);
    EXPECT_DOUBLE_EQ(places[0].textTop, places[0].staffTop + 4 * kGap + 4.84);
    EXPECT_DOUBLE_EQ(places[1].top, 100 + band + block);
    EXPECT_DOUBLE_EQ(places[1].staffTop, places[1].top + 2 * kGap);

    // Painted, the chord stands over its syllable, its foot above the band an inverted staff
    // takes (3 gaps over the staff), clear of the staff.
    RecordingCanvas canvas;
    const double height =
        paintKottaLine(env.context(), canvas, *rows.line, rows.rows, {}, {}, 100, kFont, 200);
    EXPECT_DOUBLE_EQ(height, band + 2 * block);
    int chords = 0;
    for (const QString& op : canvas.operations().filter(QStringLiteral("\"C\""))) {
        const QStringList parts = op.split(QLatin1Char(' '));
        const double top = parts[2].toDouble();
        const double bottom = top + parts[4].toDouble();
        EXPECT_LE(bottom, places[0].staffTop - 3 * kGap) << op.toStdString();
        EXPECT_GE(top, 100 - 0.01) << op.toStdString();
        ++chords;
    }
    EXPECT_EQ(chords, 1);

    // Chords hidden: no band.
    env.globals.useAkkord = false;
    EXPECT_DOUBLE_EQ(env.rows(line, 60).rows[0].chordBand, 0.0);
}

TEST(KottaLayout, ChordsStandClearAboveEverythingTheirRowsNotationDraws) {
    // Stems, beams, tuplet brackets and numbers, ornaments and ledger lines of the highest notes
    // stay below the chords' feet.
    KottaEnv env;
    const double fontSize = 72;
    const QColor ink(0xFFFFFFFFu);
    for (const char* markup : kHighNotationLines) {
        const auto layout =
            layOutMarkup(env.context(), QString::fromUtf8(markup), fontSize, QSizeF(4000, 2000));
        ASSERT_EQ(layout->kottaRows[0].size(), 1u) << markup;
        const QStringList ops = paintNotationLine(env.context(), *layout, 0, 0, fontSize, 4000);
        const std::vector<QRectF> chords = paragraphsIn(ops, ink);
        ASSERT_FALSE(chords.empty()) << markup;
        double notationTop = 1e9;
        for (const QRectF& box : drawnIn(ops, ink))
            notationTop = std::min(notationTop, box.top());
        for (const QRectF& chord : chords) {
            EXPECT_LT(chord.bottom(), notationTop) << markup;
            EXPECT_GE(chord.top(), 0.0) << markup; // inside the line's height
        }
    }
}

TEST(KottaLayout, AnInvertedBandCoversAllOfItsRowsNotationWithRoomToSpare) {
    // Notation in the background colour on a band of the text colour: whatever the notation
    // draws lies inside the band, a margin below its top and before its right end, past the
    // closing barline's thick stroke.
    KottaEnv env;
    env.globals.inverzKotta = true;
    const double fontSize = 72;
    const double gap = kottaLineGap(env.context(), fontSize);
    for (const char* markup : kHighNotationLines) {
        const auto layout =
            layOutMarkup(env.context(), QString::fromUtf8(markup), fontSize, QSizeF(4000, 2000));
        ASSERT_EQ(layout->kottaRows[0].size(), 1u) << markup;
        const QStringList ops = paintNotationLine(env.context(), *layout, 0, 0, fontSize, 4000);
        const std::vector<QRectF> bands =
            drawnIn(ops.filter(QStringLiteral("fillRect")), QColor(0xFFFFFFFFu));
        ASSERT_EQ(bands.size(), 1u) << markup;
        const QRectF band = bands.front();
        const std::vector<QRectF> notation = drawnIn(ops, QColor(0xFF000000u));
        ASSERT_FALSE(notation.empty()) << markup;
        for (const QRectF& box : notation) {
            EXPECT_GE(box.top(), band.top() + 0.25 * gap) << markup;
            EXPECT_LE(box.right(), band.right() - 0.25 * gap) << markup;
            EXPECT_GE(box.left(), band.left()) << markup;
            EXPECT_LE(box.bottom(), band.bottom()) << markup;
        }
        // The band and the chords above it stay inside the line's height.
        EXPECT_GE(band.top(), 0.0) << markup;
    }
}

TEST(KottaLayout, EveryLineIsMeasuredAndDrawnFromTheClefAndKeyBeforeIt) {
    // The first line ends in compact mode with eighths; the second is measured, like it is
    // drawn, from the clef and key alone: quarters with their spacing.
    KottaEnv env;
    const TextFrame frame{RecTextRecord{QStringLiteral("1"),
                                        QString(),
                                        {QStringLiteral("\\KkGE2Rtr82g2a;com \\K2c2d;pact"),
                                         QStringLiteral("\\K2g2a2h;x \\K2c;y")}}};
    const auto layout = prepareTextLayout(env.context(), QSizeF(400, 300), frame, true, kFont);
    ASSERT_EQ(layout->kottaStarts.size(), 2u);
    KottaDrawState expected;
    expected.clef = QLatin1Char('G');
    expected.keySignature = 2;
    EXPECT_EQ(layout->kottaStarts[1], expected);
    ASSERT_EQ(layout->kottaRows[1].size(), 1u);
    EXPECT_NEAR(layout->kottaRows[1][0].words[0].width, raw("2g2a2h"), 1e-9);
    // Measured compact, its three heads would be narrower than its text "x " (10).
    EXPECT_GT(raw("2g2a2h"), 10.0);
}

TEST(KottaLayout, NotationFarBelowTheStaffPushesTheWordsOfItsRowDown) {
    // Whatever a row draws under its staff (heads far below it, stems down from low notes, a
    // slur under low heads, a tuplet under its stems) stays a fifth of a gap clear of its words;
    // a row drawing nothing that low keeps the usual place of its words, and so does the next
    // row.
    KottaEnv env;
    const double fontSize = 40;
    const double gap = kottaLineGap(env.context(), fontSize);
    const QColor ink(0xFFFFFFFFu);
    struct Case {
        const char* payload;
        bool pushed;
    };
    for (const Case& c : std::vector<Case>{{"2c", false},
                                           {"1h", false},
                                           {"1a", true},
                                           {"2c1g2c", true},
                                           {"1D", true},
                                           {"(x1d1e1d)x", true},
                                           {"[3r41D1E1F]3", true}}) {
        SCOPED_TRACE(c.payload);
        const QString markup =
            QStringLiteral("\\KkG%1;aaaaaaaa \\K2d;bbbbbbbb").arg(QString::fromLatin1(c.payload));
        const auto layout = layOutMarkup(env.context(), markup, fontSize, QSizeF(360, 720));
        const std::vector<KottaRowLayout>& rows = layout->kottaRows[0];
        ASSERT_EQ(rows.size(), 2u);
        // (Heads move by less than half a pixel onto whole pixels.)
        EXPECT_EQ(rows[0].lowNoteRoom > 0.5, c.pushed);
        EXPECT_DOUBLE_EQ(rows[1].lowNoteRoom, 0.0);
        const std::vector<KottaRowPlace> places = kottaRowPlaces(env.context(), rows, fontSize, 0);
        const double block = kottaRowBlockHeight(env.context(), fontSize);
        EXPECT_NEAR(places[1].top, block + rows[0].lowNoteRoom, 1e-9);
        // The first row's ink: what stands above the second row's block.
        double lowest = 0;
        for (const QRectF& box :
             drawnIn(paintNotationLine(env.context(), *layout, 0, 0, fontSize, 360), ink))
            if (box.center().y() < places[1].top)
                lowest = std::max(lowest, box.bottom());
        // Measured by drawing the row at another place, the ink may land up to a pixel
        // elsewhere on the pixel grid; a pushed row is pushed no further than needed. (Without
        // their images, glyphs such as a tuplet's number are measured but not drawn here.)
        EXPECT_GE(places[0].textTop - lowest, 0.2 * gap - 1.0);
        if (c.pushed && c.payload[0] != '[') {
            EXPECT_LE(places[0].textTop - lowest, 0.2 * gap + 1.0);
        }
    }
}
