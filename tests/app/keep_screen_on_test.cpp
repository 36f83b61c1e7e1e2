#include "private_bus.h"
#include "services/keep_screen_on.h"
#include "support/wait.h"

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

const QString kFailurePrefix =
    QStringLiteral("enabling the keep-screen-on service failed; continuing without it: ");

// The desktop's screensaver as far as keep-screen-on uses it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList inhibitions;
    QList<uint> released;

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        inhibitions << application + QLatin1Char('|') + reason;
        return 42;
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

// The warnings of the platform category while a test runs.
class PlatformLog {
public:
    PlatformLog() {
        s_lines = &lines;
        m_previous = qInstallMessageHandler(&PlatformLog::handle);
    }
    ~PlatformLog() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (s_lines && type == QtWarningMsg && context.category &&
            QByteArray(context.category) == "lanternix.platform")
            *s_lines << message;
    }
    static inline QStringList* s_lines = nullptr;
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
        keep.acquire();
        settle(20);
        EXPECT_FALSE(keep.isActive());
        keep.release();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-screen-nowhere"));
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(kFailurePrefix));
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
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    struct Case {
        const char* name;
        // Release before the service has answered.
        bool releaseAtOnce;
    };
    for (const Case c : {Case{"held, then released", false}, Case{"released on the way", true}}) {
        SCOPED_TRACE(c.name);
        screenSaver.inhibitions.clear();
        screenSaver.released.clear();
        PlatformLog log;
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
        EXPECT_EQ(screenSaver.released, QList<uint>{42});
        EXPECT_EQ(screenSaver.inhibitions.size(), 1);
        EXPECT_FALSE(keep && keep->isActive());
        EXPECT_TRUE(log.lines.isEmpty());
    }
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
    explicit XServerProbe(const QByteArray& name) : m_display(XOpenDisplay(name.constData())) {}
    ~XServerProbe() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool open() const { return m_display != nullptr; }
    // Blanks after one idle second unless something holds it off.
    void blankAfterOneSecond() {
        XSetScreenSaver(m_display, 1, 0, DontPreferBlanking, AllowExposures);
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
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "320x240x24"});
    ASSERT_TRUE(xvfb.waitForStarted());
    QByteArray announced;
    while (!announced.contains('\n') && xvfb.waitForReadyRead(10000))
        announced += xvfb.readAllStandardOutput();
    bool numbered = false;
    const int number = announced.trimmed().toInt(&numbered);
    ASSERT_TRUE(numbered) << announced.toStdString();
    const QByteArray name = ":" + QByteArray::number(number);
    std::unique_ptr<XServerProbe> probe;
    ASSERT_TRUE(waitUntil([&] {
        probe = std::make_unique<XServerProbe>(name);
        return probe->open();
    }));
    probe->blankAfterOneSecond();
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", name);
    {
        // No desktop session: no bus.
        KeepScreenOn keep(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("keep-screen-bare-x")));
        keep.acquire();
        ASSERT_TRUE(waitUntil([&] { return keep.isActive(); }));
        settle(2'500);
        EXPECT_FALSE(probe->screenSaverOn()) << "held off while the program runs";
        keep.release();
        EXPECT_FALSE(keep.isActive());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-screen-bare-x"));
    EXPECT_TRUE(waitUntil([&] { return probe->screenSaverOn(); })) << "given back at the end";
    qputenv("DISPLAY", previous);
    if (previous.isEmpty())
        qunsetenv("DISPLAY");
    probe.reset();
    xvfb.terminate();
    xvfb.waitForFinished();
}
