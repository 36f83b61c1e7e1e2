// The real receiver, started as its own process on loopback, against senders that would stall
// or bloat it: what it holds in memory, whom it answers and whom it lets in.

#include "core/model/projection_globals.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "support/health_probe.h"
#include "support/wait.h"
#include "x_server.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace lumora;
using lanternix::e2e::statusKiB;
using lanternix::e2e::waitUntilListening;
using lanternix::test::HealthProbe;
using lanternix::test::waitUntil;

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);

QByteArray jpegPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x * y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Writes everything, at most a few MiB ahead of the receiver, so that this process does not hold
// what it sends.
bool sendThrottled(QTcpSocket& socket, const QByteArray& bytes) {
    constexpr qsizetype kPiece = 1 << 20;
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        socket.write(bytes.constData() + at, std::min(kPiece, bytes.size() - at));
        while (socket.bytesToWrite() > 4 * kPiece) {
            if (!socket.waitForBytesWritten(30'000))
                return false;
        }
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(30'000))
            return false;
    }
    return true;
}

// The screen-size answers among the packets that have arrived.
int answersIn(QTcpSocket& socket, ProjectionPacketParser& parser) {
    int answers = 0;
    for (const ProjectionPacket& p : parser.addChunk(socket.readAll()))
        answers += p.type == int(PacketType::ScreenSize);
    return answers;
}

class ReceiverLimits : public testing::Test {
protected:
    // Starts the receiver with these deployment lines and waits until it takes connections.
    void startReceiver(const QString& deployment = {}, const QString& general = {}) {
        ASSERT_TRUE(m_config.isValid());
        {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
            m_port = probe.serverPort();
        }
        QDir().mkpath(m_config.filePath("lanternix"));
        QFile ini(m_config.filePath("lanternix/lanternix.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[General]\nPort=%1\n%2\n[Deployment]\n%3\n")
                      .arg(m_port)
                      .arg(general, deployment)
                      .toUtf8());
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", m_config.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        env.remove("DISPLAY");
        m_receiver.setProcessEnvironment(env);
        m_receiver.setProcessChannelMode(QProcess::MergedChannels);
        m_receiver.start(kBin + "/lanternix", {"--windowed"});
        ASSERT_TRUE(m_receiver.waitForStarted(10'000));
        ASSERT_TRUE(waitUntilListening(m_port, 30'000))
            << "the receiver does not listen: " << m_receiver.readAll().toStdString();
    }

    void TearDown() override {
        m_probe.reset();
        m_receiver.kill();
        m_receiver.waitForFinished();
    }

    // Asks for the screen size and waits for the answer.
    bool answered(QTcpSocket& socket, int timeoutMs = 30'000) {
        ProjectionPacketParser parser;
        socket.write(encodeProjectionPacket(int(PacketType::AskSize), {}));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (answersIn(socket, parser) > 0)
                return true;
            if (socket.state() != QAbstractSocket::ConnectedState)
                return false;
            socket.waitForReadyRead(100);
        }
        return false;
    }

    QString settingsFileText() const {
        QFile f(m_config.filePath("lanternix/lanternix.ini"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A sender's connection, and the health probe beside it, once both are answered.
    void connectSenderAndProbe() {
        m_sender.connectToHost(QHostAddress::LocalHost, m_port);
        ASSERT_TRUE(m_sender.waitForConnected(10'000));
        ASSERT_TRUE(answered(m_sender));
        m_probe = std::make_unique<HealthProbe>(m_port);
        ASSERT_TRUE(m_probe->connected());
        ASSERT_TRUE(waitUntil([&] { return m_probe->answers() > 0; }, 10'000));
        // The first paints after start-up are not what is measured.
        QThread::msleep(500);
        m_probe->reset();
    }

    // The probe's worst wait once the receiver has had `ms` to take in what was sent.
    qint64 worstWaitAfter(int ms) {
        QThread::msleep(ms);
        return m_probe->worstMs();
    }

    QTemporaryDir m_config;
    QProcess m_receiver;
    QTcpSocket m_sender;
    std::unique_ptr<HealthProbe> m_probe;
    quint16 m_port = 0;
};

} // namespace

TEST_F(ReceiverLimits, IgnoredPacketsBehindAPictureDoNotPileUp) {
    startReceiver();
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(sender.waitForConnected(10'000));
    ASSERT_TRUE(answered(sender));
    const qint64 pid = m_receiver.processId();
    const qint64 idleKiB = statusKiB(pid, "VmHWM:");
    ASSERT_GT(idleKiB, 0);

    // A picture that takes a while to decode, then 500 MiB of a type nobody reads.
    ProjectionGlobals g;
    g.projecting = true;
    const QByteArray picture = jpegPicture(3000, 2000);
    ASSERT_TRUE(sendThrottled(sender, encodeProjectionPacket(0, g.toStateRecord().toBytes()) +
                                          encodeProjectionPacket(int(PacketType::Image),
                                                                 RecImageRecord::encode(picture))));
    const QByteArray unused(50 * 1024 * 1024, 'u');
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sendThrottled(sender, encodeProjectionPacket(int(PacketType::Unused), unused)))
            << i;
    }
    // Answered once the picture before it has been shown.
    ASSERT_TRUE(answered(sender));
    const qint64 peakKiB = statusKiB(pid, "VmHWM:");
    const double overMiB = (peakKiB - idleKiB) / 1024.0;
    RecordProperty("peak_over_idle_mib", int(overMiB));
    // The decoded picture is 23 MiB; the unused packets would be 500.
    EXPECT_LT(overMiB, 150) << "idle " << idleKiB / 1024 << " MiB, peak " << peakKiB / 1024;
}

TEST_F(ReceiverLimits, ASenderThatNeverReadsDelaysNoOtherOne) {
    startReceiver();
    // Every answer goes to every sender: the other one, connected first, counts them to know when
    // the receiver has got through the stuck one's questions.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(other.waitForConnected(10'000));
    ASSERT_TRUE(answered(other));

    // Its receive window fixed small before it connects, so the answers wait in the receiver.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QTcpSocket stuck;
    stuck.setSocketDescriptor(fd);
    stuck.setReadBufferSize(1);
    // Answers of 21 bytes each: megabytes more than the sockets between the two can hold.
    constexpr int kAsks = 300'000;
    QElapsedTimer flood;
    flood.start();
    stuck.write(encodeProjectionPacket(int(PacketType::AskSize), {}).repeated(kAsks));

    ProjectionPacketParser parser;
    int seen = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            seen += answersIn(other, parser);
            return seen >= kAsks;
        },
        30'000))
        << seen << " of " << kAsks << " answers; " << m_receiver.readAll().toStdString();
    RecordProperty("flood_ms", int(flood.elapsed()));

    // The bound is on the answer to this question alone, from the moment it is asked.
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    ASSERT_TRUE(answered(other));
    const qint64 answerMs = sinceAsked.elapsed();
    RecordProperty("answer_ms", int(answerMs));
    EXPECT_LT(answerMs, 100);
    // The receiver gives up on a sender only 10 s after its answers stopped moving, which was
    // after the flood began: the answer above did not wait for that.
    EXPECT_LT(flood.elapsed(), 10'000);
    // And the stuck sender's answers did wait in the receiver: it is dropped for not taking them.
    QByteArray log;
    EXPECT_TRUE(waitUntil(
        [&] {
            log += m_receiver.readAll();
            return log.contains("CAM srv dropping client (sendStalled)");
        },
        30'000))
        << log.toStdString();
}

TEST_F(ReceiverLimits, AllowListLetsInOnlyTheListedAddresses) {
    // The IPv6 range can never match: the server listens on IPv4 only, and says so.
    startReceiver(QStringLiteral("AllowedSenders=127.0.0.1, fd00::/8"));
    QTcpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    stranger.connectToHost(QHostAddress::LocalHost, m_port);
    // The connection is taken, and closed at once.
    stranger.waitForConnected(10'000);
    EXPECT_FALSE(answered(stranger, 3'000));
    EXPECT_EQ(stranger.state(), QAbstractSocket::UnconnectedState);

    QTcpSocket listed;
    listed.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(listed.waitForConnected(10'000));
    EXPECT_TRUE(answered(listed));
    m_receiver.kill();
    m_receiver.waitForFinished();
    const QByteArray log = m_receiver.readAll();
    EXPECT_TRUE(log.contains("CAM srv client refused 127.0.0.2: not among the allowed senders"));
    EXPECT_TRUE(log.contains("AllowedSenders: \"fd00::/8\" is IPv6, and senders connect over "
                             "IPv4 only"))
        << log.toStdString();
}

TEST_F(ReceiverLimits, WithoutARelayHostNoNameIsLookedUp) {
    startReceiver();
    QThread::msleep(500);
    m_receiver.kill();
    m_receiver.waitForFinished();
    const QString log = QString::fromUtf8(m_receiver.readAll());
    EXPECT_TRUE(log.contains("no internet relay configured")) << log.toStdString();
    EXPECT_FALSE(log.contains("Felhasznalolista")) << log.toStdString();
}

TEST_F(ReceiverLimits, BordersMovingWith5000StateRecordsDelayNoAnswerOver1sAndTheLastAreStored) {
    startReceiver({}, QStringLiteral("B2C=true"));
    connectSenderAndProbe();
    // One by one, as a sender sends them while its operator drags the margins.
    ProjectionGlobals g;
    g.projecting = true;
    for (int i = 1; i <= 5001; ++i) {
        g.borderL = i <= 5000 ? quint32(i % 97) : 42;
        g.borderT = i <= 5000 ? quint32(i % 31) : 17;
        m_sender.write(encodeProjectionPacket(int(PacketType::State), g.toStateRecord().toBytes()));
        ASSERT_TRUE(m_sender.waitForBytesWritten(10'000));
        QThread::usleep(200);
    }
    ASSERT_TRUE(answered(m_sender));
    const qint64 worstMs = worstWaitAfter(200);
    RecordProperty("worst_answer_ms", int(worstMs));
    EXPECT_LT(worstMs, 1000);
    // Stored a few seconds later at the latest.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QString text = settingsFileText();
            return text.contains("ClipL=42\n") && text.contains("ClipT=17\n");
        },
        10'000))
        << settingsFileText().toStdString();
}

TEST_F(ReceiverLimits, HostileSlidesDelayNoAnswerOver1s) {
    startReceiver();
    connectSenderAndProbe();
    ProjectionGlobals g;
    g.projecting = true;
    g.fontSize = 60;
    g.useAkkord = true;
    g.useKotta = true;
    QStringList syllables;
    for (int i = 0; i < 100'000; ++i)
        syllables << QStringLiteral("a");
    QString notation;
    for (const char* command : {"2g", "r4", "|1", "kG", "E1", "u4", "(1", ")1", "[1", "]1"})
        notation += QString::fromLatin1(command).repeated(10'000);
    struct Slide {
        const char* name;
        QStringList lines;
    };
    const Slide slides[] = {
        // Refused by the engine (far too long), so its words stay on screen.
        {"a chant of 100,000 syllables",
         {QStringLiteral("\\?A c4 g"), QStringLiteral("w: ") + syllables.join('-')}},
        {"a word of 1 MiB", {QString(1 << 20, QLatin1Char('x'))}},
        {"20,000 chords on one word", {QStringLiteral("\\GC;a").repeated(20'000)}},
        {"each notation command 10,000 times",
         {QStringLiteral("\\K") + notation + QStringLiteral(";la \\K2g;la")}},
        {"500,000 words", {QStringLiteral("a ").repeated(500'000)}},
        // Megabytes of it: nothing of it reaches the engine.
        {"a chant of 10 MB",
         QStringList{QStringLiteral("\\?A c4 g")} +
             QStringList(20, QStringLiteral("w: ") + QStringLiteral("la-").repeated(170'000))},
    };
    ASSERT_TRUE(sendThrottled(
        m_sender, encodeProjectionPacket(int(PacketType::State), g.toStateRecord().toBytes())));
    for (const Slide& slide : slides) {
        SCOPED_TRACE(slide.name);
        m_probe->reset();
        ASSERT_TRUE(sendThrottled(
            m_sender, encodeProjectionPacket(
                          int(PacketType::Text),
                          RecTextRecord{QStringLiteral("1"), QStringLiteral("Slide"), slide.lines}
                              .toBytes())));
        // Repaints of the same slide, as a highlight moving on brings them.
        for (quint32 word = 1; word <= 3; ++word) {
            g.wordToHighlight = word;
            ASSERT_TRUE(
                sendThrottled(m_sender, encodeProjectionPacket(int(PacketType::State),
                                                               g.toStateRecord().toBytes())));
            QThread::msleep(300);
        }
        ASSERT_TRUE(answered(m_sender));
        const qint64 worstMs = worstWaitAfter(500);
        RecordProperty(QStringLiteral("worst_ms_%1").arg(&slide - slides).toStdString(),
                       int(worstMs));
        EXPECT_LT(worstMs, 1000);
    }
}
