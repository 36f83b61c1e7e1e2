#pragma once

#include <QLocale>
#include <QString>
#include <optional>

class QTranslator;

namespace lanternix {

// Every text the interface shows, looked up in the active translation. English is the source
// language; Hungarian comes from the compiled translation file.
class AppLocalizations {
public:
    static QString appTitle();
    // The title of the musicians' screen's window.
    static QString stageTitle();
    static QString logoTitle();
    static QString versionLine(const QString& version, const QString& buildNumber);
    static QString exitLabel();
    static QString startupLogoScreen();
    static QString settingsHint();
    static QString shutdownTitle();
    static QString shutdownConfirmText();
    static QString cancel();
    static QString ok();
    static QString shutdownUnsupported();
    static QString shutdownDenied();
};

// The interface languages, in order of preference when the system matches none.
inline constexpr const char* kSupportedLanguages[] = {"en", "hu"};

// The locale the application is forced to by the language setting, or none to follow the system.
// The comparison is on the setting as stored: " hu" follows the system.
std::optional<QLocale> resolveAppLocale(const QString& language);

// The supported language for a locale: its language code when supported, otherwise English.
QString supportedLanguageFor(const QLocale& locale);

// The first supported language in the system's list of preferred interface languages (most
// preferred first, as QLocale::uiLanguages gives them: "de", "hu-HU", ...); English when none
// is supported.
QString supportedLanguageFor(const QStringList& preferredLanguages);

// Loads the interface translation for a supported language code into `translator`, for the
// caller to install. English is the source language and has no translation: false for it, as for
// a language without one.
bool loadAppTranslation(QTranslator& translator, const QString& code);

} // namespace lanternix
