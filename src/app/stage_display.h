#pragma once

#include "app/screen_choice.h"
#include "core/model/stage_settings.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <memory>

class QScreen;
class QWidget;

namespace lumora {
class ProjectionController;
}

namespace lanternix {

Q_DECLARE_LOGGING_CATEGORY(lcStage)

class StagePage;

// Keeps the musicians' screen open while the screen it was asked for is there: opened at start
// when that screen is found, closed when it is unplugged, and opened again when a screen that
// matches the choice is plugged in. The window never goes full screen over the projection's own
// screen; only a rectangle of the desktop (WxH+X+Y) may share it.
class StageDisplay : public QObject {
    Q_OBJECT
public:
    struct Options {
        ScreenChoice choice;
        // A desktop trial: a normal window beside the projection's, whatever the choice says.
        bool windowed = false;
        // Where the choice comes from, for messages; empty is the command line's
        // "--stage-screen CHOICE".
        QString source;
    };

    // `projection` is the projection's window, whose screen the stage does not take.
    StageDisplay(const lumora::ProjectionController& controller, lumora::StageSettings stage,
                 Options options, const QWidget& projection, QObject* parent = nullptr);
    ~StageDisplay() override;

    // Opens the window if its screen is there; otherwise the log says why and unavailable()
    // tells the same.
    void start();

    // Version text and build number shown under the logo, for this and every later window.
    void setAppVersion(const QString& version, const QString& buildNumber);

    // The open window; null while its screen is missing.
    StagePage* page() const { return m_page.get(); }
    // Why no window is open: empty while one is, or before start.
    const QString& unavailable() const { return m_unavailable; }
    // Where the choice comes from, as messages name it.
    QString source() const;

private:
    void open();
    void close(const QString& why);
    void onScreenRemoved(QScreen* screen);
    // The screen the choice asks for now, or none with the reason in m_unavailable.
    QScreen* chosenScreen();

    const lumora::ProjectionController& m_controller;
    lumora::StageSettings m_stage;
    Options m_options;
    const QWidget& m_projection;
    std::unique_ptr<StagePage> m_page;
    QString m_unavailable;
    QString m_version = QStringLiteral("-");
    QString m_buildNumber = QStringLiteral("-");
    bool m_started = false;
};

} // namespace lanternix
