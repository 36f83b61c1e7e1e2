#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>
#include <optional>

namespace lanternix::test {

// A certificate and key made by openssl for 127.0.0.1 and localhost, valid for two days.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    // Empty when openssl did its work.
    QString error;

    static TestCertificate generate();
};

// Adds the certificate to the process's trusted authorities, as an installation would add its
// own; every QNetworkAccessManager made afterwards accepts servers that present it.
void trustForThisProcess(const QSslCertificate& certificate);

// A small HTTPS server on a free loopback port that gives every request the same answer and
// keeps the head of each request it received.
class HttpsServer : public QTcpServer {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        // Reads the request and never answers.
        bool silent = false;
    };

    explicit HttpsServer(TestCertificate certificate, QObject* parent = nullptr);

    bool start();
    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    QUrl url(const QString& path) const;

    // Request line and headers, one entry per request.
    QList<QByteArray> requests;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TestCertificate m_certificate;
    Answer m_answer;
};

} // namespace lanternix::test
