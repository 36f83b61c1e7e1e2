/*
 * Adapts the TCP server to the transport interface: records and events come up through forwarding
 * lambdas into a callback set shared with this object, while control calls and answers go straight
 * down to the server. The server can therefore be built before its receiver is known.
 */
#include "app/local_transport.h"

namespace lumora {

namespace {

// Forwards each callback to whatever `target` holds when the server calls it.
TcpServerCallbacks forwardingCallbacks(const std::shared_ptr<TcpServerCallbacks>& target) {
    // For an unset handler the server gets a finished future; calling the empty std::function
    // would throw.
    const auto ready = [] { return QtFuture::makeReadyFuture(); };
    TcpServerCallbacks cb;
    cb.onState = [target, ready](const RecStateRecord& r) {
        return target->onState ? target->onState(r) : ready();
    };
    cb.onText = [target, ready](const RecTextRecord& r) {
        return target->onText ? target->onText(r) : ready();
    };
    cb.onImage = [target, ready](const RecImageRecord& r) {
        return target->onImage ? target->onImage(r) : ready();
    };
    cb.onBlankImage = [target, ready](const RecImageRecord& r) {
        return target->onBlankImage ? target->onBlankImage(r) : ready();
    };
    cb.onAskSize = [target, ready] { return target->onAskSize ? target->onAskSize() : ready(); };
    // This and the two below return nothing, so an unset handler is simply skipped.
    cb.onCameraSignal = [target](const CameraSignal& s) {
        if (target->onCameraSignal)
            target->onCameraSignal(s);
    };
    cb.onError = [target](const QString& e) {
        if (target->onError)
            target->onError(e);
    };
    cb.onConnectionChanged = [target](bool c) {
        if (target->onConnectionChanged)
            target->onConnectionChanged(c);
    };
    return cb;
}

} // namespace

// Relies on m_callbacks being declared before m_server: the forwarders copy the pointer while the
// server is being built.
TcpLocalTransport::TcpLocalTransport(TcpServerOptions options)
    : m_callbacks(std::make_shared<TcpServerCallbacks>()),
      m_server(std::make_unique<TcpServerService>(forwardingCallbacks(m_callbacks),
                                                  std::move(options))) {}

TcpLocalTransport::~TcpLocalTransport() = default;

// Assigns into the shared object instead of replacing the pointer, since the forwarders hold their
// own copies and would keep reading the old set. A handler left empty here becomes unset.
void TcpLocalTransport::setCallbacks(TcpServerCallbacks callbacks) {
    *m_callbacks = std::move(callbacks);
}

void TcpLocalTransport::start(int port) {
    m_server->start(port);
}

void TcpLocalTransport::restart(int port) {
    m_server->restart(port);
}

void TcpLocalTransport::stop(bool emitConnection) {
    m_server->stop(emitConnection);
}

bool TcpLocalTransport::isListening() const {
    return m_server->isListening();
}

void TcpLocalTransport::sendScreenSize(qint32 width, qint32 height) {
    m_server->sendScreenSize(width, height);
}

void TcpLocalTransport::sendCameraSignal(const CameraSignal& signal) {
    m_server->sendCameraSignal(signal);
}

quint16 TcpLocalTransport::serverPort() const {
    return m_server->serverPort();
}

} // namespace lumora
