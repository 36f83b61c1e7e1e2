#include "services/settings_store.h"
#include "services/settings_writer.h"
#include "support/app_settings_printer.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using lumora::AppSettings;
using lumora::Color;
using lumora::Deployment;
using lumora::SettingsStore;

// Each test gets its own file, so the in-process cache of one never answers for another.
class SettingsStoreTest : public testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("lanternix.ini")) const {
        return m_dir.filePath(name);
    }

    void writeFile(const QByteArray& text, const QString& name = QStringLiteral("lanternix.ini")) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QFile::WriteOnly | QFile::Truncate));
        file.write(text);
    }

    // What is on disk, as text: another QSettings in this process would only see cached values.
    QString readFile(const QString& name = QStringLiteral("lanternix.ini")) const {
        QFile file(path(name));
        return file.open(QFile::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The lines of the file, for checks that a key is or is not there.
    QStringList fileLines(const QString& name = QStringLiteral("lanternix.ini")) const {
        return readFile(name).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static AppSettings everythingChanged() {
        AppSettings s;
        s.port = 4321;
        s.boot = true;
        s.remoteShutdownEnabled = true;
        s.borderToClip = true;
        s.clipL = 12.5;
        s.clipT = 0.25;
        s.clipR = 3.0;
        s.clipB = 1e-3;
        s.mirror = true;
        s.rotateQuarterTurns = 3;
        s.mqttUser = QStringLiteral("Kórus, Budapest");
        s.projAutoSize = false;
        s.appLanguage = QStringLiteral("hu");
        s.receiverUseServerColors = false;
        s.receiverShowHighlight = false;
        s.receiverUseAkkord = false;
        s.receiverUseKotta = false;
        s.receiverKeepStartupLogo = false;
        s.bkColor = Color{0xFF102030u};
        s.txtColor = Color{0x80FF0000u};
        s.blankColor = Color{0x00000000u};
        s.hiColor = Color{0xFFFFFF00u};
        s.relayPassword = QStringLiteral("our own = secret; \"quoted\"");
        return s;
    }

    QTemporaryDir m_dir;
};

TEST_F(SettingsStoreTest, EmptyStoreLoadsTheDefaultsWithTheCameraOff) {
    const auto result = SettingsStore(path()).load();
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.settings, AppSettings{});
    EXPECT_FALSE(result.settings.cameraStreamEnabled);
    EXPECT_FALSE(result.settings.cameraStreamDeviceId.has_value());
}

TEST_F(SettingsStoreTest, SaveAndLoadGiveBackEveryStoredField) {
    AppSettings saved = everythingChanged();
    saved.cameraStreamEnabled = true;
    saved.cameraStreamDeviceId = QStringLiteral("/dev/video0");
    ASSERT_EQ(SettingsStore(path()).save(saved), QString());

    AppSettings expected = saved;
    expected.cameraStreamEnabled = false;
    expected.cameraStreamDeviceId.reset();

    // Once through this process's cache of the file, once from a copy parsed fresh from disk.
    ASSERT_TRUE(QFile::copy(path(), path(QStringLiteral("copy.ini"))));
    for (const QString& file : {path(), path(QStringLiteral("copy.ini"))}) {
        const auto result = SettingsStore(file).load();
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.settings, expected) << file.toStdString();
        EXPECT_EQ(result.settings.effectiveTxtColor().argb, 0x80FF0000u);
        EXPECT_EQ(result.settings.effectiveBlankColor().alpha(), 0);
    }
}

TEST_F(SettingsStoreTest, FileHoldsTheChannelAndTheEffectiveColours) {
    AppSettings s;
    s.txtColor = Color{0x80FF0000u};
    ASSERT_EQ(SettingsStore(path()).save(s), QString());

    const QStringList lines = fileLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Channel=1"))) << readFile().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("TxtColor=2164195328")));
    EXPECT_TRUE(lines.contains(QStringLiteral("BkColor=4278190080")));
    EXPECT_TRUE(lines.contains(QStringLiteral("BlankColor=4278190080")));
    EXPECT_TRUE(lines.contains(QStringLiteral("HiColor=4278255615")));
    for (const char* key : {"Port", "Boot", "RemoteShutdownEnabled", "B2C", "ClipL", "ClipT",
                            "ClipR", "ClipB", "Mirror", "Rotate", "Username", "ProjAutoSize",
                            "AppLanguage", "ReceiverUseServerColors", "ReceiverShowHighlight",
                            "ReceiverUseAkkord", "ReceiverUseKotta", "ReceiverKeepStartupLogo"}) {
        const QString prefix = QLatin1String(key) + QLatin1Char('=');
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(prefix);
        })) << key;
    }
}

