#pragma once

#include "core/model/deployment.h"
#include "services/camera_peer.h"
#include "services/camera_service.h"
#include "services/video_codec.h"

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

namespace lumora {

namespace gst {
class Mailbox;
}
class GstCameraPeer;

// What a sender's answer lets the camera send, and the payload type it gives that codec.
struct AnswerCodec {
    VideoCodec codec = VideoCodec::vp8;
    int payloadType = 96;
    friend bool operator==(const AnswerCodec&, const AnswerCodec&) = default;
};
// VP8 when the answer's video line takes it, else H.264 in packetization mode 1; none when it
// takes neither or is no session description.
std::optional<AnswerCodec> codecOfAnswer(const QString& sdp);

// What the capture takes from a camera: the caps it asks for (empty: whatever comes) and the
// element that makes raw pictures of them (empty when they are raw already).
struct CaptureFormat {
    QString caps;
    QString decoder;
    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};
// From what a camera offers (GStreamer caps text), raw video or JPEG, whichever reaches the
// capture size and rate, raw first; without either, the size and rate where the format has
// them, else what it has. Neither raw nor JPEG, or nothing known: decodebin.
CaptureFormat chooseCaptureFormat(const QString& offeredCaps, int width, int height,
                                  int framesPerSecond);

// How the camera is captured and encoded.
struct GstCameraOptions {
    // A GStreamer source description that stands in for every camera, for trials and tests on
    // computers without one (for example "videotestsrc is-live=true pattern=smpte"). Empty means
    // the cameras of this computer.
    QString cameraSource;
    int width = 1280;
    int height = 720;
    int framesPerSecond = 30;
    // 2.5 Mbit/s in either codec: sharp at 720p on a local network and far below what it
    // carries.
    int bitrate = 2'500'000;
    // Once the connectivity checks succeed, the sender must secure the connection within the
    // first time (a browser answering on its old connection takes several seconds), then report
    // receiving the video within the second, and keep reporting more at least once in the
    // third; otherwise the stream ends (see MediaWatch).
    int mediaSecureTimeoutMs = 15'000;
    int mediaStartTimeoutMs = 5'000;
    int mediaSilenceTimeoutMs = 10'000;
};

// The camera stream on GStreamer: the camera is captured once, in a pipeline of its own. Every
// offer gets a fresh webrtcbin session that offers VP8 and H.264; the sender's answer picks one
// (VP8 when it takes both), and the session encodes the captured pictures in it.
// Everything that may block (opening the camera, state changes, the negotiation calls) runs on
// GStreamer's worker thread; results come back to the owner's thread through a mailbox.
class GstCameraBackend : public QObject, public CameraBackend {
public:
    explicit GstCameraBackend(GstCameraOptions options, QObject* parent = nullptr);
    ~GstCameraBackend() override;

    void init(std::function<void(const QString& error)> done) override;
    void open(const CameraOpenRequest& request, CameraPeerEvents events,
              std::function<void(CameraOpenResult)> done) override;
    void listDevices(std::function<void(const QList<CameraDevice>&)> done) override;

private:
    GstCameraOptions m_options;
    std::shared_ptr<gst::Mailbox> m_mailbox;
    // Peers whose camera is being opened on the worker; they stay on this thread meanwhile.
    std::map<quint64, std::unique_ptr<GstCameraPeer>> m_opening;
    quint64 m_nextOpen = 0;
};

// The stand-in camera's capture and encoding in `codec` as one gst-launch description, for
// measuring the encoder alone; empty without a stand-in.
QString cameraCaptureDescription(const GstCameraOptions& options, VideoCodec codec);

// The program's camera service: the offerer on GStreamer, with the STUN server and the camera
// stand-in of the deployment.
std::unique_ptr<CameraService> makeWebrtcCameraService(CameraService::SendSignal send,
                                                       const Deployment& deployment);

} // namespace lumora
