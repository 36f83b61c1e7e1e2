#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSize>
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

// As above, with one offscreen screen of each size, side by side in the order given, for a
// benchmark that shows the program on each in turn.
inline bool useOffscreenScreens(const QTemporaryDir& dir, const QList<QSize>& sizes) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return true;
    QByteArray screens;
    int x = 0;
    for (const QSize& size : sizes) {
        if (!screens.isEmpty())
            screens += ", ";
        screens += QStringLiteral(R"({"name": "%1x%2", "x": %3, "y": 0, "width": %1, )"
                                  R"("height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, )"
                                  R"("dpr": 1})")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(x)
                       .toUtf8();
        x += size.width();
    }
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(R"({"screens": [)" + screens + "]}");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    return true;
}

} // namespace lanternix::bench
