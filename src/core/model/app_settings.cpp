#include "core/model/app_settings.h"

#include <QDebug>
#include <QStringList>

namespace lumora {

namespace {

// Padding to eight digits keeps the alpha byte visible when it is 0: argb 0x0000FFFF gives
// "0x0000FFFF". Only the digits are upper-cased, so the x stays small.
QString hexColor(Color color) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(color.argb, 8, 16, QLatin1Char('0')).toUpper();
}

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString AppSettings::describe() const {
    const QStringList parts{
        QStringLiteral("port=%1").arg(port),
        QStringLiteral("boot=") + flag(boot),
        QStringLiteral("remoteShutdownEnabled=") + flag(remoteShutdownEnabled),
        QStringLiteral("borderToClip=") + flag(borderToClip),
        QStringLiteral("clip=(%1, %2, %3, %4)").arg(clipL).arg(clipT).arg(clipR).arg(clipB),
        QStringLiteral("mirror=") + flag(mirror),
        QStringLiteral("rotateQuarterTurns=%1").arg(rotateQuarterTurns),
        QStringLiteral("cameraStreamEnabled=") + flag(cameraStreamEnabled),
        QStringLiteral("cameraStreamDeviceId=") +
            (cameraStreamDeviceId ? quoted(*cameraStreamDeviceId) : QStringLiteral("none")),
        QStringLiteral("mqttUser=") + quoted(mqttUser),
        QStringLiteral("mqttChannel=") + quoted(mqttChannel()),
        QStringLiteral("projAutoSize=") + flag(projAutoSize),
        QStringLiteral("appLanguage=") + quoted(appLanguage),
        QStringLiteral("receiverUseServerColors=") + flag(receiverUseServerColors),
        QStringLiteral("receiverShowHighlight=") + flag(receiverShowHighlight),
        QStringLiteral("receiverUseAkkord=") + flag(receiverUseAkkord),
        QStringLiteral("receiverUseKotta=") + flag(receiverUseKotta),
        QStringLiteral("receiverKeepStartupLogo=") + flag(receiverKeepStartupLogo),
        QStringLiteral("screen=") + quoted(screen),
        QStringLiteral("stageScreen=") + quoted(stageScreen),
        QStringLiteral("bkColor=") + hexColor(effectiveBkColor()),
        QStringLiteral("txtColor=") + hexColor(effectiveTxtColor()),
        QStringLiteral("blankColor=") + hexColor(effectiveBlankColor()),
        QStringLiteral("hiColor=") + hexColor(effectiveHiColor()),
    };
    return QStringLiteral("AppSettings(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

bool operator==(const AppSettings& a, const AppSettings& b) {
    return a.port == b.port && a.boot == b.boot &&
           a.remoteShutdownEnabled == b.remoteShutdownEnabled && a.borderToClip == b.borderToClip &&
           a.clipL == b.clipL && a.clipT == b.clipT && a.clipR == b.clipR && a.clipB == b.clipB &&
           a.mirror == b.mirror && a.rotateQuarterTurns == b.rotateQuarterTurns &&
           a.cameraStreamEnabled == b.cameraStreamEnabled &&
           a.cameraStreamDeviceId == b.cameraStreamDeviceId && a.mqttUser == b.mqttUser &&
           a.projAutoSize == b.projAutoSize && a.appLanguage == b.appLanguage &&
           a.receiverUseServerColors == b.receiverUseServerColors &&
           a.receiverShowHighlight == b.receiverShowHighlight &&
           a.receiverUseAkkord == b.receiverUseAkkord && a.receiverUseKotta == b.receiverUseKotta &&
           a.receiverKeepStartupLogo == b.receiverKeepStartupLogo && a.screen == b.screen &&
           a.stageScreen == b.stageScreen && a.effectiveBkColor() == b.effectiveBkColor() &&
           a.effectiveTxtColor() == b.effectiveTxtColor() &&
           a.effectiveBlankColor() == b.effectiveBlankColor() &&
           a.effectiveHiColor() == b.effectiveHiColor() && a.relayPassword == b.relayPassword;
}

QDebug operator<<(QDebug debug, const AppSettings& settings) {
    // noquote() stops QDebug from quoting the line and escaping the quotes already in it; the
    // saver restores the caller's stream settings on return.
    QDebugStateSaver saver(debug);
    debug.noquote() << settings.describe();
    return debug;
}

} // namespace lumora
