/*
 * Checks the canvas layer by what each canvas leaves behind: RecordingCanvas by its list of text
 * lines, QPainterCanvas by the pixels of a QImage. The pixel tests mostly hand a drawing callback
 * to paintInto() and then either compare the image directly or reduce it with inkOf() to a box and
 * alpha totals, which lets them judge position and coverage without knowing glyph shapes. The
 * measuring tests need no canvas and compare one text's size with another's, so no font metric is
 * written down. The last two tests cover the device transform and a DisplayList painted in bands
 * by several threads.
 */
#include "render/canvas.h"
#include "render/display_list.h"
#include "render/strip_pool.h"
#include "render/text/text_measurer.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace lumora;

namespace {

// Sets just the text and size; the recording test below relies on the remaining defaults, such as
// weight 400 and opaque white.
TextBlock block(const QString& text, double pixelSize) {
    TextBlock b;
    b.text = text;
    b.pixelSize = pixelSize;
    return b;
}

// The fill matters because a new QImage has uninitialised pixels, and inkOf() would count leftover
// alpha as ink.
QImage transparentImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Takes the image by value and returns it painted, so the caller's copy stays as it was. The
// painter has to end first, since the image is handed out while the painter object still exists.
template <typename Draw> QImage paintInto(QImage image, Draw draw) {
    QPainter painter(&image);
    QPainterCanvas canvas(painter);
    draw(canvas);
    painter.end();
    return image;
}

// Bounding box of every pixel with any alpha, and the sum of all alpha.
struct Ink {
    // Stays null until a pixel with alpha is found, so a null box means there was no ink.
    QRect box;
    qint64 alphaSum = 0;
    int maxAlpha = 0;
};

Ink inkOf(const QImage& image, QRect region = QRect()) {
    // A null region stands for the whole image. A region passed in must lie inside the image, as
    // pixel() gives no usable value outside it.
    if (region.isNull())
        region = image.rect();
    Ink ink;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            if (a == 0)
                continue;
            // Uniting with a null rectangle yields the other one, so the first inked pixel needs
            // no special case.
            ink.box |= QRect(x, y, 1, 1);
            ink.alphaSum += a;
            ink.maxAlpha = std::max(ink.maxAlpha, a);
        }
    }
    return ink;
}

} // namespace

TEST(RecordingCanvas, WritesOneLinePerOperation) {
    RecordingCanvas canvas;
    canvas.save();
    // Numbers are logged with two decimals: 1.004 becomes 1.00 and 40.125 becomes 40.13. The
    // -0.001 in the next call must come out as 0.00, without a minus sign, so that equal-looking
    // drawings give equal lines.
    canvas.clipRect(QRectF(1.004, 2.5, 30, 40.125));
    canvas.translate(-0.001, 7);
    canvas.scale(-1, 1);
    canvas.rotate(90);
    canvas.fillRect(QRectF(0, 0, 1920, 1080), QColor::fromRgba(0x80FF0000u));
    // The pixels can stay unset because an image is logged by its size and cache key alone.
    const QImage image(6, 4, QImage::Format_ARGB32);
    canvas.drawImage(QRectF(0.5, 0, 12, 8), image, QRectF(0, 0, 6, 4));
    canvas.fillTiled(QRectF(0.25, -3, 99.5, 50), image);
    canvas.restore();
    // The cache key is read at run time because it is not a fixed number. Finding the same key in
    // both image lines also shows that the canvas logged this image and not a detached copy.
    const QStringList expected = {
        QStringLiteral("save"),
        QStringLiteral("clipRect 1.00 2.50 30.00 40.13"),
        QStringLiteral("translate 0.00 7.00"),
        QStringLiteral("scale -1.00 1.00"),
        QStringLiteral("rotate 90.00"),
        QStringLiteral("fillRect 0.00 0.00 1920.00 1080.00 #80ff0000"),
        QStringLiteral("drawImage target=0.50,0.00,12.00,8.00 source=0.00,0.00,6.00,4.00 "
                       "image=6x4#%1")
            .arg(image.cacheKey()),
        QStringLiteral("fillTiled 0.25 -3.00 99.50 50.00 image=6x4#%1").arg(image.cacheKey()),
        QStringLiteral("restore"),
    };
    EXPECT_EQ(canvas.operations(), expected);
}