TEST_F(SettingsStoreTest, RelayPasswordIsStoredOnlyWhileItDiffersFromTheBuiltInOne) {
    const SettingsStore store(path());
    const auto hasPasswordLine = [&] {
        const QStringList lines = fileLines();
        return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String("RelayPassword"));
        });
    };

    ASSERT_EQ(store.save(AppSettings{}), QString());
    EXPECT_FALSE(hasPasswordLine()) << readFile().toStdString();

    AppSettings changed;
    changed.relayPassword = QStringLiteral("hunter2");
    ASSERT_EQ(store.save(changed), QString());
    EXPECT_TRUE(fileLines().contains(QStringLiteral("RelayPassword=hunter2")));
    EXPECT_EQ(store.load().settings.relayPassword, QStringLiteral("hunter2"));

    ASSERT_EQ(store.save(AppSettings{}), QString());
    EXPECT_FALSE(hasPasswordLine()) << readFile().toStdString();
    EXPECT_EQ(store.load().settings.relayPassword, AppSettings::defaultRelayPassword);
}

TEST_F(SettingsStoreTest, ReadsValuesAsAnotherWriterLeftThem) {
    writeFile("[General]\n"
              "Rotate=5\n"
              "Port=0\n"
              "Boot=1\n"
              "Mirror=TRUE\n"
              "ProjAutoSize=0\n"
              "ClipL=-2.5\n"
              "ClipT= 7 \n"
              "Username=K\\xf3rus\n"
              "AppLanguage=en\n"
              "BkColor=-2147483648\n"
              "TxtColor=0x80ff0000\n"
              "HiColor=4294967295\n"
              "Channel=7\n");
    const auto result = SettingsStore(path()).load();
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    const AppSettings& s = result.settings;
    EXPECT_EQ(s.rotateQuarterTurns, 5);
    EXPECT_EQ(s.port, 0);
    EXPECT_TRUE(s.boot);
    EXPECT_TRUE(s.mirror);
    EXPECT_FALSE(s.projAutoSize);
    EXPECT_EQ(s.clipL, -2.5);
    EXPECT_EQ(s.clipT, 7.0);
    EXPECT_EQ(s.mqttUser, QStringLiteral("Kórus"));
    EXPECT_EQ(s.appLanguage, QStringLiteral("en"));
    EXPECT_EQ(s.effectiveBkColor().argb, 0x80000000u);
    EXPECT_EQ(s.effectiveTxtColor().argb, 0x80FF0000u);
    EXPECT_EQ(s.effectiveHiColor().argb, 0xFFFFFFFFu);
    EXPECT_EQ(s.effectiveBlankColor(), AppSettings::defaultBlankColor);
    EXPECT_EQ(AppSettings::mqttChannel(), QStringLiteral("1"));
}

