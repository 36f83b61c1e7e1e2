/*
 * Reads and writes the INI file that holds the user's settings, the [Deployment] values and the
 * [Stage] values. The loaders and save() open the file anew through openStore(), which gives the
 * store and, if it cannot be used, the reason; on a problem the loaders return defaults and save()
 * writes nothing. Values pass through small typed readers that keep a fallback when a key is
 * missing or does not parse. save() sets only its own keys, so what an operator wrote by hand
 * under others stays, and afterwards it brings the autostart entry in step with the boot setting.
 */
#include "services/settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace lumora {

Q_LOGGING_CATEGORY(lcSettings, "lanternix.settings")

namespace {

// Top-level keys, in the order they are read and written.
namespace key {
// These texts are the file format: with one changed, the value in an existing file is no longer
// found and the default takes its place.
const QString port = QStringLiteral("Port");
const QString boot = QStringLiteral("Boot");
const QString remoteShutdownEnabled = QStringLiteral("RemoteShutdownEnabled");
const QString borderToClip = QStringLiteral("B2C");
const QString clipL = QStringLiteral("ClipL");
const QString clipT = QStringLiteral("ClipT");
const QString clipR = QStringLiteral("ClipR");
const QString clipB = QStringLiteral("ClipB");
const QString mirror = QStringLiteral("Mirror");
const QString rotate = QStringLiteral("Rotate");
const QString username = QStringLiteral("Username");
// Written by save() from AppSettings::mqttChannel() but not read back, so editing it in the file
// has no effect on load().
const QString channel = QStringLiteral("Channel");
const QString projAutoSize = QStringLiteral("ProjAutoSize");
const QString appLanguage = QStringLiteral("AppLanguage");
const QString useServerColors = QStringLiteral("ReceiverUseServerColors");
const QString showHighlight = QStringLiteral("ReceiverShowHighlight");
const QString useAkkord = QStringLiteral("ReceiverUseAkkord");
const QString useKotta = QStringLiteral("ReceiverUseKotta");
const QString keepStartupLogo = QStringLiteral("ReceiverKeepStartupLogo");
const QString screen = QStringLiteral("Screen");
const QString bkColor = QStringLiteral("BkColor");
const QString txtColor = QStringLiteral("TxtColor");
const QString blankColor = QStringLiteral("BlankColor");
const QString hiColor = QStringLiteral("HiColor");
const QString relayPassword = QStringLiteral("RelayPassword");

// The keys from here to CameraSource are relative to this group: they are found only between
// beginGroup() and endGroup(), as in loadDeployment().
const QString deploymentGroup = QStringLiteral("Deployment");
const QString stopWords = QStringLiteral("StopWords");
const QString shutdownWords = QStringLiteral("ShutdownWords");
const QString relayHost = QStringLiteral("RelayHost");
const QString relayMqttPort = QStringLiteral("RelayMqttPort");
const QString directoryUrl = QStringLiteral("DirectoryUrl");
const QString stunServer = QStringLiteral("StunServer");
const QString allowedSenders = QStringLiteral("AllowedSenders");
const QString cameraSource = QStringLiteral("CameraSource");

// The musicians' screen, read as full paths so that a warning names the group too.
const QString stageUseServerColors = QStringLiteral("Stage/UseServerColors");
const QString stageShowHighlight = QStringLiteral("Stage/ShowHighlight");
const QString stageUseAkkord = QStringLiteral("Stage/UseAkkord");
const QString stageUseKotta = QStringLiteral("Stage/UseKotta");
const QString stageProjAutoSize = QStringLiteral("Stage/ProjAutoSize");
const QString stageBkColor = QStringLiteral("Stage/BkColor");
const QString stageTxtColor = QStringLiteral("Stage/TxtColor");
const QString stageBlankColor = QStringLiteral("Stage/BlankColor");
const QString stageHiColor = QStringLiteral("Stage/HiColor");
const QString stageClipL = QStringLiteral("Stage/ClipL");
const QString stageClipT = QStringLiteral("Stage/ClipT");
const QString stageClipR = QStringLiteral("Stage/ClipR");
const QString stageClipB = QStringLiteral("Stage/ClipB");
const QString stageMirror = QStringLiteral("Stage/Mirror");
const QString stageRotate = QStringLiteral("Stage/Rotate");
const QString stageScreen = QStringLiteral("Stage/Screen");
} // namespace key

const QString organisation = QStringLiteral("lanternix");
const QString application = QStringLiteral("lanternix");

// With no path the file is the per-user one, and QSettings then falls back to the system-wide file
// for keys the user's lacks. With a path only that file counts.
std::unique_ptr<QSettings> openSettings(const QString& filePath) {
    if (filePath.isEmpty())
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organisation,
                                           application);
    return std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

QString statusText(QSettings::Status status) {
    switch (status) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("cannot be accessed");
    case QSettings::FormatError:
        return QStringLiteral("is malformed");
    }
    return QStringLiteral("failed");
}

