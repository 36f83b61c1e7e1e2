#include "services/gst_camera_backend.h"

#include "services/dtls_certificate.h"
#include "services/gst_camera_capture.h"
#include "services/gst_support.h"
#include "services/media_watch.h"
#include "services/webrtc_camera_service.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video-event.h>
#include <gst/webrtc/webrtc.h>
#include <utility>
#include <vector>

namespace lumora {

using capture::CaptureBuild;
using capture::CaptureLink;
using capture::LinkPtr;

namespace {

// The codecs of every offer, VP8 first. The H.264 line is constrained baseline (level 3.1, what
// 720p at 30 frames a second needs) in packetization mode 1, what browsers and openh264 take; it
// is offered only where its encoder is installed.
const char* offeredCodecs() {
    static const bool h264 = [] {
        for (const char* name : {"openh264enc", "rtph264pay"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory)
                return false;
            gst_object_unref(factory);
        }
        return true;
    }();
    constexpr const char* vp8 =
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
        "rtcp-fb-nack-pli=(boolean)true";
    constexpr const char* both =
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
        "rtcp-fb-nack-pli=(boolean)true;"
        "application/x-rtp,media=video,encoding-name=H264,payload=97,clock-rate=90000,"
        "packetization-mode=(string)1,profile-level-id=(string)42e01f,"
        "level-asymmetry-allowed=(string)1,rtcp-fb-nack-pli=(boolean)true";
    return h264 ? both : vp8;
}

// A negotiation step that gets no answer within this time fails instead of holding up every
// message behind it. Generous: the worker may be opening a slow camera meanwhile.
constexpr int kStepTimeoutMs = 15'000;
template <typename T> void deleteData(gpointer data, GClosure* = nullptr) {
    delete static_cast<T*>(data);
}

// Encodes for real time at a constant bitrate, a keyframe every two seconds: the fastest setting
// on one thread (a second thread made the encoder spin on a busy computer and cost several times
// as much). H.264 is constrained baseline, what every decoder takes. openh264's rate control
// keeps to its bitrate only with a floor under the quantizer: with none it spent 3.7 Mbit/s of
// 2.5 on a still picture, refining what no one sees. At 10 the picture is as good as the eye
// can tell.
QString encoderDescription(const GstCameraOptions& o, VideoCodec codec) {
    if (codec == VideoCodec::h264)
        return QStringLiteral("openh264enc name=encoder bitrate=%1 rate-control=bitrate qp-min=10 "
                              "complexity=low usage-type=camera gop-size=%2 multi-thread=1 ! "
                              "video/x-h264,profile=constrained-baseline")
            .arg(o.bitrate)
            .arg(o.framesPerSecond * 2);
    return QStringLiteral("vp8enc name=encoder deadline=1 cpu-used=16 end-usage=cbr "
                          "target-bitrate=%1 keyframe-max-dist=%2 lag-in-frames=0 "
                          "error-resilient=default threads=1")
        .arg(o.bitrate)
        .arg(o.framesPerSecond * 2);
}

// A session's input: the captured pictures encoded and packed for the payload type the answer
// gave the codec.
QString inputDescription(const GstCameraOptions& o, const AnswerCodec& chosen) {
    const QString packer =
        chosen.codec == VideoCodec::h264
            // Parameter sets go with every keyframe, so a picture can start at any of them.
            ? QStringLiteral("rtph264pay pt=%1 mtu=1200 config-interval=-1 "
                             "aggregate-mode=zero-latency")
            : QStringLiteral("rtpvp8pay pt=%1 mtu=1200 picture-id-mode=15-bit");
    return QStringLiteral("appsrc name=input is-live=true format=time do-timestamp=true "
                          "max-buffers=2 leaky-type=downstream ! ") +
           encoderDescription(o, chosen.codec) + QStringLiteral(" ! ") +
           packer.arg(chosen.payloadType) +
           QStringLiteral(" ! capsfilter caps=application/x-rtp,media=video,encoding-name=%1,"
                          "payload=%2,clock-rate=90000")
               .arg(videoCodecName(chosen.codec))
               .arg(chosen.payloadType);
}

} // namespace

// --- the peer --------------------------------------------------------------------------------

// One opened camera and the session of its latest offer. Lives on the owner's thread; GStreamer
// reaches it only through its mailbox.
class GstCameraPeer : public QObject, public CameraPeer {
public:
    GstCameraPeer(CameraPeerEvents events, QString stunServer, GstCameraOptions options)
        : m_events(std::move(events)), m_stunServer(std::move(stunServer)),
          m_options(std::move(options)), m_mailbox(std::make_shared<gst::Mailbox>(this)),
          m_link(std::make_shared<CaptureLink>()) {
        const std::shared_ptr<gst::Mailbox> mailbox = m_mailbox;
        m_link->onFailure = [mailbox, self = this](const QString& error) {
            mailbox->post([self, error] { self->fail(error); });
        };
        connect(&m_watchTimer, &QTimer::timeout, this, [this] { checkReports(); });
    }

