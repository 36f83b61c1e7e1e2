/*
 * Exercises the settings store against real INI files in a temporary directory: what a save puts
 * on disk, what a load makes of hand-written text, and which failures come back as an error
 * string. A test either saves through the store and inspects the raw text, or writes raw text and
 * compares the loaded struct with an expected one. Application settings, deployment overrides and
 * stage settings share one file but are loaded by separate calls. A second fixture adds a desktop
 * autostart entry, which saving creates or removes according to the boot setting.
 */
#include "services/settings_store.h"
#include "support/app_settings_printer.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using lumora::AppSettings;
using lumora::AutostartEntry;
using lumora::Color;
using lumora::Deployment;
using lumora::SettingsStore;

// Each test gets its own file, so the in-process cache of one never answers for another.
class SettingsStoreTest : public testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("lanternix.ini")) const {
        return m_dir.filePath(name);
    }

    // Replaces the whole file; the bytes reach the disk when the local QFile is destroyed at the
    // end of the call. A failed ASSERT here returns from this helper but does not stop the test
    // that called it.
    void writeFile(const QByteArray& text, const QString& name = QStringLiteral("lanternix.ini")) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QFile::WriteOnly | QFile::Truncate));
        file.write(text);
    }

    // What is on disk, as text: another QSettings in this process would only see cached values.
    QString readFile(const QString& name = QStringLiteral("lanternix.ini")) const {
        QFile file(path(name));
        // A file that cannot be opened reads as an empty string, so a check for missing text also
        // passes when the file itself is missing.
        return file.open(QFile::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The lines of the file, for checks that a key is or is not there.
    QStringList fileLines(const QString& name = QStringLiteral("lanternix.ini")) const {
        return readFile(name).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Values for the round trip and for saves that must fail or leave other keys alone. The camera
    // fields are not set here because they are not stored. The strings hold a comma, an accented
    // letter, an equals sign, a semicolon and quotes, which INI text has to quote or escape to
    // give them back unchanged.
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
        s.screen = QStringLiteral("1280x720+0+0");
        s.stageScreen = QStringLiteral("HDMI-2");
        s.bkColor = Color{0xFF102030u};
        s.txtColor = Color{0x80FF0000u};
        s.blankColor = Color{0x00000000u};
        s.hiColor = Color{0xFFFFFF00u};
        s.relayPassword = QStringLiteral("our own = secret; \"quoted\"");
        return s;
    }

    QTemporaryDir m_dir;
};

// A file that does not exist is a normal first start, not an error: nothing is created at path()
// here, yet ok() must hold and the result must equal a default-constructed struct.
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
    // The camera switch and device were set before the save but are expected back as off and
    // unset: they are left out of what is stored, so a load does not turn the camera on.
    expected.cameraStreamEnabled = false;
    expected.cameraStreamDeviceId.reset();

    // Once through this process's cache of the file, once from a copy parsed fresh from disk.
    ASSERT_TRUE(QFile::copy(path(), path(QStringLiteral("copy.ini"))));
    for (const QString& file : {path(), path(QStringLiteral("copy.ini"))}) {
        const auto result = SettingsStore(file).load();
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.settings, expected) << file.toStdString();
        EXPECT_EQ(result.settings.effectiveTxtColor().argb, 0x80FF0000u);
        // The saved blank colour is 0x00000000. Zero must count as a real, fully transparent
        // colour and not as "not set", which would bring the default back.
        EXPECT_EQ(result.settings.effectiveBlankColor().alpha(), 0);
    }
}

