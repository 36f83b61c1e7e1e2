/*
 * Looks up the interface texts and settles which language they appear in. The stored setting
 * either forces a locale or yields none; the system's preferences are then reduced to a supported
 * code, and that code picks the embedded translation. A text is looked up again on each call, so
 * strings fetched earlier keep their old language after a translator is installed.
 */
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace lanternix {

namespace {

QString tr(const char* text) {
    // Without a matching translation this returns the English text itself, so English needs no
    // file.
    return QCoreApplication::translate("AppLocalizations", text);
}

} // namespace

QString AppLocalizations::appTitle() {
    return tr("Lanternix");
}
QString AppLocalizations::stageTitle() {
    return tr("Lanternix stage");
}
QString AppLocalizations::logoTitle() {
    return tr("Lumora Ravedu");
}
QString AppLocalizations::versionLine(const QString& version, const QString& buildNumber) {
    // Version "1.4" with build "27" gives "Version v1.4 (27)".
    return tr("Version v%1 (%2)").arg(version, buildNumber);
}
QString AppLocalizations::exitLabel() {
    return tr("Exit");
}
QString AppLocalizations::startupLogoScreen() {
    return tr("Startup logo screen");
}
QString AppLocalizations::settingsHint() {
    return tr("Settings: press and hold.");
}
QString AppLocalizations::shutdownTitle() {
    return tr("Shutdown");
}
QString AppLocalizations::shutdownConfirmText() {
    return tr("Are you sure you want to shut down the computer?");
}
QString AppLocalizations::cancel() {
    return tr("Cancel");
}
QString AppLocalizations::ok() {
    return tr("OK");
}
QString AppLocalizations::shutdownUnsupported() {
    return tr("System shutdown is not supported by the toolkit on this platform.");
}
QString AppLocalizations::shutdownDenied() {
    return tr("The operating system denied the shutdown request.");
}

std::optional<QLocale> resolveAppLocale(const QString& language) {
    // Trimming serves only this blank test; the comparison below uses the untrimmed text.
    if (language.trimmed().isEmpty())
        return std::nullopt;
    for (const char* code : kSupportedLanguages) {
        // The match is exact and case-sensitive, so "HU" or "hu-HU" forces nothing.
        if (language == QLatin1String(code))
            return QLocale(language);
    }
    return std::nullopt;
}

QString supportedLanguageFor(const QLocale& locale) {
    const QString code = QLocale::languageToCode(locale.language());
    for (const char* supported : kSupportedLanguages) {
        if (code == QLatin1String(supported))
            return code;
    }
    return QString::fromLatin1(kSupportedLanguages[0]);
}

QString supportedLanguageFor(const QStringList& preferredLanguages) {
    for (const QString& name : preferredLanguages) {
        // Territory is dropped here: for "de", "hu-HU" the first matches nothing and the second
        // becomes "hu", which is returned.
        const QString code = QLocale::languageToCode(QLocale(name).language());
        for (const char* supported : kSupportedLanguages) {
            if (code == QLatin1String(supported))
                return code;
        }
    }
    return QString::fromLatin1(kSupportedLanguages[0]);
}

// For "hu" the path is ":/i18n/lanternix_hu"; QTranslator tries the ".qm" ending by itself.
bool loadAppTranslation(QTranslator& translator, const QString& code) {
    if (code == QLatin1String("en"))
        return false;
    // The compiled translations are embedded under this prefix (see the app's CMakeLists).
    return translator.load(QStringLiteral(":/i18n/lanternix_") + code);
}

} // namespace lanternix
