// The camera stream, in VP8 (what a sender that takes both codecs gets) and in H.264 (a sender
// that takes only that), each figure beside a floor measured in the same run:
//  (a) from the sender's request to its first decoded picture over loopback: the real receiver
//      process watched with lanternix-send camera-view, beside the offerer and the viewer in one
//      process with nothing of the program around them; ceiling 2 s;
//  (b) the receiver's CPU while it streams 720p30 of the test pattern, beside the idle receiver
//      plus the same capture and encoding alone in gst-launch-1.0;
//  (c) how late a 60 Hz frame timer on the projection's event loop runs while the controller,
//      its TCP server and the camera stream share that loop, and while 10,000 candidates arrive
//      at once, beside the same timer before the stream; ceiling 50 ms.

#include "app/projection_controller.h"
#include "core/wire/projection_packet.h"
#include "services/gst_camera_backend.h"
#include "services/webrtc_camera_viewer.h"
#include "support/run_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace lumora;
using lanternix::bench::runUntil;

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
const QString kPattern = QStringLiteral("videotestsrc is-live=true pattern=smpte");
constexpr int kRuns = 5;

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Seconds of CPU the process has used, user and system.
double cpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The share of one core the process uses over the next `ms`.
double cpuShare(qint64 pid, int ms) {
    const double before = cpuSeconds(pid);
    QElapsedTimer clock;
    clock.start();
    runUntil([] { return false; }, ms);
    return (cpuSeconds(pid) - before) / (double(clock.nsecsElapsed()) / 1e9);
}

// --- (a) and (b): the real receiver ----------------------------------------------------------

struct Receiver {
    QTemporaryDir config;
    QProcess process;
    quint16 port = 0;

