// The musicians' screen beside the projection, each figure beside a floor measured in the same
// run, on an offscreen platform of two 1920 x 1080 screens (forced: the figures need both):
//  - a verse from a sender's socket to both windows painted: how far apart the two paints come
//    (target: within one frame), beside two bare full-screen widgets asked to repaint at once;
//    and the projection's own time to its painted verse with the stage beside it and without;
//  - idle memory of the program with the stage window against without it (target: at most one
//    full-screen image more), beside two bare Qt windows against one.
//
// The projection hides chords (ReceiverUseAkkord=false) and the stage shows them, so the stage
// lays out and draws more than the projection does: the harder case for the gap.

#include "app/lanternix_app.h"
#include "app/stage_display.h"
#include "app/ui/home_page.h"
#include "app/ui/stage_page.h"
#include "support/floor_widget.h"
#include "support/percentiles.h"
#include "support/projector_app.h"
#include "support/run_until.h"
#include "x_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lumora;

namespace {

using lanternix::bench::median;
using lanternix::e2e::statusKiB;

constexpr int kWarmUp = 5;
constexpr int kSamples = 200;
constexpr int kMemoryRuns = 5;
constexpr int kIdleMs = 3000;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr QSize kScreen(1920, 1080);
const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);

using lanternix::bench::PaintWatch;
using lanternix::bench::Percentiles;
using lanternix::bench::percentiles;
using lanternix::bench::runUntil;
using lanternix::bench::steppedVerse;
using lanternix::bench::textPacket;

// Two projector-sized screens side by side, named as the program is told to use them.
QString writeScreens(const QTemporaryDir& dir) {
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(R"({"screens": [)"
               R"({"name": "projector", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
               R"({"name": "stage", "x": 1920, "y": 0, "width": 1920, "height": 1080,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    return config;
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

// The verse lines of a Hungarian hymn with chords; verse n turns them by n under its own title,
// as when an operator steps through a song.
QStringList hymnLines() {
    QFile file(QStringLiteral(LANTERNIX_TEST_DATA "/render/hymn-chords.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
}

// --- the gap between the two windows' paints --------------------------------------------------

using lanternix::bench::FloorWidget;

void placeOn(QWidget& widget, QScreen* screen) {
    widget.setScreen(screen);
    widget.setGeometry(screen->geometry());
    widget.showFullScreen();
}

// Two bare full-screen widgets, both asked to repaint when the bytes of a verse have arrived:
// how far apart their paints end.
bool floorGaps(const QStringList& lines, Percentiles& out) {
    FloorWidget first(kScreen);
    FloorWidget second(kScreen);
    placeOn(first, screenNamed("projector"));
    placeOn(second, screenNamed("stage"));
    QElapsedTimer clock;
    qint64 firstAt = -1;
    qint64 secondAt = -1;
    PaintWatch firstWatch([&] { firstAt = clock.nsecsElapsed(); });
    PaintWatch secondWatch([&] { secondAt = clock.nsecsElapsed(); });
    first.installEventFilter(&firstWatch);
    second.installEventFilter(&secondWatch);
    clock.start();
    if (!runUntil([&] { return firstAt >= 0 && secondAt >= 0; }))
        return false;

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return false;
    QTcpSocket* peer = nullptr;
    qint64 received = 0;
    qint64 expected = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            received += peer->readAll().size();
            if (received >= expected) {
                first.update();
                second.update();
            }
        });
    });
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return peer != nullptr; }))
        return false;

    QTemporaryDir dir;
    std::vector<qint64> gaps;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const std::optional<QByteArray> bytes =
            textPacket(dir, steppedVerse(QStringLiteral("Áldjad"), lines, i));
        if (!bytes)
            return false;
        expected = received + bytes->size();
        firstAt = secondAt = -1;
        clock.start();
        sender.write(*bytes);
        sender.flush();
        if (!runUntil([&] { return firstAt >= 0 && secondAt >= 0; }))
            return false;
        if (i >= kWarmUp)
            gaps.push_back(std::abs(secondAt - firstAt));
    }
    out = percentiles(gaps);
    return true;
}

struct AppFigures {
    Percentiles projection; // send to the projection's verse painted
    Percentiles gap;        // between the two windows' paints of one verse
};

