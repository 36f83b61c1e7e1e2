// Any payload decodes to a record; a short or odd one falls back, never fails.
#include "core/wire/records.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = lumora::RecImageRecord::fromBytes(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    (void)record;
    return 0;
}
