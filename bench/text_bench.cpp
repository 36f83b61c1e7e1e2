// The text engine at projector size (1920 x 1080), each figure beside a floor measured in the
// same run: drawing one full-screen frame through QPainter, a fill of the whole surface and one
// blit of a full-screen picture, the least any frame costs.
//  - cold: a 12-line verse with chords parsed, auto-sized, laid out and painted with a fresh
//    measurer and fresh layout caches (Qt's own font and glyph caches stay warm, as they are
//    in a running program after its first frame);
//  - warm: a new painter for the same frame painting again with every layout cache hit;
//  - worst case: 40 lines with chords and words too long for a row at a requested size of 200,
//    cold;
//  - huge texts: 10,000 plain words, and 3,000 words with a chord on every other syllable, each in
//    20 long lines, cold: a frame that must never freeze the projection;
//  - notation: a verse of 8 lines with 120 notes on staves over the syllables (clef, key and
//    time, beams, slurs, accidentals, dotted notes, rests, barlines), cold and warm as above,
//    with the glyph images loaded first as the program loads them at start-up;
//  - a background-only change: the verse shown before with another background colour, so that
//    nothing is laid out and every glyph is drawn again;
//  - at 3840 x 2160, beside a 4K floor: the verse cold, warm and on another background, and the
//    notation cold and warm. Glyphs there are larger than Qt's glyph cache takes, so they are
//    filled as outlines.

#include "core/kotta/kotta_commands.h"
#include "core/text/line_markup.h"
#include "render/canvas.h"
#include "render/kotta/kotta_assets.h"
#include "render/kotta/kotta_painter.h"
#include "render/projector_painter.h"
#include "render/text/text_layout.h"
#include "support/frame_floor.h"
#include "support/ratio_reporter.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

using namespace lumora;
using lanternix::bench::printFigure;

