/*
 * Checks what a ProjectorPainter draws for a blank, text, image or logo frame under given globals
 * and settings. Many tests paint onto a RecordingCanvas and compare the recorded operations as
 * strings, which pins down order, coordinates and colours; others paint through QPainter into a
 * QImage and compare pixels, which shows what clipping, turning and tiling really leave on the
 * surface. The helpers at the top build the painter and do either kind of painting. The later
 * tests construct the painter directly, because they hand it a measurer and layout caches: these
 * carry state from one paint to the next, so there the number and order of paints matters.
 */
#include "render/canvas.h"
#include "render/color_conversion.h"
#include "render/projector_painter.h"
#include "render/strip_pool.h"

#include <QPainter>
#include <QTransform>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace lumora;

namespace {

using Ops = std::vector<std::string>;

// Both strings are also spelled out inside the expected drawText operations of the logo test, so
// changing one here means changing it there too.
const QString kTitle = QStringLiteral("Lanternix");
const QString kVersion = QStringLiteral("Version 0.1.0");

// With projecting off, an image frame is backed by the blank colour instead of bkColor, so tests
// that are not about that choice start from here. copyWith hands the lambda a ProjectionGlobals to
// change and returns the result.
ProjectionGlobals projectingGlobals() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) { g.projecting = true; });
}

// The defaults stand for the plain case: no margins, mirror or turn. The arguments are taken by
// value and moved on, so a caller's globals and settings stay unchanged and can serve several
// painters.
ProjectorPainter painter(OptionalFrame frame, ProjectionGlobals globals = projectingGlobals(),
                         AppSettings settings = {}) {
    return ProjectorPainter(std::move(frame), std::move(globals), std::move(settings), kTitle,
                            kVersion);
}

// Returns the operations in the order they were drawn. They are turned into std::string so that a
// failed comparison prints them as readable text.
Ops record(const ProjectorPainter& p, QSizeF size) {
    RecordingCanvas canvas;
    p.paint(canvas, size);
    Ops ops;
    for (const QString& op : canvas.operations())
        ops.push_back(op.toStdString());
    return ops;
}

// What the content drawing recorded, once the untransformed frame around it checks out: the
// black fill, save, clip and origin for a full-surface area, and the final restore.
Ops contentOps(const ProjectorPainter& p, QSizeF size) {
    // Holds only for painters without margins, since the clip must span the whole surface and the
    // origin must be 0, 0. Mirror and turn operations are not stripped; they would stay in the
    // returned list.
    const Ops ops = record(p, size);
    const std::string w = RecordingCanvas::formatNumber(size.width()).toStdString();
    const std::string h = RecordingCanvas::formatNumber(size.height()).toStdString();
    const Ops head = {"fillRect 0.00 0.00 " + w + " " + h + " #ff000000", "save",
                      "clipRect 0.00 0.00 " + w + " " + h, "translate 0.00 0.00"};
    EXPECT_GE(ops.size(), head.size() + 1);
    // EXPECT_GE does not end the function, and with fewer than five operations the iterator ranges
    // below would run past the end. The empty result is why callers check the size before they
    // index.
    if (ops.size() < head.size() + 1)
        return {};
    EXPECT_EQ(Ops(ops.begin(), ops.begin() + 4), head);
    EXPECT_EQ(ops.back(), "restore");
    // Drops the four head operations and the final restore; a frame that draws only its background
    // leaves exactly one element.
    return Ops(ops.begin() + 4, ops.end() - 1);
}

// Red follows the column and green the row. qRgb keeps the low eight bits, so for wide pictures
// the values wrap, but red repeats only after 128 columns and green after 128 rows. Within the
// sizes used here no two pixels are equal, and a shifted, swapped or mirrored pixel is noticed.
QImage distinctPixels(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(20 + 30 * x, 40 + 50 * y, 200 - 10 * (x + y)));
    return image;
}

// The pixel counterpart of record(): one paint at device pixel ratio 1, where one logical unit is
// one pixel of the result.
QImage render(const ProjectorPainter& p, QSize size) {
    QImage target(size, QImage::Format_ARGB32);
    target.fill(Qt::magenta); // anything the painter leaves untouched shows up
    QPainter qp(&target);
    QPainterCanvas canvas(qp);
    p.paint(canvas, QSizeF(size));
    // Ends the painting before the image is handed out, so no painter is still active on it when
    // it is returned.
    qp.end();
    return target;
}

// Pixels are compared as #aarrggbb strings so that a failure shows the colours rather than two
// large integers.
std::string hex(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexArgb).toStdString();
}

} // namespace

// --- Surface and transforms ---

struct TransformCase {
    const char* name;
    // Applied to default settings, so a case names only what differs from them.
    std::function<void(AppSettings&)> change;
    // The whole recording, including black fill, clip and origin, because margins change exactly
    // those parts that contentOps() expects to be fixed.
    Ops expected;
};

// Paints the blank frame, whose content is a single fill, on a 200 × 100 surface. The size in that
// fill tells how large the content was laid out, and the operations before it tell how it was
// moved, mirrored and turned into place.
TEST(ProjectorPainterTransforms, SetsUpClipMirrorAndRotationInOrder) {
    const char* red = "#ffff0000";
    const auto area = [&](const char* size) {
        return std::string("fillRect 0.00 0.00 ") + size + " " + red;
    };
    // This fill comes before the save and the clip, so it covers the margins too; whatever the
    // content does not reach stays black.
    const std::string black = "fillRect 0.00 0.00 200.00 100.00 #ff000000";
    const std::vector<TransformCase> cases = {
        {"no margins: the whole surface",
         [](AppSettings&) {},
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          area("200.00 100.00"), "restore"}},
        {"margins",
         [](AppSettings& s) {
             // Leaves 200 − 10 − 30 = 160 by 100 − 20 − 40 = 40, with the origin at the area's top
             // left corner, so the content fill itself starts at 0, 0 again.
             s.clipL = 10;
             s.clipT = 20;
             s.clipR = 30;
             s.clipB = 40;
         },
         {black, "save", "clipRect 10.00 20.00 160.00 40.00", "translate 10.00 20.00",
          area("160.00 40.00"), "restore"}},
        {"fractional margins",
         [](AppSettings& s) {
             // Margins are not rounded to whole units: 200 − 0.25 = 199.75 wide and 100 − 0.5 =
             // 99.5 high.
             s.clipL = 0.25;
             s.clipB = 0.5;
         },
         {black, "save", "clipRect 0.25 0.00 199.75 99.50", "translate 0.25 0.00",
          area("199.75 99.50"), "restore"}},
        {"margins wider than the surface",
         [](AppSettings& s) {
             // 150 + 60 = 210 exceeds the width of 200, so no area is left. The painter then stops
             // after the black fill, without a save that would need a restore.
             s.clipL = 150;
             s.clipR = 60;
         },
         {black}},
        {"margins exactly as high as the surface",
         [](AppSettings& s) {
             // 60 + 40 = 100 leaves a height of exactly zero, which counts as empty just like a
             // negative one.
             s.clipT = 60;
             s.clipB = 40;
         },
         {black}},
        {"negative and non-numeric margins count as none",
         [](AppSettings& s) {
             // Each value is replaced by zero on its own. The infinite right margin in particular
             // does not count as wider than the surface, which would leave only the black fill;
             // the content gets the full 200 × 100.
             s.clipL = -50;
             s.clipT = std::numeric_limits<double>::quiet_NaN();
             s.clipR = std::numeric_limits<double>::infinity();
         },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          area("200.00 100.00"), "restore"}},
        {"mirror",
         [](AppSettings& s) { s.mirror = true; },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          "translate 200.00 0.00", "scale -1.00 1.00", area("200.00 100.00"), "restore"}},
        // An odd number of quarter turns lays the content out at the area's height × width and
        // turns it about a corner, so that it fills the area.
        {"one quarter turn",
         [](AppSettings& s) { s.rotateQuarterTurns = 1; },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          "translate 200.00 0.00", "rotate 90.00", area("100.00 200.00"), "restore"}},
        {"half a turn",
         [](AppSettings& s) { s.rotateQuarterTurns = 2; },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          "translate 200.00 100.00", "rotate 180.00", area("200.00 100.00"), "restore"}},
        {"four quarter turns do not rotate",
         [](AppSettings& s) { s.rotateQuarterTurns = 4; },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          area("200.00 100.00"), "restore"}},
        {"five quarter turns are one",
         [](AppSettings& s) { s.rotateQuarterTurns = 5; },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          "translate 200.00 0.00", "rotate 90.00", area("100.00 200.00"), "restore"}},
        {"minus one quarter turn is three",
         [](AppSettings& s) { s.rotateQuarterTurns = -1; },
         {black, "save", "clipRect 0.00 0.00 200.00 100.00", "translate 0.00 0.00",
          "translate 0.00 100.00", "rotate 270.00", area("100.00 200.00"), "restore"}},
        {"mirror is set up before the rotation, inside the margins",
         [](AppSettings& s) {
             // The area is 200 − 20 = 180 by 100 − 10 = 90, so the content is 90 × 180. The
             // operation recorded last acts first on the content: its corner 0, 0 is turned in
             // place, moved to 0, 90, mirrored to 180, 90 and shifted by the margin to 200, 90,
             // the area's bottom right corner.
             s.mirror = true;
             s.rotateQuarterTurns = 3;
             s.clipL = 20;
             s.clipB = 10;
         },
         {black, "save", "clipRect 20.00 0.00 180.00 90.00", "translate 20.00 0.00",
          "translate 180.00 0.00", "scale -1.00 1.00", "translate 0.00 90.00", "rotate 270.00",
          area("90.00 180.00"), "restore"}},
    };
    // Red tells the content's fill apart from the black one around it.
    const ProjectionGlobals globals = projectingGlobals().copyWith(
        [](ProjectionGlobals& g) { g.blankColor = Color{0xFFFF0000u}; });
    for (const TransformCase& c : cases) {
        // Fresh settings for each case, so that nothing set by an earlier one carries over.
        AppSettings settings;
        c.change(settings);
        EXPECT_EQ(record(painter(std::nullopt, globals, settings), QSizeF(200, 100)), c.expected)
            << c.name;
    }
}