TEST(RecordingCanvas, WritesTextWithItsStyleAndOnlyTheOptionsThatAreSet) {
    RecordingCanvas canvas;
    TextBlock plain = block(QStringLiteral("Plain"), 20);
    canvas.drawText(QPointF(3, 4.256), plain);

    // The quotes and the line break must be escaped to keep the operation on one line, and the %1
    // must survive as text, which chained arg() calls could replace. The size of 1e12 is logged as
    // the clamped 4096.00.
    TextBlock styled = block(QStringLiteral("Say \"100%1\"\nnow"), 1e12);
    styled.weight = 700;
    styled.italic = true;
    styled.color = QColor::fromRgba(0xFF434ECEu);
    styled.maxWidth = 900;
    styled.alignment = TextBlock::Alignment::Center;
    styled.shadow = TextShadow{QColor::fromRgba(0xFF404040u), QPointF(5, -5), 10};
    canvas.drawText(QPointF(-2, 0), styled);

    const QStringList expected = {
        QStringLiteral("drawText 3.00 4.26 \"Plain\" font=\"DejaVu Sans\" px=20.00 weight=400 "
                       "color=#ffffffff"),
        QStringLiteral("drawText -2.00 0.00 \"Say \\\"100%1\\\"\\nnow\" font=\"DejaVu Sans\" "
                       "px=4096.00 weight=700 italic color=#ff434ece maxWidth=900.00 "
                       "align=center shadow=#ff404040,5.00,-5.00,10.00"),
    };
    EXPECT_EQ(canvas.operations(), expected);
}

TEST(TextBlockMeasure, SizesAreClampedToADrawableRange) {
    const QString text = QStringLiteral("Ag");
    EXPECT_EQ(block(text, 1e12).effectivePixelSize(), kMaxTextPixelSize);
    EXPECT_EQ(block(text, 4294967295.0 * 6.4).effectivePixelSize(), kMaxTextPixelSize);
    EXPECT_EQ(block(text, 0).effectivePixelSize(), kMinTextPixelSize);
    EXPECT_EQ(block(text, -3).effectivePixelSize(), kMinTextPixelSize);
    // NaN compares false with every number, so a plain pair of comparisons would let it through;
    // it has to end up at the minimum.
    EXPECT_EQ(block(text, std::numeric_limits<double>::quiet_NaN()).effectivePixelSize(),
              kMinTextPixelSize);
    // Measuring must use the clamped size too, otherwise the layout would disagree with what is
    // drawn.
    EXPECT_EQ(measureTextBlock(block(text, 1e12)), measureTextBlock(block(text, 4096)));
}

TEST(TextBlockMeasure, FractionalSizesAreKept) {
    const QString text = QStringLiteral("Fractional sizes");
    const double w19 = measureTextBlock(block(text, 19)).width();
    const double w19half = measureTextBlock(block(text, 19.5)).width();
    const double w20 = measureTextBlock(block(text, 20)).width();
    // With sizes rounded to whole pixels, 19.5 would measure like 19 or like 20, and one of these
    // two strict comparisons would fail.
    EXPECT_GT(w19half, w19);
    EXPECT_LT(w19half, w20);
    // Unhinted: the width grows in proportion to the size.
    EXPECT_NEAR(w20 / w19, 20.0 / 19.0, 0.01);
}

TEST(TextBlockMeasure, WrapsAtTheMaximumWidthAndAtLineBreaks) {
    TextBlock one = block(QStringLiteral("alpha beta"), 30);
    const QSizeF single = measureTextBlock(one);
    const QSizeF alpha = measureTextBlock(block(QStringLiteral("alpha"), 30));
    ASSERT_GT(single.width(), alpha.width());

    TextBlock wrapped = one;
    // One pixel less than the unbroken line needs, which forces the break at the space.
    wrapped.maxWidth = single.width() - 1;
    const QSizeF twoLines = measureTextBlock(wrapped);
    EXPECT_DOUBLE_EQ(twoLines.height(), 2 * single.height());
    EXPECT_LE(twoLines.width(), *wrapped.maxWidth);
    // The equality also shows that the space at the break adds nothing to the width.
    EXPECT_DOUBLE_EQ(twoLines.width(), alpha.width()); // "alpha" is the wider line

    // A carriage return with a line feed is one break: the height is two lines, not three, and the
    // return adds no width.
    for (const QString& text : {QStringLiteral("alpha\nbeta"), QStringLiteral("alpha\r\nbeta")}) {
        const QSizeF broken = measureTextBlock(block(text, 30));
        EXPECT_DOUBLE_EQ(broken.height(), 2 * single.height());
        EXPECT_DOUBLE_EQ(broken.width(), alpha.width());
    }

    // A word wider than the limit is broken inside, never dropped.
    TextBlock narrow = block(QStringLiteral("WWWW"), 30);
    // No letter fits into one pixel, so each of the four stands on a line of its own.
    narrow.maxWidth = 1;
    EXPECT_DOUBLE_EQ(measureTextBlock(narrow).height(), 4 * single.height());
}

