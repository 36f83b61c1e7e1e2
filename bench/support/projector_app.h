#pragma once

// What the end-to-end benchmarks need to run the program's own window as a projector shows it
// and to speak to it as a sender does.

#include "core/wire/projection_packet.h"
#include "core/wire/records.h"
#include "projector_screen.h"
#include "send_actions.h"
#include "services/system_channel.h"

#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QFuture>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace lanternix::bench {

// A system channel that grants everything and does nothing.
class NoSystem : public lumora::SystemChannel {
public:
    QFuture<lumora::SystemReply> requestShutdown() override {
        return QtFuture::makeReadyFuture(lumora::SystemReply{});
    }
    QFuture<lumora::SystemReply> requestExit() override {
        return QtFuture::makeReadyFuture(lumora::SystemReply{});
    }
};

// Lets a widget handle its paint event inside the filter, then reports that the paint is done:
// the widget's own code runs unchanged and the time is taken right after it returns.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> painted) : m_painted(std::move(painted)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_inside)
            return false;
        m_inside = true;
        watched->event(event);
        m_inside = false;
        m_painted();
        return true;
    }

private:
    std::function<void()> m_painted;
    bool m_inside = false;
};

inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// The program's root as it starts on a projector: its settings in `settingsPath` with the TCP
// server on a free port, its logo timer, no system channel, full screen on `screen` (by default
// the last). `tcp` is set to the server the sender connects to. Not started yet.
inline std::unique_ptr<lanternix::LanternixApp> projectorApp(const QString& settingsPath,
                                                             lumora::TcpLocalTransport*& tcp,
                                                             QScreen* screen = nullptr) {
    lumora::AppSettings settings;
    settings.port = freePort();
    lumora::SettingsStore(settingsPath).save(settings);
    lumora::ProjectionControllerDeps deps;
    auto transport = std::make_unique<lumora::TcpLocalTransport>();
    tcp = transport.get();
    deps.transport = std::move(transport);
    deps.store = lumora::SettingsStore(settingsPath);
    deps.systemChannel = std::make_unique<NoSystem>();
    deps.logoTicker = std::make_unique<lumora::TimerLogoTicker>();
    deps.quitApplication = [] {};
    lanternix::LanternixApp::Options options;
    options.screen = screen;
    return std::make_unique<lanternix::LanternixApp>(std::move(deps), options);
}

// The frames a sender writes for `arguments`, as the sending tool builds them.
inline std::optional<QByteArray> senderBytes(const QStringList& arguments) {
    const lanternix::send::ParseResult parsed = lanternix::send::parseArguments(arguments);
    if (!parsed.options) {
        std::printf("sender arguments refused: %s\n", qPrintable(parsed.error));
        return std::nullopt;
    }
    QByteArray bytes;
    for (const lanternix::send::Action& action : parsed.options->actions)
        if (const auto* packet = std::get_if<lanternix::send::SendPacket>(&action))
            bytes += lumora::encodeProjectionPacket(packet->type, packet->payload);
    return bytes;
}

// Verse n of a song: its lines turned by n under a title of its own, as when an operator steps
// through a song, so that every verse is one not shown before.
inline lumora::RecTextRecord steppedVerse(const QString& title, const QStringList& lines, int n) {
    lumora::RecTextRecord record{
        QString::number(n + 1), QStringLiteral("%1 (%2)").arg(title).arg(n + 1), {}};
    for (qsizetype i = 0; i < lines.size(); ++i)
        record.lines << lines[(i + n) % lines.size()];
    return record;
}

// The bytes a sender writes for `record`, as the sending tool reads it from a file in `dir`.
inline std::optional<QByteArray> textPacket(const QTemporaryDir& dir,
                                            const lumora::RecTextRecord& record) {
    const QString path = dir.filePath(QStringLiteral("verse.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    file.write(record.toBytes());
    file.close();
    return senderBytes({QStringLiteral("text"), path});
}

} // namespace lanternix::bench