// The program's root on the projector screen, the stage on the other when `withStage`; verses
// from a sender's socket until both windows have painted each.
bool appSamples(const QString& settingsPath, const QStringList& lines, bool withStage,
                AppFigures& out) {
    AppSettings settings;
    settings.port = lanternix::bench::freePort();
    settings.receiverUseAkkord = false;
    if (!SettingsStore(settingsPath).save(settings).isEmpty())
        return false;
    ProjectionControllerDeps deps;
    auto transport = std::make_unique<TcpLocalTransport>();
    TcpLocalTransport* tcp = transport.get();
    deps.transport = std::move(transport);
    deps.store = SettingsStore(settingsPath);
    deps.systemChannel = std::make_unique<lanternix::bench::NoSystem>();
    deps.logoTicker = std::make_unique<TimerLogoTicker>();
    deps.quitApplication = [] {};
    lanternix::LanternixApp::Options options;
    options.screen = screenNamed("projector");
    if (withStage)
        options.stageScreen = lanternix::ScreenChoice::parse(QStringLiteral("stage"));
    lanternix::LanternixApp root(std::move(deps), std::move(options));
    lanternix::HomePage* page = root.homePage();

    std::optional<RecTextRecord> awaited;
    QElapsedTimer clock;
    qint64 mainAt = -1;
    qint64 stageAt = -1;
    const auto shows = [&](const ProjectorPainter* painter) {
        const auto* text =
            painter && painter->frame() ? std::get_if<TextFrame>(&*painter->frame()) : nullptr;
        return awaited && text && text->record == *awaited;
    };
    PaintWatch mainWatch([&] {
        if (mainAt < 0 && shows(page->currentPainter()))
            mainAt = clock.nsecsElapsed();
    });
    page->installEventFilter(&mainWatch);
    root.start();
    lanternix::StagePage* stage = withStage ? root.stageDisplay()->page() : nullptr;
    if (withStage && !stage) {
        std::printf("the stage window did not open: %s\n",
                    qPrintable(root.stageDisplay()->unavailable()));
        return false;
    }
    PaintWatch stageWatch([&] {
        if (stageAt < 0 && shows(stage->currentPainter()))
            stageAt = clock.nsecsElapsed();
    });
    if (stage)
        stage->installEventFilter(&stageWatch);
    if (!runUntil([&] { return tcp->isListening() && page->isVisible(); }))
        return false;
    if (page->size() != kScreen || (stage && stage->size() != kScreen)) {
        std::printf("the windows are not %dx%d\n", kScreen.width(), kScreen.height());
        return false;
    }

    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return root.controller().tcpConnected(); }))
        return false;
    const std::optional<QByteArray> state = lanternix::bench::senderBytes(
        {QStringLiteral("state"),
         QStringLiteral("projecting=true,fontSize=80,autoResize=true,useAkkord=true,"
                        "akkordArany=70,wordToHighlight=9")});
    if (!state)
        return false;
    sender.write(*state);
    sender.flush();
    if (!runUntil([&] { return root.controller().globals().fontSize == 80; }))
        return false;

    QTemporaryDir dir;
    std::vector<qint64> toProjection;
    std::vector<qint64> gaps;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const RecTextRecord record = steppedVerse(QStringLiteral("Áldjad"), lines, i);
        const std::optional<QByteArray> bytes = textPacket(dir, record);
        if (!bytes)
            return false;
        awaited = RecTextRecord::fromBytes(record.toBytes());
        mainAt = stageAt = -1;
        clock.start();
        sender.write(*bytes);
        sender.flush();
        if (!runUntil([&] { return mainAt >= 0 && (!stage || stageAt >= 0); })) {
            std::printf("verse %d was not painted on both windows\n", i + 1);
            return false;
        }
        if (i < kWarmUp)
            continue;
        toProjection.push_back(mainAt);
        if (stage)
            gaps.push_back(std::abs(stageAt - mainAt));
    }
    out.projection = percentiles(toProjection);
    out.gap = percentiles(gaps);
    return true;
}

// --- idle memory ------------------------------------------------------------------------------

// Resident memory of a program idling `kIdleMs` after its start; -1 when it did not stay up.
qint64 idleKiB(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    QThread::msleep(kIdleMs);
    const qint64 kib = p.state() == QProcess::Running ? statusKiB(p.processId(), "VmRSS:") : -1;
    p.kill();
    p.waitForFinished();
    return kib;
}

