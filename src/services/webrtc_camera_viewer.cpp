#include "services/webrtc_camera_viewer.h"

#include "services/dtls_certificate.h"
#include "services/gst_support.h"

#include <QRegularExpression>
#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>

namespace lumora {

struct WebrtcCameraViewer::Shared {
    std::shared_ptr<gst::Mailbox> mailbox;
    // Used only in closures that the mailbox delivers, so only while the viewer exists.
    WebrtcCameraViewer* owner = nullptr;
    SendSignal send;
    std::mutex mutex;
    // The current session: its pipeline, its webrtcbin (owned by the pipeline) and its number.
    gst::PipelineHandle pipeline;
    GstElement* webrtc = nullptr;
    quint64 session = 0;
    GstSample* last = nullptr;
    int frames = 0;
    QString codec;
    std::optional<Clock::time_point> first;

    ~Shared() {
        if (last)
            gst_sample_unref(last);
    }
};

namespace {

using SharedPtr = std::shared_ptr<WebrtcCameraViewer::Shared>;

// What a session's callbacks carry: the viewer's state and the session they belong to.
struct SessionData {
    SharedPtr shared;
    quint64 session;
};

void deleteSessionData(gpointer data, GClosure*) {
    delete static_cast<SessionData*>(data);
}

CameraSignal signalOf(CameraSignalKind kind) {
    CameraSignal signal;
    signal.kind = kind;
    return signal;
}

GstFlowReturn onDecodedSample(GstAppSink* sink, gpointer data) {
    const auto* d = static_cast<SessionData*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    WebrtcCameraViewer::Shared& shared = *d->shared;
    int count = 0;
    {
        std::lock_guard lock(shared.mutex);
        if (d->session != shared.session) {
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        }
        if (!shared.first)
            shared.first = WebrtcCameraViewer::Clock::now();
        if (shared.last)
            gst_sample_unref(shared.last);
        shared.last = sample;
        count = ++shared.frames;
    }
    shared.mailbox->post([owner = shared.owner, count] { emit owner->frameDecoded(count); });
    return GST_FLOW_OK;
}

// A received video stream: depayload, decode, and hand every picture to an appsink.
void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    const auto* d = static_cast<SessionData*>(data);
    gst::Ref<GstCaps> caps(gst_pad_get_current_caps(pad));
    const GstStructure* s = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    const char* chain = nullptr;
    {
        std::lock_guard lock(d->shared->mutex);
        if (d->session == d->shared->session)
            d->shared->codec = QString::fromUtf8(encoding ? encoding : "");
    }
    if (g_strcmp0(encoding, "VP8") == 0)
        chain = "queue ! rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec ! "
                "appsink name=decoded sync=false max-buffers=2 drop=true caps=video/x-raw";
    else if (g_strcmp0(encoding, "H264") == 0)
        chain = "queue ! rtph264depay request-keyframe=true wait-for-keyframe=true ! h264parse ! "
                "openh264dec ! "
                "appsink name=decoded sync=false max-buffers=2 drop=true caps=video/x-raw";
    if (!chain) {
        d->shared->mailbox->post(
            [owner = d->shared->owner, name = QString::fromUtf8(encoding ? encoding : "?")] {
                emit owner->failed(QStringLiteral("cannot decode %1 video").arg(name));
            });
        return;
    }
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(chain, TRUE, &error);
    g_clear_error(&error);
    if (!bin)
        return;
    gst::Ref<GstElement> sink(gst_bin_get_by_name(GST_BIN(bin), "decoded"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onDecodedSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                               new SessionData{d->shared, d->session},
                               [](gpointer p) { delete static_cast<SessionData*>(p); });
    GstObject* parent = gst_element_get_parent(webrtc);
    gst_bin_add(GST_BIN(parent), bin);
    gst_object_unref(parent);
    gst_element_sync_state_with_parent(bin);
    gst::Ref<GstPad> sinkPad(gst_element_get_static_pad(bin, "sink"));
    gst_pad_link(pad, sinkPad.get());
}

// The receiver learns from our reports that its video arrives: we report every second, as
// browsers do, instead of every few seconds.
void reportEverySecond(GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "rtpsession") != 0)
        return;
    GObject* session = nullptr;
    g_object_get(element, "internal-session", &session, nullptr);
    if (!session)
        return;
    g_object_set(session, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
    g_object_unref(session);
}

// Everything the connection delivers (security handshake, video) is dropped as it comes out of
// the ICE agent; the agent answers connectivity checks itself.
void dropWhatArrives(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    gst::Ref<GstPad> pad(gst_element_get_static_pad(element, "src"));
    gst_pad_add_probe(
        pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
}

GstWebRTCSessionDescription* descriptionOf(GstWebRTCSDPType type, const QByteArray& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.constData()),
                                     guint(sdp.size()), message) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, message);
}

} // namespace