TEST_F(SettingsStoreTest, UnparsableValueFallsBackForThatKeyOnly) {
    struct Case {
        const char* line;
        std::function<bool(const AppSettings&)> holdsDefault;
    };
    const AppSettings d;
    const std::vector<Case> cases{
        {"Port=abc", [&](const AppSettings& s) { return s.port == d.port; }},
        {"Port=80.5", [&](const AppSettings& s) { return s.port == d.port; }},
        {"Port=99999999999", [&](const AppSettings& s) { return s.port == d.port; }},
        {"Rotate=", [&](const AppSettings& s) { return s.rotateQuarterTurns == 0; }},
        {"Boot=maybe", [&](const AppSettings& s) { return s.boot == d.boot; }},
        {"ProjAutoSize=2", [&](const AppSettings& s) { return s.projAutoSize == d.projAutoSize; }},
        {"ClipL=wide", [&](const AppSettings& s) { return s.clipL == d.clipL; }},
        {"ClipR=inf", [&](const AppSettings& s) { return s.clipR == d.clipR; }},
        {"ClipB=nan", [&](const AppSettings& s) { return s.clipB == d.clipB; }},
        {"ClipT=1,2", [&](const AppSettings& s) { return s.clipT == d.clipT; }},
        {"TxtColor=4294967296",
         [&](const AppSettings& s) { return s.effectiveTxtColor() == d.effectiveTxtColor(); }},
        {"BkColor=-2147483649",
         [&](const AppSettings& s) { return s.effectiveBkColor() == d.effectiveBkColor(); }},
        {"HiColor=cyan",
         [&](const AppSettings& s) { return s.effectiveHiColor() == d.effectiveHiColor(); }},
        {"BlankColor=0xGG",
         [&](const AppSettings& s) { return s.effectiveBlankColor() == d.effectiveBlankColor(); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A good neighbour in the same file must still be read.
        const QString name = QStringLiteral("case%1.ini").arg(index++);
        writeFile(QByteArray("[General]\nMirror=true\n") + c.line + "\n", name);
        const auto result = SettingsStore(path(name)).load();
        EXPECT_TRUE(result.ok()) << c.line;
        EXPECT_TRUE(c.holdsDefault(result.settings)) << c.line;
        EXPECT_TRUE(result.settings.mirror) << c.line;
    }
}

TEST_F(SettingsStoreTest, UnreadableFileGivesDefaultsAndAnErrorAndIsNotOverwritten) {
    // A directory where the file should be cannot be read even by root.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("lanternix.ini")));
    const SettingsStore store(path());
    const auto result = store.load();
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.contains(path())) << result.error.toStdString();
    EXPECT_EQ(result.settings, AppSettings{});
    EXPECT_FALSE(store.save(everythingChanged()).isEmpty());
    EXPECT_EQ(store.loadDeployment(), Deployment{});
}

TEST_F(SettingsStoreTest, MalformedFileGivesDefaultsAndIsLeftAsItWas) {
    const QByteArray broken = "[General\nPort=2000\nMirror=true\n";
    writeFile(broken);
    const SettingsStore store(path());
    const auto result = store.load();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.settings, AppSettings{});
    EXPECT_FALSE(store.save(everythingChanged()).isEmpty());
    EXPECT_EQ(readFile(), QString::fromUtf8(broken));
    // Still reported on a second look, although this process has parsed the file before.
    EXPECT_FALSE(store.load().ok());
}

TEST_F(SettingsStoreTest, UnwritableLocationReportsAnError) {
    // A regular file where the directory should be defeats root as well.
    writeFile("not a directory", QStringLiteral("blocker"));
    const SettingsStore store(m_dir.filePath(QStringLiteral("blocker/lanternix.ini")));
    const QString error = store.save(everythingChanged());
    EXPECT_FALSE(error.isEmpty());
    const auto result = store.load();
    EXPECT_EQ(result.settings, AppSettings{});
}

TEST_F(SettingsStoreTest, SaveLeavesKeysItDoesNotOwn) {
    writeFile("[General]\nReceiverExtra=kept\n\n"
              "[Deployment]\nRelayHost=relay.example.net\nStopWords=1,2\n");
    ASSERT_EQ(SettingsStore(path()).save(everythingChanged()), QString());
    const QStringList lines = fileLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("ReceiverExtra=kept"))) << readFile().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("RelayHost=relay.example.net")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[Deployment]")));
}

TEST_F(SettingsStoreTest, DefaultLocationIsTheUserScopeLanternixFile) {
    EXPECT_TRUE(SettingsStore().fileName().endsWith(QStringLiteral("/lanternix/lanternix.ini")))
        << SettingsStore().fileName().toStdString();
}

