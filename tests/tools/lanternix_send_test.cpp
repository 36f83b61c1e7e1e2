// lanternix-send against a real listening server on loopback.

#include "core/model/projection_globals.h"
#include "services/tcp_server_service.h"
#include "support/wait.h"

#include <QProcess>
#include <QPromise>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::waitUntil;

namespace {

const QString kSender = QStringLiteral(LANTERNIX_BIN_DIR "/lanternix-send");

QFuture<void> done() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct SenderRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the sender while the event loop keeps serving the receiver in this process.
SenderRun runSender(const QStringList& args) {
    QProcess p;
    p.start(kSender, args);
    const bool finished = waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
    if (!finished)
        p.kill();
    p.waitForFinished();
    return {finished ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(LanternixSend, DrivesAListeningServer) {
    std::vector<QString> seen;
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

    QTemporaryDir dir;
    QFile text(dir.filePath("verse.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("id\nGrace\nline one\nline two\n");
    text.close();
    QFile image(dir.filePath("p.bin"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write("PICTURE");
    image.close();

    const SenderRun run =
        runSender({"--port", QString::number(port), "state", "fontSize=48,bkColor=#102030", "text",
                   text.fileName(), "image", image.fileName(), "camera", R"({"kind":"request"})",
                   "ask-size"});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    EXPECT_EQ(run.out, "1280x720\n");
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 4; }));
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

    const SenderRun bad = runSender({"--port", QString::number(port), "state", "nosuchfield=1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unknown field \"nosuchfield\"")) << qPrintable(bad.err);
}
