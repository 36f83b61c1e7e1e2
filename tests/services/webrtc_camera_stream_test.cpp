// The camera offerer on GStreamer against the answering side, in one process over loopback, with
// the test pattern standing in for a camera.

#include "services/gst_camera_backend.h"
#include "services/gst_support.h"
#include "services/webrtc_camera_service.h"
#include "services/webrtc_camera_viewer.h"
#include "support/fake_cameras.h"
#include "support/log_capture.h"
#include "support/stub_resolver.h"
#include "support/wait.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace lumora;
using lanternix::test::LogCapture;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

constexpr int kStreamTimeoutMs = 20'000;
const QString kPattern = QStringLiteral("videotestsrc is-live=true pattern=smpte");
// An address reserved for documentation, where no STUN server ever answers: a stream between
// two peers on one network must not need it.
const QString kUnreachableStun = QStringLiteral("stun:198.51.100.1:3478");

CameraSignal signalOf(CameraSignalKind kind) {
    CameraSignal signal;
    signal.kind = kind;
    return signal;
}

// The seven bars of the top two thirds of the pattern, left to right.
const QColor kBars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

bool near(const QColor& a, const QColor& b) {
    const int tolerance = 48;
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describeBars(const QImage& image) {
    QStringList out;
    for (int i = 0; i < 7; ++i)
        out << image.pixelColor(image.width() * (2 * i + 1) / 14, image.height() / 3).name();
    return out.join(' ');
}

bool showsTheBars(const QImage& image) {
    if (image.isNull())
        return false;
    for (int i = 0; i < 7; ++i) {
        if (!near(image.pixelColor(image.width() * (2 * i + 1) / 14, image.height() / 3), kBars[i]))
            return false;
    }
    return true;
}

// Offerer and viewer wired to each other through the event loop, as a TCP connection would.
// Members are public: the scenario tables drive the fixture from their own lambdas.
class CameraStream : public testing::Test {
public:
    void SetUp() override { build(kPattern); }

    void build(const QString& source, const std::function<void(GstCameraOptions&)>& tune = {}) {
        m_service.reset();
        m_viewer = std::make_unique<WebrtcCameraViewer>([this](CameraSignal s) {
            toReceiver.push_back(s.kind);
            if (s.kind == CameraSignalKind::answer)
                lastAnswer = *s.sdp;
            if (senderConnected && (!onTheWayToReceiver || onTheWayToReceiver(s)))
                QTimer::singleShot(0, m_service.get(), [this, s] { m_service->handleSignal(s); });
        });
        GstCameraOptions options;
        options.cameraSource = source;
        if (tune)
            tune(options);
        m_service = std::make_unique<WebrtcCameraService>(
            [this](CameraSignal s) {
                toSender.push_back(s.kind);
                if (!onTheWayToSender || onTheWayToSender(s))
                    QTimer::singleShot(0, m_viewer.get(), [this, s] { m_viewer->handleSignal(s); });
            },
            std::make_unique<GstCameraBackend>(options), kUnreachableStun);
        QFuture<void> init = m_service->init();
        ASSERT_TRUE(waitUntil([&] { return init.isFinished(); }, kStreamTimeoutMs));
        ASSERT_TRUE(m_service->rendererReady());
    }

    bool framesArrive(int count) {
        return waitUntil([&] { return m_viewer->framesDecoded() >= count; }, kStreamTimeoutMs);
    }

    void request() { m_service->handleSignal(signalOf(CameraSignalKind::request)); }

    // While false, what the sender says is lost on the way, as when it disconnects.
    bool senderConnected = true;
    // What the network does to a message on its way: it may change it, or drop it (false).
    std::function<bool(CameraSignal&)> onTheWayToReceiver;
    std::function<bool(CameraSignal&)> onTheWayToSender;
    QString lastAnswer;
    std::vector<CameraSignalKind> toSender;
    std::vector<CameraSignalKind> toReceiver;
    std::unique_ptr<WebrtcCameraService> m_service;
    std::unique_ptr<WebrtcCameraViewer> m_viewer;
};

TEST_F(CameraStream, EachRequestIsOfferedAgainOnTheRunningCameraInTheCodecTheSenderTakes) {
    struct Case {
        std::optional<VideoCodec> only;
        QString codec;
    };
    // A sender that takes both gets VP8; one that takes only H.264 gets H.264.
    const Case cases[] = {
        {std::nullopt, "VP8"}, {VideoCodec::h264, "H264"}, {VideoCodec::vp8, "VP8"}};
    LogCapture log("lanternix.camera");
    int asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec.toStdString());
        m_viewer->acceptOnly(c.only);
        request();
        ++asked;
        // Answered: from here on the viewer counts the pictures of this offer only.
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::count(toReceiver.begin(), toReceiver.end(), CameraSignalKind::answer) ==
                       asked;
            },
            kStreamTimeoutMs));
        ASSERT_TRUE(framesArrive(10)) << log.lines.join('\n').toStdString();
        EXPECT_EQ(m_viewer->codec(), c.codec);
        const QImage frame = m_viewer->lastFrame();
        EXPECT_EQ(frame.size(), QSize(1280, 720));
        EXPECT_TRUE(showsTheBars(frame)) << describeBars(frame).toStdString();
    }
    EXPECT_EQ(log.count("CAM offerer active"), 1) << "the camera was opened again";
    EXPECT_EQ(log.count("CAM offerer reuse"), 2);
    EXPECT_EQ(log.count("CAM offerer codec H264"), 1);
    EXPECT_EQ(log.count("CAM offerer codec VP8"), 2);
    EXPECT_EQ(std::count(toSender.begin(), toSender.end(), CameraSignalKind::offer), 3);
    // A healthy stream is quiet unless asked for diagnostics.
    EXPECT_TRUE(log.shown.isEmpty()) << log.shown.join('\n').toStdString();
    EXPECT_EQ(std::count(toSender.begin(), toSender.end(), CameraSignalKind::stop), 0);
}

