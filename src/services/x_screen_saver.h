#pragma once

#include <QString>
#include <memory>

namespace lumora {

// Keeps an X display awake without a desktop session (the usual projector kiosk): suspends the
// X screensaver through the MIT-SCREEN-SAVER extension and switches DPMS off while it lives,
// then gives both back. It talks to the X server named by DISPLAY on a connection of its own;
// should the program die, the server ends the suspension with that connection (DPMS stays off).
class XScreenSaverSuspension {
public:
    struct Started;
    // None, with the reason, when there is no X server or it lacks the screensaver extension.
    static Started start();

    ~XScreenSaverSuspension();
    XScreenSaverSuspension(const XScreenSaverSuspension&) = delete;
    XScreenSaverSuspension& operator=(const XScreenSaverSuspension&) = delete;

    // For the log: the display and what was done on it.
    const QString& description() const { return m_description; }
    // For the log: what is given back when it ends.
    QString restoring() const {
        return m_dpmsWasOn ? QStringLiteral("X screensaver and DPMS")
                           : QStringLiteral("X screensaver");
    }

private:
    XScreenSaverSuspension() = default;

    void* m_display = nullptr;
    bool m_dpmsWasOn = false;
    QString m_description;
};

struct XScreenSaverSuspension::Started {
    std::unique_ptr<XScreenSaverSuspension> suspension;
    QString error;
};

} // namespace lumora
