#include "services/keep_screen_on.h"

#include "services/system_channel.h"
#include "services/x_screen_saver.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace lumora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QString describe(const QDBusError& error) {
    return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

KeepScreenOn::KeepScreenOn(QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_bus(std::move(sessionBus)) {}

KeepScreenOn::~KeepScreenOn() {
    release();
}

void KeepScreenOn::acquire() {
    m_wanted = true;
    if (m_cookie || m_pending)
        return;
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no session bus: ") + describe(m_bus.lastError()));
        return;
    }
    const QString app = QCoreApplication::applicationName().isEmpty()
                            ? QStringLiteral("Lanternix")
                            : QCoreApplication::applicationName();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << app << QStringLiteral("Projecting");
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<quint32> reply = *watcher;
        if (reply.isError())
            onInhibitAnswer(std::nullopt, describe(reply.error()));
        else
            onInhibitAnswer(reply.value(), {});
    });
}

void KeepScreenOn::release() {
    m_wanted = false;
    if (m_x) {
        const QString restored = m_x->restoring();
        m_x.reset();
        qCInfo(lcPlatform).noquote() << "keep-screen-on: " + restored + " given back";
        emit activeChanged(false);
    }
    if (!m_cookie)
        return;
    const quint32 cookie = *m_cookie;
    m_cookie.reset();
    uninhibit(cookie);
    emit activeChanged(false);
}

void KeepScreenOn::onInhibitAnswer(std::optional<quint32> cookie, const QString& error) {
    m_pending = false;
    if (!cookie) {
        if (m_wanted)
            fail(error);
        return;
    }
    if (!m_wanted) {
        // Released while the request was on its way.
        uninhibit(*cookie);
        return;
    }
    m_cookie = cookie;
    qCInfo(lcPlatform) << "keep-screen-on: desktop screensaver service (D-Bus), cookie" << *cookie;
    emit activeChanged(true);
}

void KeepScreenOn::uninhibit(quint32 cookie) {
    if (!m_bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    // Not waited for: the service also lets go of an inhibition when its holder leaves the bus.
    if (!m_bus.send(call))
        qCDebug(lcPlatform).noquote()
            << "keep-screen-on release not sent:" << m_bus.lastError().message();
}

void KeepScreenOn::fail(const QString& error) {
    // No desktop to ask: the X server itself, if there is one.
    if (m_wanted && !m_x) {
        XScreenSaverSuspension::Started x = XScreenSaverSuspension::start();
        if (x.suspension) {
            m_x = std::move(x.suspension);
            qCInfo(lcPlatform).noquote() << "keep-screen-on: " + m_x->description() +
                                                " (no desktop screensaver service: " + error + ")";
            emit activeChanged(true);
            return;
        }
        if (m_failureLogged)
            return;
        m_failureLogged = true;
        qCWarning(lcPlatform).noquote()
            << "enabling the keep-screen-on service failed; continuing without it: " + error +
                   "; " + x.error;
        return;
    }
    if (m_failureLogged)
        return;
    m_failureLogged = true;
    qCWarning(lcPlatform).noquote()
        << "enabling the keep-screen-on service failed; continuing without it: " + error;
}

} // namespace lumora
