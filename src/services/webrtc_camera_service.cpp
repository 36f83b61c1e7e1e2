#include "services/webrtc_camera_service.h"

#include <QTimer>
#include <utility>

Q_LOGGING_CATEGORY(lumora::lcCamera, "lanternix.camera")

// Diagnostics, shown only with lanternix.camera.debug=true; failures are warnings, shown always.
// The line is built only when the category is enabled: a flood of messages costs no text.
#define CAMERA_LOG(line) qCDebug(lcCamera).noquote() << (line)

namespace lumora {

namespace {

CameraSignal signalOf(CameraSignalKind kind) {
    CameraSignal signal;
    signal.kind = kind;
    return signal;
}

} // namespace

WebrtcCameraService::WebrtcCameraService(SendSignal onSignal,
                                         std::unique_ptr<CameraBackend> backend, QString stunServer,
                                         QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)), m_backend(std::move(backend)),
      m_stunServer(std::move(stunServer)) {
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        if (!m_offerSent || m_remoteSet)
            return;
        qCWarning(lcCamera).noquote()
            << QStringLiteral("CAM offerer no answer within %1 s: the camera is released")
                   .arg(m_answerTimeoutMs / 1000.0);
        stop(true);
    });
}

void WebrtcCameraService::setEnabled(bool enabled) {
    m_enabled = enabled;
}

WebrtcCameraService::~WebrtcCameraService() {
    dispose();
}

QFuture<void> WebrtcCameraService::init() {
    if (m_disposed || m_initStarted)
        return QtFuture::makeReadyFuture();
    m_initStarted = true;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_backend->init([this, promise](const QString& error) {
        if (!error.isEmpty())
            qCWarning(lcCamera).noquote() << QStringLiteral("CAM renderer init failed: ") + error;
        else if (!m_disposed)
            m_rendererReady = true;
        promise->finish();
    });
    return promise->future();
}

QFuture<QString> WebrtcCameraService::handleSignal(const CameraSignal& signal) {
    if (int(m_queue.size()) >= kMaxQueuedMessages) {
        if (signal.kind == CameraSignalKind::stop) {
            // Nothing that waited matters once the stream is to end.
            dropQueued();
        } else {
            if (std::exchange(m_overflowReported, true))
                return QtFuture::makeReadyFuture(QString());
            return QtFuture::makeReadyFuture(
                QStringLiteral("messages dropped: more than %1 waiting").arg(kMaxQueuedMessages));
        }
    }
    return enqueue([this, signal](Done done) { _handle(signal, std::move(done)); });
}

QFuture<QString> WebrtcCameraService::start(std::optional<QString> deviceId) {
    return enqueue([this, deviceId](Done done) { _start(deviceId, std::move(done)); });
}

QFuture<QString> WebrtcCameraService::sendOffer() {
    return enqueue([this](Done done) { _sendOffer(std::move(done)); });
}

QFuture<QString> WebrtcCameraService::restartStream() {
    return enqueue([this](Done done) {
        if (!m_active) {
            done({});
            return;
        }
        _startAndOffer(std::move(done));
    });
}

QFuture<QList<CameraDevice>> WebrtcCameraService::listDevices() {
    auto promise = std::make_shared<QPromise<QList<CameraDevice>>>();
    promise->start();
    if (m_disposed) {
        promise->finish();
        return promise->future();
    }
    m_backend->listDevices([promise](const QList<CameraDevice>& devices) {
        promise->addResult(devices);
        promise->finish();
    });
    return promise->future();
}

void WebrtcCameraService::stop(bool sendStop) {
    const bool hadStream = m_active || m_opening;
    m_answerTimer.stop();
    m_active = false;
    m_opening = false;
    m_remoteSet = false;
    m_offerSent = false;
    m_pending.clear();
    m_outgoing.clear();
    m_remoteCandidates = 0;
    ++m_generation;
    if (m_peer) {
        // Closing happens beside the event loop; nothing of this peer reaches us any more.
        m_peer.reset();
        CAMERA_LOG(QStringLiteral("CAM offerer closed"));
    }
    // The closed peer's steps never come back: the operation that waited for one ends here,
    // on the next turn of the event loop, and the messages behind it go on.
    if (auto step = std::exchange(m_peerStep, nullptr))
        QTimer::singleShot(0, this, [step] {
            if (auto finish = std::exchange(*step, nullptr))
                finish({});
        });
    if (sendStop && hadStream)
        send(signalOf(CameraSignalKind::stop));
}

void WebrtcCameraService::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    stop(false);
    m_rendererReady = false;
    // Their futures end cancelled.
    m_queue.clear();
    m_onSignal = nullptr;
}

// --- the queue -------------------------------------------------------------------------------

QFuture<QString> WebrtcCameraService::enqueue(Operation operation) {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    if (m_disposed) {
        promise->finish();
        return future;
    }
    m_queue.push_back({std::move(operation), std::move(promise)});
    pump();
    return future;
}

