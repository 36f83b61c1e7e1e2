// A verse from a sender's socket to the painted window, beside a floor measured in the same run.
//
// The program's own root, controller, TCP server and home page run full screen on a 1920 x 1080
// offscreen screen. A sender socket writes one text packet at a time, encoded as the sending
// tool encodes it, and the time is taken when the home page has finished painting that verse.
// Every packet carries a verse not shown before (its lines in another order, another title), as
// when an operator steps through a song: layouts are made anew, words measured earlier are
// reused.
//
// Floor: the same packet bytes arriving on a plain socket that asks a bare full-screen widget to
// repaint, the widget painting a fill and a full-screen blit.

#include "app/lanternix_app.h"
#include "app/ui/home_page.h"
#include "support/floor_widget.h"
#include "support/projector_app.h"
#include "support/run_until.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lumora;

namespace {

constexpr int kWarmUp = 5;
constexpr int kSamples = 200;
constexpr double kFrameMs = 1000.0 / 60.0;

using lanternix::bench::PaintWatch;
using lanternix::bench::runUntil;
using lanternix::bench::senderBytes;
using lanternix::bench::steppedVerse;
using lanternix::bench::textPacket;

using lanternix::bench::FloorWidget;

struct Percentiles {
    double medianMs = 0;
    double p95Ms = 0;
};

Percentiles percentiles(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    if (ns.empty())
        return {};
    return {ns[ns.size() / 2] / 1e6, ns[std::min(ns.size() - 1, ns.size() * 95 / 100)] / 1e6};
}

const QStringList kVerseLines = {
    QStringLiteral("\\GD;Áldjad, \\GA;lelkem, az \\GHm;Urat, \\GG;dicsérd \\GA;szent ne\\GD;vét,"),
    QStringLiteral("\\GG;ki a \\GD;földet \\GEm;megte\\GA;remtet\\-te és \\GD;minden \\GA7;népét."),
    QStringLiteral("\\GD;Hajnal\\-ban és \\GHm;este \\GF+m;zengjen \\GG;hála\\GA;éne\\GD;ked,"),
    QStringLiteral("\\GD;mert ő \\GG;viseli \\GD;gondo\\GA;dat, \\.\\GHm;öleli \\GEm7;szívedet."),
    QStringLiteral(
        "\\GG;Örvendez\\-zen \\GD;minden \\GA;ország, \\GHm;ujjongjon \\GG;a \\GA;föld,"),
    QStringLiteral("\\GD;őrzi \\GG;népét \\GD;szüntelen, \\GEm;mint \\GA;pásztor \\GD;a nyájat."),
    QStringLiteral("\\GHm;Hűsé\\-ge \\GF+m;nem fogy \\GG;el so\\GD;ha, \\GEm;szava \\GA;örök "
                   "\\GD;kő,"),
    QStringLiteral("\\GD;kegyel\\GG;me új \\GD;minden \\GA;reggel, \\.\\GHm;mint a "
                   "\\GG;harmat\\GA;eső."),
    QStringLiteral("\\GD;Zúgjon \\GA;hát az \\GHm;ének, \\GG;szálljon \\GD;fel a \\GEm;magasba,"),
    QStringLiteral("\\GG;ujjong\\GD;jon \\GEm;szív és \\GA;lélek: \\B\\GD;Halleluja!\\b"),
    QStringLiteral("\\GHm;Dicsőség \\GG;az \\GD;Atyá\\GA;nak, \\GHm;Fiú\\GF+m;nak és "
                   "\\GG;Lélek\\GA;nek,"),
    QStringLiteral("\\GD;\\(mostan \\GA;és\\) \\GHm;mindörökké, \\GG;ámen, \\GA7;ámen, "
                   "\\GD;ámen."),
};

// Verse `n`: the twelve lines turned by n, under a title of its own.
RecTextRecord verse(int n) {
    return steppedVerse(QStringLiteral("Áldjad, lelkem, az Urat"), kVerseLines, n);
}

void placeFullScreen(QWidget& widget) {
    QScreen* screen = QGuiApplication::screens().last();
    widget.setScreen(screen);
    widget.setGeometry(screen->geometry());
    widget.showFullScreen();
}

bool floorSamples(Percentiles& out) {
    FloorWidget widget;
    placeFullScreen(widget);
    int paints = 0;
    PaintWatch watch([&] { ++paints; });
    widget.installEventFilter(&watch);
    if (!runUntil([&] { return paints > 0; }))
        return false;

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return false;
    QTcpSocket* peer = nullptr;
    qint64 received = 0;
    qint64 expected = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            received += peer->readAll().size();
            if (received >= expected)
                widget.update();
        });
    });
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return peer != nullptr; }))
        return false;

    QTemporaryDir dir;
    std::vector<qint64> samples;
    QElapsedTimer clock;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const std::optional<QByteArray> bytes = textPacket(dir, verse(i));
        if (!bytes)
            return false;
        expected = received + bytes->size();
        const int target = paints + 1;
        clock.start();
        sender.write(*bytes);
        sender.flush();
        if (!runUntil([&] { return paints >= target; }))
            return false;
        if (i >= kWarmUp)
            samples.push_back(clock.nsecsElapsed());
    }
    out = percentiles(samples);
    return true;
}

