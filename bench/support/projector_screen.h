#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace lanternix::bench {

// Without a display the program runs offscreen, on one 1920 x 1080 screen of projector size,
// described in a file inside `dir`. Call before the application object exists; false when the
// file cannot be written. With a display (QT_QPA_PLATFORM set to another platform) nothing
// changes.
inline bool useProjectorSizedOffscreenScreen(const QTemporaryDir& dir) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return true;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(R"({"screens": [{"name": "projector", "x": 0, "y": 0, "width": 1920,)"
               R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    return true;
}

} // namespace lanternix::bench
