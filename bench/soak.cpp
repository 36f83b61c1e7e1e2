// Soak: a receiver (the real controller and TCP server) under mixed traffic from 8 senders for
// SOAK_MINUTES (30 by default): states, verses, pictures, garbage, unused packets and reconnects,
// and a chant storm among them (chants of every size, some far beyond what the engine takes, each
// painted as the screen would); beside it a second receiver following a sender through a real
// MQTT broker under a relay storm (pictures up to 4K faster than they decode, verses, states,
// blank pictures). Every verse and picture of the local network must be handled in the order
// its sender sent it, and memory must stay flat: after a warm-up of 5 minutes (in which the
// bounded caches fill; a third of a shorter run), the mean resident size over the last third of
// the run within 5 % of the first third. Not part of `make bench`: run it with `make soak`.

#include "app/freed_memory.h"
#include "app/future_steps.h"
#include "app/local_transport.h"
#include "app/projection_controller.h"
#include "app/relay_transport.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "core/wire/relay_topics.h"
#include "render/canvas.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/chant/tonarix_render_thread.h"
#include "render/projector_painter.h"
#include "render/text/text_context.h"
#include "render/text/text_measurer.h"
#include "services/mqtt_publisher.h"
#include "support/chant_sources.h"
#include "support/mosquitto_broker.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace lumora;

