// A verse from a sender's socket to the painted window, beside a floor measured in the same run.
//
// The program's own root, controller, TCP server and home page run full screen on an offscreen
// screen. A sender socket writes one packet at a time, encoded as the sending tool encodes it,
// and the time is taken when the home page has finished painting what the packet changed:
//  - fresh verses: every text packet carries a verse not shown before (its lines in another
//    order, another title), as when an operator steps through a song: layouts are made anew,
//    words measured earlier are reused;
//  - background only: after each verse, a state packet that changes only the background colour
//    of the verse on screen: nothing is laid out, every glyph is drawn again.
// Three screens: 1920 x 1080 with the verse at size 80 (auto-size), as most projectors show it;
// 1920 x 1080 with large type (4-line verses at size 100), whose glyphs are larger than Qt's
// glyph cache takes; and 3840 x 2160 with the verse at size 80.
//
// Floor: the same packet bytes arriving on a plain socket that asks a bare full-screen widget of
// the same screen to repaint, the widget painting a fill and a full-screen blit.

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

// Verse `n`: the twelve lines turned by n, under a title of its own; the first `lines` of them.
RecTextRecord verse(int n, int lines = 12) {
    RecTextRecord record = steppedVerse(QStringLiteral("Áldjad, lelkem, az Urat"), kVerseLines, n);
    record.lines = record.lines.mid(0, lines);
    return record;
}

// Display parameters of a projector set up for song texts: text of `fontSize` that auto-size
// shrinks to fit, chords at 70 %, the first words highlighted, on `background`.
QString displayState(int fontSize, quint32 background) {
    return QStringLiteral("projecting=true,fontSize=%1,autoResize=true,useAkkord=true,"
                          "akkordArany=70,wordToHighlight=9,bkColor=#%2")
        .arg(fontSize)
        .arg(background, 6, 16, QLatin1Char('0'));
}

struct Screen {
    const char* name;
    QScreen* screen;
    int fontSize;
    int lines = 12; // of each verse
};

void placeFullScreen(QWidget& widget, QScreen* screen) {
    widget.setScreen(screen);
    widget.setGeometry(screen->geometry());
    widget.showFullScreen();
}

