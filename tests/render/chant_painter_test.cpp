// Chant frames through the recording canvas: the lyrics on the first paint, the engraved rows
// once the cache has the rendering, each row's band (its view box) at its offset under the title,
// within the area right of the left indent; and on real pixels, the title lined up with the staff.
#include "core/chant/tonarix_source.h"
#include "fake_measurer.h"
#include "render/canvas.h"
#include "render/chant/chant_painter.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/projector_painter.h"
#include "render/text/visible_text.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

const QString kSource = QStringLiteral("c4 f gh h\nw: Ky-ri-e\n%option:hideRepeatClef=false\n"
                                       "w: e-lé-i-son");

// Waits for the program's engine to finish what it was asked to engrave; false if it does not
// within a minute.
bool engravingsFinish() {
    TonarixRenderCache& cache = TonarixRenderCache::instance();
    QSignalSpy changed(&cache, &TonarixRenderCache::changed);
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (cache.hasPending() && !deadline.hasExpired())
        changed.wait(1000);
    return !cache.hasPending();
}

TextFrame frameWith(const QString& title, const QString& source = kSource) {
    RecTextRecord record;
    record.title = title;
    record.lines = QStringList{QStringLiteral("  \\?A ") + source};
    return TextFrame{record};
}

// Two rows: the first 100 wide with its ink from y = 5 to 45, the second 80 wide with its ink
// from y = 10 to 30.
std::shared_ptr<const TonarixRendering> twoRows() {
    static const FakeMeasurer measurer;
    auto rendering = std::make_shared<TonarixRendering>();
    for (const char* svg : {"<svg viewBox=\"0 0 100 60\"><path d=\"M0 5 H100 V45 H0 Z\"/></svg>",
                            "<svg viewBox=\"2 0 80 40\"><path d=\"M2 10 H82 V30 Z\"/></svg>"}) {
        rendering->pictures.push_back(parseTonarixSvg(QString::fromLatin1(svg),
                                                      TonarixTextStyle{30.0, false, false, false},
                                                      measurer)
                                          .picture);
    }
    rendering->offsets = {0.0, 40.0 + 9.0};
    return rendering;
}

struct Fixture {
    std::vector<std::pair<TonarixRenderKey, TonarixRenderCache::Done>> requests;
    TonarixRenderCache cache{[this](const TonarixRenderKey& key, TonarixRenderCache::Done done) {
        requests.emplace_back(key, std::move(done));
    }};
    FakeMeasurer measurer;
    ProjectionGlobals globals = ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.fontSize = 30;
        g.titleSize = 10;
        g.leftIndent = 7;
    });

    QStringList paint(const TextFrame& frame, QSizeF size) {
        RecordingCanvas canvas;
        const std::optional<QString> source = TonarixSource::extract(frame.record.lines);
        drawTonarix(ChantContext{globals, measurer, cache}, canvas, size, frame,
                    source.value_or(QString()));
        return canvas.operations();
    }

    void finishWith(std::shared_ptr<const TonarixRendering> rendering) {
        TonarixRenderResult result;
        result.rendering = *rendering;
        requests.back().second(std::move(result));
        QCoreApplication::processEvents();
    }

    double titleHeight(const QString& title, double width) const {
        TextBlock block;
        block.text = title;
        block.pixelSize = 25;
        block.maxWidth = width;
        return measureTextBlock(block).height();
    }
};

QString num(double v) {
    return RecordingCanvas::formatNumber(v);
}

} // namespace

TEST(ChantPainter, ShowsTheLyricsFirstAndTheRowsOnceTheRenderingIsReady) {
    Fixture f;
    const TextFrame frame = frameWith(QStringLiteral("Kyrie"));
    const double t = f.titleHeight(QStringLiteral("Kyrie"), 1000);
    const QStringList first = f.paint(frame, QSizeF(1000, 700));
    ASSERT_EQ(first.size(), 2);
    // The title at the left indent (its first letter's ink there), within the width right of it.
    EXPECT_TRUE(first[0].startsWith("drawText ")) << first[0].toStdString();
    EXPECT_TRUE(first[0].contains(" 0.00 \"Kyrie\" font=\"DejaVu Sans\" px=25.00"));
    EXPECT_TRUE(first[0].contains("maxWidth=993.00"));
    const double titleX = first[0].section(QLatin1Char(' '), 1, 1).toDouble();
    EXPECT_LE(titleX, 7.0);
    EXPECT_GT(titleX, 7.0 - 0.2 * 25);
    // The lyrics as one paragraph, in the measurer's layout, where the engraving will stand.
    EXPECT_TRUE(first[1].startsWith("drawParagraph 7.00 " + num(t) + " 195.00 37.50"))
        << first[1].toStdString();
    EXPECT_TRUE(first[1].contains("maxWidth=993.00 | \"Kyrie\\neléison\" px=30.00"));

    ASSERT_EQ(f.requests.size(), 1u);
    const TonarixRenderKey& key = f.requests[0].first;
    EXPECT_EQ(key.source, kSource);
    EXPECT_EQ(key.width, 1000.0 - 7);
    EXPECT_EQ(key.height, std::round(700 - t));
    EXPECT_EQ(key.style, TonarixStyle{}.withFontSize(30));

    // A second paint before it is ready asks for nothing more.
    f.paint(frame, QSizeF(1000, 700));
    EXPECT_EQ(f.requests.size(), 1u);

    f.finishWith(twoRows());
    const QStringList rows = f.paint(frame, QSizeF(1000, 700));
    // Each row at the left indent, its view box's top at its offset under the title; the title
    // where it was, the first row's ink starting at its view box's left.
    const QStringList expected = {
        first[0],
        "save",
        "translate 7.00 " + num(t),
        "fillPath #ffffffff M 0.00,5.00 L 100.00,5.00 L 100.00,45.00 L 0.00,45.00 L 0.00,5.00",
        "restore",
        "save",
        "translate 5.00 " + num(49.0 + t),
        "fillPath #ffffffff M 2.00,10.00 L 82.00,10.00 L 82.00,30.00 L 2.00,10.00",
        "restore",
    };
    EXPECT_EQ(rows, expected);
}

