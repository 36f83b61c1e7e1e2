#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

struct mosquitto;

namespace lumora {

// The sending side of the relay for tools, tests and benchmarks: a blocking MQTT client that
// publishes with QoS 1. It never runs inside the receiver's event loop.
class MqttPublisher {
public:
    MqttPublisher();
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Connects and waits for the broker's answer. Returns an empty text or what went wrong.
    QString connectTo(const QString& host, int port, const QString& username,
                      const std::optional<QString>& password, int timeoutMs = 10'000);
    // Hands the message to the socket without waiting for the broker's acknowledgement.
    QString publish(const QString& topic, QByteArrayView payload, bool retain = true);
    // Waits until the broker has acknowledged everything published so far.
    QString waitUntilDelivered(int timeoutMs = 10'000);
    // Publishes and waits for the acknowledgement.
    QString deliver(const QString& topic, QByteArrayView payload, bool retain = true,
                    int timeoutMs = 10'000);
    void disconnect();

private:
    QString runUntil(bool (*done)(const MqttPublisher&), int timeoutMs, const QString& what);

    mosquitto* m_mosq = nullptr;
    int m_connack = -1;
    int m_unacknowledged = 0;
    bool m_lost = false;
};

} // namespace lumora
