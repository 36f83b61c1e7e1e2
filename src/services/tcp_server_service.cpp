#include "services/tcp_server_service.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lumora::lcTcpServer, "lanternix.tcp")

namespace lumora {

namespace {

QFuture<void> readyFuture() {
    return QtFuture::makeReadyFuture();
}

// A handler that is not set has nothing to wait for.
template <typename Handler, typename... Args>
QFuture<void> callHandler(const Handler& handler, const Args&... args) {
    return handler ? handler(args...) : readyFuture();
}

QString exceptionText(const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The failure stored in a finished future, if any. A cancelled future counts as done.
std::optional<QString> futureFailure(QFuture<void> future) {
    try {
        future.waitForFinished();
    } catch (const std::exception& e) {
        return exceptionText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return std::nullopt;
}

// Runs an owner's notification; whatever it throws stops here instead of in the event loop.
template <typename Fn> void shielded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        qCWarning(lcTcpServer).noquote() << "CAM srv" << what << "callback threw:" << e.what();
    } catch (...) {
        qCWarning(lcTcpServer).noquote() << "CAM srv" << what << "callback threw";
    }
}

} // namespace

TcpServerService::TcpServerService(TcpServerCallbacks callbacks, QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)) {}

TcpServerService::~TcpServerService() {
    // Nothing may call back into a half-destroyed service: drop the queues, detach the sockets.
    // Sockets, the listening socket and pending future watchers are children and go with us.
    m_receiveQueue.clear();
    m_sendQueue.clear();
    m_send.reset();
    for (const auto& client : m_clients) {
        disconnect(client->socket, nullptr, this, nullptr);
        client->socket->abort();
    }
    m_clients.clear();
    if (m_server)
        disconnect(m_server, nullptr, this, nullptr);
}

void TcpServerService::start(int port) {
    stop(false);
    m_port = port;
    if (port <= 0)
        return;
    if (port > 65535) {
        reportError(QStringLiteral("tcpServerOpenPortFailed:%1:port out of range").arg(port));
        return;
    }
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::AnyIPv4, quint16(port))) {
        const QString error = server->errorString();
        delete server;
        reportError(QStringLiteral("tcpServerOpenPortFailed:%1:%2").arg(port).arg(error));
        return;
    }
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &TcpServerService::onClient);
    connect(server, &QTcpServer::acceptError, this, [this, server] {
        reportError(QStringLiteral("tcpServerError:") + server->errorString());
    });
}

void TcpServerService::stop(bool emitConnection) {
    qCDebug(lcTcpServer).noquote() << "CAM srv stop called";
    // Each connection's parser goes with its client, so no half frame outlives the stop.
    const auto clients = std::move(m_clients);
    m_clients.clear();
    for (const auto& client : clients)
        releaseSocket(client->socket);
    // The send in flight had only these sockets to wait for.
    m_send.reset();
    if (m_server) {
        disconnect(m_server, nullptr, this, nullptr);
        m_server->close();
        // We may be inside one of its signals.
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (emitConnection)
        notifyConnection(false);
    sendNext();
}

void TcpServerService::sendScreenSize(qint32 width, qint32 height) {
    sendPacket(int(PacketType::ScreenSize), encodeScreenSizeRecord(width, height));
}

void TcpServerService::sendCameraSignal(const CameraSignal& signal) {
    sendPacket(int(PacketType::Camera), encodeCameraSignal(signal));
}

bool TcpServerService::isListening() const {
    return m_server && m_server->isListening();
}

quint16 TcpServerService::serverPort() const {
    return isListening() ? m_server->serverPort() : 0;
}

int TcpServerService::clientCount() const {
    return int(m_clients.size());
}

// --- connections ---------------------------------------------------------------------------

void TcpServerService::onClient() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        qCDebug(lcTcpServer).noquote()
            << QStringLiteral("CAM srv client connect ") + socket->peerAddress().toString();
        // Answers are small and should not wait for more data to join them.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket] { onSocketError(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onSocketDone(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { onSendFlushed(socket); });

        const bool first = m_clients.empty();
        auto client = std::make_unique<Client>();
        client->socket = socket;
        m_clients.push_back(std::move(client));
        if (first)
            notifyConnection(true);
    }
}