// Just the text colour is set here. Colours left alone are written too, as the value in effect, so
// the file shows the defaults as numbers.
TEST_F(SettingsStoreTest, FileHoldsTheChannelAndTheEffectiveColours) {
    AppSettings s;
    s.txtColor = Color{0x80FF0000u};
    ASSERT_EQ(SettingsStore(path()).save(s), QString());

    const QStringList lines = fileLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Channel=1"))) << readFile().toStdString();
    // Colours are stored as unsigned decimal ARGB: 0x80FF0000 is 128 * 16777216 + 16711680 =
    // 2164195328. In the same way 4278190080 is 0xFF000000, opaque black, and 4278255615 is
    // 0xFF00FFFF, opaque cyan.
    EXPECT_TRUE(lines.contains(QStringLiteral("TxtColor=2164195328")));
    EXPECT_TRUE(lines.contains(QStringLiteral("BkColor=4278190080")));
    EXPECT_TRUE(lines.contains(QStringLiteral("BlankColor=4278190080")));
    EXPECT_TRUE(lines.contains(QStringLiteral("HiColor=4278255615")));
    for (const char* key :
         {"Port", "Boot", "RemoteShutdownEnabled", "B2C", "ClipL", "ClipT", "ClipR", "ClipB",
          "Mirror", "Rotate", "Username", "ProjAutoSize", "AppLanguage", "ReceiverUseServerColors",
          "ReceiverShowHighlight", "ReceiverUseAkkord", "ReceiverUseKotta",
          "ReceiverKeepStartupLogo", "Screen"}) {
        // The equals sign ends the key, so a longer key that starts with the same letters cannot
        // satisfy the check.
        const QString prefix = QLatin1String(key) + QLatin1Char('=');
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(prefix);
        })) << key;
    }
}

// Three saves to one file: with the default password, with another, and with the default again.
// The last one needs more than skipping the key while writing, since the line left by the second
// save has to be removed. A load without the line yields the built-in value.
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

// Covers spellings the loader has to accept: 1, 0 and TRUE for booleans, spaces around a number,
// and colours as signed decimal, hexadecimal or unsigned decimal. Numbers are taken as they stand
// and not brought into a range: five quarter turns stay 5 and port 0 stays 0.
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
    // -2147483648 is the lowest signed 32-bit number; its bits read as unsigned are 0x80000000,
    // black at half opacity. A colour written as a signed number is therefore as good as an
    // unsigned one.
    EXPECT_EQ(s.effectiveBkColor().argb, 0x80000000u);
    EXPECT_EQ(s.effectiveTxtColor().argb, 0x80FF0000u);
    EXPECT_EQ(s.effectiveHiColor().argb, 0xFFFFFFFFu);
    EXPECT_EQ(s.effectiveBlankColor(), AppSettings::defaultBlankColor);
    // Channel=7 in the file has no influence: the channel comes from a static function, not from a
    // loaded field.
    EXPECT_EQ(AppSettings::mqttChannel(), QStringLiteral("1"));
}

