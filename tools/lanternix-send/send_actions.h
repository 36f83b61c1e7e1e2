#pragma once

#include "core/model/projection_globals.h"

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
using Action = std::variant<SendPacket, AskSize, Sleep>;

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1024;
    // Keep the connection open after the last action: a receiver clears what a sender showed
    // when that sender disconnects. None means: hold when run from a terminal.
    std::optional<bool> hold;
    std::vector<Action> actions;
};

// Either the parsed options or a message for the user.
struct ParseResult {
    std::optional<Options> options;
    QString error;
    bool helpRequested = false;
};

ParseResult parseArguments(const QStringList& arguments);

// The state a `state` action sends: display defaults with projecting on, then the given fields.
// `source` is either a JSON file (an object of field names) or "KEY=VALUE,...".
struct StateResult {
    std::optional<lumora::ProjectionGlobals> globals;
    QString error;
};
StateResult parseState(const QString& source);

QString usage();

} // namespace lanternix::send
