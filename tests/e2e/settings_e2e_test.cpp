// The settings sheet of the real receiver, driven as a person would: a long press on the running
// window under its own X server, then the keyboard (through the X test extension, so the events
// arrive as from real devices). The port is changed and saved; the receiver then listens on the
// new port and the settings file holds it, with the installation's [Deployment] group kept.

#include "x_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using lanternix::e2e::freePort;
using lanternix::e2e::waitFor;

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);
const QSize kScreen(1280, 720);

lanternix::e2e::XServer* g_x = nullptr;

bool listening(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(300);
}

// Input as from the devices, into whichever window the X server gives it to.
class FakeInput {
public:
    explicit FakeInput(const QString& display)
        : m_display(XOpenDisplay(display.toLatin1().constData())) {}
    ~FakeInput() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const {
        int event, error, major, minor;
        return m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    void longPress(int x, int y, int holdMs) {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XFlush(m_display);
        QThread::msleep(holdMs);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void key(KeySym symbol, bool withControl = false) {
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        if (withControl)
            XTestFakeKeyEvent(m_display, control, True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (withControl)
            XTestFakeKeyEvent(m_display, control, False, CurrentTime);
        XFlush(m_display);
        // The receiver takes its time between keys, as it would from a person.
        QThread::msleep(120);
    }
    void type(const QString& text) {
        for (QChar c : text)
            key(XStringToKeysym(QString(c).toLatin1().constData()));
    }

private:
    Display* m_display;
};

QImage grabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

// The colour of the sheet's card where the projection was.
const QColor kCard(30, 31, 36);

// Starts the receiver on the settings under `config` and waits until it listens on `port` and
// its window shows the logo.
void startReceiver(QProcess& receiver, const QTemporaryDir& config, quint16 port) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", g_x->display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    env.insert("LANG", "C.UTF-8");
    env.insert("LANGUAGE", "en");
    receiver.setProcessEnvironment(env);
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(kBin + "/lanternix", {});
    ASSERT_TRUE(receiver.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return listening(port); }, 20000)) << "never listened";
    // The window covers the screen once something is drawn on it (the logo).
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shot = grabScreen();
            for (int x = 0; x < shot.width(); x += 8) {
                if (shot.pixelColor(x, shot.height() / 2) != QColor(Qt::black))
                    return true;
            }
            return false;
        },
        20000))
        << "the logo never showed";
}

void writeSettings(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile ini(path);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(text);
}

// A long press where the projection is, until the sheet's card rises.
void openSheet(FakeInput& input) {
    input.longPress(kScreen.width() / 2, kScreen.height() / 2, 1500);
    ASSERT_TRUE(waitFor([&] { return grabScreen().pixelColor(170, 400) == kCard; }, 10000))
        << "the settings sheet never opened";
}

} // namespace

TEST(SettingsSheetEndToEnd, LongPressChangePortSave) {
    ASSERT_TRUE(g_x) << "no X server";
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const quint16 oldPort = freePort();
    quint16 newPort = freePort();
    while (newPort == oldPort)
        newPort = freePort();
    const QString iniPath = config.filePath("lanternix/lanternix.ini");
    writeSettings(iniPath, QStringLiteral("[General]\nPort=%1\n[Deployment]\nRelayHost=127.0.0.1\n"
                                          "DirectoryUrl=https://127.0.0.1:9/api/v1/users/list\n")
                               .arg(oldPort)
                               .toUtf8());
    QProcess receiver;
    startReceiver(receiver, config, oldPort);
    if (HasFatalFailure())
        return;
    FakeInput input(g_x->display());
    ASSERT_TRUE(input.ok()) << "no X test extension";
    openSheet(input);
    if (HasFatalFailure())
        return;

    // Search, open the one tile found, replace the port, close the section, go to Save, press it.
    input.type("tcp");
    input.key(XK_Tab);
    input.key(XK_Return);
    input.key(XK_Tab);
    input.key(XK_a, true);
    input.type(QString::number(newPort));
    input.key(XK_Return);
    input.key(XK_Tab);
    input.key(XK_Tab);
    input.key(XK_Return);

    EXPECT_TRUE(waitFor([&] { return listening(newPort); }, 20000))
        << "not listening on the new port";
    EXPECT_TRUE(waitFor([&] { return grabScreen().pixelColor(170, 400) != kCard; }, 10000))
        << "the sheet stayed open";
    EXPECT_FALSE(listening(oldPort));
    QFile ini(iniPath);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(stored.contains(QStringLiteral("Port=%1").arg(newPort))) << stored.toStdString();
    EXPECT_TRUE(stored.contains("[Deployment]")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("RelayHost=127.0.0.1")) << stored.toStdString();

    lanternix::e2e::stopProcess(receiver);
}

TEST(SettingsSheetEndToEnd, AutoStartWritesTheEntryThatStartsThisProgramAndRemovesIt) {
    ASSERT_TRUE(g_x) << "no X server";
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const quint16 port = freePort();
    const QString iniPath = config.filePath("lanternix/lanternix.ini");
    const QString entryPath = config.filePath("autostart/lanternix.desktop");
    writeSettings(iniPath, QStringLiteral("[General]\nPort=%1\n").arg(port).toUtf8());
    QProcess receiver;
    startReceiver(receiver, config, port);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(QFile::exists(entryPath));
    FakeInput input(g_x->display());
    ASSERT_TRUE(input.ok()) << "no X test extension";

    // Search, open General, flip the Auto start switch (focused first), close, Save.
    const auto flipAutoStart = [&] {
        openSheet(input);
        if (testing::Test::HasFatalFailure())
            return;
        input.type("autostart");
        input.key(XK_Tab);
        input.key(XK_Return);
        input.key(XK_space);
        input.key(XK_Escape);
        input.key(XK_Tab);
        input.key(XK_Tab);
        input.key(XK_Return);
        EXPECT_TRUE(waitFor([&] { return grabScreen().pixelColor(170, 400) != kCard; }, 10000))
            << "the sheet stayed open";
    };
    flipAutoStart();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return QFile::exists(entryPath); }, 10000))
        << "no autostart entry written";
    QFile entry(entryPath);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString program = QFileInfo(kBin + "/lanternix").canonicalFilePath();
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).split('\n').contains("Exec=" + program));
    QFile ini(iniPath);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("Boot=true"));
    ini.close();

    // And off again: the switch showed it on, and the entry goes.
    flipAutoStart();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(entryPath); }, 10000))
        << "the autostart entry stayed";
    lanternix::e2e::stopProcess(receiver);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lanternix::e2e::XServer x;
    if (!x.start(kScreen)) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", x.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        QGuiApplication app(argc, argv);
        g_x = &x;
        result = RUN_ALL_TESTS();
        g_x = nullptr;
    }
    return result;
}