// Tries one damaged line at a time. A bad value costs just its own key: the load stays ok(), the
// field keeps its default, and Mirror=true from the same file still arrives.
TEST_F(SettingsStoreTest, UnparsableValueFallsBackForThatKeyOnly) {
    struct Case {
        const char* line;
        std::function<bool(const AppSettings&)> holdsDefault;
    };
    // The lambdas below hold this object by reference, so it has to live at least as long as the
    // table.
    const AppSettings d;
    // The colour limits are tried one step outside 32 bits: 4294967296 is 2^32, one above
    // 0xFFFFFFFF, and -2147483649 is one below the lowest signed value. ClipT=1,2 reaches the
    // loader as a list of two strings, because QSettings splits at unquoted commas, and a list is
    // not a number. The words inf and nan are refused although they name floating-point values.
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

// With an unreadable path, load() must return defaults and an error that names the path, and
// save() must report an error as well. loadDeployment() returns a plain struct with no room for an
// error, so there the same trouble shows as the built-in values.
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

// The group header lacks its closing bracket, so the text is not valid INI. None of its lines may
// be used: Port=2000 is dropped with the rest. Saving is refused too, since writing the file anew
// from partly parsed content could lose what was in it.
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

// The parent of the settings path is a regular file, so the settings file cannot be created. The
// save has to say so; for the load, the test asks for defaults and leaves ok() open.
TEST_F(SettingsStoreTest, UnwritableLocationReportsAnError) {
    // A regular file where the directory should be defeats root as well.
    writeFile("not a directory", QStringLiteral("blocker"));
    const SettingsStore store(m_dir.filePath(QStringLiteral("blocker/lanternix.ini")));
    const QString error = store.save(everythingChanged());
    EXPECT_FALSE(error.isEmpty());
    const auto result = store.load();
    EXPECT_EQ(result.settings, AppSettings{});
}

// The file also holds a key the store does not know and a deployment group. A save must update its
// own keys within the existing content instead of starting a new file.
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

// QSettings turns an unquoted comma list into a string list and a quoted one into a single string,
// so the loader has to handle both: StopWords comes in the first form and ShutdownWords in the
// second.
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
    // Words are 32 bits wide and may be hexadecimal or decimal; a negative one wraps, so -2
    // becomes 2^32 - 2 = 0xFFFFFFFE.
    EXPECT_EQ(d.stopWords, (Deployment::WordPair{0xBEEFu, 48879000u}));
    EXPECT_EQ(d.shutdownWords, (Deployment::WordPair{0xFFFFFFFFu, 0xFFFFFFFEu}));
    EXPECT_TRUE(d.isStopWord(48879000u));
    // An override replaces the built-in pair and does not add to it.
    EXPECT_FALSE(d.isStopWord(Deployment::defaultStopWords[0]));
    EXPECT_EQ(d.relayHost, QStringLiteral("relay.example.net"));
    EXPECT_EQ(d.relayMqttPort, 8883);
    EXPECT_EQ(d.directoryUrl, QStringLiteral("https://dir.example.net/users"));
    EXPECT_EQ(d.stunServer, QStringLiteral("stun:stun.example.net:19302"));
    // The pipeline text contains an unquoted comma, where QSettings splits, and a trailing space.
    // The parts have to be joined again with the comma and the end trimmed.
    EXPECT_EQ(d.cameraSource, QStringLiteral("videotestsrc is-live=true ! video/x-raw,width=640"));
    // Four parts between commas become three entries: the parts are trimmed and the empty one is
    // dropped.
    EXPECT_EQ(d.allowedSenders, (QStringList{"192.168.1.0/24", "10.0.0.5", "fd00::/8"}));
    // Quoted, the list is one text; the entries are the same.
    writeFile("[Deployment]\nAllowedSenders=\"192.168.1.0/24, 10.0.0.5\"\n");
    EXPECT_EQ(SettingsStore(path()).loadDeployment().allowedSenders,
              (QStringList{"192.168.1.0/24", "10.0.0.5"}));
}

// An empty value counts as unset. The directory address is then built from the relay host in
// effect, here the overridden one, while the STUN server returns to its own default.
TEST_F(SettingsStoreTest, TheDirectoryFollowsTheRelayHostWhenUnsetTheStunServerDoesNot) {
    writeFile("[Deployment]\nRelayHost=relay.example.net\nDirectoryUrl=\nStunServer=\n");
    const Deployment d = SettingsStore(path()).loadDeployment();
    EXPECT_EQ(d.directoryUrl, QStringLiteral("https://relay.example.net/api/v1/users/list"));
    EXPECT_EQ(d.stunServer, Deployment::defaultStunServer());
    EXPECT_EQ(d.relayMqttPort, 1883);
    EXPECT_EQ(d.stopWords, Deployment::defaultStopWords);
}

