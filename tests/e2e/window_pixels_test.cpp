// Starts the real receiver under its own X server, sends it pictures, verses and display
// parameters and checks what its window shows, with the local mirror and clip margin applied;
// and what it keeps showing when a picture is broken or its settings cannot be stored.

#include "core/model/projection_globals.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "support/broken_files.h"
#include "x_server.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The build passes LANTERNIX_BIN_DIR as a string literal. The receiver and the sender are both
// started from that folder.
const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
constexpr int kScreenW = 640;
constexpr int kScreenH = 480;

using lanternix::e2e::freePort;
using lanternix::e2e::waitFor;
using lanternix::e2e::waitUntilListening;
using namespace lumora;

struct Environment {
    lanternix::e2e::XServer xvfb;
    QString display;
};

// Set only while the tests run. It points into main's stack, so SetUp asserts on it before
// anything uses the display.
Environment* g_env = nullptr;

// A sender of our own on loopback, for packets the command-line sender does not make.
class RawSender {
public:
    bool connect(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(10000);
    }
    void send(PacketType type, const QByteArray& payload) {
        m_socket.write(encodeProjectionPacket(int(type), payload));
        m_socket.waitForBytesWritten(10000);
    }
    void state(const std::function<void(ProjectionGlobals&)>& change) {
        ProjectionGlobals g;
        g.projecting = true;
        change(g);
        send(PacketType::State, g.toStateRecord().toBytes());
    }
    void picture(const QByteArray& file) { send(PacketType::Image, RecImageRecord::encode(file)); }

private:
    QTcpSocket m_socket;
};

