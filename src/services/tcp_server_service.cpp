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

TcpServerService::TcpServerService(TcpServerCallbacks callbacks, TcpServerOptions options,
                                   QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)), m_options(std::move(options)) {
    m_stallTimer.setInterval(std::clamp(m_options.sendStallMs / 4, 10, 1000));
    connect(&m_stallTimer, &QTimer::timeout, this, &TcpServerService::checkStalledSends);
}

TcpServerService::~TcpServerService() {
    // Nothing may call back into a half-destroyed service: drop the queue, detach the sockets.
    // Sockets, the listening socket and pending future watchers are children and go with us.
    m_receiveQueue.clear();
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
    if (!m_options.allowedSenders.isOpen())
        qCInfo(lcTcpServer).noquote()
            << "CAM srv accepts senders from" << m_options.allowedSenders.describe() << "only";
}

void TcpServerService::stop(bool emitConnection) {
    qCDebug(lcTcpServer).noquote() << "CAM srv stop called";
    // Each connection's parser goes with its client, so no half frame outlives the stop.
    const auto clients = std::move(m_clients);
    m_clients.clear();
    for (const auto& client : clients) {
        // What was sent last (a camera stop, say) reaches the sender before its connection
        // closes: the bytes go to the system now instead of with the next turn of the loop.
        client->socket->flush();
        releaseSocket(client->socket);
    }
    m_parserBytes = 0;
    m_stallTimer.stop();
    if (m_server) {
        disconnect(m_server, nullptr, this, nullptr);
        m_server->close();
        // We may be inside one of its signals.
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (emitConnection)
        notifyConnection(false);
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
        const QString peer = socket->peerAddress().toString();
        if (!m_options.allowedSenders.allows(socket->peerAddress())) {
            qCWarning(lcTcpServer).noquote()
                << QStringLiteral("CAM srv client refused %1: not among the allowed senders")
                       .arg(peer);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv client connect ") + peer;
        // Answers are small and should not wait for more data to join them.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Beyond this the socket leaves the bytes with the sender, which waits in TCP.
        socket->setReadBufferSize(m_options.socketReadBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket] { onSocketError(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onSocketDone(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this, socket] { onBytesWritten(socket); });

        const bool first = m_clients.empty();
        auto client = std::make_unique<Client>();
        client->serial = m_nextClientSerial++;
        client->socket = socket;
        client->peer = peer;
        // The payloads of types without a handler are never held.
        client->parser.skipPayloadOf(int(PacketType::ScreenSize));
        client->parser.skipPayloadOf(int(PacketType::Unused));
        for (int type = int(PacketType::Camera) + 1; type <= 255; ++type)
            client->parser.skipPayloadOf(type);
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
        // Over the limit the bytes stay in the socket, and beyond its buffer with the sender;
        // resumeReading comes back for them.
        if (!client || !mayRead(*client))
            return;
        const QByteArray chunk = socket->readAll();
        const qsizetype heldBefore = client->parser.bufferedBytes();
        std::vector<ProjectionPacket> packets = client->parser.addChunk(chunk);
        m_parserBytes += client->parser.bufferedBytes() - heldBefore;
        for (ProjectionPacket& packet : packets) {
            const qsizetype length =
                packet.skippedLength ? qsizetype(packet.skippedLength) : packet.payload.size();
            qCDebug(lcTcpServer).noquote()
                << QStringLiteral("CAM srv rx type=%1 len=%2").arg(packet.type).arg(length);
            // A type without a handler has nothing to wait for and nothing to keep.
            if (client->parser.skipsPayloadOf(packet.type))
                continue;
            m_queuedBytes += packet.payload.size();
            m_receiveQueue.push_back({packet.type, std::move(packet.payload), client->serial});
        }
        dispatchNext();
    }
    // A sender that closed while reading was paused leaves once all it sent has been taken.
    if (self && alive && alive->bytesAvailable() == 0) {
        if (const Client* client = findClient(socket); client && client->closed)
            removeClient(socket, QStringLiteral("clientClosed"));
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
    Client* client = findClient(socket);
    if (!client)
        return;
    qCDebug(lcTcpServer).noquote() << "CAM srv client socket done";
    // What the sender sent before it closed is handled like everything before it: while reading
    // is paused the client stays until onData has taken the rest.
    if (socket->bytesAvailable() > 0) {
        client->closed = true;
        onData(socket);
        return;
    }
    removeClient(socket, QStringLiteral("clientClosed"));
}

void TcpServerService::removeClient(QTcpSocket* socket, const QString& reason) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    // Already gone (a send may drop a socket that its own error handling removed first).
    if (it == m_clients.end())
        return;
    qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv disconnect reason=%1 clients=%2")
                                          .arg(reason)
                                          .arg(m_clients.size());
    m_parserBytes -= (*it)->parser.bufferedBytes();
    m_clients.erase(it);
    releaseSocket(socket);

    if (m_clients.empty())
        notifyConnection(false);
    // The frame it left half done may have been what held reading back.
    resumeReading();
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

bool TcpServerService::mayRead(const Client& client) const {
    if (heldReceiveBytes() < m_options.maxHeldReceiveBytes)
        return true;
    // Handling will free memory: wait for it.
    if (m_dispatching || !m_receiveQueue.empty())
        return false;
    // Nothing waits for handling, so only frames still arriving hold the memory, and none of
    // them frees it unless it completes: the one furthest along may go on.
    const auto furthest =
        std::max_element(m_clients.begin(), m_clients.end(), [](const auto& a, const auto& b) {
            return a->parser.bufferedBytes() < b->parser.bufferedBytes();
        });
    return furthest != m_clients.end() && furthest->get() == &client &&
           client.parser.bufferedBytes() > 0;
}

void TcpServerService::resumeReading() {
    // From the event loop: this may be called from inside a handler's completion or a socket's
    // own signal.
    if (m_resumeScheduled)
        return;
    m_resumeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumeScheduled = false;
            std::vector<QPointer<QTcpSocket>> waiting;
            for (const auto& client : m_clients) {
                if (client->socket->bytesAvailable() > 0)
                    waiting.emplace_back(client->socket);
            }
            const QPointer<TcpServerService> self(this);
            for (const QPointer<QTcpSocket>& socket : waiting) {
                if (!self)
                    return;
                if (socket)
                    onData(socket);
            }
        },
        Qt::QueuedConnection);
}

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
        const qsizetype payloadBytes = packet.payload.size();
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
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, payloadBytes] {
                const QPointer<TcpServerService> self(this);
                watcher->deleteLater();
                dispatchFinished(watcher->future());
                if (!self)
                    return;
                handled(payloadBytes);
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
        handled(payloadBytes);
    }
}

