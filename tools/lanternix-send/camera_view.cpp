/*
 * Runs one camera viewing session on a socket that is already connected. A local event loop
 * carries camera packets from the socket to the WebRTC viewer, and the viewer's own signals go
 * back out as Camera packets. The session ends when the time is up, the receiver stops the stream
 * or the connection drops. Only then are the figures printed, a stop sent if the receiver still
 * expects one, and the last picture saved. The packet parser belongs to the caller, so a packet
 * that was half received before this call can be completed here.
 */
#include "camera_view.h"

#include "core/wire/camera_signaling.h"
#include "services/webrtc_camera_viewer.h"

#include <QEventLoop>
#include <QImage>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

namespace lanternix::send {

namespace {

using lumora::CameraSignal;
using lumora::CameraSignalKind;
using Clock = lumora::WebrtcCameraViewer::Clock;

void sendSignal(QTcpSocket& socket, const CameraSignal& signal) {
    socket.write(lumora::encodeProjectionPacket(int(lumora::PacketType::Camera),
                                                lumora::encodeCameraSignal(signal)));
}

} // namespace

int runCameraView(QTcpSocket& socket, lumora::ProjectionPacketParser& parser,
                  const CameraView& view) {
    QEventLoop loop;
    bool stoppedByReceiver = false;
    QString failure;
    lumora::WebrtcCameraViewer viewer([&socket](const CameraSignal& s) { sendSignal(socket, s); });
    if (view.codec == QLatin1String("h264"))
        viewer.acceptOnly(lumora::VideoCodec::h264);
    else if (view.codec == QLatin1String("vp8"))
        viewer.acceptOnly(lumora::VideoCodec::vp8);
    QObject::connect(&viewer, &lumora::WebrtcCameraViewer::stopReceived, &loop, [&] {
        stoppedByReceiver = true;
        loop.quit();
    });
    // A failure does not end the session; the loop runs on until its time is up. Only the first
    // error text is kept, and it is shown only if no picture was decoded.
    QObject::connect(&viewer, &lumora::WebrtcCameraViewer::failed, &loop,
                     [&](const QString& error) {
                         if (failure.isEmpty())
                             failure = error;
                     });

    // Packets of other types that arrive during the session are dropped.
    const auto readPackets = [&] {
        for (const lumora::ProjectionPacket& p : parser.addChunk(socket.readAll())) {
            if (p.type != int(lumora::PacketType::Camera))
                continue;
            const lumora::CameraSignalResult signal = lumora::decodeCameraSignal(p.payload);
            if (signal)
                viewer.handleSignal(*signal.signal);
            else
                std::fprintf(stderr, "lanternix-send: unreadable camera message: %s\n",
                             qPrintable(signal.error));
        }
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, readPackets);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);

    // Our own WebRTC stack is made ready first, so that the time to the first picture is the
    // receiver's.
    if (!viewer.isReady()) {
        // A separate loop, so that becoming ready does not end the session's loop. After 30 s the
        // request is sent even if the viewer is still not ready.
        QEventLoop preparing;
        QObject::connect(&viewer, &lumora::WebrtcCameraViewer::ready, &preparing,
                         &QEventLoop::quit);
        QTimer::singleShot(30'000, &preparing, &QEventLoop::quit);
        preparing.exec();
    }

    CameraSignal request;
    request.kind = CameraSignalKind::request;
    const Clock::time_point requested = Clock::now();
    sendSignal(socket, request);
    // Bytes already waiting in the socket raise no new readyRead, so they are read once by hand.
    readPackets();
    QTimer::singleShot(view.seconds * 1000, &loop, &QEventLoop::quit);
    // A quit() that comes before exec() is lost, so a connection that dropped earlier has to be
    // noticed here.
    if (socket.state() == QAbstractSocket::ConnectedState)
        loop.exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - requested).count();

    const int frames = viewer.framesDecoded();
    if (const auto first = viewer.firstFrameTime()) {
        std::printf(
            "first picture %lld ms after the request\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*first - requested).count()));
    }
    if (const QString codec = viewer.codec(); !codec.isEmpty())
        std::printf("codec %s\n", qPrintable(codec));
    std::printf("%d pictures in %.1f s\n", frames, seconds);
    if (stoppedByReceiver)
        std::printf("the receiver ended the stream\n");
    std::fflush(stdout);

    const QImage last = viewer.lastFrame();
    viewer.close();
    // No event loop runs after this point, so the stop must be written out by an explicit wait.
    if (socket.state() == QAbstractSocket::ConnectedState && !stoppedByReceiver) {
        CameraSignal stop;
        stop.kind = CameraSignalKind::stop;
        sendSignal(socket, stop);
        socket.waitForBytesWritten(5000);
    }
    // With no picture there is nothing to save, and the check below reports that instead.
    if (!view.out.isEmpty() && !last.isNull() && !last.save(view.out, "PNG")) {
        std::fprintf(stderr, "lanternix-send: cannot write %s\n", qPrintable(view.out));
        return 1;
    }
    if (frames == 0) {
        std::fprintf(stderr, "lanternix-send: no picture from the camera%s%s\n",
                     failure.isEmpty() ? "" : ": ", qPrintable(failure));
        return 1;
    }
    return 0;
}

} // namespace lanternix::send