    ~GstCameraPeer() override {
        m_mailbox->close();
        m_link->end();
        // Both pipelines stop on the worker once the last task that holds them is done.
    }

    const LinkPtr& link() const { return m_link; }

    void attachCapture(gst::PipelineHandle capture) { m_capture = std::move(capture); }

    // From now on failures reach the owner; one that came while the camera opened follows at
    // once, after the owner has taken the peer.
    void goLive() {
        m_live = true;
        if (!m_earlyFailure.isEmpty())
            later([this, error = m_earlyFailure] { fail(error); });
    }

    void createOffer(std::function<void(const SdpResult&)> done) override {
        const auto finish = expiring<SdpResult>(std::move(done), {{}, QStringLiteral("timed out")});
        const quint64 id = ++m_lastSession;
        gst::runOnWorker([mailbox = m_mailbox, self = this, id, link = m_link,
                          stun = gst::stunServerForWebrtcbin(m_stunServer), finish] {
            const std::optional<DtlsCertificate> certificate = makeDtlsCertificate();
            Session session;
            if (certificate)
                session = buildSession(mailbox, self, id, link, stun, *certificate);
            else
                session.error = QStringLiteral("no certificate could be made for the session");
            if (!session.error.isEmpty()) {
                mailbox->post([finish, error = session.error] { finish({{}, error}); });
                return;
            }
            // The session is handed over before the offer is asked for, so it is in place
            // when the offer arrives.
            const gst::PipelineHandle keep = session.pipeline;
            GstElement* webrtc = session.webrtc;
            mailbox->post([self, session] { self->adoptSession(session); });
            GstPromise* promise =
                gst::makePromise([mailbox, self, id, finish](GstPromise* replied) {
                    const gst::PromiseSdp offer = gst::sdpFromReply(replied, "offer");
                    mailbox->post([self, id, offer, finish] { self->onOffer(id, offer, finish); });
                });
            g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
            gst_promise_unref(promise);
        });
    }

    void setLocalOffer(const QString& sdp, Done done) override {
        describe(GST_WEBRTC_SDP_TYPE_OFFER, sdp, "set-local-description", {},
                 expiring<QString>(std::move(done), QStringLiteral("timed out")));
    }

    // The answer decides the codec: once it is applied, the session's encoder for that codec is
    // fed with the camera's pictures.
    void setRemoteAnswer(const QString& sdp, Done done) override {
        const auto finish = expiring<QString>(std::move(done), QStringLiteral("timed out"));
        const std::optional<AnswerCodec> chosen = codecOfAnswer(sdp);
        const QString refusal =
            chosen ? QString() : QStringLiteral("the answer takes neither VP8 nor H.264");
        describe(GST_WEBRTC_SDP_TYPE_ANSWER, sdp, "set-remote-description", refusal,
                 [this, chosen, finish](const QString& error) {
                     if (!error.isEmpty())
                         finish(error);
                     else
                         attachInput(*chosen, finish);
                 });
    }

