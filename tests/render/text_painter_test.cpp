// What a text frame draws, read back from the recording canvas. The fake measurer makes the
// numbers plain: at size 10 a character is 5 wide (bold 6), a row 12.5 high, baseline at 10.

#include "fake_measurer.h"
#include "render/canvas.h"
#include "render/projector_painter.h"
#include "render/text/joining_marks.h"
#include "render/text/text_measurer.h"
#include "render/text/text_painter.h"
#include "support/qstring_printer.h"

#include <QFont>
#include <QPainterPath>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

using Ops = QStringList;

ProjectionGlobals plainGlobals() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.autoResize = false;
        g.fontSize = 10;
        g.leftIndent = 0;
        g.hideTitle = true;
        g.txtColor = Color{0xFFFFFFFFu};
        g.hiColor = Color{0xFF00FFFFu};
    });
}

// The operations drawn for the text, without the surface set-up and the background.
Ops textOps(const QStringList& lines, const ProjectionGlobals& globals, QSizeF size = {200, 300}) {
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    const ProjectorPainter painter(
        TextFrame{RecTextRecord{QStringLiteral("1"), QStringLiteral("T"), lines}}, globals,
        AppSettings{}, QString(), QString(), &measurer, &caches);
    RecordingCanvas canvas;
    painter.paint(canvas, size);
    Ops ops = canvas.operations();
    // fill, save, clip, translate, background ... restore
    return ops.mid(5, ops.size() - 6);
}

// The runs' texts and colours of a recorded paragraph, e.g. "Hel#ffffffff lo#ff00ffff".
QString runsOf(const QString& op) {
    static const QRegularExpression run(QStringLiteral("\\| \"([^\"]*)\".*? color=(#\\w+)"));
    QStringList out;
    for (auto it = run.globalMatch(op); it.hasNext();) {
        const auto match = it.next();
        out << match.captured(1) + match.captured(2);
    }
    return out.join(QLatin1Char(' '));
}

std::string flagsText(const HighlightFlags& flags) {
    std::string out;
    for (const auto& line : flags) {
        if (!out.empty())
            out += "|";
        for (const bool flag : line)
            out += flag ? "1" : "0";
    }
    return out;
}

} // namespace

TEST(TextHighlight, CountsWordsOfTheBodyAndSharesNumbersWithinAWord) {
    // Line 1: "Hel"+"lo" glued are word 1, "world" word 2. Line 2: "one" 3, the chord
    // placeholder after it shares 3, "two" is 4. The title is never counted.
    TextLayoutCaches caches;
    const RenderLines lines =
        parseRenderLines({QStringLiteral("Title words"), QStringLiteral("Hel\\Blo\\b world"),
                          QStringLiteral("one \\GC; two")},
                         caches);
    struct Case {
        quint32 wordToHighlight;
        const char* flags;
    };
    for (const Case& c : std::vector<Case>{{0, "00|000|000"},
                                           {1, "00|110|000"},
                                           {2, "00|111|000"},
                                           {3, "00|111|110"},
                                           {4, "00|111|111"},
                                           {4294967295u, "00|111|111"}}) {
        EXPECT_EQ(flagsText(highlightFlags(lines, true, c.wordToHighlight)), c.flags)
            << c.wordToHighlight;
    }
}

TEST(TextPainting, HighlightedWordsAndTheirDashUseTheHighlightColour) {
    ProjectionGlobals g = plainGlobals();
    g.wordToHighlight = 1;
    g.fontSize = 20; // characters 10 wide, rows 25 high
    // At 50 wide "Ta" ends its row at the soft hyphen; the dash follows it in its colour.
    const Ops ops = textOps({QStringLiteral("Ta\\-ble xx")}, g, {50, 300});
    ASSERT_EQ(ops.size(), 4) << ops.join(QLatin1Char('\n'));
    // Row 1 at y = 8 + its 2-pixel chord band; the dash right after "Ta" (20 wide).
    EXPECT_TRUE(ops[0].startsWith(QStringLiteral("drawParagraph 0.00 10.00 20.00 25.00")))
        << ops[0];
    EXPECT_EQ(runsOf(ops[0]), QStringLiteral("Ta#ff00ffff"));
    EXPECT_TRUE(ops[1].startsWith(QStringLiteral("drawParagraph 20.00 10.00 10.00 25.00")))
        << ops[1];
    EXPECT_EQ(runsOf(ops[1]), QStringLiteral("-#ff00ffff"));
    // Row 2 one row and one band lower; "ble" belongs to word 1 too. "xx" is word 2.
    EXPECT_TRUE(ops[2].startsWith(QStringLiteral("drawParagraph 0.00 37.00"))) << ops[2];
    EXPECT_EQ(runsOf(ops[2]), QStringLiteral("ble #ff00ffff"));
    EXPECT_EQ(runsOf(ops[3]), QStringLiteral("xx#ffffffff"));
}

