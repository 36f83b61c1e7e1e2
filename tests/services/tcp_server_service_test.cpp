/*
 * Drives the real TCP server over loopback sockets within one process. The fixture starts the
 * service on a free port and gives it handlers that write what they receive into vectors; a test
 * connects clients, sends encoded frames, waits for the expected trace and compares it. Handlers
 * that return a pending future let a test hold the server's packet queue and release it at a
 * chosen moment. Client and server share the test's thread, so they make progress only while
 * events are processed, which is why waiting steps stand between the actions. Captured log lines
 * show reasons and counts that the callbacks do not carry.
 */
#include "../support/wait.h"
#include "services/tcp_server_service.h"

#include <QException>
#include <QLoggingCategory>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <numeric>
#include <stdexcept>
#include <sys/socket.h>

using namespace lumora;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

// Collects the server's diagnostic lines while a test runs.
class LogCapture {
public:
    // The target is set before the handler is installed, so the first message already has
    // somewhere to go. The filter rule turns on debug output for the server's category, which
    // could otherwise be suppressed before it reaches the handler.
    LogCapture() {
        s_lines = &m_lines;
        QLoggingCategory::setFilterRules(QStringLiteral("lanternix.tcp.debug=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // The handler is taken out before the pointer is cleared, and both happen before m_lines is
    // destroyed, so no message can be added to a vector that is gone.
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }

    bool contains(const QString& line) const {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    int count(const QString& line) const {
        return int(std::count(m_lines.begin(), m_lines.end(), line));
    }

private:
    // Qt takes a plain function as message handler, so the current capture is found through the
    // static pointer, and one capture can be active at a time. Messages of other categories are
    // dropped meanwhile and not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (s_lines && context.category && QByteArray(context.category) == "lanternix.tcp")
            s_lines->push_back(message);
    }

    static inline std::vector<QString>* s_lines = nullptr;
    std::vector<QString> m_lines;
    QtMessageHandler m_previous = nullptr;
};

QByteArray textFrame(const QString& title) {
    return encodeProjectionPacket(
        int(PacketType::Text), RecTextRecord{QStringLiteral("first"), title, {"body"}}.toBytes());
}

// The record puts 8 bytes in front of the picture: 100 bytes of picture make a payload of 108, the
// length that a log check further down expects.
QByteArray imageFrame(int pictureSize) {
    return encodeProjectionPacket(int(PacketType::Image),
                                  RecImageRecord::encode(QByteArray(pictureSize, 'p')));
}

CameraSignal signalOf(CameraSignalKind kind) {
    CameraSignal signal;
    signal.kind = kind;
    return signal;
}

QByteArray stateFrame() {
    return encodeProjectionPacket(int(PacketType::State), RecStateRecord{}.toBytes());
}

// Handlers whose futures finish when the test says so.
struct PendingHandler {
    // Null until the server has called the handler, which is how tests wait for that moment.
    std::shared_ptr<QPromise<void>> promise;

    // A new promise replaces the last one, so one PendingHandler serves one pending call. The
    // future stays unfinished, and the packets behind it wait, until finish() is called; that
    // needs a begin() before it.
    QFuture<void> begin() {
        promise = std::make_shared<QPromise<void>>();
        promise->start();
        return promise->future();
    }
    void finish() { promise->finish(); }
};

// The vectors are the shared trace: handlers append to them and tests compare them. startService()
// clears m_errors alone, so a test that starts a service repeatedly has to clear the other vectors
// itself.
class TcpServerServiceTest : public ::testing::Test {
protected:
    // The service goes first, so that closing the clients afterwards cannot cause any more
    // callbacks.
    void TearDown() override {
        m_service.reset();
        m_clients.clear();
        // Sockets released from the test body are only deleted on request outside an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Every handler leaves a trace in m_events; the record handlers finish at once.
    TcpServerCallbacks recordingCallbacks() {
        TcpServerCallbacks cb;
        cb.onState = [this](const RecStateRecord&) { return record(QStringLiteral("state")); };
        cb.onText = [this](const RecTextRecord& r) { return record("text:" + r.title); };
        cb.onImage = [this](const RecImageRecord& r) {
            return record(QStringLiteral("image:%1").arg(r.imageBytes.size()));
        };
        cb.onBlankImage = [this](const RecImageRecord&) { return record(QStringLiteral("blank")); };
        cb.onAskSize = [this] { return record(QStringLiteral("ask")); };
        cb.onCameraSignal = [this](const CameraSignal& s) {
            m_events.push_back("camera:" + cameraSignalKindName(s.kind));
        };
        cb.onError = [this](const QString& e) { m_errors.push_back(e); };
        cb.onConnectionChanged = [this](bool c) { m_connection.push_back(c); };
        return cb;
    }

    QFuture<void> record(const QString& event) {
        m_events.push_back(event);
        return QtFuture::makeReadyFuture();
    }

    // Starts on a port that was free a moment ago; retried in case another process took it.
    void startService(TcpServerCallbacks callbacks, TcpServerOptions options = {}) {
        m_service = std::make_unique<TcpServerService>(std::move(callbacks), std::move(options));
        for (int attempt = 0; attempt < 5 && !m_service->isListening(); ++attempt) {
            // Port 0 lets the system choose. The probe must be closed before the service can bind
            // the same number, and in that gap the port may be taken. Errors of a failed attempt
            // are cleared, so a later success leaves m_errors empty.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
            m_port = probe.serverPort();
            probe.close();
            m_errors.clear();
            m_service->start(m_port);
        }
        ASSERT_TRUE(m_service->isListening());
        ASSERT_EQ(m_service->serverPort(), m_port);
    }

    // A sender connected and accepted by the server.
    QTcpSocket* connectClient() {
        // Waits for the server's count and not for the client's connected state, since the kernel
        // can complete the handshake before the server accepts. The returned pointer is owned by
        // m_clients and is valid until that vector is cleared.
        const int before = m_service->clientCount();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        EXPECT_TRUE(waitUntil([&] { return m_service->clientCount() == before + 1; }));
        m_clients.push_back(std::move(socket));
        return m_clients.back().get();
    }

    static void writeAll(QTcpSocket* socket, const QByteArray& bytes) {
        // Returns once the socket has handed its bytes to the kernel. The server may not have read
        // them yet, so callers still have to wait for an effect or settle.
        socket->write(bytes);
        EXPECT_TRUE(waitUntil([&] { return socket->bytesToWrite() == 0; }));
    }

    // Sends the stream cut at the given offsets, giving the server time to read each piece on
    // its own, so that it really sees the frames in pieces.
    static void writeInPieces(QTcpSocket* socket, const QByteArray& stream,
                              const std::vector<int>& cuts) {
        // Offsets must ascend: with cuts {4, 22} the pieces are bytes 0 to 3, bytes 4 to 21 and
        // the rest.
        int from = 0;
        for (int cut : cuts) {
            writeAll(socket, stream.mid(from, cut - from));
            settle(5);
            from = cut;
        }
        writeAll(socket, stream.mid(from));
    }

    // Also passes with more than n events; a test that must exclude surplus ones settles and then
    // compares the whole vector.
    bool waitForEvents(size_t n) {
        return waitUntil([&] { return m_events.size() >= n; });
    }

    LogCapture m_log;
    std::unique_ptr<TcpServerService> m_service;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
    quint16 m_port = 0;
    std::vector<QString> m_events;
    std::vector<QString> m_errors;
    std::vector<bool> m_connection;
};

} // namespace

// Zero or a negative port means no server. port() still gives the number asked for while
// serverPort() is 0. The service was listening before, so the refused connection at the end shows
// that the old socket was closed.
TEST_F(TcpServerServiceTest, NonPositivePortLeavesTheServerStoppedWithoutError) {
    startService(recordingCallbacks());
    for (int port : {0, -1, -8080}) {
        SCOPED_TRACE(port);
        m_service->start(port);
        EXPECT_FALSE(m_service->isListening());
        EXPECT_EQ(m_service->port(), port);
        EXPECT_EQ(m_service->serverPort(), 0);
    }
    EXPECT_TRUE(m_errors.empty());
    // start() stops silently: no connection event either.
    EXPECT_TRUE(m_connection.empty());
    // The port listened on before is really given up.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_port);
    EXPECT_TRUE(
        waitUntil([&] { return probe.error() == QAbstractSocket::ConnectionRefusedError; }));
}

// The occupant stays open for the whole test, so the bind must fail. The error text is a tag, the
// port and then a reason; the size check makes sure that the reason is not empty.
TEST_F(TcpServerServiceTest, PortInUseReportsOpenPortFailed) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    TcpServerService service(recordingCallbacks());

    service.start(occupant.serverPort());

    EXPECT_FALSE(service.isListening());
    ASSERT_EQ(m_errors.size(), 1u);
    const QString prefix = QStringLiteral("tcpServerOpenPortFailed:%1:").arg(occupant.serverPort());
    EXPECT_TRUE(m_errors[0].startsWith(prefix)) << m_errors[0].toStdString();
    EXPECT_GT(m_errors[0].size(), prefix.size()) << "the reason is missing";
}

TEST_F(TcpServerServiceTest, RestartOnTheSamePortRebindsAndDropsClientsSilently) {
    startService(recordingCallbacks());
    QTcpSocket* old = connectClient();

    m_service->restart(m_port);

    EXPECT_TRUE(m_service->isListening());
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_service->clientCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return old->state() == QAbstractSocket::UnconnectedState; }));
    connectClient();
    // Two true values with no false between them: the restart dropped the first client without a
    // connection event, and the new client counts as a first one again.
    EXPECT_EQ(m_connection, (std::vector<bool>{true, true}));
}