WebrtcCameraViewer::WebrtcCameraViewer(SendSignal send, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->mailbox = std::make_shared<gst::Mailbox>(this);
    m_shared->owner = this;
    m_shared->send = std::move(send);
    gst::runOnWorker([shared = m_shared] {
        gst::prepareCertificate();
        shared->mailbox->post([owner = shared->owner] {
            owner->m_ready = true;
            emit owner->ready();
        });
    });
}

bool WebrtcCameraViewer::isReady() const {
    return m_ready;
}

WebrtcCameraViewer::~WebrtcCameraViewer() {
    m_shared->mailbox->close();
    close();
}

void WebrtcCameraViewer::handleSignal(const CameraSignal& signal) {
    switch (signal.kind) {
    case CameraSignalKind::offer:
        if (signal.sdp)
            answer(*signal.sdp);
        return;
    case CameraSignalKind::ice: {
        if (!signal.candidate)
            return;
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->webrtc)
            return;
        gst::runOnWorker([keep = m_shared->pipeline, webrtc = m_shared->webrtc,
                          index = guint(std::max(0, signal.sdpMLineIndex.value_or(0))),
                          text = signal.candidate->toUtf8()] {
            g_signal_emit_by_name(webrtc, "add-ice-candidate", index, text.constData());
        });
        return;
    }
    case CameraSignalKind::stop:
        close();
        emit stopReceived();
        return;
    case CameraSignalKind::request:
    case CameraSignalKind::answer:
        return;
    }
}

void WebrtcCameraViewer::close() {
    gst::PipelineHandle old;
    std::lock_guard lock(m_shared->mutex);
    old = std::exchange(m_shared->pipeline, nullptr);
    m_shared->webrtc = nullptr;
    ++m_shared->session;
}

int WebrtcCameraViewer::framesDecoded() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->frames;
}

QString WebrtcCameraViewer::codec() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->codec;
}

std::optional<WebrtcCameraViewer::Clock::time_point> WebrtcCameraViewer::firstFrameTime() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->first;
}

QString WebrtcCameraViewer::offeredFingerprint() const {
    return m_offeredFingerprint;
}

QString WebrtcCameraViewer::presentedFingerprint() const {
    GstElement* webrtc = nullptr;
    gst::PipelineHandle keep;
    {
        std::lock_guard lock(m_shared->mutex);
        keep = m_shared->pipeline;
        webrtc = m_shared->webrtc;
    }
    if (!webrtc)
        return {};
    QString presented;
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
    for (guint i = 0; transceivers && i < transceivers->len && presented.isEmpty(); ++i) {
        auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
        GstWebRTCRTPReceiver* receiver = nullptr;
        g_object_get(transceiver, "receiver", &receiver, nullptr);
        GstWebRTCDTLSTransport* transport = nullptr;
        if (receiver)
            g_object_get(receiver, "transport", &transport, nullptr);
        gchar* pem = nullptr;
        if (transport)
            g_object_get(transport, "remote-certificate", &pem, nullptr);
        if (pem)
            presented = fingerprintOfPem(QByteArray(pem));
        g_free(pem);
        if (transport)
            gst_object_unref(transport);
        if (receiver)
            gst_object_unref(receiver);
    }
    if (transceivers)
        g_array_unref(transceivers);
    return presented;
}

QImage WebrtcCameraViewer::lastFrame() const {
    GstSample* sample = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->last)
            sample = gst_sample_ref(m_shared->last);
    }
    if (!sample)
        return {};
    gst::Ref<GstCaps> rgb(gst_caps_from_string("video/x-raw,format=BGRx"));
    GError* error = nullptr;
    GstSample* converted = gst_video_convert_sample(sample, rgb.get(), 5 * GST_SECOND, &error);
    g_clear_error(&error);
    gst_sample_unref(sample);
    if (!converted)
        return {};
    QImage image;
    GstVideoInfo info;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(converted);
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(converted)) && buffer &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        image = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                       GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                    .copy();
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(converted);
    return image;
}