namespace {

constexpr int kSenders = 8;
constexpr int kTickMs = 40;
// Samples every 10 s. The bounded caches the storms fill (layouts kept, text measures, chant
// renderings) take about five minutes of this traffic to reach their bounds: that is the
// warm-up, or the first third of a shorter run.
constexpr size_t kWarmUpSamples = 30;

qint64 residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A small picture whose top-left pixel names its sender and number.
QByteArray pictureOf(int sender, int seq) {
    QImage image(64 + seq % 32, 48, QImage::Format_RGB32);
    image.fill(QColor(60, 60, 60));
    image.setPixel(0, 0, qRgb(sender, (seq >> 8) & 0xFF, seq & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Tally {
    qint64 texts = 0, pictures = 0, states = 0, garbage = 0, unused = 0, reconnects = 0;
    qint64 chants = 0, paints = 0;
    qint64 outOfOrder = 0;
    std::atomic<qint64> relayMessages{0};
};

// A chant for the storm: most of a size a service sings, some far longer than the engine takes,
// a few larger still than any screen shows. Each one different.
QStringList chantLines(int n) {
    QString source;
    switch (n % 10) {
    case 0:
        // Refused by the engine: far too many groups.
        source = lanternix::bench::longChant(4000 + n % 50);
        break;
    case 1:
        // Refused: one group of too many notes, and 20,000 one-letter syllables.
        source = QStringLiteral("c4 ") + QStringLiteral("gh").repeated(300 + n % 7) +
                 QStringLiteral("\nw: ") + QStringLiteral("a-").repeated(20'000 + n % 11) +
                 QStringLiteral("a");
        break;
    case 2:
        source = lanternix::bench::longChant(600 + n % 97);
        break;
    default:
        source = lanternix::bench::longChant(20 + n % 150);
        break;
    }
    // A slide is chant when its first line starts with the marker.
    QStringList lines = source.split(QLatin1Char('\n'));
    lines[0].prepend(QStringLiteral("\\?A "));
    return lines;
}

// Paints what a controller shows, as its screen would: a new painter on every change (at most
// every 40 ms), with the caches the projection shares, into a picture of a full-HD screen.
class ScreenPainter {
public:
    ScreenPainter(ProjectionController& controller, Tally& tally)
        : m_controller(controller), m_tally(tally), m_image(1920, 1080, QImage::Format_RGB32) {
        m_soon.setSingleShot(true);
        m_soon.setInterval(40);
        QObject::connect(&m_soon, &QTimer::timeout, [this] { paint(); });
        QObject::connect(&controller, &ProjectionController::changed, [this] { schedule(); });
        QObject::connect(&TonarixRenderCache::instance(), &TonarixRenderCache::changed,
                         [this] { schedule(); });
    }

private:
    void schedule() {
        if (!m_soon.isActive())
            m_soon.start();
    }
    void paint() {
        const ProjectorPainter painter(m_controller.activeFrame(), m_controller.globals(),
                                       m_controller.settings(), QStringLiteral("Lanternix"),
                                       QStringLiteral("soak"));
        QPainter qp(&m_image);
        QPainterCanvas canvas(qp);
        painter.paint(canvas, QSizeF(m_image.size()));
        ++m_tally.paints;
    }

    ProjectionController& m_controller;
    Tally& m_tally;
    QImage m_image;
    QTimer m_soon;
};

QByteArray jpegOf(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(seed & 255, 80, 120));
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), QColor(20, seed & 255, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The relay storm's sender, on a thread of its own (the publisher waits for the broker): every
// 30 ms a message, most of them pictures, one in ten at 4K, faster than they decode.
class RelayStorm {
public:
    RelayStorm(quint16 port, QString user, QString password, Tally& tally)
        : m_port(port), m_user(std::move(user)), m_password(std::move(password)), m_tally(tally) {
        m_thread = std::thread([this] { run(); });
    }
    ~RelayStorm() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run() {
        MqttPublisher sender;
        if (!sender.connectTo(QStringLiteral("127.0.0.1"), m_port, m_user, m_password).isEmpty())
            return;
        const RelayTopics topics = RelayTopics::forUser(m_user, QStringLiteral("1"));
        std::vector<QByteArray> pictures;
        for (int i = 0; i < 8; ++i)
            pictures.push_back(
                QByteArray(1, kDiaPicture) +
                RecImageRecord::encode(
                    jpegOf(i == 0 ? QSize(3840, 2160) : QSize(1280 + 16 * i, 720), i * 30)));
        ProjectionGlobals g;
        g.projecting = true;
        for (qint64 step = 0; !m_stop; ++step) {
            QString topic = topics.dia;
            QByteArray payload;
            switch (step % 10) {
            case 0:
                g.fontSize = 30 + quint32(step % 40);
                g.isBlankPic = step % 20 == 0;
                topic = topics.state;
                payload = g.toStateRecord().toBytes();
                break;
            case 1:
                topic = topics.blank;
                payload = RecImageRecord::encode(jpegOf(QSize(640, 360), int(step)));
                break;
            case 2:
            case 6:
                payload = QByteArray(1, kDiaText) +
                          RecTextRecord{QStringLiteral("1"),
                                        QStringLiteral("relay %1").arg(step),
                                        {QStringLiteral("Áldjad én lelkem"),
                                         QStringLiteral("[C]a di[G]csőség %1").arg(step)}}
                              .toBytes();
                break;
            default:
                // The 4K one once in ten pictures.
                payload = pictures[size_t(step % 70 == 3 ? 0 : 1 + step % 7)];
                break;
            }
            if (!sender.deliver(topic, payload, false, 10'000).isEmpty())
                return;
            ++m_tally.relayMessages;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }

    quint16 m_port;
    QString m_user;
    QString m_password;
    Tally& m_tally;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sits between the TCP server and the controller: after each verse and picture has been handled
// it checks that the controller shows it and that it follows the last one of its sender.
class CheckingTransport : public LocalTransport {
public:
    CheckingTransport(ProjectionController** controller, Tally& tally)
        : m_controller(controller), m_tally(tally) {}

    void setCallbacks(TcpServerCallbacks callbacks) override {
        m_inner = callbacks;
        TcpServerCallbacks cb = callbacks;
        cb.onText = [this](const RecTextRecord& r) {
            QFuture<void> f = m_inner.onText(r);
            const int sender = r.title.section(':', 0, 0).toInt();
            const int seq = r.title.section(':', 1, 1).toInt();
            const OptionalFrame& frame = (*m_controller)->frame();
            const auto* text = frame ? std::get_if<TextFrame>(&*frame) : nullptr;
            if (!text || text->record.title != r.title)
                miss(QStringLiteral("verse %1 not shown").arg(r.title));
            follow(m_lastText, sender, seq);
            ++m_tally.texts;
            return f;
        };
        cb.onImage = [this](const RecImageRecord& r) {
            return steps::after(&m_context, m_inner.onImage(r), [this] {
                const OptionalFrame& frame = (*m_controller)->frame();
                const auto* image = frame ? std::get_if<ImageFrame>(&*frame) : nullptr;
                if (!image) {
                    miss(QStringLiteral("picture not shown"));
                    return;
                }
                const QRgb px = image->image.pixel(0, 0);
                follow(m_lastPicture, qRed(px), (qGreen(px) << 8) | qBlue(px));
                ++m_tally.pictures;
            });
        };
        m_tcp.setCallbacks(cb);
    }
    void start(int port) override { m_tcp.start(port); }
    void restart(int port) override { m_tcp.restart(port); }
    void stop(bool emitConnection) override { m_tcp.stop(emitConnection); }
    bool isListening() const override { return m_tcp.isListening(); }
    void sendScreenSize(qint32 w, qint32 h) override { m_tcp.sendScreenSize(w, h); }
    void sendCameraSignal(const CameraSignal& s) override { m_tcp.sendCameraSignal(s); }
    quint16 serverPort() const { return m_tcp.serverPort(); }

private:
    // Numbers run 0, 1, 2... per sender; the 16-bit picture numbers wrap.
    void follow(std::vector<int>& last, int sender, int seq) {
        if (sender < 0 || sender >= kSenders) {
            miss(QStringLiteral("unknown sender %1").arg(sender));
            return;
        }
        if (last.empty())
            last.assign(kSenders, -1);
        const int expected = last[sender] + 1;
        if (seq != expected && !(seq == 0 && expected == 65536))
            miss(QStringLiteral("%1 of sender %2 came after %3")
                     .arg(&last == &m_lastText ? "verse" : "picture")
                     .arg(sender)
                     .arg(last[sender]) +
                 QStringLiteral(", expected %1 got %2").arg(expected).arg(seq));
        last[sender] = seq;
    }

    void miss(const QString& what) {
        if (m_tally.outOfOrder++ < 10)
            std::fprintf(stderr, "soak: %s\n", qPrintable(what));
    }

    ProjectionController** m_controller;
    Tally& m_tally;
    QObject m_context;
    TcpServerCallbacks m_inner;
    TcpLocalTransport m_tcp;
    std::vector<int> m_lastText, m_lastPicture;
};

// One sender: a fixed round of packets, a reconnect now and then.
class Sender {
public:
    Sender(int id, quint16 port, Tally& tally) : m_id(id), m_port(port), m_tally(tally) {
        connectNow();
    }

    void tick() {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Answers are read and thrown away, as a sender does.
        m_socket->readAll();
        // Keeps no more than a few MiB on its way.
        if (m_socket->bytesToWrite() > 4 * 1024 * 1024)
            return;
        QRandomGenerator& rng = m_rng;
        const int step = m_step++;
        ProjectionGlobals g;
        g.projecting = true;
        g.fontSize = 30 + step % 40;
        m_socket->write(
            encodeProjectionPacket(int(PacketType::State), g.toStateRecord().toBytes()));
        ++m_tally.states;
        const QString title = QStringLiteral("%1:%2").arg(m_id).arg(m_text++);
        // Sender 0 sends chants among its verses: the chant storm.
        const bool chant = m_id == 0 && step % 3 == 0;
        const QStringList lines = chant ? chantLines(m_chant++)
                                        : QStringList{QStringLiteral("Áldjad én lelkem"),
                                                      QStringLiteral("[C]a di[G]csőség")};
        m_tally.chants += chant;
        m_socket->write(encodeProjectionPacket(
            int(PacketType::Text), RecTextRecord{QStringLiteral("first"), title, lines}.toBytes()));
        if (step % 5 == 0) {
            m_socket->write(encodeProjectionPacket(
                int(PacketType::Image),
                RecImageRecord::encode(pictureOf(m_id, m_picture & 0xFFFF))));
            ++m_picture;
        }
        if (step % 7 == 0) {
            // Garbage without a magic in it: the parser drops it.
            QByteArray junk(int(rng.bounded(1, 4096)), Qt::Uninitialized);
            for (char& c : junk)
                c = char(rng.bounded(0, 0xDA));
            m_socket->write(junk);
            ++m_tally.garbage;
        }
        if (step % 11 == 0) {
            m_socket->write(encodeProjectionPacket(
                int(PacketType::Unused), QByteArray(int(rng.bounded(1, 2 * 1024 * 1024)), 'u')));
            ++m_tally.unused;
        }
        if (step % 13 == 0)
            m_socket->write(encodeProjectionPacket(int(PacketType::AskSize), {}));
        if (step % 400 == 399) {
            // Leaves once everything it sent has gone, and comes back a little later.
            QObject::connect(m_socket.get(), &QTcpSocket::disconnected, m_socket.get(),
                             [this] { QTimer::singleShot(200, [this] { connectNow(); }); });
            m_socket->disconnectFromHost();
            ++m_tally.reconnects;
        }
    }

private:
    void connectNow() {
        // The old socket may be inside its own signal.
        if (m_socket)
            m_socket.release()->deleteLater();
        m_socket = std::make_unique<QTcpSocket>();
        // The receiver opens its server once it has started; until then a sender tries again.
        QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, m_socket.get(),
                         [this](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::ConnectionRefusedError)
                                 QTimer::singleShot(100, [this] { connectNow(); });
                         });
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    int m_id;
    quint16 m_port;
    Tally& m_tally;
    std::unique_ptr<QTcpSocket> m_socket;
    QRandomGenerator m_rng{quint32(m_id) + 1};
    int m_step = 0;
    int m_text = 0;
    int m_picture = 0;
    int m_chant = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;lanternix.*.info=false");
    QGuiApplication app(argc, argv);
    const double minutes = qEnvironmentVariableIsSet("SOAK_MINUTES")
                               ? qEnvironmentVariable("SOAK_MINUTES").toDouble()
                               : 30.0;
    QImageReader::setAllocationLimit(256);

    QTemporaryDir dir;
    Tally tally;
    ProjectionController* controllerPtr = nullptr;
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::AnyIPv4, 0);
        port = probe.serverPort();
    }
    {
        QFile ini(dir.filePath("lanternix.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[General]\nPort=%1\n").arg(port).toUtf8());
    }
    ProjectionControllerDeps deps;
    auto transport = std::make_unique<CheckingTransport>(&controllerPtr, tally);
    deps.transport = std::move(transport);
    deps.store = SettingsStore(dir.filePath("lanternix.ini"));
    ProjectionController controller(std::move(deps));
    controllerPtr = &controller;
    controller.init();
    TonarixRenderThread::shared().ensureLoaded();
    ScreenPainter screen(controller, tally);

    // The relay: a broker, a receiver following the storm's sender through it, its screen.
    const QString relayUser = QStringLiteral("Storm");
    const QString relayPassword = QStringLiteral("storm-secret");
    lanternix::test::MosquittoBroker broker{
        {{MqttService::receiverLogin(), relayPassword}, {relayUser, relayPassword}}};
    if (const QString error = broker.start(); !error.isEmpty()) {
        std::printf("soak: no broker for the relay storm: %s\n", qPrintable(error));
        return 1;
    }
    {
        QFile ini(dir.filePath("relay.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[General]\nUsername=%1\nRelayPassword=%2\n")
                      .arg(relayUser, relayPassword)
                      .toUtf8());
    }
    ProjectionControllerDeps relayDeps;
    relayDeps.store = SettingsStore(dir.filePath("relay.ini"));
    Deployment deployment;
    deployment.relayHost = QStringLiteral("127.0.0.1");
    deployment.relayMqttPort = broker.port();
    relayDeps.relay = std::make_unique<MqttRelayTransport>(deployment);
    ProjectionController relayController(std::move(relayDeps));
    relayController.init();
    ScreenPainter relayScreen(relayController, tally);
    std::unique_ptr<RelayStorm> relayStorm;
    QTimer::singleShot(3000, [&] {
        relayStorm = std::make_unique<RelayStorm>(broker.port(), relayUser, relayPassword, tally);
    });

    // As the program does: freed memory goes back once the screens are still.
    FreedMemoryReturn freedMemory;
    for (ProjectionController* c : {&controller, &relayController})
        QObject::connect(c, &ProjectionController::changed, &freedMemory,
                         &FreedMemoryReturn::request);
    QObject::connect(&TonarixRenderCache::instance(), &TonarixRenderCache::changed, &freedMemory,
                     &FreedMemoryReturn::request);

    std::vector<std::unique_ptr<Sender>> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.push_back(std::make_unique<Sender>(i, port, tally));
    QTimer ticker;
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (auto& s : senders)
            s->tick();
    });
    ticker.start();

    std::vector<qint64> samples;
    QTimer sampler;
    sampler.setInterval(10'000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back(residentKiB());
        // A line a minute, to see the curve.
        if (samples.size() % 6 == 0)
            std::printf("soak: %zu min: %.1f MiB resident; layout caches %.1f MiB, kept "
                        "layouts %.1f MiB, chant renderings %.1f MiB (%lld)\n",
                        samples.size() / 6, double(samples.back()) / 1024.0,
                        double(TextLayoutCaches::shared().totalBytes()) / (1 << 20),
                        double(QtTextMeasurer::shared().memoBytes()) / (1 << 20),
                        double(TonarixRenderCache::instance().readyBytes()) / (1 << 20),
                        qlonglong(TonarixRenderCache::instance().readyCount()));
        std::fflush(stdout);
    });
    sampler.start();
    QTimer::singleShot(int(minutes * 60'000), &app, &QCoreApplication::quit);
    app.exec();
    relayStorm.reset();

    // Caches filling up to their bounds is not growth: the thirds are taken after the warm-up.
    const size_t warmUp = std::min<size_t>(kWarmUpSamples, samples.size() / 3);
    const size_t third = (samples.size() - warmUp) / 3;
    if (third == 0) {
        std::printf("soak: too short to compare memory (%zu samples)\n", samples.size());
        return 1;
    }
    const auto mean = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += double(samples[i]);
        return sum / double(to - from) / 1024.0;
    };
    const double first = mean(warmUp, warmUp + third);
    const double last = mean(samples.size() - third, samples.size());
    std::printf("soak: %.1f min, %d senders: %lld states, %lld verses (%lld of them chants) and "
                "%lld pictures handled, %lld garbage runs, %lld unused packets, %lld reconnects; "
                "out of order or lost: %lld\n",
                minutes, kSenders, tally.states, tally.texts, tally.chants, tally.pictures,
                tally.garbage, tally.unused, tally.reconnects, tally.outOfOrder);
    std::printf("soak: relay storm: %lld messages through the broker; %lld paints of the two "
                "screens\n",
                tally.relayMessages.load(), tally.paints);
    std::printf("soak: resident memory after %zu s of warm-up, first third %.1f MiB, last third "
                "%.1f MiB: %.3fx (ceiling 1.050x)\n",
                warmUp * 10, first, last, last / first);
    return tally.outOfOrder == 0 && last / first <= 1.05 ? 0 : 1;
}
