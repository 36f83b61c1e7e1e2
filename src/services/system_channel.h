#pragma once

#include <QDBusConnection>
#include <QFuture>
#include <QLoggingCategory>
#include <QString>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

// How the platform answered one request on the system channel.
enum class SystemAnswer {
    answeredTrue,   // accepted: the platform does what was asked
    answeredFalse,  // refused (for example, the user may not shut the computer down)
    platformError,  // the platform tried and failed
    notImplemented, // this platform offers no such service here
};

QString systemAnswerName(SystemAnswer answer);

struct SystemReply {
    SystemAnswer answer = SystemAnswer::notImplemented;
    // Why, for anything but a plain true: an error name and message, for the log.
    QString detail;

    friend bool operator==(const SystemReply&, const SystemReply&) = default;
};

// The named channel "com.tremvak.lanternix/system" through which the program asks the operating
// system to end the process or to shut the computer down. Answers arrive on the caller's thread;
// a request never blocks the event loop for long.
class SystemChannel {
public:
    static constexpr const char* kName = "com.tremvak.lanternix/system";

    virtual ~SystemChannel() = default;
    // "requestShutdown": true when the operating system accepted to shut down.
    virtual QFuture<SystemReply> requestShutdown() = 0;
    // "requestExit": true when the platform ends the process by itself.
    virtual QFuture<SystemReply> requestExit() = 0;
};

// The Linux side of the channel. Shutdown goes to logind on the system bus (PowerOff without
// interactive authorisation); exit ends the Qt event loop, which is how this process ends.
class DbusSystemChannel : public SystemChannel {
public:
    // The bus that logind is asked on; tests hand in a private bus.
    explicit DbusSystemChannel(QDBusConnection systemBus = QDBusConnection::systemBus());

    QFuture<SystemReply> requestShutdown() override;
    QFuture<SystemReply> requestExit() override;

    // How long logind may take to answer before the request counts as failed.
    static constexpr int kShutdownTimeoutMs = 10'000;

    // What a D-Bus error reply to a shutdown request means: a refusal by policy, no logind to ask
    // (no bus, nobody owns the name, activation impossible), or a failure of the platform.
    static SystemAnswer answerForError(const QString& errorName);

private:
    QDBusConnection m_bus;
};

} // namespace lumora
