/*
 * Drives KeepScreenOn through acquire and release, and checks what it asks of the desktop, what it
 * reports and what it logs. FakeScreenSaver and FakePortal are exported on a private D-Bus, where
 * they record the calls that reach them, while PlatformLog catches the log lines. Answers come
 * over the bus, so the tests wait for a state or a log line before checking the rest. DISPLAY is
 * the other input: several tests unset it to keep X out of the result, and the last one points it
 * at an Xvfb server with no bus at all.
 */
#include "private_bus.h"
#include "services/keep_screen_on.h"
#include "support/wait.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

using namespace lumora;
using lanternix::test::PrivateBus;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

// The reason follows this text and varies with the cause, so tests match the start of the line and
// look at the rest separately.
const QString kFailurePrefix =
    QStringLiteral("enabling the keep-screen-on service failed; continuing without it: ");

// The desktop's screensaver as far as keep-screen-on uses it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Each entry is "application|reason", so a test can check the reason by the tail "|Projecting"
    // whatever the application is called.
    QStringList inhibitions;
    QList<uint> released;

public slots:
    // The cookie is fixed, so tests can look for 42 both among the released cookies and in the
    // text that names the holder.
    uint Inhibit(const QString& application, const QString& reason) {
        inhibitions << application + QLatin1Char('|') + reason;
        return 42;
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

// The desktop portal's inhibition as far as keep-screen-on uses it: Inhibit answers the path of a
// request object that the caller closes to end the inhibition, and on which the portal says
// Response when the inhibition ends against the caller's will.
class FakePortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    // Goes to true once and is not reset, so each case needs a FakePortal of its own.
    bool closed = false;
public slots:
    void Close() { closed = true; }
};

// QDBusContext gives Inhibit the message it is answering, and through it the caller's bus name.
// That message exists only while a call from the bus is being handled.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    struct Call {
        QString window;
        uint flags;
        QVariantMap options;
    };
    QList<Call> calls;
    // Empty until Inhibit has been called; endWith sends its signal from this path, so it needs an
    // Inhibit before it.
    QString handle;
    FakePortalRequest request;

    // Ends the inhibition from the portal's side.
    void endWith(uint response) {
        QDBusMessage signal = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // A uint and a string-to-variant map make up the signal's signature, ua{sv}; a receiver
        // connected for those types would not be matched by others.
        signal << response << QVariantMap();
        m_bus.send(signal);
    }

public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options) {
        calls << Call{window, flags, options};
        // The path that the portal's documentation gives: the caller's unique name without its
        // colon, dots as underscores, and the caller's token.
        QString sender = message().service().mid(1);
        // A caller ":1.7" with the token "abc" becomes "1.7", then "1_7", and its handle ends in
        // "/request/1_7/abc".
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                     .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // Exported before the reply goes out, so the caller can close the request as soon as it
        // learns the path.
        m_bus.registerObject(handle, &request, QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(handle);
    }

private:
    QDBusConnection m_bus;
};

// The warnings (and, apart, the info lines) of the platform category while a test runs.
class PlatformLog {
public:
    PlatformLog() {
        // Set before the handler is installed, so that the first message already finds its object.
        // There is one such pointer, so only one PlatformLog may live at a time.
        s_self = this;
        m_previous = qInstallMessageHandler(&PlatformLog::handle);
    }
    ~PlatformLog() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList lines;
    QStringList info;

private:
    // Replaces the previous handler rather than passing messages on: other categories, and
    // platform messages that are neither warning nor info, are dropped while the log lives.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!s_self || !context.category || QByteArray(context.category) != "lanternix.platform")
            return;
        if (type == QtWarningMsg)
            s_self->lines << message;
        else if (type == QtInfoMsg)
            s_self->info << message;
    }
    // Qt takes a plain function as message handler, with no room for user data, so the object is
    // reached through a static pointer.
    static inline PlatformLog* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
};

TEST(KeepScreenOnTest, WithoutABusItSaysSoOnceAndCarriesOn) {
    // Nor an X server to fall back on.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    PlatformLog log;
    {
        KeepScreenOn keep(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("keep-screen-nowhere")));
        keep.acquire();
        // A second acquire on the same failed bus must not add a second warning; the line count
        // below checks that.
        keep.acquire();
        settle(20);
        EXPECT_FALSE(keep.isActive());
        keep.release();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-screen-nowhere"));
    // Put back before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would run without DISPLAY.
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(kFailurePrefix));
    // Something must follow the prefix: a warning without a reason would fail here.
    EXPECT_GT(log.lines[0].size(), kFailurePrefix.size());
}

TEST(KeepScreenOnTest, ABusWithoutTheServiceIsNoFailureEither) {
    PrivateBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    PlatformLog log;
    KeepScreenOn keep(bus.connect(QStringLiteral("receiver")));
    keep.acquire();
    ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }));
    EXPECT_TRUE(log.lines[0].startsWith(kFailurePrefix));
    // The bus daemon itself answers a call to a name that nobody owns, with the error
    // org.freedesktop.DBus.Error.ServiceUnknown.
    EXPECT_TRUE(log.lines[0].contains(QLatin1String("ServiceUnknown")))
        << log.lines[0].toStdString();
    EXPECT_FALSE(keep.isActive());
}

