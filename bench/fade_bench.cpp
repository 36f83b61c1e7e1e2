// Fades between frames (useTransitions), each figure beside a floor measured in the same run:
//  - whole fades at 1920 x 1080 and 3840 x 2160, stepped as a 60 Hz screen shows them (a step
//    every 16.7 ms, paced in real time as the window's timer paces them, each step's own time
//    measured): verse → full-HD photo → blank → next verse, round and round. Every step's time
//    against the refresh interval (target at 1080p: none later than 16.7 ms) and the mixing steps
//    beside one full-screen frame of fill and blit; the two steps that draw a picture (the old
//    screen, the new frame) beside painting the new frame as the window does without fades;
//  - the program's own window on a 1920 x 1080 offscreen screen fading between verses sent over
//    its socket: the gaps between the painted steps of a fade (target: the refresh interval)
//    beside a bare full-screen widget repainted by a timer at that interval;
//  - peak memory of the program stepping through verses with fades against without (target: at
//    most two full-screen images more), and its memory once the last fade is over and its
//    pictures, kept a second for a fade that might follow, are given back.

#include "app/lanternix_app.h"
#include "app/ui/home_page.h"
#include "render/canvas.h"
#include "render/frame_fade.h"
#include "render/projector_painter.h"
#include "render/text/text_context.h"
#include "support/floor_widget.h"
#include "support/frame_floor.h"
#include "support/percentiles.h"
#include "support/projector_app.h"
#include "support/ratio_reporter.h"
#include "support/run_until.h"
#include "x_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace lumora;

namespace {

using lanternix::bench::median;
using lanternix::e2e::statusKiB;

constexpr double kRefreshMs = 1000.0 / 60.0;
constexpr int kWarmUpFades = 6;
constexpr int kFades = 60;
constexpr int kPausedFades = 30;
constexpr int kWindowFades = 30;
constexpr int kMemoryRuns = 3;
constexpr int kMemoryVerses = 12;
const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);

using lanternix::bench::kProjectorScreen;
using lanternix::bench::kUhdScreen;
using lanternix::bench::PaintWatch;
using lanternix::bench::Percentiles;
using lanternix::bench::percentiles;
using lanternix::bench::runUntil;
using lanternix::bench::steppedVerse;

QStringList hymnLines() {
    QFile file(QStringLiteral(LANTERNIX_TEST_DATA "/render/hymn-chords.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
}

// A photo-like picture: something different in every pixel.
QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(x * 255 / w, y * 255 / h, (x ^ y) & 0xFF);
    }
    return image;
}

ProjectionGlobals sent() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.useTransitions = true;
        g.fontSize = 80;
        g.useAkkord = true;
        g.bkColor = Color::fromRgb(0x10, 0x20, 0x40);
        g.blankColor = Color::fromRgb(0x30, 0, 0);
    });
}

