// lanternix-send against a real listening server on loopback.

#include "core/model/app_settings.h"
#include "core/model/projection_globals.h"
#include "services/mqtt_service.h"
#include "services/tcp_server_service.h"
#include "support/mosquitto_broker.h"
#include "support/relay_recorder.h"
#include "support/wait.h"

#include <QProcess>
#include <QPromise>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::RelayRecorder;
using lanternix::test::waitUntil;

namespace {

// LANTERNIX_BIN_DIR has to be a string literal set by the build, because it is joined to the file
// name at compile time.
const QString kSender = QStringLiteral(LANTERNIX_BIN_DIR "/lanternix-send");

// The callbacks below must return a future, though they finish their work before returning. This
// one is already finished, so whoever waits on it goes on at once.
QFuture<void> done() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

// Port 0 lets the system choose a number. The probe stops listening when it is destroyed on
// return, so the caller can bind the port itself or rely on finding no listener there.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An exitCode of -1 marks a run that had to be killed after the time limit, which keeps it apart
// from the sender's own codes such as 1 and 2.
struct SenderRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the sender while the event loop keeps serving the receiver in this process.
SenderRun runSender(const QStringList& args) {
    QProcess p;
    p.start(kSender, args);
    // Calling waitForFinished() straight away would block this thread, and the receiver living in
    // it could then never answer an ask-size.
    const bool finished = waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
    if (!finished)
        p.kill();
    // After a kill this collects the ended process, so that the output read below is complete.
    p.waitForFinished();
    return {finished ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A verse and a picture for the sender to read.
struct SenderFiles {
    // Members are initialised in order of declaration: the folder must come first because both
    // paths are built from it, and `written` last because it uses the paths. The files vanish with
    // this object, so it has to outlive the sender's run.
    QTemporaryDir dir;
    QString verse = dir.filePath("verse.txt");
    QString picture = dir.filePath("p.bin");
    bool written = write(verse, "id\nGrace\nline one\nline two\n") && write(picture, "PICTURE");

    // The QFile is closed when it goes out of scope, which flushes the bytes before another
    // process reads them.
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
};

} // namespace

TEST(LanternixSend, DrivesAListeningServer) {
    std::vector<QString> seen;
    // The callbacks are handed to the service's constructor, so onAskSize cannot capture the
    // service itself. It captures this pointer, which is set once the service exists and before it
    // starts listening.
    TcpServerService* server = nullptr;
    TcpServerCallbacks callbacks;
    callbacks.onState = [&](const RecStateRecord& r) {
        seen.push_back(QStringLiteral("state projecting=%1 fontSize=%2 bk=%3")
                           .arg(r.projecting)
                           .arg(r.fontSize)
                           .arg(r.bkColor.argb, 8, 16));
        return done();
    };
    callbacks.onText = [&](const RecTextRecord& r) {
        seen.push_back("text " + r.title + " " + r.lines.join('|'));
        return done();
    };
    callbacks.onImage = [&](const RecImageRecord& r) {
        seen.push_back("image " + QString::fromLatin1(r.imageBytes));
        return done();
    };
    // The reply is checked through the sender's output, not through `seen`, so five actions leave
    // four entries.
    callbacks.onAskSize = [&] {
        server->sendScreenSize(1280, 720);
        return done();
    };
    callbacks.onCameraSignal = [&](const CameraSignal& s) {
        seen.push_back("camera " + cameraSignalKindName(s.kind));
    };
    TcpServerService service(callbacks);
    server = &service;
    const quint16 port = freePort();
    service.start(port);
    ASSERT_TRUE(service.isListening());

    const SenderFiles files;
    ASSERT_TRUE(files.written);

    const SenderRun run = runSender({"--port", QString::number(port), "state",
                                     "fontSize=48,bkColor=#102030", "text", files.verse, "image",
                                     files.picture, "camera", R"({"kind":"request"})", "ask-size"});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_EQ(run.out, "1280x720\n");
    // The sender may exit before the receiver has handled the last packets, so wait for them. The
    // exact comparison below also catches surplus or reordered entries.
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 4; }));
    // projecting=1 was not on the command line: naming other fields leaves it on. #102030 gains
    // full alpha and becomes ff102030. The verse's second line is the title, and its first line,
    // "id", is not shown.
    const std::vector<QString> expected{"state projecting=1 fontSize=48 bk=ff102030",
                                        "text Grace line one|line two", "image PICTURE",
                                        "camera request"};
    EXPECT_EQ(seen, expected);
}