TEST(KeepScreenOnTest, InhibitsUntilReleased) {
    PrivateBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection server = bus.connect(QStringLiteral("screensaver"));
    FakeScreenSaver screenSaver;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                      QDBusConnection::ExportAllSlots));
    // The name is taken after the object is in place, so whoever sees the service on the bus also
    // finds the object behind it.
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    struct Case {
        const char* name;
        // Release before the service has answered.
        bool releaseAtOnce;
    };
    for (const Case c : {Case{"held, then released", false}, Case{"released on the way", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one fake service, so what the first one recorded must go before the
        // second one counts.
        screenSaver.inhibitions.clear();
        screenSaver.released.clear();
        PlatformLog log;
        // Held by pointer so that the first case can destroy it in the middle of the test.
        auto keep = std::make_unique<KeepScreenOn>(bus.connect(QStringLiteral("receiver")));
        keep->acquire();
        if (c.releaseAtOnce) {
            // The cookie that arrives afterwards is given straight back.
            keep->release();
        } else {
            ASSERT_TRUE(waitUntil([&] { return keep->isActive(); }));
            EXPECT_TRUE(screenSaver.inhibitions[0].endsWith(QLatin1String("|Projecting")));
            EXPECT_TRUE(screenSaver.released.isEmpty());
            // Destruction releases.
            keep.reset();
        }
        ASSERT_TRUE(waitUntil([&] { return !screenSaver.released.isEmpty(); }));
        // One cookie, given back exactly once, in both cases: neither a leak nor a double release
        // passes.
        EXPECT_EQ(screenSaver.released, QList<uint>{42});
        EXPECT_EQ(screenSaver.inhibitions.size(), 1);
        // In the held case the pointer is null by now and the check ends there; in the other the
        // object still lives and must not have become active through the late answer.
        EXPECT_FALSE(keep && keep->isActive());
        // This bus has no portal, which must not cause a warning when the screensaver service
        // answers.
        EXPECT_TRUE(log.lines.isEmpty());
    }
}

// Which of the desktop's two services are there decides what holds the screen on: each one
// present is used, and the log's one line names them, most preferred first.
TEST(KeepScreenOnTest, ThePortalAndTheScreensaverServiceAreEachHeldWhereThere) {
    struct Case {
        const char* name;
        bool portal;
        bool screenSaver;
        QStringList held;
    };
    const QString portal =
        QStringLiteral("the desktop portal (org.freedesktop.portal.Inhibit, idle)");
    // The cookie in the text is the one that FakeScreenSaver hands out.
    const QString screenSaver =
        QStringLiteral("the desktop screensaver service (org.freedesktop.ScreenSaver, cookie 42)");
    const Case cases[] = {
        {"a portal only, as a bare GNOME session", true, false, {portal}},
        {"both, as GNOME with its screensaver proxy", true, true, {portal, screenSaver}},
    };
    // Nor an X server to add to the list.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so no service registered by the previous case is still there.
        PrivateBus bus;
        if (!bus.isUp())
            GTEST_SKIP() << "dbus-daemon is not available";
        QDBusConnection server = bus.connect(QStringLiteral("desktop"));
        FakePortal fakePortal(server);
        FakeScreenSaver fakeScreenSaver;
        if (c.portal) {
            ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                              &fakePortal, QDBusConnection::ExportAllSlots));
            ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        }
        if (c.screenSaver) {
            ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              &fakeScreenSaver, QDBusConnection::ExportAllSlots));
            ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        }
        PlatformLog log;
        {
            // The inner scope destroys the object without a release call, so the checks after it
            // see what destruction alone gives back.
            KeepScreenOn keep(bus.connect(QStringLiteral("receiver")));
            keep.acquire();
            ASSERT_TRUE(waitUntil([&] { return !log.info.isEmpty(); }));
            // The order counts as well: with both services present the portal comes first.
            EXPECT_EQ(keep.holders(), c.held);
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
            EXPECT_TRUE(log.info[0].startsWith(QStringLiteral("keep-screen-on: held by ") +
                                               c.held.join(QStringLiteral(", "))))
                << log.info[0].toStdString();
            // The portal is there in both cases, so one call is expected each time, also when the
            // screensaver service is held beside it.
            ASSERT_EQ(fakePortal.calls.size(), 1);
            EXPECT_EQ(fakePortal.calls[0].flags, KeepScreenOn::kPortalIdleFlag);
            EXPECT_EQ(fakePortal.calls[0].window, QString());
            EXPECT_EQ(fakePortal.calls[0].options.value("reason").toString(), "Projecting");
            EXPECT_FALSE(fakePortal.request.closed);
        }
        // Given back with the object: the portal's request is closed.
        EXPECT_TRUE(waitUntil([&] { return fakePortal.request.closed; }));
        EXPECT_EQ(fakeScreenSaver.released.size(), c.screenSaver ? 1 : 0);
    }
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

