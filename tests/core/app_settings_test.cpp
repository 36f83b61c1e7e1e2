#include "core/model/app_settings.h"
#include "core/model/deployment.h"
#include "support/app_settings_printer.h"

#include <QDebug>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

using lumora::AppSettings;
using lumora::Color;
using lumora::Deployment;

TEST(AppSettings, NewRecordHoldsTheDocumentedDefaults) {
    const AppSettings s;
    EXPECT_EQ(s.port, 1024);
    EXPECT_FALSE(s.boot);
    EXPECT_FALSE(s.remoteShutdownEnabled);
    EXPECT_FALSE(s.borderToClip);
    EXPECT_EQ(s.clipL, 0.0);
    EXPECT_EQ(s.clipT, 0.0);
    EXPECT_EQ(s.clipR, 0.0);
    EXPECT_EQ(s.clipB, 0.0);
    EXPECT_FALSE(s.mirror);
    EXPECT_EQ(s.rotateQuarterTurns, 0);
    EXPECT_FALSE(s.cameraStreamEnabled);
    EXPECT_FALSE(s.cameraStreamDeviceId.has_value());
    EXPECT_TRUE(s.mqttUser.isEmpty());
    EXPECT_EQ(AppSettings::mqttChannel(), QStringLiteral("1"));
    EXPECT_TRUE(s.projAutoSize);
    EXPECT_TRUE(s.appLanguage.isEmpty());
    EXPECT_TRUE(s.receiverUseServerColors);
    EXPECT_TRUE(s.receiverShowHighlight);
    EXPECT_TRUE(s.receiverUseAkkord);
    EXPECT_TRUE(s.receiverUseKotta);
    EXPECT_TRUE(s.receiverKeepStartupLogo);
    EXPECT_TRUE(s.screen.isEmpty());
    EXPECT_TRUE(s.stageScreen.isEmpty());
    EXPECT_EQ(s.relayPassword, QStringLiteral("plinthowl42"));
}

TEST(AppSettings, UnsetColoursReadAsTheirDefaults) {
    const AppSettings unset;
    // The values are read as alpha, red, green, blue: opaque black, white, black and cyan.
    EXPECT_EQ(unset.effectiveBkColor().argb, 0xFF000000u);
    EXPECT_EQ(unset.effectiveTxtColor().argb, 0xFFFFFFFFu);
    EXPECT_EQ(unset.effectiveBlankColor().argb, 0xFF000000u);
    EXPECT_EQ(unset.effectiveHiColor().argb, 0xFF00FFFFu);

    AppSettings set;
    set.bkColor = Color{0x11223344u};
    set.txtColor = Color{0x80FF0000u};
    // All bits zero is still a set colour, fully transparent. It must come back as it is and not
    // fall back to the opaque black default, so zero cannot serve as the mark for "unset".
    set.blankColor = Color{0x00000000u};
    set.hiColor = Color{0xFFFFFF00u};
    EXPECT_EQ(set.effectiveBkColor().argb, 0x11223344u);
    EXPECT_EQ(set.effectiveTxtColor().argb, 0x80FF0000u);
    EXPECT_EQ(set.effectiveBlankColor().argb, 0x00000000u);
    EXPECT_EQ(set.effectiveHiColor().argb, 0xFFFFFF00u);
}

TEST(AppSettings, UnsetColourEqualsItsDefaultButNotAnotherColour) {
    // All four colours are set here and unset in the default record, yet the two are equal because
    // their effective values match.
    AppSettings explicitDefaults;
    explicitDefaults.bkColor = lumora::colors::black;
    explicitDefaults.txtColor = lumora::colors::white;
    explicitDefaults.blankColor = lumora::colors::black;
    explicitDefaults.hiColor = Color{0xFF00FFFFu};
    EXPECT_EQ(explicitDefaults, AppSettings{});

    // Unset is not a wildcard: the blank colour defaults to black, so setting it to white must
    // make the records differ.
    AppSettings other;
    other.blankColor = lumora::colors::white;
    EXPECT_NE(other, AppSettings{});
}

// Equality is written out by hand (colours compare by effect), so every field must take part.
TEST(AppSettings, EqualityNoticesAChangeInAnyField) {
    const std::vector<std::pair<const char*, std::function<void(AppSettings&)>>> changes{
        {"port", [](AppSettings& s) { s.port = 1025; }},
        {"boot", [](AppSettings& s) { s.boot = true; }},
        {"remoteShutdownEnabled", [](AppSettings& s) { s.remoteShutdownEnabled = true; }},
        {"borderToClip", [](AppSettings& s) { s.borderToClip = true; }},
        {"clipL", [](AppSettings& s) { s.clipL = 1.5; }},
        {"clipT", [](AppSettings& s) { s.clipT = 1.5; }},
        {"clipR", [](AppSettings& s) { s.clipR = 1.5; }},
        {"clipB", [](AppSettings& s) { s.clipB = 1.5; }},
        {"mirror", [](AppSettings& s) { s.mirror = true; }},
        {"rotateQuarterTurns", [](AppSettings& s) { s.rotateQuarterTurns = 1; }},
        {"cameraStreamEnabled", [](AppSettings& s) { s.cameraStreamEnabled = true; }},
        {"cameraStreamDeviceId", [](AppSettings& s) { s.cameraStreamDeviceId = QString(); }},
        {"mqttUser", [](AppSettings& s) { s.mqttUser = QStringLiteral("Kórus"); }},
        {"projAutoSize", [](AppSettings& s) { s.projAutoSize = false; }},
        {"appLanguage", [](AppSettings& s) { s.appLanguage = QStringLiteral("hu"); }},
        {"receiverUseServerColors", [](AppSettings& s) { s.receiverUseServerColors = false; }},
        {"receiverShowHighlight", [](AppSettings& s) { s.receiverShowHighlight = false; }},
        {"receiverUseAkkord", [](AppSettings& s) { s.receiverUseAkkord = false; }},
        {"receiverUseKotta", [](AppSettings& s) { s.receiverUseKotta = false; }},
        {"receiverKeepStartupLogo", [](AppSettings& s) { s.receiverKeepStartupLogo = false; }},
        {"screen", [](AppSettings& s) { s.screen = QStringLiteral("HDMI-1"); }},
        {"stageScreen", [](AppSettings& s) { s.stageScreen = QStringLiteral("1"); }},
        {"bkColor", [](AppSettings& s) { s.bkColor = Color{0xFF000001u}; }},
        {"txtColor", [](AppSettings& s) { s.txtColor = Color{0xFEFFFFFFu}; }},
        {"blankColor", [](AppSettings& s) { s.blankColor = Color{0x00000000u}; }},
        {"hiColor", [](AppSettings& s) { s.hiColor = Color{0xFF00FFFEu}; }},
        {"relayPassword", [](AppSettings& s) { s.relayPassword = QStringLiteral("other"); }},
    };
    for (const auto& [field, change] : changes) {
        AppSettings changed;
        change(changed);
        EXPECT_NE(changed, AppSettings{}) << field;
    }
}