TEST(ProjectorPainterTransforms, ScrolledContentMovesInsideMarginsThatStayPut) {
    // A 160 × 40 area inside the margins; the content is 150 high and scrolled along its own
    // vertical, the clip unchanged.
    AppSettings settings;
    settings.clipL = 10;
    settings.clipT = 20;
    settings.clipR = 30;
    settings.clipB = 40;
    const std::string black = "fillRect 0.00 0.00 200.00 100.00 #ff000000";
    // The fill has the full content height of 150, although the clip shows only 40 of it.
    const std::string content = "fillRect 0.00 0.00 160.00 150.00 #ff000000";
    struct Case {
        const char* name;
        // Height of the content first, then how far it is scrolled down.
        ContentScroll scroll;
        Ops expected;
    };
    // The offset is limited to content height minus area height, 150 − 40 = 110, so 1e9 ends at a
    // shift of −110. At offset 0 no translate is recorded at all. A height of 12 is below the
    // area's 40 and is raised to it, which leaves nothing to scroll, so the offset 5 is dropped.
    const std::vector<Case> cases = {
        {"at the top",
         {150, 0},
         {black, "save", "clipRect 10.00 20.00 160.00 40.00", "translate 10.00 20.00", content,
          "restore"}},
        {"part way",
         {150, 35.5},
         {black, "save", "clipRect 10.00 20.00 160.00 40.00", "translate 10.00 20.00",
          "translate 0.00 -35.50", content, "restore"}},
        {"past the end: the last part shows",
         {150, 1e9},
         {black, "save", "clipRect 10.00 20.00 160.00 40.00", "translate 10.00 20.00",
          "translate 0.00 -110.00", content, "restore"}},
        {"a content shorter than the area fills the area",
         {12, 5},
         {black, "save", "clipRect 10.00 20.00 160.00 40.00", "translate 10.00 20.00",
          "fillRect 0.00 0.00 160.00 40.00 #ff000000", "restore"}},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        // Painted directly because record() passes no scroll.
        painter(std::nullopt, projectingGlobals(), settings)
            .paint(canvas, QSizeF(200, 100), c.scroll);
        Ops ops;
        for (const QString& op : canvas.operations())
            ops.push_back(op.toStdString());
        EXPECT_EQ(ops, c.expected) << c.name;
    }
}

TEST(ProjectorPainterTransforms, RequiredHeightIsMeasuredForTheContentArea) {
    // A verse that wraps differently at each width, measured on a 400 × 300 surface: with
    // margins and turns it needs what it needs on a plain surface of the content's size.
    const RecTextRecord record{QStringLiteral("1"), QStringLiteral("Title"),
                               QStringList(12, QStringLiteral("a line of words that wraps"))};
    const ProjectionGlobals globals = projectingGlobals().copyWith([](ProjectionGlobals& g) {
        g.fontSize = 30;
        g.autoResize = false;
    });
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        // Size of the plain surface whose required height must come out the same.
        QSizeF plain;
    };
    // The plain sizes are the content sizes on 400 × 300. Margins: 400 − 30 − 50 = 320 by 300 − 20
    // − 10 = 270. One turn swaps the sides to 300 × 400. Three turns with a top margin of 100: the
    // area is 400 × 200, so the content is 200 × 400.
    const std::vector<Case> cases = {
        {"margins",
         [](AppSettings& s) {
             s.clipL = 30;
             s.clipR = 50;
             s.clipT = 20;
             s.clipB = 10;
         },
         {320, 270}},
        {"a quarter turn", [](AppSettings& s) { s.rotateQuarterTurns = 1; }, {300, 400}},
        {"three quarter turns and a margin",
         [](AppSettings& s) {
             s.rotateQuarterTurns = 3;
             s.clipT = 100;
         },
         {200, 400}},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        c.change(settings);
        // The reference is measured rather than written down, so the test does not depend on the
        // metrics of the installed font.
        const double plain = painter(TextFrame{record}, globals).measureRequiredHeight(c.plain);
        EXPECT_DOUBLE_EQ(
            painter(TextFrame{record}, globals, settings).measureRequiredHeight({400, 300}), plain)
            << c.name;
        // A logo frame asks for just the height of its content area, here 270, 400 and 400.
        EXPECT_DOUBLE_EQ(painter(LogoFrame{3}, globals, settings).measureRequiredHeight({400, 300}),
                         c.plain.height())
            << c.name;
    }
    // The widths differ enough to wrap differently.
    EXPECT_NE(painter(TextFrame{record}, globals).measureRequiredHeight({200, 400}),
              painter(TextFrame{record}, globals).measureRequiredHeight({400, 300}));
}

// Uses record(), not contentOps(), since no save, clip or restore follows the black fill when
// there is nothing to draw on.
TEST(ProjectorPainterTransforms, EmptyOrInvalidSurfaceDrawsOnlyTheBlackFill) {
    EXPECT_EQ(record(painter(LogoFrame{80}), QSizeF(0, 0)),
              Ops{"fillRect 0.00 0.00 0.00 0.00 #ff000000"});
    // The negative width becomes 0 in the fill while the valid height of 100 is kept.
    EXPECT_EQ(record(painter(LogoFrame{80}), QSizeF(-5, 100)),
              Ops{"fillRect 0.00 0.00 0.00 100.00 #ff000000"});
}

// --- Pictures ---

TEST(ProjectorPainterImage, PlacesThePictureByMode) {
    const QImage image = distinctPixels(40, 20);
    // Identifies the picture within an operation string, so the expectations also prove that the
    // given picture is the one drawn.
    const std::string key = RecordingCanvas::formatImage(image).toStdString();
    // In the drawImage modes the source is the whole 40 × 20 picture; only the target rectangle
    // differs between them.
    const std::string src = " source=0.00,0.00,40.00,20.00 image=" + key;
    const std::string background = "fillRect 0.00 0.00 100.00 60.00 #ff000000";
    const auto at = [&](const char* target) {
        return std::string("drawImage target=") + target + src;
    };
    // The scale is min(100 / 40, 60 / 20) = 2.5, giving 100 × 50, and the spare height of 10 is
    // split into 5 above and 5 below.
    const Ops fitted = {background, at("0.00,5.00,100.00,50.00")};

    struct Case {
        int mode;
        Ops expected;
    };
    // Mode 0 keeps the picture's own size and centres it: (100 − 40) / 2 = 30 and (60 − 20) / 2 =
    // 20. Mode 2 stretches it over the area without keeping its proportions. The values 9 and −1,
    // which name no mode of their own, fall back to the fitted placement of mode 1.
    const std::vector<Case> cases = {
        {0, {background, at("30.00,20.00,40.00,20.00")}},
        {1, fitted},
        {2, {background, at("0.00,0.00,100.00,60.00")}},
        // One fill with the picture repeated from the top left corner, cut at the area's edge.
        {3, {background, "fillTiled 0.00 0.00 100.00 60.00 image=" + key}},
        {9, fitted},
        {-1, fitted},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contentOps(painter(ImageFrame{image, c.mode}), QSizeF(100, 60)), c.expected)
            << "mode " << c.mode;
}

