#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace lumora {

enum class CameraSignalKind { request, offer, answer, ice, stop };

QString cameraSignalKindName(CameraSignalKind kind);

// One camera negotiation message, as it travels in a type 7 packet in both directions.
struct CameraSignal {
    CameraSignalKind kind = CameraSignalKind::stop;
    std::optional<QString> sdp;
    std::optional<QString> candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;

    // Members in a fixed order, each present only when its field is.
    QJsonObject toJson() const;

    friend bool operator==(const CameraSignal&, const CameraSignal&) = default;
};

// A decoded message, or the reason it could not be decoded.
struct CameraSignalResult {
    std::optional<CameraSignal> signal;
    QString error;

    explicit operator bool() const { return signal.has_value(); }
};

// An unknown or missing kind reads as stop; a member of the wrong JSON type is an error.
CameraSignalResult cameraSignalFromJson(const QJsonObject& object);

// Compact JSON text, UTF-8.
QByteArray encodeCameraSignal(const CameraSignal& signal);

// Strict UTF-8, then JSON that must be an object.
CameraSignalResult decodeCameraSignal(QByteArrayView bytes);

} // namespace lumora
