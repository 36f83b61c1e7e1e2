#pragma once

#include "app/ui/fade_player.h"
#include "core/model/stage_settings.h"
#include "render/projector_painter.h"

#include <QTimer>
#include <QWidget>
#include <memory>

namespace lumora {
class ProjectionController;
}

namespace lanternix {

// The musicians' screen: the frame that the projection shows, at the same moment, laid out for
// this window's size and drawn with the stage's own filters, colours, margins and turn. It only
// watches the controller: it answers no taps or long presses (a foot monitor is easily touched,
// and the settings and Exit belong to the projection's window) and never reports its size to
// the sender.
class StagePage : public QWidget {
    Q_OBJECT
public:
    StagePage(const lumora::ProjectionController& controller, lumora::StageSettings stage,
              QWidget* parent = nullptr);
    ~StagePage() override;

    // Version text and build number shown under the logo, as on the projection.
    void setAppVersion(const QString& version, const QString& buildNumber);

    const lumora::ProjectorPainter* currentPainter() const { return m_painter.get(); }
    // The sender's fades, as on the projection; a test sets their clock.
    FadePlayer& fades() { return m_fades; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    const lumora::ProjectionController& m_controller;
    // The stage's settings in the form the filters and the painter read.
    lumora::AppSettings m_display;
    std::shared_ptr<const lumora::ProjectorPainter> m_painter;
    FadePlayer m_fades{*this};
    QString m_version = QStringLiteral("-");
    QString m_buildNumber = QStringLiteral("-");
    QTimer m_cursorTimer;
};

} // namespace lanternix