TEST_F(CameraStream, EveryOfferIsSecuredWithACertificateOfItsOwn) {
    // A sender that answers a new offer on its old connection secures it afresh only when the
    // fingerprint is new; and the certificate presented must be the one the offer names.
    QStringList fingerprints;
    for (int offer = 1; offer <= 2; ++offer) {
        SCOPED_TRACE(offer);
        request();
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::count(toReceiver.begin(), toReceiver.end(), CameraSignalKind::answer) ==
                       offer;
            },
            kStreamTimeoutMs));
        ASSERT_TRUE(framesArrive(3));
        const QString offered = m_viewer->offeredFingerprint();
        EXPECT_EQ(offered.count(':'), 31) << offered.toStdString();
        EXPECT_EQ(m_viewer->presentedFingerprint(), offered);
        fingerprints << offered;
    }
    EXPECT_NE(fingerprints[0], fingerprints[1]);
}

TEST_F(CameraStream, AConnectionThatCarriesNoVideoEndsTheStreamWithAStop) {
    struct Case {
        const char* name;
        // How the sender answers, and what it does once the receiver is connected to it.
        std::function<void(CameraStream&)> beforeRequest;
        std::function<void(CameraStream&)> onceConnected;
        QString warning;
    };
    const Case cases[] = {
        {"connected, nothing gets through",
         [](CameraStream& t) { t.m_viewer->ignoreIncoming(true); }, [](CameraStream&) {},
         "CAM offerer stream failed: connected, but the sender did not secure the connection "
         "within 3 s"},
        {"the sender went away without a word", [](CameraStream&) {},
         [](CameraStream& t) {
             ASSERT_TRUE(t.framesArrive(3));
             // Watching long enough for its reports, one a second, to say so.
             settle(2'000);
             t.m_viewer->close();
         },
         "CAM offerer stream failed: the sender has received no video for 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(kPattern, [](GstCameraOptions& o) {
            // The viewer reports every second.
            o.mediaSecureTimeoutMs = 3'000;
            o.mediaStartTimeoutMs = 3'000;
            o.mediaSilenceTimeoutMs = 3'000;
        });
        toSender.clear();
        LogCapture log("lanternix.camera");
        c.beforeRequest(*this);
        request();
        // Connected or, with nothing left to check, completed at once.
        ASSERT_TRUE(waitUntil(
            [&] {
                return log.lines.contains("CAM offerer iceConn connected") ||
                       log.lines.contains("CAM offerer iceConn completed");
            },
            kStreamTimeoutMs))
            << log.lines.join('\n').toStdString();
        c.onceConnected(*this);
        ASSERT_TRUE(waitUntil([&] { return !m_service->isStreaming(); }, kStreamTimeoutMs));
        EXPECT_EQ(log.shown.join(QLatin1Char('\n')).toStdString(), c.warning.toStdString());
        EXPECT_EQ(std::count(toSender.begin(), toSender.end(), CameraSignalKind::stop), 1);
        EXPECT_TRUE(log.lines.contains("CAM offerer closed"));
    }
}

