#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace lumora {

// Why none of the window systems that the toolkit would try can show a window, asked before the
// toolkit starts (it aborts the program when none can): none as soon as one of them can. Each is
// tried as the toolkit will: a connection to the Wayland compositor (WAYLAND_DISPLAY, or
// wayland-0 in XDG_RUNTIME_DIR) and one to the X server (DISPLAY), closed again at once.
// `platforms` is QT_QPA_PLATFORM as set, possibly a list separated by semicolons; empty means the
// toolkit's own order, Wayland then X. A platform that needs no display (offscreen, a frame buffer)
// is taken to work.
std::optional<QString> whyNoDisplay(const QByteArray& platforms);

} // namespace lumora