// Judges the file on disk ourselves: QSettings reports a read problem only to the first object
// that parses the file in this process, later ones get the cached result with no error. The
// one structural fault the INI reader knows is a section header without its closing bracket.
QString fileProblem(const QString& fileName) {
    const QFileInfo info(fileName);
    // No file yet is the normal first start: the loaders then get their fallbacks and save()
    // creates it.
    if (!info.exists())
        return {};
    QFile file(fileName);
    if (!info.isFile() || !file.open(QFile::ReadOnly))
        return QStringLiteral("cannot be read");
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QByteArray line = file.readLine().trimmed();
        // Trimming lets an indented header count too. A line such as "[Stage" is the fault; lines
        // without a bracket in front are not judged.
        if (line.startsWith('[') && !line.contains(']'))
            return QStringLiteral("is malformed (line %1: section header without ']')")
                .arg(lineNumber);
    }
    return {};
}

struct OpenedStore {
    std::unique_ptr<QSettings> settings;
    QString problem; // empty when the file is usable or does not exist yet
};

// The store is handed back even with a problem, so callers must look at `problem` before they read
// or write.
OpenedStore openStore(const QString& filePath) {
    OpenedStore opened{openSettings(filePath), {}};
    QString problem = fileProblem(opened.settings->fileName());
    // The check on the file goes first because its text is the more exact one; the status adds
    // what it did not see.
    if (problem.isEmpty())
        problem = statusText(opened.settings->status());
    // Both arguments go into one arg() call, so a file path containing %2 is not itself filled in.
    if (!problem.isEmpty())
        opened.problem =
            QStringLiteral("settings file %1 %2").arg(opened.settings->fileName(), problem);
    return opened;
}

// Values come back from disk as text, but as typed values when this process wrote them; both
// reduce to the same text. A list (an unquoted comma in a hand-edited file) is no scalar.
std::optional<QString> scalarText(const QVariant& value) {
    // An empty text is a scalar too: `Port=` reaches the parser, fails there and gives a warning.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList ||
        !value.canConvert<QString>())
        return std::nullopt;
    return value.toString().trimmed();
}

// Base 10 is fixed: "010" is ten and "0x10" fails, as do "3.5" and numbers beyond int.
std::optional<int> parseInt(const QString& text) {
    bool ok = false;
    const int result = text.toInt(&ok, 10);
    return ok ? std::optional<int>(result) : std::nullopt;
}

std::optional<double> parseReal(const QString& text) {
    bool ok = false;
    const double result = text.toDouble(&ok);
    return ok && std::isfinite(result) ? std::optional<double>(result) : std::nullopt;
}

