/*
 * Tests the window systems by really connecting to them, so a failure can be reported in words.
 * whyNoDisplay walks the platform names, lets kindOf sort them and runs the Wayland or X probe;
 * the first success ends the walk, and failures are collected into one text. The probes read their
 * addresses from the environment and keep no connection open.
 */
#include "services/display_probe.h"

#include <QDir>
#include <QLibraryInfo>
#include <QList>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <utility>
#include <wayland-client.h>

// After every Qt header: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <X11/Xlib.h>

namespace lumora {

namespace {

enum class Kind { Wayland, X, Other };

// The Wayland test is a prefix match, so "wayland-egl" counts too, while X needs exactly "xcb"
// once the arguments are cut off: "xcb:arg" gives "xcb".
Kind kindOf(const QByteArray& platform) {
    // A platform may carry arguments after a colon ("xcb:...").
    const QByteArray name = platform.split(':').first().trimmed();
    if (name.startsWith("wayland"))
        return Kind::Wayland;
    if (name == "xcb")
        return Kind::X;
    return Kind::Other;
}

// Whether the toolkit's Wayland platform is installed where it looks for plugins.
bool waylandPluginInstalled() {
    QStringList dirs = QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH"))
                           .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& dir : dirs) {
        // A folder that does not exist lists as empty, so stale entries in QT_PLUGIN_PATH are
        // simply passed over.
        if (!QDir(dir + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

// None when the compositor accepts a connection; otherwise why not.
std::optional<QString> waylandProblem() {
    // A socket handed over by the compositor that started us can be connected only once: it is
    // left to the toolkit.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return std::nullopt;
    // These names serve the messages alone: wl_display_connect(nullptr) reads the same variables
    // itself. With WAYLAND_DISPLAY unset and XDG_RUNTIME_DIR=/run/user/1000, the text says
    // "wayland-0 in /run/user/1000".
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    const QString where =
        name.startsWith('/')
            ? QString::fromLocal8Bit(name)
            : QStringLiteral("%1 in %2")
                  .arg(name.isEmpty() ? QStringLiteral("wayland-0") : QString::fromLocal8Bit(name),
                       qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                           ? QStringLiteral("XDG_RUNTIME_DIR (not set)")
                           : qEnvironmentVariable("XDG_RUNTIME_DIR"));
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return QStringLiteral("no Wayland compositor at %1 (%2)")
            .arg(where, QString::fromLocal8Bit(std::strerror(errno)));
    wl_display_disconnect(display);
    // Checked only after a compositor answered, so a missing plugin gets its own message.
    if (!waylandPluginInstalled())
        return QStringLiteral("a Wayland compositor is at %1, but Qt's Wayland platform is not "
                              "installed (Debian package qt6-wayland)")
            .arg(where);
    return std::nullopt;
}

std::optional<QString> xProblem() {
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return QStringLiteral("no X server (DISPLAY is not set)");
    Display* display = XOpenDisplay(name.constData());
    if (!display)
        return QStringLiteral("cannot open the X display %1").arg(QString::fromLocal8Bit(name));
    XCloseDisplay(display);
    return std::nullopt;
}

} // namespace

std::optional<QString> whyNoDisplay(const QByteArray& platforms) {
    QList<QByteArray> tried;
    for (const QByteArray& platform : platforms.split(';')) {
        if (!platform.trimmed().isEmpty())
            tried << platform.trimmed();
    }
    // Blank parts were dropped, so a value such as " ; " counts as not chosen and gets the default
    // order.
    const bool chosen = !tried.isEmpty();
    if (!chosen)
        tried = {"wayland", "xcb"};
    QStringList problems;
    bool waylandTried = false, xTried = false;
    for (const QByteArray& platform : tried) {
        std::optional<QString> problem;
        switch (kindOf(platform)) {
        case Kind::Other:
            // Ends the whole probe, even after earlier failures: "wayland;offscreen" without a
            // compositor still returns none.
            return std::nullopt;
        case Kind::Wayland:
            // A repeated kind has already failed, or the function would have returned.
            // "wayland;wayland-egl" therefore connects once and reports one problem.
            if (std::exchange(waylandTried, true))
                continue;
            problem = waylandProblem();
            break;
        case Kind::X:
            if (std::exchange(xTried, true))
                continue;
            problem = xProblem();
            break;
        }
        if (!problem)
            return std::nullopt;
        problems << *problem;
    }
    // Both texts go in with a single arg call, so a percent sign inside a problem is not taken for
    // a placeholder.
    return QStringLiteral("no display to show the projection on: %1%2")
        .arg(problems.join(QStringLiteral(", and ")),
             !chosen
                 ? QString()
                 : QStringLiteral(" (QT_QPA_PLATFORM=%1)").arg(QString::fromLocal8Bit(platforms)));
}

} // namespace lumora
