// Any string parses into a line; every token is a real word or a placeholder carrying something,
// and a space after a token always comes with a break opportunity.
#include "core/text/line_markup.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const lumora::WordToken& w : lumora::parseOneLine(line).words) {
        if (w.text.trimmed().isEmpty() && !w.isControlPlaceholder())
            std::abort();
        if (w.addSpaceAfter && !w.addBreakAfter)
            std::abort();
        if ((w.chord && w.chord->isEmpty()) || (w.kotta && w.kotta->isEmpty()))
            std::abort();
    }
    return 0;
}
