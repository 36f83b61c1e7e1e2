// Hostile and careless senders, one storm each against a fresh receiver (the real program,
// offscreen, at 1920 x 1080), each figure beside a floor measured on the same receiver before
// its storm:
//  - the worst wait for the answer to a screen-size question asked every 50 ms from a
//    connection of its own: how long the storm held the loop, beside the worst wait over the
//    same time while idle (target: at most 200 ms, the most any one slide may hold the loop);
//  - the resident memory 6 s after the storm (when the program has given back what it freed),
//    beside the idle memory, and the peak.
// Storms over the relay (a real broker) have no screen-size questions: only their memory.
// An argument runs only the storms whose names contain it.

#include "core/model/projection_globals.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "core/wire/relay_topics.h"
#include "services/mqtt_publisher.h"
#include "support/health_probe.h"
#include "support/mosquitto_broker.h"
#include "x_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace lumora;
using lanternix::e2e::statusKiB;
using lanternix::test::HealthProbe;

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
constexpr int kIdleMs = 3000;
// After a storm, longer than the program waits to give freed memory back (2 s of stillness).
constexpr int kSettleMs = 6000;
const QString kSender = QStringLiteral("Bench");
const QString kPassword = QStringLiteral("bench-secret");

QByteArray jpeg(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

QByteArray statePacket(const std::function<void(ProjectionGlobals&)>& change = {}) {
    ProjectionGlobals g;
    g.projecting = true;
    g.fontSize = 60;
    g.useAkkord = true;
    g.useKotta = true;
    if (change)
        change(g);
    return encodeProjectionPacket(int(PacketType::State), g.toStateRecord().toBytes());
}

QByteArray textPacket(const QString& title, const QStringList& lines) {
    return encodeProjectionPacket(int(PacketType::Text),
                                  RecTextRecord{QStringLiteral("1"), title, lines}.toBytes());
}

QString repeated(const QString& piece, int times) {
    return piece.repeated(times);
}

// One receiver for one storm.
class Receiver {
public:
    // `general` lines go into the settings; with `relayPort` the receiver follows the bench's
    // sender through the broker there instead of listening on the local network.
    bool start(const QString& general = {}, std::optional<quint16> relayPort = std::nullopt) {
        {
            QTcpServer probe;
            probe.listen(QHostAddress::AnyIPv4, 0);
            m_port = probe.serverPort();
        }
        QDir().mkpath(m_config.filePath("lanternix"));
        QFile ini(m_config.filePath("lanternix/lanternix.ini"));
        ini.open(QIODevice::WriteOnly);
        QString text = QStringLiteral("[General]\nPort=%1\n%2\n").arg(m_port).arg(general);
        if (relayPort)
            text += QStringLiteral("Username=%1\nRelayPassword=%2\n[Deployment]\nRelayHost="
                                   "127.0.0.1\nRelayMqttPort=%3\nDirectoryUrl=https://"
                                   "127.0.0.1:9/api/v1/users/list\n")
                        .arg(kSender, kPassword)
                        .arg(*relayPort);
        ini.write(text.toUtf8());
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", m_config.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        env.insert("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
        env.remove("DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kBin + "/lanternix", {"--screen", "1920x1080+0+0"});
        if (!m_process.waitForStarted(10'000))
            return false;
        if (relayPort) {
            QThread::msleep(3000);
            return true;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30'000) {
            m_sender.abort();
            m_sender.connectToHost(QHostAddress::LocalHost, m_port);
            if (m_sender.waitForConnected(200))
                break;
            QThread::msleep(100);
        }
        if (m_sender.state() != QAbstractSocket::ConnectedState)
            return false;
        m_probe = std::make_unique<HealthProbe>(m_port);
        return m_probe->connected();
    }

    ~Receiver() {
        m_probe.reset();
        m_process.kill();
        m_process.waitForFinished();
    }

    void send(const QByteArray& bytes) {
        constexpr qsizetype kPiece = 1 << 20;
        for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
            m_sender.write(bytes.constData() + at, std::min(kPiece, bytes.size() - at));
            while (m_sender.bytesToWrite() > 4 * kPiece && m_sender.waitForBytesWritten(30'000)) {
            }
        }
        while (m_sender.bytesToWrite() > 0 && m_sender.waitForBytesWritten(30'000)) {
        }
    }

    // The worst wait since the probe was last reset, once `ms` more have passed.
    qint64 worstWaitAfter(int ms) {
        QThread::msleep(ms);
        return m_probe->worstMs();
    }
    HealthProbe* probe() { return m_probe.get(); }
    qint64 memoryKiB(const char* field) const { return statusKiB(m_process.processId(), field); }

private:
    QTemporaryDir m_config;
    QProcess m_process;
    QTcpSocket m_sender;
    quint16 m_port = 0;
    std::unique_ptr<HealthProbe> m_probe;
};

void printMemory(const Receiver& receiver, qint64 idleKiB) {
    const qint64 after = receiver.memoryKiB("VmRSS:");
    const qint64 peak = receiver.memoryKiB("VmHWM:");
    std::printf("    memory %.0f MiB after, idle %.0f MiB: idle + %.0f MiB (%.2fx idle); peak idle "
                "+ %.0f MiB\n",
                after / 1024.0, idleKiB / 1024.0, (after - idleKiB) / 1024.0,
                idleKiB > 0 ? double(after) / double(idleKiB) : 0.0, (peak - idleKiB) / 1024.0);
}

struct TcpStorm {
    const char* name;
    QString general;
    // Sends the storm; returns once it is all on its way.
    std::function<void(Receiver&)> run;
    // Whether the waits measure the loop (the storm's own records queue before the questions
    // otherwise, as the local network hands every record over in order).
    bool waitsMeasureTheLoop = true;
};

void runTcpStorm(const TcpStorm& storm) {
    std::printf("%s\n", storm.name);
    Receiver receiver;
    if (!receiver.start(storm.general)) {
        std::printf("    the receiver did not start\n");
        return;
    }
    receiver.send(statePacket());
    QThread::msleep(1000);
    receiver.probe()->reset();
    const qint64 floorMs = receiver.worstWaitAfter(kIdleMs);
    const qint64 idleKiB = receiver.memoryKiB("VmRSS:");
    receiver.probe()->reset();
    storm.run(receiver);
    const qint64 worstMs = receiver.worstWaitAfter(kSettleMs);
    if (storm.waitsMeasureTheLoop)
        std::printf("    worst wait for an answer %lld ms, idle floor %lld ms  (%.1fx floor; "
                    "target at most 200 ms)\n",
                    qlonglong(worstMs), qlonglong(floorMs),
                    floorMs > 0 ? double(worstMs) / double(floorMs) : double(worstMs));
    else
        std::printf("    worst wait for an answer %lld ms, idle floor %lld ms  (the answers "
                    "queue behind the storm's own records)\n",
                    qlonglong(worstMs), qlonglong(floorMs));
    printMemory(receiver, idleKiB);
}

// Shows a slide, then moves its highlight three times, as the singing does: each a repaint.
void slide(Receiver& receiver, const QStringList& lines) {
    receiver.send(textPacket(QStringLiteral("Slide"), lines));
    for (quint32 word = 1; word <= 3; ++word) {
        QThread::msleep(300);
        receiver.send(statePacket([word](ProjectionGlobals& g) { g.wordToHighlight = word; }));
    }
}

void relayPictureStorm() {
    std::printf("relay: 100 pictures at 3840 x 2160, then a verse\n");
    lanternix::test::MosquittoBroker broker{
        {{QStringLiteral("receiver"), kPassword}, {kSender, kPassword}}};
    if (const QString error = broker.start(); !error.isEmpty()) {
        std::printf("    no broker: %s\n", qPrintable(error));
        return;
    }
    Receiver receiver;
    if (!receiver.start({}, broker.port())) {
        std::printf("    the receiver did not start\n");
        return;
    }
    MqttPublisher sender;
    if (const QString error =
            sender.connectTo(QStringLiteral("127.0.0.1"), broker.port(), kSender, kPassword);
        !error.isEmpty()) {
        std::printf("    the sender cannot connect: %s\n", qPrintable(error));
        return;
    }
    const RelayTopics topics = RelayTopics::forUser(kSender, QStringLiteral("1"));
    QThread::msleep(1000);
    const qint64 idleKiB = receiver.memoryKiB("VmRSS:");
    const QByteArray picture =
        QByteArray(1, kDiaPicture) + RecImageRecord::encode(jpeg({3840, 2160}));
    ProjectionGlobals g;
    g.projecting = true;
    sender.publish(topics.state, g.toStateRecord().toBytes(), false);
    for (int i = 0; i < 100; ++i)
        sender.publish(topics.dia, picture, false);
    sender.publish(
        topics.dia,
        QByteArray(1, kDiaText) +
            RecTextRecord{QStringLiteral("1"), QStringLiteral("Verse"), {"the end"}}.toBytes(),
        false);
    sender.waitUntilDelivered(60'000);
    QThread::msleep(kSettleMs);
    printMemory(receiver, idleKiB);
}

} // namespace

int main(int argc, char** argv) {
    // For the pictures the storms send; no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList syllables;
    for (int i = 0; i < 100'000; ++i)
        syllables << QStringLiteral("a");
    QString notation;
    for (const char* command : {"2g", "r4", "|1", "kG", "E1", "u4", "(1", ")1", "[1", "]1"})
        notation += QString::fromLatin1(command).repeated(10'000);
    const QByteArray picture4k = jpeg({3840, 2160});

    const TcpStorm storms[] = {
        {"a chant of 100,000 syllables, which the engine refuses",
         {},
         [&](Receiver& r) {
             slide(r, {QStringLiteral("\\?A c4 g"), QStringLiteral("w: ") + syllables.join('-')});
         }},
        {"a word of 1 MiB",
         {},
         [](Receiver& r) { slide(r, {QString(1 << 20, QLatin1Char('x'))}); }},
        {"20,000 chords on one word",
         {},
         [](Receiver& r) { slide(r, {repeated(QStringLiteral("\\GC;a"), 20'000)}); }},
        {"one line repeating each notation command 10,000 times",
         {},
         [&](Receiver& r) {
             slide(r, {QStringLiteral("\\K") + notation + QStringLiteral(";la")});
         }},
        {"500,000 words in one line",
         {},
         [](Receiver& r) { slide(r, {repeated(QStringLiteral("a "), 500'000)}); }},
        {"5,000 state records moving the borders, borders to clip on", QStringLiteral("B2C=true"),
         [](Receiver& r) {
             for (int i = 1; i <= 5000; ++i) {
                 r.send(statePacket([i](ProjectionGlobals& g) {
                     g.borderL = quint32(i % 97);
                     g.borderT = quint32(i % 31);
                 }));
                 QThread::usleep(200);
             }
         }},
        {"six chants as large as the engine takes (12,000 notes), then a verse",
         {},
         [](Receiver& r) {
             for (int i = 0; i < 6; ++i) {
                 const QString groups = repeated(QStringLiteral(" ghgf"), 2980 + i);
                 const QString words = QStringLiteral("w: ") +
                                       repeated(QStringLiteral("la-"), 2979) + QStringLiteral("la");
                 r.send(statePacket([](ProjectionGlobals& g) { g.fontSize = 20; }) +
                        textPacket(QStringLiteral("Chant %1").arg(i),
                                   {QStringLiteral("\\?A c4") + groups, words}));
                 QThread::msleep(4000);
             }
             r.send(textPacket(QStringLiteral("Verse"), {QStringLiteral("the end")}));
         }},
        {"text and notation bombs: 80 frames of 5,000 to 20,000 words, then a verse",
         {},
         [](Receiver& r) {
             for (int i = 0; i < 80; ++i) {
                 const QString line = i < 40 ? QStringLiteral("szó%1 ").arg(i).repeated(20'000)
                                             : QStringLiteral("\\K2g;la%1 ").arg(i).repeated(5000);
                 r.send(textPacket(QStringLiteral("T%1").arg(i), {line}));
                 QThread::msleep(300);
             }
             r.send(textPacket(QStringLiteral("Verse"), {QStringLiteral("the end")}));
         }},
        {"1,000 frames with fades, 333 of them pictures at 3840 x 2160",
         {},
         [&](Receiver& r) {
             r.send(statePacket([](ProjectionGlobals& g) { g.useTransitions = true; }));
             const QByteArray picture =
                 encodeProjectionPacket(int(PacketType::Image), RecImageRecord::encode(picture4k));
             for (int i = 0; i < 1000; ++i)
                 r.send(i % 3 == 0 ? picture
                                   : textPacket(QStringLiteral("V%1").arg(i),
                                                {QStringLiteral("verse %1").arg(i)}));
             // Until the last of them has been shown.
             QThread::msleep(20'000);
         },
         false},
    };
    // Storms whose name holds the first argument that is not an option (make bench hands every
    // benchmark the options of the benchmark library, which this one does not use).
    QString only;
    for (int i = 1; i < argc && only.isEmpty(); ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (!argument.startsWith(QLatin1String("--")))
            only = argument;
    }
    for (const TcpStorm& storm : storms) {
        if (only.isEmpty() || QString::fromUtf8(storm.name).contains(only))
            runTcpStorm(storm);
    }
    if (only.isEmpty() || QStringLiteral("relay").contains(only))
        relayPictureStorm();
    return 0;
}
