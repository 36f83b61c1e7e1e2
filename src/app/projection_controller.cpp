#include "app/projection_controller.h"

#include "app/future_steps.h"
#include "app/picture_decoder.h"
#include "core/model/receiver_filters.h"
#include "services/gst_camera_backend.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

Q_LOGGING_CATEGORY(lumora::lcController, "lanternix.controller")

namespace lumora {

using steps::after;
using steps::done;

namespace {

const QString kOpenPortFailed = QStringLiteral("tcpServerOpenPortFailed:");

// Error prefixes that carry the error text after them, and the status each one gives.
struct ErrorStatus {
    QString prefix;
    QString status;
};
const ErrorStatus kErrorStatuses[] = {
    {QStringLiteral("tcpServerError:"), QStringLiteral("statusTcpServerError")},
    {QStringLiteral("tcpServerClientError:"), QStringLiteral("statusTcpServerClientError")},
    {QStringLiteral("tcpServerPacketParseError:"),
     QStringLiteral("statusTcpServerPacketParseError")},
    {QStringLiteral("tcpServerSendError:"), QStringLiteral("statusTcpServerSendError")},
};

// Runs on a thread of the global pool; a picture that is not whole gives a null image.
QImage decodePicture(const QByteArray& bytes) {
    return decodeCompletePicture(bytes).value_or(QImage());
}

bool sameClip(const AppSettings& a, const AppSettings& b) {
    return a.clipL == b.clipL && a.clipT == b.clipT && a.clipR == b.clipR && a.clipB == b.clipB;
}

qint32 roundedDimension(qreal value) {
    constexpr qreal lowest = std::numeric_limits<qint32>::min();
    constexpr qreal highest = std::numeric_limits<qint32>::max();
    if (!std::isfinite(value))
        return 0;
    return qint32(std::lround(std::clamp(value, lowest, highest)));
}

} // namespace

ProjectionController::ProjectionController(ProjectionControllerDeps deps, QObject* parent)
    : QObject(parent), m_transport(std::move(deps.transport)), m_relay(std::move(deps.relay)),
      m_store(std::move(deps.store)), m_deployment(std::move(deps.deployment)),
      m_systemChannel(std::move(deps.systemChannel)), m_logoTicker(std::move(deps.logoTicker)),
      m_makeCameraService(std::move(deps.makeCameraService)),
      m_quitApplication(std::move(deps.quitApplication)),
      m_cameraEnabledAtStart(deps.cameraEnabledAtStart) {
    if (!m_transport)
        m_transport = std::make_unique<TcpLocalTransport>();
    if (!m_relay)
        m_relay = makeNoRelayTransport();
    if (!m_systemChannel)
        m_systemChannel = std::make_unique<DbusSystemChannel>();
    if (!m_logoTicker)
        m_logoTicker = std::make_unique<TimerLogoTicker>();
    if (!m_makeCameraService)
        m_makeCameraService = [deployment = m_deployment](CameraService::SendSignal send) {
            return makeWebrtcCameraService(std::move(send), deployment);
        };
    if (!m_quitApplication)
        m_quitApplication = [] { QCoreApplication::quit(); };
    m_globals.projecting = true;
    m_senderGlobals = m_globals;
    wireTransport();
    wireRelay();
}

ProjectionController::~ProjectionController() {
    // Members go after this body; the transport must find us disposed if it calls back meanwhile.
    dispose();
}

void ProjectionController::wireTransport() {
    // The guard keeps a late callback (after destruction) from reaching us; each handler also
    // returns at once once we are disposed.
    const QPointer<ProjectionController> self(this);
    TcpServerCallbacks cb;
    cb.onState = [self](const RecStateRecord& r) { return self ? self->_onState(r) : done(); };
    cb.onText = [self](const RecTextRecord& r) { return self ? self->_onText(r) : done(); };
    cb.onImage = [self](const RecImageRecord& r) { return self ? self->_onPic(r) : done(); };
    cb.onBlankImage = [self](const RecImageRecord& r) { return self ? self->_onBlank(r) : done(); };
    cb.onAskSize = [self] { return self ? self->_onAskSize() : done(); };
    cb.onCameraSignal = [self](const CameraSignal& s) {
        if (self)
            self->_onCameraSignal(s);
    };
    cb.onError = [self](const QString& e) {
        if (self)
            self->_onError(e);
    };
    cb.onConnectionChanged = [self](bool c) {
        if (self)
            self->_onConnection(c);
    };
    m_transport->setCallbacks(std::move(cb));
}

void ProjectionController::wireRelay() {
    // Relay records are not waited for: they are handled as they arrive.
    const QPointer<ProjectionController> self(this);
    MqttServiceCallbacks cb;
    cb.onState = [self](const RecStateRecord& r, RelayDelivery delivery) {
        if (self)
            self->_onState(r, delivery == RelayDelivery::retained);
    };
    cb.onText = [self](const RecTextRecord& r) {
        if (self)
            self->_onText(r);
    };
    cb.onImage = [self](const RecImageRecord& r) {
        if (self)
            self->_onPic(r);
    };
    cb.onBlankImage = [self](const RecImageRecord& r) {
        if (self)
            self->_onBlank(r);
    };
    cb.onError = [self](const QString& e) {
        if (self)
            self->_onError(e);
    };
    cb.onUsers = [self] {
        if (self)
            self->_onUsers();
    };
    cb.onConnectionChanged = [self](bool c) {
        if (self)
            self->_onMqttConnection(c);
    };
    m_relay->setCallbacks(std::move(cb));
}

// --- lifecycle -------------------------------------------------------------------------------

QFuture<void> ProjectionController::init() {
    if (m_disposed)
        return done();
    // The logo plays from the first moment: the steps below may wait long on the network (a
    // broker or a directory that never answers).
    _startLogo(true);
    const QPointer<ProjectionController> self(this);
    m_camera = m_makeCameraService([self](const CameraSignal& signal) {
        if (self && !self->m_disposed)
            self->m_transport->sendCameraSignal(signal);
    });
    return after(this, m_camera->init(), [this] { return initAfterCamera(); });
}

QFuture<void> ProjectionController::initAfterCamera() {
    if (m_disposed)
        return done();
    // A broken file has been reported by the store; the program projects on the defaults.
    const SettingsLoadResult loaded = m_store.load();
    if (!loaded.ok())
        qCWarning(lcController).noquote() << "starting on the default settings:" << loaded.error;
    m_settings = loaded.settings;
    // The session starts the program at login exactly when the settings say so; defaults that
    // stand in for a broken file say nothing about it.
    if (loaded.ok())
        m_settings.boot = m_store.bringAutostartInLine(m_settings.boot);
    if (m_cameraEnabledAtStart)
        m_settings.cameraStreamEnabled = true;
    m_camera->setDeviceId(m_settings.cameraStreamDeviceId);
    m_globals = _applyReceiverDisplayFilters(m_globals);

    return after(this, _applyTransport(), [this] {
        if (m_disposed)
            return done();
        return after(this, refreshMqttUsers(), [this] {
            if (!m_disposed)
                _notify();
        });
    });
}

QFuture<SettingsApplyResult> ProjectionController::applySettings(const AppSettings& newSettings) {
    if (m_disposed)
        return done(SettingsApplyResult{QStringLiteral("the program is closing")});
    const AppSettings previous = m_settings;
    m_settings = newSettings;
    const SettingsApplyResult result{saveSettings()};
    // On the current, already filtered values: a filter switched off bites now, one switched
    // back on only with the sender's next state record.
    m_globals = _applyReceiverDisplayFilters(m_globals);

    return after(this, _applyTransport(), [this, previous, result] {
        if (m_disposed)
            return result;
        _syncNoConnectionLogo();
        if (m_camera) {
            if (!m_settings.cameraStreamEnabled && previous.cameraStreamEnabled) {
                m_camera->stop();
            } else if (m_settings.cameraStreamEnabled &&
                       m_settings.cameraStreamDeviceId != m_camera->deviceId()) {
                m_camera->setDeviceId(m_settings.cameraStreamDeviceId);
                if (m_camera->isStreaming())
                    _restartCameraStream();
            }
        }
        _notify();
        return result;
    });
}

void ProjectionController::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_logoTicker->stop();
    m_transport->stop(false);
    if (m_camera)
        m_camera->dispose();
    m_relay->dispose();
    disconnect(this, &ProjectionController::changed, nullptr, nullptr);
    disconnect(this, &ProjectionController::statusSet, nullptr, nullptr);
}

