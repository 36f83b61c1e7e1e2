#include <QGuiApplication>
#include <gtest/gtest.h>

// Fonts and text layout need a GUI application object, so this main takes the place of the
// shared core-only one (an object's main is linked before the library's is ever looked for).
int main(int argc, char** argv) {
    // Rendering tests never need a display, also when ctest lists them without its environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
