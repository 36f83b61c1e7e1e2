// The program itself, as a kiosk's service manager or a person at a terminal starts and stops it:
// --help and --version on a machine without a display, and the stop signals that must end it the
// normal way, giving back the screensaver it held off.

#include "x_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

const QString kBin = QStringLiteral(LANTERNIX_BIN_DIR);

// The environment of a machine without any display, and without a desktop session.
QProcessEnvironment headless() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    return env;
}

} // namespace

// Manual pages are made from these answers at build time, on machines without a display.
TEST(Program, HelpAndVersionNeedNoDisplay) {
    struct Case {
        const char* program;
        const char* option;
        const char* says;
    };
    const Case cases[] = {
        {"lanternix", "--help", "--stage-screen <N|NAME|WxH+X+Y>"},
        {"lanternix", "-h", "--windowed"},
        {"lanternix", "--version", "Lanternix " LANTERNIX_VERSION},
        {"lanternix-send", "--help", "Usage: lanternix-send"},
        {"lanternix-send", "--version", "lanternix-send " LANTERNIX_VERSION},
        {"lanternix-render", "--help", "Usage: lanternix-render"},
        {"lanternix-render", "--version", "lanternix-render " LANTERNIX_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.option);
        QProcess program;
        program.setProcessEnvironment(headless());
        program.start(kBin + "/" + c.program, {QString::fromLatin1(c.option)});
        ASSERT_TRUE(program.waitForFinished(20'000));
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(out.contains(QLatin1String(c.says))) << out.toStdString();
    }
}

// With no window system to show on, the program says so on one line and ends, instead of the
// toolkit's abort. A runtime folder of the test's own holds no compositor's socket.
TEST(Program, WithoutAnyDisplayItSaysSoOnOneLine) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    struct Case {
        const char* name;
        const char* platform;
        const char* says;
    };
    const Case cases[] = {
        {"the toolkit's own choice", nullptr, "no Wayland compositor at wayland-0 in "},
        {"Wayland asked for", "wayland", "(QT_QPA_PLATFORM=wayland)"},
        {"X asked for, with no server at DISPLAY", "xcb", "cannot open the X display :97"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = headless();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        if (c.platform)
            env.insert("QT_QPA_PLATFORM", QString::fromLatin1(c.platform));
        if (c.platform && QByteArray(c.platform) == "xcb")
            env.insert("DISPLAY", ":97");
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(kBin + "/lanternix", {});
        ASSERT_TRUE(program.waitForFinished(20'000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(program.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith("lanternix: no display to show the projection on: "))
            << err.toStdString();
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.says))) << err.toStdString();
    }
}

TEST(Program, StopSignalsEndItTheNormalWayAndGiveTheScreensaverBack) {
    // A bare X server, as a kiosk has: the screensaver is held off through it. Without one the
    // signals must still end the program cleanly; there is just nothing to give back.
    lanternix::e2e::XServer x;
    const bool withX = x.start(QSize(320, 240));
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const struct {
        int number;
        const char* name;
    } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& s : stops) {
        SCOPED_TRACE(s.name);
        QProcessEnvironment env = headless();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.path());
        if (withX)
            env.insert("DISPLAY", x.display());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(kBin + "/lanternix", {"--windowed"});
        ASSERT_TRUE(program.waitForStarted(10'000));
        QString log;
        const auto logged = [&](const QString& line) {
            log += QString::fromLocal8Bit(program.readAll());
            return log.contains(line);
        };
        // Running, with whatever it holds taken: the keep-screen-on line comes once it has tried.
        ASSERT_TRUE(lanternix::e2e::waitFor([&] { return logged("keep-screen-on"); }, 20'000))
            << log.toStdString();
        ASSERT_EQ(::kill(pid_t(program.processId()), s.number), 0);
        ASSERT_TRUE(program.waitForFinished(20'000)) << log.toStdString();
        logged({});
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("%1 received").arg(QLatin1String(s.name))))
            << log.toStdString();
        if (withX) {
            EXPECT_TRUE(log.contains("keep-screen-on: held by X screensaver suspended"))
                << log.toStdString();
            EXPECT_TRUE(log.contains("keep-screen-on: X screensaver given back"))
                << log.toStdString();
        }
    }
}
