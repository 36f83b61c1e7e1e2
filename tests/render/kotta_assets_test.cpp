/*
 * Checks how notation glyph pictures are loaded, tinted, reduced, cached and drawn. A KottaAssets
 * object loads its folder through ensureLoaded(), so the tests wait on the returned future before
 * asking for pictures. After that, image() gives the untinted picture or null, glyph() a tinted
 * one, reduced when a smaller size is asked for, and drawKottaAsset() puts that one on a canvas.
 * Tests of the packaged glyphs share the singleton through packagedAssets(), while those about
 * absent, broken or synthetic pictures build their own instance over another folder and leave the
 * singleton alone.
 */
#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Each glyph's box as the notation drawing sizes it, in glyph units. Ornaments are sized from
// their image's pixels, so their images must be exactly this many pixels.
struct GlyphBox {
    const char* name;
    // For glyphs that are not ornaments only the ratio of width to height is compared, so a box
    // such as 0.9 by 1.15 is as usable as one in the hundreds.
    double width;
    double height;
    bool ornament;
};

// The order matters: the names are compared as a list with KottaAssets::glyphNames(), so a new
// glyph has to be inserted here at the same position as there.
const GlyphBox kBoxes[] = {
    {"be", 43, 114, false},           {"bebe", 75, 114, false},
    {"ckulcs", 122, 197, false},      {"dkulcs", 19, 59, false},
    {"feloldo", 34, 106, false},      {"fkulcs", 102, 144, false},
    {"gkulcs", 102, 265, false},      {"hang0", 106, 79, false},
    {"hang1", 92, 58, false},         {"hang2fej", 67, 54, false},
    {"hang4fej", 67, 54, false},      {"hangbrevis1", 119, 56, false},
    {"hangbrevis2", 154, 56, false},  {"kereszt", 50, 113, false},
    {"kettoskereszt", 58, 58, false}, {"koronafel", 169, 95, true},
    {"koronale", 169, 95, true},      {"marcato1", 128, 130, true},
    {"marcato2", 128, 130, true},     {"mordent1", 91, 103, true},
    {"mordent2", 91, 112, true},      {"pentola", 0.9, 1.15, false},
    {"pont", 25, 25, true},           {"szunet1", 110, 33, false},
    {"szunet16", 77, 141, false},     {"szunet2", 125, 33, false},
    {"szunet4", 81, 202, false},      {"szunet8", 58, 122, false},
    {"tenuto", 66, 13, true},         {"trilla1", 100, 83, true},
    {"trilla2", 100, 107, true},      {"triola", 0.9, 1.15, false},
    {"u22", 1.1, 4.2, false},         {"u24", 1.1, 4.2, false},
    {"u32", 1.1, 4.2, false},         {"u34", 1.1, 4.2, false},
    {"u38", 1.1, 4.2, false},         {"u44", 1.1, 4.2, false},
    {"u54", 1.1, 4.2, false},         {"u64", 1.1, 4.2, false},
    {"u68", 1.1, 4.2, false},         {"zaszlo16fel", 53, 182, false},
    {"zaszlo16le", 58, 160, false},   {"zaszlo8fel", 53, 165, false},
    {"zaszlo8le", 58, 162, false},
};

// Blocks until loading has finished, so callers can use the returned singleton at once.
const KottaAssets& packagedAssets() {
    KottaAssets::instance().ensureLoaded().waitForFinished();
    return KottaAssets::instance();
}

// Counts partly covered pixels too, so a soft, antialiased edge is enough to touch the column.
bool columnHasInk(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) > 0)
            return true;
    }
    return false;
}

// A glyph image with every coverage from clear to opaque, in a colour the tint must discard.
QImage coverageRamp() {
    // The two rows run in opposite directions: at x = 0 the top pixel is clear and the bottom one
    // opaque, at x = 255 the reverse. The format is not premultiplied, so the colour is stored
    // even where alpha is low.
    QImage image(256, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 256; ++x) {
        image.setPixel(x, 0, qRgba(200, 30, 90, x));
        image.setPixel(x, 1, qRgba(0, 0, 0, 255 - x));
    }
    return image;
}

} // namespace

TEST(KottaAssets, EveryGlyphLoadsFromThePackagedAssetsInItsBoxProportions) {
    const KottaAssets& assets = packagedAssets();
    QStringList expectedNames;
    for (const GlyphBox& box : kBoxes)
        expectedNames.append(QLatin1String(box.name));
    EXPECT_EQ(KottaAssets::glyphNames(), expectedNames);

    for (const GlyphBox& box : kBoxes) {
        SCOPED_TRACE(box.name);
        const QImage* image = assets.image(QLatin1String(box.name));
        ASSERT_NE(image, nullptr);
        // Scales the box height to the picture's real width. A "be" picture 86 wide would give 86
        // * 114 / 43 = 228, and heights from 227 to 229 pass, which leaves room for rounding to
        // whole pixels.
        const double fittedHeight = image->width() * box.height / box.width;
        EXPECT_LE(std::abs(image->height() - fittedHeight), 1.0);
        if (box.ornament) {
            EXPECT_EQ(image->width(), box.width);
            EXPECT_EQ(image->height(), box.height);
        }
        // Solid ink on a see-through ground: the painter's tint keeps only the coverage.
        const QImage argb = image->convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x)
                opaque += qAlpha(argb.pixel(x, y)) == 255;
        }
        // Together the two checks demand at least one fully opaque pixel and at least one that is
        // not, which rules out both an empty picture and a filled rectangle.
        EXPECT_GT(opaque, 0);
        EXPECT_LT(opaque, argb.width() * argb.height());
    }
}

