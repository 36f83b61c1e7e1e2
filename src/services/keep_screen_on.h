#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

struct wl_display;
struct wl_surface;

namespace lumora {

class WaylandIdleInhibit;
class XScreenSaverSuspension;

// Keeps the display awake while the program runs, every way that the platform offers at once,
// most preferred first: the Wayland compositor's idle inhibitor on the projection window (sway,
// cage, KDE and most kiosk compositors), the desktop portal's inhibition (GNOME), the desktop's
// screensaver service on the session bus, and on an X server its screensaver and DPMS. Once every
// way has answered, one log line says which hold the screen on, or that none could and why; the
// program runs on either way.
class KeepScreenOn : public QObject {
    Q_OBJECT
public:
    // The bus that the desktop's services are asked on (tests hand in a private bus), and the
    // toolkit's connection to the compositor when the program runs on Wayland; that connection
    // must outlive this object.
    explicit KeepScreenOn(QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                          wl_display* wayland = nullptr, QObject* parent = nullptr);
    // Releases the inhibition.
    ~KeepScreenOn() override;

    // Asks for the inhibition without waiting for the answers; activeChanged() follows success.
    void acquire();
    // Gives the inhibition back.
    void release();

    // The projection window's Wayland surface while the window is shown, null while it is not;
    // a window shown again has a new surface, which must be handed in again. The compositor's
    // inhibitor lives on this surface.
    void setWaylandSurface(wl_surface* surface);

    bool isActive() const;
    // What holds the screen on at the moment, most preferred first.
    QStringList holders() const;

    static constexpr int kCallTimeoutMs = 2'000;
    // The log's line comes at the latest this long after acquire(), also while the projection
    // window has not been shown yet.
    static constexpr int kReportAfterMs = kCallTimeoutMs + 1'000;

    // The desktop portal's flag for inhibiting the idle state (the screensaver and blanking).
    static constexpr uint kPortalIdleFlag = 8;

signals:
    void activeChanged(bool active);

private slots:
    void onPortalResponse(uint response, const QVariantMap& results);

private:
    void startWayland();
    void startPortal();
    void startScreenSaver();
    void startX();
    void onScreenSaverAnswer(std::optional<quint32> cookie, const QString& error);
    void onPortalAnswer(std::optional<QString> handle, const QString& error);
    void uninhibit(quint32 cookie);
    void closePortalRequest(const QString& handle);
    // Logs which ways hold the screen on once none is waiting for an answer (or when forced).
    void report(bool force);
    QStringList unavailable() const;
    void updateActive();

    QDBusConnection m_bus;
    wl_display* m_waylandDisplay = nullptr;
    wl_surface* m_surface = nullptr;
    // The compositor's inhibit manager while we hold one; its inhibitor follows the surface.
    std::unique_ptr<WaylandIdleInhibit> m_wayland;
    QString m_waylandError;
    // The portal's request object for our inhibition, while we hold one.
    std::optional<QString> m_portalHandle;
    QString m_portalExpected;
    bool m_portalPending = false;
    // The portal said Response (the inhibition did not come about or ended) for this request.
    bool m_portalEnded = false;
    QString m_portalError;
    // The screensaver's handle for our inhibition, while we hold one.
    std::optional<quint32> m_cookie;
    bool m_screenSaverPending = false;
    QString m_screenSaverError;
    // The X server's screensaver and DPMS, suspended while we hold them.
    std::unique_ptr<XScreenSaverSuspension> m_x;
    QString m_xError;
    // Whether the owner wants the inhibition; an answer that comes after release() is given back.
    bool m_wanted = false;
    bool m_reported = false;
    bool m_active = false;
};

} // namespace lumora