void ProjectionController::onApplicationResumed() {
    if (!m_disposed)
        _applyTransport();
}

// --- transport ---------------------------------------------------------------------------------

QFuture<void> ProjectionController::_applyTransport() {
    const QString user = m_settings.mqttUser.trimmed();
    if (!user.isEmpty()) {
        m_usingRelay = true;
        m_tcpConnected = false;
        m_relayConnected = false;
        m_hasContent = false;
        // With its connection event, so that the screen and status follow at once.
        m_transport->stop(true);
        return after(this, m_relay->openReceiver(user, m_settings.relayPassword), [this, user] {
            if (m_disposed)
                return;
            // A receiver that could not subscribe has set its error status; that one stays.
            if (m_relay->isOpen())
                _setStatus(QStringLiteral("statusMqttReceiving"), false,
                           {{QStringLiteral("user"), user},
                            {QStringLiteral("channel"), AppSettings::mqttChannel()}});
            _syncNoConnectionLogo();
        });
    }

    m_usingRelay = false;
    m_relayConnected = false;
    m_tcpConnected = false;
    m_hasContent = false;
    return after(this, m_relay->closeReceiver(), [this] {
        if (m_disposed)
            return;
        // Always a fresh listener: connected senders are dropped and reconnect.
        m_transport->restart(m_settings.port);
        if (m_settings.port <= 0)
            qCWarning(lcController).noquote()
                << QStringLiteral("local-network server off: Port is %1 (0 or less turns it off), "
                                  "so no sender can connect")
                       .arg(m_settings.port);
        // A failure to listen has set its own status through the error path.
        if (m_transport->isListening())
            _setStatus(QStringLiteral("statusTcpListening"), false,
                       {{QStringLiteral("port"), m_settings.port}});
        _syncNoConnectionLogo();
    });
}

