#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace lanternix::bench {

// The projector size the painting benchmarks draw at, and a 4K screen.
inline const QSizeF kProjectorScreen(1920, 1080);
inline const QSizeF kUhdScreen(3840, 2160);

// A black picture of projector size (or `size`) to draw into.
inline QImage projectorImage(QSizeF size = kProjectorScreen) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// The floor of a painting benchmark: one full-screen frame through QPainter, a fill of the whole
// surface and one blit of a full-screen picture, the least any frame costs.
inline void runFrameFloor(benchmark::State& state, QSizeF size = kProjectorScreen) {
    QImage target = projectorImage(size);
    QImage picture(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(40, 60, 90));
    for (auto _ : state) {
        QPainter qp(&target);
        qp.fillRect(target.rect(), Qt::black);
        qp.drawImage(QPointF(0, 0), picture);
        qp.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

// One figure beside the floor measured in the same run.
inline void printFigure(const char* what, double ms, double floorMs, const std::string& target) {
    std::printf("%-48s %8.2f ms  floor %6.2f ms  %7.2fx floor  (target %s)\n", what, ms, floorMs,
                floorMs > 0 ? ms / floorMs : 0.0, target.c_str());
}

} // namespace lanternix::bench