    void addRemoteCandidate(const IceCandidate& candidate) override {
        if (!m_session.webrtc)
            return;
        if (candidate.sdpMLineIndex < 0 || candidate.sdpMLineIndex >= m_session.mids.size()) {
            qCDebug(lcCamera).noquote()
                << QStringLiteral("CAM offerer ice dropped: no media line %1")
                       .arg(candidate.sdpMLineIndex);
            return;
        }
        gst::runOnWorker([keep = m_session.pipeline, webrtc = m_session.webrtc,
                          index = guint(candidate.sdpMLineIndex),
                          text = candidate.candidate.toUtf8()] {
            g_signal_emit_by_name(webrtc, "add-ice-candidate", index, text.constData());
        });
    }

private:
    struct Session {
        quint64 id = 0;
        gst::PipelineHandle pipeline;
        // Owned by the pipeline.
        GstElement* webrtc = nullptr;
        QStringList mids;
        // The encoder the answer chose (owned by the pipeline), or none before the answer.
        GstElement* encoder = nullptr;
        // The session's own: its fingerprint is the one the offer names.
        DtlsCertificate certificate;
        bool connected = false;
        QString error;
    };

    // What the worker made of a session's input.
    struct InputBuild {
        // Both owned by the session's pipeline.
        GstElement* input = nullptr;
        GstElement* encoder = nullptr;
        QString error;
    };

    // What webrtcbin's threads hand to the peer, with the session they came from.
    struct SessionLink {
        std::shared_ptr<gst::Mailbox> mailbox;
        GstCameraPeer* peer;
        quint64 id;
    };

    // On the worker: a fresh webrtcbin, playing, that offers the video in both codecs; the
    // camera's pictures reach it once its answer chose one.
    static Session buildSession(const std::shared_ptr<gst::Mailbox>& mailbox, GstCameraPeer* self,
                                quint64 id, const LinkPtr& link, const QString& stun,
                                const DtlsCertificate& certificate) {
        Session session;
        session.id = id;
        session.certificate = certificate;
        link->beginSession(id);
        GstElement* pipeline = gst_pipeline_new("lanternix-camera-session");
        GstElement* element = gst_element_factory_make("webrtcbin", "webrtc");
        if (!element) {
            gst_object_unref(pipeline);
            session.error = QStringLiteral("the session cannot be built: no webrtcbin");
            return session;
        }
        gst_bin_add(GST_BIN(pipeline), element);
        session.pipeline = gst::adoptPipeline(pipeline);
        gst::Ref<GstElement> webrtc(GST_ELEMENT(gst_object_ref(element)));
        session.webrtc = webrtc.get();
        g_object_set(webrtc.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        if (!stun.isEmpty())
            g_object_set(webrtc.get(), "stun-server", stun.toUtf8().constData(), nullptr);
        gst::prepareIceAgent(webrtc.get());
        // The transport is made while the offer is; its certificate must be in place before
        // the transport's encoder starts, which is right after it is added.
        g_signal_connect_data(webrtc.get(), "element-added", G_CALLBACK(&useCertificate),
                              new QByteArray(certificate.pem), &deleteData<QByteArray>,
                              GConnectFlags(0));
        gst::Ref<GstCaps> codecs(gst_caps_from_string(offeredCodecs()));
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc.get(), "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, codecs.get(),
                              &transceiver);
        if (!transceiver) {
            session.error = QStringLiteral("the session cannot be built: no video transceiver");
            session.pipeline.reset();
            return session;
        }
        gst_object_unref(transceiver);

        const auto connectSignal = [&](const char* signal, GCallback handler) {
            g_signal_connect_data(webrtc.get(), signal, handler, new SessionLink{mailbox, self, id},
                                  &deleteData<SessionLink>, GConnectFlags(0));
        };
        connectSignal("on-ice-candidate", G_CALLBACK(&GstCameraPeer::onIceCandidate));
        connectSignal("notify::connection-state", G_CALLBACK(&GstCameraPeer::onStateChanged));
        connectSignal("notify::ice-connection-state", G_CALLBACK(&GstCameraPeer::onStateChanged));
        gst::handleBusMessages(pipeline, [mailbox, self, id](GstMessage* message) {
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
                return;
            mailbox->post([self, id, error = gst::messageText(message)] {
                if (id == self->m_session.id)
                    self->fail(QStringLiteral("session error: ") + error);
            });
        });
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            session.error = QStringLiteral("the session did not start");
            session.pipeline.reset();
            return session;
        }
        return session;
    }