bool ProjectionController::_transportConfigured() const {
    if (m_usingRelay)
        return !m_settings.mqttUser.trimmed().isEmpty();
    return m_settings.port > 0;
}

bool ProjectionController::_transportConnected() const {
    return m_usingRelay ? m_relayConnected : m_tcpConnected;
}

bool ProjectionController::_shouldShowNoConnectionLogo() const {
    return m_settings.receiverKeepStartupLogo && _transportConfigured() && !_transportConnected();
}

void ProjectionController::_onConnection(bool connected) {
    if (m_disposed)
        return;
    if (connected != m_tcpConnected) {
        m_hasContent = false;
        // What the last sender showed leaves with it.
        if (!connected) {
            m_frame.reset();
            m_blankFrame.reset();
        }
    }
    m_tcpConnected = connected;
    _syncNoConnectionLogo();

    const QString user = m_settings.mqttUser.trimmed();
    const QVariantMap port{{QStringLiteral("port"), m_settings.port}};
    if (m_usingRelay) {
        if (!user.isEmpty())
            _setStatus(QStringLiteral("statusMqttReceiving"), false,
                       {{QStringLiteral("user"), user},
                        {QStringLiteral("channel"), AppSettings::mqttChannel()}});
        else
            _setStatus(QStringLiteral("statusMqttOff"), false);
    } else if (connected) {
        _setStatus(QStringLiteral("statusConnected"), false, port);
    } else if (_transportConfigured()) {
        _setStatus(QStringLiteral("statusWaitingForClient"), false, port);
    } else {
        _setStatus(QStringLiteral("statusTcpOff"), false);
    }
    _notify();
}

void ProjectionController::_onMqttConnection(bool connected) {
    if (m_disposed)
        return;
    if (connected != m_relayConnected) {
        m_hasContent = false;
        if (!connected) {
            m_frame.reset();
            m_blankFrame.reset();
        }
    }
    m_relayConnected = connected;
    _syncNoConnectionLogo();
    _notify();
}

