#pragma once

// The camera's side of the stream on GStreamer: the cameras of this computer, the format taken
// from one, the capture pipeline, and the link that hands its pictures to the session of the
// moment. The peer in gst_camera_backend builds on it.

#include "services/camera_devices.h"
#include "services/gst_camera_backend.h"
#include "services/gst_support.h"

#include <QString>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumora::capture {

// What the capture pipeline's streaming thread and the peer share.
struct CaptureLink {
    std::mutex mutex;
    // The session whose input is wanted; frames for an older one are not handed over.
    quint64 session = 0;
    // The current session's input (a reference), or none until its answer chose the codec.
    GstElement* input = nullptr;
    // While the camera starts its errors are kept for the answer to open; afterwards they are
    // reported once as the stream failing.
    bool starting = true;
    bool failureReported = false;
    QString startError;
    std::function<void(const QString&)> onFailure;

    ~CaptureLink();

    // A new session: nothing is handed over until its input is fed.
    void beginSession(quint64 id);
    void feed(quint64 id, GstElement* appsrc);
    void end();
    void report(const QString& error);

private:
    void setInput(GstElement* appsrc);
};

using LinkPtr = std::shared_ptr<CaptureLink>;

// One camera the device monitor lists, with the device that opens it.
struct Camera {
    CameraDevice info;
    gst::Ref<GstDevice> device;
};

// The cameras present now, in the monitor's order.
std::vector<Camera> probeCameras();

// The capture chain after the camera: what `format` chose, then scaled to the capture size
// keeping the picture's proportions, in the form both encoders take.
QString captureDescription(const GstCameraOptions& o, const CaptureFormat& format);

struct CaptureBuild {
    gst::PipelineHandle pipeline;
    QString error;
    // Worth a warning although the camera opened.
    QString notice = {};
};

// On the worker: the camera (the stand-in, or the one with `deviceId`, else the first) captured
// and playing, its pictures handed to `link`.
CaptureBuild buildCapture(const GstCameraOptions& options, const std::optional<QString>& deviceId,
                          const LinkPtr& link);

} // namespace lumora::capture