bool memoryFigures(const QString& screens) {
    QTemporaryDir config;
    QDir().mkpath(config.filePath("lanternix"));
    QFile ini(config.filePath("lanternix/lanternix.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    // No server and no relay: the program idles on its startup logo.
    ini.write("[General]\nPort=0\n");
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens);
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");

    std::vector<qint64> alone, beside, oneBare, twoBare;
    const QString lanternix = kBin + "/lanternix";
    const QString bare = kBin + "/lanternix_bench_bare_screens";
    for (int i = 0; i < kMemoryRuns; ++i) {
        alone.push_back(idleKiB(lanternix, {"--screen", "projector"}, env));
        beside.push_back(
            idleKiB(lanternix, {"--screen", "projector", "--stage-screen", "stage"}, env));
        oneBare.push_back(idleKiB(bare, {"1"}, env));
        twoBare.push_back(idleKiB(bare, {"2"}, env));
    }
    for (const auto* v : {&alone, &beside, &oneBare, &twoBare})
        if (std::count(v->begin(), v->end(), -1)) {
            std::printf("idle memory: a run failed\n");
            return false;
        }
    const double mib = 1024.0;
    const double grown = (median(beside) - median(alone)) / mib;
    const double bareGrown = (median(twoBare) - median(oneBare)) / mib;
    const double image = double(kScreen.width()) * kScreen.height() * 4 / (1024.0 * 1024.0);
    std::printf("\nidle memory, median of %d runs each, %d ms after start:\n", kMemoryRuns,
                kIdleMs);
    std::printf("  lanternix alone %.1f MiB, with the stage window %.1f MiB: + %.2f MiB\n",
                median(alone) / mib, median(beside) / mib, grown);
    std::printf("  floor: a bare Qt program's second full-screen window: + %.2f MiB  (%.3fx "
                "floor)\n",
                bareGrown, bareGrown > 0 ? grown / bareGrown : 0.0);
    std::printf("  ceiling: one %dx%d image of 4 bytes a pixel, %.2f MiB  (%.3fx ceiling, target "
                "at most 1.00x)\n",
                kScreen.width(), kScreen.height(), image, grown / image);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString screens = writeScreens(dir);
    if (screens.isEmpty())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.toLocal8Bit());
    // Google Benchmark's flags (the bench script passes some) mean nothing here.
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    const QStringList lines = hymnLines();
    if (lines.isEmpty()) {
        std::printf("no hymn to send\n");
        return 1;
    }

    Percentiles floorGap;
    AppFigures alone;
    AppFigures beside;
    if (!floorGaps(lines, floorGap) ||
        !appSamples(dir.filePath(QStringLiteral("alone.ini")), lines, false, alone) ||
        !appSamples(dir.filePath(QStringLiteral("beside.ini")), lines, true, beside)) {
        std::printf("verse benchmark failed\n");
        return 1;
    }
    std::printf("\n%d verses of 12 lines on loopback, chords on the stage only, two 1920x1080 "
                "windows:\n",
                kSamples);
    std::printf("  gap between the two windows' paints  median %6.2f ms  p95 %6.2f ms\n",
                beside.gap.medianUs / 1e3, beside.gap.p95Us / 1e3);
    std::printf("  floor: two bare widgets filling and blitting  median %6.2f ms  p95 %6.2f ms\n",
                floorGap.medianUs / 1e3, floorGap.p95Us / 1e3);
    std::printf("  gap against one frame (%.1f ms)           median %6.2fx    p95 %6.2fx  (target "
                "at most 1.00x)\n",
                kFrameMs, beside.gap.medianUs / 1e3 / kFrameMs, beside.gap.p95Us / 1e3 / kFrameMs);
    std::printf("  projection's verse painted, stage beside  median %6.2f ms  p95 %6.2f ms\n",
                beside.projection.medianUs / 1e3, beside.projection.p95Us / 1e3);
    std::printf(
        "  floor: the projection alone              median %6.2f ms  p95 %6.2f ms  "
        "(%.2fx, %.2fx)\n",
        alone.projection.medianUs / 1e3, alone.projection.p95Us / 1e3,
        alone.projection.medianUs > 0 ? beside.projection.medianUs / alone.projection.medianUs
                                      : 0.0,
        alone.projection.p95Us > 0 ? beside.projection.p95Us / alone.projection.p95Us : 0.0);
    return memoryFigures(screens) ? 0 : 1;
}
