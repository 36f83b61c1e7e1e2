// Any verse with notation, at any size and with any notation scale, lays out and paints: no
// crash, no read out of bounds, and every number drawn or measured is finite.
//
// The input's last bytes choose the display parameters and the surface (all-zero bytes give
// notation on, font size 44, notation scale 100 and a 1920 x 1080 surface). Then either the rest
// is the verse itself, UTF-8 with markup and its first line the title, as a sender writes it; or
// the rest builds the verse: lines of syllables whose notation payloads are made of command
// letters and arguments the program knows, now and then of any character. The glyph images are
// loaded first, so glyphs are drawn as on the projector.
#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"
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
    static constexpr quint32 sizes[] = {44, 0, 1, 8, 9, 20, 80, 200, 4096, 0xFFFFFFFFu};
    const quint8 choice = in.ConsumeIntegral<quint8>();
    if (choice < 240)
        return sizes[choice % std::size(sizes)];
    return in.ConsumeIntegral<quint32>();
}

// Notation scale in percent: the usual 100 first, then the extremes the gap is clamped from.
quint32 pickKottaArany(FuzzedDataProvider& in) {
    static constexpr quint32 scales[] = {100, 0, 1, 50, 70, 250, 100000};
    const quint8 choice = in.ConsumeIntegral<quint8>();
    if (choice < 240)
        return scales[choice % std::size(scales)];
    return in.ConsumeIntegral<quint32>();
}

quint32 pickSmallOrAny(FuzzedDataProvider& in, quint32 usual) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return usual;
    case 1:
        return 0;
    case 2:
        return in.ConsumeIntegralInRange<quint32>(0, 1000);
    default:
        return in.ConsumeIntegral<quint32>();
    }
}

QSizeF pickSize(FuzzedDataProvider& in) {
    static constexpr QSize sizes[] = {{1920, 1080}, {0, 0},     {1, 1},    {3, 2},
                                      {40, 30},     {320, 240}, {960, 300}};
    const quint8 choice = in.ConsumeIntegral<quint8>();
    if (choice < 240)
        return QSizeF(sizes[choice % std::size(sizes)]);
    return QSizeF(in.ConsumeIntegralInRange(0, 4000), in.ConsumeIntegralInRange(0, 4000));
}

ProjectionGlobals pickGlobals(FuzzedDataProvider& in) {
    ProjectionGlobals g;
    g.projecting = true;
    g.useKotta = in.ConsumeIntegralInRange(0, 7) != 7;
    g.fontSize = pickFontSize(in);
    g.kottaArany = pickKottaArany(in);
    g.inverzKotta = in.ConsumeBool();
    g.hCenter = in.ConsumeBool();
    g.autoResize = !in.ConsumeBool();
    g.vCenter = in.ConsumeBool();
    g.hideTitle = in.ConsumeBool();
    g.boldText = in.ConsumeBool();
    g.useAkkord = in.ConsumeBool();
    g.titleSize = pickSmallOrAny(in, 10);
    g.spacing100 = pickSmallOrAny(in, 100);
    g.leftIndent = pickSmallOrAny(in, 2);
    g.wordToHighlight = pickSmallOrAny(in, 3);
    // Any background, and so any ink for inverted notation: zero bytes give opaque black.
    g.bkColor = Color{0xFF000000u ^ in.ConsumeIntegral<quint32>()};
    return g;
}

// The command letters and, for each, the arguments it knows; a space and "x" stand for the
// arguments that mean "anything else".
struct Letter {
    char letter;
    const char* arguments;
};
constexpr Letter kLetters[] = {
    {'k', "GF12345abcdefghix "},
    {'e', "0123456789x"},
    {'E', "0123456789x"},
    {'u', "234567"},
    {'U', "23684"},
    {'m', "0kKbB x"},
    {'a', "-.>^KmMtTx "},
    {'r', "lbs12486tx"},
    {'R', "lbs12486tx"},
    {'-', "012345x"},
    {'1', "cdefgahCDEFGAHbx"},
    {'2', "cdefgahCDEFGAHbx"},
    {'3', "cdefgahCDEFGAHbx"},
    {'s', "12486x"},
    {'S', "12486x"},
    {'[', "01352x"},
    {']', "35x "},
    {'(', "xaA "},
    {')', "xaA "},
    {'|', "1|.'!><:x"},
};

