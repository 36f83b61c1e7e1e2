// lanternix-send: a command-line sender for trials, tests and scripts.

#include "camera_view.h"
#include "core/wire/projection_packet.h"
#include "core/wire/relay_topics.h"
#include "send_actions.h"
#include "services/mqtt_publisher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace lanternix::send;

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kIoTimeoutMs = 30000;

// Returns the exit code it was given, so a caller can report and leave in one statement.
int failWith(const QString& message, int code = 1) {
    std::fprintf(stderr, "lanternix-send: %s\n", qPrintable(message));
    return code;
}

// waitForBytesWritten() returns as soon as some of the data has gone, so a large picture takes
// several rounds. The timeout applies to each round, not to the whole transfer: a slow receiver is
// fine as long as it keeps taking data.
bool flush(QTcpSocket& socket) {
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kIoTimeoutMs))
            return false;
    }
    return true;
}

// Reads until a screen-size answer arrives; other packets (camera messages) are passed over.
std::optional<QString> awaitScreenSize(QTcpSocket& socket, lumora::ProjectionPacketParser& parser) {
    // One deadline covers the whole wait, so a stream of other packets cannot prolong it.
    QDeadlineTimer deadline(kIoTimeoutMs);
    while (!deadline.hasExpired()) {
        for (const lumora::ProjectionPacket& p : parser.addChunk(socket.readAll())) {
            if (p.type != int(lumora::PacketType::ScreenSize))
                continue;
            // A screen-size record that cannot be decoded is passed over and the wait goes on.
            if (const auto size = lumora::decodeScreenSizeRecord(p.payload))
                return QStringLiteral("%1x%2").arg(size->width).arg(size->height);
        }
        // Checked after the parsing, so an answer that arrived just before the receiver closed the
        // connection still counts.
        if (socket.state() != QAbstractSocket::ConnectedState)
            return std::nullopt;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return std::nullopt;
}

// Stays connected until the receiver closes the connection or the user interrupts, printing the
// camera messages that arrive, one JSON text a line.
void holdConnection(QTcpSocket& socket, lumora::ProjectionPacketParser& parser) {
    // The wait below ends after a second at the latest, so the connection's state is looked at
    // again even when nothing arrives. A timeout there is no error.
    while (socket.state() == QAbstractSocket::ConnectedState) {
        for (const lumora::ProjectionPacket& p : parser.addChunk(socket.readAll())) {
            if (p.type == int(lumora::PacketType::Camera)) {
                std::printf("%s\n", p.payload.constData());
                // Flushed line by line, so that a program reading through a pipe gets each message
                // at once.
                std::fflush(stdout);
            }
        }
        socket.waitForReadyRead(1000);
    }
}

// Publishes every action to the sender's topics, each acknowledged by the broker before the next.
int publishToRelay(const Options& options) {
    const RelayTarget& relay = *options.relay;
    lumora::MqttPublisher publisher;
    if (const QString error =
            publisher.connectTo(relay.host, relay.port, relay.user, relay.password, kIoTimeoutMs);
        !error.isEmpty())
        return failWith(error);
    const lumora::RelayTopics topics =
        lumora::RelayTopics::forUser(relay.user, QStringLiteral("1"));
    for (const Action& action : options.actions) {
        if (const auto* sleep = std::get_if<Sleep>(&action)) {
            QThread::msleep(ulong(sleep->milliseconds));
            continue;
        }
        const auto* packet = std::get_if<SendPacket>(&action);
        // A null packet means an action that needs a receiver's connection. parseArguments refuses
        // those together with a relay, so the skip below is only a guard.
        const std::optional<RelayMessage> message =
            packet ? relayMessageFor(*packet, topics) : std::nullopt;
        if (!message)
            continue;
        if (const QString error =
                publisher.deliver(message->topic, message->payload, true, kIoTimeoutMs);
            !error.isEmpty())
            return failWith(
                QStringLiteral("publishing %1 failed: %2").arg(packet->description, error));
    }
    publisher.disconnect();
    return 0;
}

} // namespace

// Exit status: 0 when everything was done, 1 when a connection, transfer or camera session failed,
// 2 when the arguments cannot be used. The arguments are checked in full before any connection is
// opened, so a mistake in a late action sends nothing.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const ParseResult parsed = parseArguments(app.arguments().mid(1));
    // Help and version come back without options, so they must be handled before the check for
    // missing options.
    if (parsed.helpRequested) {
        std::fputs(qPrintable(usage()), stdout);
        return 0;
    }
    if (parsed.versionRequested) {
        std::puts("lanternix-send " LANTERNIX_VERSION);
        return 0;
    }
    if (!parsed.options) {
        failWith(parsed.error);
        std::fputs("Run lanternix-send --help for the actions.\n", stderr);
        return 2;
    }
    const Options& options = *parsed.options;
    if (options.relay)
        return publishToRelay(options);

    QTcpSocket socket;
    socket.connectToHost(options.host, quint16(options.port));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return failWith(QStringLiteral("cannot connect to %1:%2: %3")
                            .arg(options.host)
                            .arg(options.port)
                            .arg(socket.errorString()));

    // One parser serves the whole connection. It holds the start of a packet whose rest has not
    // arrived yet, so a new one for each action would lose its place in the stream.
    lumora::ProjectionPacketParser parser;
    for (const Action& action : options.actions) {
        if (const auto* packet = std::get_if<SendPacket>(&action)) {
            socket.write(lumora::encodeProjectionPacket(packet->type, packet->payload));
            // Written out before the next action starts. A following sleep blocks the thread
            // without running an event loop, so data left in the buffer would go out only after
            // it.
            if (!flush(socket))
                return failWith(QStringLiteral("sending %1 failed: %2")
                                    .arg(packet->description, socket.errorString()));
        } else if (std::holds_alternative<AskSize>(action)) {
            socket.write(lumora::encodeProjectionPacket(int(lumora::PacketType::AskSize), {}));
            if (!flush(socket))
                return failWith(
                    QStringLiteral("sending ask-size failed: %1").arg(socket.errorString()));
            const auto size = awaitScreenSize(socket, parser);
            if (!size)
                return failWith(QStringLiteral("no screen size answer from the receiver"));
            std::printf("%s\n", qPrintable(*size));
            std::fflush(stdout);
        } else if (const auto* sleep = std::get_if<Sleep>(&action)) {
            QThread::msleep(ulong(sleep->milliseconds));
        } else if (const auto* view = std::get_if<CameraView>(&action)) {
            // A failed camera session ends the run, and the actions after it are not carried out.
            if (const int code = runCameraView(socket, parser, *view); code != 0)
                return code;
        }
    }
    // Watching the camera is a session of its own: it ends when the watching does.
    const bool viewedCamera =
        std::any_of(options.actions.begin(), options.actions.end(),
                    [](const Action& a) { return std::holds_alternative<CameraView>(a); });
    // An explicit --hold or --no-hold decides. Otherwise the connection is held only when standard
    // input is a terminal and no camera was viewed: typed at a prompt, "text a.txt" stays
    // connected, while the same command with its input redirected disconnects at once.
    const bool hold = options.hold.value_or(!viewedCamera && isatty(STDIN_FILENO) != 0);
    if (hold) {
        std::fprintf(stderr, "lanternix-send: connected; press Ctrl-C to disconnect\n");
        holdConnection(socket, parser);
        return 0;
    }
    socket.disconnectFromHost();
    // The socket may already be unconnected here, because nothing was left to write or the
    // receiver closed first. Waiting makes sense only while the closing is still under way.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(kIoTimeoutMs);
    return 0;
}
