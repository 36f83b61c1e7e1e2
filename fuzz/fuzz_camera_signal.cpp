// A camera message either decodes or gives an error; a decoded one survives its own encoding.
#include "core/wire/camera_signaling.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto result = lumora::decodeCameraSignal(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (result) {
        const auto again = lumora::decodeCameraSignal(lumora::encodeCameraSignal(*result.signal));
        if (!again || !(*again.signal == *result.signal))
            std::abort();
    } else if (result.error.isEmpty()) {
        std::abort();
    }
    return 0;
}
