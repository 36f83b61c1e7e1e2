#include "app/lanternix_app.h"

#include "app/future_steps.h"
#include "app/l10n/app_localizations.h"
#include "app/screen_choice.h"
#include "app/stage_display.h"
#include "app/ui/home_page.h"
#include "app/ui/stage_page.h"
#include "render/chant/tonarix_render_thread.h"
#include "render/kotta/kotta_assets.h"
#include "services/local_address.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

namespace lanternix {

namespace {

Q_LOGGING_CATEGORY(lcRoot, "lanternix.app")

} // namespace

LanternixApp::LanternixApp(lumora::ProjectionControllerDeps deps, Options options, QObject* parent)
    : QObject(parent), m_options(options),
      m_screenFromCommandLine(options.screen || options.geometry) {
    QImageReader::setAllocationLimit(kImageAllocationLimitMiB);
    // Read before anything else of the settings: the windows are placed before the controller
    // has loaded them.
    const lumora::ScreenSettings screens = deps.store.loadScreens();
    m_screenSetting = screens.screen.trimmed();
    m_stageSetting = screens.stageScreen.trimmed();
    // The settings screen looks at the entry itself; the controller's store keeps it in line.
    const std::optional<lumora::AutostartEntry> autostart = deps.store.autostart();
    if (!deps.quitApplication) {
        // Close the window first, so the projection goes away before the process does.
        deps.quitApplication = [this] {
            if (m_stage && m_stage->page())
                m_stage->page()->close();
            if (m_page)
                m_page->close();
            QCoreApplication::quit();
        };
    }
    m_controller = std::make_unique<lumora::ProjectionController>(std::move(deps));
    // A language saved in the settings takes effect as soon as the controller has applied them;
    // connected before the page so the page rebuilds in the new language.
    connect(m_controller.get(), &lumora::ProjectionController::changed, this,
            &LanternixApp::applyLanguage);
    connect(m_controller.get(), &lumora::ProjectionController::changed, this,
            &LanternixApp::followScreenSettings);
    connect(qApp, &QGuiApplication::screenAdded, this, &LanternixApp::onScreenAdded);
    connect(qApp, &QGuiApplication::screenRemoved, this, &LanternixApp::onScreenRemoved);
    applyLanguage();
    m_page = std::make_unique<HomePage>(*m_controller);
    m_page->setWindowTitle(AppLocalizations::appTitle());
    m_page->setAppVersion(QCoreApplication::applicationVersion(),
                          QStringLiteral(LANTERNIX_BUILD_NUMBER));
    // The camera service's own list: the ids it opens, and the stand-in source when one is set.
    SettingsPlatform platform{
        [this] { return m_controller->cameraDevices(); },
        [] { return QtConcurrent::run(&lumora::firstLocalAddress); },
        {},
        {},
        [] {
            QList<ScreenFacts> facts;
            for (const QScreen* s : QGuiApplication::screens())
                facts.append({s->name(), s->geometry()});
            return facts;
        },
    };
    if (autostart) {
        platform.autostartEnabled = [entry = *autostart] { return entry.starts(); };
        platform.autostartEntryPath = autostart->filePath();
    }
    m_page->setSettingsPlatform(std::move(platform));
    // Only a return from suspension counts as a resume: on a desktop the application also turns
    // inactive and active with the keyboard focus, and that must not drop the senders.
    connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const bool resumed =
                state == Qt::ApplicationActive &&
                (m_lastState == Qt::ApplicationSuspended || m_lastState == Qt::ApplicationHidden);
            m_lastState = state;
            if (resumed && m_started)
                m_controller->onApplicationResumed();
        });
}

LanternixApp::~LanternixApp() {
    m_controller->dispose();
    m_stage.reset();
    m_page.reset();
}

void LanternixApp::start() {
    placeWindow();
    // After the projection's window, whose screen the stage must not take.
    openStage();
    m_started = true;
    lumora::steps::after(this, m_controller->init(), [this] {
        m_settingsLoaded = true;
        followScreenSettings();
    });
    // The chant engine boots on its own thread; a chant sent meanwhile shows its lyrics.
    lumora::TonarixRenderThread::shared().ensureLoaded();
    // Notation glyphs load beside the start; what was drawn without them is drawn again.
    lumora::steps::after(m_page.get(), lumora::KottaAssets::instance().ensureLoaded(),
                         [page = m_page.get()] { page->update(); });
}

