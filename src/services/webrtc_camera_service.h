#pragma once

#include "services/camera_peer.h"
#include "services/camera_service.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace lumora {

// The camera as a video-only WebRTC offer to the sender. The receiver is always the offering
// side: the sender asks (request), the service opens the camera and sends an offer and its
// candidates, the sender answers and sends its own candidates. A repeated request offers the
// running camera again instead of reopening it.
//
// Messages and the controller's restarts are handled one after another in arrival order, each
// after the previous one's waits, so a candidate never overtakes the answer before it. A stop
// (from the sender, the settings or dispose) acts at once: whatever was still waiting for the
// media stack is dropped when it comes back.
class WebrtcCameraService : public QObject, public CameraService {
    Q_OBJECT
public:
    // Candidates from the sender kept or applied for one offer; a real negotiation brings a few
    // dozen, and a flood must not make the stack check thousands of addresses.
    static constexpr int kMaxRemoteCandidates = 256;
    // Messages waiting while one is being handled (the camera opening, an answer being applied).
    // Beyond this a sender floods: further messages are dropped until the queue has drained,
    // except a stop, which ends whatever was waiting and is handled next.
    static constexpr int kMaxQueuedMessages = 512;

    WebrtcCameraService(SendSignal onSignal, std::unique_ptr<CameraBackend> backend,
                        QString stunServer, QObject* parent = nullptr);
    ~WebrtcCameraService() override;

    QFuture<void> init() override;
    QFuture<QString> handleSignal(const CameraSignal& signal) override;
    void stop() override { stop(true); }
    // Ends the stream; with sendStop the sender is told, when there was a stream to end (one
    // running, or a request opening the camera for one).
    void stop(bool sendStop);
    void dispose() override;
    void setEnabled(bool enabled) override;
    // How long an offer waits for its answer before the camera is released; for tests.
    void setAnswerTimeoutMs(int ms) { m_answerTimeoutMs = ms; }
    std::optional<QString> deviceId() const override { return m_deviceId; }
    void setDeviceId(std::optional<QString> deviceId) override { m_deviceId = std::move(deviceId); }
    bool isStreaming() const override { return m_active; }
    QFuture<QString> restartStream() override;
    QFuture<QList<CameraDevice>> listDevices() override;

    // Opens the camera and its peer connection, after stopping silently whatever ran.
    QFuture<QString> start(std::optional<QString> deviceId);
    // A new offer for the running stream; nothing unless one runs.
    QFuture<QString> sendOffer();

    bool isActive() const { return m_active; }
    bool remoteSet() const { return m_remoteSet; }
    bool rendererReady() const { return m_rendererReady; }
    bool isDisposed() const { return m_disposed; }
    int pendingCandidateCount() const { return int(m_pending.size()); }

private:
    using Done = std::function<void(const QString& error)>;
    using Operation = std::function<void(Done)>;
    struct Queued {
        Operation operation;
        std::shared_ptr<QPromise<QString>> promise;
    };

    QFuture<QString> enqueue(Operation operation);
    // Wraps the completion of an operation that waits for a step of the current peer, so that a
    // stop, which closes the peer, can finish it.
    Done peerStep(Done done);
    // Empties the queue; the futures of what was waiting finish with an empty result.
    void dropQueued();
    void pump();

    void _handle(const CameraSignal& signal, Done done);
    void _request(Done done);
    // Opens the camera and offers it; when either fails the sender is told to stop waiting.
    void _startAndOffer(Done done);
    void _offerOrStop(Done done);
    void _answer(const CameraSignal& signal, Done done);
    void _ice(const CameraSignal& signal);
    void _start(std::optional<QString> deviceId, Done done);
    void _sendOffer(Done done);
    void _applyRemoteCandidate(const IceCandidate& candidate);

    CameraPeerEvents eventsFor(quint64 generation);
    void _onLocalCandidate(const IceCandidate& candidate);
    void _onFailed(const QString& error);
    void send(const CameraSignal& signal);
    // True while the work begun under `generation` still counts.
    bool current(quint64 generation) const { return !m_disposed && generation == m_generation; }

    SendSignal m_onSignal;
    std::unique_ptr<CameraBackend> m_backend;
    QString m_stunServer;
    std::unique_ptr<CameraPeer> m_peer;
    std::optional<QString> m_deviceId;
    // Candidates from the sender that came before its answer, in arrival order.
    std::vector<IceCandidate> m_pending;
    // Our own candidates that came before the offer they belong to went out.
    std::vector<IceCandidate> m_outgoing;
    int m_remoteCandidates = 0;
    bool m_candidateLimitLogged = false;
    bool m_enabled = true;
    bool m_active = false;
    // Runs while an offer waits for its answer.
    QTimer m_answerTimer;
    int m_answerTimeoutMs = 30'000;
    // A request is opening the camera: the sender waits for an offer.
    bool m_opening = false;
    bool m_remoteSet = false;
    bool m_offerSent = false;
    bool m_initStarted = false;
    bool m_rendererReady = false;
    bool m_disposed = false;
    // Every stop starts a new generation; replies from the media stack carry the one they were
    // asked under.
    quint64 m_generation = 0;

    std::deque<Queued> m_queue;
    // The completion of the operation waiting for a step of the current peer, if one is.
    std::shared_ptr<Done> m_peerStep;
    // Messages were dropped since the queue last had room; reported once.
    bool m_overflowReported = false;
    bool m_busy = false;
    bool m_pumping = false;
};

} // namespace lumora
