// Whole-program figures, each beside a floor measured in the same run:
//  - start to the first painted logo frame, against a bare Qt window;
//  - the same full screen on a Wayland compositor (headless sway) and on an X server (Xvfb), each
//    against a bare Qt window on the same display;
//  - peak memory while receiving and showing a picture of about 100 MiB, against the idle
//    process plus three payloads and the decoded picture.

#include "core/model/projection_globals.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "support/percentiles.h"
#include "wayland_compositor.h"
#include "x_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using lanternix::bench::median;
using lanternix::e2e::statusKiB;

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);

// Both figures start their programs with this copy of the system environment. The offscreen
// platform needs no display, the private config directory replaces the user's own, and the bus
// address names a path that does not exist, so no desktop session takes part. The copy is returned
// by value, which lets startupFigure() add one more variable for its own runs.
QProcessEnvironment benchEnvironment(const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("QT_LOGGING_RULES", "*.debug=false");
    return env;
}

// Has to run before the program is started, under the same configHome that benchEnvironment()
// exports. The directory is made first because QFile::open() creates a file but not its parent
// folders.
void writeSettings(const QString& configHome, int port) {
    QDir().mkpath(configHome + "/lanternix");
    QFile ini(configHome + "/lanternix/lanternix.ini");
    ini.open(QIODevice::WriteOnly);
    // The relay's directory is asked for at start: on loopback, where nothing answers.
    ini.write(QStringLiteral("[General]\nPort=%1\n[Deployment]\nRelayHost=127.0.0.1\n"
                             "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n")
                  .arg(port)
                  .toUtf8());
}

// Milliseconds from start until a program that reports its first paint on its output says so;
// what it does after that (ending, giving its threads back) is not counted. -1 when it never
// reports one.
double timeToFirstPaint(const QString& program, const QStringList& args,
                        const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    double painted = -1;
    QByteArray out;
    while (painted < 0 && p.waitForReadyRead(30000)) {
        out += p.readAllStandardOutput();
        if (out.contains("first paint"))
            painted = double(t.nsecsElapsed()) / 1e6;
    }
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    return painted;
}

void startupFigure() {
    QTemporaryDir config;
    writeSettings(config.path(), 0);
    QProcessEnvironment env = benchEnvironment(config.path());
    env.insert("LANTERNIX_EXIT_AFTER_FIRST_PAINT", "1");
    std::vector<double> app, bare;
    for (int i = 0; i < 11; ++i) {
        bare.push_back(timeToFirstPaint(kBin + "/lanternix_bench_bare_window", {}, env));
        app.push_back(timeToFirstPaint(kBin + "/lanternix", {"--windowed"}, env));
    }
    if (std::count(app.begin(), app.end(), -1.0) || std::count(bare.begin(), bare.end(), -1.0)) {
        std::printf("start to first painted logo frame: a run failed\n");
        return;
    }
    const double a = median(app), b = median(bare);
    std::printf("start to first painted logo frame: %.1f ms, bare Qt window %.1f ms: %.2fx "
                "(target 1.30x)\n",
                a, b, a / b);
}

// Start to first paint of the full-screen program and of a bare window, medians of `runs`, on
// the display that `display` describes; none when a run failed.
std::optional<std::pair<double, double>> firstPaintOn(const QProcessEnvironment& display,
                                                      const QString& configHome, int runs) {
    QProcessEnvironment env = display;
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("LANTERNIX_EXIT_AFTER_FIRST_PAINT", "1");
    env.insert("QT_LOGGING_RULES", "*.debug=false");
    std::vector<double> app, bare;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(timeToFirstPaint(kBin + "/lanternix_bench_bare_window", {}, env));
        app.push_back(timeToFirstPaint(kBin + "/lanternix", {}, env));
    }
    if (std::count(app.begin(), app.end(), -1.0) || std::count(bare.begin(), bare.end(), -1.0))
        return std::nullopt;
    return std::pair(median(app), median(bare));
}

