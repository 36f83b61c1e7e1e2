/*
 * Checks how DbusSystemChannel turns D-Bus outcomes into SystemAnswer values, first through the
 * plain mapping of error names and then through whole calls. The calls run without any bus and
 * against a private bus that carries a fake login manager. Requests return a QFuture, so the tests
 * pass each one through awaitReply before looking at the answer. In the private bus test the order
 * counts: the object is exported, one call is made while the service name is still free, and only
 * then is the name taken and the table run.
 */
#include "private_bus.h"
#include "services/system_channel.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDBusContext>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::PrivateBus;
using lanternix::test::waitUntil;

namespace {

// logind's manager as far as the channel uses it: PowerOff answers as the test says.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Empty: accepted.
    QString errorName;
    // Gains one entry per PowerOff call, before the reply is chosen, so refused calls are recorded
    // as well.
    QList<bool> interactiveArguments;

public slots:
    // With an empty errorName the slot just returns and QtDBus sends the normal empty reply.
    // Otherwise sendErrorReply takes the place of that reply, which works only while the slot is
    // being called over D-Bus.
    void PowerOff(bool interactive) {
        interactiveArguments << interactive;
        if (!errorName.isEmpty())
            sendErrorReply(errorName, QStringLiteral("the fake says no"));
    }
};

// A timeout is a non-fatal failure, after which the caller gets a default SystemReply. The checks
// matter because result() would block on an unfinished future and has nothing to return from one
// that finished without a result.
SystemReply awaitReply(QFuture<SystemReply> future) {
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    return future.isFinished() && future.resultCount() > 0 ? future.result() : SystemReply{};
}

TEST(DbusSystemChannelTest, ErrorRepliesMapToAnswers) {
    struct Case {
        const char* error;
        SystemAnswer answer;
    };
    // A refusal counts as the answer "false", a missing service, method or connection as not
    // implemented, and the remaining names, the empty one included, as a platform error.
    const Case cases[] = {
        {"org.freedesktop.DBus.Error.AccessDenied", SystemAnswer::answeredFalse},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
         SystemAnswer::answeredFalse},
        {"org.freedesktop.DBus.Error.ServiceUnknown", SystemAnswer::notImplemented},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", SystemAnswer::notImplemented},
        {"org.freedesktop.DBus.Error.Spawn.ExecFailed", SystemAnswer::notImplemented},
        {"org.freedesktop.DBus.Error.Disconnected", SystemAnswer::notImplemented},
        {"org.freedesktop.DBus.Error.UnknownMethod", SystemAnswer::notImplemented},
        {"org.freedesktop.DBus.Error.NoReply", SystemAnswer::platformError},
        {"org.freedesktop.DBus.Error.Failed", SystemAnswer::platformError},
        {"org.freedesktop.login1.OperationInProgress", SystemAnswer::platformError},
        {"", SystemAnswer::platformError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(DbusSystemChannel::answerForError(QString::fromLatin1(c.error)), c.answer);
    }
}

TEST(DbusSystemChannelTest, WithoutABusShutdownIsNotImplemented) {
    // The machine's system bus as named by the environment: here, nowhere.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    // The temporary channel lives until the end of this statement, so it is still there while
    // awaitReply waits.
    const SystemReply fromEnvironment = awaitReply(DbusSystemChannel().requestShutdown());
    EXPECT_EQ(fromEnvironment.answer, SystemAnswer::notImplemented)
        << fromEnvironment.detail.toStdString();

    // Connection names are shared by the whole process, so each test picks its own and disconnects
    // it at the end.
    DbusSystemChannel nowhere(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("system-channel-nowhere")));
    const SystemReply reply = awaitReply(nowhere.requestShutdown());
    EXPECT_EQ(reply.answer, SystemAnswer::notImplemented);
    EXPECT_FALSE(reply.detail.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("system-channel-nowhere"));
}

TEST(DbusSystemChannelTest, ShutdownAsksLogindWithoutInteraction) {
    PrivateBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    // The fake and the channel get separate connections, so the calls really pass through the bus
    // daemon.
    QDBusConnection server = bus.connect(QStringLiteral("logind"));
    FakeLogind logind;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                      QDBusConnection::ExportAllSlots));
    DbusSystemChannel channel(bus.connect(QStringLiteral("receiver")));

    // Nobody owns logind's name yet.
    EXPECT_EQ(awaitReply(channel.requestShutdown()).answer, SystemAnswer::notImplemented);
    // The call above never reached the fake, so its argument list is still empty here and the
    // final count depends only on the table.
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.login1")));

    struct Case {
        QString errorName;
        SystemAnswer answer;
    };
    const Case cases[] = {
        {{}, SystemAnswer::answeredTrue},
        {QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), SystemAnswer::answeredFalse},
        {QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
         SystemAnswer::answeredFalse},
        {QStringLiteral("org.freedesktop.login1.BlockedByInhibitor"), SystemAnswer::platformError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorName.toStdString());
        logind.errorName = c.errorName;
        const SystemReply reply = awaitReply(channel.requestShutdown());
        EXPECT_EQ(reply.answer, c.answer);
        // Detail text is present exactly when the call was refused.
        EXPECT_EQ(reply.detail.isEmpty(), c.errorName.isEmpty());
    }
    // Four cases must leave four entries, all false: one PowerOff per request, none of them asking
    // for interaction.
    EXPECT_EQ(logind.interactiveArguments, QList<bool>(std::size(cases), false));
}

TEST(DbusSystemChannelTest, ExitEndsTheEventLoop) {
    DbusSystemChannel channel(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("system-channel-exit")));
    const SystemReply reply = awaitReply(channel.requestExit());
    EXPECT_EQ(reply.answer, SystemAnswer::answeredTrue);
    // The exit was queued: the next event loop ends at once with code 0.
    QTimer guard;
    // Keeps a lost exit from hanging the test: after 5000 ms the loop ends with code 1, and the
    // comparison with 0 fails.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("system-channel-exit"));
}

} // namespace

#include "system_channel_test.moc"
