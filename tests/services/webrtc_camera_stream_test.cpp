// The camera offerer on GStreamer against the answering side, in one process over loopback, with
// the test pattern standing in for a camera.

#include "support/log_capture.h"
#include "support/wait.h"
#include "services/gst_camera_backend.h"
#include "services/webrtc_camera_service.h"
#include "services/webrtc_camera_viewer.h"

#include <QColor>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace lumora;
using lanternix::test::LogCapture;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

constexpr int kStreamTimeoutMs = 20'000;
const QString kPattern = QStringLiteral("videotestsrc is-live=true pattern=smpte");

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
class CameraStream : public testing::Test {
protected:
    void SetUp() override { build(kPattern); }

    void build(const QString& source) {
        m_service.reset();
        m_viewer = std::make_unique<WebrtcCameraViewer>([this](const CameraSignal& s) {
            toReceiver.push_back(s.kind);
            QTimer::singleShot(0, m_service.get(), [this, s] { m_service->handleSignal(s); });
        });
        GstCameraOptions options;
        options.cameraSource = source;
        m_service = std::make_unique<WebrtcCameraService>(
            [this](const CameraSignal& s) {
                toSender.push_back(s.kind);
                QTimer::singleShot(0, m_viewer.get(), [this, s] { m_viewer->handleSignal(s); });
            },
            std::make_unique<GstCameraBackend>(options), QString());
        QFuture<void> init = m_service->init();
        ASSERT_TRUE(waitUntil([&] { return init.isFinished(); }, kStreamTimeoutMs));
        ASSERT_TRUE(m_service->rendererReady());
    }

    bool framesArrive(int count) {
        return waitUntil([&] { return m_viewer->framesDecoded() >= count; }, kStreamTimeoutMs);
    }

    void request() { m_service->handleSignal(signalOf(CameraSignalKind::request)); }

    std::vector<CameraSignalKind> toSender;
    std::vector<CameraSignalKind> toReceiver;
    std::unique_ptr<WebrtcCameraService> m_service;
    std::unique_ptr<WebrtcCameraViewer> m_viewer;
};

TEST_F(CameraStream, TheSenderSeesTheTestPatternAndAReusedStreamAfterASecondRequest) {
    LogCapture log("lanternix.camera");
    request();
    ASSERT_TRUE(framesArrive(10)) << log.lines.join('\n').toStdString();
    const QImage frame = m_viewer->lastFrame();
    EXPECT_EQ(frame.size(), QSize(1280, 720));
    EXPECT_TRUE(showsTheBars(frame)) << describeBars(frame).toStdString();
    EXPECT_EQ(log.count("CAM offerer active"), 1);

    // The sender asks again (as after a reconnect): a new offer on the running camera.
    request();
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(toSender.begin(), toSender.end(), CameraSignalKind::offer) == 2; },
        kStreamTimeoutMs));
    ASSERT_TRUE(framesArrive(10)) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.count("CAM offerer active"), 1) << "the camera was opened again";
    EXPECT_EQ(std::count(toSender.begin(), toSender.end(), CameraSignalKind::offer), 2);
    EXPECT_EQ(std::count(toSender.begin(), toSender.end(), CameraSignalKind::stop), 0);
}

} // namespace
