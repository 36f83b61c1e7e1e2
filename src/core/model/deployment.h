#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>

namespace lumora {

// Values that belong to a deployment rather than to a user: the command words shared with the
// sender and the endpoints of the relay. Built-in defaults here; an installation may override
// them in the settings file.
struct Deployment {
    using WordPair = std::array<quint32, 2>;

    static constexpr WordPair defaultStopWords{0x53544F50u /* STOP */, 0x45584954u /* EXIT */};
    static constexpr WordPair defaultShutdownWords{0x53485554u /* SHUT */, 0x504F4646u /* POFF */};
    static constexpr int defaultRelayMqttPort = 1883;
    // None: an installation that follows senders over the internet names its own relay.
    static QString defaultRelayHost() { return {}; }

    // The relay's user list lives on the relay host unless configured apart; without a relay
    // host there is none.
    static QString directoryUrlFor(const QString& relayHost);
    // A public STUN server, so that the camera's offer names one on any installation. It only
    // adds the receiver's outside address to the offer: a stream on the local network connects
    // without it, also when it cannot be reached.
    static QString defaultStunServer() { return QStringLiteral("stun:stun.l.google.com:19302"); }
    // True for a "stun:host" or "stun:host:port" URL (port 1 to 65535; an IPv6 host in
    // brackets), what the camera stream can use.
    static bool isStunUrl(const QString& text);

    // Values of the sender's endProgram field that ask the receiver to stop the program or to
    // shut the computer down. The four are distinct and none is 0, so 0 is never a command.
    WordPair stopWords = defaultStopWords;
    WordPair shutdownWords = defaultShutdownWords;
    // One host serves both the MQTT broker and the user directory. Empty: the relay is not
    // configured, and nothing is looked up or connected to on the internet.
    QString relayHost = defaultRelayHost();
    int relayMqttPort = defaultRelayMqttPort;
    QString directoryUrl = directoryUrlFor(defaultRelayHost());
    QString stunServer = defaultStunServer();
    // Addresses and CIDR ranges that may connect to the local-network server, as written;
    // empty lets everyone in.
    QStringList allowedSenders;

    bool relayConfigured() const { return !relayHost.isEmpty(); }
    // A GStreamer source description that stands in for the camera (trials, tests, computers
    // without one); empty means the computer's cameras.
    QString cameraSource;

    bool isStopWord(quint32 word) const;
    bool isShutdownWord(quint32 word) const;

    friend bool operator==(const Deployment&, const Deployment&) = default;
};

} // namespace lumora
