/*
 * Drives libmosquitto from the Qt event loop: socket notifiers and a periodic timer call into the
 * library, its callbacks only queue events, and afterLibraryCall() then has handleEvents() turn
 * them into signals. The queue keeps slots from running inside a library call, where closing the
 * client would destroy the handle in use. A failure before the first successful connection closes
 * the client and is reported through connectFailed(), while later ones lead to retries with
 * growing delays. close() raises m_generation, which lets lookups and queued signals of an earlier
 * session be recognised and dropped.
 */
#include "services/mqtt_client.h"

#include "services/mosquitto_library.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <mosquitto.h>

Q_LOGGING_CATEGORY(lumora::lcRelay, "lanternix.relay")

namespace lumora {

MqttClient::MqttClient(QObject* parent) : QObject(parent) {
    m_miscTimer.setInterval(kMiscIntervalMs);
    connect(&m_miscTimer, &QTimer::timeout, this, &MqttClient::onMiscTimer);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &MqttClient::attempt);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        attemptFailed(QStringLiteral("no answer from %1:%2 within %3 s")
                          .arg(m_login.host)
                          .arg(m_login.port)
                          .arg(m_login.keepAliveSeconds),
                      false);
    });
}

MqttClient::~MqttClient() {
    close();
}

void MqttClient::open(const MqttLogin& login) {
    // Also clears the subscriptions, so subscribe() has to be called after open(); filters added
    // before it are lost.
    close();
    initMosquittoLibrary();
    m_login = login;
    m_retryDelayMs = kFirstRetryDelayMs;
    m_miscTimer.start();
    attempt();
}

void MqttClient::close() {
    // Raised first, so that signals already queued for the old session find a different number and
    // are not emitted.
    ++m_generation;
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_miscTimer.stop();
    m_retryTimer.stop();
    m_connectTimer.stop();
    destroyHandle();
    // Makes the next failure count as a first one again, which is reported and not retried.
    m_everConnected = false;
    m_subscriptions.clear();
}

void MqttClient::subscribe(const QString& filter, int qos) {
    // Remembered whether connected or not, because the list is sent again after each successful
    // connection.
    m_subscriptions.emplace_back(filter, qos);
    if (m_connected) {
        sendSubscription(filter, qos);
        // The request may still wait in the library's output buffer, and then the write notifier
        // must be switched on to send it.
        syncNotifiers();
    }
}

// --- connecting ------------------------------------------------------------------------------

void MqttClient::attempt() {
    destroyHandle();
    // libmosquitto resolves names with a blocking call; an address never blocks, so the lookup
    // happens here, beside the event loop.
    const QHostAddress literal(m_login.host);
    // A host that is not a literal address leaves the object null and goes through the lookup
    // below.
    if (!literal.isNull()) {
        connectTo(literal);
        return;
    }
    const quint64 generation = m_generation;
    m_lookupId =
        QHostInfo::lookupHost(m_login.host, this, [this, generation](const QHostInfo& info) {
            if (generation != m_generation)
                return;
            m_lookupId = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                attemptFailed(
                    QStringLiteral("cannot find %1: %2").arg(m_login.host, info.errorString()),
                    false);
                return;
            }
            connectTo(info.addresses().constFirst());
        });
}

void MqttClient::connectTo(const QHostAddress& address) {
    // The clean-session flag makes the broker forget subscriptions between connections, which is
    // why the connect event sends them again. The last argument comes back to the callbacks as
    // self.
    m_mosq = mosquitto_new(m_login.clientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        attemptFailed(QStringLiteral("cannot make an MQTT client: ") +
                          mosquittoErrorText(MOSQ_ERR_ERRNO, errno),
                      false);
        return;
    }
    // A missing password is passed as null and an empty one as an empty string; MQTT tells the two
    // apart.
    const QByteArray password = m_login.password.value_or(QString()).toUtf8();
    mosquitto_username_pw_set(m_mosq, m_login.username.toUtf8().constData(),
                              m_login.password ? password.constData() : nullptr);
    // Records are small and each one should leave at once.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnectCallback);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnectCallback);
    mosquitto_subscribe_callback_set(m_mosq, &MqttClient::onSubscribeCallback);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessageCallback);

    // Cleared before the call and saved right after it, since building the error text could change
    // errno.
    errno = 0;
    const int rc = mosquitto_connect_async(m_mosq, address.toString().toUtf8().constData(),
                                           m_login.port, m_login.keepAliveSeconds);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        attemptFailed(QStringLiteral("cannot connect to %1:%2: %3")
                          .arg(m_login.host)
                          .arg(m_login.port)
                          .arg(mosquittoErrorText(rc, savedErrno)),
                      false);
        return;
    }
    // The limit covers the TCP connection and the broker's answer together, but not the name
    // lookup before them. A keep-alive of 30 s allows 30000 ms.
    m_connectTimer.start(m_login.keepAliveSeconds * 1000);
    // The connection is only under way here; without the notifiers nothing would carry it further.
    syncNotifiers();
}