TEST_F(SettingsStoreTest, DeploymentWithoutGroupIsTheBuiltInOne) {
    writeFile("[General]\nPort=2000\n");
    EXPECT_EQ(SettingsStore(path()).loadDeployment(), Deployment{});
    EXPECT_EQ(SettingsStore(path(QStringLiteral("absent.ini"))).loadDeployment(), Deployment{});
}

TEST_F(SettingsStoreTest, DeploymentOverridesAreRead) {
    writeFile("[Deployment]\n"
              "StopWords=0x0000BEEF, 48879000\n"
              "ShutdownWords=\"0xFFFFFFFF,-2\"\n"
              "RelayHost=relay.example.net\n"
              "RelayMqttPort=8883\n"
              "DirectoryUrl=https://dir.example.net/users\n"
              "StunServer=stun:stun.example.net:19302\n"
              "AllowedSenders=192.168.1.0/24, 10.0.0.5 ,,fd00::/8\n"
              "CameraSource=videotestsrc is-live=true ! video/x-raw,width=640 \n");
    const Deployment d = SettingsStore(path()).loadDeployment();
    EXPECT_EQ(d.stopWords, (Deployment::WordPair{0xBEEFu, 48879000u}));
    EXPECT_EQ(d.shutdownWords, (Deployment::WordPair{0xFFFFFFFFu, 0xFFFFFFFEu}));
    EXPECT_TRUE(d.isStopWord(48879000u));
    EXPECT_FALSE(d.isStopWord(Deployment::defaultStopWords[0]));
    EXPECT_EQ(d.relayHost, QStringLiteral("relay.example.net"));
    EXPECT_EQ(d.relayMqttPort, 8883);
    EXPECT_EQ(d.directoryUrl, QStringLiteral("https://dir.example.net/users"));
    EXPECT_EQ(d.stunServer, QStringLiteral("stun:stun.example.net:19302"));
    EXPECT_EQ(d.cameraSource, QStringLiteral("videotestsrc is-live=true ! video/x-raw,width=640"));
    EXPECT_EQ(d.allowedSenders, (QStringList{"192.168.1.0/24", "10.0.0.5", "fd00::/8"}));
    // Quoted, the list is one text; the entries are the same.
    writeFile("[Deployment]\nAllowedSenders=\"192.168.1.0/24, 10.0.0.5\"\n");
    EXPECT_EQ(SettingsStore(path()).loadDeployment().allowedSenders,
              (QStringList{"192.168.1.0/24", "10.0.0.5"}));
}

TEST_F(SettingsStoreTest, TheDirectoryFollowsTheRelayHostWhenUnsetTheStunServerDoesNot) {
    writeFile("[Deployment]\nRelayHost=relay.example.net\nDirectoryUrl=\nStunServer=\n");
    const Deployment d = SettingsStore(path()).loadDeployment();
    EXPECT_EQ(d.directoryUrl, QStringLiteral("https://relay.example.net/api/v1/users/list"));
    EXPECT_EQ(d.stunServer, Deployment::defaultStunServer());
    EXPECT_EQ(d.relayMqttPort, 1883);
    EXPECT_EQ(d.stopWords, Deployment::defaultStopWords);
}