    // On the worker: the encoder and packer for the chosen codec, linked to the video input that
    // webrtcbin made for the transceiver while negotiating, and playing.
    static InputBuild buildInput(GstElement* pipeline, GstElement* webrtc,
                                 const GstCameraOptions& options, const AnswerCodec& chosen) {
        InputBuild built;
        GError* error = nullptr;
        GstElement* bin = gst_parse_bin_from_description(
            inputDescription(options, chosen).toUtf8().constData(), TRUE, &error);
        if (!bin) {
            built.error = QStringLiteral("the encoder cannot be built: ") +
                          QString::fromUtf8(error ? error->message : "unknown error");
            g_clear_error(&error);
            return built;
        }
        g_clear_error(&error);
        gst::Ref<GstPad> videoIn = unlinkedSinkPad(webrtc);
        if (!videoIn) {
            gst_object_unref(gst_object_ref_sink(bin));
            built.error = QStringLiteral("the session has no video input");
            return built;
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        gst::Ref<GstPad> encoded(gst_element_get_static_pad(bin, "src"));
        if (gst_pad_link(encoded.get(), videoIn.get()) != GST_PAD_LINK_OK) {
            built.error = QStringLiteral("the encoded video does not fit the session");
            return built;
        }
        if (!gst_element_sync_state_with_parent(bin)) {
            built.error = QStringLiteral("the encoder did not start");
            return built;
        }
        gst::Ref<GstElement> input(gst_bin_get_by_name(GST_BIN(bin), "input"));
        gst::Ref<GstElement> encoder(gst_bin_get_by_name(GST_BIN(bin), "encoder"));
        built.input = input.get();
        built.encoder = encoder.get();
        return built;
    }

    static gst::Ref<GstPad> unlinkedSinkPad(GstElement* element) {
        gst::Ref<GstPad> found;
        GstIterator* pads = gst_element_iterate_sink_pads(element);
        GValue item = G_VALUE_INIT;
        while (!found && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
            auto* pad = GST_PAD(g_value_get_object(&item));
            if (!gst_pad_is_linked(pad))
                found.reset(GST_PAD(gst_object_ref(pad)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(pads);
        return found;
    }

    void attachInput(const AnswerCodec& chosen, const std::function<void(QString)>& finish) {
        qCDebug(lcCamera).noquote()
            << QStringLiteral("CAM offerer codec ") + videoCodecName(chosen.codec);
        gst::runOnWorker([mailbox = m_mailbox, self = this, id = m_session.id,
                          keep = m_session.pipeline, webrtc = m_session.webrtc, link = m_link,
                          options = m_options, chosen, finish] {
            const InputBuild built = buildInput(keep.get(), webrtc, options, chosen);
            if (built.error.isEmpty())
                link->feed(id, built.input);
            mailbox->post([self, id, built, finish] {
                if (id != self->m_session.id) {
                    finish(QStringLiteral("superseded by a newer offer"));
                    return;
                }
                self->m_session.encoder = built.encoder;
                if (self->m_session.connected)
                    self->requestKeyframe();
                finish(built.error);
            });
        });
    }

    // Pictures sent before the connection was secured were lost: the sender's picture starts on
    // a fresh keyframe.
    void requestKeyframe() {
        if (!m_session.encoder)
            return;
        gst::runOnWorker([keep = m_session.pipeline, encoder = m_session.encoder] {
            gst_element_send_event(
                encoder, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        });
    }

    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
        const auto* link = static_cast<SessionLink*>(data);
        link->mailbox->post(
            [peer = link->peer, id = link->id, mline, text = QString::fromUtf8(candidate)] {
                peer->onLocalCandidate(id, int(mline), text);
            });
    }

    static void onStateChanged(GstElement* webrtc, GParamSpec* spec, gpointer data) {
        const auto* link = static_cast<SessionLink*>(data);
        gint value = 0;
        g_object_get(webrtc, spec->name, &value, nullptr);
        const bool ice = g_strcmp0(spec->name, "ice-connection-state") == 0;
        link->mailbox->post([peer = link->peer, id = link->id, ice, value,
                             nick = gst::enumNick(G_PARAM_SPEC_VALUE_TYPE(spec), value)] {
            peer->onState(id, ice, value, nick);
        });
    }

    void adoptSession(const Session& session) {
        // A session of an offer that was asked for again meanwhile is not taken.
        if (session.id != m_lastSession)
            return;
        m_session = session;
        // The watch belongs to the session it was started for.
        m_watchTimer.stop();
        m_watch.reset();
    }

    void onOffer(quint64 id, const gst::PromiseSdp& offer,
                 const std::function<void(SdpResult)>& finish) {
        if (id != m_session.id) {
            finish({{}, QStringLiteral("superseded by a newer offer")});
            return;
        }
        if (!offer.error.isEmpty()) {
            finish({{}, offer.error});
            return;
        }
        m_session.mids = midsOf(offer.sdp);
        // webrtcbin names the fingerprint of the certificate it was made with, not of the one
        // it is given for the session.
        finish({withFingerprint(offer.sdp, m_session.certificate.fingerprint), {}});
    }

    void onLocalCandidate(quint64 id, int mline, const QString& text) {
        if (id != m_session.id || !m_events.localCandidate)
            return;
        m_events.localCandidate({text, m_session.mids.value(mline), mline});
    }

    void onState(quint64 id, bool ice, int value, const QString& nick) {
        if (id != m_session.id)
            return;
        if (ice) {
            if ((value == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
                 value == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) &&
                !m_watch)
                startWatch();
            if (m_events.iceConnectionState)
                m_events.iceConnectionState(nick);
            return;
        }
        if (value == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
            m_session.connected = true;
            if (m_watch)
                m_watch->secured(m_connectedClock.elapsed());
            requestKeyframe();
        }
        if (m_events.connectionState)
            m_events.connectionState(nick);
    }

    // From the moment the connection is up, the sender's receiver reports must show the video
    // arriving; see MediaWatch.
    void startWatch() {
        m_watch.emplace(m_options.mediaSecureTimeoutMs, m_options.mediaStartTimeoutMs,
                        m_options.mediaSilenceTimeoutMs);
        m_connectedClock.start();
        m_statsPending = false;
        if (m_session.connected)
            m_watch->secured(0);
        const int shortest =
            std::min({m_options.mediaSecureTimeoutMs, m_options.mediaStartTimeoutMs,
                      m_options.mediaSilenceTimeoutMs});
        m_watchTimer.start(std::clamp(shortest / 5, 50, 1000));
    }

    void checkReports() {
        if (!m_watch || m_statsPending || !m_session.webrtc)
            return;
        m_statsPending = true;
        gst::runOnWorker([mailbox = m_mailbox, self = this, id = m_session.id,
                          keep = m_session.pipeline, webrtc = m_session.webrtc] {
            GstPromise* promise = gst::makePromise([mailbox, self, id](GstPromise* replied) {
                std::optional<quint32> reported;
                if (gst_promise_wait(replied) == GST_PROMISE_RESULT_REPLIED)
                    reported = reportedSequence(gst_promise_get_reply(replied));
                mailbox->post([self, id, reported] { self->onReports(id, reported); });
            });
            g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
            gst_promise_unref(promise);
        });
    }

    void onReports(quint64 id, std::optional<quint32> reported) {
        m_statsPending = false;
        if (id != m_session.id || !m_watch)
            return;
        const MediaWatch::Verdict verdict = m_watch->observe(m_connectedClock.elapsed(), reported);
        if (verdict == MediaWatch::Verdict::waiting || verdict == MediaWatch::Verdict::flowing)
            return;
        m_watchTimer.stop();
        const QString why = m_watch->describe(verdict);
        m_watch.reset();
        fail(why);
    }

    // The highest sequence number that the sender's receiver reports name for our video; none
    // before its first report.
    static std::optional<quint32> reportedSequence(const GstStructure* stats) {
        std::optional<quint32> highest;
        const int fields = stats ? gst_structure_n_fields(stats) : 0;
        for (int i = 0; i < fields; ++i) {
            const GValue* value =
                gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
            if (!GST_VALUE_HOLDS_STRUCTURE(value))
                continue;
            const GstStructure* entry = gst_value_get_structure(value);
            GstWebRTCStatsType type{};
            if (!gst_structure_get_enum(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                        reinterpret_cast<gint*>(&type)) ||
                type != GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
                continue;
            const GValue* source = gst_structure_get_value(entry, "gst-rtpsource-stats");
            if (!source || !GST_VALUE_HOLDS_STRUCTURE(source))
                continue;
            const GstStructure* rtp = gst_value_get_structure(source);
            gboolean haveReport = FALSE;
            guint sequence = 0;
            if (gst_structure_get_boolean(rtp, "have-rb", &haveReport) && haveReport &&
                gst_structure_get_uint(rtp, "rb-exthighestseq", &sequence))
                highest = std::max(highest.value_or(0), quint32(sequence));
        }
        return highest;
    }

    // The owner may destroy the peer from inside the callback: nothing follows it.
    void fail(const QString& error) {
        if (!m_live) {
            if (m_earlyFailure.isEmpty())
                m_earlyFailure = error;
            return;
        }
        if (m_failed || !m_events.failed)
            return;
        m_failed = true;
        m_events.failed(error);
    }

    // Hands a description to the session once it passes the checks; `refusal`, when not empty,
    // is what is wrong with a description that parses.
    void describe(GstWebRTCSDPType type, const QString& sdp, const char* action,
                  const QString& refusal, std::function<void(QString)> finish) {
        if (!m_session.webrtc) {
            later([finish] { finish(QStringLiteral("no session")); });
            return;
        }
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new(&message);
        const QByteArray bytes = sdp.toUtf8();
        const QString problem =
            gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()),
                                         guint(bytes.size()), message) == GST_SDP_OK
                ? checkDescription(message, m_session.mids.size(), refusal)
                : QStringLiteral("malformed SDP");
        if (!problem.isEmpty()) {
            gst_sdp_message_free(message);
            later([finish, problem] { finish(problem); });
            return;
        }
        // The description takes the message.
        GstWebRTCSessionDescription* description =
            gst_webrtc_session_description_new(type, message);
        gst::runOnWorker([mailbox = m_mailbox, keep = m_session.pipeline, webrtc = m_session.webrtc,
                          description, action, finish] {
            GstPromise* promise = gst::makePromise([mailbox, finish](GstPromise* replied) {
                mailbox->post([finish, error = gst::errorFromReply(replied)] { finish(error); });
            });
            g_signal_emit_by_name(webrtc, action, description, promise);
            gst_promise_unref(promise);
            gst_webrtc_session_description_free(description);
        });
    }

    // On webrtcbin's thread, as a transport's parts are added: its DTLS decoder, which holds the
    // certificate of the connection, takes the session's own.
    static void useCertificate(GstBin*, GstElement* added, gpointer data) {
        if (!GST_IS_BIN(added))
            return;
        const auto* pem = static_cast<const QByteArray*>(data);
        GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(added));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "dtlssrtpdec") == 0)
                g_object_set(element, "pem", pem->constData(), nullptr);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
    }

