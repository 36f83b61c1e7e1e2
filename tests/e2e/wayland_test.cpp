// The real receiver on Wayland, under headless compositors of the test's own: sway (wlroots, with
// the idle-inhibit protocol and two outputs) and the cage kiosk compositor, which answers a
// full-screen request with "maximised". An idle timeout of a few seconds (swayidle) shows whether
// the screen would blank mid-service; grim's pictures of each output show where the windows went.
//
// The same executable is also the bare full-screen window that the idle test compares with, and
// a window that is hidden and shown again with keep-screen-on following it.

#include "app/wayland_surface.h"
#include "services/keep_screen_on.h"
#include "support/qstring_printer.h"
#include "wayland_compositor.h"
#include "x_server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
constexpr int kIdleSeconds = 3;
// Long enough for the idle timeout to have fired twice over.
constexpr int kQuietMs = 7'000;

using lanternix::e2e::freePort;
using lanternix::e2e::waitFor;
using lanternix::e2e::waitUntilListening;
using lanternix::e2e::WaylandCompositor;

QString g_self;

class Black : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

// A full-screen window and nothing else: what any program's window does for the idle timer.
int runBareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    Black window;
    window.showFullScreen();
    return app.exec();
}

// A full-screen window with keep-screen-on on its surface, hidden after a second and shown again
// half a second later, as the program's window is when the toolkit recreates it.
int runShownAgain(int argc, char** argv) {
    QApplication app(argc, argv);
    Black window;
    window.showFullScreen();
    lumora::KeepScreenOn keep(QDBusConnection::sessionBus(), lanternix::waylandDisplay());
    keep.acquire();
    int surfaces = 0;
    const lanternix::WaylandSurfaceWatch watch(window, [&](wl_surface* surface) {
        keep.setWaylandSurface(surface);
        if (surface && ++surfaces == 2) {
            std::printf("shown again\n");
            std::fflush(stdout);
        }
    });
    QTimer::singleShot(1000, &window, [&] { window.hide(); });
    QTimer::singleShot(1500, &window, [&] { window.showFullScreen(); });
    return app.exec();
}

// An idle timeout of the compositor that leaves a file behind when it fires.
class IdleWatch {
public:
    IdleWatch(const WaylandCompositor& compositor, QString marker) : m_marker(std::move(marker)) {
        QFile::remove(m_marker);
        m_process.setProcessEnvironment(compositor.clientEnvironment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("swayidle"), {"-w", "timeout", QString::number(kIdleSeconds),
                                                     QStringLiteral("touch '%1'").arg(m_marker)});
    }
    ~IdleWatch() { lanternix::e2e::stopProcess(m_process); }
    bool started() { return m_process.waitForStarted(5000); }
    bool fired() const { return QFileInfo::exists(m_marker); }
    // Whether the timeout fires within `ms`.
    bool firesWithin(int ms) const {
        return waitFor([&] { return fired(); }, ms);
    }

private:
    QString m_marker;
    QProcess m_process;
};

class Wayland : public testing::Test {
protected:
    // Starts sway with `outputs` headless outputs, or skips.
    void startSway(int outputs) {
        const QString config = m_sway.writeFile(QStringLiteral("sway.conf"), "xwayland disable\n");
        if (const auto why = m_sway.start(QStringLiteral("sway"), {"-c", config}, outputs))
            GTEST_SKIP() << "sway cannot start here: " << why->toStdString();
        m_compositor = &m_sway;
    }

    void writeSettings(const QByteArray& more = {}) {
        ASSERT_TRUE(m_config.isValid());
        m_port = freePort();
        QDir().mkpath(m_config.filePath("lanternix"));
        QFile ini(m_config.filePath("lanternix/lanternix.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[General]\nPort=%1\nReceiverKeepStartupLogo=false\n")
                      .arg(m_port)
                      .toUtf8() +
                  more +
                  "\n[Deployment]\nRelayHost=127.0.0.1\n"
                  "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n");
    }