namespace {

const QSizeF kScreen = lanternix::bench::kProjectorScreen;

QImage screenImage(QSizeF size = kScreen) {
    return lanternix::bench::projectorImage(size);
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

// `words` Hungarian words of one to four syllables in 20 lines; with `chords`, every other
// syllable carries a chord, so that many words are glued syllables with chords inside them.
RecTextRecord hugeText(int words, bool chords) {
    static const char16_t* const syllables[] = {
        u"ál", u"dó", u"szent", u"ség", u"te", u"le", u"nít", u"he", u"tet", u"len", u"ké",
        u"dé", u"se", u"ő",     u"ért", u"ül", u"ű",  u"sza", u"bá", u"lyo", u"zó",  u"föl"};
    static const char* const names[] = {"D", "A", "Hm", "G", "Em7", "F+m", "A7", "C", "D/F+"};
    RecTextRecord record{QStringLiteral("1"), QStringLiteral("Hosszú szöveg"), {}};
    quint32 x = 4242;
    const auto next = [&x](quint32 bound) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % bound;
    };
    const int perLine = words / 20;
    int syllable = 0;
    for (int line = 0; line < 20; ++line) {
        QString text;
        for (int word = 0; word < perLine; ++word) {
            if (word)
                text += QLatin1Char(' ');
            const int count = 1 + int(next(4));
            for (int s = 0; s < count; ++s, ++syllable) {
                if (chords && syllable % 2 == 0)
                    text += QStringLiteral("\\G%1;").arg(QLatin1String(names[next(9)]));
                text += QString::fromUtf16(syllables[next(22)]);
            }
        }
        record.lines << text + QLatin1Char(',');
    }
    return record;
}

// A verse with its melody as a sender writes it: 8 lines of 13 syllables and 15 notes each. The
// first line opens with clef, key and time, the others carry them on with "-5". Every line has
// two beamed pairs of eighths, a slur over two syllables, a dotted quarter, a sharp and a
// natural, an eighth rest, a half note and barlines; the last line ends with the closing "||".
RecTextRecord kottaVerse() {
    static const char* const phrases[4][13] = {
        {"Sing ", "to ", "the ", "Lord ", "a ", "new ", "song, ", "all ", "the ", "earth ", "re\\-",
         "joi\\-", "cing, "},
        {"tell ", "of ", "his ", "glo\\-", "ry ", "from ", "day ", "to ", "day, ", "bless ", "his ",
         "ho\\-", "ly "},
        {"name ", "in ", "ev\\-", "ery ", "land, ", "for ", "great ", "is ", "he ", "and ",
         "wor\\-", "thy ", "of "},
        {"praise, ", "his ", "mer\\-", "cy ", "stands ", "for ", "ev\\-", "er, ", "sing ", "his ",
         "good\\-", "ness ", "now "},
    };
    // Staff places from 1d (0) to 2e (8); from 2h up the stems point down.
    static const char* const places[] = {"1d", "1e", "1f", "2g", "2a", "2h", "2c", "2d", "2e"};
    static const int melody[15] = {4, 5, 6, 5, 4, 3, 2, 3, 4, 5, 6, 7, 6, 5, 4};
    RecTextRecord record{QStringLiteral("1"), QStringLiteral("Sing a new song"), {}};
    for (int line = 0; line < 8; ++line) {
        int note = 0;
        const auto next = [&] {
            const int place = std::clamp(melody[note++] + line % 3 - 1, 0, 8);
            QString text = QLatin1String(places[place]);
            if (place >= 5)
                text[1] = text[1].toUpper();
            return text;
        };
        // Two beamed notes share the stem direction of the higher one.
        const auto pair = [&] {
            QString first = next();
            QString second = next();
            if (first[1].isUpper() || second[1].isUpper()) {
                first[1] = first[1].toUpper();
                second[1] = second[1].toUpper();
            }
            return first + second;
        };
        // The commands of the 13 syllables; 1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 + 2 + 1 + 1 + 1 + 1
        // notes, taken from the melody in order.
        const QString n0 = next(), n1 = next(), n23 = pair(), n4 = next(), n5 = next(), n6 = next(),
                      n7 = next(), n8 = next(), n910 = pair(), n11 = next(), n12 = next(),
                      n13 = next(), n14 = next();
        const QString payloads[13] = {
            (line == 0 ? QStringLiteral("kGE2u4r4") : QStringLiteral("-5r4")) + n0,
            n1,
            QStringLiteral("[xr8") + n23 + QStringLiteral("]x"),
            QStringLiteral("r4(x") + n4,
            n5 + QStringLiteral(")x"),
            QStringLiteral("R4") + n6,
            QStringLiteral("r8") + n7 + QStringLiteral("|1"),
            QStringLiteral("r4mk") + n8,
            QStringLiteral("s8[xr8") + n910 + QStringLiteral("]x"),
            QStringLiteral("r2") + n11,
            QStringLiteral("r4m0") + n12 + QStringLiteral("|1"),
            n13,
            n14 + (line == 7 ? QStringLiteral("||") : QStringLiteral("|1")),
        };
        QString text;
        for (int syllable = 0; syllable < 13; ++syllable)
            text += QStringLiteral("\\K") + payloads[syllable] + QLatin1Char(';') +
                    QLatin1String(phrases[line % 4][syllable]);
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

ProjectionGlobals kottaGlobals() {
    return verseGlobals().copyWith([](ProjectionGlobals& g) {
        g.fontSize = 60;
        g.useKotta = true;
        g.useAkkord = false;
    });
}

// One frame through a fresh measurer and fresh caches: nothing of an earlier layout is reused.
void paintCold(QImage& target, const RecTextRecord& record, const ProjectionGlobals& globals) {
    const QtTextMeasurer measurer;
    TextLayoutCaches caches;
    const ProjectorPainter painter(TextFrame{record}, globals, AppSettings{}, QString(), QString(),
                                   &measurer, &caches);
    QPainter qp(&target);
    QPainterCanvas canvas(qp);
    painter.paint(canvas, QSizeF(target.size()));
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

// The note-head glyphs, by the cache key of the image drawn: the program's head images in `ink`
// at `size` device pixels.
QHash<qint64, QString> headGlyphKeys(const QColor& ink, QSize size) {
    QHash<qint64, QString> keys;
    for (const QString& name : KottaAssets::glyphNames())
        if (name.startsWith(QLatin1String("hang"))) {
            const QImage image = KottaAssets::instance().glyph(name, ink, size);
            if (!image.isNull())
                keys.insert(image.cacheKey(), name);
        }
    return keys;
}

// The images a recording drew: their cache keys and pixel sizes.
struct DrawnImages {
    QList<qint64> keys;
    QSet<QPair<int, int>> sizes;
};

DrawnImages drawnImages(const RecordingCanvas& canvas) {
    static const QRegularExpression image(QStringLiteral(" image=(\\d+)x(\\d+)#(\\d+)$"));
    DrawnImages drawn;
    for (const QString& op : canvas.operations()) {
        const QRegularExpressionMatch m = image.match(op);
        if (!op.startsWith(QLatin1String("drawImage")) || !m.hasMatch())
            continue;
        drawn.keys << m.captured(3).toLongLong();
        drawn.sizes.insert({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    return drawn;
}

// Draws the notation verse twice through the recorder, each time from fresh layout caches so
// that every glyph is asked of the glyph images again, and checks that every note head was drawn
// from the glyph images, and that the second paint drew the very images of the first: the glyphs
// are kept reduced to their device size per colour, a repaint reduces and tints nothing anew.
bool drawsNotation(const RecTextRecord& record, const ProjectionGlobals& globals) {
    int notes = 0;
    for (const QString& line : record.lines)
        for (const WordToken& word : parseOneLine(line).words)
            for (const KottaCommand& command : parseKottaCommands(word.kotta.value_or(QString())))
                notes += notePos(command.letter, command.argument).has_value();

    const auto paintRecorded = [&] {
        const QtTextMeasurer measurer;
        TextLayoutCaches caches;
        const ProjectorPainter painter(TextFrame{record}, globals, AppSettings{}, QString(),
                                       QString(), &measurer, &caches);
        RecordingCanvas canvas;
        painter.paint(canvas, kScreen);
        return drawnImages(canvas);
    };
    const DrawnImages drawn = paintRecorded();
    const QList<qint64>& first = drawn.keys;
    const QList<qint64> second = paintRecorded().keys;

    QHash<qint64, QString> heads;
    for (const auto& [width, height] : drawn.sizes)
        heads.insert(headGlyphKeys(kottaInkColor(globals), QSize(width, height)));
    int headsDrawn = 0;
    for (const qint64 key : first)
        headsDrawn += heads.contains(key);
    const QSet<qint64> firstSet(first.cbegin(), first.cend());
    int newInSecond = 0;
    for (const qint64 key : second)
        newInSecond += !firstSet.contains(key);
    std::printf("notation: %lld lines, %d notes written, %d note heads and %lld glyphs drawn; "
                "repaint: %lld glyphs, %d not drawn before\n",
                static_cast<long long>(record.lines.size()), notes, headsDrawn,
                static_cast<long long>(first.size()), static_cast<long long>(second.size()),
                newInSecond);
    return notes >= 100 && headsDrawn == notes && second.size() == first.size() && newInSecond == 0;
}

void BM_FrameFloor(benchmark::State& state) {
    lanternix::bench::runFrameFloor(state);
}
void BM_FrameFloor4K(benchmark::State& state) {
    lanternix::bench::runFrameFloor(state, lanternix::bench::kUhdScreen);
}

// Every iteration lays the frame out from nothing: a fresh measurer and fresh caches.
void runCold(benchmark::State& state, const RecTextRecord& record, const ProjectionGlobals& globals,
             QSizeF size = kScreen) {
    QImage target = screenImage(size);
    for (auto _ : state) {
        paintCold(target, record, globals);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// Every iteration is a new painter for a frame already drawn once: every cache hits.
void runWarm(benchmark::State& state, const RecTextRecord& record, const ProjectionGlobals& globals,
             QSizeF size = kScreen) {
    QImage target = screenImage(size);
    const auto paintShared = [&] {
        const ProjectorPainter painter(TextFrame{record}, globals, AppSettings{}, QString(),
                                       QString());
        QPainter qp(&target);
        QPainterCanvas canvas(qp);
        painter.paint(canvas, size);
    };
    paintShared();
    for (auto _ : state) {
        paintShared();
        benchmark::DoNotOptimize(target.constBits());
    }
}

// Every iteration is the frame shown before with another background colour, as a sender's state
// record that changes only the colour: the layout is known, the drawing is made anew.
void runBackgroundChange(benchmark::State& state, const RecTextRecord& record,
                         const ProjectionGlobals& globals, QSizeF size) {
    QImage target = screenImage(size);
    quint32 shade = 0;
    const auto paintIn = [&](quint32 rgb) {
        const ProjectorPainter painter(
            TextFrame{record},
            globals.copyWith([rgb](ProjectionGlobals& g) { g.bkColor = Color{0xFF000000u | rgb}; }),
            AppSettings{}, QString(), QString());
        QPainter qp(&target);
        QPainterCanvas canvas(qp);
        painter.paint(canvas, size);
    };
    paintIn(0);
    for (auto _ : state) {
        paintIn(++shade & 0xFFFFFF);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// Large type at 1080p, as the window shows it: 4-line verses at size 100, whose glyphs are larger
// than Qt's glyph cache takes, through the program's own measurer and caches. Stepped: every
// iteration is a verse not shown before (four of the hymn's lines under a title of its own);
// background: such verses shown before, on another background.
RecTextRecord largeTypeVerse(int n) {
    const RecTextRecord hymn = hymnVerse();
    RecTextRecord record{QString::number(n), QStringLiteral("%1 (%2)").arg(hymn.title).arg(n), {}};
    for (int i = 0; i < 4; ++i)
        record.lines << hymn.lines[(n + i) % hymn.lines.size()];
    return record;
}

ProjectionGlobals largeTypeGlobals() {
    return verseGlobals().copyWith([](ProjectionGlobals& g) { g.fontSize = 100; });
}

void paintLargeType(QImage& target, int verse, quint32 background) {
    const ProjectorPainter painter(TextFrame{largeTypeVerse(verse)},
                                   largeTypeGlobals().copyWith([background](ProjectionGlobals& g) {
                                       g.bkColor = Color{0xFF000000u | background};
                                   }),
                                   AppSettings{}, QString(), QString());
    QPainter qp(&target);
    QPainterCanvas canvas(qp);
    painter.paint(canvas, kScreen);
}
void BM_LargeTypeStepped(benchmark::State& state) {
    QImage target = screenImage();
    static int n = 1000; // across repetitions too: every verse is one not shown before
    for (auto _ : state) {
        paintLargeType(target, n++, 0);
        benchmark::DoNotOptimize(target.constBits());
    }
}
// Twelve such verses, each shown before and painted again on a background not used before.
void BM_LargeTypeBackground(benchmark::State& state) {
    QImage target = screenImage();
    for (int n = 0; n < 12; ++n)
        paintLargeType(target, n, 0);
    quint32 shade = 0;
    for (auto _ : state) {
        ++shade;
        paintLargeType(target, int(shade % 12), shade & 0xFFFFFF);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_VerseCold(benchmark::State& state) {
    runCold(state, hymnVerse(), verseGlobals());
}
void BM_VerseWarm(benchmark::State& state) {
    runWarm(state, hymnVerse(), verseGlobals());
}
void BM_LongWordsCold(benchmark::State& state) {
    runCold(state, longWordsVerse(), worstGlobals());
}
void BM_HugePlainCold(benchmark::State& state) {
    runCold(state, hugeText(10000, false), verseGlobals());
}
void BM_HugeChordsCold(benchmark::State& state) {
    runCold(state, hugeText(3000, true), verseGlobals());
}
void BM_KottaCold(benchmark::State& state) {
    runCold(state, kottaVerse(), kottaGlobals());
}
void BM_KottaWarm(benchmark::State& state) {
    runWarm(state, kottaVerse(), kottaGlobals());
}
void BM_BackgroundChange(benchmark::State& state) {
    runBackgroundChange(state, hymnVerse(), verseGlobals(), kScreen);
}
void BM_BackgroundChange4K(benchmark::State& state) {
    runBackgroundChange(state, hymnVerse(), verseGlobals(), lanternix::bench::kUhdScreen);
}
void BM_VerseCold4K(benchmark::State& state) {
    runCold(state, hymnVerse(), verseGlobals(), lanternix::bench::kUhdScreen);
}
void BM_VerseWarm4K(benchmark::State& state) {
    runWarm(state, hymnVerse(), verseGlobals(), lanternix::bench::kUhdScreen);
}
void BM_KottaWarm4K(benchmark::State& state) {
    runWarm(state, kottaVerse(), kottaGlobals(), lanternix::bench::kUhdScreen);
}
void BM_KottaCold4K(benchmark::State& state) {
    runCold(state, kottaVerse(), kottaGlobals(), lanternix::bench::kUhdScreen);
}

BENCHMARK(BM_FrameFloor)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VerseCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VerseWarm)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LongWordsCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_HugePlainCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_HugeChordsCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_KottaCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_KottaWarm)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_BackgroundChange)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LargeTypeStepped)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LargeTypeBackground)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_BackgroundChange4K)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FrameFloor4K)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VerseCold4K)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VerseWarm4K)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_KottaWarm4K)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_KottaCold4K)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QGuiApplication app(argc, argv);
    // As at the program's start: notation is drawn with its glyph images once they are loaded.
    KottaAssets::instance().ensureLoaded().waitForFinished();

    if (!drawsWhatItShould(hymnVerse(), verseGlobals(), "verse") ||
        !drawsWhatItShould(longWordsVerse(), worstGlobals(), "long words") ||
        !drawsWhatItShould(hugeText(3000, true), verseGlobals(), "3,000 words with chords")) {
        std::printf("the text was not drawn as expected\n");
        return 1;
    }
    if (!drawsNotation(kottaVerse(), kottaGlobals())) {
        std::printf("the notation was not drawn as expected\n");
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
        printFigure("12-line verse with chords, cold", ms("BM_VerseCold"), floorMs, "<= 4 ms");
        printFigure("same frame, new painter, caches warm", ms("BM_VerseWarm"), floorMs,
                    "<= 1.5x floor");
        printFigure("40 long-word lines at size 200, cold", ms("BM_LongWordsCold"), floorMs,
                    "<= 16.7 ms");
        printFigure("10,000 plain words in 20 lines, cold", ms("BM_HugePlainCold"), floorMs,
                    "<= 200 ms");
        printFigure("3,000 words with chords in 20 lines, cold", ms("BM_HugeChordsCold"), floorMs,
                    "<= 200 ms");
        printFigure("8 notation lines, 120 notes, cold", ms("BM_KottaCold"), floorMs, "< 16.7 ms");
        printFigure("the verse with another background colour", ms("BM_BackgroundChange"), floorMs,
                    "(no target)");
        printFigure("same frame, new painter, caches warm", ms("BM_KottaWarm"), floorMs,
                    "<= 1.5x floor");
        printFigure("large type, a verse not shown before", ms("BM_LargeTypeStepped"), floorMs,
                    "(no target)");
        printFigure("large type, another background colour", ms("BM_LargeTypeBackground"), floorMs,
                    "(no target)");
    }
    const double floor4K = ms("BM_FrameFloor4K");
    if (floor4K > 0) {
        std::printf("\nfloor: one 3840x2160 frame, a fill and a full-screen blit: %.2f ms\n",
                    floor4K);
        printFigure("12-line verse with chords at 4K, cold", ms("BM_VerseCold4K"), floor4K,
                    "<= 2x floor");
        printFigure("same frame at 4K, caches warm", ms("BM_VerseWarm4K"), floor4K,
                    "<= 1.5x floor");
        printFigure("8 notation lines at 4K, cold", ms("BM_KottaCold4K"), floor4K, "(no target)");
        printFigure("8 notation lines at 4K, caches warm", ms("BM_KottaWarm4K"), floor4K,
                    "<= 1.5x floor");
        printFigure("the verse at 4K with another background colour", ms("BM_BackgroundChange4K"),
                    floor4K, "<= 1.5x floor");
    }
    benchmark::Shutdown();
    return 0;
}