WebrtcCameraService::Done WebrtcCameraService::peerStep(Done done) {
    auto step = std::make_shared<Done>(std::move(done));
    m_peerStep = step;
    return [step](const QString& error) {
        if (auto finish = std::exchange(*step, nullptr))
            finish(error);
    };
}

void WebrtcCameraService::dropQueued() {
    for (Queued& queued : std::exchange(m_queue, {})) {
        queued.promise->addResult(QString());
        queued.promise->finish();
    }
}

// A loop, not a recursion: operations that finish at once (most messages) must not stack up
// frames when thousands are waiting.
void WebrtcCameraService::pump() {
    if (m_pumping)
        return;
    m_pumping = true;
    while (!m_busy && !m_queue.empty() && !m_disposed) {
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_queue.empty())
            m_overflowReported = false;
        m_busy = true;
        next.operation([this, promise = next.promise](const QString& error) {
            promise->addResult(error);
            promise->finish();
            m_busy = false;
            pump();
        });
    }
    m_pumping = false;
}

// --- messages from the sender ----------------------------------------------------------------

void WebrtcCameraService::_handle(const CameraSignal& signal, Done done) {
    CAMERA_LOG(QStringLiteral("CAM offerer in ") + cameraSignalKindName(signal.kind));
    switch (signal.kind) {
    case CameraSignalKind::request:
        _request(std::move(done));
        return;
    case CameraSignalKind::offer:
        // The receiver only ever offers.
        break;
    case CameraSignalKind::answer:
        _answer(signal, std::move(done));
        return;
    case CameraSignalKind::ice:
        _ice(signal);
        break;
    case CameraSignalKind::stop:
        CAMERA_LOG(QStringLiteral("CAM offerer stop received"));
        stop(false);
        break;
    }
    done({});
}

void WebrtcCameraService::_request(Done done) {
    // The setting may have been switched off while this request waited its turn.
    if (!m_enabled) {
        CAMERA_LOG(QStringLiteral("CAM offerer request ignored (cameraStreamEnabled=false)"));
        done({});
        return;
    }
    if (m_active && m_peer) {
        CAMERA_LOG(QStringLiteral("CAM offerer reuse"));
        _offerOrStop(std::move(done));
        return;
    }
    _startAndOffer(std::move(done));
}

void WebrtcCameraService::_startAndOffer(Done done) {
    _start(m_deviceId, [this, done = std::move(done)](const QString& error) {
        if (!m_active && error.isEmpty()) {
            // Switched off, or stopped while the camera opened: nothing to offer.
            done({});
            return;
        }
        if (!error.isEmpty()) {
            // The sender asked and waits for an offer: tell it none is coming.
            send(signalOf(CameraSignalKind::stop));
            done(error);
            return;
        }
        _offerOrStop(done);
    });
}

void WebrtcCameraService::_offerOrStop(Done done) {
    _sendOffer([this, done = std::move(done)](const QString& error) {
        if (!error.isEmpty())
            stop(true);
        done(error);
    });
}

void WebrtcCameraService::_answer(const CameraSignal& signal, Done done) {
    if (!m_peer) {
        CAMERA_LOG(QStringLiteral("CAM offerer answer dropped: no peer"));
        done({});
        return;
    }
    if (!signal.sdp) {
        CAMERA_LOG(QStringLiteral("CAM offerer answer dropped: no sdp"));
        done({});
        return;
    }
    if (!m_offerSent || m_remoteSet) {
        CAMERA_LOG(QStringLiteral("CAM offerer answer dropped: no offer outstanding"));
        done({});
        return;
    }
    CAMERA_LOG(QStringLiteral("CAM offerer answer.len=%1").arg(signal.sdp->size()));
    const quint64 generation = m_generation;
    m_peer->setRemoteAnswer(
        *signal.sdp, [this, generation, done = peerStep(std::move(done))](const QString& error) {
            if (!current(generation)) {
                done({});
                return;
            }
            if (!error.isEmpty()) {
                // The sender waits for video this offer can never bring: the stream ends, and
                // the camera with it.
                stop(true);
                done(QStringLiteral("answer not applied: ") + error);
                return;
            }
            m_answerTimer.stop();
            m_remoteSet = true;
            for (const IceCandidate& candidate : std::exchange(m_pending, {}))
                m_peer->addRemoteCandidate(candidate);
            done({});
        });
}

void WebrtcCameraService::_ice(const CameraSignal& signal) {
    if (!signal.candidate || signal.candidate->trimmed().isEmpty()) {
        CAMERA_LOG(QStringLiteral("CAM offerer ice ignored: no candidate"));
        return;
    }
    const IceCandidate candidate{*signal.candidate, signal.sdpMid.value_or(QString()),
                                 signal.sdpMLineIndex.value_or(0)};
    const bool buffered = !(m_remoteSet && m_peer);
    CAMERA_LOG(QStringLiteral("CAM offerer ice in buffered=") +
               (buffered ? QStringLiteral("true") : QStringLiteral("false")));
    if (m_remoteCandidates >= kMaxRemoteCandidates) {
        if (!m_candidateLimitLogged)
            qCWarning(lcCamera).noquote()
                << QStringLiteral("CAM offerer ice dropped: more than %1 candidates for one offer")
                       .arg(kMaxRemoteCandidates);
        m_candidateLimitLogged = true;
        return;
    }
    ++m_remoteCandidates;
    if (buffered)
        m_pending.push_back(candidate);
    else
        m_peer->addRemoteCandidate(candidate);
}

