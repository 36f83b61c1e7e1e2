// Chant from a sender's socket to the projection window, and how late the projection's frames
// come while chant is engraved, each beside a floor measured in the same run.
//
// The program's own root, controller, TCP server, home page and chant engine (booted at start
// as the program boots it) run full screen on a 1920 x 1080 offscreen screen. A sender socket
// writes one chant at a time: a real antiphon that engraves in three rows (anything else is
// refused), each time as a slide the projection has not seen, as an operator steps through the
// chants of a service. For each the time is taken when the window has painted its lyrics (the
// first paint) and when it has painted the engraving.
//
// Frames: a 60 Hz timer on the window's thread, as the display's refresh drives a real window,
// stamps every tick; lateness is how much later than 16.7 ms a tick comes after the one before.
// Floor: the same timer with the window idle. Then while antiphons are engraved, and while a
// chant of 2,900 neumes (the most the engine takes) is engraved and shrunk to fit.

#include "app/lanternix_app.h"
#include "app/ui/home_page.h"
#include "core/chant/tonarix_source.h"
#include "render/chant/tonarix_render_cache.h"
#include "support/chant_sources.h"
#include "support/percentiles.h"
#include "support/projector_app.h"
#include "support/run_until.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lumora;
using lanternix::bench::PaintWatch;
using lanternix::bench::runUntil;
using lanternix::bench::senderBytes;

namespace {

using lanternix::bench::median;

constexpr int kSamples = 20;
constexpr double kFrameMs = 1000.0 / 60.0;

// A 60 Hz tick with the time of each one kept.
class FrameClock {
public:
    FrameClock() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kFrameMs));
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_stamps.push_back(m_clock.nsecsElapsed()); });
        m_timer.start();
    }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    // The largest lateness of a tick in [from, to), in milliseconds.
    double worstLatenessMs(qint64 from, qint64 to) const {
        double worst = 0;
        for (size_t i = 1; i < m_stamps.size(); ++i) {
            if (m_stamps[i - 1] < from || m_stamps[i] >= to)
                continue;
            worst = std::max(worst, double(m_stamps[i] - m_stamps[i - 1]) / 1e6 -
                                        double(m_timer.interval()));
        }
        return worst;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::vector<qint64> m_stamps;
};

// Slide `n` of a service: the Salve Regina, three rows, sent anew. A comment line numbers it,
// so that the projection has not seen it and engraves it afresh (the engine leaves comments
// out: every slide is the same engraving work).
QString antiphon(int n) {
    return lanternix::bench::salveRegina() + QStringLiteral("\n% slide %1").arg(n + 1);
}

