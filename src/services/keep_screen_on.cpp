/*
 * Asks four mechanisms to keep the display on and holds whichever of them agree. acquire() starts
 * the Wayland and X ones on the spot and sends two D-Bus calls whose answers come later through
 * the event loop; each answer stores a handle or an error text and then runs updateActive() and
 * report(). An answer can arrive after release(), so the handlers check m_wanted and hand a late
 * grant straight back. Held state lives in m_wayland, m_portalHandle, m_cookie and m_x, and both
 * isActive() and the log texts are derived from these.
 */
#include "services/keep_screen_on.h"

#include "services/system_channel.h"
#include "services/wayland_idle_inhibit.h"
#include "services/x_screen_saver.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <utility>

namespace lumora {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");

const QString kReason = QStringLiteral("Projecting");

QString describe(const QDBusError& error) {
    return error.name() + QStringLiteral(": ") + error.message();
}

// Falls back to a fixed name so that the screensaver service is not handed an empty application
// name.
QString applicationName() {
    return QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Lanternix")
                                                         : QCoreApplication::applicationName();
}

} // namespace

KeepScreenOn::KeepScreenOn(QDBusConnection sessionBus, wl_display* wayland, QObject* parent)
    : QObject(parent), m_bus(std::move(sessionBus)), m_waylandDisplay(wayland) {}

// When something is still held, release() emits activeChanged(false) from here, so connected slots
// can run while this object is being destroyed.
KeepScreenOn::~KeepScreenOn() {
    release();
}

void KeepScreenOn::acquire() {
    if (m_wanted)
        return;
    m_wanted = true;
    startWayland();
    startPortal();
    startScreenSaver();
    startX();
    // X, or Wayland with a surface already set, can hold the screen by now, so activeChanged(true)
    // may be emitted from inside acquire().
    updateActive();
    report(false);
    // Fires after 2000 + 1000 = 3000 ms, when both bus calls have answered or run into their 2000
    // ms limit. Having this object as context keeps the timer from firing after destruction, and
    // report() ignores it once m_wanted is false.
    QTimer::singleShot(kReportAfterMs, this, [this] { report(true); });
}

void KeepScreenOn::release() {
    if (!m_wanted)
        return;
    // Cleared first because calls still on their way are not cancelled: their handlers see the
    // flag and give the grant back.
    m_wanted = false;
    if (m_wayland) {
        m_wayland.reset();
        qCInfo(lcPlatform) << "keep-screen-on: Wayland idle inhibitor given back";
    }
    if (m_portalHandle) {
        // The member is emptied before the request is closed, so the handle cannot be closed a
        // second time.
        closePortalRequest(*std::exchange(m_portalHandle, std::nullopt));
        qCInfo(lcPlatform) << "keep-screen-on: desktop portal inhibition given back";
    }
    if (m_cookie)
        uninhibit(*std::exchange(m_cookie, std::nullopt));
    if (m_x) {
        // The description has to be read before the reset destroys the object that supplies it.
        const QString restored = m_x->restoring();
        m_x.reset();
        qCInfo(lcPlatform).noquote() << "keep-screen-on: " + restored + " given back";
    }
    // Runs once, after all four are gone, so listeners get one activeChanged(false) and not one
    // for each mechanism.
    updateActive();
}

void KeepScreenOn::setWaylandSurface(wl_surface* surface) {
    // Kept even when there is no inhibitor yet: startWayland() passes it on at the next acquire().
    m_surface = surface;
    if (!m_wayland)
        return;
    m_wayland->setSurface(surface);
    qCDebug(lcPlatform) << "keep-screen-on: Wayland idle inhibitor"
                        << (surface ? "on the projection window's new surface"
                                    : "waits for the projection window to be shown again");
    // The inhibitor counts only while inhibiting() is true, so a new surface can change the
    // overall state and can also end the wait that holds back the log line.
    updateActive();
    report(false);
}

bool KeepScreenOn::isActive() const {
    // An existing Wayland inhibitor is not enough, as it may have no shown window to act on; the
    // other three count as soon as their member is set.
    return (m_wayland && m_wayland->inhibiting()) || m_portalHandle || m_cookie || m_x;
}

QStringList KeepScreenOn::holders() const {
    QStringList held;
    if (m_wayland && m_wayland->inhibiting())
        held << QStringLiteral("the Wayland compositor's idle inhibitor "
                               "(zwp_idle_inhibit_manager_v1) on the projection window");
    if (m_portalHandle)
        held << QStringLiteral("the desktop portal (org.freedesktop.portal.Inhibit, idle)");
    if (m_cookie)
        held << QStringLiteral("the desktop screensaver service (org.freedesktop.ScreenSaver, "
                               "cookie %1)")
                    .arg(*m_cookie);
    if (m_x)
        held << m_x->description();
    return held;
}