    bool start() {
        port = freePort();
        QDir().mkpath(config.filePath("lanternix"));
        QFile ini(config.filePath("lanternix/lanternix.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(QStringLiteral("[General]\nPort=%1\n[Deployment]\nRelayHost=127.0.0.1\n"
                                 "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n"
                                 "CameraSource=%2\n")
                      .arg(port)
                      .arg(kPattern)
                      .toUtf8());
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        env.insert("QT_LOGGING_RULES", "*.debug=false");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(kBin + "/lanternix", {"--windowed", "--camera"});
        return process.waitForStarted(10000) &&
               runUntil(
                   [&] {
                       QTcpSocket probe;
                       probe.connectToHost(QHostAddress::LocalHost, port);
                       return probe.waitForConnected(200);
                   },
                   20'000);
    }

    ~Receiver() {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

const VideoCodec kCodecs[] = {VideoCodec::vp8, VideoCodec::h264};

// "VP8", "H.264": as the figures name them.
QString label(VideoCodec codec) {
    return codec == VideoCodec::h264 ? QStringLiteral("H.264") : QStringLiteral("VP8");
}

QProcess* startViewer(quint16 port, int seconds, VideoCodec codec) {
    auto* viewer = new QProcess;
    QStringList args{"--port", QString::number(port), "camera-view", "--seconds",
                     QString::number(seconds)};
    if (codec == VideoCodec::h264)
        args << "--codec"
             << "h264";
    viewer->start(kBin + "/lanternix-send", args);
    return viewer;
}

// Milliseconds from the request to the first picture of one camera-view run; -1 on failure.
double watchOnce(quint16 port, VideoCodec codec) {
    std::unique_ptr<QProcess> viewer(startViewer(port, 2, codec));
    if (!runUntil([&] { return viewer->state() == QProcess::NotRunning; }, 60'000))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(R"(first picture (\d+) ms)")
            .match(QString::fromUtf8(viewer->readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// The offerer and the viewer in this process, wired through the event loop.
double inProcessFirstPicture(VideoCodec codec) {
    std::unique_ptr<CameraService> service;
    WebrtcCameraViewer viewer([&](const CameraSignal& s) {
        QTimer::singleShot(0, [&, s] { service->handleSignal(s); });
    });
    if (codec == VideoCodec::h264)
        viewer.acceptOnly(codec);
    Deployment deployment;
    deployment.cameraSource = kPattern;
    service = makeWebrtcCameraService(
        [&](const CameraSignal& s) { QTimer::singleShot(0, [&, s] { viewer.handleSignal(s); }); },
        deployment);
    QFuture<void> init = service->init();
    if (!runUntil([&] { return init.isFinished() && viewer.isReady(); }, 30'000))
        return -1;
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
        CameraSignal request;
        request.kind = CameraSignalKind::request;
        const auto asked = WebrtcCameraViewer::Clock::now();
        service->handleSignal(request);
        // A picture of this request, not of the one before.
        if (!runUntil([&] { return viewer.firstFrameTime() > asked; }, 20'000))
            return -1;
        samples.push_back(
            std::chrono::duration<double, std::milli>(*viewer.firstFrameTime() - asked).count());
        CameraSignal stop;
        stop.kind = CameraSignalKind::stop;
        service->handleSignal(stop);
        viewer.close();
        runUntil([] { return false; }, 1000);
    }
    service->dispose();
    return median(samples);
}

bool receiverFigures(VideoCodec codec) {
    Receiver receiver;
    if (!receiver.start()) {
        std::printf("the receiver did not start\n");
        return false;
    }
    // Its DTLS certificate is made beside the start.
    runUntil([] { return false; }, 3000);

    std::vector<double> firsts;
    for (int i = 0; i < kRuns; ++i)
        firsts.push_back(watchOnce(receiver.port, codec));
    if (std::count(firsts.begin(), firsts.end(), -1.0)) {
        std::printf("a camera-view run got no picture\n");
        return false;
    }
    const double floor = inProcessFirstPicture(codec);
    const QByteArray name = label(codec).toUtf8();
    std::printf("\n%s: request to first decoded picture over loopback, %d runs: median %.0f ms, "
                "worst %.0f ms (ceiling 2000 ms: %.2fx of it)\n",
                name.constData(), kRuns, median(firsts),
                *std::max_element(firsts.begin(), firsts.end()),
                *std::max_element(firsts.begin(), firsts.end()) / 2000.0);
    std::printf("%s: the same with offerer and viewer in one process, no program around them: "
                "median %.0f ms (ratio %.2f)\n",
                name.constData(), floor, median(firsts) / floor);

    // (b) CPU: idle, then streaming; the floor's encoder alone.
    const qint64 pid = receiver.process.processId();
    const double idle = cpuShare(pid, 5000);
    std::unique_ptr<QProcess> viewer(startViewer(receiver.port, 12, codec));
    runUntil([] { return false; }, 3000);
    const double streaming = cpuShare(pid, 6000);
    runUntil([&] { return viewer->state() == QProcess::NotRunning; }, 30'000);

    GstCameraOptions options;
    options.cameraSource = kPattern;
    QProcess encoder;
    encoder.start(QStringLiteral("gst-launch-1.0"),
                  QStringList{"-q"} +
                      cameraCaptureDescription(options, codec).split(' ', Qt::SkipEmptyParts));
    if (!encoder.waitForStarted(5000))
        return false;
    runUntil([] { return false; }, 3000);
    const double alone = cpuShare(encoder.processId(), 6000);
    encoder.kill();
    encoder.waitForFinished();
    std::printf("%s: receiver CPU while streaming 720p30 of the test pattern: %.0f %% of one "
                "core\n",
                name.constData(), streaming * 100);
    std::printf("%s: floor: idle receiver %.0f %% + capture and encoding alone %.0f %% = %.0f %% "
                "(ratio %.2f)\n",
                name.constData(), idle * 100, alone * 100, (idle + alone) * 100,
                streaming / (idle + alone));
    return true;
}

// --- (c) the event loop while streaming ------------------------------------------------------

// A 60 Hz timer on the event loop, every tick stamped.
class FrameClock {
public:
    FrameClock() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_stamps.push_back(m_clock.nsecsElapsed()); });
        m_timer.start(kIntervalMs);
    }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    // The largest delay beyond one interval between two ticks in [from, to).
    double worstLatenessMs(qint64 from, qint64 to) const {
        double worst = 0;
        for (size_t i = 1; i < m_stamps.size(); ++i) {
            if (m_stamps[i - 1] >= from && m_stamps[i] < to)
                worst = std::max(worst, double(m_stamps[i] - m_stamps[i - 1]) / 1e6 - kIntervalMs);
        }
        return worst;
    }

    static constexpr int kIntervalMs = 16;

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::vector<qint64> m_stamps;
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs the event loop for `ms`, sleeping while idle as the program does; returns the most CPU
// that one turn of the loop took on this thread. Unlike the timer's lateness, this does not
// depend on what else the computer runs.
double spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    double worst = 0;
    QTimer wake;
    wake.start(1);
    while (clock.elapsed() < ms) {
        const double before = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worst = std::max(worst, threadCpuMs() - before);
    }
    return worst;
}

class NoSystem : public SystemChannel {
public:
    QFuture<SystemReply> requestShutdown() override {
        return QtFuture::makeReadyFuture(SystemReply{});
    }
    QFuture<SystemReply> requestExit() override { return QtFuture::makeReadyFuture(SystemReply{}); }
};

bool eventLoopWhileStreaming(const QString& settingsPath, VideoCodec codec) {
    AppSettings settings;
    settings.port = freePort();
    SettingsStore(settingsPath).save(settings);
    Deployment deployment;
    deployment.cameraSource = kPattern;

    auto transport = std::make_unique<TcpLocalTransport>();
    TcpLocalTransport* tcp = transport.get();
    ProjectionControllerDeps deps;
    deps.transport = std::move(transport);
    deps.store = SettingsStore(settingsPath);
    deps.systemChannel = std::make_unique<NoSystem>();
    deps.deployment = deployment;
    deps.cameraEnabledAtStart = true;
    deps.quitApplication = [] {};
    ProjectionController controller(std::move(deps));
    QFuture<void> init = controller.init();
    if (!runUntil([&] { return init.isFinished(); }) || !tcp->isListening())
        return false;

    // The sender, in this process: its socket carries the camera messages both ways.
    QTcpSocket socket;
    ProjectionPacketParser parser;
    WebrtcCameraViewer viewer([&](const CameraSignal& s) {
        socket.write(encodeProjectionPacket(int(PacketType::Camera), encodeCameraSignal(s)));
    });
    if (codec == VideoCodec::h264)
        viewer.acceptOnly(codec);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        for (const ProjectionPacket& p : parser.addChunk(socket.readAll())) {
            if (const CameraSignalResult s = decodeCameraSignal(p.payload);
                s && p.type == int(PacketType::Camera))
                viewer.handleSignal(*s.signal);
        }
    });
    socket.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    if (!runUntil([&] { return controller.tcpConnected() && viewer.isReady(); }, 30'000))
        return false;

    FrameClock clock;
    const qint64 quietFrom = clock.now();
    const double quietTurn = spinFor(2000);
    const qint64 quietTo = clock.now();

    CameraSignal request;
    request.kind = CameraSignalKind::request;
    socket.write(encodeProjectionPacket(int(PacketType::Camera), encodeCameraSignal(request)));
    const qint64 streamFrom = clock.now();
    if (!runUntil([&] { return viewer.framesDecoded() >= 30; }, 30'000))
        return false;
    const double streamTurn = spinFor(3000);
    const qint64 streamTo = clock.now();

    QByteArray flood;
    for (int i = 0; i < 10'000; ++i) {
        CameraSignal ice;
        ice.kind = CameraSignalKind::ice;
        ice.candidate = QStringLiteral("candidate:%1 1 UDP 1 10.9.%2.%3 9 typ host")
                            .arg(i)
                            .arg(i / 250)
                            .arg(i % 250);
        ice.sdpMLineIndex = 0;
        flood += encodeProjectionPacket(int(PacketType::Camera), encodeCameraSignal(ice));
    }
    const int framesBefore = viewer.framesDecoded();
    const qint64 floodFrom = clock.now();
    socket.write(flood);
    const double floodTurn = spinFor(3000);
    const qint64 floodTo = clock.now();
    const bool streamGoesOn = viewer.framesDecoded() > framesBefore + 30;

    std::printf("\n%s: 60 Hz timer on the projection's event loop: worst lateness, and the most "
                "CPU one turn of the loop took\n",
                label(codec).toUtf8().constData());
    std::printf("  before the stream (floor):              %5.1f ms, %4.1f ms\n",
                clock.worstLatenessMs(quietFrom, quietTo), quietTurn);
    std::printf("  while the camera streams 720p30:        %5.1f ms, %4.1f ms (ceiling 50 ms)\n",
                clock.worstLatenessMs(streamFrom, streamTo), streamTurn);
    std::printf("  while 10,000 candidates arrive at once: %5.1f ms, %4.1f ms (ceiling 50 ms); "
                "the stream %s\n",
                clock.worstLatenessMs(floodFrom, floodTo), floodTurn,
                streamGoesOn ? "goes on" : "stalled");
    controller.dispose();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Google Benchmark's flags (the bench script passes some) mean nothing here.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::printf("(the computer is shared: figures vary with its load)\n");
    std::fflush(stdout);
    for (const VideoCodec codec : kCodecs) {
        if (!receiverFigures(codec)) {
            std::printf("camera bench failed (%s)\n", label(codec).toUtf8().constData());
            return 1;
        }
        std::fflush(stdout);
    }
    for (const VideoCodec codec : kCodecs) {
        if (!eventLoopWhileStreaming(dir.filePath(QStringLiteral("camera.ini")), codec)) {
            std::printf("event loop bench failed (%s)\n", label(codec).toUtf8().constData());
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}