void LanternixApp::applyLanguage() {
    const QString language = m_controller->settings().appLanguage;
    if (m_languageApplied && language == m_language)
        return;
    m_languageApplied = true;
    m_language = language;

    // Forced by the setting, or the first supported one of the system's preferred languages.
    const std::optional<QLocale> forced = resolveAppLocale(language);
    const QString code = forced ? supportedLanguageFor(*forced)
                                : supportedLanguageFor(QLocale::system().uiLanguages());
    QLocale::setDefault(QLocale(code));

    QCoreApplication::removeTranslator(&m_appTranslator);
    QCoreApplication::removeTranslator(&m_toolkitTranslator);
    // English is the source language: it needs no translation file.
    if (code != QLatin1String("en")) {
        if (loadAppTranslation(m_appTranslator, code))
            QCoreApplication::installTranslator(&m_appTranslator);
        else
            qCWarning(lcRoot) << "no translation of the interface for" << code;
        if (m_toolkitTranslator.load(QStringLiteral("qtbase_") + code,
                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&m_toolkitTranslator);
    }
    if (m_page)
        m_page->setWindowTitle(AppLocalizations::appTitle());
}

bool LanternixApp::screenFromSettings() const {
    return !m_options.windowed && !m_screenFromCommandLine && !m_screenSetting.isEmpty();
}

bool LanternixApp::stageFromSettings() const {
    return !m_options.stageScreen && !m_options.noStageScreen && !m_stageSetting.isEmpty();
}

void LanternixApp::placeWindow(const QScreen* gone) {
    if (m_options.windowed) {
        m_page->resize(1280, 720);
        m_page->show();
        return;
    }
    // Once, at the first placement.
    if (!m_started && throughXwayland())
        qCWarning(lcRoot).noquote()
            << "running on X through Xwayland: the compositor may ignore the chosen screen and "
               "put the projection on the output it likes (sway and other wlroots compositors "
               "take the focused one); run on Wayland (Qt's Wayland platform, Debian package "
               "qt6-wayland, QT_QPA_PLATFORM=wayland) for the screen choice to hold. Screens: " +
                   screenNames();
    std::optional<QRect> geometry = m_options.geometry;
    QScreen* screen = m_options.screen;
    bool waiting = false;
    if (screenFromSettings()) {
        // On Wayland a rectangle means the screen that holds it, as on the command line.
        const ScreenChoice choice = ScreenChoice::parse(m_screenSetting);
        if (placedOverRectangle(choice)) {
            geometry = choice.geometry;
        } else {
            screen = findScreen(choice);
            waiting = !screen || screen == gone;
        }
    }
    if (geometry) {
        m_page->setWindowState(m_page->windowState() & ~Qt::WindowFullScreen);
        showOver(*m_page, *geometry);
        return;
    }
    if (!screen || screen == gone) {
        // The last screen, and rather not the one the musicians' window covers.
        const QScreen* stage = m_stage && m_stage->page() ? m_stage->page()->screen() : nullptr;
        screen = nullptr;
        for (QScreen* s : QGuiApplication::screens()) {
            if (s != gone && (s != stage || !screen))
                screen = s;
        }
    }
    if (waiting && m_waitReported != m_screenSetting) {
        m_waitReported = m_screenSetting;
        qCWarning(lcRoot).noquote()
            << QStringLiteral("the projection's screen \"%1\" (Screen in the settings) is not "
                              "plugged in; the projection shows on %2 until it is")
                   .arg(m_screenSetting, screen ? screenLabel(screen) : QStringLiteral("-"));
    } else if (!waiting) {
        m_waitReported.clear();
    }
    showFullScreenOn(*m_page, screen);
}

void LanternixApp::openStage() {
    m_stage.reset();
    StageDisplay::Options stage;
    stage.windowed = m_options.windowed;
    if (m_options.stageScreen) {
        stage.choice = *m_options.stageScreen;
    } else if (stageFromSettings()) {
        stage.choice = ScreenChoice::parse(m_stageSetting);
        stage.source = QStringLiteral("Stage/Screen=") + m_stageSetting;
    } else {
        return;
    }
    m_stage =
        std::make_unique<StageDisplay>(*m_controller, m_options.stage, std::move(stage), *m_page);
    m_stage->setAppVersion(QCoreApplication::applicationVersion(),
                           QStringLiteral(LANTERNIX_BUILD_NUMBER));
    m_stage->start();
}

void LanternixApp::followScreenSettings() {
    if (!m_settingsLoaded)
        return;
    const lumora::AppSettings& settings = m_controller->settings();
    const QString screen = settings.screen.trimmed();
    const QString stage = settings.stageScreen.trimmed();
    const bool screenChanged = screen != m_screenSetting;
    const bool stageChanged = stage != m_stageSetting;
    m_screenSetting = screen;
    m_stageSetting = stage;
    const bool moveProjection = screenChanged && !m_options.windowed && !m_screenFromCommandLine;
    const bool moveStage = stageChanged && !m_options.stageScreen && !m_options.noStageScreen;
    if (moveProjection)
        placeWindow();
    // The stage's window also looks again when the projection has moved: the screen it may
    // not share is another one now.
    if (moveStage || (moveProjection && m_stage))
        openStage();
}

void LanternixApp::onScreenAdded() {
    if (!m_started || !screenFromSettings())
        return;
    QScreen* chosen = findScreen(ScreenChoice::parse(m_screenSetting));
    if (chosen && chosen != m_page->screen())
        placeWindow();
}

void LanternixApp::onScreenRemoved(QScreen* screen) {
    // Never kept past its removal.
    if (m_options.screen == screen)
        m_options.screen = nullptr;
    if (m_started && screenFromSettings() && m_page->screen() == screen)
        placeWindow(screen);
}

} // namespace lanternix