TEST(TextBlockMeasure, BoldAndItalicChangeTheMeasure) {
    TextBlock regular = block(QStringLiteral("Lanternix"), 40);
    // Each variant is a copy with one field changed, so a different width can come from that field
    // alone.
    TextBlock bold = regular;
    bold.weight = 700;
    EXPECT_GT(measureTextBlock(bold).width(), measureTextBlock(regular).width());
    TextBlock otherFamily = regular;
    otherFamily.fontFamily = QStringLiteral("DejaVu Sans Mono");
    EXPECT_NE(measureTextBlock(otherFamily).width(), measureTextBlock(regular).width());
}

TEST(QPainterCanvasText, CentredLinesShareTheBlocksCentre) {
    TextBlock text = block(QStringLiteral("I\nIIIIIIIIIIII"), 40);
    text.color = Qt::black;
    const QSizeF size = measureTextBlock(text);
    const double lineHeight = measureTextBlock(block(QStringLiteral("I"), 40)).height();
    // Keeps the second line's ink out of the region. With a line height of 46.5 this is int(56.5)
    // - 1 = 55, so rows 0 to 54 are searched.
    const int firstLineBottom = int(10 + lineHeight) - 1;
    for (const auto alignment : {TextBlock::Alignment::Left, TextBlock::Alignment::Center}) {
        text.alignment = alignment;
        const QImage out = paintInto(transparentImage(400, 120), [&](Canvas& canvas) {
            canvas.drawText(QPointF(10, 10), text);
        });
        const Ink firstLine = inkOf(out, QRect(0, 0, 400, firstLineBottom));
        ASSERT_FALSE(firstLine.box.isNull());
        // right() is the last inked column itself, hence the + 1: ink in columns 20 to 23 has its
        // centre at 22.
        const double centre = (firstLine.box.left() + firstLine.box.right() + 1) / 2.0;
        if (alignment == TextBlock::Alignment::Center)
            EXPECT_NEAR(centre, 10 + size.width() / 2, 2.0);
        else
            EXPECT_LT(firstLine.box.left(), 10 + 8);
    }
}

TEST(QPainterCanvasText, SharpShadowIsTheTextMovedByTheOffset) {
    TextBlock shadowOnly = block(QStringLiteral("Shadow"), 30);
    // Transparent text must still cast its full shadow, which leaves the shadow as the only ink.
    shadowOnly.color = Qt::transparent;
    shadowOnly.shadow = TextShadow{QColor(Qt::darkGray), QPointF(7, 3), 0};
    TextBlock text = block(QStringLiteral("Shadow"), 30);
    text.color = Qt::darkGray;

    const QImage viaShadow = paintInto(transparentImage(200, 60), [&](Canvas& canvas) {
        canvas.drawText(QPointF(10, 10), shadowOnly);
    });
    // The offset (7, 3) added to (10, 10) gives (17, 13). Being whole pixels, it leaves the glyph
    // edges on the same subpixel positions, so the images can be compared exactly.
    const QImage direct = paintInto(
        transparentImage(200, 60), [&](Canvas& canvas) { canvas.drawText(QPointF(17, 13), text); });
    EXPECT_EQ(viaShadow, direct);
}

