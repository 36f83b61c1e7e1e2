#pragma once

#include "app/screen_choice.h"
#include "app/ui/fade_player.h"
#include "render/projector_painter.h"
#include "services/camera_devices.h"

#include <QFuture>
#include <QList>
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

class OverlayDialog;
class SettingsSheet;

// What the settings sheet needs from the platform besides the controller; the root provides it.
struct SettingsPlatform {
    std::function<QFuture<QList<lumora::CameraDevice>>()> listCameraDevices;
    std::function<QFuture<std::optional<QString>>()> loadDeviceAddress;
    // The user's autostart entry: whether the session starts the program, and where it lies.
    std::function<bool()> autostartEnabled;
    QString autostartEntryPath;
    std::function<QList<ScreenFacts>()> listScreens;
};

// The one screen: the projection drawn over the whole window. A tap shows a hint and, for two
// seconds after the last tap, an Exit button; a long press opens the settings; the shutdown
// confirmation and its error report are dialogs of this page.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(lumora::ProjectionController& controller, QWidget* parent = nullptr);
    ~HomePage() override;

    // The longest the settings sheet waits for its new settings to be applied (a relay to
    // reopen) before it closes; the settings are stored, or known not to be, before that.
    static constexpr int kSaveWaitMs = 2000;

    // Version text and build number shown under the logo; "-" until known.
    void setAppVersion(const QString& version, const QString& buildNumber);

    // Asks for confirmation, then for the shutdown; reports a refusal in a dialog.
    void handleShutdownRequested();

    // Called on a long press; opens the settings sheet unless replaced.
    void setOpenSettings(std::function<void()> openSettings) {
        m_openSettings = std::move(openSettings);
    }
    void setSettingsPlatform(SettingsPlatform platform) {
        m_settingsPlatform = std::move(platform);
    }
    // Opens the settings sheet over the projection, from the controller's current settings.
    void openSettingsSheet();
    // The settings sheet while it is open.
    SettingsSheet* settingsSheet() const;
    // The shutdown question or its report while one shows.
    OverlayDialog* shutdownDialog() const;

    bool quickExitShown() const;
    // The startup logo is on screen (the surface is then announced as a picture).
    bool showsLogo() const { return m_showsLogo; }
    const lumora::ProjectorPainter* currentPainter() const { return m_painter.get(); }
    // The sender's fades between frames (useTransitions); a test sets their clock.
    FadePlayer& fades() { return m_fades; }

    // The height of the content inside the clip margins, along its own vertical (across the
    // window when the projection is turned by a quarter): the visible area's, or with the text's
    // size fixed (projAutoSize off) as tall as the text needs, scrolled by wheel and drag while
    // the margins stay put.
    double canvasHeight() const;
    // The height of the visible part of the content: the area inside the clip margins.
    double viewportHeight() const;
    // How far the content is scrolled up, 0 .. canvasHeight() - viewportHeight().
    double scrollOffset() const { return m_scrollOffset; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void showSettingsHint();
    void showQuickExitOverlay();
    void retranslate();
    void placeOverlays();
    std::unique_ptr<lumora::ProjectorPainter> makePainter(const lumora::OptionalFrame& frame) const;
    void scheduleHeightRefresh(const lumora::OptionalFrame& frame, int height, int width);
    double estimateCanvasHeight(const lumora::OptionalFrame& frame, int height, int width) const;
    void scrollTo(double offset);

    lumora::ProjectionController& m_controller;
    std::shared_ptr<const lumora::ProjectorPainter> m_painter;
    FadePlayer m_fades{*this};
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
    SettingsPlatform m_settingsPlatform;
    QPointer<SettingsSheet> m_sheet;
    QPointer<OverlayDialog> m_shutdownDialog;

    // Scrollable projection: the measured canvas height, what it was measured for, and a
    // measurement waiting for the next painted frame.
    std::optional<double> m_canvasHeight;
    std::optional<QSize> m_lastMeasuredSize;
    size_t m_lastContentKey = 0;
    std::function<void()> m_afterPaint;
    double m_scrollOffset = 0.0;
    QPointF m_pressPos;
    double m_dragStartOffset = 0.0;
    bool m_dragging = false;
};

} // namespace lanternix
