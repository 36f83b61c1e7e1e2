// The real receiver with the musicians' screen, under its own X server: one wide screen holds
// the projection on its left half and the stage window on its right half, each placed by a
// rectangle. What each half shows is compared with what lanternix-render draws for it.

#include "x_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
constexpr int kHalfW = 1280;
constexpr int kHalfH = 720;
const QString kProjection = QStringLiteral("1280x720+0+0");
const QString kStage = QStringLiteral("1280x720+1280+0");

using lanternix::e2e::freePort;
using lanternix::e2e::waitFor;
using lanternix::e2e::waitUntilListening;

lanternix::e2e::XServer* g_xvfb = nullptr;

// The largest difference of any channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(pa[x]) - qRed(pb[x])),
                                std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
        }
    }
    return largest;
}

int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// Every pixel of a half sampled on a grid is this colour.
bool filledWith(const QImage& half, QColor colour) {
    for (int y = 5; y < half.height(); y += 50)
        for (int x = 5; x < half.width(); x += 50)
            if (half.pixelColor(x, y) != colour)
                return false;
    return true;
}

class StageScreen : public testing::Test {
protected:
    // Starts the receiver with `settings` under [General]/[Stage] as given, on a free port; by
    // default the command line places both windows.
    void startReceiver(const QByteArray& settings,
                       const QStringList& arguments = {"--screen", kProjection, "--stage-screen",
                                                       kStage}) {
        ASSERT_TRUE(g_xvfb) << "no X server";
        ASSERT_TRUE(m_config.isValid());
        m_port = freePort();
        QDir().mkpath(m_config.filePath("lanternix"));
        m_ini = m_config.filePath("lanternix/lanternix.ini");
        QFile ini(m_ini);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The relay's directory is asked for at start: on loopback, where nothing answers.
        ini.write(QStringLiteral("[General]\nPort=%1\nReceiverKeepStartupLogo=false\n")
                      .arg(m_port)
                      .toUtf8() +
                  settings +
                  "\n[Deployment]\nRelayHost=127.0.0.1\n"
                  "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n");
        ini.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", g_xvfb->display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", m_config.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        m_receiver.setProcessEnvironment(env);
        m_receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_receiver.start(kBin + "/lanternix", arguments);
        ASSERT_TRUE(m_receiver.waitForStarted(10000));
        ASSERT_TRUE(waitUntilListening(m_port))
            << "the receiver never listened";
    }

    void TearDown() override { stopBoth(); }

    void stopBoth() {
        if (m_sender.state() != QProcess::NotRunning) {
            m_sender.kill();
            m_sender.waitForFinished();
        }
        lanternix::e2e::stopProcess(m_receiver);
    }

