/*
 * Runs at most one MqttClient at a time for one relay user and sorts what it receives into the
 * owner's callbacks, beside a separate fetch of the user directory. openReceiver() wires the
 * client's signals, opens it and subscribes; messages then arrive in batches and go one by one
 * through handleMessage(), which picks the callback by topic. The future of an opening is settled
 * through finishOpening(), be it after a subscription, a failure or a close. dropClient() is the
 * one place that lets go of a client, so m_client is either the current one or null.
 */
#include "services/mqtt_service.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace lumora {

namespace {

const QString kChannel = QStringLiteral("1");
const QString kConnectRefused = QStringLiteral("MQTT receiver kapcsolodas sikertelen.");
const QString kReceiverError = QStringLiteral("MQTT receiver hiba: ");
const QString kDirectoryError = QStringLiteral("Felhasznalolista lekerdezesi hiba: ");

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

// Unique enough that two receivers of one sender never take each other's session.
QString makeClientId() {
    // bounded(10000) yields 0 to 9999, so even two receivers started in the same millisecond share
    // an id only if they also draw the same number.
    return QStringLiteral("receiver-%1-%2")
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(QRandomGenerator::global()->bounded(10000));
}

template <typename Handler, typename... Args>
void hand(const Handler& handler, const Args&... args) {
    if (handler)
        handler(args...);
}

} // namespace

MqttService::MqttService(const Deployment& deployment, MqttServiceCallbacks callbacks,
                         QObject* parent)
    : QObject(parent), m_host(deployment.relayHost), m_port(deployment.relayMqttPort),
      m_callbacks(std::move(callbacks)),
      m_directory(new UserDirectoryClient(QUrl(deployment.directoryUrl), this)) {}

MqttService::~MqttService() {
    dropClient();
}

QFuture<void> MqttService::openReceiver(const QString& user, const QString& password) {
    // Also settles the future of an opening still under way, so its waiter is not left behind when
    // m_opening is replaced below.
    closeReceiver();
    m_user = user.trimmed();
    if (m_user.isEmpty())
        return done();
    m_topics = RelayTopics::forUser(m_user, kChannel);

    m_client = new MqttClient(this);
    connect(m_client, &MqttClient::connected, this, [this] {
        qCInfo(lcRelay).noquote() << "connected to" << m_host << "for" << m_user;
        if (m_callbacks.onConnectionChanged)
            m_callbacks.onConnectionChanged(true);
    });
    connect(m_client, &MqttClient::connectionLost, this, [this](const QString& reason) {
        qCInfo(lcRelay).noquote() << "connection lost:" << reason << "- reconnecting";
        if (m_callbacks.onConnectionChanged)
            m_callbacks.onConnectionChanged(false);
    });
    connect(m_client, &MqttClient::connectFailed, this, [this](const QString& error, bool refused) {
        failOpen(refused ? kConnectRefused : kReceiverError + error);
    });
    connect(m_client, &MqttClient::subscribed, this, &MqttService::onSubscribed);
    connect(m_client, &MqttClient::messagesReceived, this, &MqttService::_onReceiverMessages);

    m_opening = std::make_shared<QPromise<void>>();
    m_opening->start();
    const QFuture<void> opened = m_opening->future();
    m_client->open(
        MqttLogin{m_host, m_port, makeClientId(), receiverLogin(), password, kKeepAliveSeconds});
    // After open(), because that closes first and would forget an earlier subscription; the client
    // sends it once connected and again after a reconnection.
    m_client->subscribe(m_topics.filter, kSubscriptionQos);
    return opened;
}

QFuture<void> MqttService::closeReceiver() {
    dropClient();
    m_open = false;
    m_lastState.reset();
    finishOpening();
    if (m_callbacks.onConnectionChanged)
        m_callbacks.onConnectionChanged(false);
    return done();
}

void MqttService::dispose() {
    m_directory->abortAll();
    closeReceiver();
}

void MqttService::dropClient() {
    if (!m_client)
        return;
    // Signals are cut first: nothing the old client still has to report can reach a receiver that
    // is already closed or reopened.
    m_client->disconnect(this);
    m_client->close();
    // Possibly called from one of its own signals.
    m_client->deleteLater();
    m_client = nullptr;
}

void MqttService::finishOpening() {
    // onSubscribed() runs again after a reconnection; with the promise gone by then, this does
    // nothing.
    if (m_opening) {
        m_opening->finish();
        m_opening.reset();
    }
}

