#pragma once

#include "app/local_transport.h"
#include "app/logo_ticker.h"
#include "app/picture_lane.h"
#include "app/relay_transport.h"
#include "core/model/app_settings.h"
#include "core/model/deployment.h"
#include "core/model/projection_globals.h"
#include "render/projection_frame.h"
#include "services/camera_service.h"
#include "services/settings_store.h"
#include "services/settings_writer.h"
#include "services/system_channel.h"

#include <QFuture>
#include <QImage>
#include <QLoggingCategory>
#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(lcController)

// What became of a change of settings. The new settings are in force either way; a failure to
// store them means they are lost at the next start, and says why.
struct SettingsApplyResult {
    std::optional<QString> saveError;

    bool saved() const { return !saveError.has_value(); }
};

// What the controller is built from. Everything is handed in, so that tests run it on fakes and
// the application root decides what is real.
struct ProjectionControllerDeps {
    // The local-network transport; the controller gives it its callbacks.
    std::unique_ptr<LocalTransport> transport;
    // The internet relay and its directory, wired like the local transport. Unset means no
    // relay at all, so a controller that is not given one never reaches the internet.
    std::unique_ptr<RelayTransport> relay;
    SettingsStore store;
    // The least time between two writes of the clip margins that follow the sender's borders.
    int settingsWriteIntervalMs = SettingsWriter::kIntervalMs;
    // The four command words shared with the sender.
    Deployment deployment;
    std::unique_ptr<SystemChannel> systemChannel;
    std::unique_ptr<LogoTicker> logoTicker;
    // Makes the camera service in init; it sends its messages through the function it is given.
    // Unset means the WebRTC camera of the deployment.
    std::function<std::unique_ptr<CameraService>(CameraService::SendSignal)> makeCameraService;
    // The camera stream is allowed from the start of this run (the --camera option), as if the
    // user had switched it on; it is never stored.
    bool cameraEnabledAtStart = false;
    // Ends the application when the system channel cannot; the root passes one that closes the
    // window first. Unset means QCoreApplication::quit().
    std::function<void()> quitApplication;
};

// The receiver's single source of truth: owns the settings, the display parameters, the frames,
// the transport and the camera service, decides what the screen shows (activeFrame), and
// executes the sender's and the user's requests. Widget-free: every change that the screen must
// reflect ends in changed().
//
// Transport callbacks hold a guard on the controller and do nothing once it is disposed or
// destroyed, so a record, connection event or answer that arrives late is harmless.
class ProjectionController : public QObject {
    Q_OBJECT
public:
    static constexpr int kLogoTickMs = 100;

    explicit ProjectionController(ProjectionControllerDeps deps, QObject* parent = nullptr);
    ~ProjectionController() override;

    // Started once by the root: camera service, settings, filters, transport, user list, logo.
    QFuture<void> init();
    // Stores the new settings, applies filters and transport again (dropping connected senders,
    // who reconnect) and follows camera changes. The result says whether they were stored.
    QFuture<SettingsApplyResult> applySettings(const AppSettings& newSettings);
    // After this nothing changes state or notifies; the TCP server is stopped silently.
    void dispose();
    // The root calls this when the program resumes (for example after the computer woke up): the
    // transport is opened again, without waiting and without a notification.
    void onApplicationResumed();

    // The frame to draw now; none is the blank screen.
    OptionalFrame activeFrame() const;

    const QString& status() const { return m_status; }
    // What accompanies the status key (port, error, message, user, channel); no screen shows it.
    const QVariantMap& statusParams() const { return m_statusParams; }
    const AppSettings& settings() const { return m_settings; }
    const ProjectionGlobals& globals() const { return m_globals; }
    // The display parameters of the sender's last state record before any local filter, for a
    // screen that applies filters of its own (the musicians' screen).
    const ProjectionGlobals& senderGlobals() const { return m_senderGlobals; }
    const QStringList& senderNames() const { return m_senderNames; }
    // Why the settings in force are not stored (a failed save from the settings screen or of the
    // sender's borders as clip margins); none once a save has succeeded.
    const std::optional<QString>& settingsSaveError() const { return m_settingsSaveError; }
    // Whether an internet relay is configured for this installation; without one a relay user
    // receives nothing, and there is no directory of senders.
    bool relayConfigured() const;
    QSizeF viewport() const { return m_viewport; }
    bool isDisposed() const { return m_disposed; }

    // The pieces activeFrame decides from, for screens that explain themselves and for tests.
    const OptionalFrame& frame() const { return m_frame; }
    const std::optional<ImageFrame>& blankFrame() const { return m_blankFrame; }
    const std::optional<LogoFrame>& logoFrame() const { return m_logoFrame; }
    bool tcpConnected() const { return m_tcpConnected; }
    bool usingRelay() const { return m_usingRelay; }
    bool relayConnected() const { return m_relayConnected; }
    bool hasContent() const { return m_hasContent; }
    bool startupLogoDone() const { return m_startupLogoDone; }

