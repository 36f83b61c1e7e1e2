// Engraved rows read into pictures: their bounds and how they paint, through the recording
// canvas with a measurer whose numbers can be worked out by hand.
#include "fake_measurer.h"
#include "render/canvas.h"
#include "render/chant/tonarix_picture.h"

#include <QTransform>
#include <gtest/gtest.h>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

const TonarixTextStyle kBase{20.0, false, false, false};

std::shared_ptr<const TonarixPicture> picture(const char* svg) {
    static const FakeMeasurer measurer;
    const TonarixPictureParse parsed = parseTonarixSvg(QString::fromUtf8(svg), kBase, measurer);
    EXPECT_TRUE(parsed.picture) << parsed.error.toStdString();
    return parsed.picture;
}

QStringList painted(const TonarixPicture& p, const QColor& color) {
    RecordingCanvas canvas;
    p.paint(canvas, color, FakeMeasurer());
    return canvas.operations();
}

} // namespace

TEST(TonarixPicture, InkBoundsCoverTheTransformedOperationsOrFallBackToTheViewBox) {
    // A circle, a stroked line in a scaled group, a path that draws nothing, and centred text:
    // 2 characters of 10 px = 20 wide, centred on x = 50 with its baseline (20 below its top)
    // at y = 60.
    const auto p =
        picture("<svg viewBox=\"0 0 200 100\">"
                "<circle cx=\"5\" cy=\"5\" r=\"2\"/>"
                "<g transform=\"scale(2)\"><line x1=\"10\" y1=\"10\" x2=\"20\" y2=\"10\" "
                "stroke=\"black\" stroke-width=\"2\"/></g>"
                "<path d=\"M 0 0 L 500 500\" fill=\"none\"/>"
                "<text x=\"50\" y=\"60\" text-anchor=\"middle\">Ky</text></svg>");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ops().size(), 4u);
    EXPECT_EQ(p->viewBox(), (SvgRect{0, 0, 200, 100}));
    EXPECT_EQ(p->inkBounds(), (SvgRect{3, 3, 60, 65}));

    const auto empty = picture("<svg viewBox=\"1 2 3 4\"><path d=\"M0 0 L 5 5\" fill=\"none\"/>"
                               "</svg>");
    EXPECT_EQ(empty->inkBounds(), (SvgRect{1, 2, 4, 6}));
}

TEST(TonarixPicture, BlackTakesTheGivenColourAndOtherInksKeepTheirOwn) {
    // The last operation has a transform: it is drawn inside save and restore.
    const auto p =
        picture("<svg><circle cx=\"5\" cy=\"5\" r=\"2\"/><circle r=\"1\" fill=\"#010101\"/>"
                "<path d=\"M0 0 H4 V4 Z\" fill=\"red\" stroke=\"#000000\" stroke-width=\"2\"/>"
                "<line x2=\"4\" stroke=\"blue\" stroke-width=\"3\"/>"
                "<text y=\"20\">a<tspan fill=\"green\" font-weight=\"bold\">b</tspan></text>"
                "<g transform=\"translate(1 2)\"><circle r=\"1\"/></g></svg>");
    const QStringList ops = painted(*p, QColor(0x12, 0x34, 0x56));
    // Operations without a transform of their own are drawn without saving the canvas.
    ASSERT_EQ(ops.size(), 10);
    EXPECT_EQ(ops[0], "fillEllipse 3.00 3.00 4.00 4.00 #ff123456");
    EXPECT_EQ(ops[1], "fillEllipse -1.00 -1.00 2.00 2.00 #ff010101");
    // The path: its fill in red, then its stroke's outline in the given colour.
    EXPECT_TRUE(ops[2].startsWith("fillPath #ffff0000 M 0.00,0.00")) << ops[2].toStdString();
    EXPECT_TRUE(ops[3].startsWith("fillPath #ff123456")) << ops[3].toStdString();
    EXPECT_EQ(ops[4], "strokeLine 0.00,0.00 4.00,0.00 #ff0000ff width=3.00");
    EXPECT_EQ(ops[5], "drawParagraph 0.00 0.00 22.00 25.00 | \"a\" px=20.00 weight=400 "
                      "color=#ff123456 | \"b\" px=20.00 weight=700 color=#ff008000");
    EXPECT_EQ(ops.mid(6), QStringList({"save", "translate 1.00 2.00",
                                       "fillEllipse -1.00 -1.00 2.00 2.00 #ff123456", "restore"}));
}

