/*
 * Asks logind over D-Bus to power the computer off, or ends the Qt event loop, and reports either
 * outcome as a future holding a SystemReply. Outcomes known at once come back as finished futures;
 * a shutdown that reaches the bus is completed later by a call watcher, so the event loop must be
 * running for the answer to arrive. Bus errors are sorted by name into refused, unavailable or
 * failed.
 */
#include "services/system_channel.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPromise>
#include <memory>

Q_LOGGING_CATEGORY(lumora::lcPlatform, "lanternix.platform")

namespace lumora {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

// Wraps an outcome that is already known in a finished future, so callers handle immediate and
// delayed answers alike.
QFuture<SystemReply> answered(SystemAnswer answer, QString detail = {}) {
    return QtFuture::makeReadyFuture(SystemReply{answer, std::move(detail)});
}

QString describe(const QDBusError& error) {
    return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

QString systemAnswerName(SystemAnswer answer) {
    switch (answer) {
    case SystemAnswer::answeredTrue:
        return QStringLiteral("true");
    case SystemAnswer::answeredFalse:
        return QStringLiteral("false");
    case SystemAnswer::platformError:
        return QStringLiteral("platform error");
    case SystemAnswer::notImplemented:
        return QStringLiteral("not implemented");
    }
    // Reached only by a value outside the enumeration. With no default case above, compilers can
    // warn when a new answer is left without a name.
    return QStringLiteral("unknown");
}

DbusSystemChannel::DbusSystemChannel(QDBusConnection systemBus) : m_bus(std::move(systemBus)) {}

SystemAnswer DbusSystemChannel::answerForError(const QString& errorName) {
    static const QString dbus = QStringLiteral("org.freedesktop.DBus.Error.");
    // Only the standard D-Bus errors are told apart by name. An error from another namespace, such
    // as one of logind's own, counts as a failure of the platform.
    if (!errorName.startsWith(dbus))
        return SystemAnswer::platformError;
    const QString name = errorName.mid(dbus.size());
    // Policy said no; without interaction nobody can be asked to authorise it.
    if (name == QLatin1String("AccessDenied") ||
        name == QLatin1String("InteractiveAuthorizationRequired"))
        return SystemAnswer::answeredFalse;
    // Nothing here that could shut the computer down.
    static const QStringList absent{
        QStringLiteral("ServiceUnknown"), QStringLiteral("NameHasNoOwner"),
        QStringLiteral("NoServer"),       QStringLiteral("Disconnected"),
        QStringLiteral("NoNetwork"),      QStringLiteral("UnknownMethod"),
        QStringLiteral("UnknownObject"),  QStringLiteral("UnknownInterface"),
    };
    // Spawn errors form a family with varying endings, so they are matched by prefix: a name like
    // "Spawn.ServiceNotFound" means that the service could not be started.
    if (absent.contains(name) || name.startsWith(QLatin1String("Spawn.")))
        return SystemAnswer::notImplemented;
    // Other standard errors end here, among them "NoReply" when the time limit passes.
    return SystemAnswer::platformError;
}

QFuture<SystemReply> DbusSystemChannel::requestShutdown() {
    if (!m_bus.isConnected()) {
        const QString detail = QStringLiteral("no system bus: ") + describe(m_bus.lastError());
        qCInfo(lcPlatform).noquote() << "shutdown request:" << detail;
        return answered(SystemAnswer::notImplemented, detail);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                       QStringLiteral("PowerOff"));
    // Not interactive: a receiver behind a projector has nobody at hand to type a password.
    call << false;
    // The call returns at once and the watcher reports the end. It has no parent, so the handler
    // below must dispose of it.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kShutdownTimeoutMs));
    // Shared with the handler because the promise must outlive this function. A promise destroyed
    // before it finishes would cancel the caller's future.
    auto promise = std::make_shared<QPromise<SystemReply>>();
    promise->start();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, promise](QDBusPendingCallWatcher*) {
                         // Deletion is deferred because the watcher is still emitting the signal
                         // that runs this handler.
                         watcher->deleteLater();
                         // PowerOff returns no value, so a reply without an error is itself the
                         // acceptance.
                         SystemReply reply{SystemAnswer::answeredTrue, {}};
                         if (watcher->isError()) {
                             const QDBusError error = watcher->error();
                             reply = {answerForError(error.name()), describe(error)};
                         }
                         qCInfo(lcPlatform).noquote()
                             << "shutdown request answered" << systemAnswerName(reply.answer)
                             << reply.detail;
                         // The result must be added before finish(), since a finished promise
                         // takes no more results.
                         promise->addResult(reply);
                         promise->finish();
                     });
    return promise->future();
}

QFuture<SystemReply> DbusSystemChannel::requestExit() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return answered(SystemAnswer::notImplemented, QStringLiteral("no application object"));
    // Queued, so that the caller finishes its own step (and this answer arrives) before the event
    // loop ends.
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    // The answer is true before the exit has run: it confirms that the exit is queued, not that
    // the loop has ended.
    return answered(SystemAnswer::answeredTrue);
}

} // namespace lumora