// Any character but the ";" that would end the payload in the line's markup.
QChar anyCharacter(FuzzedDataProvider& in) {
    const char16_t c = in.ConsumeIntegralInRange<char16_t>(0x20, 0x17F);
    return c == u';' ? QChar(u':') : QChar(c);
}

QString buildPayload(FuzzedDataProvider& in) {
    QString payload;
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        payload += QLatin1Char(' ');
    const int commands = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < commands; ++i) {
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
            payload += anyCharacter(in);
            payload += anyCharacter(in);
            continue;
        }
        const Letter& letter = in.PickValueInArray(kLetters);
        payload += QLatin1Char(letter.letter);
        const QLatin1String arguments(letter.arguments);
        payload +=
            in.ConsumeIntegralInRange(0, 15) == 0
                ? anyCharacter(in)
                : QChar(arguments[in.ConsumeIntegralInRange<qsizetype>(0, arguments.size() - 1)]);
    }
    // An odd last character, or spaces the payload is trimmed of.
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        payload += anyCharacter(in);
        break;
    case 1:
        payload += QStringLiteral("  ");
        break;
    default:
        break;
    }
    return payload;
}

// A verse of notation lines built from the input: syllables with payloads, now and then a chord,
// a tie or a colour, separated by spaces, hyphens and break codes or not at all.
QStringList buildVerse(FuzzedDataProvider& in) {
    static const char* const syllables[] = {"",
                                            "A",
                                            "ma",
                                            "zing",
                                            "grace",
                                            "how",
                                            "sweet",
                                            "the",
                                            "sound",
                                            "Hal",
                                            "le",
                                            "lu",
                                            "ja",
                                            "dicsőség",
                                            "Ünnepeljünk",
                                            "szentségtelenítettelenítetteknek",
                                            "x",
                                            " ",
                                            "-"};
    static const char* const separators[] = {" ", "", "\\-", "-", "\\.", "  ", "\\_", "\\ "};
    static const char* const extras[] = {"\\GG;", "\\GD7/F+;",  "\\(",  "\\)",  "\\B",
                                         "\\b",   "\\Cff0000;", "\\C;", "\\K;", "\\?Kr8;"};
    QStringList lines;
    lines << (in.ConsumeBool() ? QStringLiteral("\\KkG2g;Ti\\K2a;tle") : QStringLiteral("Title"));
    const int lineCount = in.ConsumeIntegralInRange(1, 8);
    for (int l = 0; l < lineCount && in.remaining_bytes() > 0; ++l) {
        QString line;
        const int words = in.ConsumeIntegralInRange(0, 16);
        for (int w = 0; w < words; ++w) {
            if (in.ConsumeIntegralInRange(0, 7) == 0)
                line += QLatin1String(in.PickValueInArray(extras));
            if (in.ConsumeIntegralInRange(0, 7) != 0)
                line += QStringLiteral("\\K") + buildPayload(in) + QLatin1Char(';');
            line += QString::fromUtf8(in.PickValueInArray(syllables));
            line += QLatin1String(in.PickValueInArray(separators));
        }
        lines << line;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    lanternix::fuzz::startGuiApplication(argc, argv);
    KottaAssets::instance().ensureLoaded().waitForFinished();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, std::min(size, kMaxInput));
    const bool written = in.ConsumeIntegralInRange(0, 3) == 0;
    const ProjectionGlobals globals = pickGlobals(in);
    const QSizeF surface = pickSize(in);
    const bool fresh = in.ConsumeIntegralInRange(0, 7) == 0;
    AppSettings settings;
    settings.receiverUseKotta = in.ConsumeIntegralInRange(0, 7) != 7;

    QStringList lines;
    if (written) {
        const std::string bytes = in.ConsumeRemainingBytesAsString();
        lines = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).split(QLatin1Char('\n'));
    } else {
        lines = buildVerse(in);
    }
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
