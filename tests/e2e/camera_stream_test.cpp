// The real receiver under its own X server, with the camera allowed and the test pattern for a
// camera, watched with lanternix-send camera-view over a loopback connection.

#include "x_server.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using lanternix::e2e::freePort;
using lanternix::e2e::waitFor;
using lanternix::e2e::waitUntilListening;

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
constexpr int kRunTimeoutMs = 60'000;

// Starts the receiver, its settings file under `configHome`, on the X server named by DISPLAY,
// with the camera allowed and its log on, and waits until it listens on `port`.
bool launchReceiver(QProcess& receiver, const QString& configHome, quint16 port) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("QT_LOGGING_RULES", "lanternix.camera.debug=true");
    receiver.setProcessEnvironment(env);
    receiver.start(kBin + "/lanternix", {"--camera"});
    return receiver.waitForStarted(10000) &&
           waitUntilListening(port);
}

struct SendResult {
    int exitCode = -1;
    QString out;
    QString err;
};

class ReceiverCamera : public testing::Test {
protected:
    // What stands in for the camera.
    virtual QString cameraSource() const {
        return QStringLiteral("videotestsrc is-live=true pattern=smpte");
    }

    void SetUp() override {
        ASSERT_TRUE(m_config.isValid());
        m_port = freePort();
        QDir().mkpath(m_config.filePath("lanternix"));
        QFile ini(m_config.filePath("lanternix/lanternix.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The relay's directory and the STUN server are asked on loopback, where nothing
        // answers; the test pattern stands in for the camera.
        ini.write(QStringLiteral("[General]\nPort=%1\n"
                                 "[Deployment]\nRelayHost=127.0.0.1\n"
                                 "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n"
                                 "StunServer=stun:127.0.0.1:3478\n"
                                 "CameraSource=%2\n")
                      .arg(m_port)
                      .arg(cameraSource())
                      .toUtf8());
        ini.close();

        m_receiver.setProcessChannelMode(QProcess::MergedChannels);
        ASSERT_TRUE(launchReceiver(m_receiver, m_config.path(), m_port))
            << "the receiver never listened";
    }

    void TearDown() override {
        m_receiver.terminate();
        if (!m_receiver.waitForFinished(10000))
            m_receiver.kill();
        m_receiver.waitForFinished();
        if (HasFailure())
            std::fprintf(stderr, "receiver log:\n%s\n", qPrintable(m_log));
    }

    SendResult send(const QStringList& args) {
        QProcess sender;
        sender.start(kBin + "/lanternix-send",
                     QStringList{"--port", QString::number(m_port)} + args);
        SendResult result;
        if (!waitFor([&] { return sender.state() == QProcess::NotRunning; }, kRunTimeoutMs)) {
            sender.kill();
            sender.waitForFinished();
            return result;
        }
        result.exitCode = sender.exitCode();
        result.out = QString::fromUtf8(sender.readAllStandardOutput());
        result.err = QString::fromUtf8(sender.readAllStandardError());
        return result;
    }

    // How often the receiver has logged this camera line so far.
    int logged(const QString& line) {
        m_log += QString::fromUtf8(m_receiver.readAll());
        return int(m_log.count(QStringLiteral("lanternix.camera: ") + line + '\n'));
    }
    bool loggedLineStarting(const QString& prefix) {
        m_log += QString::fromUtf8(m_receiver.readAll());
        return m_log.contains(QStringLiteral("lanternix.camera: ") + prefix);
    }

    QTemporaryDir m_config;
    quint16 m_port = 0;
    QProcess m_receiver;
    QString m_log;
};

// The seven bars of the top two thirds of the pattern, left to right.
bool showsTheBars(const QImage& image, QString& seen) {
    const QColor bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                           {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    bool all = !image.isNull();
    for (int i = 0; i < 7 && !image.isNull(); ++i) {
        const QColor c = image.pixelColor(image.width() * (2 * i + 1) / 14, image.height() / 3);
        seen += c.name() + ' ';
        all = all && std::abs(c.red() - bars[i].red()) < 48 &&
              std::abs(c.green() - bars[i].green()) < 48 &&
              std::abs(c.blue() - bars[i].blue()) < 48;
    }
    return all;
}

TEST_F(ReceiverCamera, ASenderThatCameBackWatchesTheReusedStreamUntilItsStop) {
    // A sender asks and leaves before it answers: the camera runs on.
    const SendResult asked = send({"--no-hold", "camera", R"({"kind":"request"})"});
    ASSERT_EQ(asked.exitCode, 0) << asked.err.toStdString();
    ASSERT_TRUE(waitFor([&] { return loggedLineStarting("CAM offerer sdp.len="); }, kRunTimeoutMs));

    // It comes back and watches: the running camera is offered again.
    const QString png = m_config.filePath("room.png");
    const SendResult watched = send({"camera-view", "--seconds", "3", "--out", png});
    ASSERT_EQ(watched.exitCode, 0) << watched.out.toStdString() << watched.err.toStdString();
    const QRegularExpressionMatch first =
        QRegularExpression(R"(first picture (\d+) ms after the request)").match(watched.out);
    const QRegularExpressionMatch count =
        QRegularExpression(R"((\d+) pictures in ([\d.]+) s)").match(watched.out);
    ASSERT_TRUE(first.hasMatch() && count.hasMatch()) << watched.out.toStdString();
    std::printf("first picture after %s ms; %s pictures in %s s\n", qPrintable(first.captured(1)),
                qPrintable(count.captured(1)), qPrintable(count.captured(2)));
    EXPECT_GE(count.captured(1).toInt(), 10);

    const QImage frame(png);
    QString seen;
    EXPECT_EQ(frame.size(), QSize(1280, 720));
    EXPECT_TRUE(showsTheBars(frame, seen)) << seen.toStdString();

    // The camera was opened once; the viewer's stop ended the stream and was not echoed.
    ASSERT_TRUE(waitFor([&] { return logged("CAM offerer closed") == 1; }, kRunTimeoutMs));
    EXPECT_EQ(logged("CAM offerer active"), 1);
    EXPECT_EQ(logged("CAM offerer reuse"), 1);
    EXPECT_EQ(logged("CAM offerer stop received"), 1);
    EXPECT_FALSE(watched.out.contains("the receiver ended the stream"));
}

// A camera that delivers JPEG, as most USB cameras do at 720p and 30 pictures a second.
class ReceiverJpegCamera : public ReceiverCamera {
protected:
    QString cameraSource() const override {
        return QStringLiteral("videotestsrc is-live=true pattern=smpte ! jpegenc");
    }
};

TEST_F(ReceiverJpegCamera, ASenderThatDecodesOnlyH264SeesTheBarsInH264) {
    const QString png = m_config.filePath("room-h264.png");
    const SendResult watched =
        send({"camera-view", "--seconds", "3", "--codec", "h264", "--out", png});
    ASSERT_EQ(watched.exitCode, 0) << watched.out.toStdString() << watched.err.toStdString();
    EXPECT_TRUE(watched.out.contains("codec H264\n")) << watched.out.toStdString();
    const QRegularExpressionMatch count =
        QRegularExpression(R"((\d+) pictures in ([\d.]+) s)").match(watched.out);
    ASSERT_TRUE(count.hasMatch()) << watched.out.toStdString();
    EXPECT_GE(count.captured(1).toInt(), 10);
    std::printf("H.264: %s", qPrintable(watched.out));

    const QImage frame(png);
    QString seen;
    EXPECT_EQ(frame.size(), QSize(1280, 720));
    EXPECT_TRUE(showsTheBars(frame, seen)) << seen.toStdString();
    ASSERT_TRUE(waitFor([&] { return logged("CAM offerer closed") == 1; }, kRunTimeoutMs));
    EXPECT_EQ(logged("CAM offerer codec H264"), 1);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lanternix::e2e::XServer display;
    if (!display.start(QSize(640, 480))) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", display.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