QByteArray jpeg(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Within a JPEG's rounding of the colour.
bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 &&
           qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

class ReceiverWindow : public testing::Test {
protected:
    // Local settings: mirrored, with a 100 px clip margin on the left, and these lines more.
    void startReceiver(const QString& moreSettings = {}) {
        ASSERT_TRUE(g_env) << "no X server";
        ASSERT_TRUE(m_config.isValid());
        m_port = freePort();
        QDir().mkpath(m_config.filePath("lanternix"));
        QFile ini(settingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The relay's directory is asked for at start: on loopback, where nothing answers.
        ini.write(QStringLiteral(
                      "[General]\nPort=%1\nMirror=true\nClipL=100\nReceiverKeepStartupLogo=false\n"
                      "%2\n[Deployment]\nRelayHost=127.0.0.1\n"
                      "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n")
                      .arg(m_port)
                      .arg(moreSettings)
                      .toUtf8());
        ini.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", g_env->display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", m_config.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        m_receiver.setProcessEnvironment(env);
        m_receiver.setProcessChannelMode(QProcess::MergedChannels);
        m_receiver.start(kBin + "/lanternix", {});
        ASSERT_TRUE(m_receiver.waitForStarted(10000));
        ASSERT_TRUE(waitUntilListening(m_port))
            << "the receiver never listened";
    }

    void TearDown() override {
        lanternix::e2e::stopProcess(m_receiver);
        // An unwritable settings file would outlive its folder.
        lanternix::test::makeUnwritable(settingsPath(), false);
    }

    QString settingsPath() const { return m_config.filePath("lanternix/lanternix.ini"); }

    // What the receiver has logged so far.
    QString log() {
        m_log += QString::fromUtf8(m_receiver.readAll());
        return m_log;
    }

    // Window 0 is the root window, so this sees the whole screen as the X server shows it. The
    // fixed format makes every pixel opaque and comparable with plain colours.
    QImage grabScreen() {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32)
                      : QImage();
    }

    // The screen once it satisfies `shown`; none after a while, the last picture saved as
    // `saveAs` beside the build for a person to look at.
    std::optional<QImage> screenShowing(const std::function<bool(const QImage&)>& shown,
                                        const char* saveAs) {
        QImage shot;
        if (waitFor(
                [&] {
                    shot = grabScreen();
                    return !shot.isNull() && shown(shot);
                },
                15000))
            return shot;
        if (!shot.isNull())
            shot.save(QDir(kBin).filePath(QStringLiteral("../%1").arg(QLatin1String(saveAs))));
        return std::nullopt;
    }

    QTemporaryDir m_config;
    quint16 m_port = 0;
    QProcess m_receiver;
    QString m_log;
};

TEST_F(ReceiverWindow, ShowsASentPictureMirroredInsideTheClipMargin) {
    startReceiver();
    // The content area is 540 x 480: a picture of that size fits it exactly, left half red and
    // right half blue, so mirroring swaps the halves.
    QImage picture(kScreenW - 100, kScreenH, QImage::Format_RGB32);
    {
        QPainter p(&picture);
        p.fillRect(0, 0, picture.width() / 2, picture.height(), Qt::red);
        p.fillRect(picture.width() / 2, 0, picture.width() / 2, picture.height(), Qt::blue);
    }
    const QString path = m_config.filePath("picture.png");
    ASSERT_TRUE(picture.save(path));

    // The receiver clears what a sender showed when the sender leaves: stay connected while the
    // window is checked.
    QProcess sender;
    sender.start(kBin + "/lanternix-send",
                 {"--port", QString::number(m_port), "state", "projecting=true", "image", path,
                  "ask-size", "sleep", "20000"});
    ASSERT_TRUE(waitFor(
        [&] { return sender.canReadLine() || sender.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(QString::fromUtf8(sender.readLine()).trimmed(),
              QStringLiteral("%1x%2").arg(kScreenW).arg(kScreenH));

    QImage shot;
    const bool shown = waitFor(
        [&] {
            shot = grabScreen();
            return !shot.isNull() && shot.pixelColor(150, 240) == QColor(Qt::blue) &&
                   shot.pixelColor(600, 240) == QColor(Qt::red);
        },
        15000);
    if (!shown && !shot.isNull())
        shot.save(QDir(QStringLiteral(LANTERNIX_BIN_DIR)).filePath("../window_pixels_actual.png"));
    ASSERT_TRUE(shown) << "window pixels never showed the mirrored picture";
    EXPECT_EQ(shot.pixelColor(50, 240), QColor(Qt::black)) << "the clip margin stays black";
    EXPECT_EQ(shot.pixelColor(50, 10), QColor(Qt::black));
    sender.kill();
    sender.waitForFinished();
}

TEST_F(ReceiverWindow, ShowsASentVerseAsText) {
    startReceiver();
    const QString path = m_config.filePath("verse.txt");
    QFile verse(path);
    ASSERT_TRUE(verse.open(QIODevice::WriteOnly));
    verse.write("hymn-1\nEvening Hymn\n\\GC;Now the \\GG;light is fading\nlamps are lit in "
                "every home\n");
    verse.close();

    QProcess sender;
    sender.start(kBin + "/lanternix-send",
                 {"--port", QString::number(m_port), "state",
                  "projecting=true,fontSize=40,bkColor=#000080,txtColor=#ffff00", "text", path,
                  "sleep", "20000"});
    // Text replaces the logo: the dark blue background with yellow glyphs over it.
    const auto yellowPixels = [](const QImage& shot) {
        int count = 0;
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 100; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                count += c.red() > 200 && c.green() > 200 && c.blue() < 80;
            }
        }
        return count;
    };
    QImage shot;
    const bool shown = waitFor(
        [&] {
            shot = grabScreen();
            return !shot.isNull() && shot.pixelColor(320, 470) == QColor(0, 0, 0x80) &&
                   yellowPixels(shot) > 500;
        },
        15000);
    if (!shown && !shot.isNull())
        shot.save(QDir(QStringLiteral(LANTERNIX_BIN_DIR)).filePath("../window_text_actual.png"));
    ASSERT_TRUE(shown) << "the window never showed the verse";
    EXPECT_EQ(shot.pixelColor(50, 240), QColor(Qt::black)) << "the clip margin stays black";
    sender.kill();
    sender.waitForFinished();
}

TEST_F(ReceiverWindow, FadesFromOneVerseToTheNextWithTheClipMarginBlackThroughout) {
    startReceiver();
    const QString first = m_config.filePath("first.txt");
    const QString second = m_config.filePath("second.txt");
    for (const auto& [path, text] : {std::pair(first, "1\nHymn\nNow the light is fading\n"),
                                     std::pair(second, "2\nHymn\nlamps are lit\n")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QProcess sender;
    sender.start(kBin + "/lanternix-send",
                 {"--port", QString::number(m_port), "state",
                  "projecting=true,useTransitions=true,fontSize=40,bkColor=#800000", "text", first,
                  "sleep", "1500", "state",
                  "projecting=true,useTransitions=true,fontSize=40,bkColor=#000080", "text", second,
                  "sleep", "20000"});
    // Every picture of the screen from the first verse on until the second is shown whole: the
    // fades run inside the content area, the margin keeps the black of both pictures.
    const QColor firstBackground(0x80, 0, 0);
    const QColor secondBackground(0, 0, 0x80);
    QImage shot;
    int samples = 0;
    int between = 0;
    bool marginBlack = true;
    bool firstShown = false;
    const bool shown = waitFor(
        [&] {
            shot = grabScreen();
            if (shot.isNull())
                return false;
            const QColor background = shot.pixelColor(320, 470);
            firstShown = firstShown || background == firstBackground;
            if (!firstShown)
                return false;
            ++samples;
            marginBlack = marginBlack && shot.pixelColor(50, 240) == QColor(Qt::black) &&
                          shot.pixelColor(99, 470) == QColor(Qt::black);
            between += background != firstBackground && background != secondBackground;
            return background == secondBackground;
        },
        15000);
    if (!shown && !shot.isNull())
        shot.save(QDir(QStringLiteral(LANTERNIX_BIN_DIR)).filePath("../window_fade_actual.png"));
    ASSERT_TRUE(shown) << "the window never showed the second verse";
    EXPECT_TRUE(marginBlack) << "the clip margin was drawn over during a fade";
    // How many pictures caught a fade halfway depends on the machine: told, not tested.
    std::printf("%d of %d screen pictures showed a fade between two backgrounds\n", between,
                samples);
    sender.kill();
    sender.waitForFinished();
}

// The picture is 240 x 480 in the 540 x 480 area inside the clip margin: bars of the background
// colour beside it show that each later state record was handled, and so was every packet
// before it, the broken pictures too.
TEST_F(ReceiverWindow, ABrokenJpegLeavesThePictureShown) {
    startReceiver();
    RawSender sender;
    ASSERT_TRUE(sender.connect(m_port));
    const QSize size(240, 480);
    const QPoint top(370, 60), bottom(370, 420), bar(600, 240);
    sender.state([](ProjectionGlobals& g) { g.bkColor = Color::fromRgb(0, 0, 255); });
    sender.picture(jpeg(size, Qt::red));
    ASSERT_TRUE(screenShowing(
        [&](const QImage& s) {
            return s.pixelColor(bar) == QColor(Qt::blue) && near(s.pixelColor(top), Qt::red);
        },
        "window_broken_jpeg_first.png"))
        << "the first picture never showed";

    const QByteArray next = jpeg(size, Qt::green);
    struct Case {
        const char* name;
        QByteArray bytes;
        QColor background;
    };
    const Case cases[] = {
        {"cut after its scan header", lanternix::test::cutAfterScanHeader(next), Qt::yellow},
        {"cut in half", next.left(next.size() / 2), Qt::cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        sender.picture(c.bytes);
        sender.state([&](ProjectionGlobals& g) {
            g.bkColor = Color::fromRgb(quint8(c.background.red()), quint8(c.background.green()),
                                       quint8(c.background.blue()));
        });
        const auto shot =
            screenShowing([&](const QImage& s) { return s.pixelColor(bar) == c.background; },
                          "window_broken_jpeg.png");
        ASSERT_TRUE(shot) << "the state record after the picture never showed";
        EXPECT_TRUE(near(shot->pixelColor(top), Qt::red)) << "not grey, not the broken picture";
        EXPECT_TRUE(near(shot->pixelColor(bottom), Qt::red)) << "no grey below a half picture";
    }
}

// With the sender's borders as clip margins, a state record changes the settings; the file
// cannot take them, which the log says once, and the new margin is in force all the same.
TEST_F(ReceiverWindow, SettingsThatCannotBeStoredAreLoggedOnceAndStayInForce) {
    startReceiver(QStringLiteral("B2C=true"));
    QFile ini(settingsPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();
    // Read by now. Where the file system has no immutable attribute and root may write any file,
    // a folder in the file's place is what cannot be written.
    const bool readOnlyFile = lanternix::test::makeUnwritable(settingsPath(), true);
    if (!readOnlyFile) {
        ASSERT_TRUE(QFile::remove(settingsPath()));
        ASSERT_TRUE(QDir().mkdir(settingsPath()));
    }

    RawSender sender;
    ASSERT_TRUE(sender.connect(m_port));
    // A narrow picture on blue: black where the margin is, blue beyond it.
    sender.picture(jpeg(QSize(240, 480), Qt::red));
    for (const int border : {300, 200}) {
        SCOPED_TRACE(border);
        sender.state([border](ProjectionGlobals& g) {
            g.bkColor = Color::fromRgb(0, 0, 255);
            g.borderL = border;
        });
        ASSERT_TRUE(screenShowing(
            [&](const QImage& s) {
                return s.pixelColor(border - 20, 240) == QColor(Qt::black) &&
                       s.pixelColor(border + 20, 240) == QColor(Qt::blue);
            },
            "window_unstored_margin.png"))
            << "the margin from the sender is not in force";
    }
    const QString logged = log();
    EXPECT_EQ(logged.count(QStringLiteral("not stored")), 1) << logged.toStdString();
    EXPECT_TRUE(logged.contains(settingsPath())) << logged.toStdString();
    if (readOnlyFile) {
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_EQ(ini.readAll(), before);
    } else {
        EXPECT_TRUE(QFileInfo(settingsPath()).isDir());
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Declared before the application object, so the X server outlives the connection that Qt
    // makes to it.
    Environment env;
    if (!env.xvfb.start(QSize(kScreenW, kScreenH))) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    env.display = env.xvfb.display();
    // Both variables must be set before QGuiApplication is built, since it picks its platform and
    // connects to the display in its constructor.
    qputenv("DISPLAY", env.display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        QGuiApplication app(argc, argv);
        g_env = &env;
        result = RUN_ALL_TESTS();
        g_env = nullptr;
    }
    return result;
}