void TcpServerService::onData(QTcpSocket* socket) {
    const QPointer<TcpServerService> self(this);
    const QPointer<QTcpSocket> alive(socket);
    // A handler that spins a nested event loop holds back this socket's next readyRead; whatever
    // arrived meanwhile is taken here so it is not left waiting for more traffic.
    while (self && alive && alive->bytesAvailable() > 0) {
        Client* client = findClient(socket);
        if (!client)
            return;
        const QByteArray chunk = socket->readAll();
        for (ProjectionPacket& packet : client->parser.addChunk(chunk)) {
            qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv rx type=%1 len=%2")
                                                  .arg(packet.type)
                                                  .arg(packet.payload.size());
            m_receiveQueue.push_back({packet.type, std::move(packet.payload)});
        }
        dispatchNext();
    }
}

void TcpServerService::onSocketError(QTcpSocket* socket) {
    // A peer that closes its end is the normal end of a stream, not a failure.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            onSocketDone(socket);
        return;
    }
    if (!findClient(socket))
        return;
    const QString error = socket->errorString();
    qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv client socket error: ") + error;
    reportError(QStringLiteral("tcpServerClientError:") + error);
    removeClient(socket, QStringLiteral("socketError"));
}

void TcpServerService::onSocketDone(QTcpSocket* socket) {
    if (!findClient(socket))
        return;
    qCDebug(lcTcpServer).noquote() << "CAM srv client socket done";
    removeClient(socket, QStringLiteral("clientClosed"));
}

void TcpServerService::removeClient(QTcpSocket* socket, const QString& reason) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    // Already gone (a send may note a socket that its own error handling removed first).
    if (it == m_clients.end())
        return;
    qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv disconnect reason=%1 clients=%2")
                                          .arg(reason)
                                          .arg(m_clients.size());
    m_clients.erase(it);

    // A send still waiting for this socket to flush has failed for it.
    if (m_send) {
        auto& pending = m_send->pending;
        const auto p = std::find(pending.begin(), pending.end(), socket);
        if (p != pending.end()) {
            pending.erase(p);
            const QString error = socket->error() == QAbstractSocket::UnknownSocketError
                                      ? reason
                                      : socket->errorString();
            noteSendFailure(socket, error);
        }
    }
    releaseSocket(socket);

    if (m_clients.empty())
        notifyConnection(false);
    finishSendIfDone();
}

TcpServerService::Client* TcpServerService::findClient(const QTcpSocket* socket) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    return it == m_clients.end() ? nullptr : it->get();
}

void TcpServerService::releaseSocket(QTcpSocket* socket) {
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // We may be inside one of the socket's own signals.
    socket->deleteLater();
}

// --- receive queue -------------------------------------------------------------------------

void TcpServerService::dispatchNext() {
    const QPointer<TcpServerService> self(this);
    QElapsedTimer slice;
    slice.start();
    while (!m_dispatching && !m_receiveQueue.empty()) {
        if (slice.elapsed() >= kDispatchSliceMs) {
            if (!m_dispatchScheduled) {
                m_dispatchScheduled = true;
                QTimer::singleShot(0, this, [this] {
                    m_dispatchScheduled = false;
                    dispatchNext();
                });
            }
            return;
        }
        Packet packet = std::move(m_receiveQueue.front());
        m_receiveQueue.pop_front();
        // Set before the handler runs, so that packets arriving from inside it only queue up.
        m_dispatching = true;

        std::optional<QString> failure;
        QFuture<void> future;
        try {
            future = dispatch(std::move(packet), failure);
        } catch (const std::exception& e) {
            failure = exceptionText(e);
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (!self)
            return;

        if (!failure && !future.isFinished()) {
            auto* watcher = new QFutureWatcher<void>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
                const QPointer<TcpServerService> self(this);
                watcher->deleteLater();
                dispatchFinished(watcher->future());
                if (self)
                    dispatchNext();
            });
            watcher->setFuture(future);
            return;
        }
        if (!failure)
            failure = futureFailure(future);
        m_dispatching = false;
        if (failure)
            reportError(QStringLiteral("tcpServerPacketParseError:") + *failure);
        if (!self)
            return;
    }
}

void TcpServerService::dispatchFinished(const QFuture<void>& future) {
    m_dispatching = false;
    if (const auto failure = futureFailure(future))
        reportError(QStringLiteral("tcpServerPacketParseError:") + *failure);
}

