/*
 * Serves canned answers over TLS so that client code can be tested against a real HTTPS
 * connection. A certificate is generated with the openssl program, optionally made trusted for the
 * process, and handed to the server, which then listens on a loopback port. Each accepted
 * connection gets its own socket and buffer, while the recorded requests and the current answer
 * are shared by the connections. Everything runs on signals, so the server's thread must keep its
 * event loop going.
 */
#include "support/https_server.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

namespace lanternix::test {

TestCertificate TestCertificate::generate() {
    const auto failed = [](const QString& error) {
        TestCertificate none;
        none.error = error;
        return none;
    };
    // The folder and both files vanish on return, so certificate and key are read into memory
    // before that.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key is written without a passphrase because it is loaded without one below. Clients
    // compare the address they connect to with subjectAltName, which therefore has to list
    // 127.0.0.1.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0)
        return failed(QStringLiteral("openssl failed: ") + openssl.readAll());
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("openssl wrote no certificate"));
    TestCertificate result{QSslCertificate(certFile.readAll(), QSsl::Pem),
                           QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem),
                           {}};
    if (result.certificate.isNull() || result.key.isNull())
        result.error = QStringLiteral("the certificate or key does not load");
    return result;
}

// The default configuration is handed out as a copy, so the change takes effect only when it is
// set back.
void trustForThisProcess(const QSslCertificate& certificate) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(config);
}

HttpsServer::HttpsServer(TestCertificate certificate, QObject* parent)
    : QTcpServer(parent), m_certificate(std::move(certificate)) {}

bool HttpsServer::start() {
    return listen(QHostAddress::LocalHost, 0);
}

QUrl HttpsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void HttpsServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    socket->setLocalCertificate(m_certificate.certificate);
    socket->setPrivateKey(m_certificate.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A client that turns the certificate down just goes away.
    connect(socket, &QSslSocket::errorOccurred, socket, &QSslSocket::abort);
    // The buffer belongs to one connection and lives as long as the lambda that holds it. A head
    // may arrive in pieces, for example "GET /a HT" and then the rest, and is complete only at the
    // blank line.
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, head] {
        *head += socket->readAll();
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        requests.append(head->left(end));
        head->clear();
        if (m_answer.silent)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(m_answer.status) +
                              " Answer\r\nContent-Type: " + m_answer.contentType +
                              "\r\nContent-Length: " + QByteArray::number(m_answer.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + m_answer.body;
        socket->write(response);
        // Closing waits until neither plain nor encrypted bytes are pending; a large body drains
        // over several signals.
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, [socket] {
            if (socket->encryptedBytesToWrite() == 0 && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
    });
    socket->startServerEncryption();
}

} // namespace lanternix::test
