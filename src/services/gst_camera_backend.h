#pragma once

#include "core/model/deployment.h"
#include "services/camera_peer.h"
#include "services/camera_service.h"

#include <QObject>
#include <QString>
#include <map>
#include <memory>

namespace lumora {

namespace gst {
class Mailbox;
}
class GstCameraPeer;

// How the camera is captured and encoded.
struct GstCameraOptions {
    // A GStreamer source description that stands in for every camera, for trials and tests on
    // computers without one (for example "videotestsrc is-live=true pattern=smpte"). Empty means
    // the cameras of this computer.
    QString cameraSource;
    int width = 1280;
    int height = 720;
    int framesPerSecond = 30;
    // VP8 at 2.5 Mbit/s: sharp at 720p on a local network and far below what it carries.
    int bitrate = 2'500'000;
};

// The camera stream on GStreamer: the camera is captured and encoded to VP8 once, in a pipeline
// of its own; every offer gets a fresh webrtcbin session that the encoded frames are handed to.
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

// The stand-in camera's capture and encoding as one gst-launch description, for measuring the
// encoder alone; empty without a stand-in.
QString cameraCaptureDescription(const GstCameraOptions& options);

// The program's camera service: the offerer on GStreamer, with the STUN server and the camera
// stand-in of the deployment.
std::unique_ptr<CameraService> makeWebrtcCameraService(CameraService::SendSignal send,
                                                       const Deployment& deployment);

} // namespace lumora
