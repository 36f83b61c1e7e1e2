#pragma once

#include "core/wire/camera_signaling.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "services/sender_allow_list.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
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

// Limits that keep any sender, however broken or hostile, from stalling or bloating the server.
struct TcpServerOptions {
    // Answers waiting for one client beyond this are not queued: the client is dropped.
    qint64 maxQueuedSendBytes = 16 * 1024 * 1024;
    // A client that has had answers waiting this long without taking any of them is dropped.
    int sendStallMs = 10'000;
    // Received bytes held for handling (packets queued or being handled, frames still arriving)
    // above which the server stops reading from its clients until handling has caught up.
    qint64 maxHeldReceiveBytes = 256 * 1024 * 1024;
    // What one socket may hold before the server takes it; beyond it the sender waits in TCP.
    qint64 socketReadBufferBytes = 1024 * 1024;
    // Who may connect; open to everyone by default.
    SenderAllowList allowedSenders;
};

// The local-network transport: listens on a TCP port, cuts each connection's bytes into packets,
// hands decoded records to its owner strictly one after another in arrival order across all
// clients, and sends answers to every connected client.
//
// Every client has its own send queue, so a client that stops reading delays no one else; one
// whose queue outgrows the limit or makes no progress for too long is dropped. Payloads of types
// that have no handler are skipped as they stream in, and reading pauses while more than the
// limit of received bytes waits for handling, so memory stays bounded whatever the senders do.
class TcpServerService : public QObject {
    Q_OBJECT
public:
    explicit TcpServerService(TcpServerCallbacks callbacks, TcpServerOptions options = {},
                              QObject* parent = nullptr);
    ~TcpServerService() override;

    // Stops silently, then listens on 0.0.0.0:port when port > 0.
    void start(int port);
    void restart(int port) { start(port); }
    // Drops every client and the listening socket. Packets already received stay queued and are
    // still handed over.
    void stop(bool emitConnection = true);

    void sendScreenSize(qint32 width, qint32 height);
    void sendCameraSignal(const CameraSignal& signal);

    bool isListening() const;
    // The port last asked for; -1 before the first start.
    int port() const { return m_port; }
    // The port actually bound, 0 while not listening.
    quint16 serverPort() const;
    int clientCount() const;
    // Received bytes waiting for handling or still arriving in frames, as the limit counts them.
    qint64 heldReceiveBytes() const { return m_queuedBytes + m_parserBytes; }
    const TcpServerOptions& options() const { return m_options; }

private:
    // A connection and the parser that cuts its own stream: frames of two senders never mix,
    // and a half frame dies with the connection that sent it.
    struct Client {
        QTcpSocket* socket = nullptr;
        // Tells its queued packets apart from those of a later client on a reused socket address.
        quint64 serial = 0;
        QString peer;
        ProjectionPacketParser parser;
        // Since the answers waiting for this client last moved.
        QElapsedTimer sendProgress;
        // The sender has closed its end; the client goes once its last bytes are taken.
        bool closed = false;
    };
    struct Packet {
        int type = 0;
        QByteArray payload;
        // The serial of the client it came from.
        quint64 client = 0;
    };

    void onClient();
    void onData(QTcpSocket* socket);
    void onSocketError(QTcpSocket* socket);
    void onSocketDone(QTcpSocket* socket);
    void removeClient(QTcpSocket* socket, const QString& reason);
    Client* findClient(const QTcpSocket* socket);
    void releaseSocket(QTcpSocket* socket);

    bool mayRead(const Client& client) const;
    void resumeReading();
    void dispatchNext();
    QFuture<void> dispatch(Packet packet, std::optional<QString>& failure);
    void dispatchFinished(const QFuture<void>& future);
    void handled(qsizetype payloadBytes);

    void sendPacket(int type, const QByteArray& payload);
    void onBytesWritten(QTcpSocket* socket);
    void checkStalledSends();
    void dropSlowClient(QTcpSocket* socket, const QString& reason, const QString& detail);

    void reportError(const QString& text);
    void notifyConnection(bool connected);

    TcpServerCallbacks m_callbacks;
    TcpServerOptions m_options;
    int m_port = -1;
    QTcpServer* m_server = nullptr;
    // In connection order.
    std::vector<std::unique_ptr<Client>> m_clients;

    std::deque<Packet> m_receiveQueue;
    quint64 m_nextClientSerial = 1;
    // True from the moment a packet is handed over until its handling has finished.
    bool m_dispatching = false;
    // Payload bytes of the queued packets and of the one being handled.
    qint64 m_queuedBytes = 0;
    // Bytes the clients' parsers hold for frames still arriving.
    qint64 m_parserBytes = 0;
    bool m_resumeScheduled = false;
    // Packets are handled in slices of this long at most, the rest in the next turn of the
    // event loop: a flood of small packets never holds up the projection's painting.
    static constexpr int kDispatchSliceMs = 5;
    bool m_dispatchScheduled = false;

    // Looks for clients whose answers stopped moving; runs while any answer is waiting.
    QTimer m_stallTimer;
};

} // namespace lumora
