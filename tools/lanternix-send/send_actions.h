#pragma once

#include "core/model/projection_globals.h"
#include "core/wire/relay_topics.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace lanternix::send {

// One step of a sending script, with everything read and checked before any byte is sent.
struct SendPacket {
    int type = 0;
    QByteArray payload;
    QString description;
    friend bool operator==(const SendPacket&, const SendPacket&) = default;
};
struct AskSize {};
struct Sleep {
    int milliseconds = 0;
};
// Plays the sender's side of the camera stream: asks for it, answers, shows what arrives.
struct CameraView {
    int seconds = 5;
    // Where the last picture goes as a PNG; empty for nowhere.
    QString out;
    // The one codec the answer takes, "vp8" or "h264"; empty takes what the receiver prefers.
    QString codec;
    friend bool operator==(const CameraView&, const CameraView&) = default;
};
using Action = std::variant<SendPacket, AskSize, Sleep, CameraView>;

// Publishing to a sender's topics on an MQTT relay instead of connecting to a receiver.
struct RelayTarget {
    QString host;
    int port = 1883;
    // The sender's registered name: its login and the middle of its topics.
    QString user;
    std::optional<QString> password;
};

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1024;
    // Keep the connection open after the last action: a receiver clears what a sender showed
    // when that sender disconnects. None means: hold when run from a terminal.
    std::optional<bool> hold;
    std::optional<RelayTarget> relay;
    std::vector<Action> actions;
};

// Either the parsed options or a message for the user.
struct ParseResult {
    std::optional<Options> options;
    QString error;
    bool helpRequested = false;
    bool versionRequested = false;
};

ParseResult parseArguments(const QStringList& arguments);

// The state a `state` action sends: display defaults with projecting on, then the given fields.
// `source` is either a JSON file (an object of field names) or "KEY=VALUE,...".
struct StateResult {
    std::optional<lumora::ProjectionGlobals> globals;
    QString error;
};
StateResult parseState(const QString& source);

// Where a packet goes on the relay, and what it carries there.
struct RelayMessage {
    QString topic;
    QByteArray payload;
    friend bool operator==(const RelayMessage&, const RelayMessage&) = default;
};
// For the packets that have a place on the relay: state (an empty one ends projection), text,
// image and blank.
std::optional<RelayMessage> relayMessageFor(const SendPacket& packet,
                                            const lumora::RelayTopics& topics);

QString usage();

} // namespace lanternix::send
