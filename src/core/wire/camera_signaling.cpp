/*
 * Converts camera negotiation messages between CameraSignal and compact JSON. Decoding passes
 * through stages: a UTF-8 check, the JSON parse, an object check and then the reading of members.
 * The first stage that objects ends the work with a result that holds only an error text. Encoding
 * assembles the bytes member by member, while toJson gives the same members as a QJsonObject.
 * Reading and writing both take the kind's spelling from cameraSignalKindName, so the two cannot
 * drift apart.
 */
#include "core/wire/camera_signaling.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>
#include <array>
#include <climits>
#include <cmath>

namespace lumora {

namespace {

constexpr std::array kKinds{CameraSignalKind::request, CameraSignalKind::offer,
                            CameraSignalKind::answer, CameraSignalKind::ice,
                            CameraSignalKind::stop};

CameraSignalResult failure(QString error) {
    return {std::nullopt, std::move(error)};
}

// QJsonObject keeps members sorted by key, so the writer builds the text itself to keep the
// documented member order.
void appendMember(QByteArray& out, const char* name, const QJsonValue& value) {
    // The caller has already written "{", so a size above 1 means that an earlier member needs a
    // comma after it.
    if (out.size() > 1)
        out.append(',');
    // A one-member object lets Qt do the quoting and escaping; cutting off its braces turns
    // {"kind":"offer"} into "kind":"offer".
    out.append(QJsonDocument(QJsonObject{{QLatin1String(name), value}})
                   .toJson(QJsonDocument::Compact)
                   .sliced(1)
                   .chopped(1));
}

} // namespace

QString cameraSignalKindName(CameraSignalKind kind) {
    switch (kind) {
    case CameraSignalKind::request:
        return QStringLiteral("request");
    case CameraSignalKind::offer:
        return QStringLiteral("offer");
    case CameraSignalKind::answer:
        return QStringLiteral("answer");
    case CameraSignalKind::ice:
        return QStringLiteral("ice");
    case CameraSignalKind::stop:
        // Shares the return below the switch, so a value outside the enumerators also gets a name.
        break;
    }
    return QStringLiteral("stop");
}

QJsonObject CameraSignal::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("kind"), cameraSignalKindName(kind));
    if (sdp)
        o.insert(QStringLiteral("sdp"), *sdp);
    if (candidate)
        o.insert(QStringLiteral("candidate"), *candidate);
    if (sdpMid)
        o.insert(QStringLiteral("sdpMid"), *sdpMid);
    if (sdpMLineIndex)
        o.insert(QStringLiteral("sdpMLineIndex"), *sdpMLineIndex);
    return o;
}

CameraSignalResult cameraSignalFromJson(const QJsonObject& object) {
    CameraSignal s;
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    // The match is exact and case-sensitive: "Offer" matches nothing and leaves the default kind,
    // stop.
    for (CameraSignalKind k : kKinds) {
        if (kind.isString() && kind.toString() == cameraSignalKindName(k)) {
            s.kind = k;
            break;
        }
    }

    // Returns an error text, or nullopt when reading may go on. A missing or null member counts as
    // absent and leaves its field unset, whereas an empty string sets it.
    const auto readText = [&](const char* name,
                              std::optional<QString>& field) -> std::optional<QString> {
        const QJsonValue v = object.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            return QStringLiteral("member \"%1\" is not a string").arg(QLatin1String(name));
        field = v.toString();
        return std::nullopt;
    };
    for (auto [name, field] : {std::pair{"sdp", &s.sdp}, std::pair{"candidate", &s.candidate},
                               std::pair{"sdpMid", &s.sdpMid}}) {
        if (auto error = readText(name, *field))
            return failure(*error);
    }

    const QJsonValue index = object.value(QStringLiteral("sdpMLineIndex"));
    if (!index.isUndefined() && !index.isNull()) {
        const double d = index.toDouble(std::nan(""));
        // The range test must come before the cast, because converting an out-of-range double to
        // int is undefined. 2.0 passes as 2; 1.5 and "2" are refused.
        if (!index.isDouble() || std::floor(d) != d || d < INT_MIN || d > INT_MAX)
            return failure(QStringLiteral("member \"sdpMLineIndex\" is not an integer"));
        s.sdpMLineIndex = int(d);
    }
    return {s, {}};
}

QByteArray encodeCameraSignal(const CameraSignal& signal) {
    QByteArray out("{");
    appendMember(out, "kind", cameraSignalKindName(signal.kind));
    if (signal.sdp)
        appendMember(out, "sdp", *signal.sdp);
    if (signal.candidate)
        appendMember(out, "candidate", *signal.candidate);
    if (signal.sdpMid)
        appendMember(out, "sdpMid", *signal.sdpMid);
    // Tests presence, not value: index 0 is still written, as in {"kind":"ice","sdpMLineIndex":0}.
    if (signal.sdpMLineIndex)
        appendMember(out, "sdpMLineIndex", *signal.sdpMLineIndex);
    out.append('}');
    return out;
}

CameraSignalResult decodeCameraSignal(QByteArrayView bytes) {
    // The decoder works only when its result is taken: the text itself is what gets checked.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failure(QStringLiteral("camera message is not valid UTF-8"));
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failure(QStringLiteral("camera message is not JSON: ") + parseError.errorString());
    // An array can be valid JSON too, but it has no named members to read.
    if (!doc.isObject())
        return failure(QStringLiteral("camera message is not a JSON object"));
    return cameraSignalFromJson(doc.object());
}

} // namespace lumora
