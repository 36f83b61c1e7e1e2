#pragma once

// A headless Wayland compositor of the test's own (sway or cage on wlroots' headless backend,
// drawing with pixman), for the tests of the real receiver on Wayland. wlroots compositors refuse
// to run as root, which CI is: there the compositor runs as the unprivileged user "nobody" with
// a runtime folder of its own, and the test's clients, still root, reach its socket by path.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanternix::e2e {

class WaylandCompositor {
public:
    // Starts `program` (sway or cage) with `args`, with `outputs` headless outputs of 1280 x 720.
    // None when it runs; otherwise why it could not, for the test's skip message.
    std::optional<QString> start(const QString& program, const QStringList& args, int outputs = 1) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return program + QStringLiteral(" is not installed");
        if (!m_runtime.isValid() || !m_clientRuntime.isValid())
            return QStringLiteral("no temporary folder");
        QStringList command;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                return QStringLiteral("running as root, and there is no user \"nobody\"");
            if (::chown(QFile::encodeName(m_runtime.path()).constData(), nobody->pw_uid,
                        nobody->pw_gid) != 0)
                return QStringLiteral("cannot hand the runtime folder to \"nobody\"");
            const group* nogroup = ::getgrgid(nobody->pw_gid);
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=nobody")
                    << QStringLiteral("--regid=%1")
                           .arg(nogroup ? QString::fromLocal8Bit(nogroup->gr_name)
                                        : QString::number(nobody->pw_gid))
                    << QStringLiteral("--clear-groups");
        }
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        command << QStringLiteral("env") << QStringLiteral("-i")
                << QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")
                << QStringLiteral("HOME=") + m_runtime.path()
                << QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path()
                << QStringLiteral("WLR_BACKENDS=headless")
                << QStringLiteral("WLR_HEADLESS_OUTPUTS=%1").arg(outputs)
                << QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1")
                << QStringLiteral("WLR_RENDERER=pixman") << path;
        command << args;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(command.takeFirst(), command);
        if (!m_process.waitForStarted(5000))
            return program + QStringLiteral(" did not start");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10'000 && m_process.state() == QProcess::Running) {
            const QStringList sockets =
                QDir(m_runtime.path())
                    .entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
            for (const QString& name : sockets) {
                if (!name.endsWith(QLatin1String(".lock"))) {
                    m_socket = m_runtime.filePath(name);
                    // Its outputs are ready a moment after the socket.
                    QThread::msleep(300);
                    return std::nullopt;
                }
            }
            QThread::msleep(50);
        }
        m_process.waitForFinished(1000);
        return program + QStringLiteral(" did not come up: ") +
               QString::fromLocal8Bit(m_process.readAll().right(600)).trimmed();
    }

    ~WaylandCompositor() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The compositor's socket, by absolute path.
    const QString& socket() const { return m_socket; }
    // A folder that the compositor's own user may write to.
    QString sharedPath(const QString& name) const { return m_runtime.filePath(name); }
    // A file that the compositor's own user may read (sway's configuration).
    QString writeFile(const QString& name, const QByteArray& content) const {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(m_files.path()).constData(), 0755);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        return path;
    }

    // The environment of a Wayland client of this compositor: no X server, no session bus.
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        env.insert("WAYLAND_DISPLAY", m_socket);
        env.insert("XDG_RUNTIME_DIR", m_clientRuntime.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        return env;
    }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_clientRuntime;
    QTemporaryDir m_files;
    QProcess m_process;
    QString m_socket;
};

} // namespace lanternix::e2e
