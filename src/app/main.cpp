// Lanternix: the full-screen receiver of a song projection.

#include "app/lanternix_app.h"
#include "app/local_transport.h"
#include "app/logo_ticker.h"
#include "app/relay_transport.h"
#include "services/keep_screen_on.h"
#include "services/settings_store.h"
#include "services/system_channel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLoggingCategory>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <cstdio>

namespace {

void useDarkTheme(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(32, 32, 32));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::Base, QColor(24, 24, 24));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(52, 52, 58));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::Highlight, QColor(67, 78, 206));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(48, 48, 48));
    p.setColor(QPalette::ToolTipText, QColor(235, 235, 235));
    app.setPalette(p);
}

// A screen by its index in the list or by its name; none when neither matches.
QScreen* findScreen(const QString& wanted) {
    const auto screens = QGuiApplication::screens();
    bool isIndex = false;
    const int index = wanted.toInt(&isIndex);
    if (isIndex)
        return index >= 0 && index < screens.size() ? screens[index] : nullptr;
    for (QScreen* s : screens) {
        if (s->name() == wanted)
            return s;
    }
    return nullptr;
}

// The server's limits are built in; who may connect belongs to the installation.
lumora::TcpServerOptions serverOptions(const lumora::Deployment& deployment) {
    lumora::TcpServerOptions options;
    const auto allowed = lumora::SenderAllowList::parse(deployment.allowedSenders);
    for (const QString& entry : allowed.rejected)
        qCWarning(lumora::lcTcpServer).noquote()
            << QStringLiteral("[Deployment] AllowedSenders: \"%1\" is neither an address nor a "
                              "range (such as 192.168.1.0/24); it lets no one in")
                   .arg(entry);
    options.allowedSenders = allowed.list;
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // Per-packet diagnostics stay quiet unless asked for:
    // QT_LOGGING_RULES="lanternix.*.debug=true".
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Lanternix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LANTERNIX_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Shows a song projection full screen."));
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption windowed(
        QStringLiteral("windowed"), QStringLiteral("Run in a normal window, for a desktop trial."));
    const QCommandLineOption screenOption(
        QStringLiteral("screen"),
        QStringLiteral("The screen to go full screen on, by number or name "
                       "(default: the last screen)."),
        QStringLiteral("N|NAME"));
    const QCommandLineOption camera(
        QStringLiteral("camera"),
        QStringLiteral("Allow the sender's camera requests from the start of this run, as the "
                       "camera switch of the settings screen does (it is never stored)."));
    cli.addOption(windowed);
    cli.addOption(screenOption);
    cli.addOption(camera);
    cli.process(app);

    QScreen* screen = nullptr;
    if (cli.isSet(screenOption)) {
        screen = findScreen(cli.value(screenOption));
        if (!screen) {
            QStringList names;
            for (QScreen* s : QGuiApplication::screens())
                names << s->name();
            std::fprintf(stderr, "lanternix: no screen \"%s\"; screens: %s\n",
                         qPrintable(cli.value(screenOption)),
                         qPrintable(names.join(QStringLiteral(", "))));
            return 2;
        }
    }

    // The display stays awake while the program runs; without a screensaver service it goes on.
    lumora::KeepScreenOn keepScreenOn;
    keepScreenOn.acquire();

    useDarkTheme(app);

    lumora::ProjectionControllerDeps deps;
    deps.deployment = deps.store.loadDeployment();
    deps.transport = std::make_unique<lumora::TcpLocalTransport>(serverOptions(deps.deployment));
    if (deps.deployment.relayConfigured())
        deps.relay = std::make_unique<lumora::MqttRelayTransport>(deps.deployment);
    else
        deps.relay = lumora::makeNoRelayTransport();
    deps.systemChannel = std::make_unique<lumora::DbusSystemChannel>();
    deps.logoTicker = std::make_unique<lumora::TimerLogoTicker>();
    deps.cameraEnabledAtStart = cli.isSet(camera);

    lanternix::LanternixApp root(std::move(deps), {cli.isSet(windowed), screen});
    root.start();
    const int result = app.exec();
    keepScreenOn.release();
    return result;
}
