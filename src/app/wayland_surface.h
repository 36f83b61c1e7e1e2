#pragma once

#include <QObject>
#include <functional>

class QWidget;
class QWindow;
struct wl_display;
struct wl_surface;

namespace lanternix {

// The toolkit's connection to the Wayland compositor; null when the program does not run on
// Wayland (on X, through Xwayland included, or offscreen).
wl_display* waylandDisplay();

// Tells which Wayland surface a top-level window has, whenever that changes: a surface exists only
// while the window is shown, and each showing brings a new one. Null is told when the window is
// hidden or loses its surface. Nothing is told off Wayland.
class WaylandSurfaceWatch : public QObject {
    Q_OBJECT
public:
    WaylandSurfaceWatch(QWidget& window, std::function<void(wl_surface*)> changed,
                        QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tell(wl_surface* surface);

    QWindow* m_window = nullptr;
    std::function<void(wl_surface*)> m_changed;
    wl_surface* m_surface = nullptr;
};

} // namespace lanternix
