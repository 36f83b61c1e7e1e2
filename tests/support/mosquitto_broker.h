#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace lanternix::test {

// A real mosquitto on a free loopback port, with a generated configuration: logins from a
// password file, persistence and log in its own temporary folder. Stopped by its process id.
class MosquittoBroker {
public:
    struct Account {
        QString user;
        QString password;
    };

    explicit MosquittoBroker(QList<Account> accounts);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts on a port that was free a moment ago and waits until it accepts connections.
    // Returns an empty text, or what went wrong.
    QString start();
    // SIGKILL, as a crash would end it, then waits for the process to be gone.
    void kill();
    // Starts again on the same port, with the same configuration and persistence.
    QString restart();

    quint16 port() const { return m_port; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // The broker's own log, for failure messages.
    QString log() const;

private:
    QString writeConfiguration();
    QString launch();

    QList<Account> m_accounts;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace lanternix::test
