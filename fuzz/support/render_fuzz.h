#pragma once

// What the fuzz targets that lay out and paint share. Included by exactly one source file of
// each such target, since it defines the leak checker's suppressions.

#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>

namespace lanternix::fuzz {

// No recorded number outside the drawn texts reads "nan" or "inf".
inline bool allFinite(const QStringList& operations) {
    static const QRegularExpression quotedText(QStringLiteral(R"("(?:[^"\\]|\\.)*")"));
    static const QRegularExpression notFinite(QStringLiteral(R"((^|[\s,=])-?(nan|inf)\b)"));
    for (QString op : operations)
        if (op.remove(quotedText).contains(notFinite))
            return false;
    return true;
}

// Text layout needs the fonts of a GUI application; one lives for the whole run.
inline void startGuiApplication(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

} // namespace lanternix::fuzz

// fontconfig keeps what it allocated while matching fonts without a reference the leak checker
// can see; the leaks these targets look for are ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