    // What webrtcbin needs of a description before it is worth handing over. `mediaCount` is
    // the number of media lines of our offer, or 0 when the offer itself is being checked.
    static QString checkDescription(const GstSDPMessage* message, int mediaCount,
                                    const QString& refusal) {
        const guint media = gst_sdp_message_medias_len(message);
        if (media == 0)
            return QStringLiteral("no media in the description");
        if (mediaCount > 0 && int(media) != mediaCount)
            return QStringLiteral("%1 media lines where the offer has %2")
                .arg(media)
                .arg(mediaCount);
        const bool sessionCredentials = gst_sdp_message_get_attribute_val(message, "ice-ufrag") &&
                                        gst_sdp_message_get_attribute_val(message, "ice-pwd");
        for (guint i = 0; i < media; ++i) {
            const GstSDPMedia* m = gst_sdp_message_get_media(message, i);
            const bool credentials =
                sessionCredentials || (gst_sdp_media_get_attribute_val(m, "ice-ufrag") &&
                                       gst_sdp_media_get_attribute_val(m, "ice-pwd"));
            if (!credentials)
                return QStringLiteral("media line %1 has no ICE credentials").arg(i);
            // Our offers are video alone.
            if (mediaCount > 0 && g_strcmp0(gst_sdp_media_get_media(m), "video") != 0)
                return QStringLiteral("media line %1 is %2, not video")
                    .arg(i)
                    .arg(QString::fromUtf8(gst_sdp_media_get_media(m)));
        }
        return refusal;
    }

