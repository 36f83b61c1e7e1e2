// Frame parser throughput against a plain copy of the same bytes, and its cost per frame as the
// number of frames in one chunk grows.

#include "core/wire/projection_packet.h"
#include "support/ratio_reporter.h"

#include <cstdio>
#include <cstring>

using namespace lumora;

namespace {

// One payload fills 16 chunks, but every frame also carries a header. Frame borders therefore
// drift away from chunk borders, and the parser has to join frames across chunks.
constexpr qsizetype kLargePayload = 1024 * 1024;
constexpr qsizetype kChunk = 64 * 1024;
constexpr int kFramesPerStream = 8;

QByteArray largeFrameStream() {
    QByteArray payload(kLargePayload, 'p');
    QByteArray stream;
    for (int i = 0; i < kFramesPerStream; ++i)
        stream += encodeProjectionPacket(2, payload);
    return stream;
}

void BM_ParserLargeFrames(benchmark::State& state) {
    const QByteArray stream = largeFrameStream();
    for (auto _ : state) {
        // A fresh parser for each pass, so no partial data is carried over from the pass before.
        ProjectionPacketParser parser;
        size_t frames = 0;
        // The last chunk is usually shorter, and the minimum keeps the slice inside the stream.
        // Many calls complete no frame and add 0.
        for (qsizetype at = 0; at < stream.size(); at += kChunk)
            frames += parser
                          .addChunk(QByteArrayView(stream).sliced(
                              at, std::min(kChunk, stream.size() - at)))
                          .size();
        // Checks the parser's work as well as its speed: a pass that loses frames is reported as
        // an error instead of a fast result.
        if (frames != kFramesPerStream)
            state.SkipWithError("lost frames");
        benchmark::DoNotOptimize(frames);
    }
    // The basis of the bytes-per-second figure that main() compares with the copy.
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_ParserLargeFrames);

// The floor: the same bytes copied chunk by chunk into one payload-sized buffer per frame.
void BM_MemcpyLargeFrames(benchmark::State& state) {
    const QByteArray stream = largeFrameStream();
    for (auto _ : state) {
        for (int f = 0; f < kFramesPerStream; ++f) {
            // The buffer holds a whole frame, header included, so frame f starts at f times its
            // size. It is allocated per frame, as part of the floor, but left uninitialised so
            // that no extra fill is timed.
            QByteArray target(kLargePayload + kPacketHeaderSize, Qt::Uninitialized);
            const char* from = stream.constData() + f * target.size();
            for (qsizetype at = 0; at < target.size(); at += kChunk)
                std::memcpy(target.data() + at, from + at,
                            size_t(std::min(kChunk, target.size() - at)));
            benchmark::DoNotOptimize(target.data());
            // Together with the line above, this makes the compiler treat the copied bytes as
            // used, so the copy cannot be dropped.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_MemcpyLargeFrames);

void BM_ParserSmallFramesOneChunk(benchmark::State& state) {
    const auto count = state.range(0);
    QByteArray stream;
    const QByteArray one = encodeProjectionPacket(0, QByteArray(16, 's'));
    // The stream is built once, outside the timed loop, with its full size reserved up front.
    stream.reserve(one.size() * count);
    for (int64_t i = 0; i < count; ++i)
        stream += one;
    for (auto _ : state) {
        ProjectionPacketParser parser;
        // All frames arrive in a single call. If the parser moved the remaining bytes after each
        // frame, the cost would grow with the square of the count.
        const auto packets = parser.addChunk(stream);
        if (qsizetype(packets.size()) != count)
            state.SkipWithError("lost frames");
        benchmark::DoNotOptimize(packets.data());
    }
}
// The arguments become part of the benchmark names, and main() looks the results up as "/10000"
// and "/100000".
BENCHMARK(BM_ParserSmallFramesOneChunk)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double parser = reporter.figure("BM_ParserLargeFrames").bytesPerSecond;
    const double copy = reporter.figure("BM_MemcpyLargeFrames").bytesPerSecond;
    const double small10k =
        reporter.figure("BM_ParserSmallFramesOneChunk/10000").nanosecondsPerIteration;
    const double small100k =
        reporter.figure("BM_ParserSmallFramesOneChunk/100000").nanosecondsPerIteration;
    std::printf("\n");
    // A figure without a positive value, as when a filter leaves a benchmark out, prints no line
    // and is never divided by.
    if (parser > 0 && copy > 0)
        std::printf("parser on 1 MiB frames in 64 KiB chunks vs memcpy: %.2fx (floor 0.50x)\n",
                    parser / copy);
    // Ten times the frames: 1 ms against 10 ms prints 10.0x, while quadratic growth would come
    // near 100x.
    if (small10k > 0 && small100k > 0)
        std::printf("100,000 small frames vs 10,000 in one chunk: %.1fx the time (linear is 10x, "
                    "ceiling about 10x)\n",
                    small100k / small10k);
    benchmark::Shutdown();
    return 0;
}
