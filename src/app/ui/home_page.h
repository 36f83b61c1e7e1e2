#pragma once

#include "render/projector_painter.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace lumora {
class ProjectionController;
}

namespace lanternix {

// The one screen: the projection drawn over the whole window. A tap shows a hint and, for two
// seconds after the last tap, an Exit button; a long press opens the settings; the shutdown
// confirmation and its error report are dialogs of this page.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(lumora::ProjectionController& controller, QWidget* parent = nullptr);
    ~HomePage() override;

    // Version text and build number shown under the logo; "-" until known.
    void setAppVersion(const QString& version, const QString& buildNumber);

    // Asks for confirmation, then for the shutdown; reports a refusal in a dialog.
    void handleShutdownRequested();

    // Called on a long press; the settings sheet hooks in here.
    void setOpenSettings(std::function<void()> openSettings) {
        m_openSettings = std::move(openSettings);
    }

    bool quickExitShown() const;
    // The startup logo is on screen (the surface is then announced as a picture).
    bool showsLogo() const { return m_showsLogo; }
    const lumora::ProjectorPainter* currentPainter() const { return m_painter.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void showSettingsHint();
    void showQuickExitOverlay();
    void retranslate();
    void placeOverlays();

    lumora::ProjectionController& m_controller;
    std::unique_ptr<lumora::ProjectorPainter> m_painter;
    QString m_version = QStringLiteral("-");
    QString m_buildNumber = QStringLiteral("-");

    QPushButton* m_exitButton = nullptr;
    QLabel* m_hint = nullptr;
    QTimer m_overlayTimer;
    QTimer m_hintTimer;
    QTimer m_longPressTimer;
    QTimer m_cursorTimer;
    bool m_pressActive = false;
    bool m_longPressFired = false;
    bool m_firstPaintReported = false;
    bool m_showsLogo = false;
    std::function<void()> m_openSettings;
};

} // namespace lanternix