void MqttClient::attemptFailed(const QString& error, bool refused) {
    m_connectTimer.stop();
    // After a first success even a refusal by the broker only leads to another try, and the owner
    // is not told again.
    if (m_everConnected) {
        qCDebug(lcRelay).noquote() << "reconnection failed:" << error;
        scheduleRetry();
        return;
    }
    // The first connection decides whether the session exists at all: the owner hears of it
    // from the event loop, never from inside open().
    close();
    // Taken after close() has raised the number, so the signal survives this close() but not a
    // later open() or close().
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, error, refused] {
            if (generation == m_generation)
                emit connectFailed(error, refused);
        },
        Qt::QueuedConnection);
}

void MqttClient::scheduleRetry() {
    destroyHandle();
    // A retry already scheduled keeps its time, and the delay is not doubled again.
    if (m_retryTimer.isActive())
        return;
    m_retryTimer.start(m_retryDelayMs);
    // Doubled after use: a first delay of 1000 ms would give waits of 1000, 2000 and 4000 ms, and
    // so on up to the cap. A successful connection sets it back.
    m_retryDelayMs = std::min(m_retryDelayMs * 2, kMaxRetryDelayMs);
}

void MqttClient::sendSubscription(const QString& filter, int qos) {
    int mid = 0;
    const int rc = mosquitto_subscribe(m_mosq, &mid, filter.toUtf8().constData(), qos);
    if (rc == MOSQ_ERR_SUCCESS) {
        // The broker's answer carries only the message id, so the filter is kept here for
        // handleEvents() to look up.
        m_pendingSubscriptions.insert(mid, filter);
        return;
    }
    // A filter the library refuses outright is answered like a refusal by the broker.
    qCWarning(lcRelay).noquote() << "cannot subscribe to" << filter << ":"
                                 << mosquittoErrorText(rc, errno);
    // Queued so that subscribed() is not emitted from inside subscribe(); 0x80 is the failure code
    // of MQTT's subscribe acknowledgement.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, filter] {
            if (generation == m_generation)
                emit subscribed(filter, 0x80);
        },
        Qt::QueuedConnection);
}

// --- libmosquitto callbacks: note only, act after the call returns ---------------------------

void MqttClient::onConnectCallback(mosquitto*, void* self, int rc) {
    static_cast<MqttClient*>(self)->m_events.push_back({Event::Kind::connect, rc, 0, {}});
}

void MqttClient::onDisconnectCallback(mosquitto*, void* self, int rc) {
    static_cast<MqttClient*>(self)->m_events.push_back({Event::Kind::disconnect, rc, 0, {}});
}

void MqttClient::onSubscribeCallback(mosquitto*, void* self, int mid, int count,
                                     const int* granted) {
    // Each request carries one filter, so the first entry is the whole answer; an answer without
    // entries counts as a failure.
    const int qos = count > 0 && granted ? granted[0] : 0x80;
    static_cast<MqttClient*>(self)->m_events.push_back({Event::Kind::subscribe, qos, mid, {}});
}

void MqttClient::onMessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    // The library frees the message once the callback returns, so topic and payload are copied. An
    // empty payload may have no data pointer and is not read.
    MqttMessage copy{
        QString::fromUtf8(message->topic),
        message->payloadlen > 0
            ? QByteArray(static_cast<const char*>(message->payload), message->payloadlen)
            : QByteArray(),
        message->retain};
    static_cast<MqttClient*>(self)->m_events.push_back(
        {Event::Kind::message, 0, message->mid, std::move(copy)});
}

// --- the event loop side ---------------------------------------------------------------------

void MqttClient::onReadable() {
    if (!m_mosq)
        return;
    errno = 0;
    const int rc = mosquitto_loop_read(m_mosq, 1);
    afterLibraryCall(rc, errno);
}

void MqttClient::onWritable() {
    if (!m_mosq)
        return;
    errno = 0;
    const int rc = mosquitto_loop_write(m_mosq, 1);
    afterLibraryCall(rc, errno);
}

void MqttClient::onMiscTimer() {
    // The timer also runs between attempts, when there is no socket to look after.
    if (!m_mosq || mosquitto_socket(m_mosq) < 0)
        return;
    // Sends the keep-alive ping when due and drops a connection whose broker stopped answering.
    errno = 0;
    const int rc = mosquitto_loop_misc(m_mosq);
    afterLibraryCall(rc, errno);
}

