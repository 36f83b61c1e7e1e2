/*
 * Turns the command-line words into a checked list of actions with finished payloads. The
 * arguments are walked once from left to right, and files are read and records encoded as they are
 * met, so a bad value or an unreadable file is reported before anything is sent. Rules that depend
 * on the whole line, such as payload sizes and which actions suit a relay, are checked after the
 * walk. relayMessageFor serves both that check and the publishing itself, so what is accepted for
 * a relay is also what can be published.
 */
#include "send_actions.h"

#include "core/model/state_fields.h"
#include "core/wire/camera_signaling.h"
#include "core/wire/projection_packet.h"
#include "core/wire/records.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace lanternix::send {

using lumora::Color;
using lumora::PacketType;
using lumora::ProjectionGlobals;

namespace {

// The names must match the second argument of the entries in LUMORA_STATE_FIELDS, because the
// macro in setField pastes it after "Kind::". Only Notation changes a check there; otherwise the
// field's C++ type decides how the text is read.
enum class Kind { Color, U32, Notation, Bool, Text };

// Takes decimal, or hexadecimal after 0x: "0x1F" gives 31. The base is always given, so "010" is
// ten and not octal. Empty text, trailing letters and numbers beyond 64 bits give no value.
// Narrower limits are left to the callers.
std::optional<quint64> parseUnsigned(const QString& text) {
    bool ok = false;
    const QString t = text.trimmed();
    const quint64 v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                          ? t.mid(2).toULongLong(&ok, 16)
                          : t.toULongLong(&ok, 10);
    return ok ? std::optional(v) : std::nullopt;
}

// Sets one named field from its text form; returns an error message or an empty string.
QString setField(ProjectionGlobals& g, const QString& name, const QString& value) {
    const auto badValue = [&](const char* expected) {
        return QStringLiteral("bad value \"%1\" for %2: expected %3")
            .arg(value, name, QLatin1String(expected));
    };
    // The field's type picks the branch at compile time. Each branch checks the value before it
    // writes, so a refused value leaves the field as it was.
    const auto assign = [&](auto& field, Kind kind) -> QString {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, Color>) {
            static const QRegularExpression rgb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
            if (!rgb.match(value).hasMatch())
                return badValue("a colour as #RRGGBB");
            // The six digits fill the lower three bytes and the top byte is set to FF: "#102030"
            // becomes 0xFF102030.
            field = Color{0xFF000000u | value.mid(1).toUInt(nullptr, 16)};
        } else if constexpr (std::is_same_v<T, bool>) {
            const QString v = value.trimmed().toLower();
            if (v == "true" || v == "1" || v == "yes" || v == "on")
                field = true;
            else if (v == "false" || v == "0" || v == "no" || v == "off")
                field = false;
            else
                return badValue("true or false");
        } else if constexpr (std::is_same_v<T, QString>) {
            // Counts characters and looks at their codes: "é" (U+00E9) passes, "ű" (U+0171) is
            // refused. The text is not trimmed, so spaces around it are kept and counted.
            const bool latin1 = std::all_of(value.begin(), value.end(),
                                            [](QChar c) { return c.unicode() <= 0xFF; });
            if (value.size() > 255 || !latin1)
                return badValue("at most 255 Latin-1 characters");
            field = value;
        } else {
            const auto v = parseUnsigned(value);
            // The range is checked before the cast below narrows the number. For a Notation field
            // 256 is therefore an error and does not wrap to 0; for the other numbers it is an
            // ordinary value.
            const quint64 max = kind == Kind::Notation ? 255 : 0xFFFFFFFFull;
            if (!v || *v > max)
                return kind == Kind::Notation ? badValue("a whole number from 0 to 255")
                                              : badValue("a whole number from 0 to 4294967295");
            field = T(*v);
        }
        return {};
    };
// Expands to one comparison for each field in the list, so a field added to LUMORA_STATE_FIELDS
// can be set here without further code, provided one of the branches above suits its type. Names
// must match the member's spelling, including upper and lower case.
#define LANTERNIX_SET_FIELD(field, kind)                                                           \
    if (name == QLatin1String(#field))                                                             \
        return assign(g.field, Kind::kind);
    LUMORA_STATE_FIELDS(LANTERNIX_SET_FIELD)
#undef LANTERNIX_SET_FIELD
    return QStringLiteral("unknown field \"%1\"").arg(name);
}

// Brings a JSON value into the text form that setField reads, so that files and KEY=VALUE pairs go
// through the same checks.
QString jsonValueText(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers are printed as integers, because the default format for a double keeps six
        // digits: 4294967295 would become "4.29497e+09", which parseUnsigned refuses. A fraction
        // such as 1.5 stays "1.5" and is refused later by a field that wants a whole number.
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    return v.toString();
}

// `bytes` is set whenever the reading worked, even for an empty file, so test the optional and not
// its length. Otherwise `error` says why.
struct FileResult {
    std::optional<QByteArray> bytes;
    QString error;
};

// `room`: the most of the file that a packet can carry; a larger file is not even read.
FileResult readFile(const QString& path, qint64 room = lumora::kMaxPacketPayload) {
    if (path == QLatin1String("-")) {
        // The length of standard input is not known beforehand, so `room` is not applied here. For
        // packets, payloadTooLarge makes up for it once the payload is built.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return {std::nullopt, QStringLiteral("cannot read standard input")};
        return {in.readAll(), {}};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    if (file.size() > room)
        return {std::nullopt,
                QStringLiteral("%1 is %2 bytes, too large: a receiver takes at most %3 bytes of it")
                    .arg(path)
                    .arg(file.size())
                    .arg(room)};
    return {file.readAll(), {}};
}

// A receiver takes a frame whose length field is larger than this for damage and drops it.
QString payloadTooLarge(const SendPacket& packet) {
    // A payload of exactly the limit still passes. An empty result means that the packet fits.
    if (packet.payload.size() <= qsizetype(lumora::kMaxPacketPayload))
        return {};
    return QStringLiteral("%1 would send a %2-byte payload; a receiver takes at most %3 bytes")
        .arg(packet.description)
        .arg(packet.payload.size())
        .arg(lumora::kMaxPacketPayload);
}

// HOST, HOST:PORT or [IPV6]:PORT; a bare IPv6 address has no port.
std::optional<std::pair<QString, int>> parseRelayAddress(const QString& text) {
    // Examples: "[::1]:1884" gives host "::1" and port 1884; "::1" has more than one colon and is
    // taken whole, with port 1883; "localhost:" has an empty port and also gets 1883.
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        // After the closing bracket only nothing or a colon may follow, so "[::1]1884" is refused.
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        port = rest.mid(1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    if (host.isEmpty())
        return std::nullopt;
    if (port.isEmpty())
        return std::pair(host, 1883);
    const auto number = parseUnsigned(port);
    if (!number || *number == 0 || *number > 65535)
        return std::nullopt;
    return std::pair(host, int(*number));
}

} // namespace

// Builds the state from the defaults and the named fields. The first error ends the reading, and
// the partly filled state is dropped with it.
StateResult parseState(const QString& source) {
    ProjectionGlobals g;
    // Set before the fields are read, so "projecting=false" in the source still takes effect.
    g.projecting = true;
    // Text without "=" must be a file, which includes "-" for standard input. Text with "=" is
    // taken as pairs unless a file of that very name exists, so a file called "a=b.json" can still
    // be used.
    const bool looksLikeFile = !source.contains(QLatin1Char('=')) || QFileInfo::exists(source);
    if (looksLikeFile) {
        const FileResult file = readFile(source);
        if (!file.bytes)
            return {std::nullopt, file.error};
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(*file.bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return {std::nullopt,
                    QStringLiteral("%1 is not a JSON object of state fields").arg(source)};
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // jsonValueText would turn these into empty text, which a text field would accept
            // without complaint.
            if (it.value().isNull() || it.value().isArray() || it.value().isObject())
                return {std::nullopt,
                        QStringLiteral("bad value for %1 in %2").arg(it.key(), source)};
            // A number or a truth value would otherwise be turned into text, and "fontName": 12
            // would be accepted as a font called "12".
            if (it.key() == QLatin1String("fontName") && !it.value().isString())
                return {std::nullopt,
                        QStringLiteral("bad value for fontName in %1: expected text").arg(source)};
            if (const QString error = setField(g, it.key(), jsonValueText(it.value()));
                !error.isEmpty())
                return {std::nullopt, error};
        }
        return {g, {}};
    }
    // The comma separates pairs, so a value given this way cannot contain one; a JSON file can.
    // Empty parts, such as one after a trailing comma, are skipped. When a field is named twice,
    // the later value wins.
    for (const QString& pair : source.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Refuses both a missing "=" and an empty name. The first "=" splits the pair, so
        // "fontName=A=B" gives the value "A=B". Spaces are trimmed from the name but not from the
        // value.
        if (eq <= 0)
            return {std::nullopt, QStringLiteral("expected KEY=VALUE, got \"%1\"").arg(pair)};
        if (const QString error = setField(g, pair.left(eq).trimmed(), pair.mid(eq + 1));
            !error.isEmpty())
            return {std::nullopt, error};
    }
    return {g, {}};
}

// Walks the arguments once, then applies the rules that need the whole line. Options and actions
// may be mixed: the options hold for the whole run wherever they stand, while the actions keep
// their order.
ParseResult parseArguments(const QStringList& args) {
    Options options;
    // Collected apart from the options, because --user and --password may come before --relay. It
    // is copied into them only after every relay check has passed.
    RelayTarget relay;
    bool relayGiven = false;
    const auto fail = [](QString message) { return ParseResult{std::nullopt, std::move(message)}; };
    qsizetype i = 0;
    // Moves on to the value of the current word, whatever it looks like, so a value may begin with
    // dashes. For "--port 80" at index 0 it returns "80" and leaves `i` at 1, and the loop's own
    // step then reaches 2. At the end of the list it returns nothing and `i` stays put.
    const auto next = [&]() -> std::optional<QString> {
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        // Refers to the list element and not to the index, so `a` still names the action after
        // next() has moved `i`.
        const QString& a = args[i];
        // Returns at once and drops what was collected so far. An error in an earlier argument is
        // still reported first, since the walk stops there.
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return {std::nullopt, {}, true};
        if (a == QLatin1String("--version"))
            return {std::nullopt, {}, false, true};
        if (a == QLatin1String("--host")) {
            const auto v = next();
            if (!v)
                return fail(QStringLiteral("--host needs a host name"));
            options.host = *v;
        } else if (a == QLatin1String("--port")) {
            const auto v = next();
            const auto port = v ? parseUnsigned(*v) : std::nullopt;
            if (!port || *port == 0 || *port > 65535)
                return fail(QStringLiteral("--port needs a port from 1 to 65535"));
            options.port = int(*port);
        } else if (a == QLatin1String("--hold") || a == QLatin1String("--no-hold")) {
            // Three states: on, off, or unset, which leaves the choice to the caller. The last one
            // given wins.
            options.hold = a == QLatin1String("--hold");
        } else if (a == QLatin1String("--relay")) {
            const auto v = next();
            const auto address = v ? parseRelayAddress(*v) : std::nullopt;
            if (!address)
                return fail(QStringLiteral("--relay needs HOST or HOST:PORT"));
            relay.host = address->first;
            relay.port = address->second;
            relayGiven = true;
        } else if (a == QLatin1String("--user")) {
            const auto v = next();
            // A blank name is refused here, so an empty relay.user after the walk can only mean
            // that --user was not given. The password is optional instead, so even an empty one
            // counts as given.
            if (!v || v->trimmed().isEmpty())
                return fail(QStringLiteral("--user needs the sender's registered name"));
            relay.user = v->trimmed();
        } else if (a == QLatin1String("--password")) {
            const auto v = next();
            if (!v)
                return fail(QStringLiteral("--password needs a value"));
            relay.password = *v;
        } else if (a == QLatin1String("off")) {
            // An empty State packet. Its type is the same as that of "state", so the description
            // "off" is what later tells the two apart.
            options.actions.push_back(SendPacket{int(PacketType::State), {}, a});
        } else if (a == QLatin1String("state")) {
            const auto v = next();
            if (!v)
                return fail(QStringLiteral("state needs FILE.json or KEY=VALUE,..."));
            const StateResult state = parseState(*v);
            if (!state.globals)
                return fail(state.error);
            options.actions.push_back(SendPacket{int(PacketType::State),
                                                 state.globals->toStateRecord().toBytes(),
                                                 QStringLiteral("state")});
        } else if (a == QLatin1String("text") || a == QLatin1String("image") ||
                   a == QLatin1String("blank")) {
            const auto v = next();
            if (!v)
                return fail(QStringLiteral("%1 needs a FILE").arg(a));
            // A picture record puts 8 bytes before the file.
            const FileResult file =
                readFile(*v, lumora::kMaxPacketPayload - (a == QLatin1String("text") ? 0 : 8));
            if (!file.bytes)
                return fail(file.error);
            if (a == QLatin1String("text")) {
                options.actions.push_back(SendPacket{int(PacketType::Text), *file.bytes, a});
            } else {
                // Only the file name goes into the record, without its folders. Characters outside
                // Latin-1 are replaced in the conversion.
                const QByteArray label = QFileInfo(*v).fileName().toLatin1();
                options.actions.push_back(SendPacket{
                    int(a == QLatin1String("image") ? PacketType::Image : PacketType::BlankImage),
                    lumora::RecImageRecord::encode(*file.bytes, label), a});
            }
        } else if (a == QLatin1String("ask-size")) {
            options.actions.push_back(AskSize{});
        } else if (a == QLatin1String("camera")) {
            const auto v = next();
            if (!v)
                return fail(QStringLiteral("camera needs a JSON message"));
            // Decoded and encoded again, so a malformed message is refused before connecting and a
            // good one goes out in the codec's own form.
            const lumora::CameraSignalResult signal = lumora::decodeCameraSignal(v->toUtf8());
            if (!signal)
                return fail(QStringLiteral("bad camera message: %1").arg(signal.error));
            options.actions.push_back(
                SendPacket{int(PacketType::Camera), lumora::encodeCameraSignal(*signal.signal), a});
        } else if (a == QLatin1String("camera-view")) {
            CameraView view;
            // Looks at the next word without taking it, because only words directly after
            // camera-view belong to it. In "camera-view --seconds 3 sleep 100", the first round
            // steps over "--seconds" and its 3; the second sees "sleep" and stops, leaving it for
            // the outer loop.
            for (;;) {
                const QString option = i + 1 < args.size() ? args[i + 1] : QString();
                if (option == QLatin1String("--seconds")) {
                    ++i;
                    const auto v = next();
                    const auto seconds = v ? parseUnsigned(*v) : std::nullopt;
                    // The upper limit also keeps the later conversion to milliseconds within an
                    // int: 3600 s is 3,600,000 ms.
                    if (!seconds || *seconds == 0 || *seconds > 3600)
                        return fail(QStringLiteral("--seconds needs a number from 1 to 3600"));
                    view.seconds = int(*seconds);
                } else if (option == QLatin1String("--out")) {
                    ++i;
                    const auto v = next();
                    if (!v || v->isEmpty())
                        return fail(QStringLiteral("--out needs a file name"));
                    view.out = *v;
                } else if (option == QLatin1String("--codec")) {
                    ++i;
                    const auto v = next();
                    // A missing value becomes empty text and fails the same test as an unknown
                    // codec. Capitals are accepted, and the name is stored in lower case, as it is
                    // compared later.
                    const QString codec = v ? v->toLower() : QString();
                    if (codec != QLatin1String("vp8") && codec != QLatin1String("h264"))
                        return fail(QStringLiteral("--codec takes vp8 or h264"));
                    view.codec = codec;
                } else {
                    break;
                }
            }
            options.actions.push_back(view);
        } else if (a == QLatin1String("raw")) {
            const auto type = next();
            const auto typeValue = type ? parseUnsigned(*type) : std::nullopt;
            // A packet type of 0 to 255 is accepted whether or not PacketType names it, and the
            // payload is sent as it stands in the file.
            if (!typeValue || *typeValue > 255)
                return fail(QStringLiteral("raw needs a TYPE from 0 to 255 and a FILE"));
            const auto path = next();
            if (!path)
                return fail(QStringLiteral("raw needs a FILE after the type"));
            const FileResult file = readFile(*path);
            if (!file.bytes)
                return fail(file.error);
            options.actions.push_back(SendPacket{int(*typeValue), *file.bytes, a});
        } else if (a == QLatin1String("sleep")) {
            const auto v = next();
            const auto ms = v ? parseUnsigned(*v) : std::nullopt;
            // Zero is allowed and simply does not wait.
            if (!ms || *ms > 3'600'000)
                return fail(QStringLiteral("sleep needs milliseconds from 0 to 3600000"));
            options.actions.push_back(Sleep{int(*ms)});
        } else {
            return fail(QStringLiteral("unknown action \"%1\"").arg(a));
        }
    }
    if (options.actions.empty())
        return fail(QStringLiteral("no action given"));
    // Checked on the finished payloads, which covers what readFile could not measure beforehand,
    // such as text from standard input.
    for (const Action& action : options.actions) {
        const auto* packet = std::get_if<SendPacket>(&action);
        if (const QString error = packet ? payloadTooLarge(*packet) : QString(); !error.isEmpty())
            return fail(error);
    }
    if (!relayGiven) {
        // Relay details without --relay are refused, so that nobody publishes to a receiver by
        // mistake while believing that the relay is used.
        if (!relay.user.isEmpty() || relay.password)
            return fail(QStringLiteral("--user and --password go with --relay"));
        for (const Action& action : options.actions) {
            const auto* packet = std::get_if<SendPacket>(&action);
            if (packet && packet->description == QLatin1String("off"))
                return fail(QStringLiteral("off is a relay action: it needs --relay"));
        }
        return {options, {}};
    }
    if (relay.user.isEmpty())
        return fail(QStringLiteral("--relay needs --user, the sender's registered name"));
    // Tests whether either switch was given, not its value, so --no-hold is refused as well.
    if (options.hold)
        return fail(QStringLiteral("--hold and --no-hold are for a receiver's connection"));
    for (const Action& action : options.actions) {
        if (std::holds_alternative<AskSize>(action))
            return fail(QStringLiteral("ask-size needs a receiver's connection, not the relay"));
        if (std::holds_alternative<CameraView>(action))
            return fail(QStringLiteral("camera-view needs a receiver's connection, not the relay"));
        const auto* packet = std::get_if<SendPacket>(&action);
        // Empty topics are enough, since only the presence of a result matters here. This refuses
        // "raw" and "camera" before a connection to the broker is opened.
        if (packet && !relayMessageFor(*packet, lumora::RelayTopics{}))
            return fail(QStringLiteral("%1 has no place on the relay").arg(packet->description));
    }
    // Set last: its presence is what makes the caller publish instead of connecting to a receiver.
    options.relay = relay;
    return {options, {}};
}

// Maps a packet to its topic and message, or to nothing when it has no place on the relay. The
// description is tested before the type, because a raw packet may carry the number of a type that
// would otherwise be published.
std::optional<RelayMessage> relayMessageFor(const SendPacket& packet,
                                            const lumora::RelayTopics& topics) {
    // Raw packets and camera messages belong to a receiver's connection.
    if (packet.description == QLatin1String("raw"))
        return std::nullopt;
    switch (PacketType(packet.type)) {
    case PacketType::State:
        // For "off" the payload is empty, and the empty message on the state topic is what ends
        // projection.
        return RelayMessage{topics.state, packet.payload};
    case PacketType::BlankImage:
        return RelayMessage{topics.blank, packet.payload};
    case PacketType::Text:
        // Texts and pictures share one topic, so a leading byte tells which of them follows; a
        // text of 100 bytes becomes a message of 101. State and blank picture have topics of their
        // own and go out unchanged.
        return RelayMessage{topics.dia, QByteArray(1, lumora::kDiaText) + packet.payload};
    case PacketType::Image:
        return RelayMessage{topics.dia, QByteArray(1, lumora::kDiaPicture) + packet.payload};
    default:
        return std::nullopt;
    }
}

// The defaults and limits named here are plain text and do not follow the code. When one changes,
// such as port 1883 in parseRelayAddress, this text has to be changed with it.
QString usage() {
    return QStringLiteral(
        "Usage: lanternix-send [--host H] [--port P] ACTION...\n"
        "  or:  lanternix-send --relay HOST[:PORT] --user NAME [--password P] ACTION...\n"
        "Sends to a Lanternix receiver over one TCP connection, running the actions in order,\n"
        "or publishes them to a sender's topics on an MQTT relay.\n"
        "\n"
        "  --host H              receiver address (default 127.0.0.1)\n"
        "  --port P              receiver port (default 1024)\n"
        "  --hold, --no-hold     stay connected after the last action until interrupted, printing\n"
        "                        camera messages that arrive (default: hold when run from a\n"
        "                        terminal; the receiver clears what a sender showed when it "
        "leaves)\n"
        "  --relay HOST[:PORT]   publish to the relay's broker instead (port 1883 by default);\n"
        "                        the broker keeps the last message of each topic for receivers\n"
        "                        that subscribe later\n"
        "  --user NAME           the sender's registered name on the relay\n"
        "  --password P          the sender's relay password\n"
        "  -h, --help            this text\n"
        "  --version             the version\n"
        "\n"
        "Actions:\n"
        "  state FILE.json       a state record from a JSON object of display fields\n"
        "  state KEY=VALUE,...   a state record from named fields, e.g. "
        "projecting=true,bkColor=#102030\n"
        "                        (unnamed fields take the display defaults; projecting is true)\n"
        "  text FILE             a text record: first line, title, then the verse lines (- reads "
        "stdin)\n"
        "  image FILE            a picture to project\n"
        "  blank FILE            the blank-screen picture\n"
        "  ask-size              asks for the screen size and prints WIDTHxHEIGHT\n"
        "  camera JSON           a camera message, e.g. '{\"kind\":\"request\"}'\n"
        "  camera-view [--seconds N] [--out FILE.png] [--codec vp8|h264]\n"
        "                        asks for the receiver's camera and shows it for N seconds\n"
        "                        (default 5): prints the time from the request to the first\n"
        "                        picture, the codec and the pictures received, writes the last\n"
        "                        one as a PNG, then sends stop (the receiver needs its camera\n"
        "                        allowed); --codec answers taking that codec only (default:\n"
        "                        either, and the receiver sends VP8)\n"
        "  raw TYPE FILE         a packet of any type with the file as its payload\n"
        "  sleep MS              waits before the next action\n"
        "  off                   ends projection (relay only: an empty state message)\n"
        "Over the relay: state, text, image, blank, off and sleep.\n");
}

} // namespace lanternix::send
