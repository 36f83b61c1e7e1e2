// How fast a picture travels from a sender's socket to the picture handler, against the floor of
// moving the same bytes between two plain sockets on loopback in the same process.

#include "services/tcp_server_service.h"
#include "support/ratio_reporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

using namespace lumora;

namespace {

// 1 << 20 is 1,048,576 bytes, the size of the picture itself; the frame that carries it is built
// around this and measured by its own size().
constexpr int kPictureBytes = 1 << 20;
constexpr int kTimeoutMs = 10'000;

// What a sender writes for one picture.
QByteArray pictureFrame() {
    QByteArray picture(kPictureBytes, Qt::Uninitialized);
    // A fixed non-zero seed gives the same bytes in every run. Zero would not do: shifts and xors
    // of zero stay zero, and the whole picture with them.
    quint32 x = 2463534242u;
    for (char& c : picture) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return encodeProjectionPacket(int(PacketType::Image), RecImageRecord::encode(picture));
}

// Port 0 lets the system choose a port; the probe closes when it goes out of scope, which leaves
// the number for the service to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Runs the event loop until done() holds; false after the timeout.
template <typename Done> bool runUntil(QEventLoop& loop, const Done& done) {
    // Without this check, a condition that already holds would leave exec() waiting for a quit
    // that may never come.
    if (done())
        return true;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(kTimeoutMs);
    // The first quit ends the wait, whether a callback or the timer gave it, so done() is asked
    // once more to tell the two apart.
    loop.exec();
    return done();
}

// Blocks without the event loop. The server end lives in this process and still has to accept, so
// callers run the loop afterwards.
bool connectSender(QTcpSocket& sender, quint16 port) {
    sender.connectToHost(QHostAddress::LocalHost, port);
    return sender.waitForConnected(kTimeoutMs);
}

// One picture is in flight at a time: each iteration writes a frame and runs the loop until the
// handler has counted it.
void BM_TcpIngest(benchmark::State& state) {
    const QByteArray frame = pictureFrame();
    QEventLoop loop;
    qint64 pictures = 0;
    bool wrongSize = false;

    TcpServerCallbacks callbacks;
    callbacks.onImage = [&](const RecImageRecord& record) {
        // Once set, the flag stays set, and it is read after the timed loop. Only the size is
        // compared, not the content.
        wrongSize |= record.imageBytes.size() != kPictureBytes;
        ++pictures;
        loop.quit();
        return QtFuture::makeReadyFuture();
    };
    TcpServerService service(callbacks);
    service.start(freePort());
    QTcpSocket sender;
    if (!service.isListening() || !connectSender(sender, service.serverPort()) ||
        !runUntil(loop, [&] { return service.clientCount() == 1; })) {
        state.SkipWithError("no loopback connection");
        return;
    }

    for (auto _ : state) {
        const qint64 target = pictures + 1;
        sender.write(frame);
        if (!runUntil(loop, [&] { return pictures >= target; })) {
            state.SkipWithError("picture did not arrive");
            return;
        }
    }
    if (wrongSize)
        state.SkipWithError("picture arrived damaged");
    // Counts whole frames, as the raw benchmark does, so the two rates compare the same bytes.
    state.SetBytesProcessed(state.iterations() * frame.size());
}

void BM_RawLoopback(benchmark::State& state) {
    const QByteArray frame = pictureFrame();
    QEventLoop loop;
    // Both totals run on across iterations: after two frames of n bytes, target is 2n.
    qint64 received = 0;
    qint64 target = 0;

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            // A frame may arrive in several pieces, so the loop quits only once the running total
            // reaches the target.
            received += peer->readAll().size();
            if (received >= target)
                loop.quit();
        });
        loop.quit();
    });
    QTcpSocket sender;
    if (!server.listen(QHostAddress::AnyIPv4, 0) || !connectSender(sender, server.serverPort()) ||
        !runUntil(loop, [&] { return peer != nullptr; })) {
        state.SkipWithError("no loopback connection");
        return;
    }

    for (auto _ : state) {
        target += frame.size();
        sender.write(frame);
        if (!runUntil(loop, [&] { return received >= target; })) {
            state.SkipWithError("bytes did not arrive");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

// Wall-clock time is the base of the byte rate; CPU time would leave out the waiting in the event
// loop.
BENCHMARK(BM_TcpIngest)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    // Measured as the program normally runs: without the per-packet debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.tcp.debug=false"));

    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // With repetitions the median is kept: the figure least moved by a busy neighbour.
    const double ingest = reporter.figure("BM_TcpIngest").bytesPerSecond;
    const double raw = reporter.figure("BM_RawLoopback").bytesPerSecond;
    // A benchmark left out by a filter has a figure of 0, and then no ratio is printed.
    if (ingest > 0 && raw > 0) {
        std::printf("tcp ingest %.1f MiB/s, raw loopback %.1f MiB/s\n", ingest / (1 << 20),
                    raw / (1 << 20));
        // For example, 600 MiB/s against 800 MiB/s prints 0.75x. The 0.5x is only printed: the
        // exit code does not depend on it.
        std::printf("tcp ingest vs raw loopback: %.2fx (floor 0.5x)\n", ingest / raw);
    }
    benchmark::Shutdown();
    return 0;
}
