#pragma once

#include "core/model/color.h"

#include <QLatin1String>
#include <QString>
#include <optional>

class QDebug;

namespace lumora {

// The receiver's local settings: how to receive, how to fit the picture to the screen, which of
// the sender's display parameters to obey, and the interface language. A plain value: change a
// copy and hand the whole record back.
struct AppSettings {
    static constexpr Color defaultBkColor = colors::black;
    static constexpr Color defaultTxtColor = colors::white;
    static constexpr Color defaultBlankColor = colors::black;
    static constexpr Color defaultHiColor = colors::cyan;
    static constexpr QLatin1String defaultRelayPassword{"plinthowl42"};

    int port = 1024;
    bool boot = false;
    bool remoteShutdownEnabled = false;
    bool borderToClip = false;
    double clipL = 0.0;
    double clipT = 0.0;
    double clipR = 0.0;
    double clipB = 0.0;
    bool mirror = false;
    // Kept as stored; the painter reduces it modulo 4.
    int rotateQuarterTurns = 0;
    // The camera fields live only for one run of the program: every start has the camera off.
    bool cameraStreamEnabled = false;
    std::optional<QString> cameraStreamDeviceId;
    QString mqttUser;
    bool projAutoSize = true;
    QString appLanguage;
    bool receiverUseServerColors = true;
    bool receiverShowHighlight = true;
    bool receiverUseAkkord = true;
    bool receiverUseKotta = true;
    bool receiverKeepStartupLogo = true;
    // The screens the windows go to, each as the command line's --screen takes it (a number, a
    // name or WxH+X+Y): the projection's, empty for the last screen; the musicians', empty for
    // none.
    QString screen;
    QString stageScreen;
    // Unset means the default colour; read them through the effective accessors below.
    std::optional<Color> bkColor;
    std::optional<Color> txtColor;
    std::optional<Color> blankColor;
    std::optional<Color> hiColor;
    // Secret: never logged and never shown on screen.
    QString relayPassword{defaultRelayPassword};

    // The relay channel is fixed in this system; it is not a field, so a copy cannot change it.
    static QString mqttChannel() { return QStringLiteral("1"); }

    Color effectiveBkColor() const { return bkColor.value_or(defaultBkColor); }
    Color effectiveTxtColor() const { return txtColor.value_or(defaultTxtColor); }
    Color effectiveBlankColor() const { return blankColor.value_or(defaultBlankColor); }
    Color effectiveHiColor() const { return hiColor.value_or(defaultHiColor); }

    // One line for the log, every field except the relay password.
    QString describe() const;

    // An unset colour equals its default: no reader can tell the two apart.
    friend bool operator==(const AppSettings& a, const AppSettings& b);
};

QDebug operator<<(QDebug debug, const AppSettings& settings);

} // namespace lumora