// --- the ways ------------------------------------------------------------------------------

void KeepScreenOn::startWayland() {
    // Yields either an inhibitor or an error text; unavailable() reads the text only while
    // m_wayland is null.
    WaylandIdleInhibit::Started started = WaylandIdleInhibit::start(m_waylandDisplay);
    m_wayland = std::move(started.inhibit);
    m_waylandError = started.error;
    if (m_wayland && m_surface)
        m_wayland->setSurface(m_surface);
}

void KeepScreenOn::startPortal() {
    // Returning before m_portalPending is set means report() does not wait for an answer that
    // cannot come.
    if (!m_bus.isConnected())
        return;
    // The portal answers on a request object whose path follows from our bus name and a token
    // of ours: listening there before asking catches an answer that comes at once.
    static int s_tokens = 0;
    // The counter is shared by all instances, so two requests on one connection do not end up with
    // the same path.
    const QString token = QStringLiteral("lanternix%1").arg(++s_tokens);
    // A bus name of ":1.42" loses its colon and becomes "1_42", which gives the path
    // /org/freedesktop/portal/desktop/request/1_42/lanternix1 for the first token.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_portalExpected =
        kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    m_bus.connect(kPortalService, m_portalExpected, kPortalRequest, QStringLiteral("Response"),
                  this, SLOT(onPortalResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInhibit,
                                                       QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("reason"), kReason}};
    // No window identifier: the inhibition is the application's, not one window's.
    call << QString() << kPortalIdleFlag << options;
    // Both flags describe this request alone: pending holds back the log line, and a Response left
    // over from an earlier request must not count as the end of this one.
    m_portalPending = true;
    m_portalEnded = false;
    // The time limit turns a silent portal into an error reply, so the pending flag is cleared in
    // that case too. The watcher is a child of this object and goes with it.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            onPortalAnswer(std::nullopt, describe(reply.error()));
        else
            onPortalAnswer(reply.value().path(), {});
    });
}

void KeepScreenOn::onPortalAnswer(std::optional<QString> handle, const QString& error) {
    m_portalPending = false;
    if (!handle) {
        m_portalError = error;
    } else if (!m_wanted || m_portalEnded) {
        // Released while the request was on its way, or ended by the portal before its answer.
        closePortalRequest(*handle);
    } else {
        if (*handle != m_portalExpected) {
            // An older portal that picks its own path: listen there instead.
            m_bus.disconnect(kPortalService, m_portalExpected, kPortalRequest,
                             QStringLiteral("Response"), this,
                             SLOT(onPortalResponse(uint, QVariantMap)));
            // Keeps m_portalExpected naming the path that is listened on.
            m_portalExpected = *handle;
            m_bus.connect(kPortalService, *handle, kPortalRequest, QStringLiteral("Response"), this,
                          SLOT(onPortalResponse(uint, QVariantMap)));
        }
        // From here on the portal counts as holding the screen, and a later Response takes the
        // path in onPortalResponse() that drops the handle.
        m_portalHandle = handle;
    }
    updateActive();
    report(false);
}

void KeepScreenOn::onPortalResponse(uint response, const QVariantMap&) {
    // The portal answers on the request only when the inhibition did not come about (or ended).
    if (response == 0)
        return;
    m_portalError = QStringLiteral("the portal ended the inhibition (response %1)").arg(response);
    // A Response can overtake the reply to the Inhibit call. No handle is stored then, so the flag
    // is what tells onPortalAnswer() to close the request and not keep it.
    m_portalEnded = true;
    if (!m_portalHandle)
        return;
    m_portalHandle.reset();
    updateActive();
    // Warns only if the summary line is already out and nothing else holds the screen. Before
    // that, the summary itself gives m_portalError as the reason.
    if (m_reported && !isActive())
        qCWarning(lcPlatform).noquote()
            << "keep-screen-on: nothing holds the screen on any more: " + m_portalError;
    report(false);
}

void KeepScreenOn::closePortalRequest(const QString& handle) {
    // Stops listening first, so that whatever the portal still sends for this request no longer
    // reaches onPortalResponse().
    m_bus.disconnect(kPortalService, handle, kPortalRequest, QStringLiteral("Response"), this,
                     SLOT(onPortalResponse(uint, QVariantMap)));
    if (!m_bus.isConnected())
        return;
    // Not waited for: the portal also ends an inhibition when its holder leaves the bus.
    const QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, handle, kPortalRequest,
                                                             QStringLiteral("Close"));
    // send() only queues the message: false means that it did not go out, not that the portal
    // refused it.
    if (!m_bus.send(call))
        qCDebug(lcPlatform).noquote()
            << "keep-screen-on portal release not sent:" << m_bus.lastError().message();
}