    // The cameras the settings screen offers (label and id); empty before init and without any.
    QFuture<QList<CameraDevice>> cameraDevices();

    // The size of the projection surface in logical pixels; 0 x 0 is ignored. No notification.
    void updateViewport(QSizeF size);

    // Asks the operating system to shut down; true when it accepted. The status tells a refusal
    // ("statusShutdownDenied") from a platform without support ("statusShutdownUnsupported").
    QFuture<bool> requestShutdown();
    // Closes the transport so the sender sees the end, then ends the program.
    QFuture<void> requestExit();

    // Fetches the relay's directory; senderNames then holds the names that match the relay user
    // of the settings.
    QFuture<void> refreshMqttUsers();
    // senderNames becomes the directory's names that match the text, as the user types it.
    void updateSenderFilter(const QString& text);
    // The directory's own spelling of a name typed with other case or without accents.
    std::optional<QString> registeredMqttUsername(const QString& text) const;

signals:
    void changed();
    // Every status change, notified or not, with its parameters; for the log and for tests.
    void statusSet(const QString& key, const QVariantMap& params);

private:
    void wireTransport();
    void wireRelay();
    QFuture<void> initAfterCamera();

    // Transport choice and connection tracking.
    QFuture<void> _applyTransport();
    bool _transportConfigured() const;
    // True when applying the current settings reopens the local listener or leaves it for the
    // relay: connected senders are dropped.
    bool _transportWillChange() const;
    bool _transportConnected() const;
    bool _shouldShowNoConnectionLogo() const;
    void _startLogo(bool restartStartup = true);
    void _onLogoTick();
    void _stopLogo();
    void _syncNoConnectionLogo();
    void _onConnection(bool connected);
    // The relay receiver's connection callback.
    void _onMqttConnection(bool connected);
    void _onUsers();
    void _onError(const QString& text);
    void _setStatus(const QString& key, bool notify = true, QVariantMap params = {});
    void _notify();

    // Incoming content.
    // `kept`: a state the relay's broker kept and handed over on subscribing.
    QFuture<void> _onState(const RecStateRecord& record, bool kept = false);
    QFuture<void> _onText(const RecTextRecord& record);
    QFuture<void> _onPic(const RecImageRecord& record);
    QFuture<void> _onBlank(const RecImageRecord& record);
    // Decodes off the event loop, one picture at a time; a null image when the bytes are empty
    // or no picture, or when a newer picture for the same purpose took its turn.
    QFuture<QImage> _decodeImage(PictureLane::Purpose purpose, const QByteArray& bytes);
    ProjectionGlobals _applyReceiverDisplayFilters(const ProjectionGlobals& g) const;
    // Logs a failure once; the settings stay in force either way.
    std::optional<QString> saveSettings();
    std::optional<QString> noteSaveResult(const QString& error);

    // Requests.
    QFuture<bool> _requestShutdown();
    QFuture<void> _onAskSize();
    QFuture<void> _onCameraSignal(const CameraSignal& signal);
    void _notifyCameraSoon();
    QFuture<void> _restartCameraStream();

    std::unique_ptr<LocalTransport> m_transport;
    std::unique_ptr<RelayTransport> m_relay;
    SettingsStore m_store;
    Deployment m_deployment;
    std::unique_ptr<SystemChannel> m_systemChannel;
    std::unique_ptr<LogoTicker> m_logoTicker;
    std::function<std::unique_ptr<CameraService>(CameraService::SendSignal)> m_makeCameraService;
    std::function<void()> m_quitApplication;
    bool m_cameraEnabledAtStart = false;
    bool m_cameraNotifyPending = false;
    std::unique_ptr<CameraService> m_camera;
    // The port the local listener was last opened on, while it listens there.
    std::optional<int> m_listeningPort;

    AppSettings m_settings;
    ProjectionGlobals m_globals;
    ProjectionGlobals m_senderGlobals;
    // Only a TextFrame or an ImageFrame: the last received content.
    OptionalFrame m_frame;
    std::optional<ImageFrame> m_blankFrame;
    std::optional<LogoFrame> m_logoFrame = LogoFrame{0};
    // Counts the records that decide the frame and the blank picture: a picture whose decode
    // ends after a later one arrived is dropped, so the newest record wins.
    quint64 m_frameSerial = 0;
    quint64 m_blankSerial = 0;
    PictureLane* m_pictures = nullptr;
    // Stores the clip margins that follow the sender's borders without holding up the loop.
    SettingsWriter* m_settingsWriter = nullptr;
    int m_logoCounter = 0;
    QStringList m_senderNames;
    std::optional<QString> m_settingsSaveError;
    bool m_tcpConnected = false;
    bool m_usingRelay = false;
    bool m_relayConnected = false;
    bool m_hasContent = false;
    bool m_startupLogoDone = false;
    QString m_status = QStringLiteral("statusStarting");
    QVariantMap m_statusParams;
    QSizeF m_viewport{1920, 1080};
    bool m_disposed = false;
};

} // namespace lumora