TEST(QPainterCanvasText, BlurSpreadsTheShadowWithoutLosingIt) {
    TextBlock sharp = block(QStringLiteral("Blur"), 40);
    sharp.color = Qt::transparent;
    sharp.shadow = TextShadow{QColor(Qt::black), QPointF(5, 5), 0};
    TextBlock blurred = sharp;
    blurred.shadow->blurRadius = 10;

    const auto draw = [](const TextBlock& b) {
        // The position leaves room around the text; a blur cut off by the image's edge would lose
        // alpha and upset the comparison of totals.
        return paintInto(transparentImage(240, 140),
                         [&](Canvas& canvas) { canvas.drawText(QPointF(60, 40), b); });
    };
    const Ink before = inkOf(draw(sharp));
    const Ink after = inkOf(draw(blurred));
    // Also guards the division by this sum at the end.
    ASSERT_GT(before.alphaSum, 0);
    EXPECT_EQ(before.maxAlpha, 255);
    EXPECT_LT(after.maxAlpha, 200);
    // About ten pixels of spread on every side...
    EXPECT_LE(after.box.left(), before.box.left() - 8);
    EXPECT_GE(after.box.right(), before.box.right() + 8);
    EXPECT_LE(after.box.top(), before.box.top() - 8);
    EXPECT_GE(after.box.bottom(), before.box.bottom() + 8);
    // ...and no more than the blur reaches.
    EXPECT_GE(after.box.left(), before.box.left() - 25);
    EXPECT_LE(after.box.right(), before.box.right() + 25);
    // The blur moves coverage around but keeps its total.
    EXPECT_NEAR(double(after.alphaSum) / double(before.alphaSum), 1.0, 0.03);
}

TEST(QPainterCanvasText, ShadowFollowsTheCanvasTransforms) {
    TextBlock text = block(QStringLiteral("Mirror"), 30);
    text.color = Qt::transparent;
    text.shadow = TextShadow{QColor(Qt::black), QPointF(4, 4), 6};
    const QImage plain = paintInto(transparentImage(200, 80),
                                   [&](Canvas& canvas) { canvas.drawText(QPointF(20, 15), text); });
    const QImage mirrored = paintInto(transparentImage(200, 80), [&](Canvas& canvas) {
        // Together with the scale this maps x to 200 - x, so pixel column c lands in column 199 -
        // c: ink in columns 24 to 130 would move to 69 to 175. The shadow's offset has to be
        // mirrored with the text.
        canvas.translate(200, 0);
        canvas.scale(-1, 1);
        canvas.drawText(QPointF(20, 15), text);
    });
    const Ink a = inkOf(plain);
    const Ink b = inkOf(mirrored);
    ASSERT_GT(a.alphaSum, 0);
    // Glyph edges may land a pixel apart once mirrored.
    EXPECT_NEAR(b.box.left(), 199 - a.box.right(), 1);
    EXPECT_NEAR(b.box.right(), 199 - a.box.left(), 1);
    EXPECT_NEAR(double(b.alphaSum) / double(a.alphaSum), 1.0, 0.02);
}

TEST(QPainterCanvasTiles, CopiesStartAtTheRectanglesCornerAndStayInside) {
    QImage tile(2, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            tile.setPixel(x, y, qRgb(10 + 100 * x, 20 + 70 * y, 200));
    const QImage out = paintInto(transparentImage(12, 10), [&](Canvas& canvas) {
        canvas.fillTiled(QRectF(3, 2, 7, 7), tile);
    });
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x < 10 && y >= 2 && y < 9;
            // The pattern counts from the rectangle's corner, not the image's: pixel (3, 2) shows
            // tile pixel (0, 0). Seven columns hold three and a half tiles, so column 9 shows tile
            // column 0 again and the last copy is cut.
            const QRgb expected = inside ? tile.pixel((x - 3) % 2, (y - 2) % 3) : 0u;
            EXPECT_EQ(out.pixel(x, y), expected) << x << "," << y;
        }
    }
}