bool appSamples(const QString& settingsPath, Percentiles& out) {
    TcpLocalTransport* tcp = nullptr;
    const std::unique_ptr<lanternix::LanternixApp> app =
        lanternix::bench::projectorApp(settingsPath, tcp);
    lanternix::LanternixApp& root = *app;
    lanternix::HomePage* page = root.homePage();

    // The verse the next paint must show; the time is taken when a paint has drawn it.
    std::optional<RecTextRecord> awaited;
    bool painted = false;
    PaintWatch watch([&] {
        const ProjectorPainter* painter = page->currentPainter();
        const auto* text =
            painter && painter->frame() ? std::get_if<TextFrame>(&*painter->frame()) : nullptr;
        painted |= awaited && text && text->record == *awaited;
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
    // Display parameters of a projector set up for song texts: large text that auto-size
    // shrinks to fit, chords at 70 %, the first words highlighted.
    const std::optional<QByteArray> state =
        senderBytes({QStringLiteral("state"),
                     QStringLiteral("projecting=true,fontSize=80,autoResize=true,useAkkord=true,"
                                    "akkordArany=70,wordToHighlight=9")});
    if (!state)
        return false;
    sender.write(*state);
    sender.flush();
    if (!runUntil([&] { return root.controller().globals().fontSize == 80; }))
        return false;

    QTemporaryDir dir;
    std::vector<qint64> samples;
    QElapsedTimer clock;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const RecTextRecord record = verse(i);
        const std::optional<QByteArray> bytes = textPacket(dir, record);
        if (!bytes)
            return false;
        awaited = RecTextRecord::fromBytes(record.toBytes());
        painted = false;
        clock.start();
        sender.write(*bytes);
        sender.flush();
        if (!runUntil([&] { return painted; })) {
            std::printf("verse %d was not painted\n", i + 1);
            return false;
        }
        if (i >= kWarmUp)
            samples.push_back(clock.nsecsElapsed());
    }
    out = percentiles(samples);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Without a display the program runs offscreen, on one screen of projector size.
    QTemporaryDir dir;
    if (!dir.isValid() || !lanternix::bench::useProjectorSizedOffscreenScreen(dir))
        return 1;
    // Google Benchmark's flags (the bench script passes some) mean nothing here.
    QApplication app(argc, argv);
    // Measured as the program normally runs: without the per-packet debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));

    Percentiles floor;
    Percentiles e2e;
    if (!floorSamples(floor)) {
        std::printf("floor bench failed\n");
        return 1;
    }
    if (!appSamples(dir.filePath(QStringLiteral("lanternix.ini")), e2e)) {
        std::printf("end-to-end bench failed\n");
        return 1;
    }
    std::printf("\n%d text packets on loopback, each a 12-line verse with chords, to the painted "
                "1920x1080 window:\n",
                kSamples);
    std::printf("  lanternix      median %6.2f ms  p95 %6.2f ms\n", e2e.medianMs, e2e.p95Ms);
    std::printf("  floor          median %6.2f ms  p95 %6.2f ms  (same bytes on a plain socket, a "
                "bare full-screen widget filling and blitting)\n",
                floor.medianMs, floor.p95Ms);
    std::printf("  ratio          median %6.2fx     p95 %6.2fx    (target under one frame, %.1f "
                "ms)\n",
                floor.medianMs > 0 ? e2e.medianMs / floor.medianMs : 0.0,
                floor.p95Ms > 0 ? e2e.p95Ms / floor.p95Ms : 0.0, kFrameMs);
    return 0;
}
