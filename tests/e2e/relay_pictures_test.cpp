// The real receiver following a sender through a real MQTT broker, under its own X server: the
// relay hands records over without waiting for a picture to decode, and what the sender sent
// last must be what the window shows, with the memory of a picture storm bounded.

#include "support/mosquitto_broker.h"
#include "x_server.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
constexpr int kScreenW = 640;
constexpr int kScreenH = 480;
const QString kSender = QStringLiteral("sender1");
const QString kSenderPassword = QStringLiteral("sender-secret");
// The receivers' login; the receiver is configured with it below.
const QString kReceiverPassword = QStringLiteral("receiver-secret");

using lanternix::e2e::statusKiB;
using lanternix::e2e::waitFor;
using lanternix::test::MosquittoBroker;

QString g_display;

// A JPEG of one colour with a little texture, so that it is not trivially small.
QByteArray jpeg(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    {
        QPainter p(&image);
        p.setPen(color.darker(110));
        for (int x = 0; x < size.width(); x += 7)
            p.drawLine(x, 0, x, size.height());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes;
}

bool isBlue(const QColor& c) {
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

class RelayPictures : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(g_display.isEmpty()) << "no X server";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(m_broker.start(), QString()) << m_broker.log().toStdString();
        QDir().mkpath(m_dir.filePath("lanternix"));
        QFile ini(m_dir.filePath("lanternix/lanternix.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[General]\nUsername=%1\nRelayPassword=%2\n"
                                 "ReceiverKeepStartupLogo=false\n[Deployment]\n"
                                 "RelayHost=127.0.0.1\nRelayMqttPort=%3\n"
                                 "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n")
                      .arg(kSender, kReceiverPassword)
                      .arg(m_broker.port())
                      .toUtf8());
        ini.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", g_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", m_dir.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        // Says when a picture is dropped because a later record came first.
        env.insert("QT_LOGGING_RULES", "lanternix.controller.debug=true");
        m_receiver.setProcessEnvironment(env);
        m_receiver.setProcessChannelMode(QProcess::MergedChannels);
        m_receiver.start(kBin + "/lanternix", {});
        ASSERT_TRUE(m_receiver.waitForStarted(10'000));
        ASSERT_TRUE(waitFor([&] { return log().contains("connected to 127.0.0.1"); }, 20'000))
            << log().toStdString();
    }

    void TearDown() override { lanternix::e2e::stopProcess(m_receiver); }

    QString log() {
        m_log += QString::fromUtf8(m_receiver.readAll());
        return m_log;
    }

    // Publishes the actions as the sender, in order, and waits until all have gone.
    void publish(const QStringList& actions) {
        QProcess sender;
        sender.setProcessChannelMode(QProcess::MergedChannels);
        sender.start(kBin + "/lanternix-send",
                     QStringList{"--relay", QStringLiteral("127.0.0.1:%1").arg(m_broker.port()),
                                 "--user", kSender, "--password", kSenderPassword} +
                         actions);
        ASSERT_TRUE(sender.waitForFinished(60'000));
        ASSERT_EQ(sender.exitCode(), 0) << sender.readAll().toStdString();
    }

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // The lower middle of the screen: inside a picture fitted to it, below a short verse.
    QColor probe() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage shot = screen ? screen->grabWindow(0).toImage() : QImage();
        return shot.isNull() ? QColor() : shot.pixelColor(kScreenW / 2, kScreenH * 3 / 4);
    }

    // The verse's blue background once it shows, and still after the dropped picture's decode
    // has ended: the picture never covers it.
    void expectVerseStays() {
        EXPECT_TRUE(waitFor([&] { return isBlue(probe()); }, 20'000))
            << probe().name().toStdString();
        EXPECT_TRUE(waitFor(
            [&] { return log().contains("picture dropped: a later record came first"); }, 30'000))
            << log().toStdString();
        // Longer than any of these pictures takes to decode: a picture shown after the verse
        // would be seen here.
        QElapsedTimer watching;
        watching.start();
        while (watching.elapsed() < 3000) {
            const QColor seen = probe();
            ASSERT_TRUE(isBlue(seen))
                << "after " << watching.elapsed() << " ms: " << seen.name().toStdString();
            QThread::msleep(100);
        }
    }

    QTemporaryDir m_dir;
    MosquittoBroker m_broker{{{kSender, kSenderPassword}, {"receiver", kReceiverPassword}}};
    QProcess m_receiver;
    QString m_log;
};

} // namespace

TEST_F(RelayPictures, AVerseSentRightAfterA6000PxPictureStaysOnScreen) {
    const QString picture = file("huge.jpg", jpeg(QSize(6000, 6000), Qt::red));
    const QString verse = file("verse.txt", "v\nVerse\nthe last word\n");
    publish(
        {"state", "projecting=true,fontSize=20,bkColor=#0000ff", "image", picture, "text", verse});
    expectVerseStays();
}

TEST_F(RelayPictures, AVerseAfter100PicturesAt4KShowsAndThePeakStaysUnder300MiBOverIdle) {
    const QString picture = file("4k.jpg", jpeg(QSize(3840, 2160), Qt::red));
    const QString verse = file("verse.txt", "v\nVerse\nthe last word\n");
    const qint64 pid = m_receiver.processId();
    const qint64 idleKiB = statusKiB(pid, "VmHWM:");
    ASSERT_GT(idleKiB, 0);
    QStringList actions{"state", "projecting=true,fontSize=20,bkColor=#0000ff"};
    for (int i = 0; i < 100; ++i)
        actions << "image" << picture;
    publish(actions << "text" << verse);
    expectVerseStays();
    const double overMiB = (statusKiB(pid, "VmHWM:") - idleKiB) / 1024.0;
    RecordProperty("peak_over_idle_mib", int(overMiB));
    // One 4K picture decoded is 32 MiB; the encoded ones waiting are a few MiB each.
    EXPECT_LT(overMiB, 300);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lanternix::e2e::XServer xvfb;
    if (!xvfb.start(QSize(kScreenW, kScreenH))) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    g_display = xvfb.display();
    qputenv("DISPLAY", g_display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
