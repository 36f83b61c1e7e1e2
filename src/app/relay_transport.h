#pragma once

#include "core/model/deployment.h"
#include "core/model/mqtt_user.h"
#include "services/mqtt_service.h"

#include <QFuture>
#include <memory>

namespace lumora {

// The internet transport as the controller sees it: a receiver that follows one sender through
// the relay and hands its records to the callbacks it was given, and the relay's directory of
// senders. The real one is the MQTT service; tests drive a fake through the same callbacks.
class RelayTransport {
public:
    virtual ~RelayTransport() = default;

    // Set once, before the first open; the transport calls them on the controller's thread.
    virtual void setCallbacks(MqttServiceCallbacks callbacks) = 0;

    // Finishes once subscribed or once the attempt failed (reported through onError).
    virtual QFuture<void> openReceiver(const QString& user, const QString& password) = 0;
    virtual QFuture<void> closeReceiver() = 0;
    // Subscribed since the last open, even while a lost connection is being restored.
    virtual bool isOpen() const = 0;
    virtual void dispose() = 0;

    virtual QFuture<void> fillUserList() = 0;
    virtual QList<MqttUser> users() const = 0;
    // False when this installation has no relay: nothing is ever received or looked up.
    virtual bool isConfigured() const { return true; }
};

// The MQTT service behind the RelayTransport interface.
class MqttRelayTransport : public RelayTransport {
public:
    explicit MqttRelayTransport(Deployment deployment);
    ~MqttRelayTransport() override;

    void setCallbacks(MqttServiceCallbacks callbacks) override;
    QFuture<void> openReceiver(const QString& user, const QString& password) override;
    QFuture<void> closeReceiver() override;
    bool isOpen() const override;
    void dispose() override;
    QFuture<void> fillUserList() override;
    QList<MqttUser> users() const override;

private:
    Deployment m_deployment;
    // Made when the callbacks are set, since the service takes them at construction.
    std::unique_ptr<MqttService> m_service;
};

// For an installation without a relay host: nothing is ever received, the directory stays empty,
// and nothing leaves the computer (no name is even looked up). It says so once in the log, the
// first time it is used.
std::unique_ptr<RelayTransport> makeNoRelayTransport();

} // namespace lumora