TEST_F(TcpServerServiceTest, ConnectionChangesOnlyForTheFirstAndTheLastClient) {
    startService(recordingCallbacks());
    QTcpSocket* first = connectClient();
    QTcpSocket* second = connectClient();
    EXPECT_EQ(m_connection, std::vector<bool>{true});
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv client connect 127.0.0.1")));

    first->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 1; }));
    EXPECT_EQ(m_connection, std::vector<bool>{true});

    second->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 0; }));
    EXPECT_EQ(m_connection, (std::vector<bool>{true, false}));
    // The count in the log still includes the client that is leaving: 2 for the first to go, 1 for
    // the last.
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv disconnect reason=clientClosed clients=2")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv disconnect reason=clientClosed clients=1")));
    EXPECT_EQ(m_log.count(QStringLiteral("CAM srv client socket done")), 2);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(TcpServerServiceTest, FramesArriveWholeHoweverTheStreamIsCut) {
    const QByteArray a = textFrame(QStringLiteral("A"));
    const QByteArray b = textFrame(QStringLiteral("B"));
    const QByteArray c = textFrame(QStringLiteral("C"));
    // Garbage that even starts a magic, to be skipped before and between frames.
    const QByteArray garbage = QByteArray("noise\xDA\x69\x70", 8);
    std::vector<int> everyByte(a.size() - 1);
    std::iota(everyByte.begin(), everyByte.end(), 1);

    struct Case {
        const char* name;
        QByteArray stream;
        std::vector<int> cuts;
        std::vector<QString> expected;
    };
    // The cuts land in different parts of a frame, whose header takes 12 bytes: 2 is in the magic,
    // 7 further on in the header, 20 in the payload. In the garbage case the second cut falls 6
    // bytes into the second garbage, just after the first byte of its false magic.
    const std::vector<Case> cases = {
        {"inside the magic", a, {2}, {"text:A"}},
        {"inside the header", a, {7}, {"text:A"}},
        {"inside the payload", a, {20}, {"text:A"}},
        {"one byte at a time", a, everyByte, {"text:A"}},
        {"two frames and the start of a third",
         a + b + c,
         {int(a.size() + b.size() + 5)},
         {"text:A", "text:B", "text:C"}},
        {"garbage before and between frames",
         garbage + a + garbage + b,
         {4, int(garbage.size() + a.size() + 6)},
         {"text:A", "text:B"}},
    };

    startService(recordingCallbacks());
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        m_events.clear();
        QTcpSocket* client = connectClient();
        writeInPieces(client, tc.stream, tc.cuts);
        EXPECT_TRUE(waitForEvents(tc.expected.size()));
        // Leaves time for a surplus frame to turn up before the exact comparison. The client is
        // dropped after that, so the next case starts on a connection with no leftover bytes.
        settle(20);
        EXPECT_EQ(m_events, tc.expected);
        client->disconnectFromHost();
        ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 0; }));
    }
    EXPECT_TRUE(m_errors.empty());
}