std::optional<QByteArray> chantPacket(const QTemporaryDir& dir, const QString& title,
                                      const QString& source) {
    RecTextRecord record{QStringLiteral("1"), title, source.split(QLatin1Char('\n'))};
    record.lines[0] = QStringLiteral("\\?A ") + record.lines[0];
    const QString path = dir.filePath(QStringLiteral("chant.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    file.write(record.toBytes());
    file.close();
    return senderBytes({QStringLiteral("text"), path});
}

struct Figures {
    std::vector<double> firstPaintMs;
    std::vector<double> engravedMs;
    std::vector<int> engineCalls;
    double worstLatenessMs = 0;
    double longLatenessMs = 0;
    double longMs = 0;
    int longRows = 0;
    QString longError;
};

// The rendering the window asks for: the chant at size 48 on the full-screen frame (no title),
// engraved for the width right of the default left indent.
TonarixRenderKey keyOf(const QString& source) {
    return TonarixRenderKey{source, 1920.0 - double(ProjectionGlobals{}.leftIndent), 1080,
                            TonarixStyle{}.withFontSize(48)};
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

bool run(const QString& settingsPath, FrameClock& frames, double& floorLateness, Figures& out) {
    TcpLocalTransport* tcp = nullptr;
    const std::unique_ptr<lanternix::LanternixApp> app =
        lanternix::bench::projectorApp(settingsPath, tcp);
    lanternix::LanternixApp& root = *app;
    lanternix::HomePage* page = root.homePage();

    TonarixRenderCache& cache = TonarixRenderCache::instance();
    std::optional<QString> awaited;
    bool lyricsPainted = false;
    bool engravedPainted = false;
    PaintWatch watch([&] {
        const ProjectorPainter* painter = page->currentPainter();
        const auto* text =
            painter && painter->frame() ? std::get_if<TextFrame>(&*painter->frame()) : nullptr;
        if (!awaited || !text || TonarixSource::extract(text->record.lines) != awaited)
            return;
        lyricsPainted = true;
        const TonarixRenderKey key = keyOf(*awaited);
        engravedPainted |= cache.lookup(key) != nullptr || cache.failure(key).has_value();
    });
    page->installEventFilter(&watch);
    root.start();
    if (!runUntil([&] { return tcp->isListening() && page->isVisible(); }))
        return false;
    if (page->size() != QSize(1920, 1080)) {
        std::printf("the window is %dx%d, not 1920x1080\n", page->width(), page->height());
        return false;
    }
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return root.controller().tcpConnected(); }))
        return false;
    const std::optional<QByteArray> state = senderBytes(
        {QStringLiteral("state"), QStringLiteral("projecting=true,fontSize=48,hideTitle=true")});
    if (!state)
        return false;
    sender.write(*state);
    sender.flush();
    if (!runUntil([&] { return root.controller().globals().fontSize == 48; }))
        return false;

    // Floor: two seconds of the window standing still.
    const qint64 quietFrom = frames.now();
    runUntil([] { return false; }, 2'000);
    floorLateness = frames.worstLatenessMs(quietFrom, frames.now());

    QTemporaryDir dir;
    QElapsedTimer clock;
    const auto show = [&](const QString& title, const QString& source, int timeoutMs,
                          double* firstMs, double* engravedMs) {
        const std::optional<QByteArray> bytes = chantPacket(dir, title, source);
        if (!bytes)
            return false;
        awaited = source;
        lyricsPainted = engravedPainted = false;
        *firstMs = -1;
        clock.start();
        sender.write(*bytes);
        sender.flush();
        const bool done = runUntil(
            [&] {
                if (lyricsPainted && *firstMs < 0)
                    *firstMs = clock.nsecsElapsed() / 1e6;
                return engravedPainted;
            },
            timeoutMs);
        *engravedMs = clock.nsecsElapsed() / 1e6;
        return done;
    };

    const qint64 busyFrom = frames.now();
    for (int i = 0; i < kSamples; ++i) {
        const QString source = antiphon(i);
        double first = 0;
        double engraved = 0;
        if (!show(QStringLiteral("Antiphon %1").arg(i + 1), source, 10'000, &first, &engraved)) {
            std::printf("antiphon %d was not engraved\n", i + 1);
            return false;
        }
        const auto rendering = cache.lookup(keyOf(source));
        const int rows = rendering ? int(rendering->pictures.size()) : 0;
        if (rows != lanternix::bench::kAntiphonRows) {
            std::printf("antiphon %d engraves in %d rows, not %d\n", i + 1, rows,
                        lanternix::bench::kAntiphonRows);
            return false;
        }
        out.firstPaintMs.push_back(first);
        out.engravedMs.push_back(engraved);
        out.engineCalls.push_back(rendering->engineCalls);
    }
    out.worstLatenessMs = frames.worstLatenessMs(busyFrom, frames.now());

    // Close to the most the engine takes: 2,600 neumes and their bars.
    const QString kLong = lanternix::bench::longChant(2600);
    const qint64 longFrom = frames.now();
    double first = 0;
    if (!show(QStringLiteral("Long"), kLong, 300'000, &first, &out.longMs)) {
        std::printf("the long chant did not finish\n");
        return false;
    }
    out.longLatenessMs = frames.worstLatenessMs(longFrom, frames.now());
    const TonarixRenderKey longKey = keyOf(kLong);
    if (const auto rendering = cache.lookup(longKey))
        out.longRows = int(rendering->pictures.size());
    out.longError = cache.failure(longKey).value_or(QString());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    if (!dir.isValid() || !lanternix::bench::useProjectorSizedOffscreenScreen(dir))
        return 1;
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    FrameClock frames;
    double floorLateness = 0;
    Figures f;
    if (!run(dir.filePath(QStringLiteral("lanternix.ini")), frames, floorLateness, f)) {
        std::printf("chant end-to-end bench failed\n");
        return 1;
    }
    std::vector<double> calls(f.engineCalls.begin(), f.engineCalls.end());
    std::printf("\n%d antiphons (the Salve Regina, %d rows each) from a sender's socket to the "
                "1920x1080 window:\n",
                kSamples, lanternix::bench::kAntiphonRows);
    std::printf("  lyrics painted       median %7.1f ms  worst %7.1f ms  (target one frame, "
                "%.1f ms)\n",
                median(f.firstPaintMs), worst(f.firstPaintMs), kFrameMs);
    std::printf("  engraving painted    median %7.1f ms  worst %7.1f ms  (target 200 ms)\n",
                median(f.engravedMs), worst(f.engravedMs));
    std::printf("  engine calls         first antiphon %d, median %.0f, most %.0f\n",
                f.engineCalls.front(), median(calls), worst(calls));
    std::printf("\nframe lateness of the window's 60 Hz timer (target under 50 ms):\n");
    std::printf("  idle window (floor)              %6.1f ms\n", floorLateness);
    std::printf("  while the antiphons engrave      %6.1f ms\n", f.worstLatenessMs);
    std::printf("  while 2,600 neumes engrave       %6.1f ms  (%.1f s, %s)\n", f.longLatenessMs,
                f.longMs / 1000.0,
                f.longError.isEmpty() ? qPrintable(QStringLiteral("%1 rows").arg(f.longRows))
                                      : qPrintable(f.longError));
    return 0;
}
