#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;
class QHostAddress;
class QSocketNotifier;

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(lcRelay)

// Where and as whom an MqttClient connects.
struct MqttLogin {
    QString host;
    int port = 1883;
    QString clientId;
    QString username;
    // Secret: never logged.
    std::optional<QString> password;
    int keepAliveSeconds = 15;
};

struct MqttMessage {
    QString topic;
    QByteArray payload;
    // The broker kept this message and hands it over because of a (new) subscription: it may
    // be old.
    bool retained = false;
};

// An MQTT client on libmosquitto that lives in the Qt event loop: socket notifiers feed the
// library, a timer keeps the connection alive, and there is no thread of its own. Once connected
// it reconnects by itself whenever the connection is lost and subscribes again to everything it
// was asked to (the session is clean, so the broker forgets subscriptions with the connection).
//
// Signals are emitted outside libmosquitto's own calls, so a slot may close the client or delete
// it later. Nothing is emitted from within open() or subscribe().
class MqttClient : public QObject {
    Q_OBJECT
public:
    // Reconnection attempts start after this delay, which doubles up to the maximum: a broker
    // that comes back is found again well within one keep-alive period.
    static constexpr int kFirstRetryDelayMs = 250;
    static constexpr int kMaxRetryDelayMs = 4000;
    static constexpr int kMiscIntervalMs = 1000;

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    // Closes any earlier connection, then looks the host up (without blocking the event loop) and
    // connects. The outcome arrives as connected() or connectFailed().
    void open(const MqttLogin& login);
    // Says goodbye to the broker when connected and forgets everything; no signal follows.
    void close();
    // Sent at once when connected, and again after every reconnection, until the next open()
    // or close().
    void subscribe(const QString& filter, int qos);

    bool isConnected() const { return m_connected; }

signals:
    void connected();
    // The first connection of an open() did not come about and the client is closed again.
    // `refused` when the broker answered and turned the login down.
    void connectFailed(const QString& error, bool refused);
    // An established connection broke; the client is already trying to get it back.
    void connectionLost(const QString& reason);
    // The broker's answer to a subscription: the granted QoS, 0x80 for a refusal.
    void subscribed(const QString& filter, int grantedQos);
    // Messages in arrival order, as many as one read of the socket brought.
    void messagesReceived(const QList<MqttMessage>& batch);

private:
    // What libmosquitto reported from inside one of its calls, handled after the call returns.
    struct Event {
        enum class Kind { connect, disconnect, subscribe, message };
        Kind kind;
        int code = 0;
        int mid = 0;
        MqttMessage message;
    };

    static void onConnectCallback(mosquitto*, void* self, int rc);
    static void onDisconnectCallback(mosquitto*, void* self, int rc);
    static void onSubscribeCallback(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessageCallback(mosquitto*, void* self, const mosquitto_message* message);

    void attempt();
    void connectTo(const QHostAddress& address);
    void attemptFailed(const QString& error, bool refused);
    void scheduleRetry();
    void sendSubscription(const QString& filter, int qos);

    // Runs after every libmosquitto call that may have reported something or changed the socket.
    void afterLibraryCall(int rc, int savedErrno);
    void handleEvents();
    void syncNotifiers();
    void dropNotifiers();
    void destroyHandle();
    void onReadable();
    void onWritable();
    void onMiscTimer();

    MqttLogin m_login;
    // A fresh handle for every attempt, so that no state of a failed one lingers.
    mosquitto* m_mosq = nullptr;
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_miscTimer;
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    int m_lookupId = -1;
    int m_retryDelayMs = kFirstRetryDelayMs;
    bool m_connected = false;
    bool m_everConnected = false;
    // Bumped by close(): work queued for an earlier connection sees it and stops.
    quint64 m_generation = 0;
    std::vector<std::pair<QString, int>> m_subscriptions;
    QHash<int, QString> m_pendingSubscriptions;
    std::deque<Event> m_events;
};

} // namespace lumora