TEST_F(SettingsStoreTest, UnusableDeploymentValuesKeepTheirDefaults) {
    const Deployment builtIn;
    struct Case {
        const char* lines;
        std::function<bool(const Deployment&)> holdsDefault;
    };
    const auto stopDefault = [&](const Deployment& d) { return d.stopWords == builtIn.stopWords; };
    const auto bothWordsDefault = [&](const Deployment& d) {
        return d.stopWords == builtIn.stopWords && d.shutdownWords == builtIn.shutdownWords;
    };
    const std::vector<Case> cases{
        {"StopWords=0x1", stopDefault},
        {"StopWords=1,2,3", stopDefault},
        {"StopWords=0,5", stopDefault},
        {"StopWords=5,5", stopDefault},
        {"StopWords=5,0x100000000", stopDefault},
        {"StopWords=five,six", stopDefault},
        // A word meaning both stop and shutdown is ambiguous: neither override is trusted.
        {"StopWords=5,6\nShutdownWords=6,7", bothWordsDefault},
        {"StopWords=5,0x53485554", bothWordsDefault},
        {"RelayMqttPort=0", [&](const Deployment& d) { return d.relayMqttPort == 1883; }},
        {"RelayMqttPort=70000", [&](const Deployment& d) { return d.relayMqttPort == 1883; }},
        {"RelayHost=\"  \"", [&](const Deployment& d) { return d == builtIn; }},
        {"RelayHost=\"bad host\"", [&](const Deployment& d) { return d == builtIn; }},
        {"DirectoryUrl=ftp://relay/list",
         [&](const Deployment& d) { return d.directoryUrl == builtIn.directoryUrl; }},
        {"StunServer=turn:relay:3478",
         [&](const Deployment& d) { return d.stunServer == builtIn.stunServer; }},
        // Not a server the stream can use: the built-in one serves instead of none.
        {"StunServer=stuns:relay:5349",
         [&](const Deployment& d) { return d.stunServer == builtIn.stunServer; }},
        {"StunServer=stun:",
         [&](const Deployment& d) { return d.stunServer == builtIn.stunServer; }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("deployment%1.ini").arg(index++);
        writeFile(QByteArray("[Deployment]\n") + c.lines + "\n", name);
        EXPECT_TRUE(c.holdsDefault(SettingsStore(path(name)).loadDeployment())) << c.lines;
    }
}

TEST_F(SettingsStoreTest, SaveNeverWritesDeploymentValues) {
    ASSERT_EQ(SettingsStore(path()).save(everythingChanged()), QString());
    EXPECT_FALSE(readFile().contains(QStringLiteral("Deployment"))) << readFile().toStdString();
}

} // namespace