void KeepScreenOn::startScreenSaver() {
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("Inhibit"));
    // The interface fixes the order: application name first, then the reason.
    call << applicationName() << kReason;
    m_screenSaverPending = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<quint32> reply = *watcher;
        if (reply.isError())
            onScreenSaverAnswer(std::nullopt, describe(reply.error()));
        else
            onScreenSaverAnswer(reply.value(), {});
    });
}

void KeepScreenOn::onScreenSaverAnswer(std::optional<quint32> cookie, const QString& error) {
    m_screenSaverPending = false;
    // Tests whether there is a cookie, not its value, so a cookie of 0 is kept like any other
    // number.
    if (!cookie)
        m_screenSaverError = error;
    else if (!m_wanted)
        uninhibit(*cookie); // released while the request was on its way
    else
        m_cookie = cookie;
    updateActive();
    report(false);
}

void KeepScreenOn::uninhibit(quint32 cookie) {
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("UnInhibit"));
    // Must stay a quint32: Qt derives the D-Bus argument type from it, and UnInhibit expects the
    // same unsigned 32-bit type that Inhibit returned.
    call << cookie;
    // Not waited for: the service also lets go of an inhibition when its holder leaves the bus.
    if (!m_bus.send(call))
        qCDebug(lcPlatform).noquote()
            << "keep-screen-on release not sent:" << m_bus.lastError().message();
}

void KeepScreenOn::startX() {
    // Answers at once with a suspension or an error text, so X needs no pending flag.
    XScreenSaverSuspension::Started x = XScreenSaverSuspension::start();
    m_x = std::move(x.suspension);
    m_xError = x.error;
}

// --- what the log says ---------------------------------------------------------------------

QStringList KeepScreenOn::unavailable() const {
    QStringList why;
    if (!m_wayland)
        why << QStringLiteral("Wayland idle inhibitor: ") + m_waylandError;
    else if (!m_wayland->inhibiting())
        why << QStringLiteral("Wayland idle inhibitor: the projection window is not shown yet");
    // The portal and the screensaver service share this bus, so one entry covers both when it is
    // down.
    if (!m_bus.isConnected()) {
        why << QStringLiteral("desktop portal and screensaver service: no session bus: ") +
                   describe(m_bus.lastError());
    } else {
        if (!m_portalHandle)
            why << QStringLiteral("desktop portal: ") +
                       (m_portalPending ? QStringLiteral("no answer yet") : m_portalError);
        if (!m_cookie)
            why << QStringLiteral("desktop screensaver service: ") +
                       (m_screenSaverPending ? QStringLiteral("no answer yet")
                                             : m_screenSaverError);
    }
    if (!m_x)
        why << QStringLiteral("X screensaver: ") + m_xError;
    return why;
}

void KeepScreenOn::report(bool force) {
    if (m_reported || !m_wanted)
        return;
    // An inhibitor without a shown window is still undecided. If both bus calls answer after 40 ms
    // but the window appears after 5 s, the forced call at 3000 ms writes the line and lists the
    // window as not shown yet.
    const bool waylandWaiting = m_wayland && !m_wayland->inhibiting();
    if (!force && (waylandWaiting || m_portalPending || m_screenSaverPending))
        return;
    // release() does not clear this, so an object writes its summary at most once, even when it is
    // acquired again.
    m_reported = true;
    const QStringList held = holders();
    const QStringList why = unavailable();
    if (held.isEmpty()) {
        qCWarning(lcPlatform).noquote()
            << "enabling the keep-screen-on service failed; continuing without it: " +
                   why.join(QStringLiteral("; "));
        return;
    }
    QString line = QStringLiteral("keep-screen-on: held by ") + held.join(QStringLiteral(", "));
    if (!why.isEmpty())
        line +=
            QStringLiteral(" (not available: ") + why.join(QStringLiteral("; ")) + QLatin1Char(')');
    qCInfo(lcPlatform).noquote() << line;
}

void KeepScreenOn::updateActive() {
    const bool active = isActive();
    // Only a change is announced: if the portal grants first and the screensaver second, the
    // second grant finds true already stored and emits nothing.
    if (active == m_active)
        return;
    // Stored before the signal, so a slot that calls back into this object meets the new state.
    m_active = active;
    emit activeChanged(active);
}

} // namespace lumora
