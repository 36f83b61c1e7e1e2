// Chant frames at projector size (1920 x 1080), each figure beside a floor measured in the same
// run: drawing one full-screen frame through QPainter, a fill of the whole surface and one blit
// of a full-screen picture, the least any frame costs.
//  - first paint: a chant frame whose engraving is not ready shows its lyrics, laid out with a
//    fresh measurer (the engine is not waited for);
//  - warm repaint: a new painter for a chant frame whose three-row engraving is ready;
//  - engraving: the engine's own time for a three-row antiphon (the Salve Regina, checked to be
//    three rows) and a 10,000-neume chant, on the thread that engraves, with the number of
//    engine calls each took.

#include "render/canvas.h"
#include "render/chant/chant_painter.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/text/text_measurer.h"
#include "support/chant_sources.h"
#include "support/frame_floor.h"
#include "support/ratio_reporter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>

using namespace lumora;
using lanternix::bench::kProjectorScreen;
using lanternix::bench::printFigure;

namespace {

// A real antiphon that engraves in three rows at the projection's size 48.
const QString kAntiphon = lanternix::bench::salveRegina();

TextFrame chantFrame(const QString& source) {
    RecTextRecord record;
    record.title = QStringLiteral("Salve Regina");
    record.lines = QStringList{QStringLiteral("\\?A") + source};
    return TextFrame{record};
}

ProjectionGlobals chantGlobals() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.fontSize = 48;
    });
}

// A cache that never finishes: every paint is a first paint.
TonarixRenderCache& waitingCache() {
    static TonarixRenderCache cache([](const TonarixRenderKey&, TonarixRenderCache::Done) {});
    return cache;
}

// The engraving of the antiphon at the size the painter asks for, made once.
TonarixRenderCache& readyCache() {
    static TonarixRenderCache cache([](const TonarixRenderKey& key, TonarixRenderCache::Done done) {
        static const QtTextMeasurer measurer;
        static TonarixRenderService service(measurer);
        done(service.renderToFit(key.source, key.style, QSizeF(key.width, key.height)));
    });
    return cache;
}

void paintChant(QImage& target, TonarixRenderCache& cache, const TextMeasurer& measurer,
                const QString& source = kAntiphon) {
    const ProjectionGlobals globals = chantGlobals();
    QPainter qp(&target);
    QPainterCanvas canvas(qp);
    canvas.fillRect(QRectF(QPointF(0, 0), kProjectorScreen), Qt::black);
    const TextFrame frame = chantFrame(source);
    drawChantFrame(ChantContext{globals, measurer, cache}, canvas, kProjectorScreen, frame, source);
}

void BM_FrameFloor(benchmark::State& state) {
    lanternix::bench::runFrameFloor(state);
}

void BM_ChantFirstPaint(benchmark::State& state) {
    QImage target = lanternix::bench::projectorImage();
    for (auto _ : state) {
        const QtTextMeasurer measurer;
        paintChant(target, waitingCache(), measurer);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_ChantWarmRepaint(benchmark::State& state) {
    QImage target = lanternix::bench::projectorImage();
    for (auto _ : state) {
        paintChant(target, readyCache(), QtTextMeasurer::shared());
        benchmark::DoNotOptimize(target.constBits());
    }
}

// The longest chant the engine takes, shrunk to fit the screen: some 25 dense rows.
const QString& longSource() {
    static const QString source = lanternix::bench::longChant(2600);
    return source;
}

void BM_LongChantRepaint(benchmark::State& state) {
    QImage target = lanternix::bench::projectorImage();
    for (auto _ : state) {
        paintChant(target, readyCache(), QtTextMeasurer::shared(), longSource());
        benchmark::DoNotOptimize(target.constBits());
    }
}

BENCHMARK(BM_FrameFloor)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ChantFirstPaint)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ChantWarmRepaint)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LongChantRepaint)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

