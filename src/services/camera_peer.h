#pragma once

#include "services/camera_service.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace lumora {

// One network candidate in the WebRTC text form ("candidate:..."), with the media it belongs to.
struct IceCandidate {
    QString candidate;
    QString sdpMid;
    int sdpMLineIndex = 0;

    friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

// A session description, or why none could be made.
struct SdpResult {
    std::optional<QString> sdp;
    QString error;
};

// What a running peer reports on its own. Called on the thread that owns the peer, never from
// inside a call to the peer, and never after the peer is destroyed.
struct CameraPeerEvents {
    std::function<void(const IceCandidate&)> localCandidate;
    std::function<void(const QString& state)> connectionState;
    std::function<void(const QString& state)> iceConnectionState;
    // The stream ended for good: the camera failed or went away, or the connection broke down.
    std::function<void(const QString& error)> failed;
};

// A running camera stream and the peer connection it is offered on. Destroying it closes both
// without waiting on the caller's thread.
class CameraPeer {
public:
    // An empty text on success, otherwise what went wrong.
    using Done = std::function<void(const QString& error)>;

    virtual ~CameraPeer() = default;

    // A new offer. The camera keeps running; the session it is offered on starts afresh, so a
    // sender that reconnected with a new connection of its own can answer it.
    virtual void createOffer(std::function<void(const SdpResult&)> done) = 0;
    virtual void setLocalOffer(const QString& sdp, Done done) = 0;
    virtual void setRemoteAnswer(const QString& sdp, Done done) = 0;
    virtual void addRemoteCandidate(const IceCandidate& candidate) = 0;
};

// What a stream is opened with.
struct CameraOpenRequest {
    // None or empty: the first camera.
    std::optional<QString> deviceId;
    // A "stun:" URL, or empty for none.
    QString stunServer;
};

struct CameraOpenResult {
    std::unique_ptr<CameraPeer> peer;
    QString error;
};

// The media stack under the camera service: opens cameras and makes peers. Its callbacks run on
// the thread that owns it, never from inside the call that was given them, and never after it
// is destroyed.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    // Readies the stack once; an empty text when it can stream here.
    virtual void init(std::function<void(const QString& error)> done) = 0;
    virtual void open(const CameraOpenRequest& request, CameraPeerEvents events,
                      std::function<void(CameraOpenResult)> done) = 0;
    virtual void listDevices(std::function<void(const QList<CameraDevice>&)> done) = 0;
};

} // namespace lumora