    // The receiver as a client of the compositor, Qt choosing its platform as on a desktop.
    void startReceiver(const QStringList& args = {}) {
        QProcessEnvironment env = m_compositor->clientEnvironment();
        env.insert("XDG_CONFIG_HOME", m_config.path());
        m_receiver.setProcessEnvironment(env);
        m_receiver.setProcessChannelMode(QProcess::MergedChannels);
        m_receiver.start(kBin + "/lanternix", args);
        ASSERT_TRUE(m_receiver.waitForStarted(10000));
        ASSERT_TRUE(waitUntilListening(m_port))
            << "the receiver never listened: " << log().toStdString();
    }

    QString log() {
        m_log += QString::fromLocal8Bit(m_receiver.readAll());
        return m_log;
    }

    // Sends `actions` and stays connected (the receiver clears what a sender showed when it
    // leaves); the first line the sender prints, the answer to ask-size.
    QString send(const QStringList& actions) {
        m_sender.start(kBin + "/lanternix-send", QStringList{"--port", QString::number(m_port)} +
                                                     actions + QStringList{"sleep", "30000"});
        if (!waitFor([&] { return m_sender.canReadLine(); }, 15000))
            return {};
        return QString::fromUtf8(m_sender.readLine()).trimmed();
    }

    void TearDown() override {
        lanternix::e2e::stopProcess(m_sender);
        lanternix::e2e::stopProcess(m_receiver);
    }

    // A picture of one output of the compositor.
    QImage grab(const QString& output) {
        const QString path = m_config.filePath(QStringLiteral("%1.png").arg(output));
        QProcess grim;
        grim.setProcessEnvironment(m_compositor->clientEnvironment());
        grim.start(QStringLiteral("grim"), {"-o", output, path});
        if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
            return {};
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    WaylandCompositor m_sway;
    WaylandCompositor* m_compositor = nullptr;
    QTemporaryDir m_config;
    quint16 m_port = 0;
    QProcess m_receiver;
    QProcess m_sender;
    QString m_log;
};

// The share of a picture's pixels (on a grid) that have this colour.
double share(const QImage& picture, QColor colour) {
    int hits = 0, all = 0;
    for (int y = 4; y < picture.height(); y += 16) {
        for (int x = 4; x < picture.width(); x += 16) {
            ++all;
            hits += picture.pixelColor(x, y) == colour;
        }
    }
    return all ? double(hits) / all : 0.0;
}

} // namespace

TEST_F(Wayland, TheProjectionHoldsTheIdleTimeoutOffABareFullScreenWindowDoesNot) {
    startSway(1);
    if (IsSkipped())
        return;
    if (QStandardPaths::findExecutable(QStringLiteral("swayidle")).isEmpty())
        GTEST_SKIP() << "swayidle is not installed";
    const QString marker = m_config.filePath("idle");
    writeSettings();
    startReceiver();
    ASSERT_TRUE(waitFor([&] { return log().contains("keep-screen-on: held by"); }, 10000))
        << log().toStdString();
    EXPECT_TRUE(log().contains("keep-screen-on: held by the Wayland compositor's idle inhibitor"))
        << log().toStdString();
    {
        IdleWatch idle(*m_compositor, marker);
        ASSERT_TRUE(idle.started());
        EXPECT_FALSE(idle.firesWithin(kQuietMs)) << "the screen would blank mid-service";
        // Given back when the program ends: the same timeout fires then.
        lanternix::e2e::stopProcess(m_receiver);
        EXPECT_TRUE(idle.firesWithin(kIdleSeconds * 1000 + 5000))
            << "the idle timeout never fired once the program had ended";
    }
    QProcess bare;
    bare.setProcessEnvironment(m_compositor->clientEnvironment());
    bare.start(g_self, {"--bare-window"});
    ASSERT_TRUE(bare.waitForStarted(5000));
    QThread::msleep(1000);
    IdleWatch idle(*m_compositor, marker);
    ASSERT_TRUE(idle.started());
    EXPECT_TRUE(idle.firesWithin(kIdleSeconds * 1000 + 5000))
        << "a bare full-screen window held the idle timeout off too: the check proves nothing";
    lanternix::e2e::stopProcess(bare);
}

