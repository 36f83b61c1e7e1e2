/*
 * Answers camera requests at once without a stream: futures come back already finished, and the
 * chosen device is only remembered for deviceId() to read back.
 */
#include "app/camera_service.h"

Q_LOGGING_CATEGORY(lumora::lcCamera, "lanternix.camera")

namespace lumora {

LoggingCameraService::LoggingCameraService(SendSignal send) : m_send(std::move(send)) {}

QFuture<void> LoggingCameraService::init() {
    return QtFuture::makeReadyFuture();
}

QFuture<QString> LoggingCameraService::handleSignal(const CameraSignal& signal) {
    qCDebug(lcCamera).noquote() << "CAM offerer" << cameraSignalKindName(signal.kind)
                                << "dropped: this build streams no camera";
    // The empty text counts as handled, so a dropped message does not surface as an error.
    return QtFuture::makeReadyFuture(QString());
}

void LoggingCameraService::stop() {
    qCDebug(lcCamera) << "CAM offerer stop (no stream)";
}

void LoggingCameraService::dispose() {
    // Letting go of the callable also frees whatever it captured.
    m_send = nullptr;
}

void LoggingCameraService::setDeviceId(std::optional<QString> deviceId) {
    m_deviceId = std::move(deviceId);
}

QFuture<QString> LoggingCameraService::restartStream() {
    return QtFuture::makeReadyFuture(QString());
}

} // namespace lumora