void TcpServerService::dispatchFinished(const QFuture<void>& future) {
    m_dispatching = false;
    if (const auto failure = futureFailure(future))
        reportError(QStringLiteral("tcpServerPacketParseError:") + *failure);
}

void TcpServerService::handled(qsizetype payloadBytes) {
    const bool wasFull = heldReceiveBytes() >= m_options.maxHeldReceiveBytes;
    m_queuedBytes -= payloadBytes;
    // Reading paused at the limit starts again; with nothing left to handle, a frame still
    // arriving may be the one to go on.
    if (wasFull || (m_receiveQueue.empty() && m_parserBytes > 0))
        resumeReading();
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
        // Skipped by the parsers before they get here.
        return readyFuture();
    }
}

// --- sending -------------------------------------------------------------------------------

void TcpServerService::sendPacket(int type, const QByteArray& payload) {
    if (m_clients.empty()) {
        // Answers are about the present; nothing is kept for a later client.
        qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv tx type=%1 no client").arg(type);
        return;
    }
    const QByteArray frame = encodeProjectionPacket(type, payload);
    qCDebug(lcTcpServer).noquote() << QStringLiteral("CAM srv tx type=%1 len=%2 clients=%3")
                                          .arg(type)
                                          .arg(payload.size())
                                          .arg(m_clients.size());
    // Each socket queues the frame whole behind what it already holds, so frames never
    // interleave and no client waits for another. Failures are dealt with once every client
    // has been offered the frame.
    struct Failure {
        QPointer<QTcpSocket> socket;
        QString reason;
        QString detail;
    };
    std::vector<Failure> failures;
    for (const auto& client : m_clients) {
        QTcpSocket* socket = client->socket;
        const qint64 waiting = socket->bytesToWrite();
        if (waiting + frame.size() > m_options.maxQueuedSendBytes) {
            failures.push_back({socket, QStringLiteral("sendQueueFull"),
                                QStringLiteral("%1 stopped reading: %2 bytes of answers waiting")
                                    .arg(client->peer)
                                    .arg(waiting)});
            continue;
        }
        if (socket->write(frame) != frame.size()) {
            const QString error = socket->errorString();
            qCDebug(lcTcpServer).noquote()
                << QStringLiteral("CAM srv tx failed type=%1: %2").arg(type).arg(error);
            failures.push_back({socket, QStringLiteral("sendError"), error});
            continue;
        }
        // The stall clock runs from the moment something waits.
        if (waiting == 0)
            client->sendProgress.start();
    }
    if (!m_stallTimer.isActive())
        m_stallTimer.start();
    for (const Failure& failure : failures) {
        if (failure.socket)
            dropSlowClient(failure.socket, failure.reason, failure.detail);
    }
}

void TcpServerService::onBytesWritten(QTcpSocket* socket) {
    if (Client* client = findClient(socket))
        client->sendProgress.start();
}

void TcpServerService::checkStalledSends() {
    std::vector<QPointer<QTcpSocket>> stalled;
    bool anyWaiting = false;
    for (const auto& client : m_clients) {
        if (client->socket->bytesToWrite() == 0)
            continue;
        anyWaiting = true;
        if (client->sendProgress.isValid() &&
            client->sendProgress.elapsed() >= m_options.sendStallMs)
            stalled.emplace_back(client->socket);
    }
    for (const QPointer<QTcpSocket>& socket : stalled) {
        Client* client = socket ? findClient(socket) : nullptr;
        if (!client)
            continue;
        dropSlowClient(socket, QStringLiteral("sendStalled"),
                       QStringLiteral("%1 took no answer for %2 ms: %3 bytes waiting")
                           .arg(client->peer)
                           .arg(client->sendProgress.elapsed())
                           .arg(socket->bytesToWrite()));
    }
    if (!anyWaiting || m_clients.empty())
        m_stallTimer.stop();
}

void TcpServerService::dropSlowClient(QTcpSocket* socket, const QString& reason,
                                      const QString& detail) {
    if (!findClient(socket))
        return;
    qCWarning(lcTcpServer).noquote()
        << QStringLiteral("CAM srv dropping client (%1): %2").arg(reason, detail);
    // What it sent and is still waiting is not handled: a sender dropped for not reading its
    // answers would otherwise go on asking, ahead of everyone who came after it.
    const quint64 serial = findClient(socket)->serial;
    std::erase_if(m_receiveQueue, [this, serial](const Packet& packet) {
        if (packet.client != serial)
            return false;
        m_queuedBytes -= packet.payload.size();
        return true;
    });
    reportError(QStringLiteral("tcpServerSendError:") + detail);
    removeClient(socket, reason);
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