TEST(LanternixSend, RefusedConnectionIsAClearFailure) {
    const quint16 port = freePort();
    const SenderRun run = runSender({"--port", QString::number(port), "state", "projecting=false"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("cannot connect to 127.0.0.1:" + QString::number(port)))
        << qPrintable(run.err);

    // Nobody listens on this port either, yet the complaint is about the field and the code is 2,
    // so bad arguments are reported ahead of connection trouble.
    const SenderRun bad = runSender({"--port", QString::number(port), "state", "nosuchfield=1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unknown field \"nosuchfield\"")) << qPrintable(bad.err);
}

TEST(LanternixSend, PublishesToASendersTopicsOnTheRelay) {
    const QString receiverPassword = QString(AppSettings::defaultRelayPassword);
    lanternix::test::MosquittoBroker broker(
        {{MqttService::receiverLogin(), receiverPassword}, {"Kórus", "korus-secret"}});
    // start() returns the reason for a failure, so an empty string means that the broker runs.
    const QString started = broker.start();
    ASSERT_TRUE(started.isEmpty()) << qPrintable(started);
    const QString relay = QStringLiteral("127.0.0.1:%1").arg(broker.port());

    const SenderFiles files;
    ASSERT_TRUE(files.written);

    // Published before the receiver subscribes: the broker keeps the state for it.
    const SenderRun early = runSender({"--relay", relay, "--user", "Kórus", "--password",
                                       "korus-secret", "state", "fontSize=48,bkColor=#102030"});
    ASSERT_EQ(early.exitCode, 0) << qPrintable(early.err);

    Deployment d;
    d.relayHost = QStringLiteral("127.0.0.1");
    d.relayMqttPort = broker.port();
    RelayRecorder recorder;
    MqttService receiver(d, recorder.callbacks());
    const QFuture<void> opened = receiver.openReceiver(QStringLiteral("Kórus"), receiverPassword);
    ASSERT_TRUE(waitUntil([&] { return opened.isFinished(); }));
    ASSERT_TRUE(receiver.isOpen());

    const SenderRun run =
        runSender({"--relay", relay, "--user", "Kórus", "--password", "korus-secret", "text",
                   files.verse, "image", files.picture, "blank", files.picture, "off"});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    // The kept state comes from the earlier run. The closing "off" changes projecting to 0 while
    // the colour and font size stay as they were.
    const QStringList expected{"disconnected",
                               "connected",
                               "state projecting=1 bk=102030 font=48 end=0 (kept)",
                               "text Grace|line one|line two",
                               "image PICTURE",
                               "blank PICTURE",
                               "state projecting=0 bk=102030 font=48 end=0"};
    EXPECT_TRUE(waitUntil([&] { return recorder.events.size() >= expected.size(); }));
    EXPECT_EQ(recorder.events, expected);

    const SenderRun refused =
        runSender({"--relay", relay, "--user", "Kórus", "--password", "wrong", "off"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("refused the login")) << qPrintable(refused.err);
    // The rejected password must not be echoed in the error text.
    EXPECT_FALSE(refused.err.contains("wrong"));
}

TEST(LanternixSend, PictureOverTheLimitIsRefusedBeforeAnythingIsSent) {
    QTemporaryDir dir;
    QFile picture(dir.filePath("huge.jpg"));
    // The file is exactly as long as the largest payload, but the picture record adds 8 bytes, so
    // the packet would be 8 bytes over.
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly) && picture.resize(lumora::kMaxPacketPayload));
    picture.close();
    QTcpServer receiver;
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, 0));
    const SenderRun run = runSender({"--port", QString::number(receiver.serverPort()), "--no-hold",
                                     "image", picture.fileName()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("too large: a receiver takes at most 104857592 bytes"))
        << qPrintable(run.err);
    // Nothing takes connections off this listener, so one opened by the sender would still be
    // queued here.
    EXPECT_FALSE(receiver.hasPendingConnections());
}
