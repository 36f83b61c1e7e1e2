#pragma once

#include "core/model/deployment.h"
#include "core/model/mqtt_user.h"
#include "core/wire/records.h"
#include "core/wire/relay_topics.h"
#include "services/mqtt_client.h"
#include "services/user_directory_client.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>
#include <optional>

namespace lumora {

// How a state message reached the receiver: published while it listened, or kept by the broker
// and handed over on subscribing (possibly long after it was published).
enum class RelayDelivery { live, retained };

// What the relay receiver hands to its owner. Records are handed over as they arrive, in
// arrival order, without waiting for the previous handling to end.
struct MqttServiceCallbacks {
    // One of the relay or directory error texts.
    std::function<void(const QString&)> onError;
    std::function<void(const RecStateRecord&, RelayDelivery)> onState;
    std::function<void(const RecTextRecord&)> onText;
    std::function<void(const RecImageRecord&)> onImage;
    std::function<void(const RecImageRecord&)> onBlankImage;
    // The directory was replaced; read it with users().
    std::function<void()> onUsers;
    // True when the broker accepted the connection, false whenever it is gone or closed.
    std::function<void(bool)> onConnectionChanged;
};

// The internet transport: follows one registered sender through the relay's MQTT broker, and
// keeps the relay's directory of senders for picking one by part of its name.
class MqttService : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeepAliveSeconds = 15;
    static constexpr int kSubscriptionQos = 1;
    // The relay login of every receiver; the password comes from the settings.
    static QString receiverLogin() { return QStringLiteral("receiver"); }

    MqttService(const Deployment& deployment, MqttServiceCallbacks callbacks,
                QObject* parent = nullptr);
    ~MqttService() override;

    // Closes any receiver first, then connects as the receiver and subscribes to the trimmed
    // user's topics. The future finishes once subscribed, or once the attempt has failed (the
    // error callback has the reason). An empty user name opens nothing.
    QFuture<void> openReceiver(const QString& user, const QString& password);
    // Drops the connection and the last state; the connection callback hears false.
    QFuture<void> closeReceiver();
    void dispose();
    // Subscribed since the last open, even while a lost connection is being restored.
    bool isOpen() const { return m_open; }
    const QString& user() const { return m_user; }
    const RelayTopics& topics() const { return m_topics; }

    // Fetches the directory; on success it replaces the list and the user-list callback fires,
    // otherwise the error callback does and the list stays.
    QFuture<void> fillUserList();
    const QList<MqttUser>& users() const { return m_users; }
    QList<MqttUser> usersLike(const QString& filter) const;
    std::optional<MqttUser> getUser(const QString& name) const;

    // 12 s unless a test needs it shorter.
    void setDirectoryTimeout(int milliseconds) { m_directory->setTimeout(milliseconds); }

private:
    void _onReceiverMessages(const QList<MqttMessage>& batch);
    void handleMessage(const MqttMessage& message);
    void onSubscribed(const QString& filter, int grantedQos);
    // Reports the error, says the relay is gone and closes the receiver.
    void failOpen(const QString& error);
    void dropClient();
    void finishOpening();

    QString m_host;
    int m_port;
    MqttServiceCallbacks m_callbacks;
    UserDirectoryClient* m_directory;

    QString m_user;
    RelayTopics m_topics;
    MqttClient* m_client = nullptr;
    bool m_open = false;
    std::shared_ptr<QPromise<void>> m_opening;
    std::optional<QByteArray> m_lastState;
    QList<MqttUser> m_users;
};

} // namespace lumora