TEST(TextPainting, ChordsStandAboveTheStartOfTheirSyllables) {
    const Ops ops = textOps({QStringLiteral("\\GC;la \\GG7;lo")}, plainGlobals());
    // The band is the taller chord, G7 (14.5: its superscript rises 2 above the root), plus 2.
    // The row's top is at 8 + 16.5; each chord's bottom 2 above it. "lo" (10) is narrower than
    // G7 (9.5) and a third of the chord's space (5 / 3): one NO-BREAK SPACE widens it to 15.
    ASSERT_EQ(ops.size(), 4);
    EXPECT_TRUE(ops[0].startsWith(QStringLiteral("drawParagraph 0.00 24.50 30.00 12.50")))
        << ops[0];
    EXPECT_EQ(ops[1], QStringLiteral("drawParagraph 0.00 10.00 6.00 12.50 | \"C\" px=10.00 "
                                     "weight=700 color=#ffffffff"));
    // "la " is 15 wide: the second chord starts there, root and superscript side by side.
    EXPECT_EQ(ops[2], QStringLiteral("drawParagraph 15.00 10.00 6.00 12.50 | \"G\" px=10.00 "
                                     "weight=700 color=#ffffffff"));
    EXPECT_EQ(ops[3], QStringLiteral("drawParagraph 21.00 8.00 3.50 8.75 | \"7\" px=7.00 "
                                     "weight=400 color=#ffffffff"));
}

TEST(TextPainting, TieArcsHangUnderTiedRunsOpenTowardsARowBreak) {
    ProjectionGlobals g = plainGlobals();
    g.useAkkord = false; // no bands: rows at 8, 20.5, ...
    // Three tied words give one arc from "a" to "c" (trailing spaces excluded), pointed at
    // both ends: left 0, right 25, top on the baseline (y 18), bottom at the descent (20.5).
    const Ops one = textOps({QStringLiteral("\\(a b c\\) d")}, g);
    ASSERT_EQ(one.size(), 2);
    EXPECT_EQ(one[1], QStringLiteral("fillPath #ffffffff M 0.00,18.00 C 2.50,20.50 10.00,20.50 "
                                     "12.50,20.50 C 15.00,20.50 22.50,20.50 25.00,18.00 C "
                                     "22.50,19.38 15.00,19.80 12.50,19.80 C 10.00,19.80 "
                                     "2.50,19.38 0.00,18.00"));

    // A tie broken across rows: the first row's arc is cut square on the right, the second's
    // on the left.
    const Ops broken = textOps({QStringLiteral("\\(aaaa bbbb\\)")}, g, {30, 300});
    ASSERT_EQ(broken.size(), 4);
    // (The square end's line along the bottom has no length: the curve already ends there.)
    EXPECT_EQ(broken[1], QStringLiteral("fillPath #ffffffff M 0.00,18.00 C 2.50,20.50 17.50,20.50 "
                                        "20.00,20.50 L 20.00,19.80 C 17.50,19.80 2.50,19.38 "
                                        "0.00,18.00"));
    EXPECT_EQ(broken[3], QStringLiteral("fillPath #ffffffff M 0.00,33.00 C 2.50,33.00 17.50,33.00 "
                                        "20.00,30.50 C 17.50,31.88 2.50,32.30 0.00,32.30 L "
                                        "0.00,33.00"));
}

TEST(TextPainting, TieArcGeometry) {
    // Lift: none up to 14 px, then (F - 14) / 10 but at most t1 - t2 / 2.
    RecordingCanvas canvas;
    paintTieUnderline(canvas, Qt::white, false, false, 10, 20, 20, 0); // right == left: nothing
    EXPECT_TRUE(canvas.operations().isEmpty());
    paintTieUnderline(canvas, Qt::white, true, true, 10, 40, 0, 0);
    EXPECT_EQ(canvas.operations().last(),
              QStringLiteral("fillPath #ffffffff M 0.00,10.00 L 40.00,10.00 L 40.00,7.20 L "
                             "0.00,7.20 L 0.00,10.00"));
}