void waylandAndXFigure() {
    QTemporaryDir config;
    writeSettings(config.path(), 0);
    constexpr int kRuns = 11;
    lanternix::e2e::WaylandCompositor sway;
    const QString swayConfig = sway.writeFile(QStringLiteral("sway.conf"), "xwayland disable\n");
    std::optional<std::pair<double, double>> wayland;
    if (const auto why = sway.start(QStringLiteral("sway"), {"-c", swayConfig})) {
        std::printf("start to first paint on Wayland: sway cannot start here: %s\n",
                    qPrintable(*why));
    } else {
        QProcessEnvironment env = sway.clientEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        wayland = firstPaintOn(env, config.path(), kRuns);
    }
    lanternix::e2e::XServer xvfb;
    std::optional<std::pair<double, double>> x;
    if (xvfb.start(QSize(1280, 720))) {
        QProcessEnvironment env = benchEnvironment(config.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", xvfb.display());
        x = firstPaintOn(env, config.path(), kRuns);
    }
    const auto line = [](const char* where, const std::optional<std::pair<double, double>>& f) {
        if (!f)
            std::printf("start to first paint on %s: a run failed or no display\n", where);
        else
            std::printf("start to first paint on %s, full screen 1280x720: %.1f ms, bare Qt window "
                        "%.1f ms: %.2fx\n",
                        where, f->first, f->second, f->first / f->second);
    };
    line("Wayland (headless sway)", wayland);
    line("X (Xvfb)", x);
    if (wayland && x)
        std::printf("Wayland against X: the program %.2fx, the bare window %.2fx\n",
                    wayland->first / x->first, wayland->second / x->second);
}

// An uncompressed 24-bit BMP: its file size is close to its pixel data, so the payload is large.
QByteArray bmp(int width, int height) {
    // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes: 15 + 3 = 18,
    // and clearing the low two bits gives 16. A width of 5800 needs 17400, which is a multiple
    // already.
    const int rowBytes = (width * 3 + 3) & ~3;
    const quint32 dataSize = quint32(rowBytes) * quint32(height);
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Zero filling matters:
    // header fields not set below, such as the compression kind, must read as 0.
    QByteArray out(54 + qsizetype(dataSize), '\0');
    // BMP numbers are little-endian, so they are written byte by byte, whatever the byte order of
    // the host.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    out[26] = 1;
    out[28] = 24;
    put32(34, dataSize);
    char* px = out.data() + 54;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            px[qsizetype(y) * rowBytes + x] = char((x * 7 + y * 13) & 0xFF);
    return out;
}

void memoryFigure() {
    // The system picks a free port, which is then released for the receiver. It must be known
    // before the start because the receiver takes it from the settings file.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir config;
    writeSettings(config.path(), port);

    QProcess receiver;
    receiver.setProcessEnvironment(benchEnvironment(config.path()));
    receiver.start(kBin + "/lanternix", {"--windowed"});
    receiver.waitForStarted();
    QTcpSocket socket;
    QElapsedTimer t;
    t.start();
    // waitForStarted() only tells that the process exists, not that it listens yet, so connecting
    // is retried for up to 20 seconds. abort() resets the socket before the next attempt.
    do {
        socket.abort();
        socket.connectToHost(QHostAddress::LocalHost, port);
    } while (!socket.waitForConnected(200) && t.elapsed() < 20000);
    QThread::msleep(1000);
    const qint64 pid = receiver.processId();
    // VmRSS is the resident size at this moment, while VmHWM, read later, is the highest it has
    // ever been. The peak therefore still shows after the receiver has given memory back.
    const qint64 idleKiB = statusKiB(pid, "VmRSS:");

    constexpr int kW = 5800, kH = 5800;
    const QByteArray picture = bmp(kW, kH);
    const QByteArray payload = lumora::RecImageRecord::encode(picture, "bench");
    lumora::ProjectionGlobals g;
    g.projecting = true;
    socket.write(lumora::encodeProjectionPacket(0, g.toStateRecord().toBytes()));
    socket.write(lumora::encodeProjectionPacket(2, payload));
    socket.write(lumora::encodeProjectionPacket(5, {}));
    // No event loop runs here, so the blocking calls are what push the queued bytes out.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(30000)) {
    }
    // The answer comes once the picture before it has been decoded and shown.
    lumora::ProjectionPacketParser parser;
    bool answered = false;
    // A read may end in the middle of a packet, so one parser is kept across all reads. The loop
    // gives up when a wait of 60 seconds brings nothing or the connection drops.
    while (!answered && socket.waitForReadyRead(60000)) {
        for (const auto& p : parser.addChunk(socket.readAll()))
            answered = answered || p.type == 1;
    }
    QThread::msleep(1500);
    // Must be read before the kill, because the status file disappears with the process.
    const qint64 peakKiB = statusKiB(pid, "VmHWM:");
    receiver.kill();
    receiver.waitForFinished();
    if (!answered || idleKiB < 0 || peakKiB < 0) {
        std::printf("peak memory showing a large picture: the receiver did not answer\n");
        return;
    }
    const double mib = 1024.0 * 1024.0;
    const double payloadMiB = payload.size() / mib;
    // Four bytes per decoded pixel: 5800 x 5800 x 4 bytes is about 128.3 MiB. With a payload of 96
    // MiB the ceiling would be 3 x 96 + 128.3 = 416.3 MiB above idle.
    const double decodedMiB = double(kW) * kH * 4 / mib;
    const double overMiB = (peakKiB - idleKiB) / 1024.0;
    const double ceilingMiB = 3 * payloadMiB + decodedMiB;
    std::printf("peak memory receiving and showing a %.0f MiB picture: idle + %.0f MiB; ceiling "
                "idle + 3 x payload + "
                "decoded = idle + %.0f MiB (%.2fx of the ceiling)\n",
                payloadMiB, overMiB, ceilingMiB, overMiB / ceilingMiB);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    startupFigure();
    waylandAndXFigure();
    memoryFigure();
    return 0;
}
