// Lanternix receiver entry point. This build receives and logs what senders send; the projection
// window is built on top of the same services.

#include "core/model/projection_globals.h"
#include "services/settings_store.h"
#include "services/tcp_server_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>

namespace {

Q_LOGGING_CATEGORY(lcApp, "lanternix.app")

QFuture<void> done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Lanternix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LANTERNIX_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Receives song projections from a sender."));
    cli.addHelpOption();
    cli.addVersionOption();
    QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Listen on this port instead of the configured one."),
        QStringLiteral("port"));
    cli.addOption(portOption);
    cli.process(app);

    lumora::SettingsStore store;
    const lumora::SettingsLoadResult loaded = store.load();
    const int port = cli.isSet(portOption) ? cli.value(portOption).toInt() : loaded.settings.port;

    lumora::TcpServerCallbacks callbacks;
    callbacks.onState = [](const lumora::RecStateRecord& r) {
        qCInfo(lcApp, "state: projecting=%d fontSize=%u endProgram=0x%08x", r.projecting,
               r.fontSize, r.endProgram);
        return done();
    };
    callbacks.onText = [](const lumora::RecTextRecord& r) {
        qCInfo(lcApp).noquote() << "text:" << r.title << "-" << r.lines.size() << "lines";
        return done();
    };
    callbacks.onImage = [](const lumora::RecImageRecord& r) {
        qCInfo(lcApp) << "picture:" << r.imageBytes.size() << "bytes";
        return done();
    };
    callbacks.onBlankImage = [](const lumora::RecImageRecord& r) {
        qCInfo(lcApp) << "blank picture:" << r.imageBytes.size() << "bytes";
        return done();
    };
    lumora::TcpServerService* serverPtr = nullptr;
    callbacks.onAskSize = [&serverPtr]() {
        // Without a projection surface the answer is the size a surface starts with.
        serverPtr->sendScreenSize(1920, 1080);
        return done();
    };
    callbacks.onCameraSignal = [](const lumora::CameraSignal& s) {
        qCInfo(lcApp).noquote() << "camera message:" << lumora::cameraSignalKindName(s.kind);
    };
    callbacks.onError = [](const QString& e) { qCWarning(lcApp).noquote() << e; };
    callbacks.onConnectionChanged = [](bool connected) {
        qCInfo(lcApp) << (connected ? "sender connected" : "no sender connected");
    };

    lumora::TcpServerService server(callbacks);
    serverPtr = &server;
    server.start(port);
    if (server.isListening())
        qCInfo(lcApp) << "Lanternix" << LANTERNIX_VERSION << "listening on port"
                      << server.serverPort();
    else
        qCWarning(lcApp) << "Lanternix" << LANTERNIX_VERSION << "is not listening (port" << port
                         << ")";
    return app.exec();
}
