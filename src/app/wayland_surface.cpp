/*
 * Looks up the Wayland objects behind the toolkit's windows and follows one window's surface as it
 * comes and goes. The watch filters the window's events: an expose looks the surface up, while a
 * hide or the coming destruction of the platform surface reports null. Both paths end in one
 * function that drops repeats before it runs the callback.
 */
#include "app/wayland_surface.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace lanternix {

namespace {

// A prefix test, since the platform may also be named with a suffix, as in "wayland-egl".
bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The window's surface as the toolkit's Wayland platform hands it out; null before the window is
// mapped.
wl_surface* surfaceOf(QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native || !window || !window->handle())
        return nullptr;
    return static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
}

} // namespace

wl_display* waylandDisplay() {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!onWayland() || !native)
        return nullptr;
    return static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
}

WaylandSurfaceWatch::WaylandSurfaceWatch(QWidget& window, std::function<void(wl_surface*)> changed,
                                         QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {
    if (!onWayland())
        return;
    window.winId(); // the native window, so that there is a handle to watch
    m_window = window.windowHandle();
    if (!m_window)
        return;
    m_window->installEventFilter(this);
    // A window already on the screen may get no further expose, so the callback can run inside
    // this constructor.
    if (m_window->isExposed())
        tell(surfaceOf(m_window));
}

bool WaylandSurfaceWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Expose:
        // The surface exists from the first expose after showing on.
        if (m_window->isVisible())
            tell(surfaceOf(m_window));
        break;
    case QEvent::Hide:
        tell(nullptr);
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            tell(nullptr);
        break;
    default:
        break;
    }
    // The watch only observes: false lets the window handle the event as usual.
    return false;
}

void WaylandSurfaceWatch::tell(wl_surface* surface) {
    // Exposes repeat while the surface stays the same.
    if (surface == m_surface)
        return;
    m_surface = surface;
    m_changed(surface);
}

} // namespace lanternix