// Each row gives one or two lines and a check for what must remain built in. A word pair is
// refused as a whole when there are not exactly two words, when one is zero, not a number or too
// large for 32 bits, or when both are equal.
TEST_F(SettingsStoreTest, UnusableDeploymentValuesKeepTheirDefaults) {
    const Deployment builtIn;
    struct Case {
        const char* lines;
        std::function<bool(const Deployment&)> holdsDefault;
    };
    const auto stopDefault = [&](const Deployment& d) { return d.stopWords == builtIn.stopWords; };
    // For rows where the stop and shutdown words overlap: with 5,6 and 6,7 the 6 is ambiguous, so
    // both pairs must be the built-in ones. stopDefault looks at one pair and would miss a
    // shutdown override that was kept.
    const auto bothWordsDefault = [&](const Deployment& d) {
        return d.stopWords == builtIn.stopWords && d.shutdownWords == builtIn.shutdownWords;
    };
    // The port rows lie outside 1 to 65535. The two RelayHost rows compare the whole struct,
    // because a bad host that got through would also show in the directory address derived from
    // it.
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

// The keys under [General] carry the projection's values, and must not serve as a fallback when
// [Stage] or the whole file is missing.
TEST_F(SettingsStoreTest, StageWithoutGroupIsTheDefaultStage) {
    writeFile("[General]\nReceiverUseAkkord=false\nMirror=true\nClipL=30\n");
    EXPECT_EQ(SettingsStore(path()).loadStage(), StageSettings{})
        << "the projection's own values never reach the stage";
    EXPECT_EQ(SettingsStore(path(QStringLiteral("missing.ini"))).loadStage(), StageSettings{});
}

// UseAkkord is on in the stage group while the projection's own key is off, which shows that the
// two are read apart. Among the colours, -2130771968 + 2^32 is 2164195328 or 0x80FF0000, and
// 4278255360 is 0xFF00FF00.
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

// The same per-key rule as for the application settings. loadStage() returns the plain struct, so
// an unusable value shows just by its field keeping the default. The words yes and off are not
// accepted as booleans.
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

// A save touches the stage group for the screen name and leaves the other keys down to their
// spelling: BkColor stays 0xFF405060 and is not turned into a decimal number as the projection's
// colours are.
TEST_F(SettingsStoreTest, SaveLeavesTheStageGroupAsItWas) {
    // Each stage value differs from the projection's value that is saved beside it.
    writeFile("[Stage]\nUseAkkord=true\nMirror=false\nBkColor=0xFF405060\n");
    ASSERT_EQ(SettingsStore(path()).save(everythingChanged()), QString());
    const QStringList lines = fileLines();
    // The header's index is the anchor for the next four lines. They are expected in name order,
    // whereas the text above began with UseAkkord.
    const qsizetype group = lines.indexOf(QStringLiteral("[Stage]"));
    ASSERT_GE(group, 0) << readFile().toStdString();
    // The musicians' screen is the one key of the group that the settings screen edits.
    EXPECT_EQ(lines.mid(group + 1, 4), (QStringList{"BkColor=0xFF405060", "Mirror=false",
                                                    "Screen=HDMI-2", "UseAkkord=true"}))
        << readFile().toStdString();
    StageSettings expected;
    expected.bkColor = Color{0xFF405060u};
    EXPECT_EQ(SettingsStore(path()).loadStage(), expected);
}

// --- the screens ------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, ScreensAreReadOnTheirOwnAndNoStageScreenLeavesNoStageGroup) {
    // loadScreens() reads the projection's screen from [General] and the musicians' from [Stage],
    // under the same key name. Port=abc beside them shows that an unusable value elsewhere does
    // not disturb this call.
    writeFile("[General]\nScreen=HDMI-1\nPort=abc\n[Stage]\nScreen=1280x720+1280+0\n");
    const lumora::ScreenSettings screens = SettingsStore(path()).loadScreens();
    EXPECT_EQ(screens.screen, QStringLiteral("HDMI-1"));
    EXPECT_EQ(screens.stageScreen, QStringLiteral("1280x720+1280+0"));
    EXPECT_EQ(SettingsStore(path()).load().settings.stageScreen, QStringLiteral("1280x720+1280+0"));

    // Emptied, the stage's key goes; so does the group it was alone in.
    AppSettings none;
    none.screen = QStringLiteral("0");
    ASSERT_EQ(SettingsStore(path()).save(none), QString());
    EXPECT_FALSE(readFile().contains(QStringLiteral("[Stage]"))) << readFile().toStdString();
    EXPECT_TRUE(fileLines().contains(QStringLiteral("Screen=0")));
    EXPECT_TRUE(SettingsStore(path()).loadScreens().stageScreen.isEmpty());

    writeFile("[Stage\nScreen=1\n", QStringLiteral("broken.ini"));
    EXPECT_TRUE(SettingsStore(path(QStringLiteral("broken.ini"))).loadScreens().screen.isEmpty());
}

// --- the autostart entry -----------------------------------------------------------------------