TEST_F(Wayland, AWindowShownAgainGetsItsInhibitorBack) {
    startSway(1);
    if (IsSkipped())
        return;
    if (QStandardPaths::findExecutable(QStringLiteral("swayidle")).isEmpty())
        GTEST_SKIP() << "swayidle is not installed";
    QProcess window;
    window.setProcessEnvironment(m_compositor->clientEnvironment());
    window.start(g_self, {"--shown-again"});
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return window.canReadLine(); }, 10000))
        << window.readAllStandardError().toStdString();
    EXPECT_EQ(window.readLine().trimmed(), "shown again");
    // The first surface and its inhibitor are gone with the hiding: only an inhibitor on the
    // new surface holds the timeout off now.
    IdleWatch idle(*m_compositor, m_config.filePath("idle"));
    ASSERT_TRUE(idle.started());
    EXPECT_FALSE(idle.firesWithin(kQuietMs)) << "the window shown again lost its inhibitor";
    lanternix::e2e::stopProcess(window);
    EXPECT_TRUE(idle.firesWithin(kIdleSeconds * 1000 + 5000));
}

TEST_F(Wayland, ARectangleMeansTheOutputThatHoldsItAndTheStageTakesItsOwn) {
    startSway(2);
    if (IsSkipped())
        return;
    if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty())
        GTEST_SKIP() << "grim is not installed";
    // Left of the two outputs for the projection (the default would be the last, the right);
    // the right one by name for the stage, in colours of its own.
    writeSettings("[Stage]\nUseServerColors=false\nBkColor=0xFF803020\n");
    startReceiver({"--screen", "1280x720+0+0", "--stage-screen", "HEADLESS-2"});
    const QString verse = m_config.filePath("verse.txt");
    QFile file(verse);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\nHymn\nNow the light is fading\n");
    file.close();
    EXPECT_EQ(send({"state", "projecting=true,bkColor=#2040a0", "text", verse, "ask-size"}),
              "1280x720")
        << "the size told to the sender is the output's";
    const QColor projection(0x20, 0x40, 0xa0), stage(0x80, 0x30, 0x20);
    QImage left, right;
    const bool placed = waitFor(
        [&] {
            left = grab("HEADLESS-1");
            right = grab("HEADLESS-2");
            return share(left, projection) > 0.9 && share(right, stage) > 0.9;
        },
        15000);
    if (!placed) {
        left.save(QDir(kBin).filePath("../wayland_projection_actual.png"));
        right.save(QDir(kBin).filePath("../wayland_stage_actual.png"));
    }
    EXPECT_TRUE(placed) << "projection on HEADLESS-1: " << share(left, projection)
                        << " of its pixels, stage on HEADLESS-2: " << share(right, stage) << "\n"
                        << log().toStdString();
}

TEST_F(Wayland, UnderAKioskCompositorTheWindowIsFramelessAndTellsTheOutputsSize) {
    // cage runs one application and ends with it: an idle watch that lasts as long, and starts
    // once the receiver is up.
    WaylandCompositor cage;
    const QString go = cage.sharedPath(QStringLiteral("go"));
    const QString marker = cage.sharedPath(QStringLiteral("idle"));
    const QString idleWatch =
        QStringLiteral("while [ ! -e '%1' ]; do sleep 0.1; done; exec swayidle -w timeout %2 "
                       "\"touch '%3'\"")
            .arg(go)
            .arg(kIdleSeconds)
            .arg(marker);
    if (const auto why = cage.start(QStringLiteral("cage"), {"--", "sh", "-c", idleWatch}))
        GTEST_SKIP() << "cage cannot start here: " << why->toStdString();
    m_compositor = &cage;
    writeSettings();
    startReceiver();
    // A title bar drawn by the toolkit under cage's "maximised" left 1274 x 687 of 1280 x 720.
    EXPECT_EQ(send({"state", "projecting=true", "ask-size"}), "1280x720");
    EXPECT_TRUE(waitFor(
        [&] {
            return log().contains(
                "keep-screen-on: held by the Wayland compositor's idle inhibitor");
        },
        10000))
        << log().toStdString();
    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_FALSE(waitFor([&] { return QFileInfo::exists(marker); }, kQuietMs))
        << "the kiosk's screen would blank mid-service";
    // Given back when the program ends: the same timeout fires then.
    lanternix::e2e::stopProcess(m_sender);
    lanternix::e2e::stopProcess(m_receiver);
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, kIdleSeconds * 1000 + 5000))
        << "the idle timeout never fired: the check proves nothing";
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0)
        return runBareWindow(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--shown-again") == 0)
        return runShownAgain(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    return RUN_ALL_TESTS();
}
