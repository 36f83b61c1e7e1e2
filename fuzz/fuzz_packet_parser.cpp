// The stream parser fed in chunks whose sizes come from the input itself, skipping the payloads
// of one type that the input names; every packet it returns must be a whole frame whose payload
// length is within the limit, and a skipped type's payload is never kept.
#include "core/wire/projection_packet.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small reservation keeps the sanitizer's large allocations from dominating the run.
    lumora::ProjectionPacketParser parser(4096);
    if (size == 0)
        return 0;
    const int skipped = data[0];
    parser.skipPayloadOf(skipped);
    size_t at = 1;
    while (at < size) {
        const size_t chunk = 1 + data[at] % 64;
        const size_t take = chunk < size - at ? chunk : size - at;
        for (const auto& p : parser.addChunk(
                 QByteArrayView(reinterpret_cast<const char*>(data) + at, qsizetype(take)))) {
            if (p.payload.size() > qsizetype(lumora::kMaxPacketPayload) || p.type < 0 ||
                p.type > 255 || p.skippedLength > lumora::kMaxPacketPayload)
                std::abort();
            if (p.type == skipped && !p.payload.isEmpty())
                std::abort();
            if (p.type != skipped && p.skippedLength != 0)
                std::abort();
        }
        if (parser.bufferedBytes() > qsizetype(size) + lumora::kPacketHeaderSize)
            std::abort();
        at += take;
        if (data[at - 1] == 0xFF)
            parser.clear();
    }
    return 0;
}