TEST(ProjectorPainterImage, MirrorTilesFillWithOneMirroredBlock) {
    // The picture and its three mirror images in a 2 × 2 block, one period of the pattern; cut
    // to the area (and a pixel) when a second period would not show anyway.
    const QImage image = distinctPixels(40, 20);
    struct Case {
        QSizeF area;
        const char* block;
    };
    // The full block is 2 × 40 by 2 × 20. Each side is cut to the area rounded up plus one pixel
    // where that is smaller: 30 × 15 gives 31 × 16, and 60.5 × 30 gives 61 + 1 = 62 by 31.
    for (const Case& c :
         {Case{{100, 60}, "80x40"}, Case{{30, 15}, "31x16"}, Case{{60.5, 30}, "62x31"}}) {
        const Ops ops = contentOps(painter(ImageFrame{image, 4}), c.area);
        // An assertion that ends the test, because ops[1] is read below.
        ASSERT_EQ(ops.size(), 2u);
        const std::string area =
            RecordingCanvas::formatRect(QRectF(QPointF(), c.area)).toStdString();
        // rfind with position 0 can match only at the start, so this is a prefix test. What
        // follows the # belongs to the block the painter builds, which the test does not have.
        EXPECT_EQ(ops[1].rfind("fillTiled " + area + " image=" + c.block + "#", 0), 0u) << ops[1];
    }
}

// The wide picture above leaves spare room at top and bottom; this tall one leaves it at the
// sides. (100 − 15) / 2 = 42.5 stays a fraction and is not rounded to a pixel.
TEST(ProjectorPainterImage, FitCentresAlongTheSpareDirection) {
    const QImage tall = distinctPixels(10, 40);
    const Ops ops = contentOps(painter(ImageFrame{tall, 1}), QSizeF(100, 60));
    ASSERT_EQ(ops.size(), 2u);
    // Scale min(10, 1.5) = 1.5: 15 × 60, centred horizontally.
    EXPECT_EQ(ops[1],
              "drawImage target=42.50,0.00,15.00,60.00 source=0.00,0.00,10.00,40.00 image=" +
                  RecordingCanvas::formatImage(tall).toStdString());
}

// A null QImage is 0 × 0. Mode 3 is a telling case because the picture's size is the step of the
// pattern; no tiled fill may be recorded for it.
TEST(ProjectorPainterImage, NullPictureDrawsOnlyTheBackground) {
    EXPECT_EQ(contentOps(painter(ImageFrame{QImage(), 3}), QSizeF(100, 60)),
              Ops{"fillRect 0.00 0.00 100.00 60.00 #ff000000"});
}

TEST(ProjectorPainterImage, BackgroundIsTheBlankColourWhenThePictureStandsForTheBlankScreen) {
    struct Case {
        bool projecting, showBlankPic, isBlankPic;
        const char* expected;
    };
    // Of the combinations listed only the first, projecting with both picture flags off, uses
    // bkColor. The others take blankColor, and with it blankTrans: 50 percent turns its alpha into
    // 80. The bkColor result keeps ff, so blankTrans does not leak into it.
    const std::vector<Case> cases = {
        {true, false, false, "#ff112233"}, {false, false, false, "#80445566"},
        {true, true, false, "#80445566"},  {true, false, true, "#80445566"},
        {false, true, true, "#80445566"},
    };
    for (const Case& c : cases) {
        const ProjectionGlobals globals = ProjectionGlobals{}.copyWith([&](ProjectionGlobals& g) {
            g.bkColor = Color{0xFF112233u};
            g.blankColor = Color{0xFF445566u};
            g.blankTrans = 50;
            g.projecting = c.projecting;
            g.showBlankPic = c.showBlankPic;
            g.isBlankPic = c.isBlankPic;
        });
        // The small picture is drawn as well, but only the first operation, the background, is
        // compared.
        const Ops ops =
            contentOps(painter(ImageFrame{distinctPixels(2, 2), 0}, globals), QSizeF(10, 10));
        // front() on an empty list is undefined, and contentOps() returns an empty one when the
        // frame around the content is wrong.
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.front(), std::string("fillRect 0.00 0.00 10.00 10.00 ") + c.expected)
            << c.projecting << c.showBlankPic << c.isBlankPic;
    }
}

// --- Blank screen, text background, transparency ---

TEST(ProjectorPainterBackground, BlankAndTextFramesFillWithTheirColourAndTransparency) {
    // Two different colours with two different transparencies, so that a mix-up of either pair
    // shows: text takes bkColor with backTrans, the blank screen blankColor with blankTrans. At
    // 100 percent the fill is still recorded, with alpha 00.
    const ProjectionGlobals globals = projectingGlobals().copyWith([](ProjectionGlobals& g) {
        g.bkColor = Color{0xFF0000FFu};
        g.backTrans = 100;
        g.blankColor = Color{0xFF00FF00u};
        g.blankTrans = 50;
    });
    const RecTextRecord record{
        QStringLiteral("1"), QStringLiteral("Title"), {QStringLiteral("line")}};
    // The words are drawn over the background.
    EXPECT_EQ(contentOps(painter(TextFrame{record}, globals), QSizeF(30, 20)).front(),
              "fillRect 0.00 0.00 30.00 20.00 #000000ff");
    // Compares the whole list: apart from its fill a blank frame draws nothing.
    EXPECT_EQ(contentOps(painter(std::nullopt, globals), QSizeF(30, 20)),
              Ops{"fillRect 0.00 0.00 30.00 20.00 #8000ff00"});
}

TEST(ProjectorPainterBackground, TransparencyBecomesAlpha) {
    struct Case {
        // Wider than int, because 4294967295, the largest unsigned 32-bit value, must arrive as it
        // is and not as −1, which would come out opaque instead of invisible.
        qint64 transparency;
        int alpha;
    };
    // Alpha is 255 × (100 − transparency) / 100, rounded to the nearest: 1 gives 252.45 and so
    // 252, 50 gives 127.5 and so 128, 99 gives 2.55 and so 3. Values below 0 or above 100 are
    // limited to the range first.
    const std::vector<Case> cases = {
        {0, 255}, {1, 252}, {25, 191}, {50, 128},         {99, 3},
        {100, 0}, {101, 0}, {-5, 255}, {4294967295LL, 0},
    };
    for (const Case& c : cases) {
        // The colour comes in with alpha 0x40, which is replaced and not multiplied: transparency
        // 0 yields 255.
        const Color result =
            ProjectorPainter::colorWithTransparency(Color{0x40AABBCCu}, c.transparency);
        EXPECT_EQ(result.alpha(), c.alpha) << c.transparency;
        EXPECT_EQ(result.argb & 0x00FFFFFFu, 0x00AABBCCu) << c.transparency;
    }
}

// The recorded fill with alpha 00 must also have no effect in real pixels. White would show at
// once if the transparency were ignored, and magenta if the black fill were left out; the empty
// text frame puts no words over the tested pixel.
TEST(ProjectorPainterBackground, FullyTransparentTextBackgroundLeavesTheBlackFill) {
    const ProjectionGlobals globals = projectingGlobals().copyWith([](ProjectionGlobals& g) {
        g.bkColor = Color{0xFFFFFFFFu};
        g.backTrans = 100;
    });
    const QImage out = render(painter(TextFrame{}, globals), QSize(8, 8));
    EXPECT_EQ(hex(out.pixel(4, 4)), hex(qRgb(0, 0, 0)));
}

// --- Logo ---