// The engine's own time for one rendering, from a fresh service (no widths known) and again
// with the widths of the first.
void engineFigures() {
    const QtTextMeasurer measurer;
    TonarixRenderService service(measurer);
    if (service.ensureLoaded()) {
        std::printf("the engine did not load\n");
        return;
    }
    TonarixStyle style;
    style.fontSize = 48;
    const auto timed = [&](const char* what, const QString& source, QSizeF size) {
        QElapsedTimer clock;
        clock.start();
        const TonarixRenderResult result = service.renderToFit(source, style, size);
        const double ms = clock.nsecsElapsed() / 1e6;
        std::printf(
            "%-48s %8.1f ms  %zu rows, %d engine calls%s\n", what, ms,
            result.rendering ? result.rendering->pictures.size() : size_t(0), result.engineCalls,
            result.rendering ? "" : qPrintable(QStringLiteral(", failed: ") + result.error));
    };
    timed("antiphon, no widths known", kAntiphon, QSizeF(1920, 1040));
    timed("antiphon again, widths known", kAntiphon + QStringLiteral(" "), QSizeF(1920, 1040));
    timed("2,600 neumes, shrunk to fit 1920x1040", lanternix::bench::longChant(2600),
          QSizeF(1920, 1040));
    timed("10,000 neumes: refused", lanternix::bench::longChant(10000), QSizeF(1920, 1040));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QGuiApplication app(argc, argv);

    // The engravings must be ready (and drawn) before the warm figures mean anything.
    {
        QImage target = lanternix::bench::projectorImage();
        paintChant(target, readyCache(), QtTextMeasurer::shared());
        paintChant(target, readyCache(), QtTextMeasurer::shared(), longSource());
        QCoreApplication::processEvents();
        paintChant(target, readyCache(), QtTextMeasurer::shared(), longSource());
        RecordingCanvas canvas;
        const ProjectionGlobals globals = chantGlobals();
        const TextFrame frame = chantFrame(kAntiphon);
        drawChantFrame(ChantContext{globals, QtTextMeasurer::shared(), readyCache()}, canvas,
                       kProjectorScreen, frame, kAntiphon);
        int paths = 0;
        int syllables = 0;
        for (const QString& op : canvas.operations()) {
            paths += op.startsWith(QLatin1String("fillPath"));
            syllables += op.startsWith(QLatin1String("drawParagraph"));
        }
        if (paths < 2 || syllables < 30) {
            std::printf("the antiphon was not engraved (%d outlines, %d texts drawn)\n", paths,
                        syllables);
            return 1;
        }
        // The figures are those of a three-row antiphon only if it engraves in three rows.
        const QtTextMeasurer measurer;
        TonarixRenderService service(measurer);
        const TonarixRenderResult rows = service.renderToFit(
            kAntiphon, TonarixStyle{}.withFontSize(48), QSizeF(kProjectorScreen.width(), 1040));
        const size_t count = rows.rendering ? rows.rendering->pictures.size() : 0;
        if (count != size_t(lanternix::bench::kAntiphonRows)) {
            std::printf("the antiphon engraves in %zu rows, not %d\n", count,
                        lanternix::bench::kAntiphonRows);
            return 1;
        }
    }

    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ms = [&](const char* name) {
        return reporter.figure(name).nanosecondsPerIteration / 1e6;
    };
    const double floorMs = ms("BM_FrameFloor");
    std::printf("\nfloor: one 1920x1080 frame, a fill and a full-screen blit: %.2f ms\n", floorMs);
    printFigure("chant first paint (its lyrics), cold", ms("BM_ChantFirstPaint"), floorMs,
                "< 16.7 ms");
    printFigure("engraved antiphon, new painter, warm", ms("BM_ChantWarmRepaint"), floorMs,
                "<= 3x floor");
    printFigure("2,600 neumes shrunk to fit, repainted", ms("BM_LongChantRepaint"), floorMs,
                "< 50 ms");
    std::printf("\nthe engine, on the thread that engraves:\n");
    engineFigures();
    benchmark::Shutdown();
    return 0;
}
