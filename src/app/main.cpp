// Lanternix: the full-screen receiver of a song projection.

#include "app/lanternix_app.h"
#include "app/local_transport.h"
#include "app/logo_ticker.h"
#include "app/quit_on_signals.h"
#include "app/relay_transport.h"
#include "app/screen_choice.h"
#include "app/stage_display.h"
#include "app/ui/home_page.h"
#include "app/wayland_surface.h"
#include "services/display_probe.h"
#include "services/keep_screen_on.h"
#include "services/settings_store.h"
#include "services/system_channel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <cstdio>

namespace {

// Fusion draws its controls from the palette, where a native style may ignore these colours.
// setColor() without a colour group sets active, inactive and disabled alike, so disabled text
// looks the same unless a group is named.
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

// The server's limits are built in; who may connect belongs to the installation.
lumora::TcpServerOptions serverOptions(const lumora::Deployment& deployment) {
    lumora::TcpServerOptions options;
    const auto allowed = lumora::SenderAllowList::parse(deployment.allowedSenders);
    for (const QString& problem : allowed.problems())
        qCWarning(lumora::lcTcpServer).noquote()
            << QStringLiteral("[Deployment] AllowedSenders: ") + problem;
    options.allowedSenders = allowed.list;
    return options;
}

// The program's options; the parser is filled before any application object exists.
struct CommandLine {
    const QCommandLineOption windowed{
        QStringLiteral("windowed"), QStringLiteral("Run in a normal window, for a desktop trial.")};
    const QCommandLineOption screen{
        QStringLiteral("screen"),
        QStringLiteral("The screen to go full screen on, by number or name (default: the "
                       "Screen of the settings, else the last screen; an empty value: the last "
                       "screen); or WxH+X+Y, exactly that rectangle of the desktop (on Wayland: "
                       "full screen on the screen that holds it)."),
        QStringLiteral("N|NAME|WxH+X+Y")};
    const QCommandLineOption stage{
        QStringLiteral("stage-screen"),
        QStringLiteral("Also show the projection for the musicians, full screen on this screen "
                       "(number or name), with the [Stage] settings: chords and notation that "
                       "the projection may leave out. WxH+X+Y places it over that rectangle of "
                       "the desktop instead (on Wayland: full screen on the screen that holds it). "
                       "Closed while its screen is unplugged. Default: the stage screen of the "
                       "settings; an empty value: none in this run."),
        QStringLiteral("N|NAME|WxH+X+Y")};
    const QCommandLineOption camera{
        QStringLiteral("camera"),
        QStringLiteral("Allow the sender's camera requests from the start of this run, as the "
                       "camera switch of the settings screen does (it is never stored).")};
    QCommandLineParser parser;

    CommandLine() {
        parser.setApplicationDescription(QStringLiteral("Shows a song projection full screen."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(windowed);
        parser.addOption(screen);
        parser.addOption(stage);
        parser.addOption(camera);
    }

    // --help and --version need no display: they are answered before the window system is
    // touched, and the program ends there. Anything else, a mistyped option included, goes on to
    // the window system's application as before.
    void answerHelpOrVersion(int& argc, char** argv) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        if (!parser.parse(arguments) ||
            !(parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))))
            return;
        QCoreApplication core(argc, argv);
        parser.process(core); // prints and exits
    }
};

} // namespace

