#pragma once

#include "app/projection_controller.h"
#include "app/screen_choice.h"
#include "core/model/stage_settings.h"

#include <QObject>
#include <QString>
#include <QTranslator>
#include <memory>

class QScreen;

namespace lanternix {

class HomePage;
class StageDisplay;

// The root of the program: owns the one controller for the life of the process, builds the window
// around the home page, and keeps title and language in step with the settings.
class LanternixApp : public QObject {
    Q_OBJECT
public:
    // Pictures up to this many decoded megabytes are shown, anything larger is dropped. An 8K
    // picture (7680 x 4320) takes about 127 with 8 bits a channel and 253 with 16; the decoder's
    // own default of 128 would refuse the latter. Process-wide: the root sets it.
    static constexpr int kImageAllocationLimitMiB = 256;

    // What the command line asks for this run. Where it names no screen, the settings' Screen
    // and Stage/Screen decide, at start and whenever they are saved; a screen they name that is
    // not plugged in is waited for.
    struct Options {
        bool windowed = false;
        // Where to go full screen; none is the settings' screen, else the last screen, where a
        // projector usually is.
        QScreen* screen = nullptr;
        // Instead of a screen: exactly this rectangle of the desktop, not full screen.
        std::optional<QRect> geometry;
        // The musicians' screen, when one is asked for, with its own settings.
        std::optional<ScreenChoice> stageScreen;
        // No musicians' screen in this run, whatever the settings say.
        bool noStageScreen = false;
        lumora::StageSettings stage;
    };

    LanternixApp(lumora::ProjectionControllerDeps deps, Options options, QObject* parent = nullptr);
    ~LanternixApp() override;

    // Shows the window at once and starts the controller without waiting for it.
    void start();

    lumora::ProjectionController& controller() { return *m_controller; }
    HomePage* homePage() const { return m_page.get(); }
    // The musicians' screen; null unless one was asked for.
    StageDisplay* stageDisplay() const { return m_stage.get(); }

private:
    void applyLanguage();
    // Full screen on the screen asked for, or on the last one while that is missing; `gone` is
    // a screen being unplugged, taken as missing already.
    void placeWindow(const QScreen* gone = nullptr);
    // The musicians' window for the choice in force, in place of any earlier one.
    void openStage();
    // Saved screens take effect at once, unless the command line chose for this run.
    void followScreenSettings();
    void onScreenAdded();
    void onScreenRemoved(QScreen* screen);
    bool screenFromSettings() const;
    bool stageFromSettings() const;

    Options m_options;
    // The command line chose the projection's screen (or rectangle) for this run.
    bool m_screenFromCommandLine = false;
    // The settings' screens in force (trimmed), and whether the controller has loaded them.
    QString m_screenSetting;
    QString m_stageSetting;
    bool m_settingsLoaded = false;
    // The missing screen the log has already told about.
    QString m_waitReported;
    std::unique_ptr<lumora::ProjectionController> m_controller;
    std::unique_ptr<HomePage> m_page;
    std::unique_ptr<StageDisplay> m_stage;
    QTranslator m_appTranslator;
    QTranslator m_toolkitTranslator;
    QString m_language;
    bool m_languageApplied = false;
    bool m_started = false;
    Qt::ApplicationState m_lastState = Qt::ApplicationActive;
};

} // namespace lanternix
