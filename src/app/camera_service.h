#pragma once

#include "core/wire/camera_signaling.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <optional>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(lcCamera)

// Streams a local camera to the sender, negotiated with camera messages on the local-network
// connection. The controller owns one, made in init, and hands it every camera message that the
// settings allow. Failures come back as texts, never as exceptions.
class CameraService {
public:
    // How the service sends its own messages (offer, candidates, stop) to the sender.
    using SendSignal = std::function<void(const CameraSignal&)>;

    virtual ~CameraService() = default;

    virtual QFuture<void> init() = 0;
    // What went wrong, or an empty text when the message was handled.
    virtual QFuture<QString> handleSignal(const CameraSignal& signal) = 0;
    // Ends a running stream; nothing when none runs.
    virtual void stop() = 0;
    // Stops and lets go of everything; the service is not used afterwards.
    virtual void dispose() = 0;

    // The camera to stream; none lets the platform choose.
    virtual std::optional<QString> deviceId() const = 0;
    virtual void setDeviceId(std::optional<QString> deviceId) = 0;
    virtual bool isStreaming() const = 0;
    // Starts the running stream again on the current device with a new offer.
    virtual QFuture<QString> restartStream() = 0;
};

// Stands in until the program streams a camera: logs each request and drops it, so the sender
// sees no answer, just as from a receiver with the camera switched off.
class LoggingCameraService : public CameraService {
public:
    explicit LoggingCameraService(SendSignal send = {});

    QFuture<void> init() override;
    QFuture<QString> handleSignal(const CameraSignal& signal) override;
    void stop() override;
    void dispose() override;
    std::optional<QString> deviceId() const override { return m_deviceId; }
    void setDeviceId(std::optional<QString> deviceId) override;
    bool isStreaming() const override { return false; }
    QFuture<QString> restartStream() override;

private:
    SendSignal m_send; // unused until there is a stream to offer
    std::optional<QString> m_deviceId;
};

} // namespace lumora