    static QStringList midsOf(const QString& sdp) {
        QStringList mids;
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new(&message);
        const QByteArray bytes = sdp.toUtf8();
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()),
                                     guint(bytes.size()), message);
        for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
            const gchar* mid =
                gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(message, i), "mid");
            mids << QString::fromUtf8(mid ? mid : "");
        }
        gst_sdp_message_free(message);
        return mids;
    }

    // A callback that runs once: with the result, or with `onTimeout` when none came in time.
    template <typename R>
    std::function<void(R)> expiring(std::function<void(const R&)> done, R onTimeout) {
        auto pending = std::make_shared<std::function<void(const R&)>>(std::move(done));
        QTimer::singleShot(kStepTimeoutMs, this, [pending, onTimeout] {
            if (auto f = std::exchange(*pending, nullptr))
                f(onTimeout);
        });
        return [pending](R value) {
            if (auto f = std::exchange(*pending, nullptr))
                f(value);
        };
    }

    void later(std::function<void()> work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    CameraPeerEvents m_events;
    QString m_stunServer;
    GstCameraOptions m_options;
    std::shared_ptr<gst::Mailbox> m_mailbox;
    LinkPtr m_link;
    gst::PipelineHandle m_capture;
    Session m_session;
    quint64 m_lastSession = 0;
    bool m_live = false;
    bool m_failed = false;
    QString m_earlyFailure;
    // Running from the moment the current session is connected.
    std::optional<MediaWatch> m_watch;
    QTimer m_watchTimer;
    QElapsedTimer m_connectedClock;
    bool m_statsPending = false;
};

