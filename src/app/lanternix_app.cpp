#include "app/lanternix_app.h"

#include "app/future_steps.h"
#include "app/l10n/app_localizations.h"
#include "app/stage_display.h"
#include "app/ui/home_page.h"
#include "app/ui/stage_page.h"
#include "render/chant/tonarix_render_cache.h"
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
    : QObject(parent), m_options(options) {
    QImageReader::setAllocationLimit(kImageAllocationLimitMiB);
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
    // Every change of what is shown may free a frame, a picture or layouts; every chant
    // engraved or refused frees what the engine made of it.
    connect(m_controller.get(), &lumora::ProjectionController::changed, &m_freedMemory,
            &lumora::FreedMemoryReturn::request);
    connect(&lumora::TonarixRenderCache::instance(), &lumora::TonarixRenderCache::changed,
            &m_freedMemory, &lumora::FreedMemoryReturn::request);
    applyLanguage();
    m_page = std::make_unique<HomePage>(*m_controller);
    m_page->setWindowTitle(AppLocalizations::appTitle());
    m_page->setAppVersion(QCoreApplication::applicationVersion(),
                          QStringLiteral(LANTERNIX_BUILD_NUMBER));
    // The camera service's own list: the ids it opens, and the stand-in source when one is set.
    m_page->setSettingsPlatform({
        [this] { return m_controller->cameraDevices(); },
        [] { return QtConcurrent::run(&lumora::firstLocalAddress); },
    });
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
    if (m_options.stageScreen) {
        m_stage = std::make_unique<StageDisplay>(
            *m_controller, m_options.stage,
            StageDisplay::Options{*m_options.stageScreen, m_options.windowed}, *m_page);
        m_stage->setAppVersion(QCoreApplication::applicationVersion(),
                               QStringLiteral(LANTERNIX_BUILD_NUMBER));
        m_stage->start();
    }
    m_started = true;
    m_controller->init();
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

void LanternixApp::placeWindow() {
    if (m_options.windowed) {
        m_page->resize(1280, 720);
        m_page->show();
        return;
    }
    if (m_options.geometry) {
        showOver(*m_page, *m_options.geometry);
        return;
    }
    QScreen* screen = m_options.screen;
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        screen = screens.isEmpty() ? nullptr : screens.last();
    }
    showFullScreenOn(*m_page, screen);
}

} // namespace lanternix