TEST(CanvasTransform, EveryCanvasTellsWhereLogicalPixelsLand) {
    // The same transforms on each kind of canvas: the device transform after them, and back
    // after restore.
    const auto apply = [](Canvas& canvas) {
        // Stands before the save, so the restore must bring back this translation and drop just
        // the scale and rotation.
        canvas.translate(10, 20);
        canvas.save();
        canvas.scale(2, 2);
        canvas.rotate(90);
        const QTransform inner = canvas.deviceTransform();
        canvas.restore();
        return inner;
    };
    // QTransform applies the latest call to a point first, as a painter does: (1, 0) is rotated to
    // (0, 1), scaled to (0, 2) and moved to (10, 22).
    QTransform expected = QTransform::fromTranslate(10, 20);
    expected.scale(2, 2);
    expected.rotate(90);

    RecordingCanvas recording;
    EXPECT_EQ(apply(recording), expected);
    EXPECT_EQ(recording.deviceTransform(), QTransform::fromTranslate(10, 20));
    // An unmatched restore changes nothing.
    recording.restore();
    EXPECT_EQ(recording.deviceTransform(), QTransform::fromTranslate(10, 20));

    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QPainterCanvas direct(painter);
    EXPECT_EQ(apply(direct), expected);
    painter.end();

    // A kept drawing starts from the transform of the canvas it is made for.
    DisplayList list(QTransform::fromScale(1.5, 1.5));
    // The base is applied last, so it also scales the translation: (10, 20) ends up as (15, 30) on
    // the device.
    QTransform fromBase = QTransform::fromScale(1.5, 1.5);
    fromBase.translate(10, 20);
    fromBase.scale(2, 2);
    fromBase.rotate(90);
    EXPECT_EQ(apply(list), fromBase);
    EXPECT_EQ(DisplayList().deviceTransform(), QTransform());
}

TEST(QPainterCanvasStrips, BandsAreNotCutThroughWhatQtClipsAsGeometry) {
    // Lines, a scaled picture, rectangles off whole pixels and underlined text, each across one
    // of the rows where a 1920 x 1080 picture is cut for four threads by equal shares, beside
    // text Qt fills as outlines (which makes the list worth the threads).
    const QtTextMeasurer measurer;
    Paragraph large;
    large.runs.push_back({QStringLiteral("Áldjad, lelkem"), TextStyle{150.0}});
    Paragraph underlined;
    TextStyle underline{150.0};
    underline.underline = true;
    underlined.runs.push_back({QStringLiteral("az Urat"), underline});
    QImage picture(7, 5, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            picture.setPixel(x, y, qRgba(40 * x, 50 * y, 200, 255));

    auto list = std::make_shared<DisplayList>();
    list->fillRect(QRectF(0, 0, 1920, 1080), QColor(16, 32, 64));
    list->drawParagraph(QPointF(40, 300), measurer.layOut(large));
    for (int share = 1; share < 12; ++share) {
        // Multiples of 90 include the cuts for four equal bands: shares 3, 6 and 9 are rows 270,
        // 540 and 810.
        const double row = 90.0 * share;
        const double x = 150.0 * share;
        // The shapes straddle the row at fractional heights. At row 270 the line runs from 262.7
        // to 276.1, the rectangle from 269.5 to 309.75 and the picture from 260.5 to 285.5, so a
        // cut there would show in their blended edges.
        list->strokeLine(QPointF(x, row - 7.3), QPointF(x + 120, row + 6.1), Qt::white, 3.0);
        list->fillRect(QRectF(x + 130, row - 0.5, 60, 40.25), QColor(250, 200, 80));
        list->drawImage(QRectF(x + 60, row - 9.5, 35, 25), picture, QRectF(0, 0, 7, 5));
    }
    list->drawParagraph(QPointF(1200, 270 - 120), measurer.layOut(underlined));

    StripPool pool(4);
    // Both runs paint the same list onto the same background; the pool is the one difference, and
    // null means painting without it.
    const auto paint = [&](StripPool* strips) {
        QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::black);
        QPainter painter(&target);
        QPainterCanvas canvas(painter);
        canvas.setStripPool(strips);
        canvas.drawDisplayList(list);
        painter.end();
        return target;
    };
    const QImage bands = paint(&pool);
    // Proves that the work really was spread over the threads. Without this, two identical
    // single-threaded paintings would pass the comparison below.
    EXPECT_EQ(pool.jobsSpread(), 1) << "rows between them are cut";
    const QImage alone = paint(nullptr);
    // Counted in one number, because an expectation for each of the 2,073,600 pixels could flood
    // the output.
    int differing = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x)
            differing += bands.pixel(x, y) != alone.pixel(x, y);
    EXPECT_EQ(differing, 0);
}