bool floorSamples(QScreen* screen, Percentiles& out) {
    FloorWidget widget(screen->geometry().size());
    placeFullScreen(widget, screen);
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

struct AppFigures {
    Percentiles fresh;      // a verse not shown before
    Percentiles background; // the verse on screen on another background
};

bool appSamples(const QString& settingsPath, const Screen& screen, AppFigures& out) {
    TcpLocalTransport* tcp = nullptr;
    const std::unique_ptr<lanternix::LanternixApp> app =
        lanternix::bench::projectorApp(settingsPath, tcp, screen.screen);
    lanternix::LanternixApp& root = *app;
    lanternix::HomePage* page = root.homePage();

    // What the next paint must show; the time is taken when a paint has drawn it.
    std::function<bool(const ProjectorPainter&)> awaited;
    bool painted = false;
    PaintWatch watch([&] {
        const ProjectorPainter* painter = page->currentPainter();
        painted |= awaited && painter && awaited(*painter);
    });
    page->installEventFilter(&watch);
    root.start();
    if (!runUntil([&] { return tcp->isListening() && page->isVisible(); }))
        return false;
    if (page->size() != screen.screen->geometry().size()) {
        std::printf("the window is %dx%d, not the screen's size\n", page->width(), page->height());
        return false;
    }

    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    sender.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!runUntil([&] { return root.controller().tcpConnected(); }))
        return false;
    const auto send = [&](const QByteArray& bytes,
                          std::function<bool(const ProjectorPainter&)> shows) {
        awaited = std::move(shows);
        painted = false;
        QElapsedTimer clock;
        clock.start();
        sender.write(bytes);
        sender.flush();
        return runUntil([&] { return painted; }) ? clock.nsecsElapsed() : qint64(-1);
    };
    const auto state = [&](quint32 background) {
        return senderBytes({QStringLiteral("state"), displayState(screen.fontSize, background)});
    };
    const std::optional<QByteArray> first = state(0);
    if (!first)
        return false;
    sender.write(*first);
    sender.flush();
    if (!runUntil([&] { return root.controller().globals().fontSize == quint32(screen.fontSize); }))
        return false;

    // Each verse is sent, then the same verse on a background not used before: the two
    // figures are for the same texts.
    QTemporaryDir dir;
    std::vector<qint64> fresh;
    std::vector<qint64> background;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const RecTextRecord record = verse(i, screen.lines);
        const std::optional<QByteArray> bytes = textPacket(dir, record);
        if (!bytes)
            return false;
        const RecTextRecord expected = RecTextRecord::fromBytes(record.toBytes());
        const qint64 shown = send(*bytes, [expected](const ProjectorPainter& p) {
            const auto* text = p.frame() ? std::get_if<TextFrame>(&*p.frame()) : nullptr;
            return text && text->record == expected;
        });
        if (shown < 0) {
            std::printf("verse %d was not painted\n", i + 1);
            return false;
        }
        const quint32 colour = 0x102040u + quint32(i + 1) * 0x010101u;
        const std::optional<QByteArray> recoloured = state(colour);
        if (!recoloured)
            return false;
        const qint64 changed = send(*recoloured, [colour](const ProjectorPainter& p) {
            return (p.globals().bkColor.argb & 0xFFFFFFu) == colour;
        });
        if (changed < 0) {
            std::printf("background %d was not painted\n", i + 1);
            return false;
        }
        if (i >= kWarmUp) {
            fresh.push_back(shown);
            background.push_back(changed);
        }
    }
    out = {percentiles(fresh), percentiles(background)};
    return true;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    // Without a display the program runs offscreen, on a full-HD and a 4K screen.
    QTemporaryDir dir;
    if (!dir.isValid() ||
        !lanternix::bench::useOffscreenScreens(dir, {QSize(1920, 1080), QSize(3840, 2160)}))
        return 1;
    // Google Benchmark's flags (the bench script passes some) mean nothing here.
    QApplication app(argc, argv);
    // Measured as the program normally runs: without the per-packet debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2) {
        std::printf("two screens were asked for, %lld are there\n",
                    static_cast<long long>(screens.size()));
        return 1;
    }
    const Screen fullHd{"1920x1080", screens[0], 80};
    const Screen largeType{"1920x1080, large type (4-line verses at size 100)", screens[0], 100, 4};
    const Screen uhd{"3840x2160", screens[1], 80};

    Percentiles floorHd, floorUhd;
    AppFigures hd, large, fourK;
    if (!floorSamples(fullHd.screen, floorHd) || !floorSamples(uhd.screen, floorUhd)) {
        std::printf("floor bench failed\n");
        return 1;
    }
    if (!appSamples(dir.filePath(QStringLiteral("hd.ini")), fullHd, hd) ||
        !appSamples(dir.filePath(QStringLiteral("large.ini")), largeType, large) ||
        !appSamples(dir.filePath(QStringLiteral("uhd.ini")), uhd, fourK)) {
        std::printf("end-to-end bench failed\n");
        return 1;
    }
    const auto print = [](const char* what, const Percentiles& p, const Percentiles& floor,
                          const char* target) {
        std::printf("  %-34s median %6.2f ms  p95 %6.2f ms   %6.2fx / %6.2fx floor  (%s)\n", what,
                    p.medianMs, p.p95Ms, ratio(p.medianMs, floor.medianMs),
                    ratio(p.p95Ms, floor.p95Ms), target);
    };
    std::printf(
        "\n%d packets of each kind on loopback, a 12-line verse with chords, to the painted "
        "window:\n",
        kSamples);
    std::printf("\n1920x1080, floor median %.2f ms p95 %.2f ms (same bytes on a plain socket, a "
                "bare full-screen widget filling and blitting):\n",
                floorHd.medianMs, floorHd.p95Ms);
    print("a verse not shown before", hd.fresh, floorHd, "median <= 6 ms, p95 <= 8 ms");
    print("the verse on another background", hd.background, floorHd, "no target");
    std::printf("\n%s:\n", largeType.name);
    print("a verse not shown before", large.fresh, floorHd, "no target");
    print("the verse on another background", large.background, floorHd, "no target");
    std::printf("  a verse not shown before beside a background-only change: median %.2fx, p95 "
                "%.2fx  (target <= 1.5x)\n",
                ratio(large.fresh.medianMs, large.background.medianMs),
                ratio(large.fresh.p95Ms, large.background.p95Ms));
    std::printf("\n3840x2160, floor median %.2f ms p95 %.2f ms:\n", floorUhd.medianMs,
                floorUhd.p95Ms);
    print("a verse not shown before", fourK.fresh, floorUhd, "no target; one frame is 16.7 ms");
    print("the verse on another background", fourK.background, floorUhd, "target <= 1.5x floor");
    std::printf("  a verse not shown before beside a background-only change: median %.2fx, p95 "
                "%.2fx\n",
                ratio(fourK.fresh.medianMs, fourK.background.medianMs),
                ratio(fourK.fresh.p95Ms, fourK.background.p95Ms));
    return 0;
}
