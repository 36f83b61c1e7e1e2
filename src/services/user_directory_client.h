#pragma once

#include "core/model/mqtt_user.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace lumora {

// The outcome of one directory request: the users, or why there are none.
struct UserDirectoryFetch {
    std::optional<QList<MqttUser>> users;
    // Set when the server answered with a status other than 200.
    std::optional<int> httpStatus;
    // Why the request failed when there is no status to tell it.
    QString error;
};

// Fetches the relay's directory of registered senders over HTTPS. Certificates are checked as
// for any other secure connection: a server that cannot prove its name gets no request.
class UserDirectoryClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 12'000;
    // A directory of names is small; a larger answer is an error, not something to hold in
    // memory.
    static constexpr qint64 kMaxAnswerBytes = 4 << 20;

    explicit UserDirectoryClient(QUrl url, QObject* parent = nullptr);
    ~UserDirectoryClient() override;

    // Every request must be over within this time, answer included.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }
    const QUrl& url() const { return m_url; }

    using Done = std::function<void(const UserDirectoryFetch&)>;
    // Sends one request; `done` runs on the event loop with its outcome, unless the request is
    // aborted first.
    void fetch(Done done);
    // Drops every request in flight without calling their `done`.
    void abortAll();

private:
    QUrl m_url;
    int m_timeoutMs = kDefaultTimeoutMs;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace lumora