void ProjectionController::_onError(const QString& text) {
    if (m_disposed)
        return;
    qCWarning(lcController).noquote() << "transport error:" << text;
    if (text.startsWith(kOpenPortFailed)) {
        const QString rest = text.mid(kOpenPortFailed.size());
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        // Without a ":" after the port the text is not ours to take apart.
        if (colon >= 0) {
            bool ok = false;
            const int parsed = rest.left(colon).toInt(&ok);
            _setStatus(QStringLiteral("statusTcpServerOpenPortFailed"), true,
                       {{QStringLiteral("port"), ok ? parsed : m_settings.port},
                        {QStringLiteral("error"), rest.mid(colon + 1)}});
            return;
        }
    } else {
        for (const ErrorStatus& e : kErrorStatuses) {
            if (text.startsWith(e.prefix)) {
                _setStatus(e.status, true, {{QStringLiteral("error"), text.mid(e.prefix.size())}});
                return;
            }
        }
    }
    _setStatus(QStringLiteral("statusReceiverError"), true, {{QStringLiteral("message"), text}});
}

void ProjectionController::_setStatus(const QString& key, bool notify, QVariantMap params) {
    if (m_disposed)
        return;
    m_status = key;
    m_statusParams = std::move(params);
    qCDebug(lcController).noquote() << "status" << key << m_statusParams;
    emit statusSet(m_status, m_statusParams);
    if (notify)
        _notify();
}

void ProjectionController::_notify() {
    if (!m_disposed)
        emit changed();
}

// --- logo ----------------------------------------------------------------------------------

void ProjectionController::_startLogo(bool restartStartup) {
    m_logoTicker->stop();
    if (restartStartup)
        m_startupLogoDone = false;
    m_logoFrame = LogoFrame{0};
    m_logoCounter = 0;
    const QPointer<ProjectionController> self(this);
    m_logoTicker->start(kLogoTickMs, [self] {
        if (self)
            self->_onLogoTick();
    });
}

void ProjectionController::_onLogoTick() {
    if (m_disposed)
        return;
    if (m_logoCounter <= LogoFrame::kLastStep) {
        m_logoFrame = LogoFrame{m_logoCounter};
        ++m_logoCounter;
    } else {
        // One tick past the still picture: the startup sequence is over.
        m_startupLogoDone = true;
        if (_shouldShowNoConnectionLogo()) {
            m_logoCounter = 0;
            m_logoFrame = LogoFrame{0};
        } else {
            _stopLogo();
        }
    }
    _notify();
}

void ProjectionController::_stopLogo() {
    m_logoTicker->stop();
    m_logoFrame.reset();
}

void ProjectionController::_syncNoConnectionLogo() {
    // The startup sequence decides by itself at its end.
    if (!m_startupLogoDone)
        return;
    if (_shouldShowNoConnectionLogo()) {
        if (!m_logoTicker->isRunning())
            _startLogo(false);
    } else {
        _stopLogo();
    }
}

OptionalFrame ProjectionController::activeFrame() const {
    const bool showBlankPicture = m_globals.isBlankPic && m_globals.showBlankPic;
    // Content replaces even the startup logo.
    if (m_globals.projecting && m_frame)
        return m_frame;
    if (_transportConnected() && m_hasContent && showBlankPicture && m_blankFrame)
        return ProjectionFrame{*m_blankFrame};
    if (!m_startupLogoDone)
        return m_logoFrame ? OptionalFrame{*m_logoFrame} : std::nullopt;
    if (_shouldShowNoConnectionLogo())
        return ProjectionFrame{m_logoFrame.value_or(LogoFrame{LogoFrame::kLastStep})};
    if (m_globals.projecting)
        return m_frame;
    if (showBlankPicture && m_blankFrame)
        return ProjectionFrame{*m_blankFrame};
    return std::nullopt;
}

void ProjectionController::updateViewport(QSizeF size) {
    if (size.width() == 0 && size.height() == 0)
        return;
    m_viewport = size;
}

// --- content -------------------------------------------------------------------------------

