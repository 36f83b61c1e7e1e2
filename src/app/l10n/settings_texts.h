#pragma once

#include <QString>

namespace lanternix {

// The texts of the settings screen, looked up in the active translation (English is the source
// language). Texts built from values take them as arguments, in the order the screen shows them.
class SettingsTexts {
public:
    // Header, search and the main buttons.
    static QString title();
    static QString version(const QString& version, const QString& buildNumber);
    static QString searchLabel();
    static QString noResults();
    static QString cancel();
    static QString save();
    // Save while the new settings are being applied.
    static QString saving();
    static QString close();
    static QString ok();
    static QString back();
    static QString on();
    static QString off();
    static QString onCaps();
    static QString offCaps();

    // Section titles, summaries and search keywords.
    static QString internetTitle();
    static QString localNetworkTitle();
    static QString projectionImageTitle();
    static QString projectionFiltersTitle();
    static QString localColorsTitle();
    static QString generalTitle();
    static QString systemActionsTitle();
    static QString cameraTitle();
    // onOff is the finished word, not a flag, so the caller picks it in the current language
    // first. Both arguments have the same type, and swapping them still compiles.
    static QString internetSummary(const QString& onOff, const QString& user);
    static QString localNetworkSummary(const QString& onOff, const QString& port);
    static QString deviceAddress(const QString& address);
    static QString projectionImageSummary(int degrees, const QString& mirroring);
    static QString projectionFiltersSummary(const QString& colorSource, const QString& scrollable);
    static QString serverColorsSource();
    static QString localColorsSource();
    static QString localColorsSummary(const QString& background, const QString& text);
    static QString generalSummary(const QString& language, const QString& autostart);
    static QString systemActionsSummary(const QString& remoteShutdown);
    static QString cameraEnabledSummary();
    static QString cameraDisabledSummary();
    static QString internetKeywords();
    static QString localNetworkKeywords();
    static QString projectionImageKeywords();
    static QString projectionFiltersKeywords();
    static QString localColorsKeywords();
    static QString generalKeywords();
    static QString systemActionsKeywords();
    static QString cameraKeywords();

    // Internet.
    static QString internetRelay();
    static QString sender();
    static QString senderHelp();
    static QString refreshSenders();
    static QString refreshingSenders();
    static QString invalidSenderTitle();
    static QString invalidSenderText();
    static QString implausibleSenderText(int maxLength);
    static QString relayNotConfiguredTitle();
    static QString relayNotConfiguredText();

    // Local network.
    static QString tcpPort();
    static QString portOutOfRange();

    // Projection image.
    static QString left();
    static QString top();
    static QString right();
    static QString bottom();
    // The limit comes from the caller, which must pass the same number it checks the margins
    // against. portOutOfRange() takes no bounds, so its wording cannot follow a changed check by
    // itself.
    static QString marginsOutOfRange(int limit);
    // With this setting on, the controller runs withBordersAsClip() on each state record that has
    // not ended in a stop or shutdown command, and saves the resulting settings.
    static QString borderToClip();
    static QString mirror();
    static QString rotation();

    // Projection filters.
    static QString serverColorsSwitch();
    static QString serverColorsHelp();
    static QString showHighlight();
    static QString showChords();
    static QString showNotation();
    static QString scrollableProjection();
    static QString scrollableHelp();
    static QString keepStartupLogo();
    // The setting decides about the logo while a configured transport has no connection. The
    // startup animation begins even with it off, and then simply ends after one run.
    static QString keepStartupLogoHelp();

    // Local colours.
    static QString backgroundColor();
    static QString textColor();
    static QString blankColor();
    static QString highlightColor();
    static QString change();
    static QString colorPicker();
    static QString serverColorsInUse();

    // General.
    static QString autoStart();
    static QString autoStartHelp();
    static QString projectionScreen();
    static QString projectionScreenHelp();
    static QString lastScreen();
    static QString stageScreen();
    static QString stageScreenHelp();
    static QString noStageScreen();
    static QString screensNow(const QString& screens);
    // A save whose settings are stored but whose autostart entry could not follow.
    static QString autostartNotSetTitle();
    static QString autostartNotWritten(const QString& path);
    static QString autostartNotRemoved(const QString& path);
    static QString interfaceLanguage();
    static QString systemDefault();
    static QString english();
    static QString hungarian();

    // System actions.
    static QString remoteShutdown();
    // The setting behind this switch covers more than its name: with it off, the controller acts
    // on neither a shutdown word nor a stop word that arrives in a state record.
    static QString remoteShutdownHelp();
    static QString exit();
    static QString shutdown();

    // Camera.
    static QString enableCamera();
    static QString enableCameraHelp();
    static QString cameraSource();
    static QString noCameraFound();
    static QString noCameraHelp();
    static QString refreshDevices();
    static QString loadingDevices();

    // A save whose settings are in force but could not be stored.
    static QString notStoredTitle();
    static QString notStoredText(const QString& reason);
};

} // namespace lanternix
