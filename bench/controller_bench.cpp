// The controller under load, each figure beside a floor measured in the same run:
//  (a) how late the 100 ms logo timer ticks while a 5000 x 5000 PNG decodes through the picture
//      handler, against the same timer with nothing decoding;
//  (b) how long a state record takes from a sender's socket to the controller's changed(),
//      against a plain loopback echo round trip.

#include "app/projection_controller.h"
#include "support/percentiles.h"
#include "support/run_until.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lumora;
using lanternix::bench::Percentiles;
using lanternix::bench::percentiles;

namespace {

// A listener that is "up" but never connected, so the no-connection logo loops; the bench hands
// records straight to the callbacks.
class IdleTransport : public LocalTransport {
public:
    // The callbacks stay reachable through the public cb, which is how logoTicksDuringDecode()
    // hands in pictures without a socket.
    void setCallbacks(TcpServerCallbacks callbacks) override { cb = std::move(callbacks); }
    // No socket is opened; any positive port counts as listening, and 0 or less does not.
    void start(int port) override { m_listening = port > 0; }
    void restart(int port) override { start(port); }
    void stop(bool) override { m_listening = false; }
    bool isListening() const override { return m_listening; }
    void sendScreenSize(qint32, qint32) override {}
    void sendCameraSignal(const CameraSignal&) override {}

    TcpServerCallbacks cb;

private:
    bool m_listening = false;
};

// The real timer, with the time of every tick noted.
class StampingTicker : public LogoTicker {
public:
    // The clock starts once, at construction, so the stamps and now() share one origin and can be
    // compared directly.
    StampingTicker() { m_clock.start(); }
    void start(int intervalMs, std::function<void()> onTick) override {
        // The stamp is taken before the controller's callback runs, so the work of a tick does not
        // delay its own stamp. The callback is moved into the wrapper, which lives as long as the
        // inner timer keeps it.
        m_inner.start(intervalMs, [this, onTick = std::move(onTick)] {
            stamps.push_back(m_clock.nsecsElapsed());
            onTick();
        });
    }
    void stop() override { m_inner.stop(); }
    bool isRunning() const override { return m_inner.isRunning(); }
    qint64 now() const { return m_clock.nsecsElapsed(); }

    std::vector<qint64> stamps;

private:
    QElapsedTimer m_clock;
    // Declared after the stamps and the clock, so it is destroyed before them; its tick wrapper
    // uses both.
    TimerLogoTicker m_inner;
};

class NoSystem : public SystemChannel {
public:
    // Answers at once with a default reply, so the bench never touches the real system.
    QFuture<SystemReply> requestShutdown() override {
        return QtFuture::makeReadyFuture(SystemReply{});
    }
    QFuture<SystemReply> requestExit() override { return QtFuture::makeReadyFuture(SystemReply{}); }
};

// Never ticks: changed() then comes from records alone.
class StillTicker : public LogoTicker {
public:
    void start(int, std::function<void()>) override {}
    void stop() override {}
    bool isRunning() const override { return false; }
};

// The settings file must be saved before the controller is initialised, as the store is built on
// this path. Callers that need the transport or the ticker later take a raw pointer before moving
// it in here. The empty quit handler keeps the controller from ending the bench.
std::unique_ptr<ProjectionController> makeController(const QString& settingsPath,
                                                     std::unique_ptr<LocalTransport> transport,
                                                     std::unique_ptr<LogoTicker> ticker) {
    ProjectionControllerDeps deps;
    deps.transport = std::move(transport);
    deps.store = SettingsStore(settingsPath);
    deps.systemChannel = std::make_unique<NoSystem>();
    deps.logoTicker = std::move(ticker);
    deps.quitApplication = [] {};
    return std::make_unique<ProjectionController>(std::move(deps));
}

using lanternix::bench::runUntil;

// A photograph-like picture: smooth gradients with noise, so the decoder has real work.
QByteArray largePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        // The row pointer is fetched for every row because an image may pad its rows.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // One noise value from 0 to 31 is shared by the three channels of a pixel. The mask
            // keeps each sum in a byte by wrapping: at x = 4999 of 5000 the red base is 254, and
            // with noise 31 the sum 285 becomes 29.
            const int noise = int(random->bounded(32u));
            line[x] = qRgb((x * 255 / side + noise) & 0xFF, (y * 255 / side + noise) & 0xFF,
                           ((x + y) * 127 / side + noise) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the quality value steers compression effort and file size, not the
    // pixels.
    image.save(&buffer, "PNG", 80);
    return bytes;
}

// The largest amount by which a tick came later than one interval after the one before it,
// counting only ticks in [from, to).
double maxLatenessMs(const std::vector<qint64>& stamps, qint64 from, qint64 to) {
    double worst = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        // Both ticks of a pair must lie in the window. A gap that began before it, or ended at or
        // after its end, belongs partly to something else and is left out.
        if (stamps[i - 1] < from || stamps[i] >= to)
            continue;
        // With an interval of 100 ms, ticks 130 ms apart count as 30 ms late. An early tick gives
        // a negative value, which never replaces the starting 0.
        const double late =
            double(stamps[i] - stamps[i - 1]) / 1e6 - ProjectionController::kLogoTickMs;
        worst = std::max(worst, late);
    }
    return worst;
}