class AutostartTest : public SettingsStoreTest {
protected:
    QString entryPath() const { return path(QStringLiteral("autostart/lanternix.desktop")); }
    AutostartEntry entry(const QString& program = QStringLiteral("/usr/bin/lanternix")) const {
        return AutostartEntry(entryPath(), program);
    }
    // Passing an entry as second argument makes the store maintain autostart. Stores built from a
    // path alone, as in the tests above, have none and leave autostart entries alone.
    SettingsStore store(const QString& program = QStringLiteral("/usr/bin/lanternix")) const {
        return SettingsStore(path(), entry(program));
    }
    // Gives the same empty array for a missing and for an empty entry, so the removal checks ask
    // QFile::exists instead.
    QByteArray entryBytes() const {
        QFile file(entryPath());
        return file.open(QFile::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Opening a file for writing does not create its folder, hence the mkpath first; it also
    // succeeds when the folder is already there.
    void writeEntry(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("autostart"))));
        writeFile(bytes, QStringLiteral("autostart/lanternix.desktop"));
    }
    static AppSettings withBoot(bool boot) {
        AppSettings s;
        s.boot = boot;
        return s;
    }
    // An entry as a desktop's startup-applications tool leaves it: a copy of the menu's.
    static constexpr char kForeign[] = "[Desktop Entry]\nType=Application\nName=Lanternix\n"
                                       "Exec=lanternix --screen HDMI-1\n";
};