QFuture<void> ProjectionController::_onState(const RecStateRecord& record, bool kept) {
    if (m_disposed)
        return done();
    m_hasContent = true;
    // A state the broker kept and hands over on subscribing may be old: its command was meant
    // for an earlier run and is not executed again. A live one always is, also the first after
    // a reconnection.
    const bool ignoreCommand = kept;
    m_senderGlobals = m_senderGlobals.fromState(record);
    m_globals = _applyReceiverDisplayFilters(m_senderGlobals);
    if (!m_globals.isBlankPic && !m_globals.showBlankPic)
        m_blankFrame.reset();

    if (!ignoreCommand && m_settings.remoteShutdownEnabled) {
        if (m_deployment.isStopWord(m_globals.endProgram)) {
            _setStatus(QStringLiteral("statusStopRequested"), false);
            return requestExit();
        }
        if (m_deployment.isShutdownWord(m_globals.endProgram))
            return after(this, _requestShutdown(), [](std::optional<bool>) {});
    }

    if (m_settings.borderToClip) {
        // The file is written only when the margins move, not with every state record.
        const AppSettings clipped = withBordersAsClip(m_settings, m_globals);
        if (!sameClip(clipped, m_settings)) {
            m_settings = clipped;
            saveSettings();
        }
    }
    _notify();
    return done();
}

QFuture<void> ProjectionController::_onText(const RecTextRecord& record) {
    if (m_disposed)
        return done();
    m_hasContent = true;
    m_frame = TextFrame{record};
    _notify();
    return done();
}

// A sender that disconnects while its picture decodes: the disconnect clears the frame at once,
// and the picture, once decoded, becomes the frame like any record the server had already
// received from that sender. While projecting it is therefore shown (it was the operator's
// last choice) until the next record or disconnect replaces it; otherwise the logo or the blank
// screen stay.
QFuture<void> ProjectionController::_onPic(const RecImageRecord& record) {
    if (m_disposed)
        return done();
    m_hasContent = true;
    return after(this, _decodeImage(record.imageBytes), [this](std::optional<QImage> image) {
        if (m_disposed || !image || image->isNull())
            return;
        m_frame = ImageFrame{*image, 1};
        _notify();
    });
}

QFuture<void> ProjectionController::_onBlank(const RecImageRecord& record) {
    if (m_disposed)
        return done();
    m_hasContent = true;
    return after(this, _decodeImage(record.imageBytes), [this](std::optional<QImage> image) {
        if (m_disposed)
            return;
        // The placement of this moment; a later change of bgMode leaves this picture as it is.
        const int mode = int(std::min<quint32>(m_globals.bgMode, std::numeric_limits<int>::max()));
        if (image && !image->isNull())
            m_blankFrame = ImageFrame{*image, mode};
        else
            m_blankFrame.reset();
        _notify();
    });
}

QFuture<QImage> ProjectionController::_decodeImage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return done(QImage());
    // Off the event loop, so the logo and repaints go on while a large picture decodes.
    return QtConcurrent::run(&decodePicture, bytes);
}

ProjectionGlobals
ProjectionController::_applyReceiverDisplayFilters(const ProjectionGlobals& g) const {
    return applyReceiverDisplayFilters(g, m_settings);
}

std::optional<QString> ProjectionController::saveSettings() {
    const QString error = m_store.save(m_settings);
    if (error.isEmpty()) {
        m_settingsSaveError.reset();
        return std::nullopt;
    }
    // Once per failure, not with every state record that finds the file still unwritable.
    if (m_settingsSaveError != error)
        qCWarning(lcController).noquote()
            << "settings in force until the program ends, but not stored:" << error;
    m_settingsSaveError = error;
    return error;
}

// --- requests ------------------------------------------------------------------------------

QFuture<bool> ProjectionController::requestShutdown() {
    if (m_disposed)
        return done(false);
    return _requestShutdown();
}

QFuture<bool> ProjectionController::_requestShutdown() {
    if (m_disposed)
        return done(false);
    return after(
        this, m_systemChannel->requestShutdown(), [this](std::optional<SystemReply> reply) {
            if (m_disposed)
                return false;
            // No answer at all counts as a refusal.
            const SystemAnswer answer = reply ? reply->answer : SystemAnswer::answeredFalse;
            switch (answer) {
            case SystemAnswer::answeredTrue:
                _setStatus(QStringLiteral("statusShutdownRequested"));
                return true;
            case SystemAnswer::notImplemented:
                _setStatus(QStringLiteral("statusShutdownUnsupported"));
                return false;
            case SystemAnswer::answeredFalse:
            case SystemAnswer::platformError:
                break;
            }
            _setStatus(QStringLiteral("statusShutdownDenied"));
            return false;
        });
}