int main(int argc, char** argv) {
    // Per-packet diagnostics stay quiet unless asked for:
    // QT_LOGGING_RULES="lanternix.*.debug=true".
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false"));
    QCoreApplication::setApplicationName(QStringLiteral("Lanternix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LANTERNIX_VERSION));
    // The window's application id, which desktops match with lanternix.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("lanternix"));
    CommandLine cli;
    cli.answerHelpOrVersion(argc, argv);
    // Without any window system the toolkit would abort: one line saying why instead.
    if (const std::optional<QString> why = lumora::whyNoDisplay(qgetenv("QT_QPA_PLATFORM"))) {
        std::fprintf(stderr, "lanternix: %s\n", qPrintable(*why));
        return 1;
    }

    QApplication app(argc, argv);
    // A stop from outside (the service manager, Ctrl-C) ends the event loop like Exit does.
    const lanternix::QuitOnSignals quitOnSignals;
    cli.parser.process(app);

    lanternix::LanternixApp::Options options;
    options.windowed = cli.parser.isSet(cli.windowed);
    if (cli.parser.isSet(cli.screen) && cli.parser.value(cli.screen).trimmed().isEmpty()) {
        options.screen =
            QGuiApplication::screens().isEmpty() ? nullptr : QGuiApplication::screens().last();
    } else if (cli.parser.isSet(cli.screen)) {
        const auto choice = lanternix::ScreenChoice::parse(cli.parser.value(cli.screen));
        if (lanternix::placedOverRectangle(choice)) {
            options.geometry = choice.geometry;
        } else {
            // On Wayland a rectangle means the screen that holds it.
            options.screen = lanternix::findScreen(choice);
            if (!options.screen) {
                if (choice.kind == lanternix::ScreenChoice::Kind::Geometry) {
                    QStringList screens;
                    for (const QScreen* s : QGuiApplication::screens())
                        screens << lanternix::describeScreen(s);
                    std::fprintf(stderr,
                                 "lanternix: no screen holds the rectangle %s; screens: %s\n",
                                 qPrintable(choice.text), qPrintable(screens.join(", ")));
                } else {
                    std::fprintf(stderr, "lanternix: no screen \"%s\"; screens: %s\n",
                                 qPrintable(cli.parser.value(cli.screen)),
                                 qPrintable(lanternix::screenNames()));
                }
                return 2;
            }
        }
    }
    if (cli.parser.isSet(cli.stage) && cli.parser.value(cli.stage).trimmed().isEmpty())
        options.noStageScreen = true;
    else if (cli.parser.isSet(cli.stage))
        options.stageScreen = lanternix::ScreenChoice::parse(cli.parser.value(cli.stage));

    // The display stays awake while the program runs, every way the platform offers; without any
    // it goes on.
    lumora::KeepScreenOn keepScreenOn(QDBusConnection::sessionBus(), lanternix::waylandDisplay());
    keepScreenOn.acquire();

    useDarkTheme(app);

    lumora::ProjectionControllerDeps deps;
    deps.deployment = deps.store.loadDeployment();
    // Also without a stage screen now: one chosen on the settings screen opens at once.
    options.stage = deps.store.loadStage();
    deps.transport = std::make_unique<lumora::TcpLocalTransport>(serverOptions(deps.deployment));
    if (deps.deployment.relayConfigured())
        deps.relay = std::make_unique<lumora::MqttRelayTransport>(deps.deployment);
    else
        deps.relay = lumora::makeNoRelayTransport();
    deps.systemChannel = std::make_unique<lumora::DbusSystemChannel>();
    deps.logoTicker = std::make_unique<lumora::TimerLogoTicker>();
    deps.cameraEnabledAtStart = cli.parser.isSet(cli.camera);

    lanternix::LanternixApp root(std::move(deps), std::move(options));
    root.start();
    // The compositor's idle inhibitor lives on the projection window's surface, which exists only
    // while the window is shown.
    const lanternix::WaylandSurfaceWatch projectionSurface(
        *root.homePage(),
        [&keepScreenOn](wl_surface* surface) { keepScreenOn.setWaylandSurface(surface); });
    // A missing stage screen does not stop the projection: it runs alone until one appears.
    if (const lanternix::StageDisplay* stage = root.stageDisplay(); stage && !stage->page())
        std::fprintf(stderr,
                     "lanternix: %s: %s. The projection runs alone; the stage "
                     "window opens when a matching screen is plugged in.\n",
                     qPrintable(stage->source()), qPrintable(stage->unavailable()));
    const int result = app.exec();
    keepScreenOn.release();
    return result;
}
