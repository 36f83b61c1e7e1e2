// Whole frames that are not text at projector size (1920 x 1080), each figure beside a floor
// measured in the same run: one full-screen frame through QPainter, a fill of the whole surface
// and one blit of a full-screen picture, the least any frame costs.
//  - tiles: a 7 x 5 pattern repeated over the screen, plainly and mirrored (one fill each);
//  - mirrored tiles of a photo: a 1280 x 720 picture, its mirrored 2 x 2 block built anew;
//  - a turned screen: a full-HD photo fitted on a screen turned a quarter;
//  - the logo with a title size far too large, shrunk until both lines fit; it is drawn once
//    per animation step, every 100 ms.

#include "render/canvas.h"
#include "render/projector_painter.h"
#include "support/ratio_reporter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

using namespace lumora;

namespace {

const QSizeF kScreen(1920, 1080);

QImage screenImage() {
    QImage image(kScreen.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// A picture with something in every pixel, so that no fill is cheaper than it should be.
QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(x * 255 / w, y * 255 / h, (x + y) % 256);
    }
    return image;
}

ProjectionGlobals projecting() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) { g.projecting = true; });
}

void paintFrame(benchmark::State& state, const ProjectorPainter& painter) {
    QImage target = screenImage();
    for (auto _ : state) {
        QPainter qp(&target);
        QPainterCanvas canvas(qp);
        painter.paint(canvas, kScreen);
        qp.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_FrameFloor(benchmark::State& state) {
    QImage target = screenImage();
    const QImage picture = gradient(1920, 1080);
    for (auto _ : state) {
        QPainter qp(&target);
        qp.fillRect(target.rect(), Qt::black);
        qp.drawImage(QPointF(0, 0), picture);
        qp.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_PatternTiles(benchmark::State& state) {
    paintFrame(state, ProjectorPainter(ImageFrame{gradient(7, 5), int(state.range(0))},
                                       projecting(), AppSettings{}, QString(), QString()));
}

void BM_PhotoMirrorTiles(benchmark::State& state) {
    paintFrame(state, ProjectorPainter(ImageFrame{gradient(1280, 720), 4}, projecting(),
                                       AppSettings{}, QString(), QString()));
}

void BM_TurnedPhoto(benchmark::State& state) {
    AppSettings settings;
    settings.rotateQuarterTurns = 1;
    paintFrame(state, ProjectorPainter(ImageFrame{gradient(1920, 1080), 1}, projecting(), settings,
                                       QString(), QString()));
}

void BM_LogoLargeTitle(benchmark::State& state) {
    const ProjectionGlobals globals =
        projecting().copyWith([](ProjectionGlobals& g) { g.titleSize = 40; });
    paintFrame(state, ProjectorPainter(LogoFrame{40}, globals, AppSettings{},
                                       QStringLiteral("Lumora Ravedu"),
                                       QStringLiteral("Version v1.2.3 (456)")));
}

BENCHMARK(BM_FrameFloor)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_PatternTiles)
    ->Arg(3)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK(BM_PhotoMirrorTiles)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_TurnedPhoto)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LogoLargeTitle)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

void printFigure(const char* what, double ms, double floorMs, const std::string& target) {
    std::printf("%-44s %8.2f ms  floor %6.2f ms  %7.2fx floor  (target %s)\n", what, ms, floorMs,
                floorMs > 0 ? ms / floorMs : 0.0, target.c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QGuiApplication app(argc, argv);

    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // With repetitions the median is kept: the figure least moved by a busy neighbour.
    const auto ms = [&](const char* name) {
        return reporter.figure(name).nanosecondsPerIteration / 1e6;
    };
    const double floorMs = ms("BM_FrameFloor");
    if (floorMs > 0) {
        std::printf("\nfloor: one 1920x1080 frame, a fill and a full-screen blit: %.2f ms\n",
                    floorMs);
        printFigure("7x5 pattern tiled over the screen", ms("BM_PatternTiles/3"), floorMs,
                    "< 16.7 ms");
        printFigure("7x5 pattern, mirrored tiles", ms("BM_PatternTiles/4"), floorMs, "< 16.7 ms");
        printFigure("1280x720 photo, mirrored tiles", ms("BM_PhotoMirrorTiles"), floorMs,
                    "< 16.7 ms");
        printFigure("full-HD photo fitted, screen turned a quarter", ms("BM_TurnedPhoto"), floorMs,
                    "< 16.7 ms");
        printFigure("logo, title size 40, shrunk to fit", ms("BM_LogoLargeTitle"), floorMs,
                    "< 100 ms, one logo step");
    }
    benchmark::Shutdown();
    return 0;
}