TEST(TonarixPicture, TransformsReachTheCanvasAsTranslateRotateAndScale) {
    struct Case {
        SvgAffine matrix;
        QStringList ops;
    };
    const Case cases[] = {
        {SvgAffine{}, {}},
        {SvgAffine{2, 0, 0, 3, 5, 6}, {"translate 5.00 6.00", "scale 2.00 3.00"}},
        {SvgAffine{1, 0, 0, 1, std::nan(""), 0}, {}},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        applySvgAffine(canvas, c.matrix);
        EXPECT_EQ(canvas.operations(), c.ops);
    }
    EXPECT_FALSE(applySvgAffine(*std::make_unique<RecordingCanvas>(),
                                SvgAffine{1, 0, 0, 1, std::nan(""), 0}));
    // Any linear map, skew included, comes out as rotate · scale · rotate. The recorded
    // numbers are rounded, so the map is checked to the recording's precision.
    for (const SvgAffine& m : {SvgAffine{0, 1, -1, 0, 0, 0}, SvgAffine{1, 0, 0.5, 1, 3, 4},
                               SvgAffine{-2, 0.3, 0.7, 1.5, 0, 0}}) {
        RecordingCanvas canvas;
        ASSERT_TRUE(applySvgAffine(canvas, m));
        QTransform t;
        for (const QString& op : canvas.operations()) {
            const QStringList parts = op.split(QLatin1Char(' '));
            if (parts[0] == "translate")
                t.translate(parts[1].toDouble(), parts[2].toDouble());
            else if (parts[0] == "rotate")
                t.rotate(parts[1].toDouble());
            else if (parts[0] == "scale")
                t.scale(parts[1].toDouble(), parts[2].toDouble());
        }
        const QPointF mapped = t.map(QPointF(1.5, -2.0));
        const QPointF expected = m.map(QPointF(1.5, -2.0));
        EXPECT_NEAR(mapped.x(), expected.x(), 0.05);
        EXPECT_NEAR(mapped.y(), expected.y(), 0.05);
    }
}

TEST(TonarixPicture, UnreadableColourFailsTheRow) {
    const FakeMeasurer measurer;
    const TonarixPictureParse parsed =
        parseTonarixSvg(u"<svg><path d=\"M0 0\" stroke=\"#12z\"/></svg>", kBase, measurer);
    EXPECT_FALSE(parsed.picture);
    EXPECT_FALSE(parsed.error.isEmpty());
}

TEST(TonarixPicture, WhatIsNotFiniteIsNotPainted) {
    const auto p = picture("<svg><circle cx=\"inf\" r=\"2\"/><path d=\"M0 0 L5 0 L1e308 0 V5 Z\"/>"
                           "<g transform=\"scale(nan)\"><circle r=\"1\"/></g>"
                           "<line x2=\"nan\" stroke=\"black\"/>"
                           "<line x2=\"5\" stroke=\"black\" stroke-width=\"1e300\"/>"
                           "<circle r=\"1e300\"/><circle r=\"1\"/></svg>");
    const QStringList ops = painted(*p, Qt::white);
    // The path keeps its finite steps; the rest of what is drawn is the last circle. Sizes far
    // beyond any screen are not drawn either.
    ASSERT_EQ(ops.size(), 4);
    EXPECT_EQ(ops[0], "fillPath #ffffffff M 0.00,0.00 L 5.00,0.00 L 0.00,0.00");
    EXPECT_EQ(ops[1], "save");
    EXPECT_EQ(ops[2], "restore");
    EXPECT_EQ(ops[3], "fillEllipse -1.00 -1.00 2.00 2.00 #ffffffff");
}
