#pragma once

#include "core/wire/camera_signaling.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(lcTcpServer)

// What the server hands to its owner. Record handlers return a future that finishes when the
// handling (including any asynchronous work such as decoding a picture) is done; the next packet
// is dispatched only then. A future that fails, or a handler that throws, is reported as a packet
// error and the queue goes on.
struct TcpServerCallbacks {
    std::function<QFuture<void>(const RecStateRecord&)> onState;
    std::function<QFuture<void>(const RecTextRecord&)> onText;
    std::function<QFuture<void>(const RecImageRecord&)> onImage;
    std::function<QFuture<void>(const RecImageRecord&)> onBlankImage;
    std::function<QFuture<void>()> onAskSize;
    // Not waited for: camera negotiation runs beside the display traffic.
    std::function<void(const CameraSignal&)> onCameraSignal;
    // One of the "tcpServer...:" texts.
    std::function<void(const QString&)> onError;
    // True when the first client connects, false when the last one leaves or the server stops.
    std::function<void(bool)> onConnectionChanged;
};

// The local-network transport: listens on a TCP port, cuts each connection's bytes into packets,
// hands decoded records to its owner strictly one after another in arrival order across all
// clients, and sends answers to every connected client, one send at a time.
class TcpServerService : public QObject {
    Q_OBJECT
public:
    explicit TcpServerService(TcpServerCallbacks callbacks, QObject* parent = nullptr);
    ~TcpServerService() override;

    // Stops silently, then listens on 0.0.0.0:port when port > 0.
    void start(int port);
    void restart(int port) { start(port); }
    // Drops every client and the listening socket. Packets already received stay queued and are
    // still handed over; sends still queued find no client and are dropped.
    void stop(bool emitConnection = true);

    void sendScreenSize(qint32 width, qint32 height);
    void sendCameraSignal(const CameraSignal& signal);

    bool isListening() const;
    // The port last asked for; -1 before the first start.
    int port() const { return m_port; }
    // The port actually bound, 0 while not listening.
    quint16 serverPort() const;
    int clientCount() const;

private:
    // A connection and the parser that cuts its own stream: frames of two senders never mix,
    // and a half frame dies with the connection that sent it.
    struct Client {
        QTcpSocket* socket = nullptr;
        ProjectionPacketParser parser;
    };
    struct Packet {
        int type = 0;
        QByteArray payload;
    };
    struct SendFailure {
        QPointer<QTcpSocket> socket;
        QString error;
    };
    // The send in flight: the sockets that still have to flush the frame, and those that failed.
    struct SendJob {
        int type = 0;
        std::vector<QTcpSocket*> pending;
        std::vector<SendFailure> failures;
    };

    void onClient();
    void onData(QTcpSocket* socket);
    void onSocketError(QTcpSocket* socket);
    void onSocketDone(QTcpSocket* socket);
    void removeClient(QTcpSocket* socket, const QString& reason);
    Client* findClient(const QTcpSocket* socket);
    void releaseSocket(QTcpSocket* socket);

    void dispatchNext();
    QFuture<void> dispatch(Packet packet, std::optional<QString>& failure);
    void dispatchFinished(const QFuture<void>& future);

    void sendPacket(int type, QByteArray payload);
    void sendNext();
    void onSendFlushed(QTcpSocket* socket);
    void noteSendFailure(QTcpSocket* socket, const QString& error);
    void finishSendIfDone();
    void finishSend();

    void reportError(const QString& text);
    void notifyConnection(bool connected);

    TcpServerCallbacks m_callbacks;
    int m_port = -1;
    QTcpServer* m_server = nullptr;
    // In connection order.
    std::vector<std::unique_ptr<Client>> m_clients;

    std::deque<Packet> m_receiveQueue;
    // True from the moment a packet is handed over until its handling has finished.
    bool m_dispatching = false;
    // Packets are handled in slices of this long at most, the rest in the next turn of the
    // event loop: a flood of small packets never holds up the projection's painting.
    static constexpr int kDispatchSliceMs = 5;
    bool m_dispatchScheduled = false;

    std::deque<Packet> m_sendQueue;
    std::optional<SendJob> m_send;
};

} // namespace lumora