void WebrtcCameraViewer::answer(const QString& offer) {
    quint64 session = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        session = ++m_shared->session;
        m_shared->frames = 0;
        m_shared->first.reset();
        m_shared->codec.clear();
    }
    static const QRegularExpression fingerprint(
        QStringLiteral("^a=fingerprint:sha-256 ([0-9A-Fa-f:]+)"),
        QRegularExpression::MultilineOption);
    m_offeredFingerprint = fingerprint.match(offer).captured(1).toUpper();
    const QByteArray offerText = offer.toUtf8();
    gst::runOnWorker([shared = m_shared, self = this, session, offerText, only = m_only,
                      ignoreIncoming = m_ignoreIncoming] {
        // `self` is used only in closures that the mailbox delivers.
        const auto fail = [&](const QString& error) {
            shared->mailbox->post([self, error] { emit self->failed(error); });
        };
        if (const QString problem = gst::ensureInitialised(); !problem.isEmpty())
            return fail(problem);
        GstWebRTCSessionDescription* remote = descriptionOf(GST_WEBRTC_SDP_TYPE_OFFER, offerText);
        if (!remote)
            return fail(QStringLiteral("malformed offer"));

        GstElement* pipeline = gst_pipeline_new("lanternix-camera-view");
        GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
        gst_bin_add(GST_BIN(pipeline), webrtc);
        gst::PipelineHandle handle = gst::adoptPipeline(pipeline);
        // A short jitter buffer, as a viewer on a local network has: the time to the first
        // picture is then the receiver's, not ours.
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50,
                     nullptr);
        gst::prepareIceAgent(webrtc);
        if (gst::Ref<GstElement> rtpbin{gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")})
            g_signal_connect(rtpbin.get(), "element-added", G_CALLBACK(&reportEverySecond),
                             nullptr);
        if (ignoreIncoming)
            g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&dropWhatArrives), nullptr);
        // A receiving transceiver made before the offer is applied takes its video line, and the
        // answer then names only the codecs it prefers.
        if (only) {
            gst::Ref<GstCaps> codecs(gst_caps_from_string(
                *only == VideoCodec::h264
                    ? "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
                      "packetization-mode=(string)1,profile-level-id=(string)42e01f"
                    : "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000"));
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            g_signal_emit_by_name(webrtc, "add-transceiver",
                                  GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, codecs.get(),
                                  &transceiver);
            if (transceiver)
                gst_object_unref(transceiver);
        }
        g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(&onPadAdded),
                              new SessionData{shared, session}, &deleteSessionData,
                              GConnectFlags(0));
        g_signal_connect_data(
            webrtc, "on-ice-candidate",
            G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                const auto* d = static_cast<SessionData*>(data);
                CameraSignal ice = signalOf(CameraSignalKind::ice);
                ice.candidate = QString::fromUtf8(candidate);
                ice.sdpMLineIndex = int(mline);
                d->shared->mailbox->post([shared = d->shared, session = d->session, ice] {
                    if (session == shared->session && shared->send)
                        shared->send(ice);
                });
            }),
            new SessionData{shared, session}, &deleteSessionData, GConnectFlags(0));
        gst::handleBusMessages(pipeline, [shared, self](GstMessage* message) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                shared->mailbox->post(
                    [self, error = gst::messageText(message)] { emit self->failed(error); });
        });
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            gst_webrtc_session_description_free(remote);
            return fail(QStringLiteral("the viewer's session did not start"));
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->session != session) {
                gst_webrtc_session_description_free(remote);
                return;
            }
            shared->pipeline = handle;
            shared->webrtc = webrtc;
        }
        // Offer in, answer made, answer set, answer sent: each step in the reply of the one before.
        // Each step holds the session, so that it is taken down only after the last step ran:
        // a step that ran while the pipeline was being taken down left its sockets behind.
        GstPromise* applied = gst::makePromise([shared, self, webrtc, handle](GstPromise* reply) {
            if (const QString error = gst::errorFromReply(reply); !error.isEmpty()) {
                shared->mailbox->post([self, error] { emit self->failed(error); });
                return;
            }
            GstPromise* made = gst::makePromise([shared, self, webrtc, handle](GstPromise* made) {
                const gst::PromiseSdp answer = gst::sdpFromReply(made, "answer");
                if (!answer.error.isEmpty()) {
                    shared->mailbox->post([self, e = answer.error] { emit self->failed(e); });
                    return;
                }
                GstWebRTCSessionDescription* local =
                    descriptionOf(GST_WEBRTC_SDP_TYPE_ANSWER, answer.sdp.toUtf8());
                GstPromise* set =
                    gst::makePromise([shared, self, handle, sdp = answer.sdp](GstPromise* r) {
                        const QString error = gst::errorFromReply(r);
                        shared->mailbox->post([self, error, sdp] {
                            if (!error.isEmpty()) {
                                emit self->failed(error);
                                return;
                            }
                            CameraSignal signal = signalOf(CameraSignalKind::answer);
                            signal.sdp = sdp;
                            if (self->m_shared->send)
                                self->m_shared->send(signal);
                        });
                    });
                g_signal_emit_by_name(webrtc, "set-local-description", local, set);
                gst_promise_unref(set);
                gst_webrtc_session_description_free(local);
            });
            g_signal_emit_by_name(webrtc, "create-answer", nullptr, made);
            gst_promise_unref(made);
        });
        g_signal_emit_by_name(webrtc, "set-remote-description", remote, applied);
        gst_promise_unref(applied);
        gst_webrtc_session_description_free(remote);
    });
}

} // namespace lumora