QFuture<void> TcpServerService::dispatch(Packet packet, std::optional<QString>& failure) {
    switch (packet.type) {
    case int(PacketType::State):
        return callHandler(m_callbacks.onState, RecStateRecord::fromBytes(packet.payload));
    case int(PacketType::Image):
        return callHandler(m_callbacks.onImage,
                           RecImageRecord::fromOwnedBytes(std::move(packet.payload)));
    case int(PacketType::BlankImage):
        return callHandler(m_callbacks.onBlankImage,
                           RecImageRecord::fromOwnedBytes(std::move(packet.payload)));
    case int(PacketType::Text):
        return callHandler(m_callbacks.onText, RecTextRecord::fromBytes(packet.payload));
    case int(PacketType::AskSize):
        return callHandler(m_callbacks.onAskSize);
    case int(PacketType::Camera): {
        // Negotiation is handed over and not waited for.
        CameraSignalResult decoded = decodeCameraSignal(packet.payload);
        if (!decoded) {
            failure = decoded.error.isEmpty() ? QStringLiteral("undecodable camera message")
                                              : decoded.error;
            return readyFuture();
        }
        if (m_callbacks.onCameraSignal)
            m_callbacks.onCameraSignal(*decoded.signal);
        return readyFuture();
    }
    default:
        // Screen-size answers echoed back, the unused type and anything newer: no effect.
        return readyFuture();
    }
}

// --- send queue ----------------------------------------------------------------------------

void TcpServerService::sendPacket(int type, QByteArray payload) {
    m_sendQueue.push_back({type, std::move(payload)});
    sendNext();
}

void TcpServerService::sendNext() {
    while (!m_send && !m_sendQueue.empty()) {
        const Packet packet = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        if (m_clients.empty()) {
            // Answers are about the present; nothing is kept for a later client.
            qCDebug(lcTcpServer).noquote()
                << QStringLiteral("CAM srv tx type=%1 no client").arg(packet.type);
            continue;
        }
        const QByteArray frame = encodeProjectionPacket(packet.type, packet.payload);
        qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv tx type=%1 len=%2 clients=%3")
                                              .arg(packet.type)
                                              .arg(packet.payload.size())
                                              .arg(m_clients.size());
        m_send.emplace();
        m_send->type = packet.type;
        // No owner code runs inside this loop, so the client list cannot change under it.
        for (const auto& client : m_clients) {
            QTcpSocket* socket = client->socket;
            if (socket->write(frame) == frame.size())
                m_send->pending.push_back(socket);
            else
                noteSendFailure(socket, socket->errorString());
        }
        // A socket that flushed while writing will not report it again.
        std::erase_if(m_send->pending, [](QTcpSocket* s) { return s->bytesToWrite() == 0; });
        if (!m_send->pending.empty())
            return; // continued by onSendFlushed or removeClient
        finishSend();
    }
}

void TcpServerService::onSendFlushed(QTcpSocket* socket) {
    if (!m_send || socket->bytesToWrite() > 0)
        return;
    auto& pending = m_send->pending;
    const auto it = std::find(pending.begin(), pending.end(), socket);
    if (it == pending.end())
        return;
    pending.erase(it);
    finishSendIfDone();
}

void TcpServerService::noteSendFailure(QTcpSocket* socket, const QString& error) {
    qCDebug(lcTcpServer).noquote()
        << QStringLiteral("CAM srv tx failed type=%1: %2").arg(m_send->type).arg(error);
    m_send->failures.push_back({socket, error});
}

void TcpServerService::finishSendIfDone() {
    if (!m_send || !m_send->pending.empty())
        return;
    finishSend();
    sendNext();
}

void TcpServerService::finishSend() {
    // Leave the queue before any owner code runs, so a send requested from an error handler
    // starts normally instead of waiting behind a finished one.
    const SendJob job = std::move(*m_send);
    m_send.reset();
    for (const SendFailure& failure : job.failures)
        reportError(QStringLiteral("tcpServerSendError:") + failure.error);
    for (const SendFailure& failure : job.failures) {
        if (failure.socket)
            removeClient(failure.socket, QStringLiteral("sendError"));
    }
}

// --- owner notifications -------------------------------------------------------------------

void TcpServerService::reportError(const QString& text) {
    if (m_callbacks.onError)
        shielded("error", [&] { m_callbacks.onError(text); });
}

void TcpServerService::notifyConnection(bool connected) {
    if (m_callbacks.onConnectionChanged)
        shielded("connection", [&] { m_callbacks.onConnectionChanged(connected); });
}

} // namespace lumora