void MqttClient::afterLibraryCall(int rc, int savedErrno) {
    // A failed read or write closes the socket; libmosquitto reports that as a disconnect, and
    // this makes sure of it.
    if (rc != MOSQ_ERR_SUCCESS && m_mosq && mosquitto_socket(m_mosq) < 0) {
        // Adds the event only if the callback has not queued one, so that a lost socket is one
        // disconnect.
        const bool reported = std::any_of(m_events.begin(), m_events.end(), [](const Event& e) {
            return e.kind == Event::Kind::disconnect;
        });
        if (!reported)
            m_events.push_back({Event::Kind::disconnect, rc, 0, {}});
    }
    if (rc != MOSQ_ERR_SUCCESS)
        qCDebug(lcRelay).noquote() << "socket:" << mosquittoErrorText(rc, savedErrno);
    // Needed before the events, because the library call may have closed the socket, and again
    // after them, because slots may have queued output or dropped the handle.
    syncNotifiers();
    handleEvents();
    syncNotifiers();
}

void MqttClient::handleEvents() {
    const quint64 generation = m_generation;
    // Stops as soon as a slot closes the client, or a lost connection drops the handle (and
    // with it whatever it still had to say).
    while (!m_events.empty() && generation == m_generation) {
        // Taken off the queue before it is handled, as the handlers below can clear m_events
        // through destroyHandle().
        Event event = std::move(m_events.front());
        m_events.pop_front();
        switch (event.kind) {
        case Event::Kind::connect:
            // The broker itself said no, which is the one case passed on as refused.
            if (event.code != 0) {
                attemptFailed(QString::fromUtf8(mosquitto_connack_string(event.code)), true);
                break;
            }
            m_connectTimer.stop();
            m_connected = true;
            m_everConnected = true;
            m_retryDelayMs = kFirstRetryDelayMs;
            // Sent before connected() is emitted: a slot that subscribes there sends its own
            // filter, which this loop would otherwise send a second time.
            for (const auto& [filter, qos] : m_subscriptions)
                sendSubscription(filter, qos);
            emit connected();
            break;
        case Event::Kind::disconnect:
            if (m_connected) {
                // Cleared before scheduleRetry(), so that destroyHandle() does not try to send a
                // DISCONNECT over the lost connection.
                m_connected = false;
                const QString reason = mosquittoErrorText(event.code, 0);
                // Must come before the signal: a slot that calls close() then stops the retry,
                // whereas the other order would start one on a closed client.
                scheduleRetry();
                emit connectionLost(reason);
            } else {
                attemptFailed(QStringLiteral("connection closed before the broker answered (%1)")
                                  .arg(mosquittoErrorText(event.code, 0)),
                              false);
            }
            break;
        case Event::Kind::subscribe:
            // take() also removes the entry, and an unknown id gives an empty filter.
            emit subscribed(m_pendingSubscriptions.take(event.mid), event.code);
            break;
        case Event::Kind::message: {
            // Consecutive messages travel together, in the order they came.
            QList<MqttMessage> batch{std::move(event.message)};
            // Two messages, a subscribe answer and a third message become a batch of two, the
            // subscribed() signal, then a batch of one.
            while (!m_events.empty() && m_events.front().kind == Event::Kind::message) {
                batch.append(std::move(m_events.front().message));
                m_events.pop_front();
            }
            emit messagesReceived(batch);
            break;
        }
        }
    }
}

void MqttClient::syncNotifiers() {
    const int fd = m_mosq ? mosquitto_socket(m_mosq) : -1;
    // destroyHandle() resets m_fd, so a new connection gets new notifiers even when the system
    // hands out the same descriptor number.
    if (fd != m_fd) {
        dropNotifiers();
        if (fd >= 0) {
            m_fd = fd;
            m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_readNotifier, &QSocketNotifier::activated, this, &MqttClient::onReadable);
            m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(m_writeNotifier, &QSocketNotifier::activated, this, &MqttClient::onWritable);
        }
    }
    // An idle socket is nearly always writable, so a notifier left on would fire without pause. It
    // exists only while m_mosq does, which makes the call valid.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::dropNotifiers() {
    // Possibly from inside their own signal, and the descriptor may be closed already: silence
    // them now, delete them later.
    for (QSocketNotifier* n : {m_readNotifier, m_writeNotifier}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_fd = -1;
}

void MqttClient::destroyHandle() {
    // The notifiers go first, while the descriptor they watch is still open.
    dropNotifiers();
    if (m_mosq) {
        if (m_connected)
            mosquitto_disconnect(m_mosq);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    m_connected = false;
    // Cleared after the library calls, so that events their callbacks may queue are dropped as
    // well.
    m_events.clear();
    m_pendingSubscriptions.clear();
}

} // namespace lumora
