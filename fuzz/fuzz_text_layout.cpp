// Any verse, any display parameters and any surface size lay out and paint: no crash, no read
// out of bounds, and every number drawn or measured is finite.
//
// The input's last bytes choose the parameters and the surface; the rest is the text, UTF-8 with
// markup, its first line the title. Most runs share the program's layout caches, so entries of
// earlier inputs are found again; now and then a run starts from fresh ones.
#include "render/canvas.h"
#include "render/projector_painter.h"
#include "support/render_fuzz.h"

#include <QGuiApplication>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>

using namespace lumora;

namespace {

// Larger inputs add nothing new to the layout and make single runs slow.
constexpr size_t kMaxInput = 2048;

quint32 pickFontSize(FuzzedDataProvider& in) {
    static constexpr quint32 sizes[] = {0, 1, 7, 8, 9, 20, 80, 200, 4096, 0xFFFFFFFFu};
    return in.ConsumeBool() ? in.PickValueInArray(sizes) : in.ConsumeIntegral<quint32>();
}

quint32 pickSmallOrAny(FuzzedDataProvider& in, quint32 usual) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return 0;
    case 1:
        return usual;
    case 2:
        return in.ConsumeIntegralInRange<quint32>(0, 1000);
    default:
        return in.ConsumeIntegral<quint32>();
    }
}

QSizeF pickSize(FuzzedDataProvider& in) {
    static constexpr QSize sizes[] = {{0, 0}, {1, 1}, {3, 2}, {40, 30}, {320, 240}, {1920, 1080}};
    if (in.ConsumeBool())
        return QSizeF(in.PickValueInArray(sizes));
    return QSizeF(in.ConsumeIntegralInRange(0, 4000), in.ConsumeIntegralInRange(0, 4000));
}

ProjectionGlobals pickGlobals(FuzzedDataProvider& in) {
    ProjectionGlobals g;
    g.projecting = true;
    g.fontSize = pickFontSize(in);
    g.titleSize = pickSmallOrAny(in, 10);
    g.spacing100 = pickSmallOrAny(in, 100);
    g.leftIndent = pickSmallOrAny(in, 2);
    g.hCenter = in.ConsumeBool();
    g.vCenter = in.ConsumeBool();
    g.autoResize = in.ConsumeBool();
    g.useAkkord = in.ConsumeBool();
    g.akkordArany = pickSmallOrAny(in, 100);
    g.akkordNotation = in.ConsumeIntegralInRange(-1, 3);
    g.akkordOptionalSeventh = in.ConsumeBool();
    g.akkordMinorAsDash = in.ConsumeBool();
    g.wordToHighlight = pickSmallOrAny(in, 3);
    g.boldText = in.ConsumeBool();
    g.hideTitle = in.ConsumeBool();
    return g;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    lanternix::fuzz::startGuiApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, std::min(size, kMaxInput));
    const ProjectionGlobals globals = pickGlobals(in);
    const QSizeF surface = pickSize(in);
    const bool fresh = in.ConsumeIntegralInRange(0, 7) == 0;
    AppSettings settings;
    settings.receiverUseAkkord = in.ConsumeBool() || in.ConsumeBool();

    const std::string bytes = in.ConsumeRemainingBytesAsString();
    QStringList lines =
        QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).split(QLatin1Char('\n'));
    const QString title = lines.takeFirst();
    const TextFrame frame{RecTextRecord{QStringLiteral("1"), title, lines}};

    std::unique_ptr<QtTextMeasurer> measurer;
    std::unique_ptr<TextLayoutCaches> caches;
    if (fresh) {
        measurer = std::make_unique<QtTextMeasurer>();
        caches = std::make_unique<TextLayoutCaches>();
    }
    const ProjectorPainter painter(frame, globals, settings, QString(), QString(), measurer.get(),
                                   caches.get());
    RecordingCanvas canvas;
    painter.paint(canvas, surface);
    const double height = painter.measureRequiredHeight(surface);
    if (!std::isfinite(height) || height < 0 || !lanternix::fuzz::allFinite(canvas.operations()))
        std::abort();
    return 0;
}