TEST(KottaAssets, StemmedHeadsReachBothEdgesOfTheirBox) {
    // Stems stand on the box's left and right edges, so the head must touch them.
    for (const char* name : {"hang2fej", "hang4fej"}) {
        SCOPED_TRACE(name);
        const QImage* image = packagedAssets().image(QLatin1String(name));
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(columnHasInk(*image, 0));
        EXPECT_TRUE(columnHasInk(*image, image->width() - 1));
    }
}

TEST(KottaAssets, MissingFolderLeavesEveryGlyphAbsentAndDrawsNothing) {
    KottaAssets assets(QStringLiteral("/nonexistent/lanternix/kotta"));
    // The future must finish even when there is no folder to read, or this wait would hang.
    assets.ensureLoaded().waitForFinished();
    for (const QString& name : KottaAssets::glyphNames()) {
        EXPECT_EQ(assets.image(name), nullptr) << name.toStdString();
        EXPECT_TRUE(assets.glyph(name, Qt::white, QSize(5, 5)).isNull()) << name.toStdString();
    }
    RecordingCanvas canvas;
    // This overload draws from the assets passed in, not from the singleton; false reports that
    // nothing was drawn.
    EXPECT_FALSE(
        drawKottaAsset(canvas, assets, QStringLiteral("gkulcs"), QRectF(0, 0, 10, 26), Qt::white));
    EXPECT_TRUE(canvas.operations().isEmpty());
}