// Partial data has to be kept per connection. The first 1000 bytes of A's picture are followed by
// 15 bytes from B, a 12-byte header and 3 bytes of payload; in a shared buffer these would end up
// inside the picture.
TEST_F(TcpServerServiceTest, InterleavedPartialFramesOfTwoClientsStayWhole) {
    startService(recordingCallbacks());
    QTcpSocket* a = connectClient();
    QTcpSocket* b = connectClient();
    const QByteArray fromA = imageFrame(3000);
    const QByteArray fromB = textFrame(QStringLiteral("from B"));

    writeAll(a, fromA.left(1000));
    settle(10);
    writeAll(b, fromB.left(15));
    settle(10);
    writeAll(a, fromA.mid(1000));
    ASSERT_TRUE(waitForEvents(1));
    writeAll(b, fromB.mid(15));
    ASSERT_TRUE(waitForEvents(2));
    settle(20);

    EXPECT_EQ(m_events, (std::vector<QString>{"image:3000", "text:from B"}));
    EXPECT_TRUE(m_errors.empty());
}

// The frame announces 5008 bytes of payload, but just 40 bytes are sent in total. If they outlived
// their connection, the next sender's bytes would be swallowed as the rest of the picture. The
// second round keeps another client connected, so the loss does not empty the server.
TEST_F(TcpServerServiceTest, HalfFrameIsDiscardedWhenItsConnectionDrops) {
    for (bool anotherClientStays : {false, true}) {
        SCOPED_TRACE(anotherClientStays ? "another client stays" : "only client");
        startService(recordingCallbacks());
        m_events.clear();
        QTcpSocket* bystander = anotherClientStays ? connectClient() : nullptr;

        QTcpSocket* dropper = connectClient();
        writeAll(dropper, imageFrame(5000).left(40));
        settle(10);
        dropper->abort();
        ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == (bystander ? 1 : 0); }));

        QTcpSocket* again = connectClient();
        writeAll(again, textFrame(QStringLiteral("fresh")));
        ASSERT_TRUE(waitForEvents(1));
        if (bystander) {
            writeAll(bystander, textFrame(QStringLiteral("bystander")));
            ASSERT_TRUE(waitForEvents(2));
        }
        settle(20);

        std::vector<QString> expected{"text:fresh"};
        if (bystander)
            expected.push_back("text:bystander");
        EXPECT_EQ(m_events, expected);
        EXPECT_TRUE(m_errors.empty());
    }
}

TEST_F(TcpServerServiceTest, AskSizeIsAnsweredToEveryClient) {
    auto callbacks = recordingCallbacks();
    // The handler calls back into the service while that is still dispatching the question, so
    // sending from within a handler has to work.
    callbacks.onAskSize = [this] {
        m_service->sendScreenSize(1920, 1080);
        return QtFuture::makeReadyFuture();
    };
    startService(callbacks);
    QTcpSocket* asker = connectClient();
    QTcpSocket* other = connectClient();

    // Whatever rides along with the question is not looked at.
    writeAll(asker, encodeProjectionPacket(int(PacketType::AskSize), "ignored"));

    const ProjectionPacket answer{int(PacketType::ScreenSize), encodeScreenSizeRecord(1920, 1080)};
    for (QTcpSocket* client : {asker, other}) {
        // 21 bytes are one complete answer: 12 of header and 9 of payload, the len=9 of the log
        // line. Parsing before all of them have arrived would give no packet to compare.
        ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() >= 21; }));
        ProjectionPacketParser parser;
        EXPECT_EQ(parser.addChunk(client->readAll()), std::vector<ProjectionPacket>{answer});
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv tx type=1 len=9 clients=2")));
    EXPECT_TRUE(m_errors.empty());
}

