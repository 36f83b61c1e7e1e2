#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace lanternix::test {

// A message bus of the test's own, on which fake platform services answer, so that nothing
// touches the machine's buses. Not up where dbus-daemon is missing.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_daemon.start(daemon,
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(5000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus() {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    bool isUp() const { return !m_address.isEmpty(); }

    // A new connection to this bus.
    QDBusConnection connect(const QString& role) {
        const QString name = QStringLiteral("private-bus-%1-%2").arg(role).arg(s_counter++);
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    static inline int s_counter = 0;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace lanternix::test