// Case does not matter, but "yes", "on" or "2" are no flags and lead to the fallback.
std::optional<bool> parseBool(const QString& text) {
    const QString lower = text.toLower();
    if (lower == QLatin1String("true") || lower == QLatin1String("1"))
        return true;
    if (lower == QLatin1String("false") || lower == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// A 32-bit word as decimal or 0x-hex. Another writer may have stored it as a signed 32-bit
// number, so the negative half of that range maps onto the same bits.
std::optional<quint32> parseWord(const QString& text) {
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // Read as 64 bits so that a longer number is seen and refused: 0x1FFFFFFFF parses here but
        // exceeds 32 bits.
        const qulonglong value = text.mid(2).toULongLong(&ok, 16);
        if (ok && value <= std::numeric_limits<quint32>::max())
            return quint32(value);
        return std::nullopt;
    }
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > qlonglong(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    // -16777216 becomes 0xFF000000, the same bits that 4278190080 gives directly.
    return value < 0 ? quint32(qint32(value)) : quint32(value);
}

// Reads one top-level key with its parser; a missing key or an unparsable value keeps the
// fallback, the latter with a warning naming the key.
template <typename T, typename Parse>
T readValue(const QSettings& store, const QString& name, T fallback, Parse parse,
            const char* typeName) {
    // Only the form is checked here; a range, such as that of the port in loadDeployment(), is the
    // caller's to check.
    const QVariant raw = store.value(name);
    if (!raw.isValid())
        return fallback;
    const std::optional<QString> text = scalarText(raw);
    // A list has no scalar text, so it counts as unparsable and is joined with commas only for the
    // warning.
    const auto parsed = text ? parse(*text) : std::nullopt;
    if (!parsed) {
        qCWarning(lcSettings).nospace()
            << "settings key " << name << " does not hold a " << typeName << " ("
            << (text ? *text : raw.toStringList().join(QLatin1Char(','))) << "); using "
            << fallback;
        return fallback;
    }
    return T(*parsed);
}

int readInt(const QSettings& store, const QString& name, int fallback) {
    return readValue(store, name, fallback, parseInt, "whole number");
}

double readReal(const QSettings& store, const QString& name, double fallback) {
    return readValue(store, name, fallback, parseReal, "number");
}

bool readBool(const QSettings& store, const QString& name, bool fallback) {
    return readValue(store, name, fallback, parseBool, "true/false flag");
}

Color readPlainColor(const QSettings& store, const QString& name, Color fallback) {
    // save() stores the word as a plain number, which comes back in decimal; parseWord() takes
    // that as well as the hex form a person would type.
    return Color{readValue(store, name, fallback.argb, parseWord, "colour (0xAARRGGBB)")};
}

// Colours are kept set once read, so that a loaded record states every colour it draws with.
std::optional<Color> readColor(const QSettings& store, const QString& name, Color fallback) {
    // Never nullopt, although the type allows it: a missing key gives the fallback.
    return readPlainColor(store, name, fallback);
}

// Free text is taken as stored. A hand-edited value with an unquoted comma comes back as a
// list; joining it restores what the operator typed.
QString readText(const QSettings& store, const QString& name, const QString& fallback) {
    const QVariant raw = store.value(name);
    // Only a missing key gives the fallback; a key present but empty gives an empty text. Nothing
    // is logged here, which matters since the relay password is read this way.
    if (!raw.isValid())
        return fallback;
    if (raw.typeId() == QMetaType::QStringList)
        return raw.toStringList().join(QStringLiteral(", "));
    return raw.toString();
}

// Comma-separated entries, quoted or not (unquoted commas make QSettings hand back a list);
// blanks around each entry and empty entries go.
QStringList readList(const QSettings& store, const QString& name) {
    const QVariant raw = store.value(name);
    QStringList items;
    if (raw.typeId() == QMetaType::QStringList) {
        for (const QString& item : raw.toStringList())
            items << item.split(QLatin1Char(','));
    } else if (raw.isValid() && raw.canConvert<QString>()) {
        items = raw.toString().split(QLatin1Char(','));
    }
    QStringList result;
    for (const QString& item : items) {
        if (!item.trimmed().isEmpty())
            result << item.trimmed();
    }
    return result;
}

// The pair comes as a list when its comma is unquoted, and as one text when quoted. It counts as a
// whole: exactly two words, both non-zero and different, or nothing.
std::optional<Deployment::WordPair> parseWordPair(const QVariant& raw) {
    QStringList items;
    if (raw.typeId() == QMetaType::QStringList)
        items = raw.toStringList();
    else if (raw.canConvert<QString>())
        items = raw.toString().split(QLatin1Char(','));
    if (items.size() != 2)
        return std::nullopt;
    const auto first = parseWord(items[0].trimmed());
    const auto second = parseWord(items[1].trimmed());
    if (!first || !second || *first == 0 || *second == 0 || *first == *second)
        return std::nullopt;
    return Deployment::WordPair{*first, *second};
}

Deployment::WordPair readWordPair(const QSettings& store, const QString& name,
                                  const Deployment::WordPair& fallback) {
    const QVariant raw = store.value(name);
    if (!raw.isValid())
        return fallback;
    // One bad word discards the good one beside it, so a configured word is never paired with a
    // built-in one.
    if (const auto words = parseWordPair(raw))
        return *words;
    qCWarning(lcSettings).nospace()
        << "deployment key " << name
        << " needs two distinct non-zero 32-bit words such as 0x53544F50,0x45584954;"
           " using the built-in words";
    return fallback;
}

bool isUsableHost(const QString& host) {
    return !host.isEmpty() && std::none_of(host.begin(), host.end(), [](QChar c) {
        return c.isSpace() || c == QLatin1Char('/');
    });
}

bool isUsableDirectoryUrl(const QString& text) {
    // StrictMode refuses a malformed URL where the default mode would try to mend it. The host
    // test then drops texts such as "users.json", which parse as a relative path.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Reads an optional text key; a present value that fails the check keeps the fallback.
template <typename Check>
std::optional<QString> readCheckedText(const QSettings& store, const QString& name, Check check) {
    const QVariant raw = store.value(name);
    if (!raw.isValid())
        return std::nullopt;
    // An empty value counts as unset and gives no warning. A list has no scalar text and ends at
    // the warning below.
    const std::optional<QString> text = scalarText(raw);
    if (text && text->isEmpty())
        return std::nullopt;
    if (text && check(*text))
        return text;
    qCWarning(lcSettings).nospace() << "deployment key " << name << " has an unusable value ("
                                    << raw.toString() << "); using the built-in value";
    return std::nullopt;
}

} // namespace

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {
    // Only the store of the default file manages the user's autostart entry; with a path of its
    // own it leaves that entry alone unless the other constructor hands one in.
    if (m_filePath.isEmpty())
        m_autostart = AutostartEntry(AutostartEntry::userEntryPath());
}

SettingsStore::SettingsStore(QString filePath, AutostartEntry autostart)
    : m_filePath(std::move(filePath)), m_autostart(std::move(autostart)) {}

QString SettingsStore::fileName() const {
    // Asks QSettings for the path without judging the file, so the name is available for a broken
    // file too.
    return openSettings(m_filePath)->fileName();
}

SettingsLoadResult SettingsStore::load() const {
    const auto [store, problem] = openStore(m_filePath);
    // The error goes to the caller as well as the log, with default settings beside it, so a
    // failed load still gives a usable record.
    const auto failed = [](const QString& error) {
        qCWarning(lcSettings).noquote()
            << error << "- the program runs on the default settings until it is repaired";
        return SettingsLoadResult{AppSettings{}, error};
    };
    if (!problem.isEmpty())
        return failed(problem);

    // Holds the defaults that serve as fallback for the keys; `s` takes what was read.
    const AppSettings d;
    AppSettings s;
    s.port = readInt(*store, key::port, d.port);
    s.boot = readBool(*store, key::boot, d.boot);
    s.remoteShutdownEnabled = readBool(*store, key::remoteShutdownEnabled, d.remoteShutdownEnabled);
    s.borderToClip = readBool(*store, key::borderToClip, d.borderToClip);
    s.clipL = readReal(*store, key::clipL, d.clipL);
    s.clipT = readReal(*store, key::clipT, d.clipT);
    s.clipR = readReal(*store, key::clipR, d.clipR);
    s.clipB = readReal(*store, key::clipB, d.clipB);
    s.mirror = readBool(*store, key::mirror, d.mirror);
    s.rotateQuarterTurns = readInt(*store, key::rotate, d.rotateQuarterTurns);
    s.mqttUser = readText(*store, key::username, d.mqttUser);
    s.projAutoSize = readBool(*store, key::projAutoSize, d.projAutoSize);
    s.appLanguage = readText(*store, key::appLanguage, d.appLanguage);
    s.receiverUseServerColors = readBool(*store, key::useServerColors, d.receiverUseServerColors);
    s.receiverShowHighlight = readBool(*store, key::showHighlight, d.receiverShowHighlight);
    s.receiverUseAkkord = readBool(*store, key::useAkkord, d.receiverUseAkkord);
    s.receiverUseKotta = readBool(*store, key::useKotta, d.receiverUseKotta);
    s.receiverKeepStartupLogo = readBool(*store, key::keepStartupLogo, d.receiverKeepStartupLogo);
    s.screen = readText(*store, key::screen, d.screen);
    s.stageScreen = readText(*store, key::stageScreen, d.stageScreen);
    // The colours in the settings are optional, so the fallback is the effective one, which has a
    // value.
    s.bkColor = readColor(*store, key::bkColor, d.effectiveBkColor());
    s.txtColor = readColor(*store, key::txtColor, d.effectiveTxtColor());
    s.blankColor = readColor(*store, key::blankColor, d.effectiveBlankColor());
    s.hiColor = readColor(*store, key::hiColor, d.effectiveHiColor());
    s.relayPassword = readText(*store, key::relayPassword, d.relayPassword);
    // Sections are parsed lazily, so a fault may surface only while reading values.
    if (store->status() != QSettings::NoError)
        return failed(QStringLiteral("settings file %1 %2")
                          .arg(store->fileName(), statusText(store->status())));
    return {s, {}};
}

// An empty return means the file was written; trouble with the autostart entry is only logged.
QString SettingsStore::save(const AppSettings& settings) const {
    const auto [store, problem] = openStore(m_filePath);
    // A file we could not read is left alone for a person to repair: rewriting it would keep
    // only what the reader made of it, the operator's deployment values included.
    if (!problem.isEmpty()) {
        return QStringLiteral("settings not saved: ") + problem;
    }

    store->setValue(key::port, settings.port);
    store->setValue(key::boot, settings.boot);
    store->setValue(key::remoteShutdownEnabled, settings.remoteShutdownEnabled);
    store->setValue(key::borderToClip, settings.borderToClip);
    store->setValue(key::clipL, settings.clipL);
    store->setValue(key::clipT, settings.clipT);
    store->setValue(key::clipR, settings.clipR);
    store->setValue(key::clipB, settings.clipB);
    store->setValue(key::mirror, settings.mirror);
    store->setValue(key::rotate, settings.rotateQuarterTurns);
    store->setValue(key::username, settings.mqttUser);
    store->setValue(key::channel, AppSettings::mqttChannel());
    store->setValue(key::projAutoSize, settings.projAutoSize);
    store->setValue(key::appLanguage, settings.appLanguage);
    store->setValue(key::useServerColors, settings.receiverUseServerColors);
    store->setValue(key::showHighlight, settings.receiverShowHighlight);
    store->setValue(key::useAkkord, settings.receiverUseAkkord);
    store->setValue(key::useKotta, settings.receiverUseKotta);
    store->setValue(key::keepStartupLogo, settings.receiverKeepStartupLogo);
    store->setValue(key::screen, settings.screen);
    // No [Stage] group in the files of those without a musicians' screen.
    if (settings.stageScreen.isEmpty())
        store->remove(key::stageScreen);
    else
        store->setValue(key::stageScreen, settings.stageScreen);
    // The effective colours are written, so after the first save the file states a colour even
    // where the settings left it unset.
    store->setValue(key::bkColor, settings.effectiveBkColor().argb);
    store->setValue(key::txtColor, settings.effectiveTxtColor().argb);
    store->setValue(key::blankColor, settings.effectiveBlankColor().argb);
    store->setValue(key::hiColor, settings.effectiveHiColor().argb);
    // The built-in password is not written, so the secret appears in the file only when an
    // installation chose its own; going back to the built-in one removes the stored copy.
    if (settings.relayPassword == AppSettings::defaultRelayPassword)
        store->remove(key::relayPassword);
    else
        store->setValue(key::relayPassword, settings.relayPassword);

    // setValue() only changes what QSettings holds in memory; sync() writes the file, and only
    // then does status() tell of a failed write.
    store->sync();
    if (store->status() != QSettings::NoError) {
        return QStringLiteral("settings not saved: settings file %1 %2")
            .arg(store->fileName(), statusText(store->status()));
    }
    // After the write has succeeded, so the autostart entry does not change for a setting that was
    // not saved. With no entry to manage this is skipped.
    if (m_autostart) {
        const QString problem = settings.boot ? m_autostart->enable() : m_autostart->disable();
        if (!problem.isEmpty())
            qCWarning(lcSettings).noquote() << problem;
    }
    return {};
}

// Returns whether autostart counts as on, which need not be the `boot` passed in: an entry made
// outside the program stays and gives true. The settings file is not touched.
bool SettingsStore::bringAutostartInLine(bool boot) const {
    if (!m_autostart)
        return boot;
    // enable() runs even if an entry is there already. A failure is logged and true is still
    // returned, as the setting remains on.
    if (boot) {
        if (const QString problem = m_autostart->enable(); !problem.isEmpty())
            qCWarning(lcSettings).noquote() << problem;
        return true;
    }
    switch (m_autostart->state()) {
    case AutostartEntry::State::Ours:
        if (const QString problem = m_autostart->disable(); !problem.isEmpty())
            qCWarning(lcSettings).noquote() << problem;
        return false;
    case AutostartEntry::State::Foreign:
        qCInfo(lcSettings).noquote()
            << QStringLiteral("autostart entry %1 was made outside the program; autostart is on "
                              "until it is turned off on the settings screen")
                   .arg(m_autostart->filePath());
        return true;
    case AutostartEntry::State::Missing:
    case AutostartEntry::State::SwitchedOff:
        return false;
    }
    return false;
}

// Reads just the two screen names. A file problem gives empty names without a log line; load()
// reports the same problem.
ScreenSettings SettingsStore::loadScreens() const {
    const auto [store, problem] = openStore(m_filePath);
    if (!problem.isEmpty())
        return {};
    return {readText(*store, key::screen, {}), readText(*store, key::stageScreen, {})};
}

Deployment SettingsStore::loadDeployment() const {
    // Starts out with the built-in values, so the early return below hands back exactly those.
    Deployment result;
    const auto [store, problem] = openStore(m_filePath);
    if (!problem.isEmpty()) {
        qCWarning(lcSettings).noquote() << problem << "- the built-in deployment values are in use";
        return result;
    }

    store->beginGroup(key::deploymentGroup);
    result.stopWords = readWordPair(*store, key::stopWords, Deployment::defaultStopWords);
    result.shutdownWords =
        readWordPair(*store, key::shutdownWords, Deployment::defaultShutdownWords);
    // Tested after both pairs are read, because a configured pair can also collide with the
    // built-in words of the other: StopWords set to the built-in shutdown words, with
    // ShutdownWords missing, resets both.
    const auto isShared = [&](quint32 word) { return result.isStopWord(word); };
    if (std::any_of(result.shutdownWords.begin(), result.shutdownWords.end(), isShared)) {
        qCWarning(lcSettings) << "deployment stop and shutdown words overlap; using the built-in"
                                 " words for both";
        result.stopWords = Deployment::defaultStopWords;
        result.shutdownWords = Deployment::defaultShutdownWords;
    }

    // Has to be settled before the directory URL, whose default is built from result.relayHost.
    result.relayHost =
        readCheckedText(*store, key::relayHost, isUsableHost).value_or(result.relayHost);
    // Text that is no number has already become the default in readInt(), with its own warning;
    // the range test catches numbers such as 0 or 70000.
    const int port = readInt(*store, key::relayMqttPort, Deployment::defaultRelayMqttPort);
    if (port >= 1 && port <= 65535)
        result.relayMqttPort = port;
    else
        qCWarning(lcSettings) << "deployment key" << key::relayMqttPort << "out of range:" << port
                              << "; using" << Deployment::defaultRelayMqttPort;
    // The directory left unset follows the relay host, so moving the relay is a one-line change.
    result.directoryUrl = readCheckedText(*store, key::directoryUrl, isUsableDirectoryUrl)
                              .value_or(Deployment::directoryUrlFor(result.relayHost));
    // The STUN server is the camera's and has nothing to do with the relay.
    result.stunServer = readCheckedText(*store, key::stunServer, &Deployment::isStunUrl)
                            .value_or(Deployment::defaultStunServer());
    // Taken as written: entries that are no address stay in. A missing key gives an empty list,
    // which SenderAllowList::parse() treats as open to everyone.
    result.allowedSenders = readList(*store, key::allowedSenders);
    // Caps in a description have commas, which the file format reads as a list.
    const QVariant source = store->value(key::cameraSource);
    // Joined without a blank, unlike readText(): "video/x-raw,width=640" arrives as two items and
    // is put back as it was. A missing key gives an empty text.
    result.cameraSource =
        (source.typeId() == QMetaType::QStringList ? source.toStringList().join(QLatin1Char(','))
                                                   : source.toString())
            .trimmed();
    store->endGroup();
    return result;
}

// The keys already carry their "Stage/" prefix, so no group may be open here. The screen itself
// comes from load() or loadScreens(), and save() leaves the values read here as they stand in the
// file.
StageSettings SettingsStore::loadStage() const {
    const StageSettings d;
    const auto [store, problem] = openStore(m_filePath);
    if (!problem.isEmpty()) {
        qCWarning(lcSettings).noquote() << problem << "- the stage screen runs on its defaults";
        return d;
    }
    StageSettings s;
    s.useServerColors = readBool(*store, key::stageUseServerColors, d.useServerColors);
    s.showHighlight = readBool(*store, key::stageShowHighlight, d.showHighlight);
    s.useAkkord = readBool(*store, key::stageUseAkkord, d.useAkkord);
    s.useKotta = readBool(*store, key::stageUseKotta, d.useKotta);
    s.projAutoSize = readBool(*store, key::stageProjAutoSize, d.projAutoSize);
    // A stage colour is always set, to the stage's own default if the key is missing, so the plain
    // reader is used and not the optional one.
    s.bkColor = readPlainColor(*store, key::stageBkColor, d.bkColor);
    s.txtColor = readPlainColor(*store, key::stageTxtColor, d.txtColor);
    s.blankColor = readPlainColor(*store, key::stageBlankColor, d.blankColor);
    s.hiColor = readPlainColor(*store, key::stageHiColor, d.hiColor);
    s.clipL = readReal(*store, key::stageClipL, d.clipL);
    s.clipT = readReal(*store, key::stageClipT, d.clipT);
    s.clipR = readReal(*store, key::stageClipR, d.clipR);
    s.clipB = readReal(*store, key::stageClipB, d.clipB);
    s.mirror = readBool(*store, key::stageMirror, d.mirror);
    s.rotateQuarterTurns = readInt(*store, key::stageRotate, d.rotateQuarterTurns);
    return s;
}

} // namespace lumora