// The asker disappears while its question is still being handled. An answer with no client
// connected is dropped and logged; if it were kept, the later client would receive bytes it had
// not asked for.
TEST_F(TcpServerServiceTest, AnswerForAVanishedClientIsDroppedNotKept) {
    PendingHandler asking;
    auto callbacks = recordingCallbacks();
    callbacks.onAskSize = [&] { return asking.begin(); };
    startService(callbacks);
    QTcpSocket* asker = connectClient();

    writeAll(asker, encodeProjectionPacket(int(PacketType::AskSize), {}));
    ASSERT_TRUE(waitUntil([&] { return asking.promise != nullptr; }));
    asker->abort();
    ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 0; }));
    m_service->sendScreenSize(800, 600);
    asking.finish();
    settle(20);

    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv tx type=1 no client")));
    QTcpSocket* later = connectClient();
    settle(50);
    EXPECT_EQ(later->bytesAvailable(), 0);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(TcpServerServiceTest, SlowHandlerHoldsBackThePacketsBehindIt) {
    auto callbacks = recordingCallbacks();
    PendingHandler decoding;
    callbacks.onImage = [&](const RecImageRecord&) {
        m_events.push_back(QStringLiteral("image started"));
        // The timer is armed before begin() has made the promise, but it can fire only from the
        // event loop, after this handler has returned. The trace then shows that the text and
        // state packets waited for the finish.
        QTimer::singleShot(50, [&] {
            m_events.push_back(QStringLiteral("image finished"));
            decoding.finish();
        });
        return decoding.begin();
    };
    startService(callbacks);
    QTcpSocket* client = connectClient();

    writeAll(client, imageFrame(100) + textFrame(QStringLiteral("T")) + stateFrame());
    ASSERT_TRUE(waitForEvents(4));

    EXPECT_EQ(m_events,
              (std::vector<QString>{"image started", "image finished", "text:T", "state"}));
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv rx type=2 len=108")));
}

namespace {

// raise() and clone() keep the concrete type while a future carries the exception; without them it
// would be cut down to QException and the text of what() would be lost.
struct DecodeFailure : QException {
    void raise() const override { throw *this; }
    DecodeFailure* clone() const override { return new DecodeFailure(*this); }
    const char* what() const noexcept override { return "picture did not decode"; }
};

} // namespace

TEST_F(TcpServerServiceTest, AFloodOfPacketsLeavesTheEventLoopRoomBetweenSlices) {
    // Handlers of 2 ms each: twenty of them in one go would hold the event loop for 40 ms.
    constexpr int kPackets = 20;
    int handled = 0;
    // A zero timer armed in the first handler runs when the event loop next gets a turn, and notes
    // how many packets were handled by then. -1 means it did not run, 20 that the whole flood went
    // first, and a number between them that the server yielded.
    int handledWhenTheTimerRan = -1;
    TcpServerCallbacks cb = recordingCallbacks();
    cb.onState = [&](const RecStateRecord&) {
        QThread::msleep(2);
        if (++handled == 1)
            QTimer::singleShot(0, [&] { handledWhenTheTimerRan = handled; });
        return record(QStringLiteral("state"));
    };
    startService(std::move(cb));
    QTcpSocket* client = connectClient();
    QByteArray flood;
    for (int i = 0; i < kPackets; ++i)
        flood += stateFrame();
    writeAll(client, flood + textFrame(QStringLiteral("last")));
    ASSERT_TRUE(waitForEvents(kPackets + 1));
    EXPECT_GT(handledWhenTheTimerRan, 0);
    EXPECT_LT(handledWhenTheTimerRan, kPackets) << "the timer waited for the whole flood";
    EXPECT_EQ(m_events.back(), "text:last");
}

// Handlers fail in four ways, from a throw during the call to a promise that fails 20 ms later.
// The reported error must end with the what() text, the next packet must still be handled and the
// sender must stay connected.
TEST_F(TcpServerServiceTest, FailedHandlerIsReportedAndTheQueueGoesOn) {
    struct Case {
        const char* name;
        std::function<QFuture<void>()> handler;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"throws while called", []() -> QFuture<void> { throw std::runtime_error("bad state"); },
         "bad state"},
        {"returns a failed future",
         [] {
             return QtFuture::makeExceptionalFuture(
                 std::make_exception_ptr(std::runtime_error("failed at once")));
         },
         "failed at once"},
        {"fails later with a std::exception",
         [] {
             auto promise = std::make_shared<QPromise<void>>();
             promise->start();
             // The lambda holds the shared promise by value, which keeps it alive until the timer
             // has run. The exception has to be set before finish(), since a finished promise
             // takes no more results.
             QTimer::singleShot(20, [promise] {
                 promise->setException(std::make_exception_ptr(std::logic_error("late failure")));
                 promise->finish();
             });
             return promise->future();
         },
         "late failure"},
        {"fails later with a QException",
         [] {
             auto promise = std::make_shared<QPromise<void>>();
             promise->start();
             QTimer::singleShot(20, [promise] {
                 promise->setException(DecodeFailure());
                 promise->finish();
             });
             return promise->future();
         },
         "picture did not decode"},
    };

    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto callbacks = recordingCallbacks();
        callbacks.onState = [&](const RecStateRecord&) { return tc.handler(); };
        startService(callbacks);
        m_events.clear();
        m_errors.clear();
        QTcpSocket* client = connectClient();

        writeAll(client, stateFrame() + textFrame(QStringLiteral("next")));
        ASSERT_TRUE(waitForEvents(1));

        EXPECT_EQ(m_events, std::vector<QString>{"text:next"});
        EXPECT_EQ(m_errors, std::vector<QString>{"tcpServerPacketParseError:" + tc.reason});
        EXPECT_EQ(m_service->clientCount(), 1) << "the connection stays";
    }
}

