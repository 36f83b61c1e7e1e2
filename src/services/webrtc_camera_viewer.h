#pragma once

#include "core/wire/camera_signaling.h"
#include "services/video_codec.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lumora {

// The sender's side of the camera stream, for tools, tests and benchmarks: answers each offer of
// a receiver with a webrtcbin session of its own, decodes the video that arrives and keeps the
// latest picture. Every offer replaces the session before it. Both VP8 and H.264 are decoded.
class WebrtcCameraViewer : public QObject {
    Q_OBJECT
public:
    using SendSignal = std::function<void(const CameraSignal&)>;
    using Clock = std::chrono::steady_clock;

    explicit WebrtcCameraViewer(SendSignal send, QObject* parent = nullptr);
    ~WebrtcCameraViewer() override;

    // One message from the receiver: an offer is answered, a candidate applied, a stop ends the
    // session.
    void handleSignal(const CameraSignal& signal);
    // Ends the session without telling the receiver.
    void close();
    // Answers the following offers taking only `codec`, as a sender that decodes nothing else;
    // none takes what the offer prefers.
    void acceptOnly(std::optional<VideoCodec> codec) { m_only = codec; }
    // Answers the following offers but drops whatever arrives over their connection, as a
    // sender that kept the secured session of an earlier offer does: the connection comes up
    // (connectivity checks are answered), no video gets through.
    void ignoreIncoming(bool ignore) { m_ignoreIncoming = ignore; }

    // The codec of the video being decoded ("VP8", "H264"), empty before the first packet.
    QString codec() const;
    // Pictures decoded since the last offer.
    int framesDecoded() const;
    // When the first of them was decoded.
    std::optional<Clock::time_point> firstFrameTime() const;
    // The latest picture, or a null image before the first.
    QImage lastFrame() const;
    // The SHA-256 fingerprint that the last offer names, and that of the certificate the
    // receiver presented on the connection of that offer (empty before it is secured).
    QString offeredFingerprint() const;
    QString presentedFingerprint() const;

    struct Shared;

    // True once the WebRTC stack is started and its certificate made.
    bool isReady() const;

signals:
    // The stack is ready: from now on an offer is answered without preparations.
    void ready();
    void frameDecoded(int count);
    void stopReceived();
    void failed(const QString& error);

private:
    void answer(const QString& offer);

    std::shared_ptr<Shared> m_shared;
    std::optional<VideoCodec> m_only;
    bool m_ignoreIncoming = false;
    QString m_offeredFingerprint;
    bool m_ready = false;
};

} // namespace lumora