// One cycle of the entry: a save with boot on creates the folder and the file, a save with boot
// off deletes the file, and a second save with boot off must report nothing although there is
// nothing left to delete.
TEST_F(AutostartTest, SavingWritesTheEntryWithBootOnAndRemovesItWithBootOff) {
    ASSERT_EQ(store().save(withBoot(true)), QString());
    const QString written = QString::fromUtf8(entryBytes());
    EXPECT_TRUE(written.startsWith(QStringLiteral("[Desktop Entry]\n"))) << written.toStdString();
    for (const char* line : {"Type=Application", "Exec=/usr/bin/lanternix",
                             "TryExec=/usr/bin/lanternix", "X-Lanternix-Autostart=true"})
        EXPECT_TRUE(written.split('\n').contains(QLatin1String(line))) << line;
    EXPECT_TRUE(entry().starts());
    // The desktop's own checker, where it is installed, accepts it.
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess check;
        check.start(validator, {entryPath()});
        ASSERT_TRUE(check.waitForFinished(10000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }

    ASSERT_EQ(store().save(withBoot(false)), QString());
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(store().load().settings.boot, false);
    // Off with no entry is no error.
    EXPECT_EQ(store().save(withBoot(false)), QString());
}

TEST_F(AutostartTest, TheEntryStartsTheProgramWhereverItLies) {
    struct Case {
        const char* program;
        const char* exec;
    };
    // Quoted where the format reserves a character; inside quotes ", `, $ and \ escaped, and
    // the backslash once more as the format's strings escape it; % is no field code.
    const Case cases[] = {
        {"/usr/bin/lanternix", "Exec=/usr/bin/lanternix"},
        {"/home/kántor/Lanternix build/bin/lanternix",
         "Exec=\"/home/kántor/Lanternix build/bin/lanternix\""},
        {"/opt/a$b/lanternix", "Exec=\"/opt/a\\\\$b/lanternix\""},
        {"/opt/100%/lanternix", "Exec=/opt/100%%/lanternix"},
        {"/opt/say \"hi\"/lanternix", "Exec=\"/opt/say \\\\\"hi\\\\\"/lanternix\""},
    };
    for (const Case& c : cases) {
        // contents() is static and works from the path text, so these programs need not exist. In
        // the dollar row the four backslashes of the C++ literal are two in the file: one escapes
        // the dollar inside the quotes, and the string escaping doubles it.
        const QStringList lines =
            QString::fromUtf8(AutostartEntry::contents(QString::fromUtf8(c.program))).split('\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec))) << c.program << "\n"
                                                               << lines.join('\n').toStdString();
    }
}

// Turning autostart on is satisfied by an entry that is already there, so its --screen option
// survives. Turning it off deletes the entry even though the program did not write it, since it
// would go on starting the program.
TEST_F(AutostartTest, AnEntrySomeoneElseMadeIsKeptUntilAutostartIsTurnedOff) {
    writeEntry(kForeign);
    ASSERT_EQ(store().save(withBoot(true)), QString());
    EXPECT_EQ(entryBytes(), QByteArray(kForeign)) << "their options stay";
    EXPECT_EQ(entry().state(), AutostartEntry::State::Foreign);
    ASSERT_EQ(store().save(withBoot(false)), QString());
    EXPECT_FALSE(QFile::exists(entryPath()));
}

// The result of bringAutostartInLine() says whether autostart is in force afterwards. It is more
// cautious than a save: with boot off, someone else's working entry is kept and true is returned,
// whereas save() would delete it.
TEST_F(AutostartTest, AtStartTheEntryFollowsTheStoredBoot) {
    const QByteArray ours = AutostartEntry::contents(QStringLiteral("/usr/bin/lanternix"));
    const QByteArray moved = AutostartEntry::contents(QStringLiteral("/old/build/bin/lanternix"));
    // Hidden=true disables a desktop entry without deleting it. With boot on, such an entry is
    // replaced by the program's own; with boot off it already does what is wanted and stays byte
    // for byte.
    const QByteArray switchedOff = QByteArray(kForeign) + "Hidden=true\n";
    struct Case {
        const char* name;
        std::optional<QByteArray> before;
        bool boot;
        // What stays in force, and what the entry then is.
        bool inForce;
        std::optional<QByteArray> after;
    };
    const Case cases[] = {
        {"on, none yet", std::nullopt, true, true, ours},
        {"on, ours", ours, true, true, ours},
        {"on, ours for a program moved since", moved, true, true, ours},
        {"on, someone else's", QByteArray(kForeign), true, true, QByteArray(kForeign)},
        {"on, switched off inside", switchedOff, true, true, ours},
        {"off, none", std::nullopt, false, false, std::nullopt},
        {"off, ours", ours, false, false, std::nullopt},
        {"off, someone else's starts the program", QByteArray(kForeign), false, true,
         QByteArray(kForeign)},
        {"off, switched off inside", switchedOff, false, false, switchedOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path, so what the previous row left has to go first; with no file
        // there, the call just returns false.
        QFile::remove(entryPath());
        if (c.before)
            writeEntry(*c.before);
        EXPECT_EQ(store().bringAutostartInLine(c.boot), c.inForce);
        if (c.after)
            EXPECT_EQ(entryBytes(), *c.after);
        else
            EXPECT_FALSE(QFile::exists(entryPath()));
    }
}

// The settings and the entry succeed or fail separately: with a file in place of the folder,
// save() still returns no error and boot is stored as true. The trouble shows as a single line in
// the log.
TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsLoggedAndTheSettingsAreStillSaved) {
    // A file where the autostart folder should be defeats root as well.
    writeFile("not a folder", QStringLiteral("autostart"));
    lanternix::test::LogCapture log("lanternix.settings");
    EXPECT_EQ(store().save(withBoot(true)), QString());
    EXPECT_TRUE(store().load().settings.boot);
    EXPECT_FALSE(entry().starts());
    ASSERT_EQ(log.shown.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(
        log.shown[0].startsWith(QStringLiteral("autostart entry %1 not written").arg(entryPath())))
        << log.shown[0].toStdString();
}

TEST_F(AutostartTest, OnlyTheUsersOwnStoreKeepsAnEntryAndItLiesBesideTheSettings) {
    EXPECT_FALSE(SettingsStore(path()).autostart().has_value());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // The variable points to the temporary directory just while the constructor runs, which is
    // when the entry's path is fixed. It is put back before the ASSERT, so a failure there cannot
    // leave other tests in this process with a changed environment.
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    const SettingsStore user;
    qputenv("XDG_CONFIG_HOME", saved);
    ASSERT_TRUE(user.autostart().has_value());
    EXPECT_EQ(user.autostart()->filePath(), entryPath());
}

} // namespace
