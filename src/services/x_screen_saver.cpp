/*
 * Holds back the X server's screensaver and power saving for the lifetime of one object. start()
 * checks its preconditions in turn and returns either an owning object or an error text, closing
 * the connection again when the extension is missing. The destructor needs that same connection to
 * undo the changes, so it stays open in m_display in between.
 */
#include "services/x_screen_saver.h"

#include <QByteArray>

// After every Qt header: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace lumora {

XScreenSaverSuspension::Started XScreenSaverSuspension::start() {
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return {nullptr, QStringLiteral("no X display (DISPLAY is not set)")};
    Display* display = XOpenDisplay(name.constData());
    if (!display)
        return {nullptr,
                QStringLiteral("cannot open X display %1").arg(QString::fromLocal8Bit(name))};
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) {
        XCloseDisplay(display);
        return {nullptr, QStringLiteral("X display %1 has no screensaver extension")
                             .arg(QString::fromLocal8Bit(name))};
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<XScreenSaverSuspension> self(new XScreenSaverSuspension);
    self->m_display = display;
    XScreenSaverSuspend(display, True);
    QString dpms = QStringLiteral("no DPMS");
    if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL on = False;
        if (DPMSInfo(display, &level, &on) && on) {
            DPMSDisable(display);
            self->m_dpmsWasOn = true;
            dpms = QStringLiteral("DPMS off");
        } else {
            dpms = QStringLiteral("DPMS already off");
        }
    }
    // Nothing else sends on this connection, so without the sync the requests could wait unsent in
    // Xlib's output buffer.
    XSync(display, False);
    self->m_description = QStringLiteral("X screensaver suspended and %1 on display %2")
                              .arg(dpms, QString::fromLocal8Bit(name));
    return {std::move(self), {}};
}

XScreenSaverSuspension::~XScreenSaverSuspension() {
    auto* display = static_cast<Display*>(m_display);
    if (!display)
        return;
    // DPMS that was already off before start() is left off.
    if (m_dpmsWasOn)
        DPMSEnable(display);
    XScreenSaverSuspend(display, False);
    XSync(display, False);
    XCloseDisplay(display);
}

} // namespace lumora