TEST(TextPainting, VerticalPlacement) {
    ProjectionGlobals g = plainGlobals();
    g.useAkkord = false;
    // Top margin 8 when not centred.
    EXPECT_TRUE(textOps({QStringLiteral("x")}, g)
                    .first()
                    .startsWith(QStringLiteral("drawParagraph 0.00 8.00")));
    // Centred: (300 - (12.5 + 2.5 descent)) / 2; a block taller than the area starts above it:
    // (300 - (30 × 12.5 + 2.5)) / 2 = -38.75. Rows wholly outside the area (turned or not) are
    // not drawn (allowing a row's height for what hangs below it): the third to the 28th are.
    g.vCenter = true;
    EXPECT_TRUE(textOps({QStringLiteral("x")}, g)
                    .first()
                    .startsWith(QStringLiteral("drawParagraph 0.00 142.50")));
    const Ops tall = textOps(QStringList(30, QStringLiteral("x")), g);
    ASSERT_EQ(tall.size(), 26);
    EXPECT_TRUE(tall.first().startsWith(QStringLiteral("drawParagraph 0.00 -13.75")))
        << tall.first();
    EXPECT_TRUE(tall.last().startsWith(QStringLiteral("drawParagraph 0.00 298.75"))) << tall.last();
    // Spacing scales each row's advance.
    g.vCenter = false;
    g.spacing100 = 200;
    EXPECT_TRUE(textOps({QStringLiteral("x"), QStringLiteral("y")}, g)[1].startsWith(
        QStringLiteral("drawParagraph 0.00 33.00")));
}

TEST(TextPainting, ChordsOfTheTitleStandInItsOwnChordBand) {
    // Not centred, the title's chords stand below the top margin, not above the screen; centred,
    // they are part of the block that is centred. The line below has a chord band of its own.
    ProjectionGlobals g = plainGlobals();
    g.hideTitle = false;
    for (const bool centred : {false, true}) {
        g.vCenter = centred;
        FakeMeasurer measurer;
        TextLayoutCaches caches;
        const ProjectorPainter painter(
            TextFrame{RecTextRecord{QStringLiteral("1"),
                                    QStringLiteral("\\GG;Dicsér\\GD;jétek az Urat"),
                                    {QStringLiteral("\\GC;x")}}},
            g, AppSettings{}, QString(), QString(), &measurer, &caches);
        RecordingCanvas canvas;
        painter.paint(canvas, QSizeF(200, 300));
        double top = 1e9;
        double bottom = -1e9;
        int chords = 0;
        for (const QString& op : canvas.operations().filter(QStringLiteral("drawParagraph"))) {
            const QStringList parts = op.split(QLatin1Char(' '));
            top = std::min(top, parts[2].toDouble());
            bottom = std::max(bottom, parts[2].toDouble() + parts[4].toDouble());
            const QString runs = runsOf(op);
            chords += runs == QLatin1String("G#ffffffff") || runs == QLatin1String("D#ffffffff");
        }
        EXPECT_EQ(chords, 2) << centred;
        if (centred) {
            // As far from the top as the last line's descent (2.5) is from the bottom.
            EXPECT_DOUBLE_EQ(top, 300 - (bottom + 2.5));
        } else {
            EXPECT_DOUBLE_EQ(top, 8.0);
        }
    }
}

TEST(TextPainting, TheTitlesSyllablesMakeRoomForTheirChords) {
    // "Am7" is wider than "Ó ", "D" (bold, 6, and half a space) than "U": the title's words are
    // widened as a row's are (at the title's size of 10 a character is 5 wide), so that "D"
    // stands over "U", and a line joins "U" to "ram" across the room "D" took.
    ProjectionGlobals g = plainGlobals();
    g.hideTitle = false;
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    const ProjectorPainter painter(
        TextFrame{
            RecTextRecord{QStringLiteral("1"), QStringLiteral("\\GAm7;Ó \\GD;U\\GC;ram"), {}}},
        g, AppSettings{}, QString(), QString(), &measurer, &caches);
    RecordingCanvas canvas;
    painter.paint(canvas, QSizeF(200, 300));
    const Ops ops = canvas.operations();
    static const QRegularExpression firstRun(
        QStringLiteral("^drawParagraph [^|]*\\| \"([^\"]*)\""));
    std::optional<double> u;
    std::optional<double> d;
    for (const QString& op : ops.filter(QStringLiteral("drawParagraph"))) {
        if (op.contains(QLatin1String("\"ram\""))) {
            const auto match = firstRun.match(op);
            ASSERT_TRUE(match.hasMatch()) << op;
            u = op.section(QLatin1Char(' '), 1, 1).toDouble() + 5.0 * match.captured(1).size();
        }
        if (runsOf(op) == QLatin1String("D#ffffffff"))
            d = op.section(QLatin1Char(' '), 1, 1).toDouble();
    }
    ASSERT_TRUE(u && d) << ops.join(QLatin1Char('\n')).toStdString();
    EXPECT_DOUBLE_EQ(*d, *u);
    EXPECT_EQ(ops.filter(QStringLiteral("strokeLine")).size(), 1) << ops.join(QLatin1Char('\n'));
}

