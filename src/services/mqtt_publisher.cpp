/*
 * Runs an MQTT session synchronously in the caller's thread: connectTo() logs in, publish() hands
 * messages over, and runUntil() pumps the library until a condition holds, the connection drops or
 * time runs out. The callbacks, which run during library calls, update m_connack, m_unacknowledged
 * and m_lost, and the waits read these. disconnect() puts them back to their initial values, so
 * the object can connect again.
 */
#include "services/mqtt_publisher.h"

#include "services/mosquitto_library.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <cerrno>
#include <mosquitto.h>

namespace lumora {

MqttPublisher::MqttPublisher() {
    initMosquittoLibrary();
}

MqttPublisher::~MqttPublisher() {
    disconnect();
}

QString MqttPublisher::connectTo(const QString& host, int port, const QString& username,
                                 const std::optional<QString>& password, int timeoutMs) {
    disconnect();
    const QByteArray clientId = QStringLiteral("sender-%1-%2")
                                    .arg(QDateTime::currentMSecsSinceEpoch())
                                    .arg(QRandomGenerator::global()->bounded(10000))
                                    .toUtf8();
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    if (!m_mosq)
        return QStringLiteral("cannot make an MQTT client: ") +
               mosquittoErrorText(MOSQ_ERR_ERRNO, errno);
    const QByteArray secret = password.value_or(QString()).toUtf8();
    mosquitto_username_pw_set(m_mosq, username.toUtf8().constData(),
                              password ? secret.constData() : nullptr);
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // Every message is waited for in turn, so there is no reason to hold any back.
    mosquitto_max_inflight_messages_set(m_mosq, 0);
    // m_connack is -1 until the broker answers, 0 when it accepts and positive when it refuses.
    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* self, int rc) {
        static_cast<MqttPublisher*>(self)->m_connack = rc;
    });
    // With QoS 1 this runs when the broker's acknowledgement arrives, not when the message leaves.
    mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* self, int) {
        --static_cast<MqttPublisher*>(self)->m_unacknowledged;
    });
    mosquitto_disconnect_callback_set(m_mosq, [](mosquitto*, void* self, int) {
        static_cast<MqttPublisher*>(self)->m_lost = true;
    });

    errno = 0;
    const int rc = mosquitto_connect(m_mosq, host.toUtf8().constData(), port, 15);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString error = mosquittoErrorText(rc, errno);
        disconnect();
        return QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(error);
    }
    const QString waited = runUntil([](const MqttPublisher& p) { return p.m_connack >= 0; },
                                    timeoutMs, QStringLiteral("the broker's answer"));
    if (!waited.isEmpty() || m_connack != 0) {
        // Worked out before disconnect(), which sets m_connack back to -1.
        const QString error =
            waited.isEmpty() ? QString::fromUtf8(mosquitto_connack_string(m_connack)) : waited;
        disconnect();
        return QStringLiteral("the broker at %1:%2 refused the login: %3")
            .arg(host)
            .arg(port)
            .arg(error);
    }
    return {};
}

QString MqttPublisher::publish(const QString& topic, QByteArrayView payload, bool retain) {
    if (!m_mosq || m_lost)
        return QStringLiteral("not connected");
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(),
                                     int(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return QStringLiteral("publishing to %1 failed: %2")
            .arg(topic, mosquittoErrorText(rc, errno));
    // Counted once the library has taken the message; its acknowledgement can be seen no earlier
    // than the next mosquitto_loop().
    ++m_unacknowledged;
    return {};
}

QString MqttPublisher::waitUntilDelivered(int timeoutMs) {
    // Three accepted messages make the count 3, and each acknowledgement takes one off. At zero
    // the wait ends at once without touching the handle.
    return runUntil([](const MqttPublisher& p) { return p.m_unacknowledged <= 0; }, timeoutMs,
                    QStringLiteral("the broker's acknowledgement"));
}

QString MqttPublisher::deliver(const QString& topic, QByteArrayView payload, bool retain,
                               int timeoutMs) {
    const QString error = publish(topic, payload, retain);
    // Waits for earlier unacknowledged messages as well, because they share the one counter.
    return error.isEmpty() ? waitUntilDelivered(timeoutMs) : error;
}

void MqttPublisher::disconnect() {
    if (!m_mosq)
        return;
    if (m_connack == 0 && !m_lost) {
        mosquitto_disconnect(m_mosq);
        // Lets the goodbye leave before the socket closes.
        mosquitto_loop(m_mosq, 100, 1);
    }
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    // The state is reset after the goodbye, during which the disconnect callback may set m_lost.
    m_connack = -1;
    m_unacknowledged = 0;
    m_lost = false;
}

QString MqttPublisher::runUntil(bool (*done)(const MqttPublisher&), int timeoutMs,
                                const QString& what) {
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before m_lost, so an answer that arrives just ahead of the
    // connection's end still counts.
    while (!done(*this)) {
        if (m_lost)
            return QStringLiteral("connection lost while waiting for ") + what;
        if (deadline.hasExpired())
            return QStringLiteral("no %1 within %2 ms").arg(what).arg(timeoutMs);
        // Waits in slices of at most 100 ms, so the deadline is looked at regularly: with 250 ms
        // and a silent broker the slices are about 100, 100 and 50.
        const int rc =
            mosquitto_loop(m_mosq, int(std::min<qint64>(100, deadline.remainingTime())), 1);
        // MOSQ_ERR_NO_CONN is not reported here; the loop goes on until the condition, m_lost or
        // the deadline ends it.
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            return QStringLiteral("connection lost while waiting for %1: %2")
                .arg(what, mosquittoErrorText(rc, errno));
    }
    return {};
}

} // namespace lumora