void MqttService::failOpen(const QString& error) {
    qCWarning(lcRelay).noquote() << error;
    // Also reached when a resubscription is refused after a reconnection; m_opening is null then
    // and only the callbacks tell the owner.
    dropClient();
    m_open = false;
    if (m_callbacks.onError)
        m_callbacks.onError(error);
    if (m_callbacks.onConnectionChanged)
        m_callbacks.onConnectionChanged(false);
    finishOpening();
}

void MqttService::onSubscribed(const QString& filter, int grantedQos) {
    // Only QoS 0 to 2 are grants; a refusal arrives as 0x80, which is 128 and so above 2.
    if (grantedQos < 0 || grantedQos > 2) {
        failOpen(kReceiverError + QStringLiteral("the relay refused the subscription to ") +
                 filter);
        return;
    }
    m_open = true;
    finishOpening();
}

void MqttService::_onReceiverMessages(const QList<MqttMessage>& batch) {
    // A handler may close the receiver (a stop command does): the rest of the batch belonged to
    // that subscription and goes with it.
    const MqttClient* client = m_client;
    for (const MqttMessage& message : batch) {
        // deleteLater() keeps the old client alive until control is back in the event loop, so a
        // client opened by a handler cannot reuse its address and pass for it.
        if (m_client != client || !client)
            return;
        handleMessage(message);
    }
}

void MqttService::handleMessage(const MqttMessage& message) {
    const QByteArray& payload = message.payload;
    qCDebug(lcRelay).noquote() << "message on" << message.topic << payload.size() << "bytes";
    if (message.topic == m_topics.state) {
        const RelayDelivery delivery =
            message.retained ? RelayDelivery::retained : RelayDelivery::live;
        // An empty state is the sender's way of saying that projection has ended.
        if (payload.isEmpty()) {
            hand(m_callbacks.onState, projectionOffStateFromLastState(m_lastState), delivery);
            return;
        }
        // Kept as raw bytes for the empty state that ends projection. It survives a reconnection
        // and goes with closeReceiver().
        m_lastState = payload;
        hand(m_callbacks.onState, RecStateRecord::fromBytes(payload), delivery);
    } else if (message.topic == m_topics.blank) {
        hand(m_callbacks.onBlankImage, RecImageRecord::fromBytes(payload));
    } else if (message.topic == m_topics.dia) {
        if (payload.isEmpty()) {
            hand(m_callbacks.onText, RecTextRecord::fromBytes({}));
            return;
        }
        // The first byte tells the kind and the rest is the record: 101 bytes give a record of
        // 100. The empty payload has to be dealt with before this, as sliced(1) and front() need
        // at least one byte.
        const QByteArrayView record = QByteArrayView(payload).sliced(1);
        if (payload.front() == kDiaPicture)
            hand(m_callbacks.onImage, RecImageRecord::fromBytes(record));
        else if (payload.front() == kDiaText)
            hand(m_callbacks.onText, RecTextRecord::fromBytes(record));
        else
            qCDebug(lcRelay).noquote()
                << "dia of unknown kind" << int(quint8(payload.front())) << "ignored";
    } else {
        qCDebug(lcRelay).noquote() << "not a topic of" << m_user << "- ignored";
    }
}

// --- directory -------------------------------------------------------------------------------

QFuture<void> MqttService::fillUserList() {
    // Finished when the answer has been taken in; cancelled when the request is dropped first.
    auto filled = std::make_shared<QPromise<void>>();
    filled->start();
    // The lambda shares the promise because a QPromise can only be moved. It finishes on failure
    // too, so a waiter learns of an error through onError and not from the future.
    m_directory->fetch([this, filled](const UserDirectoryFetch& result) {
        if (result.users) {
            m_users = *result.users;
            qCDebug(lcRelay) << "directory:" << m_users.size() << "users";
            if (m_callbacks.onUsers)
                m_callbacks.onUsers();
        } else {
            const QString error =
                kDirectoryError + (result.httpStatus
                                       ? QStringLiteral("HTTP %1.").arg(*result.httpStatus)
                                       : result.error);
            qCWarning(lcRelay).noquote() << error;
            if (m_callbacks.onError)
                m_callbacks.onError(error);
        }
        filled->finish();
    });
    return filled->future();
}

QList<MqttUser> MqttService::usersLike(const QString& filter) const {
    // Qualified, since the member's own name hides the free function of that name here.
    return lumora::usersLike(m_users, filter);
}

std::optional<MqttUser> MqttService::getUser(const QString& name) const {
    return lumora::getUser(m_users, name);
}

} // namespace lumora
