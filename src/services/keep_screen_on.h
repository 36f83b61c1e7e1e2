#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace lumora {

class XScreenSaverSuspension;

// Keeps the display awake while the program runs: through the desktop's screensaver service on
// the session bus, or, where there is no desktop session (a bare X server, as a projector kiosk
// runs), by suspending the X screensaver and DPMS. The log says which way is used; where neither
// is there, the program runs on without it and says so once.
class KeepScreenOn : public QObject {
    Q_OBJECT
public:
    // The bus that the screensaver service is asked on; tests hand in a private bus.
    explicit KeepScreenOn(QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
    // Releases the inhibition.
    ~KeepScreenOn() override;

    // Asks for the inhibition without waiting for the answer; activeChanged() follows success.
    void acquire();
    // Gives the inhibition back.
    void release();

    bool isActive() const { return m_cookie.has_value() || m_x != nullptr; }

    static constexpr int kCallTimeoutMs = 2'000;

signals:
    void activeChanged(bool active);

private:
    void onInhibitAnswer(std::optional<quint32> cookie, const QString& error);
    void uninhibit(quint32 cookie);
    void fail(const QString& error);

    QDBusConnection m_bus;
    // The screensaver's handle for our inhibition, while we hold one.
    std::optional<quint32> m_cookie;
    // The X server's screensaver and DPMS, held while there is no desktop service to ask.
    std::unique_ptr<XScreenSaverSuspension> m_x;
    // Whether the owner wants the inhibition; an answer that comes after release() is given back.
    bool m_wanted = false;
    bool m_pending = false;
    bool m_failureLogged = false;
};

} // namespace lumora
