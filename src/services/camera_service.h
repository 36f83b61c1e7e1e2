#pragma once

#include "core/wire/camera_signaling.h"
#include "services/camera_devices.h"

#include <QFuture>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <optional>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(lcCamera)

// Streams a local camera to the sender, negotiated with camera messages on the local-network
// connection. The controller owns one, made in init, and hands it every camera message that the
// settings allow. Failures come back as texts, never as exceptions; every future finishes on the
// thread that owns the service.
class CameraService {
public:
    // How the service sends its own messages (offer, candidates, stop) to the sender.
    using SendSignal = std::function<void(const CameraSignal&)>;

    virtual ~CameraService() = default;

    virtual QFuture<void> init() = 0;
    // What went wrong, or an empty text when the message was handled. Messages are handled one
    // after another, in the order they were given; a flood beyond what may wait is refused, and
    // said once per flood.
    virtual QFuture<QString> handleSignal(const CameraSignal& signal) = 0;
    // Ends the stream and tells the sender, once: while a stream runs or a request is still
    // opening the camera. Nothing when none runs, so switching the camera off while idle sends
    // nothing to anyone.
    virtual void stop() = 0;
    // Whether the user allows the camera. While not, nothing opens it: neither a request that
    // comes nor one that was already waiting its turn. Switching it off does not end a running
    // stream; stop() does.
    virtual void setEnabled(bool enabled) = 0;
    // Stops without telling the sender and lets go of everything; the service is not used
    // afterwards.
    virtual void dispose() = 0;

    // The camera to stream; none or empty lets the platform choose.
    virtual std::optional<QString> deviceId() const = 0;
    virtual void setDeviceId(std::optional<QString> deviceId) = 0;
    virtual bool isStreaming() const = 0;
    // Starts the running stream again on the current device with a new offer.
    virtual QFuture<QString> restartStream() = 0;
    // The cameras present now, for the settings screen; empty when there are none.
    virtual QFuture<QList<CameraDevice>> listDevices() = 0;
};

} // namespace lumora
