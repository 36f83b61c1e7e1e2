/*
 * Finds the compositor's idle-inhibit manager in one blocking roundtrip on a private event queue,
 * then creates and destroys inhibitors on the surfaces handed in. start() must succeed before
 * setSurface() can be used, since that call needs the bound manager. The display connection is
 * borrowed and stays open; the queue, the manager and the inhibitor belong to the object and go
 * with it.
 */
#include "services/wayland_idle_inhibit.h"

#include "idle-inhibit-unstable-v1-client-protocol.h"

#include <cstring>
#include <wayland-client.h>

namespace lumora {

namespace {

// The registry's announcements, looked through once for the inhibit manager.
struct Found {
    wl_registry* registry = nullptr;
    // Zero stands for "not announced": start() binds only a nonzero name.
    uint32_t name = 0;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
    auto* found = static_cast<Found*>(data);
    if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
        found->name = name;
}

// Empty but needed, because libwayland aborts on an event whose listener entry is null.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

} // namespace

WaylandIdleInhibit::Started WaylandIdleInhibit::start(wl_display* display) {
    if (!display)
        return {nullptr, qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                             ? QStringLiteral("not running on Wayland")
                             : QStringLiteral("running on X through Xwayland, where only a "
                                              "native Wayland window holds the compositor's idle "
                                              "timer off (QT_QPA_PLATFORM=wayland)")};
    std::unique_ptr<WaylandIdleInhibit> self(new WaylandIdleInhibit);
    self->m_display = display;
    self->m_queue = wl_display_create_queue(display);
    // A wrapper puts the registry, and what is bound through it, on our queue from the start,
    // so that no event of ours can be dispatched by the toolkit's thread.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), self->m_queue);
    Found found;
    found.registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(found.registry, &kRegistryListener, &found);
    // Returns once the compositor has answered the registry request, so onGlobal has by then seen
    // the globals on offer; a negative result means the connection failed.
    const int answered = wl_display_roundtrip_queue(display, self->m_queue);
    if (answered >= 0 && found.name != 0) {
        self->m_manager = static_cast<zwp_idle_inhibit_manager_v1*>(wl_registry_bind(
            found.registry, found.name, &zwp_idle_inhibit_manager_v1_interface, 1));
    }
    // Destroyed on success and failure alike, before its queue goes and before `found`, which its
    // listener points to, leaves scope.
    wl_registry_destroy(found.registry);
    if (answered < 0)
        return {nullptr, QStringLiteral("the Wayland connection failed")};
    if (!self->m_manager)
        return {nullptr,
                QStringLiteral("the compositor does not offer zwp_idle_inhibit_manager_v1")};
    wl_display_flush(display);
    return {std::move(self), {}};
}

WaylandIdleInhibit::~WaylandIdleInhibit() {
    dropInhibitor();
    if (m_manager)
        zwp_idle_inhibit_manager_v1_destroy(m_manager);
    // The destroy requests above are only buffered until this flush. The queue goes last, after
    // the proxies attached to it.
    if (m_display)
        wl_display_flush(m_display);
    if (m_queue)
        wl_event_queue_destroy(m_queue);
}

void WaylandIdleInhibit::setSurface(wl_surface* surface) {
    // The old inhibitor goes first, even for the same surface, so at most one exists.
    dropInhibitor();
    if (surface)
        m_inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(m_manager, surface);
    wl_display_flush(m_display);
}

void WaylandIdleInhibit::dropInhibitor() {
    if (!m_inhibitor)
        return;
    zwp_idle_inhibitor_v1_destroy(m_inhibitor);
    m_inhibitor = nullptr;
}

} // namespace lumora
