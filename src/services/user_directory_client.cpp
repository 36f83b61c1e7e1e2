/*
 * Sends GET requests for the user directory and turns each reply into a list of users or a reason
 * why there is none. Each request gets its own Transfer, shared by the deadline, readyRead and
 * finished handlers of its reply. The first two may abort the reply after leaving a flag, and
 * finished then has outcome weigh the status, the flags and the body. Requests may overlap, as
 * they share only the network manager and the timeout setting.
 */
#include "services/user_directory_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace lumora {

namespace {

// What one reply gathers while it runs.
struct Transfer {
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
};

UserDirectoryFetch outcome(QNetworkReply* reply, const Transfer& transfer, int timeoutMs) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the flags, so a 404 that also ran into the deadline is still reported as 404.
    if (status.isValid() && status.toInt() != 200)
        return {std::nullopt, status.toInt(), {}};
    // An aborted reply carries an error of its own, so both flags come before reply->error() to
    // keep the real cause. With 1500 ms the text says 1.5 s.
    if (transfer.timedOut)
        return {std::nullopt, std::nullopt,
                QStringLiteral("no complete answer within %1 s").arg(timeoutMs / 1000.0)};
    if (transfer.tooLarge)
        return {std::nullopt, std::nullopt,
                QStringLiteral("answer larger than %1 bytes")
                    .arg(UserDirectoryClient::kMaxAnswerBytes)};
    if (reply->error() != QNetworkReply::NoError)
        return {std::nullopt, std::nullopt, reply->errorString()};
    const UserDirectoryParse parsed = parseUserDirectory(transfer.body);
    return {parsed.users, std::nullopt, parsed.error};
}

} // namespace

UserDirectoryClient::UserDirectoryClient(QUrl url, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_network(new QNetworkAccessManager(this)) {}

UserDirectoryClient::~UserDirectoryClient() {
    abortAll();
}

void UserDirectoryClient::fetch(Done done) {
    QNetworkRequest request(m_url);
    request.setRawHeader("Accept", "application/json");
    // The transfer timeout only catches a silent server; the timer below bounds the whole request.
    request.setTransferTimeout(m_timeoutMs);

    auto transfer = std::make_shared<Transfer>();

    QNetworkReply* reply = m_network->get(request);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, transfer] {
        // Set before the abort, which itself emits finished and so runs the handler that reads the
        // flag.
        transfer->timedOut = true;
        reply->abort();
    });
    deadline->start(m_timeoutMs);

    connect(reply, &QNetworkReply::readyRead, this, [reply, transfer] {
        transfer->body += reply->readAll();
        if (transfer->body.size() > kMaxAnswerBytes) {
            transfer->tooLarge = true;
            transfer->body.clear();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, transfer, done] {
        reply->deleteLater();
        // Picks up bytes that no readyRead delivered. An aborted reply is closed and has nothing
        // to read.
        if (!transfer->tooLarge && reply->isOpen())
            transfer->body += reply->readAll();
        const UserDirectoryFetch result = outcome(reply, *transfer, m_timeoutMs);
        // A failed connection stays cached and keeps failing; the next request starts afresh.
        if (!result.users)
            m_network->clearConnectionCache();
        done(result);
    });
}

void UserDirectoryClient::abortAll() {
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>()) {
        // Cut first, since abort() emits finished and would otherwise call done.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

} // namespace lumora
