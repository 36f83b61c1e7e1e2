#pragma once

#include "core/model/app_settings.h"
#include "services/camera_devices.h"

#include <QString>
#include <array>
#include <optional>
#include <variant>

namespace lanternix {

// The sections of the settings screen, in the order their tiles are shown.
enum class SettingsSection {
    Internet,
    LocalNetwork,
    ProjectionImage,
    ProjectionFilters,
    LocalColors,
    General,
    SystemActions,
    Camera,
};
inline constexpr std::array kSettingsSections{
    SettingsSection::Internet,        SettingsSection::LocalNetwork,
    SettingsSection::ProjectionImage, SettingsSection::ProjectionFilters,
    SettingsSection::LocalColors,     SettingsSection::General,
    SettingsSection::SystemActions,   SettingsSection::Camera,
};

// The four local colours, in the order the colour section lists them.
enum class LocalColor { Background, Text, Blank, Highlight };

// What the settings screen edits: a working copy of the settings, with the texts of the fields
// as typed. Nothing here reaches the controller; `toSettings` builds what Save hands over.
struct SettingsDraft {
    // Clip margins beyond this many logical pixels would leave nothing of any screen to project on.
    static constexpr int kMaxClip = 10000;
    // A sender's name is a part of the relay's topics and a line in the directory: longer than
    // this it is no name anyone registered.
    static constexpr int kMaxSenderLength = 64;

    QString search;
    QString portText;
    // Left, top, right, bottom.
    std::array<QString, 4> clipTexts;
    QString senderText;
    // Local network (TCP server) rather than the internet relay.
    bool localNetworkMode = true;
    bool senderWasNonEmpty = false;
    bool borderToClip = false;
    bool mirror = false;
    bool boot = false;
    bool remoteShutdownEnabled = false;
    int rotateQuarterTurns = 0;
    bool receiverUseServerColors = true;
    bool receiverShowHighlight = true;
    bool receiverUseAkkord = true;
    bool receiverUseKotta = true;
    bool receiverKeepStartupLogo = true;
    bool cameraStreamEnabled = false;
    std::optional<QString> cameraStreamDeviceId;
    bool scrollable = false;
    // "", "en" or "hu".
    QString language;
    // The screens as typed, each what the command line's --screen takes: empty is the last
    // screen for the projection, and no musicians' screen.
    QString screenText;
    QString stageScreenText;
    lumora::Color bkColor;
    lumora::Color txtColor;
    lumora::Color blankColor;
    lumora::Color hiColor;

    static SettingsDraft from(const lumora::AppSettings& settings);

    // The sender text as typed: emptying it switches to the local network, a first character
    // back to the relay; otherwise the mode stays.
    void setSenderText(const QString& text);
    // The two switches: each empties the sender text when it selects the local network.
    void setInternetRelay(bool on);
    void setLocalNetwork(bool on);

    lumora::Color color(LocalColor which) const;
    void setColor(LocalColor which, lumora::Color color);

    // The camera list as loaded: an unknown or unset device becomes the first one listed.
    void adoptCameraDevices(const QList<lumora::CameraDevice>& devices);

    // The relay user that Save would store: none in local-network mode.
    QString trimmedSender() const { return localNetworkMode ? QString() : senderText.trimmed(); }
};

// Why the fields cannot be saved as they are.
enum class DraftProblem { PortOutOfRange, ClipOutOfRange };

// The numbers of the text fields, read as Save reads them: a text that is no number keeps the
// old value; a number that the receiver cannot use is a problem to show.
struct DraftNumbers {
    int port = 0;
    std::array<double, 4> clip{};
};
std::variant<DraftNumbers, DraftProblem> readDraftNumbers(const SettingsDraft& draft,
                                                          const lumora::AppSettings& base);

// The port a text names: the number, or none for a text that is no whole number. A number out of
// the int range reads as that (out of range) rather than as no number.
std::optional<qint64> readPort(const QString& text);
// A clip margin: a finite decimal number, or none.
std::optional<double> readClip(const QString& text);

// The settings Save hands over: `base` with every field of the draft, the given numbers and
// relay user, and the fixed channel.
lumora::AppSettings toSettings(const SettingsDraft& draft, const lumora::AppSettings& base,
                               const DraftNumbers& numbers, const QString& relayUser);

bool isSupportedLanguage(const QString& code);
QString languageLabel(const QString& code);
// "#RRGGBB", upper case.
QString shortColorHex(lumora::Color color);
// Black text reads on a colour whose relative luminance is above one half; white otherwise.
bool prefersDarkText(lumora::Color color);
QString cameraDeviceLabel(int index, const lumora::CameraDevice& device);
// A text from outside (a typed or listed name) as one line fit to show: control characters
// become visible replacements.
QString displayable(const QString& text);
// Whether a (trimmed) sender name can be a relay sender's at all: at most kMaxSenderLength
// characters, none of them a control character. Only such a name is looked up.
bool isPlausibleSenderName(const QString& name);

QString sectionTitle(SettingsSection section);
QString sectionKeywords(SettingsSection section);
// One line of the section's current values; the local network adds the device address below.
QString sectionSummary(SettingsSection section, const SettingsDraft& draft);
// The query trimmed and lower-cased, found as one piece in the section's keywords.
bool sectionMatches(SettingsSection section, const QString& search);

// The 24 colours the picker offers, in order.
extern const std::array<lumora::Color, 24> kPickerColors;

} // namespace lanternix
