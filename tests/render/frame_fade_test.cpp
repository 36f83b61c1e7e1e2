// Fades between frames: which changes fade, the steps drawn at 0, one half and the end, a frame
// arriving mid-fade, and the pictures given back when a fade ends. Time is the tests' own.

#include "render/canvas.h"
#include "render/frame_fade.h"
#include "render/projector_painter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace lumora;

namespace {

using Painter = std::shared_ptr<const ProjectorPainter>;

// The same 16:9 shape as the 64x36 test picture, which is exactly a fifth of this size each way.
const QSize kSurface(320, 180);

// `change` runs last, after the defaults, so a case can override any of them, even switch the
// transitions off again. The test for an empty function is needed because the default argument
// holds no target, and calling it would throw.
ProjectionGlobals fading(const std::function<void(ProjectionGlobals&)>& change = {}) {
    return ProjectionGlobals{}.copyWith([&](ProjectionGlobals& g) {
        g.projecting = true;
        g.useTransitions = true;
        g.fontSize = 40;
        g.bkColor = Color::fromRgb(0x10, 0x20, 0x60);
        if (change)
            change(g);
    });
}

// Two calls with equal arguments give two separate painters with equal content. The decision test
// relies on this for "the same verse again", where the answer must come from comparing content and
// not pointers.
Painter make(OptionalFrame frame, ProjectionGlobals globals = fading(), AppSettings settings = {}) {
    return std::make_shared<const ProjectorPainter>(std::move(frame), std::move(globals),
                                                    std::move(settings), QStringLiteral("Title"),
                                                    QStringLiteral("Version"));
}

TextFrame verse(const QString& line = QStringLiteral("Amazing grace, how sweet")) {
    return TextFrame{RecTextRecord{QStringLiteral("1"), QStringLiteral("Hymn"), {line}}};
}

// Red grows with x up to 4 * 63 = 252, green with y up to 7 * 35 = 245, and blue falls from 255 to
// 66. No channel leaves 0..255 and no two pixels are equal, so a shifted, mirrored or turned
// picture cannot pass for the right one. A larger image would need smaller factors.
ImageFrame picture() {
    QImage image(64, 36, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(4 * x, 7 * y, 255 - 3 * x));
    return ImageFrame{image, 1};
}

QImage blankSurface() {
    QImage target(kSurface, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::magenta); // anything left unpainted shows
    return target;
}

// The reference for the fade tests: the frame painted straight onto a surface of the same size and
// format as in `step`, with no fade involved. This is what allows exact comparison of the first
// and last steps.
QImage direct(const ProjectorPainter& p) {
    QImage target = blankSurface();
    QPainter qp(&target);
    QPainterCanvas canvas(qp);
    p.paint(canvas, QSizeF(kSurface));
    return target;
}

// One paint of the window at `nowMs`; `more` tells whether steps follow.
QImage step(FrameFade& fade, const ProjectorPainter& target, qint64 nowMs, bool* more = nullptr) {
    // Each step gets a fresh magenta surface, so a fade that painted only part of the window,
    // counting on the previous step still being there, would show up.
    QImage out = blankSurface();
    QPainter qp(&out);
    QPainterCanvas canvas(qp);
    const bool next = fade.paint(canvas, target, QSizeF(kSurface), {}, nowMs);
    if (more)
        *more = next;
    return out;
}

// The largest difference of any channel between `got` and `share` of `to` over `from`.
int distanceFromMix(const QImage& got, const QImage& from, const QImage& to, double share) {
    // The worst channel of the worst pixel counts, not an average, so a single wrong pixel fails a
    // test. Example: 16 in `from` and 128 in `to` at share 0.5 expect 72, and a pixel holding 75
    // gives a distance of 3. A share of 0 compares with `from` alone, a share of 1 with `to`
    // alone.
    int worst = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb g = got.pixel(x, y), a = from.pixel(x, y), b = to.pixel(x, y);
            const auto mix = [&](int ca, int cb) {
                return int(std::lround(ca * (1.0 - share) + cb * share));
            };
            worst = std::max({worst, std::abs(qRed(g) - mix(qRed(a), qRed(b))),
                              std::abs(qGreen(g) - mix(qGreen(a), qGreen(b))),
                              std::abs(qBlue(g) - mix(qBlue(a), qBlue(b))),
                              std::abs(qAlpha(g) - mix(qAlpha(a), qAlpha(b)))});
        }
    }
    return worst;
}

