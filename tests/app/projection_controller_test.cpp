/*
 * Checks a real ProjectionController against fakes for its transports, ticker, system channel and
 * camera, with a few tests on a real TCP server, a real camera pipeline or a real MQTT broker. A
 * test stores settings, builds the controller and runs init, then plays the other side by calling
 * the callbacks that the controller installed in the fakes. What comes back is read from the
 * controller, from the calls the fakes recorded, and from the lists of frames and statuses that
 * the fixture gathers from the controller's signals. The fakes belong to the controller and the
 * fixture keeps plain pointers to them, so the pointers hold until the controller is destroyed or
 * built again. Pictures decode on the global thread pool, which PoolGate blocks when a test needs
 * one to be in flight.
 */
#include "app/lanternix_app.h"
#include "app/projection_controller.h"
#include "services/gst_camera_backend.h"
#include "services/mqtt_publisher.h"
#include "support/broken_files.h"
#include "support/log_capture.h"
#include "support/mosquitto_broker.h"
#include "support/wait.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPromise>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>
#include <limits>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

using namespace lumora;
using lanternix::test::cutAfterScanHeader;
using lanternix::test::makeUnwritable;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

// The commonly used words come from different places in their lists: stop word 1 and shutdown word
// 0 here, while StopAndShutdownWords also sends stop word 0 and shutdown word 1. Between them the
// tests cover both entries of each pair, so changing an index here would quietly lose coverage
// there.
constexpr quint32 kStopWord = Deployment::defaultStopWords[1];
constexpr quint32 kShutdownWord = Deployment::defaultShutdownWords[0];

// --- fakes ---------------------------------------------------------------------------------

// A transport that listens on nothing: tests play the sender through its callbacks.
class FakeTransport : public LocalTransport {
public:
    // Must have been called before a test plays an event or stop(true) runs, because the members
    // of cb are called without a check.
    void setCallbacks(TcpServerCallbacks callbacks) override { cb = std::move(callbacks); }
    // Start and restart do the same work and differ in the recorded text alone, which is how a
    // test tells a reopened listener, "restart 4321", from a first opening, "start 4321".
    void start(int port) override { open(QStringLiteral("start %1").arg(port), port); }
    void restart(int port) override { open(QStringLiteral("restart %1").arg(port), port); }
    // The two recorded texts let a test see whether the controller asked to hear about the
    // closing: a stop command expects "stop", disposal expects "stop silently". Listening is
    // cleared before the callback, so a handler that asks isListening() from inside it already
    // sees the server closed.
    void stop(bool emitConnection) override {
        calls << (emitConnection ? QStringLiteral("stop") : QStringLiteral("stop silently"));
        listening = false;
        if (emitConnection)
            cb.onConnectionChanged(false);
    }
    bool isListening() const override { return listening; }
    void sendScreenSize(qint32 width, qint32 height) override {
        screenSizes.push_back({width, height});
    }
    void sendCameraSignal(const CameraSignal& signal) override { sent.push_back(signal); }

    TcpServerCallbacks cb;
    QStringList calls;
    bool listening = false;
    // When set, opening fails with this error text, as a port in use does.
    QString openError;
    std::vector<std::pair<qint32, qint32>> screenSizes;
    std::vector<CameraSignal> sent;

private:
    // The call is noted before anything can fail, so an opening on port 0 still leaves "restart 0"
    // in the list. Listening drops to false first, as a reopened server lets go of its old port; a
    // port of 0 or less then ends quietly, and an error text ends in onError with listening still
    // false.
    void open(const QString& call, int port) {
        calls << call;
        listening = false;
        if (port <= 0)
            return;
        if (!openError.isEmpty()) {
            cb.onError(openError);
            return;
        }
        listening = true;
    }
};

// A relay that connects to nothing: tests play the broker through its callbacks.
class FakeRelay : public RelayTransport {
public:
    void setCallbacks(MqttServiceCallbacks callbacks) override { cb = std::move(callbacks); }
    // Reports the lost connection first and the error second. A refused login therefore leaves the
    // error as the last event the controller hears, which
    // RelayThatCannotSubscribeKeepsItsErrorStatus relies on when it expects statusReceiverError at
    // the end. The password is kept apart from the call list, so tests can compare the list
    // without it.
    QFuture<void> openReceiver(const QString& user, const QString& password) override {
        calls << QStringLiteral("open ") + user;
        lastPassword = password;
        cb.onConnectionChanged(false);
        open = openError.isEmpty();
        if (!open)
            cb.onError(openError);
        if (holdOpen) {
            // A broker that does not answer: the open finishes when the test says so.
            pendingOpen = std::make_shared<QPromise<void>>();
            // Marks the operation as started; its future stays unfinished until the test calls
            // finish() on pendingOpen. The pointer is also the sign that the controller has
            // reached the opening, since it is null until then.
            pendingOpen->start();
            return pendingOpen->future();
        }
        return QtFuture::makeReadyFuture();
    }
    // Reports a lost connection even when the relay was not open. The controller closes the relay
    // whenever it works on the local network, so this report adds a notification of its own to the
    // counts in the settings tests.
    QFuture<void> closeReceiver() override {
        calls << QStringLiteral("close");
        open = false;
        cb.onConnectionChanged(false);
        return QtFuture::makeReadyFuture();
    }
    bool isOpen() const override { return open; }
    // Unlike closeReceiver(), this makes no callback: after disposal nothing should reach the
    // controller from here by itself.
    void dispose() override {
        calls << QStringLiteral("dispose");
        open = false;
    }
    // Every request is counted, also one that brings nothing. The list is replaced before onUsers,
    // because a handler that calls users() from inside the callback has to find the new names.
    // With an empty directory the earlier list stays and no callback is made.
    QFuture<void> fillUserList() override {
        ++fills;
        if (!directory.isEmpty()) {
            list = directory;
            cb.onUsers();
        }
        return QtFuture::makeReadyFuture();
    }
    QList<MqttUser> users() const override { return list; }

    // What onState returns is dropped, so this does not wait for the handling to end as the
    // fixture's sendState does. A test that needs a later effect waits for it, as the relay
    // command test does for m_quits.
    void sendState(const RecStateRecord& r, RelayDelivery delivery = RelayDelivery::live) {
        cb.onState(r, delivery);
    }

    MqttServiceCallbacks cb;
    QStringList calls;
    QString lastPassword;
    bool open = false;
    // When set, opening fails with this error text, as a refused login does.
    QString openError;
    bool holdOpen = false;
    std::shared_ptr<QPromise<void>> pendingOpen;
    // What the next fill brings; nothing arrives while it is empty.
    QList<MqttUser> directory;
    QList<MqttUser> list;
    int fills = 0;
};

// A clock that ticks when the test says so.
class ManualTicker : public LogoTicker {
public:
    // A second start replaces the earlier callback, so there is one animation at a time. The
    // interval is only recorded, for comparison with kLogoTickMs; no real time passes.
    void start(int intervalMs, std::function<void()> onTick) override {
        interval = intervalMs;
        m_onTick = std::move(onTick);
    }
    // Whether the clock runs is not stored separately: it runs exactly while it holds a callback,
    // so clearing the callback both stops it and makes isRunning() false.
    void stop() override { m_onTick = nullptr; }
    bool isRunning() const override { return bool(m_onTick); }

    // The loop looks at m_onTick before each tick, so a callback that stops the clock ends the run
    // early and the remaining ticks are dropped. After a startup logo that is not kept, for
    // example, tick(2) does nothing and the notification count stays at 82.
    void tick(int times = 1) {
        for (int i = 0; i < times && m_onTick; ++i) {
            // Called through a copy, because the callback may call stop(), which clears m_onTick.
            // Without the copy the function would be destroyed while it is still running.
            const auto onTick = m_onTick;
            onTick();
        }
    }

    int interval = 0;

private:
    std::function<void()> m_onTick;
};

// Answers each request at once with the reply the test chose. The defaults say that the platform
// has no such service; for an exit request this makes the controller fall back to its
// quitApplication hook, which the fixture counts in m_quits.
class FakeSystemChannel : public SystemChannel {
public:
    QFuture<SystemReply> requestShutdown() override {
        ++shutdownCalls;
        return QtFuture::makeReadyFuture(SystemReply{shutdownAnswer, {}});
    }
    QFuture<SystemReply> requestExit() override {
        ++exitCalls;
        return QtFuture::makeReadyFuture(SystemReply{exitAnswer, {}});
    }

    SystemAnswer shutdownAnswer = SystemAnswer::notImplemented;
    SystemAnswer exitAnswer = SystemAnswer::notImplemented;
    int shutdownCalls = 0;
    int exitCalls = 0;
};

// Finishes every operation at once. The texts follow the camera service's convention that an empty
// string means success, so with error and restartError left alone everything works, and a test
// fills one in to see the failure logged.
class FakeCamera : public CameraService {
public:
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
    // The kind is recorded before the outcome is known, so a signal that ends in an error still
    // counts as one that reached the camera.
    QFuture<QString> handleSignal(const CameraSignal& signal) override {
        handled.push_back(signal.kind);
        return QtFuture::makeReadyFuture(error);
    }
    void stop() override { ++stops; }
    void dispose() override { disposed = true; }
    std::optional<QString> deviceId() const override { return device; }
    void setDeviceId(std::optional<QString> id) override { device = std::move(id); }
    bool isStreaming() const override { return streaming; }
    QFuture<QString> restartStream() override {
        ++restarts;
        return QtFuture::makeReadyFuture(restartError);
    }
    QFuture<QList<CameraDevice>> listDevices() override {
        return QtFuture::makeReadyFuture(QList<CameraDevice>{{"Desk camera", "/dev/video2"}});
    }

    std::vector<CameraSignalKind> handled;
    QString error;
    QString restartError;
    int stops = 0;
    int restarts = 0;
    // Set by the test and not changed by stop() or restartStream(). A test that wants the
    // controller to see a running stream switches it on by hand.
    bool streaming = false;
    bool disposed = false;
    std::optional<QString> device;
};

using lanternix::test::LogCapture;

// Occupies every thread of the global pool, so that a picture handed to the decoder waits until
// release(): "while a decode is in flight" is then a fact, not a race.
class PoolGate {
public:
    // Takes one task for each thread the pool may have. On a pool of four threads, four tasks
    // start, each reports in and then blocks, and whatever is queued afterwards has no thread to
    // run on.
    PoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < m_threads; ++i)
            m_tasks.push_back(QtConcurrent::run([this] {
                m_started.release();
                m_open.acquire();
            }));
        // Waits until every task has really begun. Without this, a picture queued right after the
        // constructor could be given a thread ahead of one of the blocking tasks and be decoded
        // while the gate counts as closed.
        m_started.acquire(m_threads);
    }
    // The tasks use this object's semaphores, so they have to be let go and to end before it is
    // destroyed. Tests use this on purpose: the closing brace of a block around the gate is the
    // moment at which decoding may go on.
    ~PoolGate() { release(); }
    void release() {
        // Lets a test open the gate early by hand; the destructor then finds nothing left to do.
        if (m_released)
            return;
        m_released = true;
        // One permit for each blocked task, then a wait for all of them to end, since a task that
        // is just waking up still touches m_open.
        m_open.release(m_threads);
        for (auto& task : m_tasks)
            task.waitForFinished();
    }

