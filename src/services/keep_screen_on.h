#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace lumora {

// Keeps the display awake while the program runs, through the desktop's screensaver service on
// the session bus. Where there is no bus or no such service, the program runs on without it and
// says so once in the log; nothing else depends on it.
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

    bool isActive() const { return m_cookie.has_value(); }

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
    // Whether the owner wants the inhibition; an answer that comes after release() is given back.
    bool m_wanted = false;
    bool m_pending = false;
    bool m_failureLogged = false;
};

} // namespace lumora