QFuture<void> ProjectionController::requestExit() {
    if (m_disposed)
        return done();
    _setStatus(QStringLiteral("statusExitRequested"));
    // With the connection event: the sender sees the connection end before the program does.
    m_transport->stop(true);
    return after(this, m_relay->closeReceiver(), [this] {
        if (m_disposed)
            return done();
        return after(
            this, m_systemChannel->requestExit(), [this](std::optional<SystemReply> reply) {
                if (m_disposed)
                    return;
                if (reply && reply->answer == SystemAnswer::answeredTrue) {
                    qCInfo(lcController) << "exit: the platform ends the program";
                    return;
                }
                qCInfo(lcController).noquote()
                    << "exit: the platform answered"
                    << systemAnswerName(reply ? reply->answer : SystemAnswer::platformError)
                    << (reply ? reply->detail : QString()) << "- closing the application ourselves";
                m_quitApplication();
            });
    });
}

QFuture<void> ProjectionController::_onAskSize() {
    if (m_disposed)
        return done();
    m_transport->sendScreenSize(roundedDimension(m_viewport.width()),
                                roundedDimension(m_viewport.height()));
    return done();
}

QFuture<void> ProjectionController::_onCameraSignal(const CameraSignal& signal) {
    if (m_disposed)
        return done();
    if (signal.kind == CameraSignalKind::request && !m_settings.cameraStreamEnabled) {
        qCDebug(lcCamera).noquote()
            << QStringLiteral("CAM offerer request ignored (cameraStreamEnabled=false)");
        return done();
    }
    if (!m_camera) {
        qCDebug(lcCamera).noquote() << "CAM offerer not started yet; message dropped";
        return done();
    }
    return after(this, m_camera->handleSignal(signal), [this](std::optional<QString> error) {
        if (error && !error->isEmpty())
            qCWarning(lcCamera).noquote()
                << QStringLiteral("CAM offerer handleSignal error: ") + *error;
        _notifyCameraSoon();
    });
}

// Camera messages change nothing on screen but may come by the thousand: one notification per
// turn of the event loop tells the screens without rebuilding them for every candidate.
void ProjectionController::_notifyCameraSoon() {
    if (m_disposed || m_cameraNotifyPending)
        return;
    m_cameraNotifyPending = true;
    QTimer::singleShot(0, this, [this] {
        m_cameraNotifyPending = false;
        _notify();
    });
}

QFuture<void> ProjectionController::_restartCameraStream() {
    return after(this, m_camera->restartStream(), [](std::optional<QString> error) {
        if (error && !error->isEmpty())
            qCWarning(lcCamera).noquote()
                << QStringLiteral("CAM offerer restart on the new device failed: ") + *error;
    });
}

QFuture<QList<CameraDevice>> ProjectionController::cameraDevices() {
    if (m_disposed || !m_camera)
        return QtFuture::makeReadyFuture(QList<CameraDevice>());
    return m_camera->listDevices();
}

// --- relay directory -------------------------------------------------------------------------

QFuture<void> ProjectionController::refreshMqttUsers() {
    if (m_disposed)
        return done();
    // The list itself arrives through _onUsers.
    return m_relay->fillUserList();
}

void ProjectionController::_onUsers() {
    if (m_disposed)
        return;
    m_senderNames = usernames(usersLike(m_relay->users(), m_settings.mqttUser));
    _notify();
}

void ProjectionController::updateSenderFilter(const QString& text) {
    if (m_disposed)
        return;
    m_senderNames = usernames(usersLike(m_relay->users(), text));
    _notify();
}

bool ProjectionController::relayConfigured() const {
    return m_relay->isConfigured();
}

std::optional<QString> ProjectionController::registeredMqttUsername(const QString& text) const {
    const std::optional<MqttUser> user = getUser(m_relay->users(), text);
    return user ? std::optional(user->username) : std::nullopt;
}

} // namespace lumora