// The portal may end the inhibition on its own (a refusal of the desktop's): with nothing else
// holding the screen on, the log says so plainly.
TEST(KeepScreenOnTest, APortalThatEndsTheInhibitionIsSaidSo) {
    PrivateBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    QDBusConnection server = bus.connect(QStringLiteral("desktop"));
    FakePortal fakePortal(server);
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                      &fakePortal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    PlatformLog log;
    KeepScreenOn keep(bus.connect(QStringLiteral("receiver")));
    QList<bool> changes;
    // Connected before acquire, so that the change to active is recorded too.
    QObject::connect(&keep, &KeepScreenOn::activeChanged, [&](bool active) { changes << active; });
    keep.acquire();
    ASSERT_TRUE(waitUntil([&] { return keep.isActive(); }));
    // Being active here means that the portal has answered, so the fake has a handle to signal on.
    // The 2 comes back in the expected warning as "(response 2)".
    fakePortal.endWith(2);
    ASSERT_TRUE(waitUntil([&] { return !keep.isActive(); }));
    // One change up and one down: a repeated signal for an unchanged state would fail here.
    EXPECT_EQ(changes, (QList<bool>{true, false}));
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines[0], QStringLiteral("keep-screen-on: nothing holds the screen on any more: "
                                           "the portal ended the inhibition (response 2)"));
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

} // namespace

#include "keep_screen_on_test.moc"

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

// The screensaver state of an X server, on a connection of the test's own.
class XServerProbe {
public:
    // XOpenDisplay gives null when no server answers under that name. Check open() before the
    // other methods, which use the connection unchecked.
    explicit XServerProbe(const QByteArray& name) : m_display(XOpenDisplay(name.constData())) {}
    ~XServerProbe() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool open() const { return m_display != nullptr; }
    // Blanks after one idle second unless something holds it off.
    void blankAfterOneSecond() {
        XSetScreenSaver(m_display, 1, 0, DontPreferBlanking, AllowExposures);
        // Xlib buffers requests; XSync sends this one and waits until the server has handled it,
        // so the timeout is in force on return.
        XSync(m_display, False);
    }
    bool screenSaverOn() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info);
        const bool on = info->state == ScreenSaverOn;
        XFree(info);
        return on;
    }

private:
    Display* m_display;
};

} // namespace

TEST(KeepScreenOnTest, OnABareXServerTheScreensaverIsHeldOff) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    // The server picks a free display and tells which: tests running beside this one start
    // servers of their own.
    QProcess xvfb;
    // With "-displayfd 1" the server writes its display number to standard output, where QProcess
    // can read it.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "320x240x24"});
    ASSERT_TRUE(xvfb.waitForStarted());
    QByteArray announced;
    // The number may arrive in pieces, so reading goes on to the newline. Ten seconds without
    // output end the loop, and the number check below then fails.
    while (!announced.contains('\n') && xvfb.waitForReadyRead(10000))
        announced += xvfb.readAllStandardOutput();
    bool numbered = false;
    const int number = announced.trimmed().toInt(&numbered);
    ASSERT_TRUE(numbered) << announced.toStdString();
    // An announced "5\n" is trimmed to 5 and gives the display name ":5".
    const QByteArray name = ":" + QByteArray::number(number);
    std::unique_ptr<XServerProbe> probe;
    // Each try makes a new probe, since one whose connection failed stays closed.
    ASSERT_TRUE(waitUntil([&] {
        probe = std::make_unique<XServerProbe>(name);
        return probe->open();
    }));
    probe->blankAfterOneSecond();
    const QByteArray previous = qgetenv("DISPLAY");
    // KeepScreenOn finds the server through the environment; the probe was given the name
    // directly.
    qputenv("DISPLAY", name);
    {
        // No desktop session: no bus.
        KeepScreenOn keep(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("keep-screen-bare-x")));
        keep.acquire();
        ASSERT_TRUE(waitUntil([&] { return keep.isActive(); }));
        // More than twice the one-second timeout, so the screensaver would have come on by now if
        // it were not held off.
        settle(2'500);
        EXPECT_FALSE(probe->screenSaverOn()) << "held off while the program runs";
        keep.release();
        // Checked without waiting: release must take effect on the state at once, unlike acquire.
        EXPECT_FALSE(keep.isActive());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-screen-bare-x"));
    // Also proves the check above: the server does blank once the hold is gone, so it was the hold
    // that kept the screensaver off.
    EXPECT_TRUE(waitUntil([&] { return probe->screenSaverOn(); })) << "given back at the end";
    qputenv("DISPLAY", previous);
    // An empty DISPLAY is not the same as none, so a variable that was not set is removed again.
    if (previous.isEmpty())
        qunsetenv("DISPLAY");
    // The probe's connection is closed while the server still runs; Xlib ends the whole process
    // when it finds a connection broken.
    probe.reset();
    xvfb.terminate();
    xvfb.waitForFinished();
}