TEST(AppSettings, DescriptionNeverContainsTheRelayPassword) {
    AppSettings custom;
    custom.relayPassword = QStringLiteral("s3cret-Relay");
    custom.mqttUser = QStringLiteral("Kórus");
    // The default record has an empty user name, and every string contains the empty string, so
    // the check for the user name only tells something for the custom record.
    for (const AppSettings& s : {AppSettings{}, custom}) {
        QString logged;
        // The temporary QDebug is destroyed at the end of this statement, which flushes its
        // output, so the string is complete on the next line.
        QDebug(&logged) << s;
        EXPECT_TRUE(logged.contains(s.mqttUser)) << logged.toStdString();
        EXPECT_FALSE(logged.contains(s.relayPassword)) << logged.toStdString();
        EXPECT_FALSE(s.describe().contains(s.relayPassword));
    }
}

TEST(Deployment, BuiltInCommandWordsAreFourDistinctNonZeroWords) {
    const Deployment d;
    // A set drops duplicates, so a size of 4 proves that the two stop words and two shutdown words
    // all differ.
    const std::set<quint32> words{d.stopWords[0], d.stopWords[1], d.shutdownWords[0],
                                  d.shutdownWords[1]};
    EXPECT_EQ(words.size(), 4u);
    EXPECT_EQ(words.count(0u), 0u);
}

TEST(Deployment, EachWordHasExactlyOneMeaning) {
    const Deployment d;
    for (quint32 word : d.stopWords) {
        EXPECT_TRUE(d.isStopWord(word));
        EXPECT_FALSE(d.isShutdownWord(word));
    }
    for (quint32 word : d.shutdownWords) {
        EXPECT_TRUE(d.isShutdownWord(word));
        EXPECT_FALSE(d.isStopWord(word));
    }
    // The word just above the first stop word shows that matching is exact and not by range. This
    // holds as long as the built-in words contain no such neighbour.
    for (quint32 word : {0u, 1u, 0xFFFFFFFFu, d.stopWords[0] + 1}) {
        EXPECT_FALSE(d.isStopWord(word)) << word;
        EXPECT_FALSE(d.isShutdownWord(word)) << word;
    }
}

TEST(Deployment, ZeroIsNeverACommandEvenIfConfigured) {
    Deployment d;
    // Zero sits beside a real word, so the test shows that only the zero is passed over while 7
    // still matches.
    d.stopWords = {0u, 7u};
    d.shutdownWords = {0u, 8u};
    EXPECT_FALSE(d.isStopWord(0u));
    EXPECT_FALSE(d.isShutdownWord(0u));
    EXPECT_TRUE(d.isStopWord(7u));
}

TEST(Deployment, NoRelayUntilAnInstallationNamesOne) {
    const Deployment d;
    EXPECT_FALSE(d.relayConfigured());
    EXPECT_TRUE(d.directoryUrl.isEmpty());
    EXPECT_TRUE(d.allowedSenders.isEmpty());
    EXPECT_EQ(d.relayMqttPort, 1883);
    EXPECT_EQ(Deployment::directoryUrlFor(QStringLiteral("relay.example.net")),
              QStringLiteral("https://relay.example.net/api/v1/users/list"));
    // The camera's offer names a STUN server with or without a relay.
    EXPECT_EQ(d.stunServer, QStringLiteral("stun:stun.l.google.com:19302"));
    EXPECT_TRUE(Deployment::isStunUrl(d.stunServer));
}

TEST(Deployment, StunServersAreStunUrlsWithAHost) {
    struct Case {
        const char* text;
        bool usable;
    };
    const Case cases[] = {
        {"stun:stun.example.net:19302", true},
        {"stun:192.168.1.2", true},
        {"STUN:Stun.Example.Net:3478", true},
        {"stun:[fd00::1]:3478", true},
        {"stun:host:65535", true},
        {"stun:", false},
        {"stun::3478", false},
        {"stun://host:3478", false},
        {"stun:host:0", false},
        {"stun:host:65536", false},
        {"stun:host:port", false},
        {"stun:bad host:3478", false},
        {"stun:user@host:3478", false},
        {"stuns:host:5349", false},
        {"turn:host:3478", false},
        {"host:3478", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Deployment::isStunUrl(QString::fromUtf8(c.text)), c.usable) << c.text;
}

} // namespace
