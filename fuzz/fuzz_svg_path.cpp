// Any "d" attribute: the path reader ends, starts every outline with its first step, and turns
// each command into a bounded number of steps (an arc into at most four curves).
#include "core/chant/svg_path.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

using namespace lumora;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString d =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const SvgPath path = parseSvgPath(d);
    check(qsizetype(path.elements.size()) <= 4 * (d.size() + 1));
    path.controlPointBounds();
    SvgAffine::parse(d);
    return 0;
}
