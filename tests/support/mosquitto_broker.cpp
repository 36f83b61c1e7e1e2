/*
 * Runs a real mosquitto process for tests that need a broker they can stop, crash and bring back.
 * start() writes the password file, then picks a port, writes the configuration and launches,
 * repeating the last three steps when the launch fails. Errors travel as texts, where an empty one
 * means success. The temporary folder holds passwords, configuration, log and persistence, and
 * together with the stored port it is what lets restart() continue where the killed broker
 * stopped.
 */
#include "support/mosquitto_broker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace lanternix::test {

namespace {

constexpr int kStartTimeoutMs = 10'000;

// Port 0 lets the system choose a free port. The probe closes when it goes out of scope, which
// leaves the port for the broker to bind.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(kStartTimeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll()) +
               p.errorString();
    return {};
}

} // namespace

MosquittoBroker::MosquittoBroker(QList<Account> accounts) : m_accounts(std::move(accounts)) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker() {
    // SIGTERM lets the broker shut down in order; if it is still there after five seconds, SIGKILL
    // ends it.
    if (!isRunning())
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(5000))
        kill();
}

QString MosquittoBroker::start() {
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder for the broker");
    const QString passwords = m_dir.filePath(QStringLiteral("passwd"));
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        // With -b the password is taken from the command line instead of a prompt. -c creates the
        // file anew, so it may go with the first account only: on the second it would wipe out the
        // first.
        QStringList args{QStringLiteral("-b")};
        if (i == 0)
            args << QStringLiteral("-c");
        args << passwords << m_accounts[i].user << m_accounts[i].password;
        if (const QString error = run(QStringLiteral("mosquitto_passwd"), args); !error.isEmpty())
            return error;
    }
    QString error;
    // Another process may take the port between the probe and the broker's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new port needs a new configuration file, so both are redone in each of the five
        // attempts.
        m_port = freeLoopbackPort();
        error = writeConfiguration();
        if (error.isEmpty())
            error = launch();
        if (error.isEmpty())
            return {};
    }
    return error;
}

void MosquittoBroker::kill() {
    if (!isRunning())
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(5000);
}

// The configuration is not written again, so clients find the broker on the port they already
// know.
QString MosquittoBroker::restart() {
    kill();
    return launch();
}

QString MosquittoBroker::log() const {
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString MosquittoBroker::writeConfiguration() {
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write the broker configuration");
    // The port fills %1 first; the three paths are then put in together, so a percent sign in one
    // path is not taken for a placeholder.
    QString text = QStringLiteral("listener %1 127.0.0.1\n"
                                  "allow_anonymous false\n"
                                  "password_file %2\n"
                                  "persistence true\n"
                                  "persistence_location %3/\n"
                                  "log_dest file %4\n")
                       .arg(m_port)
                       .arg(m_dir.filePath(QStringLiteral("passwd")), m_dir.path(),
                            m_dir.filePath(QStringLiteral("mosquitto.log")));
    // Started as root the broker would switch to the mosquitto user, who cannot read our files.
    if (geteuid() == 0)
        text += QStringLiteral("user root\n");
    config.write(text.toUtf8());
    return {};
}

// A started process is not yet a usable broker, so success means that a TCP connection to the port
// was accepted. A refused attempt returns at once, and the short sleep keeps the loop from
// spinning.
QString MosquittoBroker::launch() {
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return QStringLiteral("mosquitto did not start: ") + m_process.errorString();
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("mosquitto ended at once: ") +
                   QString::fromLocal8Bit(m_process.readAll()) + log();
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return {};
        QThread::msleep(20);
    }
    // A QProcess cannot be started while it is still running, so the process has to be gone before
    // the next attempt.
    kill();
    return QStringLiteral("mosquitto is not listening on port %1: %2").arg(m_port).arg(log());
}

} // namespace lanternix::test
