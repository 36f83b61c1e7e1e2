// Any text frame: the chant marker found or not, the source cut out, its lyrics read as plain
// text; the reading never fails and never leaves white space at an edge or doubled.
#include "core/chant/tonarix_source.h"

#include <cstdint>
#include <cstdlib>

using namespace lumora;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkPlain(const QString& text) {
    check(text == text.trimmed());
    check(!text.contains(QStringLiteral("  ")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QStringList lines = input.split(QLatin1Char('\n'));
    const std::optional<QString> source = TonarixSource::extract(lines);
    if (source) {
        check(source->size() <= input.size());
        for (const QString& line : TonarixSource::lyricLines(*source)) {
            check(!line.isEmpty());
            checkPlain(line);
        }
        TonarixSource::setsOption(*source, QStringLiteral("hideRepeatClef"));
    }
    checkPlain(TonarixSource::plainText(input));
    return 0;
}
