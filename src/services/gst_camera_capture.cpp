/*
 * Opens a camera through GStreamer and hands its pictures to whichever session is current.
 * buildCapture() takes the configured source or a probed device, lets chooseCaptureFormat() settle
 * caps and decoder from what it offers, puts the chain from captureDescription() behind it and
 * waits for it to play. From then on the appsink calls onCapturedSample() on a streaming thread,
 * which pushes into the appsrc held by CaptureLink. The link's mutex guards the input, the session
 * id and the start and failure flags shared by the streaming threads, the bus handler and the
 * session's side. beginSession() must come before feed() with the same id, or feed() does nothing.
 */
#include "services/gst_camera_capture.h"

#include "services/webrtc_camera_service.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

namespace lumora::capture {

namespace {

// How long a camera may take to reach the playing state.
constexpr GstClockTime kStartTimeout = 10 * GST_SECOND;

// On the capture pipeline's streaming thread: every picture goes to the current session's
// encoder. The picture's memory is shared, not copied.
GstFlowReturn onCapturedSample(GstAppSink* sink, gpointer data) {
    // The callback data is a LinkPtr on the heap, made in buildCapture() and deleted by the sink,
    // so the link outlives the callbacks.
    CaptureLink& link = **static_cast<LinkPtr*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        // Held through the push: once beginSession() or end() has returned, no picture is still
        // being pushed into the old appsrc.
        std::lock_guard lock(link.mutex);
        if (link.input) {
            // The session stamps pictures with its own clock as they arrive.
            GstBuffer* copy = gst_buffer_copy(buffer);
            // Timestamps may only be written on a buffer with a single holder, hence the copy of
            // the buffer's header; the captured one can be shared.
            GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            // The sample carries the caps with the buffer, so the appsrc learns the picture format
            // from it. The sample takes its own reference to `copy`, and the push takes none of
            // ours, so both are released here.
            GstSample* restamped =
                gst_sample_new(copy, gst_sample_get_caps(sample), nullptr, nullptr);
            gst_buffer_unref(copy);
            gst_app_src_push_sample(GST_APP_SRC(link.input), restamped);
            gst_sample_unref(restamped);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A camera's id: the path the provider names (what a capture element opens), else its display
// name. The settings screen's list and the capture both take it from here, so the device chosen
// there is the one opened.
QString deviceIdOf(GstDevice* device) {
    QString id;
    if (GstStructure* properties = gst_device_get_properties(device)) {
        // The first key present wins: a device with both "api.v4l2.path" and "object.path" is
        // known by the former. Changing the order changes the ids and so orphans saved choices.
        for (const char* key : {"api.v4l2.path", "device.path", "object.path"}) {
            if (const gchar* value = gst_structure_get_string(properties, key)) {
                id = QString::fromUtf8(value);
                break;
            }
        }
        gst_structure_free(properties);
    }
    // Also reached when the key that was found holds an empty text, since the loop stops at it.
    if (id.isEmpty()) {
        gchar* name = gst_device_get_display_name(device);
        id = QString::fromUtf8(name);
        g_free(name);
    }
    return id;
}

// The camera asked for, else the first one: a camera chosen on the settings screen and unplugged
// since (or renamed by the system) should not leave the sender without a picture. An empty id
// asks for the first. None without cameras; `fellBack` when another than the asked one is used.
const Camera* chooseCamera(const std::vector<Camera>& cameras, const QString& wanted,
                           bool& fellBack) {
    fellBack = false;
    if (cameras.empty())
        return nullptr;
    // The result points into `cameras` and is valid only as long as that vector is. With cameras A
    // and B, asking for C gives A and sets `fellBack`; asking for nothing gives A without it.
    for (const Camera& camera : cameras) {
        if (!wanted.isEmpty() && camera.info.id == wanted)
            return &camera;
    }
    fellBack = !wanted.isEmpty();
    return &cameras.front();
}

} // namespace

// Takes no lock: the last LinkPtr has gone, so no other thread can reach the link.
CaptureLink::~CaptureLink() {
    setInput(nullptr);
}

// Dropping the old input together with the id change keeps pictures from reaching the previous
// session while the new one has no input yet.
void CaptureLink::beginSession(quint64 id) {
    std::lock_guard lock(mutex);
    session = id;
    setInput(nullptr);
}

// A late call from a session already replaced is ignored: after beginSession(2), feed(1, ...)
// changes nothing.
void CaptureLink::feed(quint64 id, GstElement* appsrc) {
    std::lock_guard lock(mutex);
    if (id == session)
        setInput(appsrc);
}

// Only the input is released; `session` keeps its id until the next beginSession().
void CaptureLink::end() {
    std::lock_guard lock(mutex);
    setInput(nullptr);
}

// Called from the bus handler on whatever thread posted the message. During the start the first
// error is kept for buildCapture() to return, and later ones are dropped; after it, a single
// failure goes to `onFailure` for the life of the link.
void CaptureLink::report(const QString& error) {
    std::function<void(const QString&)> notify;
    {
        std::lock_guard lock(mutex);
        if (starting) {
            if (startError.isEmpty())
                startError = error;
            return;
        }
        if (failureReported)
            return;
        failureReported = true;
        // Copied under the lock but called after it, so the handler may call back into the link,
        // whose mutex is not recursive.
        notify = onFailure;
    }
    if (notify)
        notify(error);
}

// The caller holds `mutex`, except in the destructor; locking here would deadlock the other
// callers. The link keeps a reference of its own, so the caller's stays the caller's to release.
void CaptureLink::setInput(GstElement* appsrc) {
    if (input)
        gst_object_unref(input);
    input = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
}

std::vector<Camera> probeCameras() {
    std::vector<Camera> cameras;
    gst::Ref<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    if (!gst_device_monitor_start(monitor.get()))
        return cameras;
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    for (GList* item = devices; item; item = item->next) {
        // The list hands over one reference per device, which the Ref in the Camera takes. That is
        // why only the list's nodes are freed below, not the devices.
        auto* device = GST_DEVICE(item->data);
        gchar* name = gst_device_get_display_name(device);
        cameras.push_back(
            {{QString::fromUtf8(name), deviceIdOf(device)}, gst::Ref<GstDevice>(device)});
        g_free(name);
    }
    g_list_free(devices);
    gst_device_monitor_stop(monitor.get());
    return cameras;
}

// For JPEG at 1280x720 and 30 this gives: capsfilter
// caps="image/jpeg,width=1280,height=720,framerate=30/1" ! jpegdec ! videoconvert and so on. The
// quotes keep the commas and semicolons of the caps inside one property value.
QString captureDescription(const GstCameraOptions& o, const CaptureFormat& format) {
    QString head;
    if (!format.caps.isEmpty())
        head += QStringLiteral("capsfilter caps=\"%1\" ! ").arg(format.caps);
    if (!format.decoder.isEmpty())
        head += format.decoder + QStringLiteral(" ! ");
    // The numbers are filled into this literal alone, so a percent sign in `head` is left
    // untouched. With the byte and time limits off, the queue holds at most two pictures and drops
    // the oldest when the encoder side is slow, which bounds the delay.
    return head + QStringLiteral("videoconvert ! videoscale add-borders=true ! videorate ! "
                                 "video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,"
                                 "pixel-aspect-ratio=1/1 ! "
                                 "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 "
                                 "leaky=downstream")
                      .arg(o.width)
                      .arg(o.height)
                      .arg(o.framesPerSecond);
}

// Blocks while devices are probed and the camera starts. On failure the pipeline is null and
// `error` says why; a pipeline already adopted is stopped as the local handle goes, directly on
// the worker.
CaptureBuild buildCapture(const GstCameraOptions& options, const std::optional<QString>& deviceId,
                          const LinkPtr& link) {
    if (const QString problem = gst::ensureInitialised(); !problem.isEmpty())
        return {nullptr, problem};
    GError* error = nullptr;
    const auto takeError = [&error] {
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        g_clear_error(&error);
        return text;
    };

    GstElement* source = nullptr;
    QString notice;
    // What the camera can give: a device lists its formats; a stand-in is asked.
    gst::Ref<GstCaps> offered;
    if (!options.cameraSource.isEmpty()) {
        source =
            gst_parse_bin_from_description(options.cameraSource.toUtf8().constData(), TRUE, &error);
        if (!source)
            return {nullptr, QStringLiteral("CameraSource is no usable source: ") + takeError()};
        // The parser can return a usable bin and still set an error for something it recovered
        // from; it is cleared so that `error` is null for the next call.
        g_clear_error(&error);
        if (gst::Ref<GstPad> out{gst_element_get_static_pad(source, "src")})
            offered.reset(gst_pad_query_caps(out.get(), nullptr));
    } else {
        const std::vector<Camera> cameras = probeCameras();
        // No id and an id of blanks both end up empty, which selects the first camera without a
        // notice.
        const QString wanted = deviceId.value_or(QString()).trimmed();
        bool fellBack = false;
        const Camera* chosen = chooseCamera(cameras, wanted, fellBack);
        if (!chosen)
            return {nullptr, QStringLiteral("no camera found")};
        if (fellBack)
            notice = QStringLiteral("CAM offerer camera %1 not present; using %2 (%3)")
                         .arg(wanted, chosen->info.label, chosen->info.id);
        source = gst_device_create_element(chosen->device.get(), "camera");
        if (!source)
            return {nullptr, QStringLiteral("camera %1 cannot be opened").arg(chosen->info.label)};
        offered.reset(gst_device_get_caps(chosen->device.get()));
    }
    // Without known caps "ANY" is passed on, which makes chooseCaptureFormat() settle on
    // decodebin.
    gchar* offeredText = offered ? gst_caps_to_string(offered.get()) : nullptr;
    const CaptureFormat format =
        chooseCaptureFormat(QString::fromUtf8(offeredText ? offeredText : "ANY"), options.width,
                            options.height, options.framesPerSecond);
    g_free(offeredText);
    qCDebug(lcCamera).noquote() << QStringLiteral("CAM offerer capture %1%2")
                                       .arg(format.caps.isEmpty() ? QStringLiteral("as it comes")
                                                                  : format.caps,
                                            format.decoder.isEmpty()
                                                ? QString()
                                                : QStringLiteral(" through ") + format.decoder);

    GstElement* capture = gst_parse_bin_from_description(
        (captureDescription(options, format) +
         QStringLiteral(" ! appsink name=frames sync=false max-buffers=2 drop=true"))
            .toUtf8()
            .constData(),
        TRUE, &error);
    if (!capture) {
        // The source is still floating, as no bin has taken it; sinking it first gives a reference
        // that can properly be dropped.
        gst_object_unref(gst_object_ref_sink(source));
        return {nullptr, QStringLiteral("the capture cannot be built: ") + takeError()};
    }
    GstElement* pipeline = gst_pipeline_new("lanternix-camera");
    // The bin takes over both floating references, so the later error paths release neither
    // element by hand.
    gst_bin_add_many(GST_BIN(pipeline), source, capture, nullptr);
    // From here on the pipeline frees itself on the worker when the last holder lets go.
    gst::PipelineHandle handle = gst::adoptPipeline(pipeline);
    if (!gst_element_link(source, capture))
        return {nullptr, QStringLiteral("the camera gives no video that can be encoded")};

    gst::Ref<GstElement> sink(gst_bin_get_by_name(GST_BIN(capture), "frames"));
    // Both handlers must be in place before the state change below, or the first pictures and
    // start errors would be missed. Each holds the link, so it lives as long as the pipeline may
    // call it.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onCapturedSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, new LinkPtr(link),
                               [](gpointer data) { delete static_cast<LinkPtr*>(data); });
    gst::handleBusMessages(pipeline, [link](GstMessage* message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            link->report(gst::messageText(message));
        else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
            link->report(QStringLiteral("the camera stopped delivering pictures"));
    });

    GstStateChangeReturn changed = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // ASYNC means the change is still under way, so this waits for its outcome. A live source
    // usually answers NO_PREROLL instead, which counts as started.
    if (changed == GST_STATE_CHANGE_ASYNC)
        changed = gst_element_get_state(pipeline, nullptr, nullptr, kStartTimeout);
    // Clearing `starting` and reading `startError` under one lock means an error is either
    // returned here or goes to `onFailure`, not lost in between. The lock is declared after
    // `handle` and so released before it: stopping the pipeline waits for streaming threads that
    // may want this mutex.
    std::lock_guard lock(link->mutex);
    link->starting = false;
    if (changed == GST_STATE_CHANGE_FAILURE || !link->startError.isEmpty()) {
        QString why = QStringLiteral("the camera did not start");
        if (!link->startError.isEmpty())
            why += QStringLiteral(": ") + link->startError;
        return {nullptr, why};
    }
    if (changed == GST_STATE_CHANGE_ASYNC)
        return {nullptr, QStringLiteral("the camera did not start in time")};
    return {handle, {}, notice};
}

} // namespace lumora::capture

namespace lumora {

// Prefers raw at the wanted size, then JPEG at that size, then raw at another size, then JPEG.
// Asked for 1280x720 at 30 from a camera with raw 640x480 and JPEG 1280x720, both at 30, it takes
// JPEG with jpegdec.
CaptureFormat chooseCaptureFormat(const QString& offeredCaps, int width, int height,
                                  int framesPerSecond) {
    gst::Ref<GstCaps> offered(gst_caps_from_string(offeredCaps.toUtf8().constData()));
    if (!offered || gst_caps_is_any(offered.get()) || gst_caps_is_empty(offered.get()))
        return {{}, QStringLiteral("decodebin")};
    const QString wanted = QStringLiteral("width=%1,height=%2,framerate=%3/1")
                               .arg(width)
                               .arg(height)
                               .arg(framesPerSecond);
    const auto has = [&](const char* media) {
        gst::Ref<GstCaps> any(gst_caps_new_empty_simple(media));
        return gst_caps_can_intersect(offered.get(), any.get()) != FALSE;
    };
    // Intersection also accepts ranges: a width of 1 to 1920 reaches 1280.
    const auto reaches = [&](const char* media) {
        gst::Ref<GstCaps> target(gst_caps_from_string(
            (QLatin1String(media) + QLatin1Char(',') + wanted).toUtf8().constData()));
        return target && gst_caps_can_intersect(offered.get(), target.get()) != FALSE;
    };
    // The size and rate asked for where the format has them, else what it has.
    const auto take = [&](const char* media, const QString& decoder) {
        // Where the size is out of reach, the bare media type after the semicolon lets other sizes
        // through, as in "video/x-raw,width=1280,height=720,framerate=30/1;video/x-raw". The chain
        // behind it then scales and changes the rate.
        const QString name = QLatin1String(media);
        return CaptureFormat{reaches(media)
                                 ? name + QLatin1Char(',') + wanted
                                 : name + QLatin1Char(',') + wanted + QLatin1Char(';') + name,
                             decoder};
    };
    const bool raw = has("video/x-raw");
    const bool jpeg = has("image/jpeg");
    // Raw pictures need no decoding; most USB cameras give 720p at 30 only as JPEG.
    if (raw && reaches("video/x-raw"))
        return take("video/x-raw", {});
    if (jpeg && reaches("image/jpeg"))
        return take("image/jpeg", QStringLiteral("jpegdec"));
    if (raw)
        return take("video/x-raw", {});
    if (jpeg)
        return take("image/jpeg", QStringLiteral("jpegdec"));
    // Some other encoding: whatever decoder there is for it.
    return {{}, QStringLiteral("decodebin")};
}

} // namespace lumora