TEST_F(CameraStream, SenderCandidatesNamedForMulticastDnsAreResolvedAndConnect) {
    // As a browser sends them on a real network: host candidates under a name of its own in
    // ".local" instead of an address. Our candidates do not reach the sender, so only our checks
    // towards the resolved names can connect.
    const QString name = QStringLiteral("3c1f9e2a-77d0-4b51-9a6c-0e5d2f8b41aa.local");
    onTheWayToSender = [](CameraSignal& s) { return s.kind != CameraSignalKind::ice; };
    int named = 0;
    onTheWayToReceiver = [&](CameraSignal& s) {
        if (s.kind != CameraSignalKind::ice)
            return true;
        QStringList fields = s.candidate->split(QLatin1Char(' '));
        if (fields.size() < 8 || fields[2] != "UDP" || fields[4] != "127.0.0.1")
            return false;
        fields[4] = name;
        s.candidate = fields.join(QLatin1Char(' '));
        ++named;
        return true;
    };
    struct Case {
        const char* name;
        QMap<QString, QString> known;
        bool streams;
    };
    const Case cases[] = {
        {"the name is not known", {}, false},
        {"the name resolves", {{name, "127.0.0.1"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lanternix::test::StubResolver resolver(c.known);
        named = 0;
        const int lookupsBefore = lanternix::test::StubResolver::lookups();
        LogCapture log("lanternix.camera");
        request();
        if (c.streams) {
            ASSERT_TRUE(framesArrive(5)) << log.lines.join('\n').toStdString();
            EXPECT_TRUE(showsTheBars(m_viewer->lastFrame()));
        } else {
            settle(3'000);
            EXPECT_EQ(m_viewer->framesDecoded(), 0);
        }
        EXPECT_GT(named, 0);
        EXPECT_GT(lanternix::test::StubResolver::lookups(), lookupsBefore);
        m_service->stop();
        m_viewer->close();
    }
}

// The stream keeps to its bitrate in either codec, the still test pattern and a moving one;
// measured on ten seconds of pictures encoded as fast as the encoder goes.
TEST(CameraEncoding, BothCodecsKeepToTheBitrate) {
    ASSERT_TRUE(gst::ensureInitialised().isEmpty());
    for (const char* pattern : {"pattern=smpte", "pattern=smpte horizontal-speed=8"}) {
        for (const VideoCodec codec : {VideoCodec::vp8, VideoCodec::h264}) {
            SCOPED_TRACE(std::string(pattern) + " " + videoCodecName(codec).toStdString());
            GstCameraOptions options;
            options.cameraSource = QStringLiteral("videotestsrc num-buffers=300 %1").arg(pattern);
            QString description = cameraCaptureDescription(options, codec);
            description.replace("fakesink sync=false", "fakesink name=out signal-handoffs=true");
            GError* error = nullptr;
            gst::Ref<GstElement> pipeline(
                gst_parse_launch(description.toUtf8().constData(), &error));
            ASSERT_TRUE(pipeline) << (error ? error->message : "");
            g_clear_error(&error);
            gst::Ref<GstElement> out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
            std::atomic<qint64> bytes{0};
            g_signal_connect(
                out.get(), "handoff",
                G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                    *static_cast<std::atomic<qint64>*>(data) += qint64(gst_buffer_get_size(buffer));
                }),
                &bytes);
            gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
            gst::Ref<GstBus> bus(gst_element_get_bus(pipeline.get()));
            GstMessage* end = gst_bus_timed_pop_filtered(
                bus.get(), 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            ASSERT_TRUE(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
            gst_message_unref(end);
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            const double mbits = double(bytes) * 8 / 10 / 1e6;
            // Never above the documented rate (10 % for the keyframes' swing); below it, VP8's
            // real-time mode gives way when the computer is busy, so only a starved encoder
            // (a rate misread by a factor) is a fault.
            EXPECT_GT(mbits, 1.0);
            EXPECT_LT(mbits, 2.75);
            std::printf("%s %s: %.2f Mbit/s\n", pattern, qPrintable(videoCodecName(codec)), mbits);
        }
    }
}

// What the capture asks of a camera, from the formats it lists.
TEST(CameraCapture, RawOrJpegWhicheverReachesTheCaptureSizeRawFirst) {
    ASSERT_TRUE(gst::ensureInitialised().isEmpty());
    const QString hd = QStringLiteral("width=1280,height=720,framerate=30/1");
    struct Case {
        const char* name;
        QString offered;
        CaptureFormat expected;
    };
    const Case cases[] = {
        {"both reach it",
         "video/x-raw,width=1280,height=720,framerate=30/1; image/jpeg," + hd,
         {"video/x-raw," + hd, {}}},
        {"a USB camera: raw 720p only at 10, JPEG at 30",
         "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1; "
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1; "
         "image/jpeg,width=1280,height=720,framerate={ (fraction)30/1, (fraction)15/1 }",
         {"image/jpeg," + hd, "jpegdec"}},
        {"a range of rates",
         "video/x-raw,width=1280,height=720,framerate=[ 1/1, 60/1 ]",
         {"video/x-raw," + hd, {}}},
        {"neither reaches it: raw at what it has",
         "video/x-raw,width=640,height=480,framerate=30/1; image/jpeg,width=640,height=480,"
         "framerate=15/1",
         {"video/x-raw," + hd + ";video/x-raw", {}}},
        {"JPEG alone, smaller",
         "image/jpeg,width=640,height=480,framerate=30/1",
         {"image/jpeg," + hd + ";image/jpeg", "jpegdec"}},
        {"another encoding", "video/x-h264,width=1280,height=720", {{}, "decodebin"}},
        {"nothing known", "ANY", {{}, "decodebin"}},
        {"not caps at all", "%%%", {{}, "decodebin"}},
    };
    for (const Case& c : cases) {
        const CaptureFormat chosen = chooseCaptureFormat(c.offered, 1280, 720, 30);
        EXPECT_EQ(chosen.caps.toStdString(), c.expected.caps.toStdString()) << c.name;
        EXPECT_EQ(chosen.decoder.toStdString(), c.expected.decoder.toStdString()) << c.name;
    }
}

TEST_F(CameraStream, CamerasThatDeliverJpegStream) {
    struct Case {
        const char* name;
        QString cameraSource;
        lanternix::test::FakeCamera device;
    };
    const Case cases[] = {
        {"a stand-in that makes JPEG", kPattern + QStringLiteral(" ! jpegenc"), {}},
        // A camera that delivers JPEG alone, however the capture asks: only the right choice
        // among its formats streams.
        {"a USB camera",
         {},
         {"USB camera", "/dev/fake-usb", "smpte",
          "video/x-raw,width=640,height=480,framerate=30/1; "
          "video/x-raw,width=1280,height=720,framerate=10/1; "
          "image/jpeg,width=1280,height=720,framerate=30/1",
          "! video/x-raw,width=1280,height=720,framerate=30/1 ! jpegenc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<lanternix::test::FakeCameras> cameras;
        if (!c.device.path.isEmpty())
            cameras.emplace(QList<lanternix::test::FakeCamera>{c.device});
        build(c.cameraSource);
        m_service->setDeviceId(c.device.path);
        LogCapture log("lanternix.camera");
        request();
        ASSERT_TRUE(framesArrive(5)) << log.lines.join('\n').toStdString();
        const QImage frame = m_viewer->lastFrame();
        EXPECT_EQ(frame.size(), QSize(1280, 720));
        EXPECT_TRUE(showsTheBars(frame)) << describeBars(frame).toStdString();
        EXPECT_EQ(log.countStartingWith("CAM offerer capture image/jpeg,width=1280,height=720,"
                                        "framerate=30/1 through jpegdec"),
                  1)
            << log.lines.join('\n').toStdString();
        m_service->stop();
    }
}

// Which codec the camera sends, from the sender's answer alone.
TEST(CameraAnswer, VP8IsSentWhenTakenElseH264InPacketizationMode1) {
    const auto answer = [](const char* formats, const char* lines) {
        return QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF %1\r\n%2")
            .arg(QLatin1String(formats), QLatin1String(lines));
    };
    const char* vp8 = "a=rtpmap:96 VP8/90000\r\n";
    const char* h264 = "a=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1;"
                       "profile-level-id=42e01f\r\n";
    struct Case {
        const char* name;
        QString sdp;
        std::optional<AnswerCodec> expected;
    };
    const Case cases[] = {
        {"both", answer("96 97", QByteArray(vp8) + h264), AnswerCodec{VideoCodec::vp8, 96}},
        {"both, H.264 first", answer("97 96", QByteArray(h264) + vp8),
         AnswerCodec{VideoCodec::vp8, 96}},
        {"H.264 only", answer("97", h264), AnswerCodec{VideoCodec::h264, 97}},
        {"H.264 at another payload type",
         answer("102", "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1\r\n"),
         AnswerCodec{VideoCodec::h264, 102}},
        {"VP8 in small letters", answer("100", "a=rtpmap:100 vp8/90000\r\n"),
         AnswerCodec{VideoCodec::vp8, 100}},
        {"H.264 in packetization mode 0",
         answer("97", "a=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=0\r\n"),
         std::nullopt},
        {"H.264 without a mode", answer("97", "a=rtpmap:97 H264/90000\r\n"), std::nullopt},
        {"another codec", answer("98", "a=rtpmap:98 VP9/90000\r\n"), std::nullopt},
        {"no media", QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"),
         std::nullopt},
        {"garbage", QStringLiteral("not a session description"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codecOfAnswer(c.sdp), c.expected) << c.name;
}

CameraSignal answerOf(const QString& sdp) {
    CameraSignal signal = signalOf(CameraSignalKind::answer);
    signal.sdp = sdp;
    return signal;
}

CameraSignal iceOf(const QString& candidate, std::optional<int> index) {
    CameraSignal signal = signalOf(CameraSignalKind::ice);
    signal.candidate = candidate;
    signal.sdpMLineIndex = index;
    return signal;
}

TEST_F(CameraStream, BadInputIsLoggedAndTheNextRequestStillStreams) {
    // The sender goes away in the middle of the negotiation: its answer is lost.
    senderConnected = false;
    request();
    ASSERT_TRUE(waitUntil([&] { return !lastAnswer.isEmpty(); }, kStreamTimeoutMs));
    const QString good = lastAnswer;
    QString noCredentials = good;
    noCredentials.replace(QRegularExpression("a=ice-(ufrag|pwd):[^\r\n]*\r\n"), QString());
    QString audio = good;
    audio.replace("m=video", "m=audio");
    QString vp9 = good;
    vp9.replace("VP8/90000", "VP9/90000");

    struct Case {
        const char* name;
        CameraSignal signal;
        QString result;
    };
    const Case cases[] = {
        {"garbage", answerOf("not a session description at all"),
         "answer not applied: no media in the description"},
        {"binary", answerOf(QString::fromLatin1(QByteArray(300, '\x01'))),
         "answer not applied: no media in the description"},
        {"no credentials", answerOf(noCredentials),
         "answer not applied: media line 0 has no ICE credentials"},
        {"two media", answerOf(good + good.mid(good.indexOf("m=video"))),
         "answer not applied: 2 media lines where the offer has 1"},
        {"an offer from the sender",
         [] {
             CameraSignal offer = signalOf(CameraSignalKind::offer);
             offer.sdp = QStringLiteral("v=0");
             return offer;
         }(),
         {}},
        {"garbage candidate", iceOf("candidate:garbage", 0), {}},
        {"candidate of no media line", iceOf("candidate:1 1 UDP 1 10.0.0.1 9 typ host", 7), {}},
        {"negative media line", iceOf("candidate:1 1 UDP 1 10.0.0.1 9 typ host", -1), {}},
        {"long candidate", iceOf(QString(100'000, 'x'), 0), {}},
        {"candidate without text", signalOf(CameraSignalKind::ice), {}},
        {"audio for video", answerOf(audio),
         "answer not applied: media line 0 is audio, not video"},
        {"a codec we do not send", answerOf(vp9),
         "answer not applied: the answer takes neither VP8 nor H.264"},
    };
    const auto stops = [&] {
        return std::count(toSender.begin(), toSender.end(), CameraSignalKind::stop);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An answer that cannot be applied ended the stream: the sender asks again.
        if (!m_service->isStreaming()) {
            lastAnswer.clear();
            request();
            ASSERT_TRUE(waitUntil([&] { return !lastAnswer.isEmpty(); }, kStreamTimeoutMs));
        }
        const auto stopsBefore = stops();
        QFuture<QString> handled = m_service->handleSignal(c.signal);
        ASSERT_TRUE(waitUntil([&] { return handled.isFinished(); }, kStreamTimeoutMs));
        EXPECT_EQ(handled.result(), c.result);
        // The sender is told, and the camera released, exactly when its answer was refused.
        const bool refused = !c.result.isEmpty();
        EXPECT_EQ(stops() - stopsBefore, refused ? 1 : 0);
        EXPECT_EQ(m_service->isStreaming(), !refused);
    }
    EXPECT_EQ(m_viewer->framesDecoded(), 0);

    // The sender is back and asks again.
    senderConnected = true;
    request();
    ASSERT_TRUE(framesArrive(5));
    EXPECT_TRUE(showsTheBars(m_viewer->lastFrame()));
}

TEST_F(CameraStream, ACameraThatFailsMidStreamEndsItAndTheNextRequestOpensItAgain) {
    // The stand-in fails after three seconds of pictures, as an unplugged camera would.
    build(kPattern + QStringLiteral(" ! identity error-after=90"));
    LogCapture log("lanternix.camera");
    request();
    ASSERT_TRUE(framesArrive(1));
    ASSERT_TRUE(waitUntil([&] { return m_service->isStreaming() == false; }, kStreamTimeoutMs));
    EXPECT_EQ(log.countStartingWith("CAM offerer stream failed: "), 1)
        << log.lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(toSender.begin(), toSender.end(), CameraSignalKind::stop) == 1; },
        kStreamTimeoutMs));

    request();
    ASSERT_TRUE(waitUntil([&] { return m_viewer->framesDecoded() == 0; }, kStreamTimeoutMs));
    ASSERT_TRUE(framesArrive(1));
    EXPECT_EQ(log.count("CAM offerer active"), 2);
}

// Threads and descriptors of this process: what every session takes and must give back.
struct ProcessCounts {
    int threads = 0;
    int descriptors = 0;

    static ProcessCounts now() {
        const auto entries = [](const char* dir) {
            return int(QDir(QString::fromLatin1(dir))
                           .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                           .size());
        };
        return {entries("/proc/self/task"), entries("/proc/self/fd")};
    }
    // Once the closing sessions are gone: the counts stopped moving for a second.
    static ProcessCounts settled() {
        ProcessCounts last = now();
        for (int still = 0, round = 0; still < 5 && round < 100; ++round) {
            settle(200);
            const ProcessCounts current = now();
            still = current == last ? still + 1 : 0;
            last = current;
        }
        return last;
    }
    friend bool operator==(const ProcessCounts&, const ProcessCounts&) = default;
    bool within(const ProcessCounts& limit) const {
        return threads <= limit.threads && descriptors <= limit.descriptors;
    }
};

TEST_F(CameraStream, EverySessionGivesBackItsThreadsAndDescriptors) {
    int offers = 0;
    const auto offered = [&] {
        ++offers;
        return waitUntil(
            [&] {
                return std::count(toSender.begin(), toSender.end(), CameraSignalKind::offer) ==
                       offers;
            },
            kStreamTimeoutMs);
    };
    // Each cycle opens the camera and offers it; some offer it a second time on the running
    // camera (a new session replaces the first), some are answered and stream; each ends with a
    // stop, from the sender or from the settings.
    const auto cycle = [&](int i) {
        request();
        ASSERT_TRUE(offered());
        if (i % 2 == 1) {
            request();
            ASSERT_TRUE(offered());
        }
        if (i % 100 == 0) {
            ASSERT_TRUE(framesArrive(1));
        }
        if (i % 3 == 0)
            m_service->handleSignal(signalOf(CameraSignalKind::stop));
        else
            m_service->stop();
        m_viewer->close();
    };
    // What the first stream starts once for the whole process (GStreamer's worker, its
    // plugins, the DTLS machinery) stays.
    cycle(0);
    const ProcessCounts before = ProcessCounts::settled();
    for (int i = 1; i <= 1000; ++i) {
        cycle(i);
        if (HasFatalFailure())
            return;
    }
    // Sessions close on GStreamer's worker, after the stop.
    ProcessCounts after;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = ProcessCounts::now();
            return after.within(before);
        },
        kStreamTimeoutMs))
        << "threads " << before.threads << " -> " << after.threads << ", descriptors "
        << before.descriptors << " -> " << after.descriptors;
}

TEST_F(CameraStream, WithoutACameraTheSenderIsToldToStop) {
    // No stand-in: the computer's own cameras, of which there are none here.
    build(QString());
    QFuture<QList<CameraDevice>> devices = m_service->listDevices();
    ASSERT_TRUE(waitUntil([&] { return devices.isFinished(); }, kStreamTimeoutMs));
    if (!devices.result().isEmpty())
        GTEST_SKIP() << "this computer has a camera";
    m_service->setDeviceId(QStringLiteral("/dev/no-such-camera"));
    QFuture<QString> handled = m_service->handleSignal(signalOf(CameraSignalKind::request));
    ASSERT_TRUE(waitUntil([&] { return handled.isFinished(); }, kStreamTimeoutMs));
    EXPECT_EQ(handled.result(), "no camera found");
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(toSender.begin(), toSender.end(), CameraSignalKind::stop) == 1; },
        kStreamTimeoutMs));
    EXPECT_FALSE(m_service->isStreaming());

    // A stand-in description that is no source is reported the same way.
    build(QStringLiteral("no-such-element-here"));
    handled = m_service->handleSignal(signalOf(CameraSignalKind::request));
    ASSERT_TRUE(waitUntil([&] { return handled.isFinished(); }, kStreamTimeoutMs));
    EXPECT_TRUE(handled.result().startsWith("CameraSource is no usable source: "))
        << handled.result().toStdString();
}

TEST_F(CameraStream, TheCameraIsChosenByItsIdAndAnUnknownIdFallsBackToTheFirst) {
    const lanternix::test::FakeCameras cameras(
        {{"Front camera", "/dev/fake-front", "smpte"}, {"Back camera", "/dev/fake-back", "blue"}});
    build(QString());
    QFuture<QList<CameraDevice>> devices = m_service->listDevices();
    ASSERT_TRUE(waitUntil([&] { return devices.isFinished(); }, kStreamTimeoutMs));
    const QList<CameraDevice> expected{{"Front camera", "/dev/fake-front"},
                                       {"Back camera", "/dev/fake-back"}};
    EXPECT_EQ(devices.result().mid(0, 2), expected);

    struct Case {
        QString deviceId;
        bool bars;
        int fallbackLines;
    };
    const Case cases[] = {
        {"/dev/fake-back", false, 0},
        {"", true, 0},
        {"/dev/unplugged", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId.toStdString());
        build(QString());
        m_service->setDeviceId(c.deviceId);
        LogCapture log("lanternix.camera");
        QFuture<QString> handled = m_service->handleSignal(signalOf(CameraSignalKind::request));
        ASSERT_TRUE(framesArrive(5))
            << log.lines.join('\n').toStdString()
            << (handled.isFinished() ? handled.result().toStdString() : "");
        const QImage frame = m_viewer->lastFrame();
        if (c.bars) {
            EXPECT_TRUE(showsTheBars(frame)) << describeBars(frame).toStdString();
        } else {
            EXPECT_TRUE(
                near(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(0, 0, 255)))
                << describeBars(frame).toStdString();
        }
        EXPECT_EQ(log.shown.count("CAM offerer camera /dev/unplugged not present; using Front "
                                  "camera (/dev/fake-front)"),
                  c.fallbackLines)
            << log.lines.join('\n').toStdString();
    }
}

} // namespace