TEST(KottaAssets, UnreadableGlyphIsSkippedAndTheRestStillLoad) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QFile broken(directory.filePath(QStringLiteral("be.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file exists under a valid glyph name but cannot be decoded, unlike "bebe" below, which
    // has no file at all. Both must end up as null.
    broken.write("not a picture");
    broken.close();
    // The broken glyph is first in the list of names and this one last, so a loader that gave up
    // at the first failure would not reach it.
    ASSERT_TRUE(coverageRamp().save(directory.filePath(QStringLiteral("zaszlo8le.png"))));

    KottaAssets assets(directory.path());
    assets.ensureLoaded().waitForFinished();
    EXPECT_EQ(assets.image(QStringLiteral("be")), nullptr);
    EXPECT_EQ(assets.image(QStringLiteral("bebe")), nullptr);
    const QImage* last = assets.image(QStringLiteral("zaszlo8le"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->size(), QSize(256, 2));
}

TEST(KottaAssets, TintPaintsTheInkWithTheGlyphsCoverage) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_TRUE(coverageRamp().save(directory.filePath(QStringLiteral("pont.png"))));
    KottaAssets assets(directory.path());
    assets.ensureLoaded().waitForFinished();

    // An opaque ink tests coverage alone; the half-transparent one tests that its alpha is
    // multiplied in as well.
    for (const QColor& ink : {QColor(20, 40, 250), QColor(0, 255, 0, 128)}) {
        SCOPED_TRACE(ink.name(QColor::HexArgb).toStdString());
        // At the image's own size: nothing to reduce.
        const QImage tinted = assets.glyph(QStringLiteral("pont"), ink, QSize(256, 2));
        ASSERT_FALSE(tinted.isNull());
        // Seen over white, each pixel is the ink blended by coverage × the ink's own alpha.
        QImage seen(tinted.size(), QImage::Format_ARGB32);
        seen.fill(Qt::white);
        QPainter painter(&seen);
        painter.drawImage(0, 0, tinted);
        painter.end();
        const QImage ramp = coverageRamp();
        for (int y = 0; y < ramp.height(); ++y) {
            for (int x = 0; x < ramp.width(); ++x) {
                // For coverage 128 and the green ink with alpha 128, a is about 0.502 * 0.502 =
                // 0.252, so red over white should be 255 * 0.748, about 191, while green stays
                // 255. The tolerance of 1.5 absorbs the rounding of tinting and blending to 8
                // bits.
                const double a = qAlpha(ramp.pixel(x, y)) / 255.0 * ink.alphaF();
                const QRgb pixel = seen.pixel(x, y);
                EXPECT_NEAR(qRed(pixel), 255 * (1 - a) + ink.red() * a, 1.5) << x << "," << y;
                EXPECT_NEAR(qGreen(pixel), 255 * (1 - a) + ink.green() * a, 1.5);
                EXPECT_NEAR(qBlue(pixel), 255 * (1 - a) + ink.blue() * a, 1.5);
            }
        }
    }
}

TEST(KottaAssets, ReducingAveragesTheImageSoThinStrokesStayWhole) {
    // Strokes one pixel wide every ten pixels, reduced ten times: each device pixel covers one
    // stroke and nine clear columns, so every pixel shows a tenth of the ink. Sampling a few
    // image pixels per device pixel instead shows some strokes whole and loses the others.
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QImage strokes(200, 40, QImage::Format_ARGB32);
    strokes.fill(Qt::transparent);
    // Strokes stand at 3, 13, ... 193: exactly one in each block of ten columns, which becomes one
    // pixel in the reduced picture.
    for (int x = 3; x < 200; x += 10)
        for (int y = 0; y < 40; ++y)
            strokes.setPixel(x, y, qRgba(0, 0, 0, 255));
    ASSERT_TRUE(strokes.save(directory.filePath(QStringLiteral("tenuto.png"))));
    KottaAssets assets(directory.path());
    assets.ensureLoaded().waitForFinished();

    const QImage reduced = assets.glyph(QStringLiteral("tenuto"), Qt::white, QSize(20, 4));
    ASSERT_EQ(reduced.size(), QSize(20, 4));
    // A tenth of 255 is 25.5, so alphas from 24 to 27 pass. A stroke kept whole would give 255 and
    // a lost one 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_NEAR(qAlpha(reduced.pixel(x, y)), 255 / 10.0, 2) << x << "," << y;
    // A size not below the image's in both directions draws the image itself.
    EXPECT_EQ(assets.glyph(QStringLiteral("tenuto"), Qt::white, QSize(400, 4)).size(),
              QSize(200, 40));
}

TEST(KottaAssets, GlyphsAreServedFromABoundedCacheByGlyphColourAndSize) {
    const KottaAssets& assets = packagedAssets();
    const QString name = QStringLiteral("kereszt");
    const QColor ink(250, 240, 10);
    const QSize size(10, 23);
    // Copies of a QImage that share their data have the same cacheKey, while a newly built image
    // gets a new one. Equal keys therefore show that the cached image was returned, not an
    // identical one made again.
    const qint64 first = assets.glyph(name, ink, size).cacheKey();
    EXPECT_EQ(assets.glyph(name, ink, size).cacheKey(), first);
    // This and the next two checks change one part of the key at a time: colour, size, then name.
    EXPECT_NE(assets.glyph(name, Qt::red, size).cacheKey(), first);
    EXPECT_NE(assets.glyph(name, ink, QSize(11, 23)).cacheKey(), first);
    EXPECT_NE(assets.glyph(QStringLiteral("be"), ink, size).cacheKey(), first);

    // A long run of other colours pushes the first one out instead of growing without end.
    for (int i = 0; i < 600; ++i)
        assets.glyph(name, QColor::fromRgb(QRgb(0xff000000u | unsigned(i))), size);
    // The same request now yields a new key because the image had to be built again. This relies
    // on the 600 colours above exceeding the cache's capacity, so a larger cache needs a longer
    // run.
    EXPECT_NE(assets.glyph(name, ink, size).cacheKey(), first);
}

TEST(KottaAssets, DrawUsesTheGlyphAtTheBoxsDeviceSizeOnWholePixels) {
    const KottaAssets& assets = packagedAssets();
    // The fractions are chosen to show the rounding. At scale 2 the box is 15.5 by 40.26 device
    // pixels at (20.5, -41), which becomes 16 by 40 at (21, -41), or (10.5, -20.5) in canvas
    // units. The size is rounded on its own: rounding both edges instead would give a width of 36
    // - 21 = 15.
    const QRectF box(10.25, -20.5, 7.75, 20.13);
    const QColor ink(255, 255, 255);
    struct Case {
        double scale;
        QRectF target;
        QSize image;
    };
    for (const Case& c : std::vector<Case>{{1, QRectF(10, -21, 8, 20), QSize(8, 20)},
                                           {2, QRectF(10.5, -20.5, 8, 20), QSize(16, 40)}}) {
        RecordingCanvas canvas;
        canvas.scale(c.scale, c.scale);
        // This overload takes no assets and draws from the singleton, which packagedAssets() has
        // already loaded above.
        ASSERT_TRUE(drawKottaAsset(canvas, QStringLiteral("gkulcs"), box, ink));
        // Asks for the same glyph, ink and device size the draw should have used, so the cache
        // hands back the image that was drawn.
        const QImage glyph = assets.glyph(QStringLiteral("gkulcs"), ink, c.image);
        ASSERT_EQ(glyph.size(), c.image);
        const QRectF whole(QPointF(0, 0), QSizeF(glyph.size()));
        // The first recorded operation is the scale call, so the comparison starts after it and
        // also proves that the glyph takes a single draw.
        EXPECT_EQ(canvas.operations().mid(1),
                  QStringList{QStringLiteral("drawImage target=%1 source=%2 image=%3")
                                  .arg(RecordingCanvas::formatRect(c.target, QLatin1Char(',')),
                                       RecordingCanvas::formatRect(whole, QLatin1Char(',')),
                                       RecordingCanvas::formatImage(glyph))})
            << c.scale;
    }
}