namespace {

using lumora::StageSettings;

TEST_F(SettingsStoreTest, StageWithoutGroupIsTheDefaultStage) {
    writeFile("[General]\nReceiverUseAkkord=false\nMirror=true\nClipL=30\n");
    EXPECT_EQ(SettingsStore(path()).loadStage(), StageSettings{})
        << "the projection's own values never reach the stage";
    EXPECT_EQ(SettingsStore(path(QStringLiteral("missing.ini"))).loadStage(), StageSettings{});
}

TEST_F(SettingsStoreTest, StageValuesAreRead) {
    writeFile("[General]\nReceiverUseAkkord=false\n\n"
              "[Stage]\nUseServerColors=false\nShowHighlight=FALSE\nUseAkkord=1\nUseKotta=0\n"
              "ProjAutoSize=false\nBkColor=0xFF102030\nTxtColor=-2130771968\n"
              "BlankColor=4278255360\nHiColor=0xffffff00\nClipL=12.5\nClipT=1\nClipR=2\n"
              "ClipB=3\nMirror=true\nRotate=7\n");
    StageSettings expected;
    expected.useServerColors = false;
    expected.showHighlight = false;
    expected.useAkkord = true;
    expected.useKotta = false;
    expected.projAutoSize = false;
    expected.bkColor = Color{0xFF102030u};
    expected.txtColor = Color{0x80FF0000u};
    expected.blankColor = Color{0xFF00FF00u};
    expected.hiColor = Color{0xFFFFFF00u};
    expected.clipL = 12.5;
    expected.clipT = 1;
    expected.clipR = 2;
    expected.clipB = 3;
    expected.mirror = true;
    expected.rotateQuarterTurns = 7;
    EXPECT_EQ(SettingsStore(path()).loadStage(), expected);
}

TEST_F(SettingsStoreTest, UnusableStageValueFallsBackForThatKeyOnly) {
    struct Case {
        const char* line;
        std::function<bool(const StageSettings&)> holdsDefault;
    };
    const StageSettings d;
    const std::vector<Case> cases{
        {"UseAkkord=yes", [&](const StageSettings& s) { return s.useAkkord == d.useAkkord; }},
        {"UseKotta=", [&](const StageSettings& s) { return s.useKotta == d.useKotta; }},
        {"ShowHighlight=2",
         [&](const StageSettings& s) { return s.showHighlight == d.showHighlight; }},
        {"UseServerColors=off",
         [&](const StageSettings& s) { return s.useServerColors == d.useServerColors; }},
        {"ProjAutoSize=maybe",
         [&](const StageSettings& s) { return s.projAutoSize == d.projAutoSize; }},
        {"Rotate=1.5", [&](const StageSettings& s) { return s.rotateQuarterTurns == 0; }},
        {"ClipL=nan", [&](const StageSettings& s) { return s.clipL == d.clipL; }},
        {"ClipB=1,2", [&](const StageSettings& s) { return s.clipB == d.clipB; }},
        {"BkColor=black", [&](const StageSettings& s) { return s.bkColor == d.bkColor; }},
        {"TxtColor=4294967296", [&](const StageSettings& s) { return s.txtColor == d.txtColor; }},
        {"BlankColor=0xGG", [&](const StageSettings& s) { return s.blankColor == d.blankColor; }},
        {"HiColor=", [&](const StageSettings& s) { return s.hiColor == d.hiColor; }},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A good neighbour in the same group must still be read.
        const QString name = QStringLiteral("stage%1.ini").arg(index++);
        writeFile(QByteArray("[Stage]\nMirror=true\n") + c.line + "\n", name);
        const StageSettings s = SettingsStore(path(name)).loadStage();
        EXPECT_TRUE(c.holdsDefault(s)) << c.line;
        EXPECT_TRUE(s.mirror) << c.line;
    }
}

TEST_F(SettingsStoreTest, BrokenFileGivesTheDefaultStage) {
    writeFile("[Stage\nMirror=true\n");
    EXPECT_EQ(SettingsStore(path()).loadStage(), StageSettings{});
}

TEST_F(SettingsStoreTest, SaveLeavesTheStageGroupAsItWas) {
    // Each stage value differs from the projection's value that is saved beside it.
    writeFile("[Stage]\nUseAkkord=true\nMirror=false\nBkColor=0xFF405060\n");
    ASSERT_EQ(SettingsStore(path()).save(everythingChanged()), QString());
    const QStringList lines = fileLines();
    const qsizetype group = lines.indexOf(QStringLiteral("[Stage]"));
    ASSERT_GE(group, 0) << readFile().toStdString();
    EXPECT_EQ(lines.mid(group + 1, 3),
              (QStringList{"BkColor=0xFF405060", "Mirror=false", "UseAkkord=true"}))
        << readFile().toStdString();
    StageSettings expected;
    expected.bkColor = Color{0xFF405060u};
    EXPECT_EQ(SettingsStore(path()).loadStage(), expected);
}

} // namespace

namespace {

using lumora::SettingsWriter;

TEST_F(SettingsStoreTest, AWriterStoresABurstOfChangesOncePerIntervalAndAlwaysTheLast) {
    SettingsWriter writer(SettingsStore(path()), 200);
    AppSettings s;
    s.clipL = 1;
    writer.saveLater(s);
    // The first change is written at once; those during the interval wait, and only the last.
    for (int left = 2; left <= 500; ++left) {
        s.clipL = left;
        writer.saveLater(s);
    }
    ASSERT_TRUE(lanternix::test::waitUntil([&] { return !writer.isBusy(); }, 5000));
    EXPECT_EQ(writer.writeCount(), 2);
    EXPECT_TRUE(fileLines().contains("ClipL=500")) << readFile().toStdString();

    // Waiting changes are written when the writer goes.
    {
        SettingsWriter leaving(SettingsStore(path()), 60'000);
        s.clipL = 7;
        leaving.saveLater(s);
        s.clipL = 8;
        leaving.saveLater(s);
    }
    EXPECT_TRUE(fileLines().contains("ClipL=8")) << readFile().toStdString();

    // A change written now replaces the one that waits: it is newer.
    s.clipL = 9;
    writer.saveLater(s);
    s.clipL = 10;
    writer.saveLater(s);
    s.clipL = 11;
    EXPECT_EQ(writer.saveNow(s), QString());
    lanternix::test::settle(400);
    EXPECT_TRUE(fileLines().contains("ClipL=11")) << readFile().toStdString();
}

} // namespace