TEST(ProjectorPainterLogo, BackgroundFadesInAndOut) {
    struct Case {
        int step;
        int r, g, b;
    };
    // Black up to step 16, rising to the full colour 75, 239, 150 at step 32, held until 48 and
    // falling back to black at 64. In between the channels are cut down to whole numbers: step 17
    // is 1/16 of the way, 4.69, 14.94 and 9.38, hence 4, 14, 9; step 56 is halfway down, 37.5,
    // 119.5 and 75, hence 37, 119, 75.
    const std::vector<Case> cases = {
        {-3, 0, 0, 0},      {0, 0, 0, 0},       {15, 0, 0, 0},      {16, 0, 0, 0},
        {17, 4, 14, 9},     {31, 70, 224, 140}, {32, 75, 239, 150}, {40, 75, 239, 150},
        {47, 75, 239, 150}, {48, 75, 239, 150}, {56, 37, 119, 75},  {63, 4, 14, 9},
        {64, 0, 0, 0},      {80, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectorPainter::debugLogoBackgroundColorForPhase(c.step),
                  Color::fromRgb(quint8(c.r), quint8(c.g), quint8(c.b)))
            << "step " << c.step;
}

TEST(ProjectorPainterLogo, HiddenTitleLeavesOnlyTheBackground) {
    const ProjectionGlobals globals =
        projectingGlobals().copyWith([](ProjectionGlobals& g) { g.hideTitle = true; });
    // Step 40 lies in the held stretch, where 75, 239, 150 is 4bef96.
    EXPECT_EQ(contentOps(painter(LogoFrame{40}, globals), QSizeF(300, 200)),
              Ops{"fillRect 0.00 0.00 300.00 200.00 #ff4bef96"});
    // Step 80 is where the tests below find title and version after the fill, so their absence
    // here comes from hideTitle alone.
    EXPECT_EQ(contentOps(painter(LogoFrame{80}, globals), QSizeF(300, 200)),
              Ops{"fillRect 0.00 0.00 300.00 200.00 #ff000000"});
}

TEST(ProjectorPainterLogo, TitleAndVersionAreCentredBelowTheMiddle) {
    const QSizeF size(1000, 500);
    const Ops ops = contentOps(painter(LogoFrame{80}), size);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], "fillRect 0.00 0.00 1000.00 500.00 #ff000000");

    // The two blocks repeat the type the painter is expected to choose, so that their measured
    // size gives the expected positions. 64 and 24 pixels are 6.4 and 2.4 times a titleSize of 10,
    // and 900 is 90 percent of the width.
    TextBlock title;
    title.text = kTitle;
    title.pixelSize = 64;
    title.weight = 700;
    title.italic = true;
    title.maxWidth = 900;
    title.alignment = TextBlock::Alignment::Center;
    TextBlock version;
    version.text = kVersion;
    version.pixelSize = 24;
    version.maxWidth = 900;
    version.alignment = TextBlock::Alignment::Center;
    const QSizeF titleSize = measureTextBlock(title);
    const QSizeF versionSize = measureTextBlock(version);
    // Guards against measures near zero, with which the positions computed from them below would
    // prove little.
    ASSERT_GT(titleSize.width(), 100.0);
    ASSERT_GT(titleSize.height(), 64.0);

    const auto n = [](double v) { return RecordingCanvas::formatNumber(v).toStdString(); };
    // Centred by its measured width, with the top at 0.42 × 500 = 210.
    EXPECT_EQ(ops[1], "drawText " + n((1000 - titleSize.width()) / 2) +
                          " 210.00 \"Lanternix\" font=\"DejaVu Sans\" px=64.00 weight=700 italic "
                          "color=#ff434ece maxWidth=900.00 align=center "
                          "shadow=#ff404040,5.00,5.00,10.00");
    // The version line starts 12 pixels below the measured bottom of the title and is centred by
    // its own width.
    EXPECT_EQ(ops[2], "drawText " + n((1000 - versionSize.width()) / 2) + " " +
                          n(210 + titleSize.height() + 12) +
                          " \"Version 0.1.0\" font=\"DejaVu Sans\" px=24.00 weight=400 "
                          "color=#b3ffffff maxWidth=900.00 align=center "
                          "shadow=#ff404040,2.00,2.00,3.00");
}

TEST(ProjectorPainterLogo, SmallTitleSizesUseTheEightPixelFloor) {
    const ProjectionGlobals globals =
        projectingGlobals().copyWith([](ProjectionGlobals& g) { g.titleSize = 1; });
    // Each line is raised to the floor separately, so both end at the same size and the version
    // line loses its usual proportion to the title.
    const Ops ops = contentOps(painter(LogoFrame{80}, globals), QSizeF(400, 300));
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_NE(ops[1].find(" px=8.00 "), std::string::npos) << ops[1]; // max(6.4, 8)
    EXPECT_NE(ops[2].find(" px=8.00 "), std::string::npos) << ops[2]; // max(2.4, 8)
}

// One drawn text of the logo, read back from its recorded operation.
struct DrawnText {
    // The defaults also stand for an operation that is not a drawText; the empty text then fails
    // the caller's comparison.
    double x = 0.0, y = 0.0, px = 0.0;
    QString text;
};

// Reads the position from the second and third word, which come before the quoted text and so do
// not shift with it.
DrawnText drawnText(const std::string& op) {
    const QString line = QString::fromStdString(op);
    const QStringList words = line.split(QLatin1Char(' '));
    DrawnText drawn;
    if (words.size() < 4 || words[0] != QLatin1String("drawText"))
        return drawn;
    drawn.x = words[1].toDouble();
    drawn.y = words[2].toDouble();
    // Taken from between the first two quotation marks, because the text may contain spaces and
    // would be torn apart in words. A quotation mark inside the text would cut it short.
    drawn.text = line.section(QLatin1Char('"'), 1, 1);
    // The place of px= depends on how many words the text has, so it is found by its prefix
    // instead of by index.
    for (const QString& word : words) {
        if (word.startsWith(QLatin1String("px=")))
            drawn.px = word.mid(3).toDouble();
    }
    return drawn;
}

TEST(ProjectorPainterLogo, LargeTitleSizesShrinkUntilBothLinesFitOnTheScreen) {
    struct Case {
        const char* name;
        quint32 titleSize;
        int turns;
        QString title;
    };
    // 6.4 × 25 asks for 160 pixels and 6.4 × 40 for 256; the largest titleSize runs into a cap of
    // 4096. The portrait and long-title cases make the width the scarce side rather than the
    // height.
    const std::vector<Case> cases = {
        {"titleSize 25", 25, 0, kTitle},
        {"titleSize 40", 40, 0, kTitle},
        {"titleSize 40, turned to portrait", 40, 1, kTitle},
        {"largest titleSize", 4294967295u, 0, kTitle},
        {"a long title", 40, 0, QStringLiteral("Lumora Ravedu, the projection of the songs")},
    };
    const QSizeF surface(1280, 720);
    for (const Case& c : cases) {
        const ProjectionGlobals globals =
            projectingGlobals().copyWith([&](ProjectionGlobals& g) { g.titleSize = c.titleSize; });
        AppSettings settings;
        settings.rotateQuarterTurns = c.turns;
        const ProjectorPainter p(LogoFrame{80}, globals, settings, c.title, kVersion);
        // 1280 × 720, or 720 × 1280 for the turned case. The limits below apply to this size and
        // not to that of the surface.
        const QSizeF content = ProjectorPainter::contentSize(settings, surface);
        const Ops ops = record(p, surface);
        ASSERT_GE(ops.size(), 3u) << c.name;
        // Counted from the end, where restore comes last, the version line before it and the title
        // before that. The turned case has additional transform operations at the front, so
        // indices from the start would not fit all cases.
        const DrawnText title = drawnText(ops[ops.size() - 3]);
        const DrawnText version = drawnText(ops[ops.size() - 2]);
        ASSERT_EQ(title.text, c.title) << c.name;
        ASSERT_EQ(version.text, kVersion) << c.name;

        // Measured at the size that was really drawn, read back from the recording, with the
        // weight and slant the painter gives the title.
        TextBlock titleBlock;
        titleBlock.text = c.title;
        titleBlock.pixelSize = title.px;
        titleBlock.weight = 700;
        titleBlock.italic = true;
        TextBlock versionBlock;
        versionBlock.text = kVersion;
        versionBlock.pixelSize = version.px;
        const QSizeF titleExtent = measureTextBlock(titleBlock);
        const QSizeF versionExtent = measureTextBlock(versionBlock);
        // A single letter in the same type gives the height of one line at this size.
        TextBlock oneLine = titleBlock;
        oneLine.text = QStringLiteral("L");
        // Each on one line, within 90 % of the width, the title still at 0.42 of the height,
        // the version line below it and 12 pixels clear of the bottom edge.
        EXPECT_DOUBLE_EQ(titleExtent.height(), measureTextBlock(oneLine).height()) << c.name;
        EXPECT_LE(titleExtent.width(), 0.9 * content.width()) << c.name;
        EXPECT_LE(versionExtent.width(), 0.9 * content.width()) << c.name;
        // Recorded numbers carry two decimals, hence the tolerance of 0.01. On the upright surface
        // this is 0.42 × 720 = 302.4.
        EXPECT_NEAR(title.y, 0.42 * content.height(), 0.01) << c.name;
        EXPECT_NEAR(version.y, title.y + titleExtent.height() + 12, 0.01) << c.name;
        EXPECT_LE(version.y + versionExtent.height(), content.height() - 12 + 0.01) << c.name;
        // Shrunk together, the version line keeps its proportion to the title, and no more than
        // needed: unless at the asked size, one of the limits is nearly reached.
        EXPECT_NEAR(version.px / title.px, 2.4 / 6.4, 0.01) << c.name;
        // The height left for the two lines: below the title's top, less 12 pixels between them
        // and 12 at the bottom edge. Upright this is 720 − 302.4 − 24 = 393.6.
        const double room = content.height() - title.y - 24;
        // True when nothing was shrunk and the title has the size asked for, after the cap of
        // 4096.
        const bool asked = title.px == std::min(6.4 * c.titleSize, 4096.0);
        // Within 5 percent of the width limit, upright 0.95 × 0.9 × 1280 = 1094.4, or of the
        // height. Without this check a painter that shrank the title far too much would still pass
        // all the limits above.
        const bool tight = titleExtent.width() > 0.95 * 0.9 * content.width() ||
                           titleExtent.height() + versionExtent.height() > 0.95 * room;
        EXPECT_TRUE(asked || tight) << c.name << ": px " << title.px;
    }
}