// --- the backend -----------------------------------------------------------------------------

GstCameraBackend::GstCameraBackend(GstCameraOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_mailbox(std::make_shared<gst::Mailbox>(this)) {}

GstCameraBackend::~GstCameraBackend() {
    m_mailbox->close();
}

void GstCameraBackend::init(std::function<void(const QString& error)> done) {
    gst::runOnWorker([mailbox = m_mailbox, done = std::move(done)] {
        mailbox->post([done, error = gst::ensureInitialised()] { done(error); });
    });
}

void GstCameraBackend::open(const CameraOpenRequest& request, CameraPeerEvents events,
                            std::function<void(CameraOpenResult)> done) {
    const quint64 id = ++m_nextOpen;
    auto peer = std::make_unique<GstCameraPeer>(std::move(events), request.stunServer, m_options);
    const LinkPtr link = peer->link();
    m_opening.emplace(id, std::move(peer));
    // The stream's certificate is made when a camera is first asked for, not at every start:
    // most services never stream, and making it takes a core for a moment.
    gst::runOnWorker(&gst::prepareCertificate);
    gst::runOnWorker([mailbox = m_mailbox, self = this, id, options = m_options,
                      deviceId = request.deviceId, link, done = std::move(done)] {
        const CaptureBuild build = capture::buildCapture(options, deviceId, link);
        mailbox->post([self, id, build, done] {
            auto node = self->m_opening.extract(id);
            if (node.empty())
                return;
            std::unique_ptr<GstCameraPeer> opened = std::move(node.mapped());
            if (!build.notice.isEmpty())
                qCWarning(lcCamera).noquote() << build.notice;
            if (!build.error.isEmpty()) {
                done({nullptr, build.error});
                return;
            }
            opened->attachCapture(build.pipeline);
            opened->goLive();
            done({std::move(opened), {}});
        });
    });
}

void GstCameraBackend::listDevices(std::function<void(const QList<CameraDevice>&)> done) {
    gst::runOnWorker(
        [mailbox = m_mailbox, source = m_options.cameraSource, done = std::move(done)] {
            QList<CameraDevice> devices;
            if (!source.isEmpty()) {
                // The stand-in is the only camera there is.
                devices.append({source, QString()});
            } else if (gst::ensureInitialised().isEmpty()) {
                for (const capture::Camera& camera : capture::probeCameras())
                    devices.append(camera.info);
            }
            mailbox->post([done, devices] { done(devices); });
        });
}

QString cameraCaptureDescription(const GstCameraOptions& options, VideoCodec codec) {
    if (options.cameraSource.isEmpty())
        return {};
    return options.cameraSource + QStringLiteral(" ! ") + capture::captureDescription(options, {}) +
           QStringLiteral(" ! ") + encoderDescription(options, codec) +
           QStringLiteral(" ! fakesink sync=false");
}

std::optional<AnswerCodec> codecOfAnswer(const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray bytes = sdp.toUtf8();
    std::optional<AnswerCodec> vp8;
    std::optional<AnswerCodec> h264;
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()),
                                     guint(bytes.size()), message) == GST_SDP_OK &&
        gst_sdp_message_medias_len(message) > 0) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, 0);
        for (guint i = 0; i < gst_sdp_media_formats_len(media) && !vp8; ++i) {
            bool number = false;
            const int pt = QString::fromUtf8(gst_sdp_media_get_format(media, i)).toInt(&number);
            if (!number || pt < 0 || pt > 127)
                continue;
            gst::Ref<GstCaps> caps(gst_sdp_media_get_caps_from_media(media, pt));
            const GstStructure* codec = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
            const gchar* name = codec ? gst_structure_get_string(codec, "encoding-name") : nullptr;
            if (g_ascii_strcasecmp(name ? name : "", "VP8") == 0)
                vp8 = AnswerCodec{VideoCodec::vp8, pt};
            // The packer sends fragments and aggregates, which only packetization mode 1 has.
            else if (g_ascii_strcasecmp(name ? name : "", "H264") == 0 && !h264 &&
                     g_strcmp0(gst_structure_get_string(codec, "packetization-mode"), "1") == 0)
                h264 = AnswerCodec{VideoCodec::h264, pt};
        }
    }
    gst_sdp_message_free(message);
    return vp8 ? vp8 : h264;
}

std::unique_ptr<CameraService> makeWebrtcCameraService(CameraService::SendSignal send,
                                                       const Deployment& deployment) {
    GstCameraOptions options;
    options.cameraSource = deployment.cameraSource;
    if (!deployment.stunServer.isEmpty() &&
        gst::stunServerForWebrtcbin(deployment.stunServer).isEmpty())
        qCWarning(lcCamera).noquote()
            << "CAM offerer STUN server not usable, going without:" << deployment.stunServer;
    return std::make_unique<WebrtcCameraService>(
        std::move(send), std::make_unique<GstCameraBackend>(options), deployment.stunServer);
}

} // namespace lumora