// --- stream and offer ------------------------------------------------------------------------

void WebrtcCameraService::_start(std::optional<QString> deviceId, Done done) {
    if (m_disposed || !m_enabled) {
        done({});
        return;
    }
    stop(false);
    m_deviceId = deviceId;
    CAMERA_LOG(QStringLiteral("CAM offerer start device=") + deviceId.value_or(QString()));
    const quint64 generation = m_generation;
    m_opening = true;
    m_backend->open({deviceId, m_stunServer}, eventsFor(generation),
                    [this, generation, done = std::move(done)](CameraOpenResult result) {
                        if (!current(generation)) {
                            // Stopped while the camera opened: the new peer closes again here.
                            CAMERA_LOG(QStringLiteral("CAM offerer start superseded"));
                            done({});
                            return;
                        }
                        m_opening = false;
                        if (!result.peer) {
                            stop(false);
                            done(result.error.isEmpty() ? QStringLiteral("camera not opened")
                                                        : result.error);
                            return;
                        }
                        m_peer = std::move(result.peer);
                        CAMERA_LOG(QStringLiteral("CAM offerer active"));
                        m_active = true;
                        done({});
                    });
}

void WebrtcCameraService::_sendOffer(Done done) {
    if (!m_active || !m_peer) {
        done({});
        return;
    }
    // Whatever came for an earlier offer belongs to that negotiation.
    m_remoteSet = false;
    m_pending.clear();
    m_outgoing.clear();
    m_offerSent = false;
    m_remoteCandidates = 0;
    m_candidateLimitLogged = false;
    const quint64 generation = m_generation;
    done = peerStep(std::move(done));
    m_peer->createOffer([this, generation, done](const SdpResult& offer) {
        if (!current(generation)) {
            done({});
            return;
        }
        if (!offer.sdp) {
            done(QStringLiteral("offer not created: ") + offer.error);
            return;
        }
        const QString sdp = *offer.sdp;
        CAMERA_LOG(QStringLiteral("CAM offerer sdp.len=%1").arg(sdp.size()));
        m_peer->setLocalOffer(sdp, [this, generation, done, sdp](const QString& error) {
            if (!current(generation)) {
                done({});
                return;
            }
            if (!error.isEmpty()) {
                done(QStringLiteral("offer not applied: ") + error);
                return;
            }
            CameraSignal signal = signalOf(CameraSignalKind::offer);
            signal.sdp = sdp;
            send(signal);
            m_offerSent = true;
            m_answerTimer.start(m_answerTimeoutMs);
            // Candidates found while the offer was being made follow it, never precede it.
            for (const IceCandidate& candidate : std::exchange(m_outgoing, {}))
                _onLocalCandidate(candidate);
            done({});
        });
    });
}

// --- events of the running peer --------------------------------------------------------------

CameraPeerEvents WebrtcCameraService::eventsFor(quint64 generation) {
    CameraPeerEvents events;
    events.localCandidate = [this, generation](const IceCandidate& candidate) {
        if (current(generation)) {
            CAMERA_LOG(QStringLiteral("CAM offerer ice out ") + candidate.candidate);
            _onLocalCandidate(candidate);
        }
    };
    events.connectionState = [this, generation](const QString& state) {
        if (!current(generation))
            return;
        CAMERA_LOG(QStringLiteral("CAM offerer conn ") + state);
        // No session is left to stream to: the camera is released, and the sender, should it
        // still listen, told; its next request starts afresh.
        if (state == QLatin1String("failed")) {
            qCWarning(lcCamera).noquote()
                << QStringLiteral("CAM offerer connection failed: the sender was not reached");
            stop(true);
        }
    };
    events.iceConnectionState = [this, generation](const QString& state) {
        if (current(generation))
            CAMERA_LOG(QStringLiteral("CAM offerer iceConn ") + state);
    };
    events.failed = [this, generation](const QString& error) {
        if (current(generation))
            _onFailed(error);
    };
    return events;
}

void WebrtcCameraService::_onLocalCandidate(const IceCandidate& candidate) {
    if (!m_offerSent) {
        m_outgoing.push_back(candidate);
        return;
    }
    CameraSignal signal = signalOf(CameraSignalKind::ice);
    signal.candidate = candidate.candidate;
    signal.sdpMid = candidate.sdpMid;
    signal.sdpMLineIndex = candidate.sdpMLineIndex;
    send(signal);
}

void WebrtcCameraService::_onFailed(const QString& error) {
    qCWarning(lcCamera).noquote() << QStringLiteral("CAM offerer stream failed: ") + error;
    // The sender sees the end instead of a frozen picture; its next request starts afresh.
    stop(true);
}

void WebrtcCameraService::send(const CameraSignal& signal) {
    if (m_onSignal)
        m_onSignal(signal);
}

} // namespace lumora