TEST(ProjectorPainterLogo, DrawsTitleWithShadowAndNothingAboveIt) {
    // At step 80 the logo background is black again, so any other colour in the image comes from
    // the title, the version line or their shadows.
    const QImage out = render(painter(LogoFrame{80}), QSize(600, 400));
    // The title starts at y = 168; blur and offset reach at most ~20 px above it.
    for (int y = 0; y < 140; y += 3)
        for (int x = 0; x < 600; x += 3)
            ASSERT_EQ(hex(out.pixel(x, y)), hex(qRgb(0, 0, 0))) << x << "," << y;

    TextBlock title;
    title.text = kTitle;
    title.pixelSize = 64;
    title.weight = 700;
    title.italic = true;
    title.maxWidth = 540;
    const QSizeF extent = measureTextBlock(title);
    // Where the title must lie: centred by its measured width, with its top at 0.42 × 400 = 168.
    const QRect titleRect(int((600 - extent.width()) / 2), 168, int(extent.width()),
                          int(extent.height()));
    // Counts only pixels of the exact title colour. Smoothed glyph edges are blended with what
    // lies behind them and do not count, so the threshold is a loose lower bound.
    int titlePixels = 0;
    for (int y = titleRect.top(); y <= titleRect.bottom(); ++y)
        for (int x = titleRect.left(); x <= titleRect.right(); ++x)
            titlePixels += out.pixel(x, y) == qRgb(0x43, 0x4E, 0xCE);
    EXPECT_GT(titlePixels, 200);

    // To the right of the title only the soft grey shadow can be.
    int shadowPixels = 0;
    for (int y = titleRect.top(); y <= titleRect.bottom(); ++y) {
        // Starts 3 pixels clear of the measured edge to keep glyph edges out, and stays within the
        // reach of a shadow shifted by 5 and blurred by 10.
        for (int x = titleRect.right() + 3; x < titleRect.right() + 14; ++x) {
            const QRgb p = out.pixel(x, y);
            // The shadow colour 404040 over black gives equal channels of at most 0x40. The
            // title's blue is far stronger than its red, so title colour in this strip breaks the
            // equality.
            EXPECT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) <= 0x40)
                << hex(p) << " at " << x << "," << y;
            shadowPixels += qRed(p) > 0;
        }
    }
    // Needed because plain black passes the grey test too; without it a missing shadow would go
    // unnoticed.
    EXPECT_GT(shadowPixels, 20);
}

// --- Golden pixels through QPainter ---

TEST(ProjectorPainterPixels, MirrorTilesShowTheFourOrientationsOfThePicture) {
    // A 4 × 2 picture on an 8 × 4 surface shows exactly one period of the pattern, each
    // orientation once and uncut.
    const QImage image = distinctPixels(4, 2);
    const QImage out = render(painter(ImageFrame{image, 4}), QSize(8, 4));
    // In cell order: upright at top left, flipped sideways at top right, flipped upside down at
    // bottom left, and both at bottom right, which is the same as half a turn.
    const QImage expected[4] = {image, image.mirrored(true, false), image.mirrored(false, true),
                                image.transformed(QTransform().rotate(180))};
    for (int cell = 0; cell < 4; ++cell) {
        // Cells are numbered row by row: cell 3 starts at x = (3 % 2) × 4 = 4 and y = (3 / 2) × 2
        // = 2.
        const QImage got = out.copy(QRect((cell % 2) * 4, (cell / 2) * 2, 4, 2));
        // QImage equality also requires the same format, and a transformed image may come back in
        // another one, so the expected picture is converted first.
        EXPECT_EQ(got, expected[cell].convertToFormat(got.format())) << "cell " << cell;
    }
}

TEST(ProjectorPainterPixels, TilesAreCutAtTheClippedAreaEdge) {
    const QImage image = distinctPixels(3, 2);
    AppSettings settings;
    // Leaves 8 of the 10 columns. With tiles 3 wide and 2 high the third tile is cut after two
    // columns and the last row of tiles after one line, so both edges cut through a tile.
    settings.clipR = 2;
    const QImage out =
        render(painter(ImageFrame{image, 3}, projectingGlobals(), settings), QSize(10, 5));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Column 7 shows picture column 7 % 3 = 1; columns 8 and 9 lie in the margin and keep
            // the black fill.
            const QRgb expected = x < 8 ? image.pixel(x % 3, y % 2) : qRgb(0, 0, 0);
            EXPECT_EQ(hex(out.pixel(x, y)), hex(expected)) << x << "," << y;
        }
    }
}

TEST(ProjectorPainterPixels, TinyPictureTiledOverALargeAreaKeepsTheMirrorPattern) {
    // 150 × 100 tiles: far more than are drawn one by one.
    const QImage image = distinctPixels(2, 2);
    // Indexed by adding 1 for an odd tile column and 2 for an odd tile row.
    const QImage variants[4] = {image, image.mirrored(true, false), image.mirrored(false, true),
                                image.mirrored(true, true)};
    const QImage out = render(painter(ImageFrame{image, 4}), QSize(300, 200));
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            // At x = 2, y = 3 the tile is column 1, row 1, so the variant is 1 + 2 × 1 = 3,
            // flipped both ways, and its pixel is 0, 1.
            const int variant = (x / 2) % 2 + 2 * ((y / 2) % 2);
            // Stops at the first wrong pixel; a shifted pattern would otherwise report many
            // thousands of the 60000.
            ASSERT_EQ(hex(out.pixel(x, y)), hex(variants[variant].pixel(x % 2, y % 2)))
                << x << "," << y;
        }
    }
}