// Frame i of the round: a verse, the photo, the blank screen. Text is laid out through
// `caches`, by default the program's own.
std::shared_ptr<const ProjectorPainter> scene(const QStringList& lines, const QImage& picture,
                                              int i, TextLayoutCaches* caches = nullptr) {
    OptionalFrame frame;
    switch (i % 3) {
    case 0:
        frame = TextFrame{steppedVerse(QStringLiteral("Áldjad"), lines, i / 3)};
        break;
    case 1:
        frame = ImageFrame{picture, 1};
        break;
    default:
        break;
    }
    return std::make_shared<const ProjectorPainter>(frame, sent(), AppSettings{}, QString(),
                                                    QString(), nullptr, caches);
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

struct Spread {
    double median = 0;
    double max = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

struct StepFigures {
    Spread mixing;   // the steps that only put the two pictures
    Spread pictures; // the steps that draw the old screen or the new frame
    Spread last;     // the last step, the new frame painted as without fades
    Spread direct;   // the new frame painted at once, as without fades
    double worst = 0;
    int steps = 0;
};

// Whole fades round the scenes at `size`, each step painted into a window-sized picture at the
// moment a 60 Hz screen would show it, by one fade as the window has. Fades come one after
// another, as an operator stepping through a song quickly makes them, or `afterPause`, each
// after the window has given the pictures of the fade before back (as it does a second after a
// fade) and the system has taken them: each fade makes its pictures anew.
StepFigures fadeSteps(QSizeF size, bool afterPause, int fades) {
    const QStringList lines = hymnLines();
    const QImage picture = photo(1920, 1080);
    QImage window = lanternix::bench::projectorImage(size);
    std::vector<double> mixing, pictures, last, direct;
    // The paints without fades lay out and keep text apart from the fades', so that each side
    // meets every verse for the first time, as the window does.
    TextLayoutCaches directCaches;
    StepFigures out;
    std::shared_ptr<const ProjectorPainter> shown = scene(lines, picture, 0);
    FrameFade fade;
    for (int f = 0; f < kWarmUpFades + fades; ++f) {
        const bool counted = f >= kWarmUpFades;
        const std::shared_ptr<const ProjectorPainter> next = scene(lines, picture, f + 1);
        // The same change without fades, in a picture of its own: the frame's first paint.
        {
            QImage alone = lanternix::bench::projectorImage(size);
            QElapsedTimer t;
            t.start();
            QPainter qp(&alone);
            QPainterCanvas canvas(qp);
            scene(lines, picture, f + 1, &directCaches)->paint(canvas, size);
            qp.end();
            if (counted)
                direct.push_back(msSince(t));
        }
        if (afterPause) {
            fade.releasePictures();
            QThreadPool::globalInstance()->waitForDone();
        }
        fade.start(shown, {});
        QElapsedTimer paced;
        paced.start();
        for (int k = 0;; ++k) {
            // As the window's timer asks for them: a step every refresh interval, or at once
            // when the one before took longer.
            const qint64 due = qint64(k * kRefreshMs * 1e6);
            if (paced.nsecsElapsed() < due)
                QThread::usleep(quint64((due - paced.nsecsElapsed()) / 1000));
            QElapsedTimer t;
            t.start();
            QPainter qp(&window);
            QPainterCanvas canvas(qp);
            const bool more = fade.paint(canvas, *next, size, {}, qint64(k * kRefreshMs));
            qp.end();
            benchmark::DoNotOptimize(window.constBits());
            const double ms = msSince(t);
            if (counted) {
                (!more ? last : k < 2 ? pictures : mixing).push_back(ms);
                out.worst = std::max(out.worst, ms);
                ++out.steps;
            }
            if (!more)
                break;
        }
        shown = next;
    }
    out.mixing = spread(mixing);
    out.pictures = spread(pictures);
    out.last = spread(last);
    out.direct = spread(direct);
    return out;
}

void BM_FrameFloor(benchmark::State& state) {
    lanternix::bench::runFrameFloor(state, state.range(0) == 1080 ? kProjectorScreen : kUhdScreen);
}
BENCHMARK(BM_FrameFloor)
    ->Arg(1080)
    ->Arg(2160)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

// --- the program's window -----------------------------------------------------------------------

// A bare full-screen widget, repainted by a precise timer at the interval the fades use.
using lanternix::bench::FloorWidget;

std::vector<qint64> gapsOf(const std::vector<qint64>& times) {
    std::vector<qint64> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    return gaps;
}

bool floorGaps(int intervalMs, Percentiles& out, qint64& worstNs) {
    FloorWidget widget;
    widget.setGeometry(QGuiApplication::primaryScreen()->geometry());
    widget.showFullScreen();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> paints;
    PaintWatch watch([&] { paints.push_back(clock.nsecsElapsed()); });
    widget.installEventFilter(&watch);
    if (!runUntil([&] { return !paints.empty(); }))
        return false;
    std::vector<qint64> gaps;
    for (int f = 0; f < kWindowFades; ++f) {
        paints.clear();
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &widget, [&] { widget.update(); });
        timer.start(intervalMs);
        // As many repaints as a fade paints steps.
        if (!runUntil([&] { return paints.size() >= size_t(kFadeMs / intervalMs + 1); }))
            return false;
        timer.stop();
        const std::vector<qint64> g = gapsOf(paints);
        gaps.insert(gaps.end(), g.begin(), g.end());
    }
    worstNs = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    out = percentiles(gaps);
    return true;
}

struct WindowFigures {
    Percentiles gaps;
    qint64 worstGapNs = 0;
    double stepsPerFade = 0;
    double fadeMs = 0; // first step to last
};

bool windowFades(const QString& settingsPath, WindowFigures& out) {
    TcpLocalTransport* tcp = nullptr;
    std::unique_ptr<lanternix::LanternixApp> root =
        lanternix::bench::projectorApp(settingsPath, tcp);
    lanternix::HomePage* page = root->homePage();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> paints;
    PaintWatch watch([&] { paints.push_back(clock.nsecsElapsed()); });
    page->installEventFilter(&watch);
    root->start();
    if (!runUntil([&] { return tcp->isListening() && page->isVisible(); }))
        return false;
    if (page->size() != kProjectorScreen.toSize()) {
        std::printf("the window is not 1920x1080\n");
        return false;
    }
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return root->controller().tcpConnected(); }))
        return false;
    const std::optional<QByteArray> state = lanternix::bench::senderBytes(
        {QStringLiteral("state"),
         QStringLiteral("projecting=true,useTransitions=true,fontSize=80,useAkkord=true")});
    if (!state)
        return false;
    sender.write(*state);
    sender.flush();

    const QStringList lines = hymnLines();
    QTemporaryDir dir;
    std::vector<qint64> gaps;
    double steps = 0;
    double lasting = 0;
    int counted = 0;
    for (int i = 0; i < kWarmUpFades + kWindowFades; ++i) {
        const QString path = dir.filePath(QStringLiteral("verse.txt"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(steppedVerse(QStringLiteral("Áldjad"), lines, i).toBytes());
        file.close();
        const std::optional<QByteArray> bytes =
            lanternix::bench::senderBytes({QStringLiteral("text"), path});
        if (!bytes)
            return false;
        sender.write(*bytes);
        sender.flush();
        if (!runUntil([&] { return page->fades().fading(); }))
            return false;
        paints.clear();
        if (!runUntil([&] { return !page->fades().fading(); }))
            return false;
        if (i < kWarmUpFades || paints.size() < 2)
            continue;
        const std::vector<qint64> g = gapsOf(paints);
        gaps.insert(gaps.end(), g.begin(), g.end());
        steps += double(paints.size());
        lasting += double(paints.back() - paints.front()) / 1e6;
        ++counted;
    }
    if (counted == 0)
        return false;
    out.gaps = percentiles(gaps);
    out.worstGapNs = *std::max_element(gaps.begin(), gaps.end());
    out.stepsPerFade = steps / counted;
    out.fadeMs = lasting / counted;
    return true;
}

// --- memory --------------------------------------------------------------------------------------

struct Memory {
    qint64 peakKiB = -1;  // the highest resident memory of the whole run
    qint64 afterKiB = -1; // resident once the last verse is shown, fade over
};

// The program on a 1920x1080 offscreen screen shown kMemoryVerses verses, 400 ms apart, with
// fades or without.
Memory stepThroughVerses(const QString& screens, bool transitions) {
    QTemporaryDir config;
    const quint16 port = lanternix::bench::freePort();
    QDir().mkpath(config.filePath("lanternix"));
    QFile ini(config.filePath("lanternix/lanternix.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return {};
    ini.write(QStringLiteral("[General]\nPort=%1\n").arg(port).toUtf8());
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens);
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QProcess receiver;
    receiver.setProcessEnvironment(env);
    receiver.setStandardOutputFile(QProcess::nullDevice());
    receiver.setStandardErrorFile(QProcess::nullDevice());
    receiver.start(kBin + "/lanternix", {"--screen", "projector"});
    if (!receiver.waitForStarted(10000))
        return {};
    QTcpSocket socket;
    QElapsedTimer t;
    t.start();
    do {
        socket.abort();
        socket.connectToHost(QHostAddress::LocalHost, port);
    } while (!socket.waitForConnected(200) && t.elapsed() < 20000);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {};
    const QStringList lines = hymnLines();
    QTemporaryDir dir;
    QStringList actions{QStringLiteral("state"),
                        QStringLiteral("projecting=true,fontSize=80,useAkkord=true,"
                                       "useTransitions=%1")
                            .arg(transitions ? "true" : "false")};
    for (int i = 0; i < kMemoryVerses; ++i) {
        const QString path = dir.filePath(QStringLiteral("verse%1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(steppedVerse(QStringLiteral("Áldjad"), lines, i).toBytes());
        file.close();
        actions << QStringLiteral("text") << path;
    }
    // The verses one after another, each shown (and faded to) before the next.
    const std::optional<QByteArray> head = lanternix::bench::senderBytes(actions.mid(0, 2));
    if (!head)
        return {};
    socket.write(*head);
    for (int i = 0; i < kMemoryVerses; ++i) {
        const std::optional<QByteArray> text =
            lanternix::bench::senderBytes(actions.mid(2 + 2 * i, 2));
        if (!text)
            return {};
        socket.write(*text);
        socket.waitForBytesWritten(1000);
        QThread::msleep(400);
    }
    // The last fade is over and its pictures, kept a second for a fade that might follow, given
    // back.
    QThread::msleep(1500);
    const qint64 pid = receiver.processId();
    Memory out{statusKiB(pid, "VmHWM:"), statusKiB(pid, "VmRSS:")};
    receiver.kill();
    receiver.waitForFinished();
    return out;
}

bool memoryFigures(const QString& screens) {
    std::vector<qint64> peakOn, peakOff, afterOn, afterOff;
    for (int i = 0; i < kMemoryRuns; ++i) {
        const Memory off = stepThroughVerses(screens, false);
        const Memory on = stepThroughVerses(screens, true);
        if (off.peakKiB < 0 || on.peakKiB < 0 || off.afterKiB < 0 || on.afterKiB < 0) {
            std::printf("memory: a run of the program failed\n");
            return false;
        }
        peakOff.push_back(off.peakKiB);
        peakOn.push_back(on.peakKiB);
        afterOff.push_back(off.afterKiB);
        afterOn.push_back(on.afterKiB);
    }
    const double image = 1920.0 * 1080.0 * 4 / (1024.0 * 1024.0);
    const double grown = (median(peakOn) - median(peakOff)) / 1024.0;
    const double left = (median(afterOn) - median(afterOff)) / 1024.0;
    std::printf("\nmemory of the program stepping through %d verses at 1920x1080, median of %d "
                "runs each:\n",
                kMemoryVerses, kMemoryRuns);
    std::printf("  peak without fades %.1f MiB, with fades %.1f MiB: + %.2f MiB\n",
                median(peakOff) / 1024.0, median(peakOn) / 1024.0, grown);
    std::printf("  ceiling: two full-screen images, %.2f MiB  (%.3fx ceiling, target at most "
                "1.00x)\n",
                2 * image, grown / (2 * image));
    std::printf("  once the last fade is over: %+.2f MiB beside the run without fades (%.3fx one "
                "full-screen image)\n",
                left, left / image);
    return true;
}

QString writeScreen(const QTemporaryDir& dir) {
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(R"({"screens": [{"name": "projector", "x": 0, "y": 0, "width": 1920,)"
               R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    return config;
}

void printSteps(const char* size, const char* series, int fades, const StepFigures& s,
                double floorMs) {
    std::printf("\nfades at %s, %s, %d steps of %d fades (verse, photo, blank, round and "
                "round):\n",
                size, series, s.steps, fades);
    std::printf("  mixing steps       median %6.2f ms  max %6.2f ms  floor %6.2f ms  (%.2fx, "
                "%.2fx floor)\n",
                s.mixing.median, s.mixing.max, floorMs,
                floorMs > 0 ? s.mixing.median / floorMs : 0.0,
                floorMs > 0 ? s.mixing.max / floorMs : 0.0);
    std::printf("  picture steps      median %6.2f ms  max %6.2f ms  the frame painted without "
                "fades: median %6.2f ms  max %6.2f ms  (%.2fx, %.2fx)\n",
                s.pictures.median, s.pictures.max, s.direct.median, s.direct.max,
                s.direct.median > 0 ? s.pictures.median / s.direct.median : 0.0,
                s.direct.max > 0 ? s.pictures.max / s.direct.max : 0.0);
    std::printf("  last step (the frame itself) median %6.2f ms  max %6.2f ms\n", s.last.median,
                s.last.max);
    std::printf("  every step: none later than %.2f ms  (%.2fx the %.1f ms refresh interval)\n",
                s.worst, s.worst / kRefreshMs, kRefreshMs);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString screens = writeScreen(dir);
    if (screens.isEmpty())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    if (hymnLines().isEmpty()) {
        std::printf("no hymn to show\n");
        return 1;
    }

    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ms = [&](const char* name) {
        return reporter.figure(name).nanosecondsPerIteration / 1e6;
    };
    for (const QSizeF& size : {kProjectorScreen, kUhdScreen}) {
        const char* name = size == kProjectorScreen ? "1920x1080" : "3840x2160";
        const double floorMs =
            ms(size == kProjectorScreen ? "BM_FrameFloor/1080" : "BM_FrameFloor/2160");
        printSteps(name, "one after another", kFades, fadeSteps(size, false, kFades), floorMs);
        printSteps(name, "each after a pause", kPausedFades, fadeSteps(size, true, kPausedFades),
                   floorMs);
    }

    const int interval = int(kRefreshMs);
    Percentiles floor;
    qint64 floorWorst = 0;
    WindowFigures window;
    if (!floorGaps(interval, floor, floorWorst) ||
        !windowFades(dir.filePath(QStringLiteral("settings.ini")), window)) {
        std::printf("window benchmark failed\n");
        return 1;
    }
    std::printf("\nthe program's window fading between %d verses at 1920x1080, steps paced every "
                "%d ms:\n",
                kWindowFades, interval);
    std::printf("  gaps between steps  median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n",
                window.gaps.medianUs / 1e3, window.gaps.p95Us / 1e3, window.worstGapNs / 1e6);
    std::printf("  floor: a bare widget on the same timer  median %6.2f ms  p95 %6.2f ms  max "
                "%6.2f ms  (%.2fx, %.2fx)\n",
                floor.medianUs / 1e3, floor.p95Us / 1e3, floorWorst / 1e6,
                floor.medianUs > 0 ? window.gaps.medianUs / floor.medianUs : 0.0,
                floor.p95Us > 0 ? window.gaps.p95Us / floor.p95Us : 0.0);
    std::printf("  %.1f steps a fade over %.1f ms (target: about %lld ms / %.1f ms)\n",
                window.stepsPerFade, window.fadeMs, static_cast<long long>(kFadeMs), kRefreshMs);
    const bool memory = memoryFigures(screens);
    benchmark::Shutdown();
    return memory ? 0 : 1;
}
