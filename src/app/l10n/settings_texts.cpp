/*
 * Supplies the wording of the settings screen, fetched from the installed translation whenever a
 * text is asked for. The methods share one lookup helper and keep no state, so they can be called
 * in any order, and a change of language shows once the caller asks again. The English literal is
 * also the lookup key: rewording it here without updating the translation file brings the English
 * back on a Hungarian screen. Values are put in after the lookup, so a translation may move the
 * numbered markers but has to keep them.
 */
#include "app/l10n/settings_texts.h"

#include <QCoreApplication>

namespace lanternix {

namespace {

// One context for every text of the settings screen; a disambiguation tells apart the same
// English words that the Hungarian says in two ways.
QString tr(const char* text, const char* disambiguation = nullptr) {
    // The literal is read as UTF-8, which the ellipsis, the dash and the degree sign in these
    // texts depend on. When no installed translator knows the text, the English comes back
    // unchanged.
    return QCoreApplication::translate("SettingsTexts", text, disambiguation);
}

} // namespace

QString SettingsTexts::title() {
    return tr("Settings");
}
QString SettingsTexts::version(const QString& version, const QString& buildNumber) {
    // Unlike the version line of the logo screen texts, this one has no "v": "1.4" and "27" give
    // "Version 1.4 (27)".
    return tr("Version %1 (%2)").arg(version, buildNumber);
}
QString SettingsTexts::searchLabel() {
    return tr("Search in settings");
}
QString SettingsTexts::noResults() {
    return tr("No results for your search.");
}
QString SettingsTexts::cancel() {
    // "Cancel", "OK", "Exit" and "Shutdown" also exist in AppLocalizations, but under another
    // context, so each needs its own entry in the translation file.
    return tr("Cancel");
}
QString SettingsTexts::save() {
    return tr("Save");
}
QString SettingsTexts::saving() {
    // The ellipsis is a single character and part of the key; three dots would be a different
    // text.
    return tr("Saving…");
}
QString SettingsTexts::close() {
    return tr("Close");
}
QString SettingsTexts::ok() {
    return tr("OK");
}
QString SettingsTexts::back() {
    return tr("Back");
}
QString SettingsTexts::on() {
    return tr("On");
}
QString SettingsTexts::off() {
    return tr("Off");
}
QString SettingsTexts::onCaps() {
    // A text of its own rather than on() in upper case, so a translation can word the two
    // differently.
    return tr("ON");
}
QString SettingsTexts::offCaps() {
    return tr("OFF");
}
QString SettingsTexts::internetTitle() {
    return tr("Internet");
}
QString SettingsTexts::localNetworkTitle() {
    return tr("Local network (TCP/IP)");
}
QString SettingsTexts::projectionImageTitle() {
    return tr("Projection image");
}
QString SettingsTexts::projectionFiltersTitle() {
    return tr("Projection filters");
}
QString SettingsTexts::localColorsTitle() {
    // Looked up without a disambiguation, which keeps it apart from the "Local colors" of the
    // summary line.
    return tr("Local colors");
}
QString SettingsTexts::generalTitle() {
    return tr("General");
}
QString SettingsTexts::systemActionsTitle() {
    return tr("System actions");
}
QString SettingsTexts::cameraTitle() {
    return tr("Loftview – Camera stream");
}
QString SettingsTexts::internetSummary(const QString& onOff, const QString& user) {
    // Both values go in with one call, so a value that itself contains "%2" is shown as it is and
    // not filled again. "On" and "choir" give "Internet relay: On, User: choir".
    return tr("Internet relay: %1, User: %2").arg(onOff, user);
}
QString SettingsTexts::localNetworkSummary(const QString& onOff, const QString& port) {
    // The port arrives as text and is shown as given; no range is tested here.
    return tr("TCP server: %1, port: %2").arg(onOff, port);
}
QString SettingsTexts::deviceAddress(const QString& address) {
    return tr("Device IP: %1").arg(address);
}
QString SettingsTexts::projectionImageSummary(int degrees, const QString& mirroring) {
    // The call that fills several markers at once takes strings, hence the conversion. 90 and
    // "Off" give "Rotation: 90°, Mirroring: Off".
    return tr("Rotation: %1°, Mirroring: %2").arg(QString::number(degrees), mirroring);
}
QString SettingsTexts::projectionFiltersSummary(const QString& colorSource,
                                                const QString& scrollable) {
    return tr("Color source: %1, Scrollable: %2").arg(colorSource, scrollable);
}
QString SettingsTexts::serverColorsSource() {
    // Same English as the switch label; "summary" here and "switch" there select separate
    // translations.
    return tr("Server colors", "summary");
}
QString SettingsTexts::localColorsSource() {
    return tr("Local colors", "summary");
}
QString SettingsTexts::localColorsSummary(const QString& background, const QString& text) {
    return tr("Background: %1, Text: %2").arg(background, text);
}
QString SettingsTexts::generalSummary(const QString& language, const QString& autostart) {
    return tr("Language: %1, Autostart: %2").arg(language, autostart);
}
QString SettingsTexts::systemActionsSummary(const QString& remoteShutdown) {
    return tr("Remote shutdown: %1").arg(remoteShutdown);
}
QString SettingsTexts::cameraEnabledSummary() {
    return tr("Camera stream enabled");
}
QString SettingsTexts::cameraDisabledSummary() {
    // For the disabled state the line explains what the stream is for instead of naming the state.
    return tr("The controller can request the camera stream over the local network.");
}
QString SettingsTexts::internetKeywords() {
    // The words are translated as one string, so a language can list its own search words, in any
    // number, without pairing them with the English ones.
    return tr("internet mqtt sender channel relay user", "keywords");
}
QString SettingsTexts::localNetworkKeywords() {
    return tr("local network tcp ip port", "keywords");
}
QString SettingsTexts::projectionImageKeywords() {
    return tr("projection image rotation mirror clip margins", "keywords");
}
QString SettingsTexts::projectionFiltersKeywords() {
    return tr("projection filters chords notation highlight scroll", "keywords");
}
QString SettingsTexts::localColorsKeywords() {
    return tr("colors background text blank", "keywords");
}
QString SettingsTexts::generalKeywords() {
    return tr("general language autostart boot screen monitor stage", "keywords");
}
QString SettingsTexts::systemActionsKeywords() {
    return tr("system exit shutdown", "keywords");
}
QString SettingsTexts::cameraKeywords() {
    return tr("camera stream webrtc video preview", "keywords");
}
QString SettingsTexts::internetRelay() {
    return tr("Internet relay");
}
QString SettingsTexts::sender() {
    return tr("Sender");
}
QString SettingsTexts::senderHelp() {
    return tr("MQTT sender name");
}
QString SettingsTexts::refreshSenders() {
    return tr("Refresh sender list");
}
QString SettingsTexts::refreshingSenders() {
    return tr("Loading the sender list…");
}
QString SettingsTexts::invalidSenderTitle() {
    return tr("Invalid MQTT sender");
}
QString SettingsTexts::invalidSenderText() {
    return tr("Select a registered MQTT sender name.");
}
QString SettingsTexts::implausibleSenderText(int maxLength) {
    // The limit comes from the caller, so the wording holds no number to keep in step: 64 gives
    // "at most 64 characters".
    return tr("A sender name has at most %1 characters and no control characters.").arg(maxLength);
}
QString SettingsTexts::relayNotConfiguredTitle() {
    return tr("Internet relay not set up");
}
QString SettingsTexts::relayNotConfiguredText() {
    // The adjacent pieces form one key, so a change in either piece changes the key. RelayHost and
    // [Deployment] are names in the settings file and must stay untranslated.
    return tr(
        "A sender can be followed over the internet only when a relay host is set. Set RelayHost "
        "in the [Deployment] group of the settings file, or use the local network.");
}
QString SettingsTexts::tcpPort() {
    // The bounds are written out here and again in portOutOfRange; a change of range has to touch
    // both texts and their translations.
    return tr("TCP port (0..65535)");
}
QString SettingsTexts::portOutOfRange() {
    return tr("Port must be between 0 and 65535.");
}
QString SettingsTexts::left() {
    return tr("Left");
}
QString SettingsTexts::top() {
    return tr("Top");
}
QString SettingsTexts::right() {
    return tr("Right");
}
QString SettingsTexts::bottom() {
    return tr("Bottom");
}
QString SettingsTexts::marginsOutOfRange(int limit) {
    // Zero and the limit itself are both allowed by this wording: 500 gives "from 0 to 500".
    return tr("Margins must be numbers from 0 to %1.").arg(QString::number(limit));
}
QString SettingsTexts::borderToClip() {
    return tr("Margins from controller (Border2Clip)");
}
QString SettingsTexts::mirror() {
    return tr("Mirror");
}
QString SettingsTexts::rotation() {
    return tr("Rotation");
}
QString SettingsTexts::serverColorsSwitch() {
    // The "switch" disambiguation belongs to the key; dropping it would ask for a different entry.
    return tr("Server colors", "switch");
}
QString SettingsTexts::serverColorsHelp() {
    return tr("If disabled, local colors are used.");
}
QString SettingsTexts::showHighlight() {
    return tr("Show highlight");
}
QString SettingsTexts::showChords() {
    return tr("Show chords");
}
QString SettingsTexts::showNotation() {
    return tr("Show notation");
}
QString SettingsTexts::scrollableProjection() {
    return tr("Scrollable projection");
}
QString SettingsTexts::scrollableHelp() {
    return tr("If turned off, text is auto-sized to fit the projection area.");
}
QString SettingsTexts::keepStartupLogo() {
    return tr("Startup logo when disconnected");
}
QString SettingsTexts::keepStartupLogoHelp() {
    return tr("If internet or local network connection is lost, show the logo screen again until "
              "connection is restored.");
}
QString SettingsTexts::backgroundColor() {
    return tr("Background color");
}
QString SettingsTexts::textColor() {
    return tr("Text color");
}
QString SettingsTexts::blankColor() {
    return tr("Blank color");
}
QString SettingsTexts::highlightColor() {
    return tr("Highlight color");
}
QString SettingsTexts::change() {
    return tr("Change");
}
QString SettingsTexts::colorPicker() {
    return tr("Color picker");
}
QString SettingsTexts::serverColorsInUse() {
    // Quotes two other labels, serverColorsSwitch and projectionFiltersTitle. Renaming either one,
    // in English or in a translation, means changing this text too.
    return tr("The sender's colors are in use. Turn off Server colors under Projection filters to "
              "change these.");
}
QString SettingsTexts::autoStart() {
    return tr("Auto start");
}
QString SettingsTexts::autoStartHelp() {
    return tr("Starts Lanternix when this user logs in to the desktop.");
}
QString SettingsTexts::projectionScreen() {
    return tr("Projection screen");
}
QString SettingsTexts::projectionScreenHelp() {
    // WxH+X+Y is shown literally, not filled in. An entry such as 1920x1080+1280+0 means a
    // rectangle 1920 wide and 1080 high, placed 1280 to the right of the desktop's origin and 0
    // below it.
    return tr("The screen's number or name, or WxH+X+Y for that rectangle of the desktop. "
              "Empty: the last screen. A screen that is not plugged in is waited for.");
}
QString SettingsTexts::lastScreen() {
    // Names what the help above says an empty projection screen setting means.
    return tr("Last screen");
}
QString SettingsTexts::stageScreen() {
    return tr("Musicians' screen");
}
QString SettingsTexts::stageScreenHelp() {
    // [Stage] is the group's name in the settings file, so a translation has to leave it as it is.
    return tr("A second screen that shows the projection with the [Stage] settings of the "
              "settings file, for example with chords for the band. Empty: none.");
}
QString SettingsTexts::noStageScreen() {
    // For this screen an empty setting means no screen at all, unlike the projection screen, where
    // it means the last one.
    return tr("None");
}
QString SettingsTexts::screensNow(const QString& screens) {
    // Takes the list as one ready text; joining the names is up to the caller.
    return tr("Screens now: %1").arg(screens);
}
QString SettingsTexts::autostartNotSetTitle() {
    return tr("Auto start not set");
}
QString SettingsTexts::autostartNotWritten(const QString& path) {
    // Written and removed have a full sentence each, rather than one sentence with the verb
    // inserted, because other languages may need a different word order or ending.
    return tr("The settings are saved, but the entry that starts the program at login (%1) "
              "could not be written. The log says why.")
        .arg(path);
}
QString SettingsTexts::autostartNotRemoved(const QString& path) {
    // The path is inserted once and not searched for markers afterwards, so a percent sign in it
    // is shown unchanged.
    return tr("The settings are saved, but the entry that starts the program at login (%1) "
              "could not be removed. The log says why.")
        .arg(path);
}
QString SettingsTexts::interfaceLanguage() {
    return tr("User interface language");
}
QString SettingsTexts::systemDefault() {
    return tr("System default");
}
QString SettingsTexts::english() {
    // The language names are translated like the other texts, so they appear in the current
    // interface language and not each in its own.
    return tr("English");
}
QString SettingsTexts::hungarian() {
    return tr("Hungarian");
}
QString SettingsTexts::remoteShutdown() {
    return tr("Remote shutdown");
}
QString SettingsTexts::remoteShutdownHelp() {
    // epStop and epShutdown are command names and stay the same in each language.
    return tr("When enabled, remote epStop and epShutdown commands can stop the program.");
}
QString SettingsTexts::exit() {
    return tr("Exit");
}
QString SettingsTexts::shutdown() {
    return tr("Shutdown");
}
QString SettingsTexts::enableCamera() {
    return tr("Enable camera stream");
}
QString SettingsTexts::enableCameraHelp() {
    return tr("When enabled, the controller can request the camera feed. Camera access permission "
              "is required.");
}
QString SettingsTexts::cameraSource() {
    return tr("Camera source");
}
QString SettingsTexts::noCameraFound() {
    return tr("No camera found");
}
QString SettingsTexts::noCameraHelp() {
    // The advice to refresh points to the action labelled by refreshDevices, so the two should
    // keep matching words.
    return tr("The system reports no camera. Connect one and refresh the list.");
}
QString SettingsTexts::refreshDevices() {
    return tr("Refresh devices");
}
QString SettingsTexts::loadingDevices() {
    return tr("Looking for cameras…");
}
QString SettingsTexts::notStoredTitle() {
    return tr("Settings not stored");
}
QString SettingsTexts::notStoredText(const QString& reason) {
    // The reason goes on a line of its own after the break. A translation without the %1 marker
    // would lose it, since there would be nowhere to insert the text.
    return tr("The new settings are in effect now, but they could not be written to the settings "
              "file and will be lost when the program restarts.\n%1")
        .arg(reason);
}

} // namespace lanternix