private:
    int m_threads;
    QSemaphore m_started;
    QSemaphore m_open;
    std::vector<QFuture<void>> m_tasks;
    bool m_released = false;
};

// --- helpers -------------------------------------------------------------------------------

QByteArray png(int width, int height, QColor color = Qt::red) {
    QImage image(width, height, QImage::Format_ARGB32);
    // One flat colour is enough here, because the tests tell these pictures apart by their size,
    // as in "image 6x6 mode 1".
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The checksum that closes each PNG chunk, worked out bit by bit without a table. For empty input
// the loop does not run and the result is ~0xFFFFFFFF, which is 0.
quint32 crc32(QByteArrayView bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // The cast matters for bytes above 0x7F, such as the 0x89 of the PNG signature: where char
        // is signed, it would otherwise be widened to a negative number and flip the upper 24 bits
        // as well.
        crc ^= quint8(c);
        // Each round shifts one bit out. 0u - (crc & 1u) is 0xFFFFFFFF when that bit is 1 and 0
        // when it is 0, so the polynomial is mixed in exactly when a 1 leaves, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG written by hand, RGBA with the given bits a channel: with pixels, an all-transparent
// picture; without, only the claim of its size, as a hostile sender could send to make a
// receiver allocate gigabytes.
QByteArray handMadePng(quint32 width, quint32 height, int bitsPerChannel, bool withPixels) {
    // PNG stores its numbers with the highest byte first, whatever the machine does. A width of
    // 7680, which is 0x1E00, becomes the bytes 00 00 1E 00. The explicit length of 4 keeps the
    // zero bytes, at which a plain C string would end.
    const auto be32 = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    // The length counts the data alone, while the checksum covers the type and the data. IEND,
    // which has no data, is therefore written with length 0 and a checksum over its four letters.
    // The checksums have to be right, or a decoder could turn the picture away for them and not
    // for the reason under test.
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    // The header data comes to the 13 bytes that PNG prescribes: 4 for the width, 4 for the
    // height, 1 for the bits per channel and the 4 below.
    QByteArray ihdr = be32(width) + be32(height);
    ihdr += char(bitsPerChannel);
    // The length is given because three of the four bytes are zero and would otherwise end the
    // string after the first.
    ihdr += QByteArray("\x06\x00\x00\x00", 4); // RGBA, deflate, no filter method, no interlace
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
    // The size is worked out in qsizetype, as these pictures are large. For 7680 x 4320 with 16
    // bits, a row is 1 + 7680 * 4 * 16 / 8 = 61441 bytes, and all rows together are 265425120
    // bytes. Being all zeros they shrink to very little, even at the fastest compression level.
    if (withPixels) {
        // Each row: filter type 0, then zeros.
        const QByteArray rows(qsizetype(height) * (1 + qsizetype(width) * 4 * bitsPerChannel / 8),
                              '\0');
        // qCompress writes a zlib stream after a 4-byte length of its own.
        png += chunk("IDAT", qCompress(rows, 1).mid(4));
    }
    return png + chunk("IEND", {});
}

// JPEG is lossy, so a colour read back from such a picture may be slightly off. Tests compare it
// with a tolerance, or with the decoded pixels of another picture, and not with the colour given
// here.
QByteArray jpeg(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Starts from the default globals with projecting switched on, and applies the change afterwards,
// so that a change may switch projecting off again. An empty change gives the plain "projecting"
// state that lets content show.
RecStateRecord stateOf(const std::function<void(ProjectionGlobals&)>& change) {
    ProjectionGlobals g;
    g.projecting = true;
    change(g);
    return g.toStateRecord();
}

// Has exactly one line, which is why the descriptions that tests compare with end in "(1 lines)".
RecTextRecord textOf(const QString& title) {
    return RecTextRecord{QStringLiteral("first"), title, {QStringLiteral("line")}};
}

QString describe(const OptionalFrame& frame) {
    return describeFrame(frame);
}

// Goes through the same function as shown(), so the expectation does not depend on how a logo step
// is worded.
QString logoStep(int step) {
    return describeFrame(ProjectionFrame{LogoFrame{step}});
}

// What shown() reads when the screen is left in the blank colour, with neither logo, text nor
// picture on it.
const QString kBlank = QStringLiteral("blank");

// Port 0 lets the system choose a port. The probe closes on return, so another program may take
// that port before the test listens on it; startOnLoopback allows for this by trying again.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// --- fixture -------------------------------------------------------------------------------

// Members are public: the scenario tables drive the fixture from their own lambdas.
class ControllerTest : public ::testing::Test {
public:
    // The allocation limit is a setting of the whole process. Without raising it here, the 8K
    // picture with 16-bit channels would not decode under the library's own default.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // As the application root does for the whole process.
        QImageReader::setAllocationLimit(lanternix::LanternixApp::kImageAllocationLimitMiB);
    }

    void TearDown() override {
        // A test that made the settings file unwritable and stopped half way.
        if (QFile::exists(settingsPath()))
            makeUnwritable(settingsPath(), false);
        // Destroyed here and not with the fixture's members: m_frames, m_statuses and m_quits are
        // declared after the controller and would be gone before it, while its signals and hooks
        // still write to them.
        m_controller.reset();
        // Whatever was handed to deleteLater() is deleted now. No event loop is left running
        // between tests, so these objects would otherwise stay until some later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("lanternix.ini")); }

    // save() returns an error text, and an empty one means that the file was written.
    void storeSettings(const AppSettings& settings) {
        ASSERT_TRUE(SettingsStore(settingsPath()).save(settings).isEmpty());
    }

    // A file that is missing or cannot be read gives an empty text, so a check for a stored value
    // fails instead of crashing.
    QString settingsFileText() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Builds the controller on fakes; the real transports when they are given.
    void build(std::unique_ptr<LocalTransport> transport = nullptr,
               std::unique_ptr<RelayTransport> relay = nullptr) {
        ProjectionControllerDeps deps;
        // Stays null when a test brings its own transport. The helpers that play the sender
        // through m_transport can be used only with the fake.
        m_transport = nullptr;
        if (!transport) {
            auto fake = std::make_unique<FakeTransport>();
            // The plain pointer is taken before ownership moves into the dependencies and from
            // there into the controller. It stays good after dispose(), which the disposal tests
            // use to send late events, but not after the controller is destroyed.
            m_transport = fake.get();
            transport = std::move(fake);
        }
        deps.transport = std::move(transport);
        m_relay = nullptr;
        if (!relay) {
            auto fake = std::make_unique<FakeRelay>();
            m_relay = fake.get();
            relay = std::move(fake);
        }
        deps.relay = std::move(relay);
        // Without an entry the store knows nothing of autostart, so a test touches such a file
        // only when it asks for one, and then at a path of its own choosing.
        deps.store = m_autostart ? SettingsStore(settingsPath(), *m_autostart)
                                 : SettingsStore(settingsPath());
        auto system = std::make_unique<FakeSystemChannel>();
        m_system = system.get();
        deps.systemChannel = std::move(system);
        auto ticker = std::make_unique<ManualTicker>();
        m_ticker = ticker.get();
        deps.logoTicker = std::move(ticker);
        // Runs when the controller asks for its camera, and hands over the function through which
        // the camera sends its signals. The fake has no use for it; the real service is given it
        // so that its offers and stops reach the transport. m_camera is set on the fake's path
        // alone.
        deps.makeCameraService =
            [this](CameraService::SendSignal send) -> std::unique_ptr<CameraService> {
            if (m_realCamera)
                return m_realCamera(std::move(send));
            auto camera = std::make_unique<FakeCamera>();
            m_camera = camera.get();
            return camera;
        };
        deps.cameraEnabledAtStart = m_cameraAtStart;
        // Counted instead of obeyed, so that a stop command can be followed to its end without
        // ending the test program.
        deps.quitApplication = [this] { ++m_quits; };
        m_controller = std::make_unique<ProjectionController>(std::move(deps));
        // Connected before init, so a test that calls build() itself also sees the notifications
        // of starting up. It notes frame(), the content held, and not activeFrame(), what the
        // screen shows; the two differ while a logo or the blank colour covers the content.
        QObject::connect(m_controller.get(), &ProjectionController::changed,
                         [this] { m_frames << describe(m_controller->frame()); });
        QObject::connect(m_controller.get(), &ProjectionController::statusSet,
                         [this](const QString& key) { m_statuses << key; });
    }

    // Stores the settings, builds the controller and runs init to its end.
    void start(const AppSettings& settings = {},
               std::unique_ptr<LocalTransport> transport = nullptr,
               std::unique_ptr<RelayTransport> relay = nullptr) {
        // The order matters: the settings have to be on disk before init reads them, and init has
        // to end before a test can count from a known state.
        storeSettings(settings);
        build(std::move(transport), std::move(relay));
        finish(m_controller->init());
        // Notifications and statuses of starting up are forgotten, so counts begin at zero. The
        // calls recorded by the fakes are kept: after start() the transport's list already holds
        // one "restart" and the relay's one "close".
        m_frames.clear();
        m_statuses.clear();
        m_quits = 0;
    }

    // Starts on the real TCP server, on a port that was free a moment ago; null when none was.
    TcpLocalTransport* startOnLoopback(AppSettings settings) {
        // Each attempt chooses a new port, stores it and builds the whole controller again,
        // because the port is read from the settings. The pointer returned belongs to the
        // controller of the attempt that worked; a later start() makes it invalid.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto transport = std::make_unique<TcpLocalTransport>();
            TcpLocalTransport* tcp = transport.get();
            settings.port = freePort();
            start(settings, std::move(transport));
            if (tcp->isListening())
                return tcp;
        }
        return nullptr;
    }

    // Runs the startup logo to its end (82 ticks).
    void endStartupLogo() { m_ticker->tick(LogoFrame::kLastStep + 2); }

    // A timeout is a fatal failure, but it leaves only this function: the calling test goes on
    // with the future unfinished. After this, take a result only where an unfinished one could not
    // block the test.
    template <typename T> static void finish(const QFuture<T>& future) {
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    }

    // The sender, through the transport's callbacks; each waits for the handling to end.
    void connectSender() { m_transport->cb.onConnectionChanged(true); }
    void disconnectSender() { m_transport->cb.onConnectionChanged(false); }
    void sendState(const RecStateRecord& r) { finish(m_transport->cb.onState(r)); }
    void sendText(const QString& title) { finish(m_transport->cb.onText(textOf(title))); }
    void sendPicture(const QByteArray& bytes) { finish(m_transport->cb.onImage({bytes})); }
    void sendBlank(const QByteArray& bytes) { finish(m_transport->cb.onBlankImage({bytes})); }

    // What the audience would see, after the rules about logo, connection and blanking. Compare
    // describe(m_controller->frame()), which tells what content is held even while it is hidden.
    QString shown() const { return describe(m_controller->activeFrame()); }
    int notifications() const { return int(m_frames.size()); }

    // The store keeps this autostart entry in line, when given one.
    std::optional<lumora::AutostartEntry> m_autostart;
    QTemporaryDir m_dir;
    // Owns everything that the plain pointers below refer to, so replacing or resetting it ends
    // their life.
    std::unique_ptr<ProjectionController> m_controller;
    FakeTransport* m_transport = nullptr;
    FakeRelay* m_relay = nullptr;
    ManualTicker* m_ticker = nullptr;
    FakeSystemChannel* m_system = nullptr;
    FakeCamera* m_camera = nullptr;
    // When set, the camera service is made by this instead of the fake.
    std::function<std::unique_ptr<CameraService>(CameraService::SendSignal)> m_realCamera;
    // Read by build(), so it has to be set before start().
    bool m_cameraAtStart = false;
    // The frame at each notification, and each status as it was set.
    QStringList m_frames;
    QStringList m_statuses;
    int m_quits = 0;
};

// --- lifecycle and transport ---------------------------------------------------------------

TEST_F(ControllerTest, InitOpensTheChosenTransport) {
    struct Case {
        const char* name;
        int port;
        QString mqttUser;
        QString status;
        QVariantMap params;
        QStringList calls;
        QStringList relayCalls;
        bool relay;
    };
    // The calls are compared whole, so an extra opening or closing fails the case too. On the
    // local network the unused relay is closed; on the relay the listener is stopped, although a
    // port is set. Port 0 still asks for a restart, yet nothing listens and the status stays at
    // statusStarting.
    const Case cases[] = {
        {"local network",
         4321,
         {},
         "statusTcpListening",
         {{"port", 4321}},
         {"restart 4321"},
         {"close"},
         false},
        {"no port", 0, {}, "statusStarting", {}, {"restart 0"}, {"close"}, false},
        {"relay, name trimmed",
         4321,
         "  Kórus ",
         "statusMqttReceiving",
         {{"user", "Kórus"}, {"channel", "1"}},
         {"stop"},
         {"open Kórus"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s;
        s.port = c.port;
        s.mqttUser = c.mqttUser;
        s.relayPassword = QStringLiteral("our-own");
        storeSettings(s);
        build();
        int changes = 0;
        // The test calls build() and init() itself, not start(), so that this counter is in place
        // before the first notification of init.
        QObject::connect(m_controller.get(), &ProjectionController::changed, [&] { ++changes; });
        finish(m_controller->init());
        EXPECT_EQ(m_transport->calls, c.calls);
        EXPECT_EQ(m_relay->calls, c.relayCalls);
        EXPECT_EQ(m_transport->listening, c.port > 0 && !c.relay);
        EXPECT_EQ(m_controller->usingRelay(), c.relay);
        if (c.relay) {
            EXPECT_EQ(m_relay->lastPassword, "our-own");
        }
        // The directory is asked for whichever transport is in use.
        EXPECT_EQ(m_relay->fills, 1);
        EXPECT_EQ(m_controller->status(), c.status);
        EXPECT_EQ(m_controller->statusParams(), c.params);
        EXPECT_GE(changes, 1);
        EXPECT_EQ(m_ticker->interval, ProjectionController::kLogoTickMs);
        EXPECT_TRUE(m_ticker->isRunning());
        // Step 0 is on screen before the first tick, and the first tick shows step 0 once more.
        // That is why the nth tick of a run shows step n - 1 throughout these tests.
        EXPECT_EQ(shown(), logoStep(0));
    }
}

TEST_F(ControllerTest, RelayThatCannotSubscribeKeepsItsErrorStatus) {
    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    storeSettings(s);
    build();
    m_relay->openError = QStringLiteral("MQTT receiver kapcsolodas sikertelen.");
    finish(m_controller->init());
    EXPECT_TRUE(m_controller->usingRelay());
    EXPECT_FALSE(m_controller->relayConnected());
    EXPECT_EQ(m_controller->status(), "statusReceiverError");
    EXPECT_EQ(m_controller->statusParams(),
              (QVariantMap{{"message", "MQTT receiver kapcsolodas sikertelen."}}));
}

TEST_F(ControllerTest, SenderNamesFollowTheDirectoryAndTheFilter) {
    AppSettings s;
    s.mqttUser = QStringLiteral("kór");
    storeSettings(s);
    build();
    // The filter "kór" finds two of the three: "Kórus" regardless of case, and "Ifjúsági kórus" in
    // the middle of the name. The result keeps the order of the directory.
    m_relay->directory = {{"Kórus"}, {"Zenekar"}, {"Ifjúsági kórus"}};
    finish(m_controller->init());
    // The relay user of the settings is the first filter.
    EXPECT_EQ(m_controller->senderNames(), (QStringList{"Kórus", "Ifjúsági kórus"}));

    const int before = notifications();
    m_controller->updateSenderFilter(QStringLiteral("z"));
    EXPECT_EQ(m_controller->senderNames(), QStringList{"Zenekar"});
    EXPECT_EQ(notifications(), before + 1);
    // An empty filter gives no names at all, and not the whole directory.
    m_controller->updateSenderFilter({});
    EXPECT_TRUE(m_controller->senderNames().isEmpty());

    // Here the whole name has to match, once outer spaces, case and accents are set aside: " KORUS
    // " finds "Kórus". The beginning "Kór" is not enough, although it would do as a filter.
    EXPECT_EQ(m_controller->registeredMqttUsername(QStringLiteral(" KORUS ")), "Kórus");
    EXPECT_EQ(m_controller->registeredMqttUsername(QStringLiteral("Kór")), std::nullopt);

    // A list that arrives after disposal changes nothing.
    m_controller->dispose();
    m_relay->directory = {{"Késő"}};
    finish(m_controller->refreshMqttUsers());
    m_relay->fillUserList();
    EXPECT_TRUE(m_controller->senderNames().isEmpty());
    EXPECT_EQ(m_relay->calls.last(), "dispose");
}

TEST_F(ControllerTest, BrokenSettingsFileStartsOnDefaults) {
    {
        // The section header lacks its closing bracket, so the file counts as broken and even its
        // readable Port=2000 is not used; the port is the default 1024. The inner block closes the
        // file, so that its text is on disk before the controller reads it.
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General\nPort=2000\n");
    }
    build();
    finish(m_controller->init());
    EXPECT_EQ(m_controller->settings(), AppSettings{});
    EXPECT_EQ(m_transport->calls, QStringList{"restart 1024"});
    EXPECT_EQ(m_controller->status(), "statusTcpListening");
}

TEST_F(ControllerTest, AtStartTheAutostartEntryFollowsBootUnlessTheFileIsBroken) {
    const QString entry = m_dir.filePath(QStringLiteral("autostart/lanternix.desktop"));
    // The entry lies in the test's own directory, so the autostart of the person running the tests
    // is left alone.
    m_autostart = lumora::AutostartEntry(entry, QStringLiteral("/usr/bin/lanternix"));
    AppSettings on;
    on.boot = true;
    start(on);
    EXPECT_TRUE(m_autostart->starts());
    EXPECT_TRUE(m_controller->settings().boot);

    // The defaults that stand in for a broken file do not switch it off.
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General\nBoot=true\n");
    }
    // This time build() and init() are called directly, because start() would first overwrite the
    // broken file with good settings.
    build();
    finish(m_controller->init());
    EXPECT_TRUE(m_autostart->starts());

    // With the broken file out of the way, start() writes a sound one with boot off. Now "off" is
    // really what the settings say, so the entry is removed.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    start(AppSettings{});
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(m_controller->settings().boot);
}

TEST_F(ControllerTest, ApplyingSettingsReopensTheListenerAndStoresThem) {
    start();
    AppSettings changed = m_controller->settings();
    changed.mirror = true;
    // The same port: senders are still dropped and reconnect.
    finish(m_controller->applySettings(changed));
    // The first restart comes from init and the second from applying, even though the port did not
    // change.
    EXPECT_EQ(m_transport->calls, (QStringList{"restart 1024", "restart 1024"}));
    EXPECT_TRUE(settingsFileText().contains("Mirror=true"));
    // The relay, closed once more, says so too.
    EXPECT_EQ(notifications(), 2);
    EXPECT_EQ(m_relay->calls, (QStringList{"close", "close"}));

    // To the relay and back.
    changed.mqttUser = QStringLiteral("Zenekar");
    finish(m_controller->applySettings(changed));
    EXPECT_TRUE(m_controller->usingRelay());
    EXPECT_FALSE(m_transport->listening);
    changed.mqttUser.clear();
    finish(m_controller->applySettings(changed));
    EXPECT_FALSE(m_controller->usingRelay());
    EXPECT_TRUE(m_transport->listening);
    EXPECT_EQ(m_controller->status(), "statusTcpListening");
}

TEST_F(ControllerTest, CameraFollowsTheSettings) {
    start();
    AppSettings s = m_controller->settings();
    s.cameraStreamEnabled = true;
    s.cameraStreamDeviceId = QStringLiteral("/dev/video2");
    // While a stream is running, a new device has to restart it once and must not stop it.
    // Switching the camera off afterwards is the opposite: one stop and no further restart.
    m_camera->streaming = true;
    m_camera->restartError = QStringLiteral("no camera found");
    LogCapture log("lanternix.camera");
    finish(m_controller->applySettings(s));
    settle(20);
    EXPECT_EQ(m_camera->device, s.cameraStreamDeviceId);
    EXPECT_EQ(m_camera->restarts, 1);
    EXPECT_EQ(m_camera->stops, 0);
    // Shown without debug output: the stream did not come back on the new camera.
    EXPECT_EQ(log.shown,
              QStringList{"CAM offerer restart on the new device failed: no camera found"});

    s.cameraStreamEnabled = false;
    finish(m_controller->applySettings(s));
    EXPECT_EQ(m_camera->stops, 1);
    EXPECT_EQ(m_camera->restarts, 1);
}

TEST_F(ControllerTest, ConnectionEventsSetTheStatus) {
    struct Case {
        const char* name;
        int port;
        bool connected;
        QString status;
    };
    const Case cases[] = {
        {"sender connected", 4000, true, "statusConnected"},
        {"last sender gone", 4000, false, "statusWaitingForClient"},
        {"gone, no port", 0, false, "statusTcpOff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s;
        s.port = c.port;
        start(s);
        // The event is played straight into the callback, so "gone" arrives without a connection
        // before it. It still sets the status and gives exactly one notification.
        m_transport->cb.onConnectionChanged(c.connected);
        EXPECT_EQ(m_controller->status(), c.status);
        EXPECT_EQ(m_controller->tcpConnected(), c.connected);
        const QVariantMap params =
            c.status == "statusTcpOff" ? QVariantMap{} : QVariantMap{{"port", c.port}};
        EXPECT_EQ(m_controller->statusParams(), params);
        EXPECT_EQ(notifications(), 1);
    }
}

TEST_F(ControllerTest, TransportErrorsBecomeStatuses) {
    struct Case {
        QString text;
        QString status;
        QVariantMap params;
    };
    // These texts are a keyword, a colon and the rest, and an opening failure has a port in
    // between. "tcpServerOpenPortFailed:x:a:b" gives the port "x", which is no number, so 4321
    // stands in, and the error "a:b". A text without the third part, or with an unknown keyword,
    // is shown whole as statusReceiverError.
    const Case cases[] = {
        {"tcpServerOpenPortFailed:5000:Address in use",
         "statusTcpServerOpenPortFailed",
         {{"port", 5000}, {"error", "Address in use"}}},
        // An unparsable port falls back to the configured one; the error keeps its colons.
        {"tcpServerOpenPortFailed:x:a:b",
         "statusTcpServerOpenPortFailed",
         {{"port", 4321}, {"error", "a:b"}}},
        {"tcpServerOpenPortFailed:5000",
         "statusReceiverError",
         {{"message", "tcpServerOpenPortFailed:5000"}}},
        {"tcpServerError:listen broke", "statusTcpServerError", {{"error", "listen broke"}}},
        {"tcpServerClientError:reset", "statusTcpServerClientError", {{"error", "reset"}}},
        {"tcpServerPacketParseError:bad", "statusTcpServerPacketParseError", {{"error", "bad"}}},
        {"tcpServerSendError:pipe", "statusTcpServerSendError", {{"error", "pipe"}}},
        {"MQTT receiver hiba: timeout",
         "statusReceiverError",
         {{"message", "MQTT receiver hiba: timeout"}}},
        {"", "statusReceiverError", {{"message", ""}}},
    };
    AppSettings s;
    s.port = 4321;
    start(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const int before = notifications();
        m_transport->cb.onError(c.text);
        EXPECT_EQ(m_controller->status(), c.status);
        EXPECT_EQ(m_controller->statusParams(), c.params);
        EXPECT_EQ(notifications(), before + 1);
    }
}

TEST_F(ControllerTest, PortInUseReportsThatPort) {
    QTcpServer occupant;
    // The occupant keeps its port until the test ends, so the real server is bound to fail on it,
    // and the number has to travel through the error text into the status parameters.
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    AppSettings s;
    s.port = occupant.serverPort();
    start(s, std::make_unique<TcpLocalTransport>());
    EXPECT_EQ(m_controller->status(), "statusTcpServerOpenPortFailed");
    EXPECT_EQ(m_controller->statusParams().value("port").toInt(), s.port);
    EXPECT_FALSE(m_controller->statusParams().value("error").toString().isEmpty());
}

TEST_F(ControllerTest, NoLocalServerIsSaidInTheLog) {
    LogCapture log("lanternix.controller");
    AppSettings s;
    s.port = -5;
    start(s);
    EXPECT_FALSE(m_transport->listening);
    EXPECT_EQ(m_controller->status(), "statusStarting");
    // Counted separately from the exact text below, so that the same message logged twice fails as
    // well.
    EXPECT_EQ(log.lines.filter("local-network server off").size(), 1);
    EXPECT_TRUE(log.lines.contains(
        "local-network server off: Port is -5 (0 or less turns it off), so no sender can connect"))
        << log.lines.join('\n').toStdString();
}

TEST_F(ControllerTest, WithoutARelayHostNothingIsLookedUpAndTheLogSaysSoOnce) {
    for (const QString& user : {QString(), QStringLiteral("Kórus")}) {
        SCOPED_TRACE(user.toStdString());
        LogCapture log("lanternix.relay");
        AppSettings s;
        s.mqttUser = user;
        // Covers a start with and without a relay user. Looking up names and applying the settings
        // again each give the controller another chance to complain, and the single log line has
        // to stay single.
        start(s, nullptr, makeNoRelayTransport());
        EXPECT_FALSE(m_controller->relayConfigured());
        finish(m_controller->refreshMqttUsers());
        finish(m_controller->applySettings(m_controller->settings()));
        EXPECT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(log.lines.value(0).contains("[Deployment] RelayHost is empty"));
        EXPECT_NE(m_controller->status(), "statusReceiverError");
        EXPECT_TRUE(m_controller->senderNames().isEmpty());
    }
}

TEST_F(ControllerTest, LogoPlaysWhileStartUpWaitsForTheNetwork) {
    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    storeSettings(s);
    build();
    // Has to be set after build(), which makes the fake relay, and before init(), which opens it.
    m_relay->holdOpen = true;
    QFuture<void> init = m_controller->init();
    ASSERT_TRUE(waitUntil([&] { return m_relay->pendingOpen != nullptr; }));
    EXPECT_FALSE(init.isFinished());
    ASSERT_TRUE(m_ticker->isRunning());
    // Five ticks show steps 0 to 4, while init is still waiting for the broker. The tick after
    // init has ended has to show step 5: finishing the start must not begin the animation again.
    m_ticker->tick(5);
    EXPECT_EQ(shown(), logoStep(4));
    m_relay->pendingOpen->finish();
    finish(init);
    // The animation goes on where it was.
    m_ticker->tick();
    EXPECT_EQ(shown(), logoStep(5));
}

TEST_F(ControllerTest, SettingsThatCannotBeStoredStayInForceAndSaySo) {
    LogCapture log("lanternix.controller");
    AppSettings s;
    s.borderToClip = true;
    start(s);
    // Puts a first value on disk while the file can still be written, so there is something to
    // compare with later.
    sendState(stateOf([](ProjectionGlobals& g) { g.borderL = 40; }));
    ASSERT_TRUE(settingsFileText().contains("ClipL=40\n"));
    // Some file systems or users are not bound by the write permission. The test would then see
    // saves succeed and prove nothing, so it is skipped.
    if (!makeUnwritable(settingsPath(), true))
        GTEST_SKIP() << "this file system cannot make a file unwritable";
    const QString before = settingsFileText();

    // The same borders again: nothing to store, so nothing fails.
    sendState(stateOf([](ProjectionGlobals& g) { g.borderL = 40; }));
    EXPECT_FALSE(m_controller->settingsSaveError().has_value());

    AppSettings changed = m_controller->settings();
    changed.mirror = true;
    QFuture<SettingsApplyResult> applied = m_controller->applySettings(changed);
    finish(applied);
    ASSERT_FALSE(applied.result().saved());
    EXPECT_TRUE(applied.result().saveError->contains(settingsPath()))
        << applied.result().saveError->toStdString();
    EXPECT_EQ(m_controller->settingsSaveError(), applied.result().saveError);
    EXPECT_TRUE(m_controller->settings().mirror) << "in force for this run";

    // New borders: in force, not stored, and not logged again.
    sendState(stateOf([](ProjectionGlobals& g) { g.borderL = 12; }));
    EXPECT_EQ(m_controller->settings().clipL, 12.0);
    EXPECT_TRUE(m_controller->settingsSaveError().has_value());
    // One line for two failed saves, the applied settings and the new border: the failure is
    // logged when it begins and not at each attempt.
    EXPECT_EQ(log.lines.filter("not stored").size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_EQ(settingsFileText(), before);

    // Writable again: the next change is stored and the failure is over.
    ASSERT_TRUE(makeUnwritable(settingsPath(), false));
    // A border change is enough to write all settings, so Mirror=true, which could not be stored
    // earlier, reaches the file together with ClipL=13.
    sendState(stateOf([](ProjectionGlobals& g) { g.borderL = 13; }));
    EXPECT_FALSE(m_controller->settingsSaveError().has_value());
    EXPECT_TRUE(settingsFileText().contains("Mirror=true"));
    EXPECT_TRUE(settingsFileText().contains("ClipL=13\n"));
}

// --- logo and activeFrame ------------------------------------------------------------------

TEST_F(ControllerTest, StartupLogoPlaysOnceThenFollowsTheSetting) {
    struct Case {
        const char* name;
        bool keepLogo;
        int port;
        // After the 82nd tick, and after two more.
        QString afterStartup;
        QString twoTicksLater;
    };
    const Case cases[] = {
        {"logo kept while nobody is connected", true, 4000, logoStep(0), logoStep(1)},
        {"logo not kept", false, 4000, kBlank, kBlank},
        {"no transport configured", true, 0, kBlank, kBlank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s;
        s.receiverKeepStartupLogo = c.keepLogo;
        s.port = c.port;
        start(s);
        EXPECT_EQ(shown(), logoStep(0));
        // Ticks 1 to 81 show steps 0 to 80, so the startup logo is not over until the 82nd tick,
        // which is why that tick is checked apart from the loop.
        for (int step = 0; step <= LogoFrame::kLastStep; ++step) {
            m_ticker->tick();
            ASSERT_EQ(shown(), logoStep(step));
        }
        EXPECT_FALSE(m_controller->startupLogoDone());
        m_ticker->tick();
        EXPECT_TRUE(m_controller->startupLogoDone());
        EXPECT_EQ(shown(), c.afterStartup);
        // The clock runs on only where there is still a logo to animate; on a blank screen it is
        // stopped.
        EXPECT_EQ(m_ticker->isRunning(), c.afterStartup != kBlank);
        // Step 0 shows for two ticks when the animation starts over.
        m_ticker->tick(2);
        EXPECT_EQ(shown(), c.twoTicksLater);
        // One notification for each of the 82 ticks. Where the logo goes on, the two later ticks
        // add theirs and make 84; on a blank screen the stopped clock lets them pass unseen.
        EXPECT_EQ(notifications(), LogoFrame::kLastStep + 2 + (c.afterStartup != kBlank ? 2 : 0));
    }
}

TEST_F(ControllerTest, ConnectionHidesTheLogoAndDisconnectionBringsItBack) {
    start();
    endStartupLogo();
    // The startup logo has just given way to the no-connection logo at step 0, and the first of
    // these ten ticks repeats step 0, so the tenth shows step 9.
    m_ticker->tick(10);
    ASSERT_EQ(shown(), logoStep(9));

    connectSender();
    EXPECT_EQ(shown(), kBlank);
    EXPECT_FALSE(m_ticker->isRunning());

    sendText(QStringLiteral("Verse"));
    EXPECT_TRUE(shown().startsWith("text"));

    // The text leaves with its sender; the logo starts over.
    disconnectSender();
    EXPECT_FALSE(m_controller->frame().has_value());
    EXPECT_EQ(shown(), logoStep(0));
    EXPECT_TRUE(m_ticker->isRunning());
    EXPECT_TRUE(m_controller->startupLogoDone());
}

TEST_F(ControllerTest, ActiveFrameRules) {
    const QByteArray picture = png(4, 4);
    struct Case {
        const char* name;
        std::function<void(ControllerTest&)> setUp;
        QString expected;
    };
    // A sender that is not projecting and asks for its blank picture in mode 2. The mode reappears
    // in the expected "image 4x4 mode 2", which shows that the picture took it from this state.
    const auto blankPicState = stateOf([](ProjectionGlobals& g) {
        g.projecting = false;
        g.isBlankPic = true;
        g.showBlankPic = true;
        g.bgMode = 2;
    });
    // Each case starts a new controller, so the startup logo is playing at step 0 unless the case
    // ends it. A row that expects logoStep(0) therefore says that the startup logo still wins over
    // whatever the case has sent.
    const Case cases[] = {
        {"content replaces the startup logo",
         [](ControllerTest& t) { t.sendText(QStringLiteral("T")); }, "text \"T\" (1 lines)"},
        {"a connected sender's blank picture replaces the startup logo",
         [&](ControllerTest& t) {
             // Everything arrives after the connection, so the blank picture may take the logo's
             // place. The text is held but stays hidden, because the state says that nothing is
             // being projected.
             t.connectSender();
             t.sendState(blankPicState);
             t.sendText(QStringLiteral("hidden"));
             t.sendBlank(picture);
         },
         "image 4x4 mode 2"},
        {"blank picture without content since the connection",
         [&](ControllerTest& t) {
             // The same state and picture as above, but received before the connection is made.
             // That does not count as content of this connection, so the startup logo keeps the
             // screen.
             t.sendState(blankPicState);
             t.sendBlank(picture);
             t.connectSender();
         },
         logoStep(0)},
        {"the startup logo without content", [](ControllerTest&) {}, logoStep(0)},
        {"the no-connection logo after startup",
         [](ControllerTest& t) {
             t.endStartupLogo();
             t.m_ticker->tick(5);
         },
         logoStep(4)},
        {"projecting without a frame is blank",
         [](ControllerTest& t) {
             t.connectSender();
             t.endStartupLogo();
         },
         kBlank},
        {"not projecting hides the text",
         [](ControllerTest& t) {
             t.connectSender();
             t.sendState(stateOf([](ProjectionGlobals& g) { g.projecting = false; }));
             t.sendText(QStringLiteral("stored"));
         },
         logoStep(0)},
        {"not projecting, after startup: blank colour",
         [](ControllerTest& t) {
             t.connectSender();
             t.sendState(stateOf([](ProjectionGlobals& g) { g.projecting = false; }));
             t.sendText(QStringLiteral("stored"));
             t.endStartupLogo();
         },
         kBlank},
        {"blank picture asked for but not received",
         [&](ControllerTest& t) {
             t.connectSender();
             t.endStartupLogo();
             t.sendState(blankPicState);
         },
         kBlank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        c.setUp(*this);
        EXPECT_EQ(shown(), c.expected);
    }
}

TEST_F(ControllerTest, BlankPictureWithoutAConnectionShowsOnlyAfterTheLogo) {
    // The relay carries content without a local connection; nothing is connected here, so only
    // the last rule can show the blank picture.
    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    s.receiverKeepStartupLogo = false;
    start(s);
    // The relay is the transport in use, yet the fixture's helpers speak through the local one. No
    // connection event is played on either, so both count as disconnected while the content is
    // still taken.
    sendState(stateOf([](ProjectionGlobals& g) {
        g.projecting = false;
        g.isBlankPic = true;
        g.showBlankPic = true;
        g.bgMode = 4;
    }));
    sendBlank(png(2, 2));
    EXPECT_EQ(shown(), logoStep(0));
    endStartupLogo();
    EXPECT_EQ(shown(), "image 2x2 mode 4");
}

// --- content -------------------------------------------------------------------------------

TEST_F(ControllerTest, DisplayFiltersReplaceOrRemoveWhatTheSenderAsks) {
    const Color yellow = Color::fromRgb(255, 255, 0);
    // Each field that a filter may touch is given a value the filter would have to change, so a
    // filter that does nothing is noticed. The font size has no filter and has to come through as
    // 44 in every case.
    const RecStateRecord record = stateOf([](ProjectionGlobals& g) {
        g.bkColor = Color::fromRgb(0, 0, 80);
        g.txtColor = colors::white;
        g.blankColor = Color::fromRgb(10, 10, 10);
        g.hiColor = Color::fromRgb(255, 0, 0);
        g.wordToHighlight = 5;
        g.useAkkord = true;
        g.useKotta = true;
        g.autoResize = true;
        g.fontSize = 44;
    });
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> settings;
        std::function<void(ProjectionGlobals&)> expectedChange;
    };
    // Each row says what one setting changes in the sender's state, and the whole result is
    // compared, so a filter that also touches a neighbouring field fails. For local colours only
    // the text colour is set here; the other three expected colours are those of the default
    // settings.
    const Case cases[] = {
        {"everything allowed", [](AppSettings&) {}, [](ProjectionGlobals&) {}},
        {"local colours",
         [&](AppSettings& s) {
             s.receiverUseServerColors = false;
             s.txtColor = yellow;
         },
         [&](ProjectionGlobals& g) {
             g.bkColor = colors::black;
             g.txtColor = yellow;
             g.blankColor = colors::black;
             g.hiColor = colors::cyan;
         }},
        {"no highlight", [](AppSettings& s) { s.receiverShowHighlight = false; },
         [](ProjectionGlobals& g) { g.wordToHighlight = 0; }},
        {"no chords", [](AppSettings& s) { s.receiverUseAkkord = false; },
         [](ProjectionGlobals& g) { g.useAkkord = false; }},
        {"no notation", [](AppSettings& s) { s.receiverUseKotta = false; },
         [](ProjectionGlobals& g) { g.useKotta = false; }},
        {"fixed text size", [](AppSettings& s) { s.projAutoSize = false; },
         [](ProjectionGlobals& g) { g.autoResize = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s;
        c.settings(s);
        start(s);
        sendState(record);
        EXPECT_EQ(m_controller->globals(),
                  ProjectionGlobals{}.fromState(record).copyWith(c.expectedChange));
        // Kept whole for a screen with filters of its own.
        EXPECT_EQ(m_controller->senderGlobals(), ProjectionGlobals{}.fromState(record));
    }

    // The local setting wins in both directions: a sender asking for a fixed size still gets
    // the automatic one.
    start();
    sendState(stateOf([](ProjectionGlobals& g) { g.autoResize = false; }));
    EXPECT_TRUE(m_controller->globals().autoResize);
}

TEST_F(ControllerTest, FilterOffBitesAtOnceBackOnWaitsForTheNextState) {
    struct Filter {
        const char* name;
        // A pointer to the member, so that one loop can switch each setting off and on by name.
        // The function beside it tells whether the sender's value is visible in the globals.
        bool AppSettings::*setting;
        std::function<bool(const ProjectionGlobals&)> shows;
    };
    const Filter filters[] = {
        {"server colours", &AppSettings::receiverUseServerColors,
         [](const ProjectionGlobals& g) { return g.txtColor == Color::fromRgb(1, 2, 3); }},
        {"highlight", &AppSettings::receiverShowHighlight,
         [](const ProjectionGlobals& g) { return g.wordToHighlight == 3; }},
        {"chords", &AppSettings::receiverUseAkkord,
         [](const ProjectionGlobals& g) { return g.useAkkord; }},
        {"notation", &AppSettings::receiverUseKotta,
         [](const ProjectionGlobals& g) { return g.useKotta; }},
        {"automatic size", &AppSettings::projAutoSize,
         [](const ProjectionGlobals& g) { return g.autoResize; }},
    };
    const RecStateRecord record = stateOf([](ProjectionGlobals& g) {
        g.txtColor = Color::fromRgb(1, 2, 3);
        g.wordToHighlight = 3;
        g.useAkkord = true;
        g.useKotta = true;
    });
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.name);
        start();
        sendState(record);
        ASSERT_TRUE(f.shows(m_controller->globals()));

        // Switching a filter off is applied to the state already received. Switching it on again
        // does not bring the removed value back, although senderGlobals() still has it; the next
        // state does.
        AppSettings s = m_controller->settings();
        s.*f.setting = false;
        finish(m_controller->applySettings(s));
        EXPECT_FALSE(f.shows(m_controller->globals()));
        EXPECT_TRUE(f.shows(m_controller->senderGlobals())) << "the sender's own stay whole";

        s.*f.setting = true;
        finish(m_controller->applySettings(s));
        // projAutoSize is the one setting that is a value, not a filter: on is on at once.
        if (f.setting == &AppSettings::projAutoSize)
            EXPECT_TRUE(f.shows(m_controller->globals()));
        else
            EXPECT_FALSE(f.shows(m_controller->globals()));
        sendState(record);
        EXPECT_TRUE(f.shows(m_controller->globals()));
    }
}

TEST_F(ControllerTest, BordersBecomeStoredClipMargins) {
    AppSettings s;
    s.borderToClip = true;
    start(s);
    sendState(stateOf([](ProjectionGlobals& g) {
        g.borderL = 40;
        g.borderT = 7;
        g.borderR = 0;
        g.borderB = 12;
    }));
    EXPECT_EQ(m_controller->settings().clipL, 40.0);
    EXPECT_EQ(m_controller->settings().clipT, 7.0);
    EXPECT_EQ(m_controller->settings().clipB, 12.0);
    // The line end belongs to the search text: without it, "ClipL=400" would match as well.
    EXPECT_TRUE(settingsFileText().contains("ClipL=40\n")) << settingsFileText().toStdString();

    // A border of 0 is a value like any other and has to replace the stored 40, not be taken for
    // "no border given".
    sendState(stateOf([](ProjectionGlobals& g) { g.borderL = 0; }));
    EXPECT_EQ(m_controller->settings().clipL, 0.0);
    EXPECT_TRUE(settingsFileText().contains("ClipL=0\n"));

    // Switched off, the margins stay as they were stored.
    s = m_controller->settings();
    s.borderToClip = false;
    finish(m_controller->applySettings(s));
    // With the setting off, a border of 99 must reach neither the settings in memory nor the file.
    sendState(stateOf([](ProjectionGlobals& g) { g.borderL = 99; }));
    EXPECT_EQ(m_controller->settings().clipL, 0.0);
    EXPECT_TRUE(settingsFileText().contains("ClipL=0\n"));
}

TEST_F(ControllerTest, NotProjectingStoresTheTextButShowsBlankUntilProjectingAgain) {
    start();
    connectSender();
    endStartupLogo();
    sendState(stateOf([](ProjectionGlobals& g) { g.projecting = false; }));
    sendText(QStringLiteral("Later"));
    // The text is held as the frame, although the screen is blank. That is what lets the next
    // state bring it up without the sender sending the text again.
    EXPECT_EQ(describe(m_controller->frame()), "text \"Later\" (1 lines)");
    EXPECT_EQ(shown(), kBlank);
    sendState(stateOf([](ProjectionGlobals&) {}));
    EXPECT_EQ(shown(), "text \"Later\" (1 lines)");
}

TEST_F(ControllerTest, PicturesThatDoNotDecodeChangeNothing) {
    const QByteArray valid = png(3, 2);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each row fails at a different depth: no data, a right signature followed by nonsense, a real
    // picture that ends too early, and headers with no pixels behind them. At 4 bytes a pixel the
    // 20000 x 20000 claim alone would ask for 1600000000 bytes, about 1526 MiB.
    const Case cases[] = {
        {"empty", {}},
        {"corrupt", QByteArray("\x89PNG\r\n\x1a\nnot a picture at all", 28)},
        {"cut short", valid.left(valid.size() / 2)},
        {"claims 20000 x 20000", handMadePng(20000, 20000, 8, false)},
        {"claims 2^31 x 2^31", handMadePng(0x7FFFFFFFu, 0x7FFFFFFFu, 8, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        connectSender();
        sendText(QStringLiteral("Stays"));
        // Taken after the text, so that the bad picture has to leave both the frame and the number
        // of notifications as they were.
        const int before = notifications();
        sendPicture(c.bytes);
        EXPECT_EQ(describe(m_controller->frame()), "text \"Stays\" (1 lines)");
        EXPECT_EQ(notifications(), before);

        // As a blank picture it removes the one there was.
        sendState(stateOf([](ProjectionGlobals& g) {
            g.isBlankPic = true;
            g.showBlankPic = true;
        }));
        sendBlank(valid);
        ASSERT_TRUE(m_controller->blankFrame().has_value());
        sendBlank(c.bytes);
        EXPECT_FALSE(m_controller->blankFrame().has_value());
    }
}

TEST_F(ControllerTest, BrokenJpegKeepsThePictureShown) {
    const QByteArray good = jpeg(640, 480, Qt::darkGreen);
    const QByteArray next = jpeg(640, 480, Qt::darkBlue);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // All three are cut from the blue picture while the green one is on screen. A decoder that
    // hands back the part it could read would turn the frame blue or grey, and the comparison of
    // pixels would show it.
    const Case cases[] = {
        {"cut after its scan header", cutAfterScanHeader(next)},
        {"cut in half", next.left(next.size() / 2)},
        {"cut before its end-of-image marker", next.chopped(2)},
    };
    start();
    connectSender();
    sendPicture(good);
    ASSERT_EQ(describe(m_controller->frame()).left(5), "image");
    const OptionalFrame shownBefore = m_controller->frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const int before = notifications();
        sendPicture(c.bytes);
        EXPECT_EQ(notifications(), before);
        const auto* image = std::get_if<ImageFrame>(&*m_controller->frame());
        ASSERT_NE(image, nullptr);
        // Row 400 of 480 lies in the lower part of the picture, the part that is missing first
        // when the data ends early.
        EXPECT_EQ(image->image.pixelColor(320, 400),
                  std::get<ImageFrame>(*shownBefore).image.pixelColor(320, 400));
    }
    // The whole picture replaces it.
    sendPicture(next);
    const auto* image = std::get_if<ImageFrame>(&*m_controller->frame());
    ASSERT_NE(image, nullptr);
    // The compression may shift the colour a little, so the blue value is allowed to differ by up
    // to 7.
    EXPECT_LT(qAbs(image->image.pixelColor(320, 400).blue() - QColor(Qt::darkBlue).blue()), 8);
}

TEST_F(ControllerTest, EightKPictureWithSixteenBitChannelsDecodes) {
    // About 253 MiB decoded: twice what the decoder allows unless told otherwise.
    start();
    // 7680 * 4320 pixels of 8 bytes are 265420800 bytes, about 253 MiB, which decodes only because
    // SetUp raised the limit. The last pixel, (7679, 4319), is checked below to show that the
    // picture is complete.
    sendPicture(handMadePng(7680, 4320, 16, true));
    ASSERT_TRUE(m_controller->frame().has_value());
    const auto* image = std::get_if<ImageFrame>(&*m_controller->frame());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->image.size(), QSize(7680, 4320));
    EXPECT_EQ(image->mode, 1);
    EXPECT_EQ(image->image.pixelColor(7679, 4319), QColor(0, 0, 0, 0));
}

TEST_F(ControllerTest, BlankPictureKeepsTheModeItArrivedWith) {
    start();
    connectSender();
    sendState(stateOf([](ProjectionGlobals& g) {
        g.isBlankPic = true;
        g.showBlankPic = true;
        g.bgMode = 3;
    }));
    sendBlank(png(5, 5));
    ASSERT_TRUE(m_controller->blankFrame().has_value());
    EXPECT_EQ(m_controller->blankFrame()->image.size(), QSize(5, 5));
    EXPECT_EQ(m_controller->blankFrame()->mode, 3);
    // The state that follows asks for mode 0, but the picture already held keeps 3: the mode is
    // taken when the picture arrives.
    sendState(stateOf([](ProjectionGlobals& g) {
        g.isBlankPic = true;
        g.showBlankPic = true;
        g.bgMode = 0;
    }));
    EXPECT_EQ(m_controller->blankFrame()->mode, 3);

    // Neither flag: the picture is forgotten, and asking again shows the blank colour.
    sendState(stateOf([](ProjectionGlobals& g) { g.isBlankPic = false; }));
    EXPECT_FALSE(m_controller->blankFrame().has_value());
    endStartupLogo();
    sendState(stateOf([](ProjectionGlobals& g) {
        g.projecting = false;
        g.isBlankPic = true;
        g.showBlankPic = true;
    }));
    EXPECT_EQ(shown(), kBlank);
}

TEST_F(ControllerTest, StateRecordAtTheExtremesIsTaken) {
    struct Case {
        const char* name;
        quint32 value;
    };
    for (const Case& c : {Case{"zero", 0u}, Case{"maximum", 4294967295u}}) {
        SCOPED_TRACE(c.name);
        AppSettings s;
        s.borderToClip = true;
        s.remoteShutdownEnabled = true;
        start(s);
        connectSender();
        RecStateRecord r;
        // Color is built from the raw number, so the extremes also reach bits that a colour made
        // with fromRgb might not set.
        r.bkColor = r.txtColor = r.blankColor = r.hiColor = Color{c.value};
        r.fontSize = r.titleSize = r.leftIndent = r.spacing100 = r.hKey = c.value;
        r.wordToHighlight = r.borderL = r.borderT = r.borderR = r.borderB = c.value;
        r.endProgram = r.bgMode = r.kottaArany = r.akkordArany = c.value;
        // These two, and the chord notation below, take 1000 and 2 as their upper values in place
        // of the 32-bit maximum used for the rest.
        r.backTrans = r.blankTrans = c.value == 0 ? 0 : 1000;
        r.fontName = QString(255, QLatin1Char('W'));
        r.isBlankPic = r.showBlankPic = r.projecting = r.autoResize = c.value != 0;
        r.akkordNotation = c.value == 0 ? 0 : 2;
        // Through the wire format, as a sender would send it.
        sendState(RecStateRecord::fromBytes(r.toBytes()));
        EXPECT_EQ(m_controller->globals().borderL, c.value);
        EXPECT_EQ(m_controller->globals().endProgram, c.value);
        // A double holds every 32-bit number exactly, so the largest border, 4294967295, can be
        // compared without a tolerance.
        EXPECT_EQ(m_controller->settings().clipL, double(c.value));
        sendBlank(png(2, 2));
        ASSERT_TRUE(m_controller->blankFrame().has_value());
        // The mode is kept in a signed int, so 4294967295 is held at INT_MAX, 2147483647. A plain
        // conversion would have turned it into -1.
        EXPECT_EQ(m_controller->blankFrame()->mode, c.value == 0 ? 0 : INT_MAX);
        // Neither extreme is a command word.
        EXPECT_EQ(m_system->exitCalls + m_system->shutdownCalls, 0);
        EXPECT_EQ(shown(),
                  c.value == 0 ? logoStep(0) : QStringLiteral("image 2x2 mode %1").arg(INT_MAX));
    }
}

// --- order and timing of pictures ----------------------------------------------------------

TEST_F(ControllerTest, PictureThenTextOverTcpIsHandledPictureFirst) {
    TcpLocalTransport* tcp = startOnLoopback({});
    ASSERT_TRUE(tcp);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    ASSERT_TRUE(waitUntil([&] { return m_controller->tcpConnected(); }));
    m_frames.clear();

    // Closed only now, once the sender is connected, so that starting up and connecting are not
    // held back by it.
    PoolGate gate;
    sender.write(encodeProjectionPacket(int(PacketType::Image), RecImageRecord::encode(png(6, 6))));
    sender.write(encodeProjectionPacket(int(PacketType::Text), textOf("After").toBytes()));
    ASSERT_TRUE(waitUntil([&] { return sender.bytesToWrite() == 0; }));
    // Gives the server time to read both packets. Only then does an empty list mean that the text
    // is waiting for the picture, and not that it has yet to arrive.
    settle(200);
    // The text waits behind the picture that is still being decoded.
    EXPECT_TRUE(m_frames.isEmpty()) << m_frames.join(',').toStdString();

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return m_frames.size() >= 2; }));
    // The order is read from the notifications, because the frame at the end would be the text in
    // either case.
    EXPECT_EQ(m_frames, (QStringList{"image 6x6 mode 1", "text \"After\" (1 lines)"}));
}

TEST_F(ControllerTest, LogoKeepsTickingWhileAPictureDecodes) {
    start();
    QFuture<void> picture;
    {
        // The inner block sets the length of the decode: the picture cannot finish before the
        // closing brace. Three ticks inside it have to show step 2, so handling the picture must
        // not block the thread that runs the logo.
        PoolGate gate;
        picture = m_transport->cb.onImage({png(8, 8)});
        m_ticker->tick(3);
        EXPECT_EQ(shown(), logoStep(2));
        EXPECT_FALSE(picture.isFinished());
    }
    finish(picture);
    EXPECT_EQ(shown(), "image 8x8 mode 1");
}

TEST_F(ControllerTest, DisposeWhileAPictureDecodesIsQuiet) {
    AppSettings s;
    s.remoteShutdownEnabled = true;
    start(s);
    connectSender();
    sendText(QStringLiteral("Before"));
    const QString status = m_controller->status();
    const ProjectionGlobals globals = m_controller->globals();
    QFuture<void> picture;
    // Dispose lets go of the observers; this one comes afterwards to see that nothing is sent.
    int lateNotifications = 0;
    {
        // Disposal falls between handing over the picture and its decoding. When the gate opens at
        // the end of the block, the result reaches a controller that has already been disposed of.
        PoolGate gate;
        picture = m_transport->cb.onImage({png(8, 8)});
        m_controller->dispose();
        EXPECT_EQ(m_transport->calls.last(), "stop silently");
        EXPECT_TRUE(m_camera->disposed);
        QObject::connect(m_controller.get(), &ProjectionController::changed,
                         [&] { ++lateNotifications; });
        QObject::connect(m_controller.get(), &ProjectionController::statusSet,
                         [&] { ++lateNotifications; });
    }
    finish(picture);
    settle(50);

    // Late events of every kind change nothing either.
    m_transport->cb.onConnectionChanged(false);
    m_transport->cb.onError(QStringLiteral("tcpServerError:late"));
    // Remote commands are allowed in this test, so a controller that still listened would obey
    // this word, and the exit count below would show it.
    sendState(stateOf([](ProjectionGlobals& g) { g.endProgram = kStopWord; }));
    sendText(QStringLiteral("Late"));
    finish(m_transport->cb.onAskSize());
    finish(m_controller->requestExit());
    QFuture<bool> shutdown = m_controller->requestShutdown();
    finish(shutdown);
    EXPECT_FALSE(shutdown.result());
    finish(m_controller->applySettings(AppSettings{}));
    finish(m_controller->init());

    EXPECT_EQ(lateNotifications, 0);
    EXPECT_EQ(m_controller->status(), status);
    EXPECT_EQ(m_controller->globals(), globals);
    EXPECT_EQ(describe(m_controller->frame()), "text \"Before\" (1 lines)");
    // Still true, although a disconnection was played above: a late event does not change even
    // this flag.
    EXPECT_TRUE(m_controller->tcpConnected());
    EXPECT_EQ(m_system->shutdownCalls + m_system->exitCalls, 0);
    EXPECT_TRUE(m_transport->screenSizes.empty());
    EXPECT_EQ(m_transport->calls.last(), "stop silently");
}

TEST_F(ControllerTest, DestroyingTheControllerWhileAPictureDecodesIsSafe) {
    start();
    QFuture<void> picture;
    {
        PoolGate gate;
        picture = m_transport->cb.onImage({png(8, 8)});
        // The controller goes while its picture is still waiting for a thread, so the decode runs
        // and ends with nobody left to take the result.
        m_controller.reset();
    }
    // First the pool has to end the decode, then the event loop gets a moment to deliver what the
    // decode posted. Checking sooner could miss a result that arrives after its receiver is gone.
    QThreadPool::globalInstance()->waitForDone();
    settle(50);
    // The handler's future ends without a result for the server to wait on forever.
    EXPECT_TRUE(picture.isFinished());
}

TEST_F(ControllerTest, SenderLeavingWhileItsPictureDecodesLeavesThePicture) {
    start();
    connectSender();
    QFuture<void> picture;
    {
        PoolGate gate;
        picture = m_transport->cb.onImage({png(8, 8)});
        // Leaving clears the content held at that moment, and the picture is not part of it yet.
        // When its decoding ends it is still taken, and it is shown without a connection.
        disconnectSender();
        EXPECT_EQ(shown(), logoStep(0));
    }
    finish(picture);
    EXPECT_FALSE(m_controller->tcpConnected());
    EXPECT_EQ(describe(m_controller->frame()), "image 8x8 mode 1");
    EXPECT_EQ(shown(), "image 8x8 mode 1");
}

// --- remote commands -----------------------------------------------------------------------

TEST_F(ControllerTest, StopAndShutdownWords) {
    struct Case {
        const char* name;
        bool remoteShutdown;
        quint32 word;
        SystemAnswer exitAnswer;
        SystemAnswer shutdownAnswer;
        QStringList statuses;
        int exitCalls;
        int shutdownCalls;
        int quits;
    };
    // An exit that the platform answers with true needs no quitting by the program itself, so
    // quits is 0; the other two answers lead to exactly 1. In the stop rows the third status,
    // statusWaitingForClient, comes from the listener, which reports the lost connection as it
    // closes. A shutdown leaves the listener open.
    const Case cases[] = {
        {"stop word, commands not allowed",
         false,
         kStopWord,
         SystemAnswer::notImplemented,
         SystemAnswer::notImplemented,
         {},
         0,
         0,
         0},
        {"no command",
         true,
         0,
         SystemAnswer::notImplemented,
         SystemAnswer::notImplemented,
         {},
         0,
         0,
         0},
        {"stop, platform ends the process",
         true,
         kStopWord,
         SystemAnswer::answeredTrue,
         SystemAnswer::notImplemented,
         {"statusStopRequested", "statusExitRequested", "statusWaitingForClient"},
         1,
         0,
         0},
        {"stop, no platform exit",
         true,
         kStopWord,
         SystemAnswer::notImplemented,
         SystemAnswer::notImplemented,
         {"statusStopRequested", "statusExitRequested", "statusWaitingForClient"},
         1,
         0,
         1},
        {"stop, platform error",
         true,
         Deployment::defaultStopWords[0],
         SystemAnswer::platformError,
         SystemAnswer::notImplemented,
         {"statusStopRequested", "statusExitRequested", "statusWaitingForClient"},
         1,
         0,
         1},
        {"shutdown accepted",
         true,
         kShutdownWord,
         SystemAnswer::notImplemented,
         SystemAnswer::answeredTrue,
         {"statusShutdownRequested"},
         0,
         1,
         0},
        {"shutdown refused",
         true,
         Deployment::defaultShutdownWords[1],
         SystemAnswer::notImplemented,
         SystemAnswer::answeredFalse,
         {"statusShutdownDenied"},
         0,
         1,
         0},
        {"shutdown failed",
         true,
         kShutdownWord,
         SystemAnswer::notImplemented,
         SystemAnswer::platformError,
         {"statusShutdownDenied"},
         0,
         1,
         0},
        {"shutdown unsupported",
         true,
         kShutdownWord,
         SystemAnswer::notImplemented,
         SystemAnswer::notImplemented,
         {"statusShutdownUnsupported"},
         0,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s;
        s.remoteShutdownEnabled = c.remoteShutdown;
        start(s);
        connectSender();
        // Connecting has just set a status of its own, which must not be counted among those of
        // the command.
        m_statuses.clear();
        m_system->exitAnswer = c.exitAnswer;
        m_system->shutdownAnswer = c.shutdownAnswer;
        sendState(stateOf([&](ProjectionGlobals& g) {
            g.endProgram = c.word;
            g.fontSize = 60;
        }));
        EXPECT_EQ(m_statuses, c.statuses);
        EXPECT_EQ(m_system->exitCalls, c.exitCalls);
        EXPECT_EQ(m_system->shutdownCalls, c.shutdownCalls);
        EXPECT_EQ(m_quits, c.quits);
        // The display parameters are taken over in every case.
        EXPECT_EQ(m_controller->globals().fontSize, 60u);
        // A stop closes the listener before the program ends, so the last call is "stop". In all
        // other rows the listener is untouched and its last call is still the one from starting
        // up.
        const bool exiting = c.exitCalls > 0;
        EXPECT_EQ(m_transport->listening, !exiting);
        EXPECT_EQ(m_transport->calls.last(), exiting ? "stop" : "restart 1024");
        EXPECT_FALSE(m_controller->isDisposed());
    }
}

TEST_F(ControllerTest, StopWordOverTcpClosesTheConnectionAndEndsTheProgram) {
    AppSettings s;
    s.remoteShutdownEnabled = true;
    TcpLocalTransport* tcp = startOnLoopback(s);
    ASSERT_TRUE(tcp);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, tcp->serverPort());
    ASSERT_TRUE(waitUntil([&] { return m_controller->tcpConnected(); }));
    m_statuses.clear();

    sender.write(encodeProjectionPacket(int(PacketType::State), stateOf([](ProjectionGlobals& g) {
                                                                    g.endProgram = kStopWord;
                                                                }).toBytes()));
    // The fake system channel answers that it cannot end the process, so the controller has to get
    // as far as its own quit hook. The sender then sees its connection closed, which it would not
    // if the program merely stopped listening.
    ASSERT_TRUE(waitUntil([&] { return m_quits == 1; }));
    EXPECT_TRUE(waitUntil([&] { return sender.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(tcp->isListening());
    EXPECT_EQ(m_system->exitCalls, 1);
    EXPECT_EQ(m_statuses, (QStringList{"statusStopRequested", "statusExitRequested",
                                       "statusWaitingForClient"}));
}

TEST_F(ControllerTest, RelayPassesOverOnlyTheCommandOfAKeptState) {
    AppSettings s;
    s.remoteShutdownEnabled = true;
    s.mqttUser = QStringLiteral("Kórus");
    start(s);
    m_relay->cb.onConnectionChanged(true);
    const RecStateRecord stop = stateOf([](ProjectionGlobals& g) { g.endProgram = kStopWord; });
    // The state the broker kept from an earlier run: its display parameters apply, its command
    // does not, however often it is handed over again.
    for (int subscription = 0; subscription < 2; ++subscription) {
        m_relay->sendState(stop, RelayDelivery::retained);
        EXPECT_EQ(m_system->exitCalls, 0);
        // The word is kept in the globals like any other field of the state. What a retained
        // delivery leaves out is acting on it, so this value alone does not show that a command
        // was obeyed.
        EXPECT_EQ(m_controller->globals().endProgram, kStopWord);
        // Losing the connection and getting it back stands for a new subscription, at which a
        // broker hands over the state it kept once more.
        m_relay->cb.onConnectionChanged(false);
        m_relay->cb.onConnectionChanged(true);
    }

    // After a reconnection to a broker that kept nothing, the first state is a live one, and
    // its command is obeyed.
    m_relay->sendState(stop);
    ASSERT_TRUE(waitUntil([&] { return m_quits == 1; }));
    EXPECT_EQ(m_system->exitCalls, 1);
    // The relay is closed before the program asks to end.
    EXPECT_EQ(m_relay->calls.last(), "close");
    EXPECT_FALSE(m_controller->relayConnected());
}

TEST_F(ControllerTest, RelayConnectionDecidesBetweenContentAndLogo) {
    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    start(s);
    endStartupLogo();
    EXPECT_EQ(shown(), logoStep(0));

    m_relay->cb.onConnectionChanged(true);
    EXPECT_TRUE(m_controller->relayConnected());
    EXPECT_EQ(shown(), kBlank);
    m_relay->cb.onText(textOf(QStringLiteral("Verse")));
    EXPECT_EQ(shown(), "text \"Verse\" (1 lines)");

    // What the sender showed leaves with the connection; the logo comes back.
    m_relay->cb.onConnectionChanged(false);
    EXPECT_FALSE(m_controller->frame().has_value());
    EXPECT_EQ(shown(), logoStep(0));
    // After a lost relay connection the status tells that the receiver is still waiting on the
    // relay, and not that it waits for a local sender.
    EXPECT_EQ(m_controller->status(), "statusMqttReceiving");

    // Back to the local network: the relay is closed.
    AppSettings local = m_controller->settings();
    local.mqttUser.clear();
    finish(m_controller->applySettings(local));
    EXPECT_EQ(m_relay->calls.last(), "close");
    EXPECT_FALSE(m_controller->usingRelay());
}

TEST_F(ControllerTest, UserShutdownRequestReportsTheAnswer) {
    struct Case {
        SystemAnswer answer;
        bool accepted;
        QString status;
    };
    // Only a clear yes from the platform makes the request count as accepted. A refusal and an
    // error share one status, while a platform without the service has its own.
    const Case cases[] = {
        {SystemAnswer::answeredTrue, true, "statusShutdownRequested"},
        {SystemAnswer::answeredFalse, false, "statusShutdownDenied"},
        {SystemAnswer::platformError, false, "statusShutdownDenied"},
        {SystemAnswer::notImplemented, false, "statusShutdownUnsupported"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(systemAnswerName(c.answer).toStdString());
        m_system->shutdownAnswer = c.answer;
        const int before = notifications();
        QFuture<bool> result = m_controller->requestShutdown();
        finish(result);
        EXPECT_EQ(result.result(), c.accepted);
        EXPECT_EQ(m_controller->status(), c.status);
        EXPECT_EQ(notifications(), before + 1);
    }
}

// --- screen size and camera ----------------------------------------------------------------

TEST_F(ControllerTest, AskSizeAnswersTheRoundedViewport) {
    struct Case {
        QSizeF report;
        std::pair<qint32, qint32> answer;
    };
    // Sizes are rounded to the nearest whole pixel, with halves going up: 1280.4 x 719.5 becomes
    // 1280 x 720, and 0.5 x 1.49 becomes 1 x 1. The rows depend on their order, since the empty
    // report has to repeat the answer of the row before it.
    const Case cases[] = {
        {QSizeF(1280.4, 719.5), {1280, 720}},
        {QSizeF(0, 0), {1280, 720}}, // ignored: the previous size stays
        {QSizeF(0.5, 1.49), {1, 1}},
        {QSizeF(3840, 2160), {3840, 2160}},
    };
    start();
    finish(m_transport->cb.onAskSize());
    ASSERT_EQ(m_transport->screenSizes.size(), 1u);
    // The answer before the window has reported any size.
    EXPECT_EQ(m_transport->screenSizes.back(), std::make_pair(1920, 1080));
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1x%2").arg(c.report.width()).arg(c.report.height()).toStdString());
        m_controller->updateViewport(c.report);
        finish(m_transport->cb.onAskSize());
        EXPECT_EQ(m_transport->screenSizes.back(), c.answer);
    }
    EXPECT_EQ(notifications(), 0);
}

TEST_F(ControllerTest, CameraMessagesFollowTheCameraSetting) {
    struct Case {
        const char* name;
        bool enabled;
        CameraSignalKind kind;
        QString error;
        bool handled;
        QString logLine;
        // A failure shows without debug output; the ignored request is a diagnostic.
        bool shown;
    };
    // The setting holds back requests alone. A stop has to get through while the camera is off,
    // since otherwise a stream still running could not be ended by its receiver.
    const Case cases[] = {
        {"request while off",
         false,
         CameraSignalKind::request,
         {},
         false,
         "CAM offerer request ignored (cameraStreamEnabled=false)",
         false},
        {"stop while off still reaches the camera",
         false,
         CameraSignalKind::stop,
         {},
         true,
         {},
         false},
        {"request while on", true, CameraSignalKind::request, {}, true, {}, false},
        {"answer the camera cannot take", true, CameraSignalKind::answer, "bad sdp", true,
         "CAM offerer handleSignal error: bad sdp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        AppSettings s = m_controller->settings();
        s.cameraStreamEnabled = c.enabled;
        finish(m_controller->applySettings(s));
        // Applying the settings notifies as well, so the list is emptied before the signal whose
        // notifications are counted.
        m_frames.clear();
        m_camera->error = c.error;
        LogCapture log("lanternix.camera");
        CameraSignal signal;
        signal.kind = c.kind;
        m_transport->cb.onCameraSignal(signal);
        settle(20);
        EXPECT_EQ(m_camera->handled.size(), c.handled ? 1u : 0u);
        EXPECT_EQ(notifications(), c.handled ? 1 : 0);
        EXPECT_TRUE(m_transport->sent.empty());
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.lines.contains(c.logLine)) << log.lines.join('\n').toStdString();
        }
        // A whole line has to match here. For rows without a log line this asks for an empty
        // entry, which is not expected among the shown ones.
        EXPECT_EQ(log.shown.contains(c.logLine), c.shown) << log.shown.join('\n').toStdString();
    }
}

CameraSignal requestSignal() {
    CameraSignal signal;
    signal.kind = CameraSignalKind::request;
    return signal;
}

TEST_F(ControllerTest, TheCameraOptionAllowsRequestsForThisRunOnly) {
    // Stands for the command line option and is read when the controller is built. The stored
    // settings still have the camera off, so it can only be on through this flag.
    m_cameraAtStart = true;
    start();
    EXPECT_TRUE(m_controller->settings().cameraStreamEnabled);
    m_transport->cb.onCameraSignal(requestSignal());
    settle(20);
    EXPECT_EQ(m_camera->handled.size(), 1u);
    // Saving keeps the camera out of the file: the next start has it off again.
    finish(m_controller->applySettings(m_controller->settings()));
    m_cameraAtStart = false;
    start();
    EXPECT_FALSE(m_controller->settings().cameraStreamEnabled);

    QFuture<QList<CameraDevice>> devices = m_controller->cameraDevices();
    finish(devices);
    EXPECT_EQ(devices.result(), QList<CameraDevice>({{"Desk camera", "/dev/video2"}}));
}

TEST_F(ControllerTest,
       TheRealCameraStreamsWhileAllowedAndSwitchingItOffSendsOneStopOnlyWhileItStreams) {
    // The test pattern stands in for a camera, so this runs where there is none.
    m_realCamera = [](CameraService::SendSignal send) {
        // No STUN server is set, so the stream does not depend on a server elsewhere, and a live
        // test source behaves like a camera that delivers its pictures in real time.
        Deployment deployment;
        deployment.cameraSource = QStringLiteral("videotestsrc is-live=true");
        deployment.stunServer.clear();
        return makeWebrtcCameraService(std::move(send), deployment);
    };
    start();
    AppSettings on = m_controller->settings();
    on.cameraStreamEnabled = true;
    AppSettings off = on;
    off.cameraStreamEnabled = false;
    // Switched on and off while nothing streams: no sender hears of it.
    finish(m_controller->applySettings(on));
    finish(m_controller->applySettings(off));
    finish(m_controller->applySettings(on));
    // A wrongly sent stop would need a moment to come through, so the check for silence waits
    // before it looks.
    settle(200);
    EXPECT_TRUE(m_transport->sent.empty());

    m_transport->cb.onCameraSignal(requestSignal());
    const auto count = [&](CameraSignalKind kind) {
        return std::count_if(m_transport->sent.begin(), m_transport->sent.end(),
                             [kind](const CameraSignal& s) { return s.kind == kind; });
    };
    // Setting up a real pipeline takes its time, hence the limit of 20 seconds in place of the
    // usual one. The offer is the proof that the camera is streaming, which the stop below depends
    // on.
    ASSERT_TRUE(waitUntil([&] { return count(CameraSignalKind::offer) == 1; }, 20'000));
    EXPECT_EQ(count(CameraSignalKind::stop), 0);

    finish(m_controller->applySettings(off));
    settle(200);
    EXPECT_EQ(count(CameraSignalKind::stop), 1);
    // The stop is also the last signal sent: nothing of the old stream may follow it.
    EXPECT_EQ(m_transport->sent.back().kind, CameraSignalKind::stop);
    // Now off: a request goes unanswered.
    const size_t before = m_transport->sent.size();
    m_transport->cb.onCameraSignal(requestSignal());
    settle(200);
    EXPECT_EQ(m_transport->sent.size(), before);
}

} // namespace

// --- the relay on a real broker ------------------------------------------------------------

namespace {

// The broker knows the receiver by this password and the controller takes its own from the
// settings. The tests leave relayPassword at its default, so the two agree only as long as this is
// that default.
const QString kReceiverPassword = QString(AppSettings::defaultRelayPassword);
const QString kSenderPassword = QStringLiteral("korus-secret");
const RelayTopics kKorusTopics = RelayTopics::forUser(QStringLiteral("Kórus"), QStringLiteral("1"));

// Follows a real broker in place of the fake relay, with the fake transport, ticker and system
// channel kept. m_relay is null here, and what a sender does goes through m_sender and the broker.
class RelayControllerTest : public ControllerTest {
public:
    // The base class has to prepare the directory and the decoder first. A broker that does not
    // start is a fatal failure in SetUp, so the test's own body is then not run.
    void SetUp() override {
        ControllerTest::SetUp();
        const QString error = m_broker.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // Settings for following Kórus through the broker; the directory is nowhere to be found.
    std::unique_ptr<RelayTransport> relay() const {
        Deployment d;
        d.relayHost = QStringLiteral("127.0.0.1");
        // The broker's port is known once it runs, so the relay is made inside each test and not
        // together with the fixture.
        d.relayMqttPort = m_broker.port();
        d.directoryUrl = QStringLiteral("https://127.0.0.1:1/api/v1/users/list");
        return std::make_unique<MqttRelayTransport>(d);
    }

    // Hides the helper of the base class: here a sender logs in to the broker, and no connection
    // event is played to the controller.
    void connectSender() {
        const QString error =
            m_sender.connectTo("127.0.0.1", m_broker.port(), "Kórus", kSenderPassword);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // With retain set, the broker keeps the message and hands it to later subscribers; without it,
    // only those subscribed at that moment receive it.
    void publish(const QString& topic, const QByteArray& payload, bool retain = false) {
        const QString error = m_sender.deliver(topic, payload, retain);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    void publishVerse(const QString& title) {
        // The slide topic carries more than one kind of content, so the record is preceded by a
        // single byte that says it is a text.
        publish(kKorusTopics.dia, QByteArray(1, kDiaText) + textOf(title).toBytes());
    }

    lanternix::test::MosquittoBroker m_broker{
        {{MqttService::receiverLogin(), kReceiverPassword}, {"Kórus", kSenderPassword}}};
    MqttPublisher m_sender;
};

} // namespace

TEST_F(RelayControllerTest, VerseArrivesAndTheReceiverComesBackAfterABrokerRestart) {
    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    // The empty second argument leaves the fake local transport in place, while the relay is the
    // real one.
    start(s, nullptr, relay());
    ASSERT_TRUE(waitUntil([&] { return m_controller->relayConnected(); }));
    endStartupLogo();
    connectSender();
    publish(kKorusTopics.state, stateOf([](ProjectionGlobals&) {}).toBytes());
    publishVerse(QStringLiteral("Első"));
    ASSERT_TRUE(waitUntil([&] { return shown() == "text \"Első\" (1 lines)"; }))
        << shown().toStdString();

    // Mid-song the broker dies: the receiver notices and shows the logo.
    m_broker.kill();
    // Noticing the loss is left entirely to the receiver, as nobody tells the controller that the
    // broker is gone.
    ASSERT_TRUE(waitUntil([&] { return !m_controller->relayConnected(); }));
    EXPECT_EQ(shown(), logoStep(0));

    // Back within one keep-alive period of the broker's return, with no one's help.
    const QString error = m_broker.restart();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    // The limit is the keep-alive period in milliseconds, and the time really taken is recorded
    // with the test's result.
    ASSERT_TRUE(waitUntil([&] { return m_controller->relayConnected(); },
                          MqttService::kKeepAliveSeconds * 1000));
    RecordProperty("reconnected_after_ms", int(sinceRestart.elapsed()));

    // The sender lost its connection together with the broker and has to log in again; unlike the
    // receiver, it does not come back by itself in this test.
    connectSender();
    publish(kKorusTopics.state, stateOf([](ProjectionGlobals&) {}).toBytes());
    publishVerse(QStringLiteral("Második"));
    EXPECT_TRUE(waitUntil([&] { return shown() == "text \"Második\" (1 lines)"; }))
        << shown().toStdString();
}

TEST_F(RelayControllerTest, StopWordInTheKeptStateIsIgnoredTheNextOneObeyed) {
    const QByteArray stop = stateOf([](ProjectionGlobals& g) {
                                g.endProgram = kStopWord;
                                g.fontSize = 70;
                            }).toBytes();
    // The sender stopped an earlier receiver; the broker keeps that state.
    connectSender();
    // Published before the receiver exists, so it can reach the controller in one way only, as the
    // message the broker kept.
    publish(kKorusTopics.state, stop, true);

    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    s.remoteShutdownEnabled = true;
    start(s, nullptr, relay());
    // The font size of 70 is the sign that the kept state has arrived and was applied. Without
    // waiting for it, an exit count of 0 might only mean that nothing had been received yet.
    ASSERT_TRUE(waitUntil([&] { return m_controller->globals().fontSize == 70; }));
    settle(200);
    EXPECT_EQ(m_system->exitCalls, 0);
    EXPECT_EQ(m_controller->globals().endProgram, kStopWord);

    // The same bytes as before, but sent while the receiver is subscribed, so the way of delivery
    // is the only thing that makes this one a command.
    publish(kKorusTopics.state, stop);
    ASSERT_TRUE(waitUntil([&] { return m_quits == 1; }));
    EXPECT_EQ(m_system->exitCalls, 1);
    // Only the first two statuses are compared, as closing the relay may add others after them.
    EXPECT_EQ(m_statuses.mid(0, 2), (QStringList{"statusStopRequested", "statusExitRequested"}));
    EXPECT_FALSE(m_controller->relayConnected());
}

TEST_F(RelayControllerTest, LiveStopWordAfterABrokerRestartIsObeyed) {
    AppSettings s;
    s.mqttUser = QStringLiteral("Kórus");
    s.remoteShutdownEnabled = true;
    start(s, nullptr, relay());
    ASSERT_TRUE(waitUntil([&] { return m_controller->relayConnected(); }));

    // The broker comes back with nothing kept.
    m_broker.kill();
    ASSERT_TRUE(waitUntil([&] { return !m_controller->relayConnected(); }));
    const QString error = m_broker.restart();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Nothing is published while the receiver is away or just back. The stop word below is thus
    // the first state of the new subscription, and it must not be taken for a kept one merely
    // because it comes first.
    ASSERT_TRUE(waitUntil([&] { return m_controller->relayConnected(); },
                          MqttService::kKeepAliveSeconds * 1000));

    connectSender();
    publish(kKorusTopics.state,
            stateOf([](ProjectionGlobals& g) { g.endProgram = kStopWord; }).toBytes());
    ASSERT_TRUE(waitUntil([&] { return m_quits == 1; }));
    EXPECT_EQ(m_system->exitCalls, 1);
}