bool logoTicksDuringDecode(const QString& settingsPath) {
    std::printf("preparing a 5000x5000 PNG...\n");
    std::fflush(stdout);
    const QByteArray picture = largePng(5000);

    auto transport = std::make_unique<IdleTransport>();
    // Raw pointers are taken before the moves below empty the owning ones. They are used only
    // while the controller is alive.
    IdleTransport* idle = transport.get();
    auto ticker = std::make_unique<StampingTicker>();
    StampingTicker* stamps = ticker.get();
    auto controller = makeController(settingsPath, std::move(transport), std::move(ticker));
    QFuture<void> init = controller->init();
    // Initialisation finishes asynchronously, so events have to be pumped until its future is
    // done.
    if (!runUntil([&] { return init.isFinished(); }))
        return false;

    // Floor: the same timer with nothing decoding.
    const qint64 quietFrom = stamps->now();
    // The condition is never true, so this simply runs the event loop for the full two seconds,
    // about twenty ticks. Running out of time is the expected end, which is why the result is
    // ignored.
    runUntil([] { return false; }, 2'000);
    const qint64 quietTo = stamps->now();

    // Pictures back to back for about three seconds.
    const qint64 busyFrom = stamps->now();
    int decoded = 0;
    QElapsedTimer decodeClock;
    qint64 decodeNs = 0;
    // The limit is checked between decodes, so the last one may run past three seconds; busyTo is
    // read afterwards and still includes it.
    while (stamps->now() - busyFrom < 3'000'000'000LL) {
        decodeClock.start();
        QFuture<void> done = idle->cb.onImage({picture});
        // The next picture waits for this future, so decodes do not overlap. Meanwhile the event
        // loop keeps running on this thread, and a tick comes late whenever the picture handler
        // blocks it.
        if (!runUntil([&] { return done.isFinished(); }))
            return false;
        decodeNs += decodeClock.nsecsElapsed();
        ++decoded;
    }
    const qint64 busyTo = stamps->now();
    // The pointer is null when there is no frame or when the frame is of another kind. Without
    // this check a picture that failed to decode quickly would pass as a very good lateness
    // figure.
    const auto* frame =
        controller->frame() ? std::get_if<ImageFrame>(&*controller->frame()) : nullptr;
    if (!frame || frame->image.width() != 5000) {
        std::printf("the picture was not decoded\n");
        return false;
    }

    const double quiet = maxLatenessMs(stamps->stamps, quietFrom, quietTo);
    const double busy = maxLatenessMs(stamps->stamps, busyFrom, busyTo);
    // The mean covers the whole handler call until its future is done: 12 decodes in 3.0 seconds
    // would print as 250 ms each.
    std::printf("\n%d decodes of a %.1f MB PNG, %.0f ms each through the picture handler\n",
                decoded, picture.size() / 1e6, decodeNs / 1e6 / decoded);
    std::printf("max logo tick lateness with no decode running: %.1f ms\n", quiet);
    std::printf("max logo tick lateness during a 5000x5000 PNG decode: %.1f ms (ceiling 50 ms)\n",
                busy);
    return true;
}

// Shared by both loopback measurements, so their percentiles rest on equally many samples.
constexpr int kSamples = 500;

// Returning destroys the probe and closes its socket, which frees the port for the transport.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

bool stateToChanged(const QString& settingsPath, Percentiles& out) {
    AppSettings settings;
    settings.port = freePort();
    // Saved before the controller is built on the same path, so that it finds the port chosen
    // here.
    SettingsStore(settingsPath).save(settings);
    auto transport = std::make_unique<TcpLocalTransport>();
    TcpLocalTransport* tcp = transport.get();
    auto controller =
        makeController(settingsPath, std::move(transport), std::make_unique<StillTicker>());
    QFuture<void> init = controller->init();
    // A finished init() is not enough: the transport must also be listening, or the sender would
    // have nothing to connect to.
    if (!runUntil([&] { return init.isFinished(); }) || !tcp->isListening())
        return false;

    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    // Turns off Nagle's algorithm, so a small record is not held back until earlier data is
    // acknowledged. The echo sockets are set the same way, which keeps the two figures comparable.
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Waits for the controller's own view of the connection, not just the sender's, before any
    // change is counted.
    if (!runUntil([&] { return controller->tcpConnected(); }))
        return false;

    int changes = 0;
    QObject::connect(controller.get(), &ProjectionController::changed, [&] { ++changes; });
    ProjectionGlobals g;
    g.projecting = true;
    std::vector<qint64> samples;
    QElapsedTimer clock;
    for (int i = 0; i < kSamples; ++i) {
        // The size runs from 20 to 69 and then starts over, so no record in the loop equals the
        // one just before it.
        g.fontSize = 20 + quint32(i % 50);
        const QByteArray frame =
            encodeProjectionPacket(int(PacketType::State), g.toStateRecord().toBytes());
        // The target is fixed before the write. Encoding is also done by now, so the clock covers
        // only sending, receiving and handling.
        const int target = changes + 1;
        clock.start();
        sender.write(frame);
        // Hands the bytes to the system now instead of on the next pass of the event loop.
        sender.flush();
        if (!runUntil([&] { return changes >= target; }))
            return false;
        samples.push_back(clock.nsecsElapsed());
    }
    out = percentiles(samples);
    return true;
}

bool echoRoundTrip(Percentiles& out) {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return false;
    QTcpSocket* peer = nullptr;
    // The server owns the accepted socket and deletes it, so peer is only borrowed. It also serves
    // as the sign that the connection was accepted.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { peer->write(peer->readAll()); });
    });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return peer != nullptr; }))
        return false;

    // The same packet type as in stateToChanged(), but built once, because the echo does not look
    // at the contents.
    const QByteArray frame = encodeProjectionPacket(int(PacketType::State),
                                                    ProjectionGlobals{}.toStateRecord().toBytes());
    std::vector<qint64> samples;
    QElapsedTimer clock;
    for (int i = 0; i < kSamples; ++i) {
        qint64 received = 0;
        clock.start();
        client.write(frame);
        client.flush();
        // TCP may return the echo in several pieces, so bytes are added up until a whole frame is
        // back. The next frame is sent only then, so no bytes of one sample reach the next.
        if (!runUntil([&] {
                received += client.readAll().size();
                return received >= frame.size();
            }))
            return false;
        samples.push_back(clock.nsecsElapsed());
    }
    out = percentiles(samples);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Google Benchmark's flags (the bench script passes some) mean nothing here.
    QCoreApplication app(argc, argv);
    // Debug and info messages are switched off so that writing them does not count in the measured
    // times.
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString logoSettings = dir.filePath(QStringLiteral("logo.ini"));
    const QString tcpSettings = dir.filePath(QStringLiteral("tcp.ini"));
    // Only the logo run needs its settings prepared here; stateToChanged() writes its own file
    // because it first has to find a port.
    SettingsStore(logoSettings).save(AppSettings{});

    if (!logoTicksDuringDecode(logoSettings)) {
        std::printf("logo lateness bench failed\n");
        return 1;
    }

    Percentiles controller;
    Percentiles echo;
    // The echo floor runs only if the controller's part succeeded, and either failure ends the
    // program with 1.
    if (!stateToChanged(tcpSettings, controller) || !echoRoundTrip(echo)) {
        std::printf("loopback bench failed\n");
        return 1;
    }
    std::printf("\nstate record on loopback to changed() (%d samples): median %.1f us, "
                "p95 %.1f us\n",
                kSamples, controller.medianUs, controller.p95Us);
    std::printf("plain loopback echo round trip (%d samples):       median %.1f us, p95 %.1f us\n",
                kSamples, echo.medianUs, echo.p95Us);
    return 0;
}