TEST(TextPainting, RequiredHeightAddsTheTopMarginUnlessCentred) {
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    ProjectionGlobals g = plainGlobals();
    g.useAkkord = false;
    const auto painterFor = [&](OptionalFrame frame) {
        return ProjectorPainter(std::move(frame), g, AppSettings{}, QString(), QString(), &measurer,
                                &caches);
    };
    const TextFrame text{RecTextRecord{QStringLiteral("1"), QString(), {QStringLiteral("x")}}};
    EXPECT_DOUBLE_EQ(painterFor(text).measureRequiredHeight({200, 300}), 8 + 12.5 + 2.5);
    g.vCenter = true;
    EXPECT_DOUBLE_EQ(painterFor(text).measureRequiredHeight({200, 300}), 12.5 + 2.5);
    EXPECT_DOUBLE_EQ(painterFor(LogoFrame{3}).measureRequiredHeight({200, 300}), 300);
    EXPECT_DOUBLE_EQ(painterFor(std::nullopt).measureRequiredHeight({200, 300}), 300);
}

TEST(TextPainting, MalformedInputAndExtremeParametersStillDrawSomethingDefined) {
    // Real metrics: nothing here may crash, hang or allocate without bound.
    const QString longLine = QString(10000, QLatin1Char('w'));
    const QStringList lines = {QStringLiteral("\\Gunterminated \\Kno-end \\Cxyz \\? \\"),
                               QStringLiteral("   "),
                               QStringLiteral("\\G;\\K;\\C;"),
                               longLine,
                               QStringLiteral("\\GC13;x \\Gxyz; \\(\\)"),
                               QStringLiteral("a\\-\\-\\-b \\. \\. \\_")};
    struct Case {
        quint32 fontSize;
        quint32 titleSize;
        quint32 spacing100;
        bool autoResize;
        QSizeF size;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0, true, {1920, 1080}},
                                           {4294967295u, 4294967295u, 100, false, {1920, 1080}},
                                           {4294967295u, 10, 100, true, {1920, 1080}},
                                           {40, 10, 0, true, {3, 3}},
                                           {40, 10, 100, false, {0, 0}}}) {
        ProjectionGlobals g = plainGlobals();
        g.fontSize = c.fontSize;
        g.titleSize = c.titleSize;
        g.spacing100 = c.spacing100;
        g.autoResize = c.autoResize;
        g.hideTitle = false;
        g.leftIndent = 4294967295u;
        const ProjectorPainter painter(
            TextFrame{RecTextRecord{QStringLiteral("1"), QStringLiteral("Title"), lines}}, g,
            AppSettings{}, QString(), QString());
        RecordingCanvas canvas;
        painter.paint(canvas, c.size);
        // At least the black fill; the text's background and words whenever there is room.
        EXPECT_GE(canvas.operations().size(), c.size.isEmpty() ? 1 : 6) << c.fontSize;
        EXPECT_TRUE(std::isfinite(painter.measureRequiredHeight(c.size))) << c.fontSize;
    }
}

TEST(TextPainting, ARepaintOfTheSameFrameReplaysWithoutMeasuring) {
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    ProjectionGlobals g = plainGlobals();
    const auto paintOnce = [&] {
        const ProjectorPainter painter(
            TextFrame{RecTextRecord{QStringLiteral("1"),
                                    QString(),
                                    {QStringLiteral("\\GC;Ta\\-ble \\(tied words\\)")}}},
            g, AppSettings{}, QString(), QString(), &measurer, &caches);
        RecordingCanvas canvas;
        painter.paint(canvas, {50, 300});
        return canvas.operations();
    };
    const Ops first = paintOnce();
    const int calls = measurer.calls;
    EXPECT_EQ(paintOnce(), first);
    EXPECT_EQ(measurer.calls, calls);
    // A changed parameter draws afresh.
    g.txtColor = Color{0xFFFF0000u};
    EXPECT_NE(paintOnce(), first);
}