// Mixing is done with 8-bit weights, each channel rounded on its own.
constexpr int kMixTolerance = 2;

// Four bytes a pixel, as in the 32-bit surfaces here: 320 * 180 * 4 = 230400, so the limit of two
// pictures is 460800 bytes.
qsizetype surfaceBytes() {
    return qsizetype(kSurface.width()) * kSurface.height() * 4;
}

struct Change {
    const char* name;
    Painter from;
    Painter to;
};

// In the turned case both painters get the same settings. A painter whose local settings differ
// from the old one's does not fade at all, as the decision test shows, so turning only one side
// would leave no fade to test.
std::vector<Change> textToPictureAndPictureToBlank() {
    AppSettings turned;
    turned.clipL = 12;
    turned.clipB = 20;
    turned.mirror = true;
    turned.rotateQuarterTurns = 1;
    return {
        {"text to picture", make(verse()), make(picture())},
        {"picture to blank", make(picture()),
         make(std::nullopt, fading([](auto& g) { g.blankColor = Color::fromRgb(0x80, 0, 0); }))},
        {"text to picture, margins, mirror and turn", make(verse(), fading(), turned),
         make(picture(), fading(), turned)},
    };
}

} // namespace

// The question is put to the new painter with the old one as argument, and the direction matters:
// the new frame's globals must have transitions on. A change of highlighted word does not fade
// alone, but does not hold back a fade that another change, such as the text colour, calls for. A
// difference in local settings rules the fade out even when the frame changes too.
TEST(FrameFadeDecision, NewFramesAndParametersFadeTheHighlightAndTheLogoTickDoNot) {
    const Painter text = make(verse());
    AppSettings mirrored;
    mirrored.mirror = true;
    struct Case {
        const char* name;
        Painter old;
        Painter now;
        bool fades;
    };
    const std::vector<Case> cases = {
        {"another verse", text, make(verse(QStringLiteral("Other words"))), true},
        {"a picture after text", text, make(picture()), true},
        {"blank after a picture", make(picture()), make(std::nullopt), true},
        {"the logo after text", text, make(LogoFrame{0}), true},
        {"text after the logo", make(LogoFrame{80}), text, true},
        {"another background colour", text,
         make(verse(), fading([](auto& g) { g.bkColor = Color::fromRgb(0x50, 0, 0); })), true},
        {"another highlight colour", text,
         make(verse(), fading([](auto& g) { g.hiColor = Color::fromRgb(0xFF, 0xD0, 0x60); })),
         true},
        {"the highlight and the colours at once", text, make(verse(), fading([](auto& g) {
                                                                 g.wordToHighlight = 2;
                                                                 g.txtColor = colors::black;
                                                             })),
         true},
        {"the highlight moving on alone", text,
         make(verse(), fading([](auto& g) { g.wordToHighlight = 2; })), false},
        {"a logo step", make(LogoFrame{20}), make(LogoFrame{21}), false},
        {"the same verse again", text, make(verse()), false},
        {"transitions switched on alone",
         make(verse(), fading([](auto& g) { g.useTransitions = false; })), text, false},
        {"transitions off", text,
         make(picture(), fading([](auto& g) { g.useTransitions = false; })), false},
        {"a local setting", text, make(verse(), fading(), mirrored), false},
        {"another verse with a local setting", text, make(picture(), fading(), mirrored), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.now->fadesFrom(*c.old), c.fades) << c.name;
}

// `start` takes no time: the clock of a fade begins at its first paint. With that paint at 1000,
// the step at 1150 is the middle and the one at 1300 the end, a fade of 300 ms. The later rounds
// begin at 2000 and 3000 in the same way, so a paint inserted before the first step of a round
// would move all its expected shares.
TEST(FrameFadeSteps, TheOldScreenThenAMixThenTheNewFrameThenThePicturesServeTheNextFade) {
    for (const Change& c : textToPictureAndPictureToBlank()) {
        SCOPED_TRACE(c.name);
        const QImage before = direct(*c.from);
        const QImage after = direct(*c.to);
        // With `after` as both ends of the mix, this is simply the largest channel difference
        // between the two pictures. Above 60, a half mix lies about 30 from either end on that
        // channel, far beyond the tolerance of 2, so neither plain picture could pass as the
        // middle step.
        ASSERT_GT(distanceFromMix(before, after, after, 0.0), 60) << "two pictures to tell apart";
        FrameFade fade;
        fade.start(c.from, {});
        ASSERT_TRUE(fade.active());
        bool more = false;
        // The two end steps are compared exactly, without the tolerance: no blending may touch
        // them.
        EXPECT_EQ(step(fade, *c.to, 1000, &more), before) << "the first step";
        EXPECT_TRUE(more);
        // The curve is symmetric: halfway through, half of each.
        EXPECT_LE(distanceFromMix(step(fade, *c.to, 1150, &more), before, after, 0.5),
                  kMixTolerance);
        EXPECT_TRUE(more);
        EXPECT_LE(fade.pictureBytes(), 2 * surfaceBytes()) << "two pictures of the surface";
        // Ten milliseconds before the end the step must still be a mix. The expected share comes
        // from `fadeShare` with the time since the first step, 1290 - 1000 = 290, as the curve
        // need not be linear.
        EXPECT_LE(distanceFromMix(step(fade, *c.to, 1290), before, after, fadeShare(290)),
                  kMixTolerance);
        EXPECT_EQ(step(fade, *c.to, 1300, &more), after) << "the last step is the frame itself";
        EXPECT_FALSE(more);
        EXPECT_FALSE(fade.active());
        EXPECT_LE(fade.pictureBytes(), 2 * surfaceBytes()) << "kept for a fade that follows";

        // And back: the kept pictures serve again, the old screen being the frame just shown,
        // the new one drawn over what was kept.
        fade.start(c.to, {});
        EXPECT_EQ(step(fade, *c.from, 2000), after);
        EXPECT_LE(distanceFromMix(step(fade, *c.from, 2150), after, before, 0.5), kMixTolerance);
        EXPECT_LE(fade.pictureBytes(), 2 * surfaceBytes());
        EXPECT_EQ(step(fade, *c.from, 2300), before);
        fade.releasePictures();
        EXPECT_EQ(fade.pictureBytes(), 0) << "given back";

        // The same change again, with nothing kept.
        fade.start(c.from, {});
        // With the pictures released, the old screen has to come from the painter handed to
        // `start`, and must match to the pixel all the same.
        EXPECT_EQ(step(fade, *c.to, 3000), before);
        EXPECT_LE(distanceFromMix(step(fade, *c.to, 3150), before, after, 0.5), kMixTolerance);
        EXPECT_EQ(step(fade, *c.to, 3300), after);
    }
}

// The pixel tests cannot tell how a step was made; this one pins the canvas operations. A step
// between the ends is exactly two of them, the old picture and the new one blended over it, and an
// end step is one, so no step repaints the frame's text or image itself.
TEST(FrameFadeSteps, RecordedStepsPutTheOldScreenThenBlendTheNewOneThenPutItAlone) {
    const auto record = [](const std::function<void(Canvas&)>& paint) {
        RecordingCanvas canvas(/*takesLayers=*/true);
        paint(canvas);
        std::vector<std::string> ops;
        for (const QString& op : canvas.operations())
            ops.push_back(op.toStdString());
        return ops;
    };
    for (const Change& c : textToPictureAndPictureToBlank()) {
        SCOPED_TRACE(c.name);
        FrameFade fade;
        fade.start(c.from, {});
        const auto at = [&](qint64 now) {
            return record(
                [&](Canvas& canvas) { fade.paint(canvas, *c.to, QSizeF(kSurface), {}, now); });
        };
        const auto first = at(0);
        ASSERT_EQ(first.size(), 1u);
        // `rfind` with position 0 can match only at the start, so this reads "begins with". What
        // follows the # tells one picture from another and is left open here.
        EXPECT_EQ(first[0].rfind("drawLayer 0 0 image=320x180#", 0), 0u) << first[0];
        const auto half = at(150);
        ASSERT_EQ(half.size(), 2u);
        EXPECT_EQ(half[0], first[0]) << "the same old picture";
        EXPECT_EQ(half[1].rfind("blendLayer 0 0 image=320x180#", 0), 0u) << half[1];
        // Cuts out the word from "image=" up to the next space, dropping the opacity of a blend.
        // Where no space follows, as in a plain drawLayer, `find` gives npos and `substr` stops at
        // the end of the string.
        const auto image = [](const std::string& op) {
            const size_t at = op.find("image=");
            return op.substr(at, op.find(' ', at) - at);
        };
        EXPECT_NE(image(half[1]), image(first[0])) << "the new frame's own picture";
        EXPECT_EQ(half[1].substr(half[1].find(" opacity")), " opacity=0.50");
        // The last step puts the new frame's picture alone: the pixels of the frame, one copy.
        EXPECT_EQ(at(300), std::vector<std::string>{"drawLayer 0 0 " + image(half[1])});
    }
}

TEST(FrameFadeRestart, AFrameArrivingMidFadeFadesOnFromTheStepOnScreen) {
    const Painter a = make(verse());
    const Painter b = make(picture());
    const Painter c = make(std::nullopt, fading([](auto& g) { g.blankColor = colors::white; }));
    FrameFade fade;
    fade.start(a, {});
    // This paint is needed only to set the clock going at 0. Without it the paint at 100 would be
    // the first step and show plain A instead of a mix.
    step(fade, *b, 0);
    const QImage onScreen = step(fade, *b, 100);
    ASSERT_LE(distanceFromMix(onScreen, direct(*a), direct(*b), fadeShare(100)), kMixTolerance);

    // C arrives: nothing of B's fade is left to play, and C fades in from the screen as it was.
    fade.start(b, {});
    // The clock starts again at 120, so 270 is the middle and 420 the end. The old screen is the
    // mix last painted, at 100, and not what B's fade would have reached by 120; nor is it B,
    // although B is the painter given to `start`.
    EXPECT_EQ(step(fade, *c, 120), onScreen);
    EXPECT_LE(distanceFromMix(step(fade, *c, 270), onScreen, direct(*c), 0.5), kMixTolerance);
    EXPECT_LE(fade.pictureBytes(), 2 * surfaceBytes());
    EXPECT_EQ(step(fade, *c, 420), direct(*c)) << "the last frame wins";
    EXPECT_FALSE(fade.active());
}

TEST(FrameFadeRestart, ChangesBeforeTheFirstStepAndWithoutAFadeOfTheirOwnLeaveOneFade) {
    const Painter a = make(verse());
    const Painter b = make(picture());
    const Painter c = make(verse(QStringLiteral("Other words")));
    // A highlight step during the fade: the fade goes on towards the highlighted verse.
    const Painter highlighted = make(c->frame(), fading([](auto& g) { g.wordToHighlight = 1; }));
    // Guards the premise: this change starts no fade of its own, which is why `retarget` and not
    // `start` follows below.
    ASSERT_FALSE(highlighted->fadesFrom(*c));
    FrameFade fade;
    fade.start(a, {});
    fade.start(b, {}); // before anything was painted the screen still shows A
    // B was never painted, so it must leave no trace. The target is whichever painter is passed to
    // `paint`, here C.
    EXPECT_EQ(step(fade, *c, 0), direct(*a));
    EXPECT_LE(distanceFromMix(step(fade, *c, 150), direct(*a), direct(*c), 0.5), kMixTolerance);
    // Only the target changes: the old screen stays A and the clock runs on from 0, so the step at
    // 200 has the share for 200 ms and the fade still ends at 300.
    fade.retarget();
    EXPECT_LE(distanceFromMix(step(fade, *highlighted, 200), direct(*a), direct(*highlighted),
                              fadeShare(200)),
              kMixTolerance);
    EXPECT_EQ(step(fade, *highlighted, 300), direct(*highlighted));
}

TEST(FrameFadeSteps, WithoutAFadeTheFrameIsPaintedAsAlways) {
    const Painter shown = make(picture());
    FrameFade fade;
    const auto ops = [&](const std::function<void(Canvas&)>& paint) {
        RecordingCanvas canvas(/*takesLayers=*/true);
        paint(canvas);
        return canvas.operations();
    };
    // The canvas would take layers, yet with no fade started the operations must equal those of a
    // plain paint, so an idle fade adds no picture of its own.
    EXPECT_EQ(ops([&](Canvas& canvas) { fade.paint(canvas, *shown, QSizeF(kSurface), {}, 0); }),
              ops([&](Canvas& canvas) { shown->paint(canvas, QSizeF(kSurface)); }));
    // A canvas that keeps no pictures (a recording) shows the new frame at once.
    fade.start(shown, {});
    const Painter blank = make(std::nullopt);
    RecordingCanvas recording;
    EXPECT_FALSE(fade.paint(recording, *blank, QSizeF(kSurface), {}, 0));
    EXPECT_FALSE(fade.active());
    RecordingCanvas direct;
    blank->paint(direct, QSizeF(kSurface));
    EXPECT_EQ(recording.operations(), direct.operations());
}
