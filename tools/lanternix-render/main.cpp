// lanternix-render: draws what the projection window would show into a PNG, without a display.

#include "render_tool.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    // Renders are made on machines without a display; a platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return lanternix::render::run(app.arguments().mid(1));
}
