/*
 * Supplies two relays behind one interface: one that passes its calls on to an MqttService, and
 * one that does nothing except log that no relay is configured. The forwarding one builds its
 * service in setCallbacks, so that call must come before the others, which go through the service.
 * The other returns futures that are already finished, so a caller can wait on either in the same
 * way.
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
        const QString name = user.trimmed();
        // Warns once per name: opening for "anna", " anna " and "bob" logs two warnings, because
        // the name is trimmed before it is compared. A blank name logs nothing.
        if (!name.isEmpty() && !m_toldFor.contains(name)) {
            m_toldFor << name;
            // The warning already says that no relay is configured, so fillUserList then leaves
            // out its own message.
            m_told = true;
            qCWarning(lcRelay).noquote()
                << QStringLiteral("relay user \"%1\" is set, but no internet relay is "
                                  "configured ([Deployment] RelayHost is empty): nothing arrives "
                                  "until a relay host is set or the relay user is cleared")
                       .arg(name);
        }
        return done();
    }
    QFuture<void> closeReceiver() override { return done(); }
    bool isOpen() const override { return false; }
    void dispose() override {}
    QFuture<void> fillUserList() override {
        if (!m_told) {
            m_told = true;
            qCInfo(lcRelay).noquote()
                << "no internet relay configured ([Deployment] RelayHost is empty): senders "
                   "connect on the local network; there is no directory of senders";
        }
        return done();
    }
    QList<MqttUser> users() const override { return {}; }
    bool isConfigured() const override { return false; }

private:
    bool m_told = false;
    QStringList m_toldFor;
};

} // namespace

MqttRelayTransport::MqttRelayTransport(Deployment deployment)
    : m_deployment(std::move(deployment)) {}

MqttRelayTransport::~MqttRelayTransport() = default;

void MqttRelayTransport::setCallbacks(MqttServiceCallbacks callbacks) {
    // A second call builds a new service and destroys the earlier one, so callbacks can't be
    // swapped under an open receiver.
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