TEST(ChantPainter, CentringPlacesRowsByTheirViewBoxAndNeverAboveTheTitle) {
    struct Case {
        bool hCenter;
        bool vCenter;
        double height;
        QStringList translations;
    };
    // Rendering height: 49 + 40 = 89.
    const Case cases[] = {
        {true, false, 700, {"translate 450.00 0.00", "translate 458.00 49.00"}},
        {false, true, 700, {"translate 7.00 305.50", "translate 5.00 354.50"}},
        {true, true, 109, {"translate 450.00 10.00", "translate 458.00 59.00"}},
        // Taller than the area: it starts at the top.
        {false, true, 60, {"translate 7.00 0.00", "translate 5.00 49.00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Fixture f;
        f.globals.hCenter = c.hCenter;
        f.globals.vCenter = c.vCenter;
        const TextFrame frame = frameWith(QString());
        f.paint(frame, QSizeF(1000, c.height));
        f.finishWith(twoRows());
        QStringList translations;
        for (const QString& op : f.paint(frame, QSizeF(1000, c.height))) {
            if (op.startsWith("translate"))
                translations << op;
        }
        EXPECT_EQ(translations, c.translations);
    }
}

TEST(ChantPainter, EdgeCasesOfTheFrame) {
    {
        // A tiny frame is engraved for 40 by 40; a source without lyrics shows nothing while
        // it waits, and a hidden title takes no room.
        Fixture f;
        f.globals.hideTitle = true;
        EXPECT_TRUE(
            f.paint(frameWith(QStringLiteral("Title"), QStringLiteral("c4 f g")), QSizeF(30, 30))
                .isEmpty());
        ASSERT_EQ(f.requests.size(), 1u);
        EXPECT_EQ(f.requests[0].first.width, 40.0);
        EXPECT_EQ(f.requests[0].first.height, 40.0);
    }
    {
        // A failed rendering keeps the lyrics on screen and is not asked for again.
        Fixture f;
        const TextFrame frame = frameWith(QStringLiteral("  "));
        f.paint(frame, QSizeF(800, 600));
        TonarixRenderResult failed;
        failed.error = QStringLiteral("Tonarix render failed: boom");
        f.requests[0].second(failed);
        QCoreApplication::processEvents();
        const QStringList again = f.paint(frame, QSizeF(800, 600));
        ASSERT_EQ(again.size(), 1);
        EXPECT_TRUE(again[0].startsWith("drawParagraph 7.00 0.00 "));
        EXPECT_TRUE(again[0].contains("| \"Kyrie\\neléison\""));
        EXPECT_EQ(f.requests.size(), 1u);
    }
    {
        // Rows wholly below the area are not painted.
        Fixture f;
        const TextFrame frame = frameWith(QString());
        f.paint(frame, QSizeF(500, 45));
        f.finishWith(twoRows());
        qsizetype paths = 0;
        for (const QString& op : f.paint(frame, QSizeF(500, 45)))
            paths += op.startsWith("fillPath");
        EXPECT_EQ(paths, 1);
    }
}

TEST(ChantPainter, LyricsLongerThanTheAreaShowsAreCutToWhatItCanShow) {
    // 100,000 one-letter syllables make one word of as many letters.
    QStringList syllables;
    for (int i = 0; i < 100'000; ++i)
        syllables << QStringLiteral("a");
    Fixture f;
    f.globals.hideTitle = true;
    const QStringList ops = f.paint(
        frameWith(QString(), QStringLiteral("c4 g\nw: ") + syllables.join('-')), QSizeF(800, 600));
    ASSERT_EQ(ops.size(), 1);
    const qsizetype start = ops[0].indexOf(QLatin1String("| \"")) + 3;
    const qsizetype letters = ops[0].indexOf(QLatin1Char('"'), start) - start;
    // At 30 px: 107 of the narrowest letters on each of 21 rows.
    EXPECT_EQ(letters, 107 * 21);
    EXPECT_EQ(visibleCharacterBound(QSizeF(800, 600), 30.0), 107 * 21);
    // A short one is shown whole.
    EXPECT_TRUE(f.paint(frameWith(QString()), QSizeF(800, 600))[0].contains("\"Kyrie\\neléison\""));
}

TEST(ChantPainter, TheProjectionEngravesInTheBackgroundAndPaintsAgainWhenReady) {
    // The program's own cache, engine thread and bundle, at twice the logical size.
    RecTextRecord record;
    record.title = QStringLiteral("Kyrie");
    record.lines = QStringList{QStringLiteral("\\?A c4 f gh h , ghg gf fg hg. ::"),
                               QStringLiteral("w: Ky-ri-e e-lé-i-son.")};
    const ProjectorPainter painter(TextFrame{record}, ProjectionGlobals{}.copyWith([](auto& g) {
        g.projecting = true;
        g.fontSize = 40;
    }),
                                   AppSettings{}, QString(), QString());
    const auto paint = [&] {
        RecordingCanvas canvas;
        painter.paint(canvas, QSizeF(3840, 2160));
        return canvas.operations();
    };
    const QStringList first = paint();
    EXPECT_TRUE(first.contains("scale 2.00 2.00"));
    EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                            [](const QString& op) { return op.contains("\"Kyrie eléison.\""); }));
    EXPECT_FALSE(std::any_of(first.begin(), first.end(),
                             [](const QString& op) { return op.startsWith("fillPath"); }));

    ASSERT_TRUE(engravingsFinish());
    const QStringList engraved = paint();
    EXPECT_GT(std::count_if(engraved.begin(), engraved.end(),
                            [](const QString& op) { return op.startsWith("fillPath"); }),
              10);
    EXPECT_TRUE(std::any_of(engraved.begin(), engraved.end(), [](const QString& op) {
        return op.contains("| \"Ky\"") && op.startsWith("drawParagraph");
    }));
}

TEST(ChantPainter, TheTitleLinesUpWithTheStaffAndBothKeepInsideTheArea) {
    // Real pixels from the program's engine: the title's first letter starts where the staff
    // does, both right of the left indent, and a full row's staff ends inside the area.
    RecTextRecord record;
    record.title = QStringLiteral("Kyrie");
    record.lines = QStringList{QStringLiteral("\\?A c4 f gh hvGF , ghg gf fg hg. : f gh hvGF , ghg "
                                              "gf fg hg. :: f gh hvGF , ghg gf fg hg. ::"),
                               QStringLiteral("w: Ky-ri-e e-lé-i-son. Chri-ste e-lé-i-son. Ky-ri-e "
                                              "e-lé-i-son.")};
    const ProjectorPainter painter(TextFrame{record}, ProjectionGlobals{}.copyWith([](auto& g) {
        g.projecting = true;
        g.fontSize = 40;
        g.titleSize = 16;
        g.leftIndent = 24;
        g.bkColor = Color::fromRgb(0, 0, 0);
        g.txtColor = Color::fromRgb(0xFF, 0xFF, 0xFF);
    }),
                                   AppSettings{}, QString(), QString());
    const QSize size(1280, 720);
    const auto paint = [&] {
        QImage image(size, QImage::Format_RGB32);
        QPainter qp(&image);
        QPainterCanvas canvas(qp);
        painter.paint(canvas, QSizeF(size));
        return image;
    };
    paint();
    ASSERT_TRUE(engravingsFinish());
    const QImage image = paint();

    const auto lit = [&](int x, int y) { return qGray(image.pixel(x, y)) > 96; };
    // The title: the first rows with ink, down to the first row without.
    int y = 0;
    while (y < size.height() && ![&] {
        for (int x = 0; x < size.width(); ++x)
            if (lit(x, y))
                return true;
        return false;
    }())
        ++y;
    int titleLeft = size.width();
    for (; y < size.height(); ++y) {
        int left = size.width();
        for (int x = 0; x < size.width() && left == size.width(); ++x)
            if (lit(x, y))
                left = x;
        if (left == size.width())
            break;
        titleLeft = std::min(titleLeft, left);
    }
    // The staff's top line: the first row below, lit over most of the width.
    int staffLeft = -1;
    int staffRight = -1;
    for (; y < size.height() && staffLeft < 0; ++y) {
        int count = 0;
        for (int x = 0; x < size.width(); ++x)
            count += lit(x, y);
        if (count < size.width() / 2)
            continue;
        for (int x = 0; x < size.width(); ++x) {
            if (lit(x, y)) {
                staffLeft = staffLeft < 0 ? x : staffLeft;
                staffRight = x;
            }
        }
    }
    ASSERT_GE(staffLeft, 0);
    EXPECT_NEAR(titleLeft, staffLeft, 1);
    EXPECT_GE(titleLeft, 24);
    EXPECT_GE(staffLeft, 24);
    EXPECT_LT(staffRight, size.width() - 1);
    EXPECT_GT(staffRight, size.width() - 40);
}