TEST_F(TcpServerServiceTest, CameraMessagesAreDecodedOrReportedAsPacketErrors) {
    struct Case {
        QByteArray payload;
        std::vector<QString> events;
        bool error;
    };
    // The kind "pause" is decoded as a stop signal. The bad rows differ in what is wrong: a line
    // index given as a string, text that is no JSON, JSON that is no object, and a byte that is
    // not valid UTF-8.
    const std::vector<Case> cases = {
        {encodeCameraSignal(signalOf(CameraSignalKind::request)),
         {"camera:request", "text:after"},
         false},
        {R"({"kind":"pause"})", {"camera:stop", "text:after"}, false},
        {R"({"kind":"answer","sdpMLineIndex":"1"})", {"text:after"}, true},
        {"not json", {"text:after"}, true},
        {"[1,2]", {"text:after"}, true},
        {QByteArray("{\"kind\":\"\xff\"}"), {"text:after"}, true},
    };

    startService(recordingCallbacks());
    QTcpSocket* client = connectClient();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.payload.toStdString());
        m_events.clear();
        m_errors.clear();

        writeAll(client, encodeProjectionPacket(int(PacketType::Camera), tc.payload) +
                             textFrame(QStringLiteral("after")));
        // The text frame marks the end of the camera message: packets are handled in order, so
        // once it has arrived, a missing event or error is really missing.
        ASSERT_TRUE(
            waitUntil([&] { return !m_events.empty() && m_events.back() == "text:after"; }));

        EXPECT_EQ(m_events, tc.events);
        ASSERT_EQ(m_errors.size(), tc.error ? 1u : 0u);
        if (tc.error) {
            EXPECT_TRUE(m_errors[0].startsWith("tcpServerPacketParseError:"));
        }
    }
}

// A null handler is allowed: its packets are skipped without an error, just like the types in the
// loop below. Skipped packets still appear in the log; "whatever" has 8 characters, hence len=8
// for type 200.
TEST_F(TcpServerServiceTest, IgnoredTypesAndMissingHandlersHaveNoEffect) {
    auto callbacks = recordingCallbacks();
    callbacks.onState = nullptr;
    callbacks.onBlankImage = nullptr;
    startService(callbacks);
    QTcpSocket* client = connectClient();

    QByteArray stream;
    for (int type : {1, 6, 8, 200})
        stream += encodeProjectionPacket(type, "whatever");
    stream += stateFrame();
    stream += encodeProjectionPacket(int(PacketType::BlankImage), RecImageRecord::encode("pic"));
    stream += textFrame(QStringLiteral("last"));
    writeAll(client, stream);
    ASSERT_TRUE(waitForEvents(1));
    settle(20);

    EXPECT_EQ(m_events, std::vector<QString>{"text:last"});
    EXPECT_TRUE(m_errors.empty());
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv rx type=200 len=8")));
}