TEST(TextPainting, TheDashOfASoftHyphenFollowsItsSyllableNotItsChordRoom) {
    // "Ta" (10) is padded to 25 for the chord "xyzw" (20): the row ends at the soft hyphen and the
    // dash stands right after "Ta", inside that room.
    const Ops ops = textOps({QStringLiteral("\\Gxyzw;Ta\\-bleble")}, plainGlobals(), {50, 300});
    ASSERT_GE(ops.size(), 2);
    EXPECT_TRUE(ops[0].startsWith(QStringLiteral("drawParagraph 0.00 22.50 25.00"))) << ops[0];
    EXPECT_TRUE(ops[1].startsWith(QStringLiteral("drawParagraph 10.00 22.50 5.00 12.50 | \"-\"")))
        << ops[1];
}

TEST(TextPainting, HyphensJoinTheGluedPiecesOfAWordAcrossItsChordRoom) {
    struct Case {
        const char* markup;
        const char* connectors;
    };
    // "a" (5) is padded to 25 for the chord "xyzw" (20) and half a chord space: 20 of room, two
    // ems at size 10, hold two hyphens, each in the middle of its half, at the height of the
    // hyphen's bar (0.3 of the size above the baseline at 32.5), as long as the measurer's
    // hyphen (0.25 of the size) and as thick (a pixel at least).
    const std::vector<Case> cases = {
        {"\\Gxyzw;a\\GC;b", "strokeLine 8.75,29.50 11.25,29.50 #ffffffff width=1.00\n"
                            "strokeLine 18.75,29.50 21.25,29.50 #ffffffff width=1.00"},
        // Between words, and where the pieces touch, nothing is joined.
        {"\\Gxyzw;a \\GC;b", ""},
        {"\\GC;aaaa\\GD;b", ""},
        // Nor towards chords that stand over a space.
        {"\\Gxyzw;a\\GC;\\GD; b", ""},
    };
    for (const Case& c : cases) {
        QStringList connectors;
        for (const QString& op : textOps({QString::fromUtf8(c.markup)}, plainGlobals()))
            if (op.startsWith(QLatin1String("strokeLine")))
                connectors << op;
        EXPECT_EQ(connectors.join(QLatin1Char('\n')), QString::fromUtf8(c.connectors)) << c.markup;
    }
}

TEST(TextPainting, AHyphenStandsInTheGapBetweenTheLettersInkNotOnlyBetweenTheirPens) {
    // In the projection's typeface at 62 px, "szág" and "ról" 8.6 apart leave a gap between their
    // ink about as wide as a space: without a mark the word reads as two. The pens' room is too
    // narrow for a hyphen with its own bearings; the letters' bearings make room for one, clear
    // of both. Syllables nearly touching (about as close as a word's letters) get none.
    const QtTextMeasurer& measurer = QtTextMeasurer::shared();
    TextStyle style;
    style.pixelSize = 62;
    const auto strokes = [&](const QString& before, const QString& after, double room) {
        RecordingCanvas canvas;
        paintJoiningHyphens(canvas, measurer, style, 100.0, 100.0 + room, 200.0, Qt::white, before,
                            after);
        return canvas.operations();
    };
    // Where the ink of each syllable ends and begins, from the outlines themselves.
    QFont font;
    font.setFamilies({QString(kTextFontFamily)});
    font.setPixelSize(62);
    font.setHintingPreference(QFont::PreferNoHinting);
    const auto inkOf = [&](const QString& text, double penLeft) {
        QPainterPath path;
        path.addText(penLeft, 200.0, font, text);
        return path.boundingRect();
    };
    const double room = 8.6;
    const QRectF before =
        inkOf(QStringLiteral("szág"), 100.0 - measurer.width(QStringLiteral("szág"), style));
    const QRectF after = inkOf(QStringLiteral("ról"), 100.0 + room);
    const QStringList ops = strokes(QStringLiteral("szág"), QStringLiteral("ról"), room);
    ASSERT_EQ(ops.size(), 1) << ops.join('\n').toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^strokeLine ([0-9.]+),[0-9.]+ ([0-9.]+),"))
            .match(ops[0]);
    ASSERT_TRUE(m.hasMatch()) << ops[0].toStdString();
    const double left = m.captured(1).toDouble();
    const double right = m.captured(2).toDouble();
    EXPECT_GE(left, before.right() + 1.0);
    EXPECT_LE(right, after.left() - 1.0);
    EXPECT_GE(right - left, 6.0);
    // Without the letters' bearings (a measurer that knows none) the same room stays empty.
    FakeMeasurer fake;
    RecordingCanvas plain;
    paintJoiningHyphens(plain, fake, style, 100.0, 100.0 + room, 200.0, Qt::white,
                        QStringLiteral("szág"), QStringLiteral("ról"));
    EXPECT_TRUE(plain.operations().isEmpty());
    // "Bol" and "dog" 1.4 apart read as "Boldog".
    EXPECT_TRUE(strokes(QStringLiteral("Bol"), QStringLiteral("dog"), 1.4).isEmpty());
}

