#pragma once

#include <QString>
#include <memory>

struct wl_display;
struct wl_event_queue;
struct wl_surface;
struct zwp_idle_inhibit_manager_v1;
struct zwp_idle_inhibitor_v1;

namespace lumora {

// Holds a Wayland compositor's idle timer off while a surface of ours is on screen, through the
// idle-inhibit protocol (zwp_idle_inhibit_manager_v1). It shares the toolkit's connection to the
// compositor but keeps its requests on an event queue of its own, so that the toolkit's
// dispatching never meets them. The compositor honours the inhibitor only while the surface is
// visible, and forgets it with the surface.
class WaylandIdleInhibit {
public:
    struct Started;
    // None, with the reason, when the compositor does not offer the protocol.
    static Started start(wl_display* display);

    ~WaylandIdleInhibit();
    WaylandIdleInhibit(const WaylandIdleInhibit&) = delete;
    WaylandIdleInhibit& operator=(const WaylandIdleInhibit&) = delete;

    // Inhibits on `surface` from now on, replacing any earlier inhibitor; null lets go. The
    // caller hands in a surface only while it exists, and a new one whenever the window gets a
    // new one (each time it is shown again).
    void setSurface(wl_surface* surface);
    bool inhibiting() const { return m_inhibitor != nullptr; }

private:
    WaylandIdleInhibit() = default;
    void dropInhibitor();

    wl_display* m_display = nullptr;
    wl_event_queue* m_queue = nullptr;
    zwp_idle_inhibit_manager_v1* m_manager = nullptr;
    zwp_idle_inhibitor_v1* m_inhibitor = nullptr;
};

struct WaylandIdleInhibit::Started {
    std::unique_ptr<WaylandIdleInhibit> inhibit;
    QString error;
};

} // namespace lumora
