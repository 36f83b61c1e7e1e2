/*
 * Provides two relay transports behind one interface. The MQTT one forwards each call to a service
 * that exists only once setCallbacks has run, so setCallbacks must come before the other calls,
 * which dereference the service unchecked. The other one ignores its callbacks and answers with
 * futures that are already finished, so a caller can chain on either in the same way.
 */
#include "app/relay_transport.h"

#include <QLoggingCategory>

namespace lumora {

namespace {

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

class NoRelayTransport : public RelayTransport {
public:
    void setCallbacks(MqttServiceCallbacks) override {}
    QFuture<void> openReceiver(const QString& user, const QString&) override {
        // The password parameter stays unnamed, so only the trimmed user name reaches the log.
        qCInfo(lcRelay).noquote() << "relay user" << user.trimmed()
                                  << "set, but this program has no relay: nothing arrives";
        return done();
    }
    QFuture<void> closeReceiver() override { return done(); }
    bool isOpen() const override { return false; }
    void dispose() override {}
    QFuture<void> fillUserList() override { return done(); }
    QList<MqttUser> users() const override { return {}; }
};

} // namespace

MqttRelayTransport::MqttRelayTransport(Deployment deployment)
    : m_deployment(std::move(deployment)) {}

MqttRelayTransport::~MqttRelayTransport() = default;

void MqttRelayTransport::setCallbacks(MqttServiceCallbacks callbacks) {
    // A second call would destroy the previous service along with any receiver it had open.
    m_service = std::make_unique<MqttService>(m_deployment, std::move(callbacks));
}

QFuture<void> MqttRelayTransport::openReceiver(const QString& user, const QString& password) {
    return m_service->openReceiver(user, password);
}

QFuture<void> MqttRelayTransport::closeReceiver() {
    return m_service->closeReceiver();
}

bool MqttRelayTransport::isOpen() const {
    return m_service->isOpen();
}

void MqttRelayTransport::dispose() {
    m_service->dispose();
}

QFuture<void> MqttRelayTransport::fillUserList() {
    return m_service->fillUserList();
}

QList<MqttUser> MqttRelayTransport::users() const {
    return m_service->users();
}

std::unique_ptr<RelayTransport> makeNoRelayTransport() {
    return std::make_unique<NoRelayTransport>();
}

} // namespace lumora
