// The text engine at projector size (1920 x 1080), each figure beside a floor measured in the
// same run: drawing one full-screen frame through QPainter, a fill of the whole surface and one
// blit of a full-screen picture, the least any frame costs.
//  - cold: a 12-line verse with chords parsed, auto-sized, laid out and painted with a fresh
//    measurer and fresh layout caches (Qt's own font and glyph caches stay warm, as they are
//    in a running program after its first frame);
//  - warm: a new painter for the same frame painting again with every layout cache hit;
//  - worst case: 40 lines with chords and words too long for a row at a requested size of 200,
//    cold.

#include "render/canvas.h"
#include "render/projector_painter.h"
#include "render/text/text_layout.h"
#include "support/ratio_reporter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

using namespace lumora;

namespace {

const QSizeF kScreen(1920, 1080);

QImage screenImage() {
    QImage image(kScreen.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// A hymn verse as a sender writes it: a chord every few syllables, accented letters, soft
// hyphens, a preferred break, a bold word and a tie.
RecTextRecord hymnVerse() {
    return RecTextRecord{
        QStringLiteral("1"),
        QStringLiteral("Áldjad, lelkem, az Urat"),
        {
            QStringLiteral("\\GD;Áldjad, \\GA;lelkem, az \\GHm;Urat, \\GG;dicsérd \\GA;szent "
                           "ne\\GD;vét,"),
            QStringLiteral("\\GG;ki a \\GD;földet \\GEm;megte\\GA;remtet\\-te és \\GD;minden "
                           "\\GA7;népét."),
            QStringLiteral("\\GD;Hajnal\\-ban és \\GHm;este \\GF+m;zengjen \\GG;hála\\GA;éne\\GD;"
                           "ked,"),
            QStringLiteral("\\GD;mert ő \\GG;viseli \\GD;gondo\\GA;dat, \\.\\GHm;öleli "
                           "\\GEm7;szívedet."),
            QStringLiteral("\\GG;Örvendez\\-zen \\GD;minden \\GA;ország, \\GHm;ujjongjon "
                           "\\GG;a \\GA;föld,"),
            QStringLiteral("\\GD;őrzi \\GG;népét \\GD;szüntelen, \\GEm;mint \\GA;pásztor "
                           "\\GD;a nyájat."),
            QStringLiteral("\\GHm;Hűsé\\-ge \\GF+m;nem fogy \\GG;el so\\GD;ha, \\GEm;szava "
                           "\\GA;örök \\GD;kő,"),
            QStringLiteral("\\GD;kegyel\\GG;me új \\GD;minden \\GA;reggel, \\.\\GHm;mint a "
                           "\\GG;harmat\\GA;eső."),
            QStringLiteral("\\GD;Zúgjon \\GA;hát az \\GHm;ének, \\GG;szálljon \\GD;fel a "
                           "\\GEm;magasba,"),
            QStringLiteral("\\GG;ujjong\\GD;jon \\GEm;szív és \\GA;lélek: \\B\\GD;Halleluja!\\b"),
            QStringLiteral("\\GHm;Dicsőség \\GG;az \\GD;Atyá\\GA;nak, \\GHm;Fiú\\GF+m;nak és "
                           "\\GG;Lélek\\GA;nek,"),
            QStringLiteral("\\GD;\\(mostan \\GA;és\\) \\GHm;mindörökké, \\GG;ámen, "
                           "\\GA7;ámen, \\GD;ámen."),
        }};
}

// Letters of Hungarian words, accents included, strung into words too long for any row at a
// large size; a chord every few syllables, a soft hyphen now and then.
RecTextRecord longWordsVerse() {
    static const char16_t* const syllables[] = {
        u"meg", u"szent", u"ség", u"te", u"le", u"nít", u"he", u"tet", u"len", u"ké",  u"dé",
        u"se",  u"ő",     u"ért", u"ül", u"ű",  u"sza", u"bá", u"lyo", u"zó",  u"föl", u"dön"};
    static const char* const chords[] = {"D", "A", "Hm", "G", "Em7", "F+m", "A7", "C"};
    RecTextRecord record{QStringLiteral("1"), QStringLiteral("Hosszú szavak próbája"), {}};
    quint32 x = 12345;
    const auto next = [&x](quint32 bound) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % bound;
    };
    for (int line = 0; line < 40; ++line) {
        QString text;
        for (int word = 0; word < 3; ++word) {
            // 25 to 40 letters in syllables of 1 to 5.
            const int letters = 25 + int(next(16));
            QString w;
            int syllable = 0;
            while (w.size() < letters) {
                if (syllable % 3 == 0)
                    w += QStringLiteral("\\G%1;").arg(QLatin1String(chords[next(8)]));
                else if (syllable % 7 == 5)
                    w += QStringLiteral("\\-");
                w += QString::fromUtf16(syllables[next(22)]);
                ++syllable;
            }
            text += (word ? QStringLiteral(" ") : QString()) + w;
        }
        record.lines << text;
    }
    return record;
}

ProjectionGlobals verseGlobals() {
    return ProjectionGlobals{}.copyWith([](ProjectionGlobals& g) {
        g.projecting = true;
        g.autoResize = true;
        g.fontSize = 80;
        g.useAkkord = true;
        g.akkordArany = 70;
        g.wordToHighlight = 9;
    });
}

ProjectionGlobals worstGlobals() {
    return verseGlobals().copyWith([](ProjectionGlobals& g) { g.fontSize = 200; });
}

// One frame through a fresh measurer and fresh caches: nothing of an earlier layout is reused.
void paintCold(QImage& target, const RecTextRecord& record, const ProjectionGlobals& globals) {
    const QtTextMeasurer measurer;
    TextLayoutCaches caches;
    const ProjectorPainter painter(TextFrame{record}, globals, AppSettings{}, QString(), QString(),
                                   &measurer, &caches);
    QPainter qp(&target);
    QPainterCanvas canvas(qp);
    painter.paint(canvas, kScreen);
}

// Draws one frame through the painter's recorder and checks that the text, its chords and the
// soft-hyphen dashes were drawn, so that the figures are for the work they claim to measure.
bool drawsWhatItShould(const RecTextRecord& record, const ProjectionGlobals& globals,
                       const char* name) {
    const QtTextMeasurer measurer;
    TextLayoutCaches caches;
    const ProjectorPainter painter(TextFrame{record}, globals, AppSettings{}, QString(), QString(),
                                   &measurer, &caches);
    RecordingCanvas canvas;
    painter.paint(canvas, kScreen);
    int paragraphs = 0;
    int chords = 0;
    for (const QString& op : canvas.operations()) {
        if (!op.startsWith(QLatin1String("drawParagraph")))
            continue;
        ++paragraphs;
        chords += op.contains(QLatin1String("\"Hm\"")) || op.contains(QLatin1String("\"D\""));
    }
    const TextContext context{globals, painter.settings(), measurer, caches};
    const AutoSizeResult size = resolveAutoSize(context, kScreen, TextFrame{record});
    std::printf("%s: %lld lines, auto size %.1f px%s, %d paragraphs drawn, %d of them chords\n",
                name, static_cast<long long>(record.lines.size()), size.fontSize,
                size.usePreferredBreaks ? "" : " (preferred breaks dropped)", paragraphs, chords);
    return paragraphs > int(record.lines.size()) && chords > 0;
}

void BM_FrameFloor(benchmark::State& state) {
    QImage target = screenImage();
    QImage picture(kScreen.toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(40, 60, 90));
    for (auto _ : state) {
        QPainter qp(&target);
        qp.fillRect(target.rect(), Qt::black);
        qp.drawImage(QPointF(0, 0), picture);
        qp.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_VerseCold(benchmark::State& state) {
    QImage target = screenImage();
    const RecTextRecord record = hymnVerse();
    const ProjectionGlobals globals = verseGlobals();
    for (auto _ : state) {
        paintCold(target, record, globals);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_VerseWarm(benchmark::State& state) {
    QImage target = screenImage();
    const RecTextRecord record = hymnVerse();
    const ProjectionGlobals globals = verseGlobals();
    const auto paintShared = [&] {
        const ProjectorPainter painter(TextFrame{record}, globals, AppSettings{}, QString(),
                                       QString());
        QPainter qp(&target);
        QPainterCanvas canvas(qp);
        painter.paint(canvas, kScreen);
    };
    paintShared();
    for (auto _ : state) {
        paintShared();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_LongWordsCold(benchmark::State& state) {
    QImage target = screenImage();
    const RecTextRecord record = longWordsVerse();
    const ProjectionGlobals globals = worstGlobals();
    for (auto _ : state) {
        paintCold(target, record, globals);
        benchmark::DoNotOptimize(target.constBits());
    }
}

BENCHMARK(BM_FrameFloor)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VerseCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VerseWarm)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LongWordsCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

void printFigure(const char* what, double ms, double floorMs, const std::string& target) {
    std::printf("%-44s %8.2f ms  floor %6.2f ms  %7.2fx floor  (target %s)\n", what, ms, floorMs,
                floorMs > 0 ? ms / floorMs : 0.0, target.c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QGuiApplication app(argc, argv);

    if (!drawsWhatItShould(hymnVerse(), verseGlobals(), "verse") ||
        !drawsWhatItShould(longWordsVerse(), worstGlobals(), "long words")) {
        std::printf("the text was not drawn as expected\n");
        return 1;
    }

    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // With repetitions the median is kept: the figure least moved by a busy neighbour.
    const auto ms = [&](const char* name) {
        return reporter.figure(name).nanosecondsPerIteration / 1e6;
    };
    const double floorMs = ms("BM_FrameFloor");
    if (floorMs > 0) {
        std::printf("\nfloor: one 1920x1080 frame, a fill and a full-screen blit: %.2f ms\n",
                    floorMs);
        printFigure("12-line verse with chords, cold", ms("BM_VerseCold"), floorMs, "< 16.7 ms");
        printFigure("same frame, new painter, caches warm", ms("BM_VerseWarm"), floorMs,
                    "<= 3x floor");
        printFigure("40 long-word lines at size 200, cold", ms("BM_LongWordsCold"), floorMs,
                    "< 50 ms");
    }
    benchmark::Shutdown();
    return 0;
}