TEST(TextPainting, FramesThatDifferOnlyWhereOldKeysWereBlindAreDrawnApart) {
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    const auto paint = [&](const QStringList& lines, const ProjectionGlobals& g,
                           TextLayoutCaches& into) {
        const ProjectorPainter painter(
            TextFrame{RecTextRecord{QStringLiteral("1"), QStringLiteral("T"), lines}}, g,
            AppSettings{}, QString(), QString(), &measurer, &into);
        RecordingCanvas canvas;
        painter.paint(canvas, {200, 300});
        return canvas.operations();
    };
    // Lines joined with a separator they may contain would make the same key.
    const QString separator(QChar(0x0001));
    const QStringList one = {QStringLiteral("a") + separator + QStringLiteral("b"),
                             QStringLiteral("c")};
    const QStringList other = {QStringLiteral("a"),
                               QStringLiteral("b") + separator + QStringLiteral("c")};
    ProjectionGlobals g = plainGlobals();
    g.hideTitle = false;
    paint(one, g, caches);
    TextLayoutCaches fresh;
    EXPECT_EQ(paint(other, g, caches), paint(other, g, fresh));

    // A local text colour that differs only in its alpha.
    const Ops opaque = paint({QStringLiteral("x")}, g, caches);
    g.txtColor = Color{0x80FFFFFFu};
    const Ops translucent = paint({QStringLiteral("x")}, g, caches);
    EXPECT_NE(translucent, opaque);
    EXPECT_TRUE(translucent.join(QLatin1Char('\n')).contains(QLatin1String("#80ffffff")));
}

TEST(TextPainting, AFourKScreenShowsTheFullHdLayoutTwiceAsLarge) {
    FakeMeasurer measurer;
    TextLayoutCaches caches;
    ProjectionGlobals g = plainGlobals();
    g.autoResize = true;
    g.fontSize = 80;
    g.hideTitle = false;
    const ProjectorPainter painter(
        TextFrame{RecTextRecord{
            QStringLiteral("1"),
            QStringLiteral("Title"),
            {QStringLiteral("\\GC;Ta\\-ble \\(land\\)"), QStringLiteral("more words")}}},
        g, AppSettings{}, QString(), QString(), &measurer, &caches);
    const auto opsAt = [&](QSizeF size) {
        RecordingCanvas canvas;
        painter.paint(canvas, size);
        return canvas.operations();
    };
    // fill, save, clip, translate, background, [save, scale,] text ... [restore,] restore
    const Ops hd = opsAt({1920, 1080});
    const Ops uhd = opsAt({3840, 2160});
    ASSERT_EQ(uhd.size(), hd.size() + 3);
    EXPECT_EQ(uhd[6], QStringLiteral("scale 2.00 2.00"));
    EXPECT_EQ(uhd.mid(7, uhd.size() - 9), hd.mid(5, hd.size() - 6));
    EXPECT_DOUBLE_EQ(painter.measureRequiredHeight({3840, 2160}),
                     2.0 * painter.measureRequiredHeight({1920, 1080}));
    // Smaller screens are not scaled down; the shorter side counts.
    EXPECT_DOUBLE_EQ(ProjectorPainter::textScale({1280, 720}), 1.0);
    EXPECT_DOUBLE_EQ(ProjectorPainter::textScale({2160, 3840}), 2.0);
    EXPECT_DOUBLE_EQ(ProjectorPainter::textScale({2560, 1440}), 1440.0 / 1080.0);
}