TEST(ProjectorPainterPixels, TurnedAndMirroredPicturesFillTheClippedAreaWhole) {
    // A 10 × 7 area at (2, 1) on a 13 × 9 surface: odd sides, so turning about the centre would
    // land between pixels. The picture has the content's size, so fitting it draws it 1:1 and
    // every pixel of it, corners included, must show, turned, without anything else in the area.
    AppSettings settings;
    settings.clipL = 2;
    settings.clipT = 1;
    settings.clipR = 1;
    settings.clipB = 1;
    const QSize surface(13, 9);
    const QRect area(2, 1, 10, 7);
    for (int turns = 0; turns < 4; ++turns) {
        for (const bool mirror : {false, true}) {
            settings.rotateQuarterTurns = turns;
            settings.mirror = mirror;
            // The area is 13 − 2 − 1 = 10 by 9 − 1 − 1 = 7, and an odd number of turns swaps the
            // sides of the content.
            const QSizeF content = ProjectorPainter::contentSize(settings, QSizeF(surface));
            ASSERT_EQ(content, turns % 2 ? QSizeF(7, 10) : QSizeF(10, 7));
            const QImage image = distinctPixels(int(content.width()), int(content.height()));
            // Turned first and mirrored afterwards. The painter sets up the mirror before the
            // rotation, which acts on the content in the same order; swapping the two here would
            // give a different picture for odd turns.
            QImage expected = image.transformed(QTransform().rotate(90.0 * turns));
            if (mirror)
                expected = expected.mirrored(true, false);
            // The lookups below index the expected picture with positions inside the area, so the
            // two sizes must agree.
            ASSERT_EQ(expected.size(), area.size());

            const QImage out =
                render(painter(ImageFrame{image, 1}, projectingGlobals(), settings), surface);
            const std::string name =
                std::to_string(turns) + " quarter turns" + (mirror ? ", mirrored" : "");
            for (int y = 0; y < surface.height(); ++y) {
                for (int x = 0; x < surface.width(); ++x) {
                    const QRgb want = area.contains(x, y)
                                          ? expected.pixel(x - area.left(), y - area.top())
                                          : qRgb(0, 0, 0);
                    EXPECT_EQ(hex(out.pixel(x, y)), hex(want)) << name << " at " << x << "," << y;
                }
            }
            // The transform that maps the content to the surface agrees with the drawing.
            const QTransform toSurface =
                ProjectorPainter::contentToSurface(settings, QSizeF(surface));
            for (const QPoint corner :
                 {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                  QPoint(image.width() - 1, image.height() - 1)}) {
                // Maps the centre of a pixel, not its corner, which lands on a pixel border after
                // a turn. With one turn the point 0, 0 maps to 12, 1, just outside the area, while
                // 0.5, 0.5 maps to 11.5, 1.5 and so to pixel 11, 1.
                const QPointF at = toSurface.map(QPointF(corner) + QPointF(0.5, 0.5));
                EXPECT_EQ(hex(out.pixel(int(std::floor(at.x())), int(std::floor(at.y())))),
                          hex(image.pixel(corner)))
                    << name << ", corner " << corner.x() << "," << corner.y();
            }
        }
    }
}

TEST(ProjectorPainterPixels, TilesMeetWithoutSeamsAtFractionalPositions) {
    // A solid tile over a blue background: any blue inside the area is a seam between tiles.
    QImage tile(3, 2, QImage::Format_ARGB32);
    // One plain colour looks the same in every orientation, so the same check serves modes 3 and
    // 4.
    tile.fill(qRgb(200, 30, 30));
    const ProjectionGlobals globals =
        projectingGlobals().copyWith([](ProjectionGlobals& g) { g.bkColor = Color{0xFF0000FFu}; });
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        double devicePixelRatio;
    };
    const std::vector<Case> cases = {
        {"half-pixel margins",
         [](AppSettings& s) {
             s.clipL = 0.5;
             s.clipT = 0.5;
         },
         1.0},
        {"mirrored, with half-pixel margins",
         [](AppSettings& s) {
             s.mirror = true;
             s.clipL = 0.5;
             s.clipT = 0.5;
         },
         1.0},
        {"a quarter turn of an area with odd sides",
         [](AppSettings& s) {
             s.clipL = 1;
             s.rotateQuarterTurns = 1;
         },
         1.0},
        {"a fractional device pixel ratio", [](AppSettings&) {}, 1.5},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        c.change(settings);
        for (const int mode : {3, 4}) {
            const ProjectorPainter p = painter(ImageFrame{tile, mode}, globals, settings);
            const QSize logical(41, 28);
            // QSize rounds the product to whole pixels: 41 × 1.5 = 61.5 becomes 62.
            QImage target(logical * c.devicePixelRatio, QImage::Format_ARGB32);
            // Set before the QPainter is created, which then draws in logical units: at 1.5 a tile
            // 3 wide covers 4.5 device pixels, and tile borders fall inside pixels.
            target.setDevicePixelRatio(c.devicePixelRatio);
            target.fill(Qt::magenta);
            QPainter qp(&target);
            QPainterCanvas canvas(qp);
            p.paint(canvas, QSizeF(logical));
            qp.end();
            // Pixels fully inside the area, away from its possibly blended edge.
            const QRectF area = QTransform::fromScale(c.devicePixelRatio, c.devicePixelRatio)
                                    .mapRect(QRectF(settings.clipL, settings.clipT,
                                                    logical.width() - settings.clipL,
                                                    logical.height() - settings.clipT));
            int seams = 0;
            // Only whole pixels of the area are visited: a left edge at 0.5 starts the loop at
            // column 1, and a right edge at 61.5 ends it at column 60. The half-covered pixels are
            // a blend even when the tiles meet perfectly.
            for (int y = int(std::ceil(area.top())); y < int(area.bottom()); ++y)
                for (int x = int(std::ceil(area.left())); x < int(area.right()); ++x)
                    seams += qBlue(target.pixel(x, y)) != 30 || qRed(target.pixel(x, y)) != 200;
            EXPECT_EQ(seams, 0) << c.name << ", mode " << mode;
        }
    }
}

// --- Repaint decision ---

