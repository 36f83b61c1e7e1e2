#pragma once

#include "services/tcp_server_service.h"

#include <memory>

namespace lumora {

// The local-network transport as the controller sees it: a listener that hands records to the
// callbacks it was given and sends the few answers back. The real one is the TCP server; tests
// drive a fake through the same callbacks.
class LocalTransport {
public:
    virtual ~LocalTransport() = default;

    // Set once, before the first start; the transport calls them on the controller's thread.
    virtual void setCallbacks(TcpServerCallbacks callbacks) = 0;

    virtual void start(int port) = 0;
    virtual void restart(int port) = 0;
    // Drops every sender and the listener; with emitConnection the connection callback fires
    // with false.
    virtual void stop(bool emitConnection = true) = 0;
    virtual bool isListening() const = 0;

    virtual void sendScreenSize(qint32 width, qint32 height) = 0;
    virtual void sendCameraSignal(const CameraSignal& signal) = 0;
};

// The TCP server behind the LocalTransport interface.
class TcpLocalTransport : public LocalTransport {
public:
    explicit TcpLocalTransport(TcpServerOptions options = {});
    ~TcpLocalTransport() override;

    void setCallbacks(TcpServerCallbacks callbacks) override;
    void start(int port) override;
    void restart(int port) override;
    void stop(bool emitConnection = true) override;
    bool isListening() const override;
    void sendScreenSize(qint32 width, qint32 height) override;
    void sendCameraSignal(const CameraSignal& signal) override;

    // The port actually bound (0 while not listening), for tools and tests that listen on any.
    quint16 serverPort() const;

private:
    // The server's callbacks are fixed when it is built; these are what they forward to.
    std::shared_ptr<TcpServerCallbacks> m_callbacks;
    std::unique_ptr<TcpServerService> m_server;
};

} // namespace lumora