TEST_F(TcpServerServiceTest, PicturesReachTheirHandlersAsTheRecordDecoderReadsThem) {
    std::vector<std::pair<PacketType, RecImageRecord>> got;
    auto callbacks = recordingCallbacks();
    callbacks.onImage = [&](const RecImageRecord& r) {
        got.emplace_back(PacketType::Image, r);
        return QtFuture::makeReadyFuture();
    };
    callbacks.onBlankImage = [&](const RecImageRecord& r) {
        got.emplace_back(PacketType::BlankImage, r);
        return QtFuture::makeReadyFuture();
    };
    startService(callbacks);
    QTcpSocket* client = connectClient();

    std::vector<std::pair<PacketType, RecImageRecord>> expected;
    QByteArray stream;
    for (PacketType type : {PacketType::Image, PacketType::BlankImage}) {
        // Around the 8-byte prefix, and a picture that spans many reads.
        for (int size : {0, 7, 8, 9, 300'000}) {
            // The content depends on index and size, so bytes lost or moved between reads would
            // change the record. The payload is sent without encode(), which is how it can be
            // shorter than the 8-byte prefix, even empty.
            QByteArray payload(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                payload[i] = char(i * 7 + size);
            stream += encodeProjectionPacket(int(type), payload);
            expected.emplace_back(type, RecImageRecord::fromBytes(payload));
        }
    }
    writeAll(client, stream);
    ASSERT_TRUE(waitUntil([&] { return got.size() >= expected.size(); }));

    EXPECT_TRUE(got == expected);
}

TEST_F(TcpServerServiceTest, SendToAVanishedClientRemovesItAndReachesTheOthers) {
    startService(recordingCallbacks());
    QTcpSocket* gone = connectClient();
    QTcpSocket* alive = connectClient();

    // The loss reaches the server while the frames are on their way.
    gone->abort();
    // No events have been processed since the abort, so the server still counts two clients and
    // writes to both. Whether it first notices a failed write or the closed connection is open;
    // therefore two reasons are accepted below and m_errors may be empty.
    m_service->sendCameraSignal(signalOf(CameraSignalKind::request));
    m_service->sendCameraSignal(signalOf(CameraSignalKind::stop));

    const QByteArray expected =
        encodeProjectionPacket(int(PacketType::Camera),
                               encodeCameraSignal(signalOf(CameraSignalKind::request))) +
        encodeProjectionPacket(int(PacketType::Camera),
                               encodeCameraSignal(signalOf(CameraSignalKind::stop)));
    ASSERT_TRUE(waitUntil([&] { return alive->bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(alive->readAll(), expected);
    ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 1; }));
    EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv disconnect reason=sendError clients=2")) ||
                m_log.contains(QStringLiteral("CAM srv disconnect reason=clientClosed clients=2")));
    for (const QString& e : m_errors)
        EXPECT_TRUE(e.startsWith("tcpServerSendError:")) << e.toStdString();
    EXPECT_EQ(m_connection, std::vector<bool>{true});
}

// Packets read before the stop are still handled: the text waits behind the pending picture,
// stop() drops the client, and the text arrives once the picture is finished. The flag decides
// whether the loss of the client is reported as a false connection event.
TEST_F(TcpServerServiceTest, StopDropsClientsButKeepsPacketsAlreadyReceived) {
    for (bool emitConnection : {true, false}) {
        SCOPED_TRACE(emitConnection ? "with connection event" : "silent");
        auto callbacks = recordingCallbacks();
        PendingHandler decoding;
        callbacks.onImage = [&](const RecImageRecord&) { return decoding.begin(); };
        startService(callbacks);
        m_events.clear();
        m_connection.clear();
        QTcpSocket* client = connectClient();
        writeAll(client, imageFrame(10) + textFrame(QStringLiteral("queued")));
        ASSERT_TRUE(waitUntil([&] { return decoding.promise != nullptr; }));
        // Gives the server time to read the text frame as well; otherwise it could still be in the
        // socket when stop() closes it.
        settle(20);

        m_service->stop(emitConnection);

        EXPECT_FALSE(m_service->isListening());
        EXPECT_EQ(m_service->clientCount(), 0);
        EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv stop called")));
        EXPECT_TRUE(
            waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_EQ(m_connection,
                  (emitConnection ? std::vector<bool>{true, false} : std::vector<bool>{true}));
        decoding.finish();
        EXPECT_TRUE(waitForEvents(1));
        EXPECT_EQ(m_events, std::vector<QString>{"text:queued"});
    }
}

TEST_F(TcpServerServiceTest, DestroyedServiceIsNotCalledBack) {
    auto callbacks = recordingCallbacks();
    PendingHandler decoding;
    callbacks.onImage = [&](const RecImageRecord&) { return decoding.begin(); };
    startService(callbacks);
    QTcpSocket* client = connectClient();
    writeAll(client, imageFrame(10) + textFrame(QStringLiteral("queued")));
    ASSERT_TRUE(waitUntil([&] { return decoding.promise != nullptr; }));
    settle(20);
    m_service->sendCameraSignal(signalOf(CameraSignalKind::stop));
    m_service->sendCameraSignal(signalOf(CameraSignalKind::stop));

    // A picture is being handled, a text is queued behind it and two signals have just been sent.
    // Destroying the service must cut its tie to the pending future, so that finish() afterwards
    // leads to no callback. The destruction itself reports no connection change either.
    m_service.reset();
    decoding.finish();
    writeAll(client, textFrame(QStringLiteral("too late")));
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    settle(50);

    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_connection, std::vector<bool>{true});
}

// --- limits ----------------------------------------------------------------------------------

namespace {

// A sender that never reads. Its receive window is fixed small before it connects (Qt can set
// it only afterwards, when the kernel has already chosen to grow it), so the answers it is sent
// pile up in the server rather than in the kernel.
std::unique_ptr<QTcpSocket> nonReadingSender(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect returns when the kernel has completed the handshake, so it does not depend on
    // the server accepting in this same thread. The descriptor then belongs to the QTcpSocket,
    // which closes it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    auto socket = std::make_unique<QTcpSocket>();
    socket->setSocketDescriptor(fd);
    // Takes in next to nothing of what arrives.
    socket->setReadBufferSize(1);
    return socket;
}

// The screen sizes in the answers that have arrived on a socket.
std::vector<qint32> answeredWidths(QTcpSocket* socket, ProjectionPacketParser& parser) {
    // The caller keeps the parser between calls, because a read may end in the middle of an answer
    // and the rest has to join it next time.
    std::vector<qint32> widths;
    for (const ProjectionPacket& p : parser.addChunk(socket->readAll())) {
        if (const auto size = decodeScreenSizeRecord(p.payload))
            widths.push_back(size->width);
    }
    return widths;
}

} // namespace

TEST_F(TcpServerServiceTest, ClientThatStopsReadingDelaysNoOneAndIsDropped) {
    struct Case {
        const char* name;
        qint64 maxQueuedSendBytes;
        int sendStallMs;
        QString reason;
    };
    // Each row sets its limits so that just one can strike. 256 KiB hold about 12,480 answers of
    // 21 bytes, far fewer than 300,000, while the stall time is a minute. 64 MiB are more than all
    // the answers together, which leaves the 3-second stall.
    const Case cases[] = {
        {"its answers outgrow the queue", 256 * 1024, 60'000, "sendQueueFull"},
        {"its answers stop moving", 64 * 1024 * 1024, 3'000, "sendStalled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        auto callbacks = recordingCallbacks();
        callbacks.onAskSize = [&] {
            ++asked;
            // The running number is sent as the screen size, so an answer tells which question it
            // belongs to: the other sender's first one must carry askedBefore + 1.
            m_service->sendScreenSize(asked, asked);
            return QtFuture::makeReadyFuture();
        };
        m_errors.clear();
        TcpServerOptions options;
        options.maxQueuedSendBytes = c.maxQueuedSendBytes;
        options.sendStallMs = c.sendStallMs;
        startService(callbacks, options);

        // 300,000 questions whose answers are never read: 6.3 MB of answers.
        constexpr int kAsks = 300'000;
        auto stuck = nonReadingSender(m_port);
        ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 1; }));
        const QByteArray ask = encodeProjectionPacket(int(PacketType::AskSize), {});
        stuck->write(ask.repeated(kAsks));
        // Until every question is answered, or the queue limit has dropped the asker.
        ASSERT_TRUE(
            waitUntil([&] { return asked == kAsks || m_service->clientCount() == 0; }, 60'000))
            << asked;
        const bool droppedAlready = m_service->clientCount() == 0;
        EXPECT_EQ(droppedAlready, c.reason == "sendQueueFull");

        // Another sender asks, and is answered at once: with the stalled one still connected,
        // before the stall has been noticed.
        QTcpSocket* other = connectClient();
        const int askedBefore = asked;
        ProjectionPacketParser parser;
        writeAll(other, ask);
        std::vector<qint32> widths;
        ASSERT_TRUE(waitUntil([&] {
            const auto got = answeredWidths(other, parser);
            widths.insert(widths.end(), got.begin(), got.end());
            return !widths.empty();
        }));
        EXPECT_EQ(widths, std::vector<qint32>{askedBefore + 1});
        EXPECT_EQ(m_service->clientCount(), droppedAlready ? 1 : 2);

        ASSERT_TRUE(waitUntil([&] { return m_service->clientCount() == 1; }, 30'000));
        // The logged count includes the client being dropped: 1 if the asker was alone at that
        // time, 2 if the other sender had already joined.
        EXPECT_TRUE(m_log.contains(QStringLiteral("CAM srv disconnect reason=%1 clients=%2")
                                       .arg(c.reason)
                                       .arg(droppedAlready ? 1 : 2)));
        ASSERT_FALSE(m_errors.empty());
        EXPECT_TRUE(m_errors.front().startsWith("tcpServerSendError:127.0.0.1 "))
            << m_errors.front().toStdString();

        // The one that reads is still served.
        writeAll(other, ask);
        ASSERT_TRUE(waitUntil([&] { return !answeredWidths(other, parser).empty(); }));
        m_clients.clear();
        // The handlers refer to the loop's local variables, so the service has to be destroyed
        // while those still exist.
        m_service.reset();
    }
}

TEST_F(TcpServerServiceTest, ReadingPausesWhileTooMuchWaitsForHandling) {
    constexpr qint64 kLimit = 1024 * 1024;
    constexpr int kPicture = 300'000;
    PendingHandler decoding;
    int pictures = 0;
    auto callbacks = recordingCallbacks();
    callbacks.onImage = [&](const RecImageRecord& r) {
        m_events.push_back(QStringLiteral("image:%1").arg(r.imageBytes.size()));
        // The first picture takes as long as the test says.
        return ++pictures == 1 ? decoding.begin() : QtFuture::makeReadyFuture();
    };
    TcpServerOptions options;
    options.maxHeldReceiveBytes = kLimit;
    options.socketReadBufferBytes = 64 * 1024;
    startService(callbacks, options);
    QTcpSocket* sender = connectClient();

    // Twenty pictures, 6 MB, behind one that takes its time, and the big unused type between.
    QByteArray stream = imageFrame(100);
    for (int i = 0; i < 20; ++i)
        stream += encodeProjectionPacket(int(PacketType::Unused), QByteArray(kPicture, 'u')) +
                  imageFrame(kPicture);
    stream += textFrame(QStringLiteral("last"));
    sender->write(stream);
    ASSERT_TRUE(waitUntil([&] { return decoding.promise != nullptr; }));
    qint64 mostHeld = 0;
    for (int i = 0; i < 50; ++i) {
        settle(10);
        mostHeld = std::max(mostHeld, m_service->heldReceiveBytes());
    }
    // Reading stopped near the limit: the rest waits with the sender.
    EXPECT_GT(mostHeld, kLimit / 2);
    // The bound allows one picture and one socket buffer beyond the limit: 1,048,576 + 300,000 +
    // 65,536 = 1,414,112 bytes.
    EXPECT_LE(mostHeld, kLimit + kPicture + 64 * 1024);
    EXPECT_GT(sender->bytesToWrite() + 0, 0) << "nothing held back at the sender";

    decoding.finish();
    // 22 events are the small picture, the twenty large ones and the text. Packets of the unused
    // type leave no event, but their bytes must be released as well for the held total to return
    // to 0.
    ASSERT_TRUE(waitForEvents(22));
    std::vector<QString> expected{"image:100"};
    for (int i = 0; i < 20; ++i)
        expected.push_back(QStringLiteral("image:%1").arg(kPicture));
    expected.push_back("text:last");
    EXPECT_EQ(m_events, expected);
    EXPECT_EQ(m_service->heldReceiveBytes(), 0);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(TcpServerServiceTest, FramesStillArrivingAtTheLimitAreNotStuckForEver) {
    // Two senders each half way through a picture larger than half the limit: together they
    // hold more than it, and nothing waits for handling that could free memory.
    constexpr qint64 kLimit = 1024 * 1024;
    TcpServerOptions options;
    options.maxHeldReceiveBytes = kLimit;
    options.socketReadBufferBytes = 64 * 1024;
    startService(recordingCallbacks(), options);
    QTcpSocket* a = connectClient();
    QTcpSocket* b = connectClient();
    const QByteArray picture = imageFrame(1'500'000);
    // Twice 700,000 is 1,400,000, above the limit of 1,048,576, while neither picture is complete.
    // If reading stayed paused there, neither frame could ever be finished, so the server has to
    // read on past the limit when no packet is waiting.
    const qsizetype half = 700'000;
    a->write(picture.left(half));
    b->write(picture.left(half));
    ASSERT_TRUE(waitUntil([&] { return m_service->heldReceiveBytes() >= kLimit; }));
    a->write(picture.mid(half));
    b->write(picture.mid(half));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(m_events, (std::vector<QString>(2, "image:1500000")));
}

TEST_F(TcpServerServiceTest, AllowListRefusesOtherAddressesAtOnce) {
    TcpServerOptions options;
    options.allowedSenders = SenderAllowList::parse({QStringLiteral("127.0.0.1")}).list;
    startService(recordingCallbacks(), options);
    QTcpSocket stranger;
    // Binding to a second loopback address makes the connection come from another sender on the
    // same machine. Its handshake may succeed before the server refuses it, so the test waits for
    // the socket to be unconnected again.
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    stranger.connectToHost(QHostAddress::LocalHost, m_port);
    EXPECT_TRUE(waitUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }));
    stranger.write(textFrame(QStringLiteral("unwelcome")));
    QTcpSocket* welcome = connectClient();
    writeAll(welcome, textFrame(QStringLiteral("welcome")));
    ASSERT_TRUE(waitForEvents(1));
    settle(50);

    EXPECT_EQ(m_events, std::vector<QString>{"text:welcome"});
    // The refused sender causes no connection event; the single true belongs to the welcome one.
    EXPECT_EQ(m_connection, std::vector<bool>{true});
    EXPECT_EQ(m_service->clientCount(), 1);
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("CAM srv client refused 127.0.0.2: not among the allowed senders")));
}

// An empty list is open and lets everyone in, while a list with entries is closed even if none of
// them can be used: "nonsense" alone refuses everybody. IPv6 entries let nobody in either and are
// reported apart from mistyped ones.
TEST(SenderAllowList, AddressesAndRanges) {
    struct Case {
        QStringList entries;
        QStringList allowed;
        QStringList refused;
        QStringList rejected;
        // Left out: the server listens on IPv4 only.
        QStringList ipv6;
    };
    // An IPv4 address in mapped form has 96 fixed bits in front, so /104 leaves 104 - 96 = 8 bits,
    // an IPv4 /8 range; /80 is shorter than 96 and counts as IPv6. A plain IPv4 prefix of 40 is
    // refused, as 32 is the longest.
    const std::vector<Case> cases = {
        {{}, {"10.1.2.3", "::1"}, {}, {}, {}},
        {{" 192.168.1.0/24 ", "10.0.0.5"},
         {"192.168.1.1", "192.168.1.254", "10.0.0.5", "::ffff:192.168.1.7"},
         {"192.168.2.1", "10.0.0.6", "127.0.0.1"},
         {},
         {}},
        {{"fd00::/8", "::1"}, {}, {"fd12::1", "::1", "127.0.0.1"}, {}, {"fd00::/8", "::1"}},
        {{"10.0.0.0/8", "fd00::/8"},
         {"10.1.2.3", "::ffff:10.1.2.3"},
         {"fd00::1"},
         {},
         {"fd00::/8"}},
        // An IPv4 range in its IPv6-mapped form applies to IPv4 peers; wider, it is IPv6.
        {{"::ffff:10.0.0.0/104"}, {"10.200.0.1"}, {"11.0.0.1"}, {}, {}},
        {{"::ffff:10.0.0.0/80"}, {}, {"10.200.0.1"}, {}, {"::ffff:10.0.0.0/80"}},
        // A mistyped list opens nothing: only what parses lets anyone in.
        {{"192.168.1.300", "10.0.0.0/40", "localhost", "127.0.0.1"},
         {"127.0.0.1"},
         {"127.0.0.2", "192.168.1.3"},
         {"192.168.1.300", "10.0.0.0/40", "localhost"},
         {}},
        {{"nonsense"}, {}, {"127.0.0.1", "::1"}, {"nonsense"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.join(',').toStdString());
        const SenderAllowList::Parsed parsed = SenderAllowList::parse(c.entries);
        EXPECT_EQ(parsed.list.isOpen(), c.entries.isEmpty());
        EXPECT_EQ(parsed.rejected, c.rejected);
        EXPECT_EQ(parsed.ipv6, c.ipv6);
        for (const QString& a : c.allowed)
            EXPECT_TRUE(parsed.list.allows(QHostAddress(a))) << a.toStdString();
        for (const QString& a : c.refused)
            EXPECT_FALSE(parsed.list.allows(QHostAddress(a))) << a.toStdString();
        // Each entry left out is reported once, saying why.
        const QStringList problems = parsed.problems();
        // An ASSERT, because the loop below uses positions to index the two entry lists: rejected
        // entries come first, then the IPv6 ones. With no rejected and two IPv6 entries, problem 1
        // belongs to ipv6[1].
        ASSERT_EQ(problems.size(), c.rejected.size() + c.ipv6.size());
        for (qsizetype i = 0; i < problems.size(); ++i) {
            const bool isIpv6 = i >= c.rejected.size();
            const QString& entry = isIpv6 ? c.ipv6[i - c.rejected.size()] : c.rejected[i];
            EXPECT_TRUE(problems[i].startsWith('"' + entry + '"')) << problems[i].toStdString();
            EXPECT_EQ(problems[i].contains("over IPv4 only"), isIpv6) << problems[i].toStdString();
        }
    }
}