    QString autostartEntry() const {
        QFile file(m_config.filePath("autostart/lanternix.desktop"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Sends `actions` and stays connected: the receiver clears what a sender showed when it
    // leaves.
    void send(const QStringList& actions) {
        m_sender.start(kBin + "/lanternix-send", QStringList{"--port", QString::number(m_port)} +
                                                     actions + QStringList{"sleep", "30000"});
        ASSERT_TRUE(m_sender.waitForStarted(5000));
    }

    // The left (projection) and right (stage) halves of the screen.
    std::pair<QImage, QImage> grabHalves() const {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage shot =
            screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32)
                   : QImage();
        if (shot.width() < 2 * kHalfW || shot.height() < kHalfH)
            return {};
        return {shot.copy(0, 0, kHalfW, kHalfH), shot.copy(kHalfW, 0, kHalfW, kHalfH)};
    }

    // What lanternix-render draws at the size of one half.
    QImage render(const QStringList& args) {
        const QString out = m_config.filePath(QStringLiteral("render%1.png").arg(m_renders++));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(kBin + "/lanternix-render",
                args + QStringList{"--size", QStringLiteral("%1x%2").arg(kHalfW).arg(kHalfH),
                                   "--out", out});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return {};
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    }

    void keepForALook(const std::pair<QImage, QImage>& halves, const char* name) const {
        const QString dir = QDir(kBin).filePath("..");
        halves.first.save(QStringLiteral("%1/%2-projection.png").arg(dir, name));
        halves.second.save(QStringLiteral("%1/%2-stage.png").arg(dir, name));
    }

    QTemporaryDir m_config;
    QString m_ini;
    quint16 m_port = 0;
    QProcess m_receiver;
    QProcess m_sender;
    int m_renders = 0;
};

} // namespace

TEST_F(StageScreen, TheSameVerseShowsChordsOnTheStageAndNoneOnTheProjection) {
    // The projection leaves the chords out; the stage, on its defaults, shows what the sender
    // sends.
    startReceiver("ReceiverUseAkkord=false\n");
    const QString verse = QStringLiteral(LANTERNIX_TEST_DATA "/render/hymn-chords.txt");
    const QString state = QStringLiteral("projecting=true,useAkkord=true,bkColor=#102040");
    const QImage projection = render({"--settings", m_ini, "--state", state, "--text", verse});
    const QImage stage =
        render({"--stage", "--settings", m_ini, "--state", state, "--text", verse});
    const QImage chordless =
        render({"--state", "projecting=true,useAkkord=false,bkColor=#102040", "--text", verse});
    ASSERT_FALSE(projection.isNull() || stage.isNull() || chordless.isNull());
    EXPECT_LE(largestDifference(projection, chordless), 3) << "the projection shows no chords";
    EXPECT_GT(differingPixels(stage, chordless), 5000) << "the stage shows the chords";

    send({"state", state, "text", verse});
    std::pair<QImage, QImage> halves;
    const bool shown = waitFor(
        [&] {
            halves = grabHalves();
            return !halves.first.isNull() && largestDifference(halves.first, projection) <= 3 &&
                   largestDifference(halves.second, stage) <= 3;
        },
        20000);
    if (!shown)
        keepForALook(halves, "stage_verse_actual");
    ASSERT_TRUE(shown) << "the two windows never showed the verse as lanternix-render draws it";
}

TEST_F(StageScreen, BlankShowsOnBothEachInTheColourOfItsOwnSettings) {
    startReceiver("[Stage]\nUseServerColors=false\nBlankColor=0xFF603020\n");
    send({"state", "projecting=false,blankColor=#204060"});
    std::pair<QImage, QImage> halves;
    // After the startup logo, which plays its eight seconds first.
    const bool shown = waitFor(
        [&] {
            halves = grabHalves();
            return !halves.first.isNull() && filledWith(halves.first, QColor(0x20, 0x40, 0x60)) &&
                   filledWith(halves.second, QColor(0x60, 0x30, 0x20));
        },
        25000);
    if (!shown)
        keepForALook(halves, "stage_blank_actual");
    ASSERT_TRUE(shown) << "the blank screen did not show on both windows in their colours";
}

TEST_F(StageScreen, TheSettingsPlaceBothWindowsAndStartWithTheSessionTheCommandLineOverridesThem) {
    const QColor projectionBlank(0x20, 0x40, 0x60);
    const QColor stageBlank(0x60, 0x30, 0x20);
    const QByteArray stage = "UseServerColors=false\nBlankColor=0xFF603020\n";
    // No option: the settings put the projection on the right half and the stage on the left.
    startReceiver("Boot=true\nScreen=" + kStage.toUtf8() +
                      "\n[Stage]\nScreen=" + kProjection.toUtf8() + "\n" + stage,
                  {});
    send({"state", "projecting=false,blankColor=#204060"});
    std::pair<QImage, QImage> halves;
    bool shown = waitFor(
        [&] {
            halves = grabHalves();
            return !halves.first.isNull() && filledWith(halves.first, stageBlank) &&
                   filledWith(halves.second, projectionBlank);
        },
        25000);
    if (!shown)
        keepForALook(halves, "stage_settings_actual");
    ASSERT_TRUE(shown) << "the windows are not where the settings put them";
    const QString program = QFileInfo(kBin + "/lanternix").canonicalFilePath();
    EXPECT_TRUE(autostartEntry().split('\n').contains("Exec=" + program))
        << autostartEntry().toStdString();
    stopBoth();

    // One run with the projection on the left and no stage, by the command line; Boot off now.
    startReceiver("Boot=false\nScreen=" + kStage.toUtf8() +
                      "\n[Stage]\nScreen=" + kProjection.toUtf8() + "\n" + stage,
                  {"--screen", kProjection, "--stage-screen", ""});
    EXPECT_TRUE(waitFor([&] { return autostartEntry().isEmpty(); }, 10000))
        << "the autostart entry outlived Boot=false";
    send({"state", "projecting=false,blankColor=#204060"});
    shown = waitFor(
        [&] {
            halves = grabHalves();
            return !halves.first.isNull() && filledWith(halves.first, projectionBlank);
        },
        25000);
    if (!shown)
        keepForALook(halves, "stage_command_line_actual");
    ASSERT_TRUE(shown) << "the command line did not place the projection";
    EXPECT_FALSE(filledWith(halves.second, stageBlank)) << "a stage window opened anyway";
    // The command line is not stored.
    QFile ini(m_ini);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("Screen=" + kStage.toUtf8()));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // One wide screen: Qt's X11 platform sees a single screen on Xvfb whatever its layout.
    lanternix::e2e::XServer xvfb;
    if (!xvfb.start(QSize(2 * kHalfW, kHalfH))) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        QGuiApplication app(argc, argv);
        g_xvfb = &xvfb;
        result = RUN_ALL_TESTS();
        g_xvfb = nullptr;
    }
    return result;
}
