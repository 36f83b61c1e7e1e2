// Any text read as an engraved row: the reader ends, keeps no more operations than tags, and
// every operation's bounds can be taken and united.
#include "core/chant/tonarix_svg.h"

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
    const QString svg =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const TonarixSvgRead read = readTonarixSvg(svg, TonarixTextStyle{20.0, false, false, false});
    check(read.document.has_value() != !read.error.isEmpty());
    if (!read.document)
        return 0;
    check(qsizetype(read.document->ops.size()) <= svg.count(QLatin1Char('<')));
    std::optional<SvgRect> ink;
    for (const TonarixSvgOp& op : read.document->ops) {
        std::visit(
            [&](const auto& shape) {
                using T = std::decay_t<decltype(shape)>;
                if constexpr (std::is_same_v<T, SvgTextOp>)
                    check(!shape.runs.empty());
                else
                    uniteInk(ink, op.matrix, svgLocalBounds(shape));
            },
            op.shape);
    }
    return 0;
}