TEST(ProjectorPainterRepaint, ComparesFramesByKindAndSettingsThatAffectDrawing) {
    const RecTextRecord record{QStringLiteral("1"),
                               QStringLiteral("Title"),
                               {QStringLiteral("first"), QStringLiteral("second")}};
    const QImage picture = distinctPixels(3, 3);
    // Copying a QImage shares its pixel data, whereas picture.copy() below makes new data with
    // equal content.
    const QImage sharedPicture = picture; // the same picture object, shared
    const ProjectorPainter text = painter(TextFrame{record});

    // Each of these helpers changes one thing against the painter held in text, so a repaint can
    // be put down to that change alone.
    const auto withGlobals = [&](std::function<void(ProjectionGlobals&)> change) {
        return painter(TextFrame{record}, projectingGlobals().copyWith(change));
    };
    const auto withSettings = [&](std::function<void(AppSettings&)> change) {
        AppSettings settings;
        change(settings);
        return painter(TextFrame{record}, projectingGlobals(), settings);
    };
    const auto withLines = [&](QStringList lines) {
        RecTextRecord changed = record;
        changed.lines = lines;
        return painter(TextFrame{changed});
    };

    struct Case {
        const char* name;
        // The decision is asked of the new painter, with the one painted before as its argument.
        ProjectorPainter old;
        ProjectorPainter now;
        bool repaint;
    };
    // Text records are compared by value, so an equal but separate record needs no repaint.
    // Pictures are compared by identity: an equal copy does repaint. The globals count even where
    // this kind of frame does not use them, as blankTrans shows for a text frame, whose background
    // takes backTrans.
    const std::vector<Case> cases = {
        {"equal but separate text record", text, painter(TextFrame{RecTextRecord(record)}), false},
        {"changed line", text, withLines({QStringLiteral("first"), QStringLiteral("2nd")}), true},
        {"extra line", text,
         withLines({QStringLiteral("first"), QStringLiteral("second"), QString()}), true},
        {"changed title", text,
         painter(TextFrame{RecTextRecord{record.firstLine, QStringLiteral("Other"), record.lines}}),
         true},
        {"changed first line", text,
         painter(TextFrame{RecTextRecord{QStringLiteral("2"), record.title, record.lines}}), true},
        {"changed wordToHighlight", text, withGlobals([](auto& g) { g.wordToHighlight = 3; }),
         true},
        {"changed fontName", text, withGlobals([](auto& g) { g.fontName = QStringLiteral("X"); }),
         true},
        {"changed blankTrans", text, withGlobals([](auto& g) { g.blankTrans = 1; }), true},
        {"both blank", painter(std::nullopt), painter(std::nullopt), false},
        {"blank after text", text, painter(std::nullopt), true},
        {"text after blank", painter(std::nullopt), text, true},
        {"logo after text", text, painter(LogoFrame{0}), true},
        {"same logo step", painter(LogoFrame{5}), painter(LogoFrame{5}), false},
        {"next logo step", painter(LogoFrame{5}), painter(LogoFrame{6}), true},
        {"same picture object", painter(ImageFrame{picture, 1}),
         painter(ImageFrame{sharedPicture, 1}), false},
        {"equal copy of the picture", painter(ImageFrame{picture, 1}),
         painter(ImageFrame{picture.copy(), 1}), true},
        {"same picture, other mode", painter(ImageFrame{picture, 1}),
         painter(ImageFrame{picture, 3}), true},
        {"settings that do not draw", text, withSettings([](AppSettings& s) {
             // None of these may cause a repaint. The bkColor here belongs to the settings; the
             // background that is drawn comes from the bkColor of the globals.
             s.port = 9999;
             s.mqttUser = QStringLiteral("someone");
             s.bkColor = Color{0xFF123456u};
             s.projAutoSize = false;
             s.receiverShowHighlight = false;
             s.borderToClip = true;
         }),
         false},
        {"clipL", text, withSettings([](AppSettings& s) { s.clipL = 1; }), true},
        {"clipT", text, withSettings([](AppSettings& s) { s.clipT = 1; }), true},
        {"clipR", text, withSettings([](AppSettings& s) { s.clipR = 1; }), true},
        {"clipB", text, withSettings([](AppSettings& s) { s.clipB = 1; }), true},
        {"mirror", text, withSettings([](AppSettings& s) { s.mirror = true; }), true},
        {"rotation", text, withSettings([](AppSettings& s) { s.rotateQuarterTurns = 1; }), true},
        {"chords allowed", text, withSettings([](AppSettings& s) { s.receiverUseAkkord = false; }),
         true},
        {"notation allowed", text, withSettings([](AppSettings& s) { s.receiverUseKotta = false; }),
         true},
        {"logo title", text,
         ProjectorPainter(TextFrame{record}, projectingGlobals(), {}, QStringLiteral("Other"),
                          kVersion),
         true},
        {"version line", text,
         ProjectorPainter(TextFrame{record}, projectingGlobals(), {}, kTitle,
                          QStringLiteral("Version 2")),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.now.shouldRepaint(c.old), c.repaint) << c.name;
}

// --- A text frame kept as a picture of device pixels ---

namespace {

// One verse that mixes plain words, chords, notation and a soft break, so that much of the drawing
// overlaps. The layer tests and the notation cases of the strip test share it.
RecTextRecord songWithChordsAndNotation() {
    return RecTextRecord{
        QStringLiteral("1"),
        QStringLiteral("Áldjad, lelkem"),
        {QStringLiteral("\\GD;Áldjad, \\GA;lelkem, az \\GHm;Urat, \\GG;dicsérd \\GA;szent "
                        "ne\\GD;vét,"),
         QStringLiteral("\\KkGE1u3r41d;A\\Kr22g;ma\\K(x[xr82h2g]x)x;zing \\Kr22H;grace, "
                        "\\Kr42a;how \\Kr22g;sweet \\K|1;"),
         QStringLiteral("\\GG;ki a \\GD;földet \\GEm;megte\\GA;remtet\\-te és \\GD;minden "
                        "\\GA7;népét.")}};
}

// Paints `frame` three times, each through a new painter sharing one measurer and one set of
// caches, as the window repaints an unchanged frame: the first paint draws it, the second keeps
// it as a picture, the third only puts that picture.
std::vector<QImage> threePaints(const TextFrame& frame, const ProjectionGlobals& globals,
                                const AppSettings& settings, QSize size, QImage::Format format,
                                ContentScroll scroll = {}) {
    // Declared outside the loop because the painters only get pointers to them. The caches are
    // what lets a later painter know that the same frame was painted before; a new set each time
    // would make every paint a first one.
    const QtTextMeasurer measurer;
    TextLayoutCaches caches;
    std::vector<QImage> out;
    for (int i = 0; i < 3; ++i) {
        // A fresh magenta target each round, so a paint cannot pass by leaving the pixels of the
        // one before in place.
        QImage target(size, format);
        target.fill(Qt::magenta);
        QPainter qp(&target);
        QPainterCanvas canvas(qp);
        ProjectorPainter(frame, globals, settings, kTitle, kVersion, &measurer, &caches)
            .paint(canvas, QSizeF(size), scroll);
        qp.end();
        out.push_back(target);
    }
    return out;
}

} // namespace

TEST(ProjectorPainterLayer, TheKeptPictureHasThePixelsOfTheFrameDrawnDirectly) {
    // Notation is drawn without its glyph images here (loading them would change the other
    // tests of this program); its heads, staff and stems still overlap as they do with them.
    const ProjectionGlobals song = projectingGlobals().copyWith([](ProjectionGlobals& g) {
        g.fontSize = 60;
        g.autoResize = true;
        g.useAkkord = true;
        g.useKotta = true;
        g.wordToHighlight = 5;
        g.bkColor = Color{0xFF102040u};
    });
    struct Case {
        const char* name;
        ProjectionGlobals globals;
        std::function<void(AppSettings&)> settings;
        QSize size;
        // These two defaults let a case leave out format and scroll when it is not about them.
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
        ContentScroll scroll = {};
    };
    // The kept picture must match on every kind of target: with and without alpha, with a
    // background that lets the black fill through, and at fractional positions, where smoothed
    // edges depend on the exact offset. In the scrolled case the offset of 37.5 is below the limit
    // 700 − (450 − 20) = 270, so it is applied in full.
    const std::vector<Case> cases = {
        {"chords and notation", song, [](AppSettings&) {}, QSize(960, 540)},
        {"on a surface without alpha", song, [](AppSettings&) {}, QSize(960, 540),
         QImage::Format_RGB32},
        {"inverted notation, see-through background", song.copyWith([](ProjectionGlobals& g) {
             g.inverzKotta = true;
             g.backTrans = 40;
         }),
         [](AppSettings&) {}, QSize(960, 540)},
        {"turned, mirrored, half-pixel margins", song,
         [](AppSettings& s) {
             s.rotateQuarterTurns = 1;
             s.mirror = true;
             s.clipL = 10.5;
             s.clipT = 3.25;
             s.clipB = 7;
         },
         QSize(641, 361)},
        {"scrolled by a fraction of a pixel",
         song.copyWith([](ProjectionGlobals& g) { g.autoResize = false; }),
         [](AppSettings& s) { s.clipT = 20; }, QSize(800, 450), QImage::Format_ARGB32_Premultiplied,
         ContentScroll{700, 37.5}},
        {"4K", song, [](AppSettings&) {}, QSize(3840, 2160)},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        c.settings(settings);
        const std::vector<QImage> paints =
            threePaints(TextFrame{songWithChordsAndNotation()}, c.globals, settings, c.size,
                        c.format, c.scroll);
        // Compared as a bool, exactly and without tolerance. The first paint is the reference, as
        // it is drawn straight onto the surface.
        EXPECT_TRUE(paints[1] == paints[0]) << c.name << ": the paint that keeps the picture";
        EXPECT_TRUE(paints[2] == paints[0]) << c.name << ": the paint that puts it";
    }
}

TEST(ProjectorPainterLayer, ARepaintOfAnUnchangedFrameDrawsNoGlyph) {
    const ProjectionGlobals globals = projectingGlobals().copyWith([](ProjectionGlobals& g) {
        g.fontSize = 60;
        g.useAkkord = true;
    });
    const TextFrame frame{songWithChordsAndNotation()};
    const QtTextMeasurer measurer;
    TextLayoutCaches caches;
    // Makes a new canvas and a new painter on each call, so the counts belong to one paint alone;
    // only the measurer and the caches outside carry over. Returns the layer operations and the
    // number of text operations.
    const auto paint = [&](const ProjectionGlobals& g, ContentScroll scroll = {}) {
        RecordingCanvas canvas(/*takesLayers=*/true);
        ProjectorPainter(frame, g, AppSettings{}, kTitle, kVersion, &measurer, &caches)
            .paint(canvas, QSizeF(960, 540), scroll);
        QStringList layers;
        int glyphRuns = 0;
        for (const QString& op : canvas.operations()) {
            if (op.startsWith(QLatin1String("drawLayer")))
                layers << op;
            glyphRuns += op.startsWith(QLatin1String("drawParagraph")) ||
                         op.startsWith(QLatin1String("drawText"));
        }
        return std::pair(layers, glyphRuns);
    };
    // The order of the calls is the test: first, second and third paint of the same frame against
    // the same caches.
    const auto [firstLayers, firstGlyphs] = paint(globals);
    EXPECT_TRUE(firstLayers.isEmpty()) << "a frame painted once is drawn onto the surface";
    EXPECT_GT(firstGlyphs, 3);

    const auto [secondLayers, secondGlyphs] = paint(globals);
    ASSERT_EQ(secondLayers.size(), 1);
    // The layer sits at 0, 0 and has the size of the whole surface. What follows the # tells one
    // picture from another.
    EXPECT_TRUE(secondLayers[0].startsWith(QLatin1String("drawLayer 0 0 image=960x540#")))
        << secondLayers[0].toStdString();
    EXPECT_EQ(secondGlyphs, 0);
    const auto [thirdLayers, thirdGlyphs] = paint(globals);
    // The operations are equal including the part after the #, so the third paint reuses the
    // picture and does not build an equal one.
    EXPECT_EQ(thirdLayers, secondLayers) << "the very picture kept before";
    EXPECT_EQ(thirdGlyphs, 0);

    // Another background colour is another picture: drawn first, kept when painted again.
    const ProjectionGlobals other =
        globals.copyWith([](ProjectionGlobals& g) { g.bkColor = Color{0xFF400000u}; });
    // This paint is also a needed step: it is the first with the new colour, without which the
    // next one would not be the second and would put no layer.
    EXPECT_GT(paint(other).second, 3);
    const auto [otherLayers, otherGlyphs] = paint(other);
    ASSERT_EQ(otherLayers.size(), 1);
    // A picture kept under the old colour must not be put for the new one.
    EXPECT_NE(otherLayers[0], secondLayers[0]);
    EXPECT_EQ(otherGlyphs, 0);
}

// --- Bands on several threads ---

TEST(ProjectorPainterStrips, BandsDrawnOnSeveralThreadsGiveThePixelsOfOneThread) {
    // Large type with every style the text painter draws (bold, italic, underline, strike-out,
    // ties, a soft-hyphen break, chords, the progress highlight), and notation with its glyph
    // shapes, beams and slurs, which bands must not cut.
    const RecTextRecord styled{
        QStringLiteral("1"),
        QStringLiteral("\\BÁldjad\\b, \\Ilelkem\\i"),
        {QStringLiteral("\\GD;Áldjad, \\GA;\\Ulelkem\\u, az \\GHm;\\SUrat\\s, \\GG;\\(dicsérd "
                        "\\GA;szent\\) ne\\GD;vét,"),
         QStringLiteral("\\GG;ki a \\GD;\\B\\Iföldet\\i\\b \\GEm;megte\\GA;remtet\\-te és "
                        "\\GD;minden \\GA7;népét, AVATAR Te ffi."),
         QStringLiteral("\\GHm;Hűsé\\-ge \\GF+m;nem fogy \\GG;el so\\GD;ha, \\GEm;szava "
                        "\\GA;örök \\GD;kő.")}};
    // Fills with a highlight and a coloured background add edges and blends that must fall the
    // same way in bands.
    const ProjectionGlobals large = projectingGlobals().copyWith([](ProjectionGlobals& g) {
        g.fontSize = 100;
        g.autoResize = true;
        g.useAkkord = true;
        g.wordToHighlight = 6;
        g.bkColor = Color{0xFF102040u};
        g.hiColor = Color{0xFFFFD166u};
    });
    // Starts from the large settings, so highlight and colours stay and only size and notation
    // differ.
    const ProjectionGlobals notation = large.copyWith([](ProjectionGlobals& g) {
        g.fontSize = 72;
        g.useKotta = true;
        g.inverzKotta = true;
    });
    // Pictures as large as the screen, enlarged (drawn in bands) and reduced (which Qt reduces
    // from the part it shows, so bands must not cut them), and the blank screen.
    QImage photo(1920, 1080, QImage::Format_RGB32);
    // Red rises along x, green along y, and blue changes from pixel to pixel, so a band that is
    // shifted or scaled a little differently shows up in the comparison.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 1920, y * 255 / 1080, (x ^ y) & 0xFF));
    // Larger than the 3840 × 2160 surface on both sides: fitting scales it by min(3840 / 5000,
    // 2160 / 3000) = 0.72, while the photo is enlarged by 3840 / 1920 = 2.
    const QImage reduced = photo.scaled(5000, 3000);
    const ProjectionGlobals pictureGlobals =
        projectingGlobals().copyWith([](ProjectionGlobals& g) { g.bkColor = Color{0xFF202020u}; });
    // The area becomes 3829.5 × 2149.75, so the edges of the content do not fall on pixel borders
    // while the bands are cut.
    const auto turned = [](AppSettings& s) {
        s.rotateQuarterTurns = 3;
        s.mirror = true;
        s.clipL = 10.5;
        s.clipT = 3.25;
        s.clipB = 7;
    };
    struct Case {
        const char* name;
        OptionalFrame frame;
        ProjectionGlobals globals;
        QSize size;
        QImage::Format format;
        std::function<void(AppSettings&)> settings = [](AppSettings&) {};
        // False only for the reduced picture, which has to be drawn whole.
        bool inBands = true;
    };
    const std::vector<Case> cases = {
        {"large type at 1080p", TextFrame{styled}, large, QSize(1920, 1080),
         QImage::Format_ARGB32_Premultiplied},
        {"large type at 1080p without alpha", TextFrame{styled}, large, QSize(1920, 1080),
         QImage::Format_RGB32},
        {"notation at 4K", TextFrame{songWithChordsAndNotation()}, notation, QSize(3840, 2160),
         QImage::Format_ARGB32_Premultiplied},
        {"turned, mirrored, half-pixel margins at 4K without alpha",
         TextFrame{songWithChordsAndNotation()},
         large.copyWith([](ProjectionGlobals& g) { g.useKotta = true; }), QSize(3840, 2160),
         QImage::Format_RGB32, turned},
        {"a full-HD photo fitted at 4K", ImageFrame{photo, 1}, pictureGlobals, QSize(3840, 2160),
         QImage::Format_RGB32},
        {"the photo stretched on a turned screen", ImageFrame{photo, 2}, pictureGlobals,
         QSize(3840, 2160), QImage::Format_ARGB32_Premultiplied, turned},
        {"a larger picture reduced", ImageFrame{reduced, 1}, pictureGlobals, QSize(3840, 2160),
         QImage::Format_ARGB32_Premultiplied, [](AppSettings&) {}, false},
        {"the blank screen at 4K", std::nullopt, pictureGlobals, QSize(3840, 2160),
         QImage::Format_RGB32},
    };
    // One pool serves all cases, so its job count keeps growing and has to be read anew before
    // each paint.
    StripPool pool(4);
    for (const Case& c : cases) {
        // The checks below do not name their case; this adds the name to each failure.
        SCOPED_TRACE(c.name);
        AppSettings settings;
        c.settings(settings);
        const auto paint = [&](StripPool* strips) {
            // New caches for each paint. With shared ones the second paint of a text frame could
            // reuse what the first had left, and the two ways of drawing would no longer be
            // compared independently.
            const QtTextMeasurer measurer;
            TextLayoutCaches caches;
            QImage target(c.size, c.format);
            target.fill(Qt::magenta);
            QPainter qp(&target);
            QPainterCanvas canvas(qp);
            // Set before painting; with a null pool the same painter draws everything on the
            // calling thread, which gives the reference.
            canvas.setStripPool(strips);
            ProjectorPainter(c.frame, c.globals, settings, kTitle, kVersion, &measurer, &caches)
                .paint(canvas, QSizeF(c.size));
            qp.end();
            return target;
        };
        // Compared after the paint to see whether bands were used at all. Without this, a painter
        // that never spread its work would match the reference trivially.
        const qint64 spread = pool.jobsSpread();
        const QImage bands = paint(&pool);
        if (c.inBands)
            EXPECT_GT(pool.jobsSpread(), spread) << "the frame was drawn in bands";
        else
            EXPECT_EQ(pool.jobsSpread(), spread) << "the frame was drawn whole";
        const QImage alone = paint(nullptr);
        // Counts the differing pixels, so that a failure tells a single seam from a wholly
        // different picture. Not one may differ, not even by a rounding step.
        int differing = 0;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x)
                differing += bands.pixel(x, y) != alone.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}
