// The chant engine through the same embedded JavaScript engine as at run time: the packaged
// bundle's rows, the text-measurement loop and the option header, fitting to a height, and every
// way a bundle can fail. What the rows show is tonarix_engraving_test's.
#include "fake_measurer.h"
#include "render/chant/tonarix_render_service.h"
#include "render/chant/tonarix_render_thread.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

const QString kKyrie = QStringLiteral("c4 f gh hvGF , ghg gf fg hg. ::\n"
                                      "w: Ky-ri-e * e-lé-i-son.\n"
                                      "g hih , ghg gf fg hg. ::\n"
                                      "w: Chri-ste * e-lé-i-son.");

TonarixStyle styleOf(double fontSize, bool hideRepeatClef = true) {
    TonarixStyle style;
    style.fontSize = fontSize;
    style.hideRepeatClef = hideRepeatClef;
    return style;
}

// The texts of a rendering's text operations, row by row, in document order.
QStringList texts(const TonarixRendering& rendering) {
    QStringList out;
    for (const auto& picture : rendering.pictures) {
        QString row;
        for (const TonarixOp& op : picture->ops()) {
            if (const auto* text = std::get_if<SvgTextOp>(&op.data().shape)) {
                for (const TonarixTextRun& run : text->runs)
                    row += run.text;
                row += QLatin1Char(' ');
            }
        }
        out << row.trimmed();
    }
    return out;
}

qsizetype pathCount(const TonarixPicture& picture) {
    qsizetype count = 0;
    for (const TonarixOp& op : picture.ops())
        count += std::holds_alternative<SvgPathOp>(op.data().shape);
    return count;
}

// A bundle written to a file of its own.
class Bundle {
public:
    explicit Bundle(const QString& script) : m_path(m_dir.filePath(QStringLiteral("b.js"))) {
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
    }
    const QString& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// A bundle whose render returns what `body` (a function of the parsed request `r`) returns.
QString bundleReturning(const QString& body) {
    return QStringLiteral("var Tonarix = { render: function (json) { var r = JSON.parse(json); %1 "
                          "} };")
        .arg(body);
}

} // namespace

TEST(TonarixEngine, EngravesRowsAfterOneRoundOfTextMeasurement) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    const TonarixRenderResult first = service.render(kKyrie, styleOf(40), 500);
    ASSERT_TRUE(first.rendering) << first.error.toStdString();
    // One call to learn which widths it needs, one to engrave with them.
    EXPECT_EQ(first.engineCalls, 2);
    EXPECT_FALSE(service.widths().isEmpty());
    const TonarixRendering& rendering = *first.rendering;
    ASSERT_GE(rendering.pictures.size(), 2u);
    // Every syllable is set under the notes, in order, with the marks after their syllables.
    const QString all = texts(rendering).join(QLatin1Char(' '));
    QString words = all;
    words.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    EXPECT_EQ(words, QStringLiteral("Kyrie*eléison.Christe*eléison.")) << all.toStdString();
    for (const auto& picture : rendering.pictures) {
        EXPECT_LE(picture->viewBox().width(), 500.0);
        EXPECT_GT(pathCount(*picture), 4); // staff lines and more
    }
    // Rows stack by their view boxes with a gap of 0.9 × the font size.
    ASSERT_EQ(rendering.offsets.size(), rendering.pictures.size());
    EXPECT_EQ(rendering.offsets[0], 0.0);
    EXPECT_DOUBLE_EQ(rendering.offsets[1], rendering.pictures[0]->viewBox().height() + 36.0);

    // The widths are kept: the same chant again takes one call.
    EXPECT_EQ(service.render(kKyrie, styleOf(40), 500).engineCalls, 1);
}

TEST(TonarixEngine, RowsBreakAtTheWidthAndTheSourceMayAskForTheClefOnEveryRow) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    const auto rowsAt = [&](const QString& source, bool hideRepeatClef) {
        const TonarixRenderResult result = service.render(source, styleOf(40, hideRepeatClef), 400);
        EXPECT_TRUE(result.rendering) << result.error.toStdString();
        return result.rendering.value_or(TonarixRendering{});
    };
    const TonarixRendering hidden = rowsAt(kKyrie, true);
    const TonarixRendering shown = rowsAt(kKyrie, false);
    ASSERT_GE(hidden.pictures.size(), 3u);
    ASSERT_EQ(hidden.pictures.size(), shown.pictures.size());
    for (const auto& picture : hidden.pictures)
        EXPECT_LE(picture->viewBox().width(), 400.0);
    // A C clef is three outlines; the first row has it either way.
    EXPECT_EQ(pathCount(*shown.pictures[0]), pathCount(*hidden.pictures[0]));
    EXPECT_EQ(pathCount(*shown.pictures[1]), pathCount(*hidden.pictures[1]) + 3);

    // The source's own header holds over the receiver's option, whatever its value.
    const TonarixRendering own =
        rowsAt(QStringLiteral("%option:hideRepeatClef=false\n") + kKyrie, true);
    ASSERT_GE(own.pictures.size(), 2u);
    EXPECT_EQ(pathCount(*own.pictures[1]), pathCount(*shown.pictures[1]));
}

TEST(TonarixEngine, RequestCarriesTheLayoutOptionsAndLeavesOutWhatTheSourceSets) {
    const FakeMeasurer measurer;
    // The bundle fails with the options it was given as its error text.
    const Bundle echo(bundleReturning(QStringLiteral(
        "return JSON.stringify({ ok: false, error: JSON.stringify(r.options) + '|' + r.split "
        "+ '|' + JSON.stringify(r.widths) });")));
    TonarixRenderService service(measurer, echo.path());
    const auto optionsFor = [&](const QString& source) {
        const QString error = service.render(source, styleOf(48), 640).error;
        const QString prefix = QStringLiteral("TonarixRenderException: ");
        EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
        const QStringList parts = error.mid(prefix.size()).split(QLatin1Char('|'));
        EXPECT_EQ(parts.value(1), "true");
        EXPECT_EQ(parts.value(2), "{}");
        return QJsonDocument::fromJson(parts.value(0).toUtf8()).object();
    };
    const QJsonObject options = optionsFor(QStringLiteral("c4 f"));
    EXPECT_EQ(options.value("width").toDouble(), 640.0);
    EXPECT_EQ(options.value("dpi").toDouble(), 96.0);
    EXPECT_DOUBLE_EQ(options.value("staffSpaceMm").toDouble(), 0.25 * 48 * 25.4 / 96);
    EXPECT_DOUBLE_EQ(options.value("lyricSize").toDouble(), 36.0);
    EXPECT_EQ(options.value("textFont").toString(), "sans-serif");
    EXPECT_EQ(options.value("noteSpacing").toDouble(), 1.0);
    EXPECT_EQ(options.value("hideRepeatClef"), QJsonValue(true));

    EXPECT_FALSE(optionsFor(QStringLiteral("c4 f\n %option: hideRepeatClef = true"))
                     .contains("hideRepeatClef"));
    EXPECT_TRUE(
        optionsFor(QStringLiteral("%option:initial=true\nc4 f")).contains("hideRepeatClef"));
}

TEST(TonarixEngine, TooTallIsEngravedAgainSmallerUntilItFits) {
    const FakeMeasurer measurer;
    // Bundles whose rows are `count` squares as tall as the lyric size `f` (in pixels).
    const auto rowsOf = [](const char* count) {
        return bundleReturning(
            QStringLiteral(
                "var f = r.options.lyricSize * 96 / 72; var row = '<svg viewBox=\"0 0 10 ' + f "
                "+ '\"><path d=\"M0 0 H10 V' + f + ' H0 Z\"/></svg>'; var rows = []; for (var "
                "i = 0; i < %1; ++i) rows.push(row); return JSON.stringify({ ok: true, rows: "
                "rows });")
                .arg(QLatin1String(count)));
    };
    // Three rows: 3 f + 2 gaps of 0.9 f.
    const Bundle three(rowsOf("3"));
    // As many rows as a tenth of the size (up to 2,000): about as a real chant grows, with the
    // square of its size.
    const Bundle growing(rowsOf("Math.min(Math.max(1, Math.round(f / 10)), 2000)"));
    // One row of 60 pixels, whatever the size.
    const Bundle fixed(bundleReturning(QStringLiteral(
        "return JSON.stringify({ ok: true, rows: ['<svg viewBox=\"0 0 10 60\"><path d=\"M0 0 "
        "H10 V60 H0 Z\"/></svg>'] });")));
    struct Case {
        const char* name;
        const Bundle& bundle;
        double fontSize;
        double height;
        int calls;       // 0: any number up to ten
        double tallest;  // of the rendering
        double shortest; // of the rendering
    };
    const Case cases[] = {
        // 192 > 150, then 163.2 at 34, and 138.72 at 28.9.
        {"a little too tall: 85 % at a time", three, 40, 150, 3, 4.8 * 40 * 0.85 * 0.85,
         4.8 * 40 * 0.85 * 0.85},
        // A size of thousands comes down to a readable one: the last step is one of 85 %.
        {"far too tall", three, 100000, 150, 0, 150, 0.85 * 150},
        {"far too tall, growing with the square", growing, 100000, 1000, 0, 1000, 0.5 * 1000},
        {"far too tall, beyond any screen", growing, 4294967295.0, 1000, 0, 1000, 0.5 * 1000},
        // From 20 straight to 8, the smallest size, and no further.
        {"never below 8", three, 20, 1, 2, 4.8 * 8, 4.8 * 8},
        {"at most ten renderings", fixed, 1000, 50, 10, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TonarixRenderService service(measurer, c.bundle.path());
        const TonarixRenderResult result =
            service.renderToFit(QStringLiteral("x"), styleOf(c.fontSize), QSizeF(300, c.height));
        ASSERT_TRUE(result.rendering) << result.error.toStdString();
        if (c.calls) {
            EXPECT_EQ(result.engineCalls, c.calls);
        }
        EXPECT_LE(result.engineCalls, 10);
        EXPECT_LE(result.rendering->height(), c.tallest + 1e-9);
        EXPECT_GE(result.rendering->height(), c.shortest - 1e-9);
    }
}

TEST(TonarixEngine, FailuresOfTheBundleBecomeErrorsOfTheRendering) {
    const FakeMeasurer measurer;
    struct Case {
        const char* name;
        std::optional<QString> script; // none: no bundle file at all
        const char* error;
        int calls;
    };
    const QString missingAlways = bundleReturning(
        "return JSON.stringify({ ok: true, missingWidths: [{ key: 'k' + Math.random(), text: "
        "'a', fontSize: 10 }] });");
    const Case cases[] = {
        {"missing", std::nullopt, "Tonarix bundle failed to load: cannot read", 0},
        {"syntax", QStringLiteral("var Tonarix = {"), "Tonarix bundle failed to load: SyntaxError",
         0},
        {"throws while loading", QStringLiteral("throw new Error('no');"),
         "Tonarix bundle failed to load: Error: no", 0},
        {"no render", QStringLiteral("var Tonarix = {};"),
         "Tonarix bundle failed to load: the bundle defines no function Tonarix.render", 0},
        {"throws a string", bundleReturning("throw 'boom';"), "Tonarix render failed: boom", 1},
        {"throws an error", bundleReturning("throw new TypeError('bad');"),
         "Tonarix render failed: TypeError: bad", 1},
        {"garbage", bundleReturning("return 'not json';"),
         "TypeError: the result is not a JSON object", 1},
        {"a number", bundleReturning("return 42;"), "TypeError: the result is not a JSON object",
         1},
        {"not ok", bundleReturning("return JSON.stringify({ ok: 'yes' });"),
         "TonarixRenderException: unknown renderer error", 1},
        {"error", bundleReturning("return JSON.stringify({ ok: false, error: 'no notes' });"),
         "TonarixRenderException: no notes", 1},
        {"never settles", missingAlways,
         "TonarixRenderException: text measurement did not settle in 6 passes", 6},
        {"bad measurement",
         bundleReturning("return JSON.stringify({ ok: true, missingWidths: [{ key: 1 }] });"),
         "TypeError: a measurement request", 1},
        {"row not text", bundleReturning("return JSON.stringify({ ok: true, rows: [1] });"),
         "TypeError: a row is not a text", 1},
        {"unreadable colour",
         bundleReturning(
             "return JSON.stringify({ ok: true, rows: ['<svg><circle fill=\"#xyz\"/></svg>'] "
             "});"),
         "FormatException", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bundle> bundle =
            c.script ? std::optional<Bundle>(std::in_place, *c.script) : std::nullopt;
        TonarixRenderService service(measurer,
                                     bundle ? bundle->path() : QStringLiteral("/no/such.js"));
        const TonarixRenderResult result =
            service.renderToFit(QStringLiteral("c4 f"), styleOf(30), QSizeF(500, 500));
        EXPECT_FALSE(result.rendering);
        EXPECT_TRUE(result.error.startsWith(QString::fromUtf8(c.error)))
            << result.error.toStdString();
        EXPECT_EQ(result.engineCalls, c.calls);
        // A failed load stays failed.
        if (c.calls == 0) {
            EXPECT_EQ(service.ensureLoaded(), result.error);
        }
    }

    // A result without rows is an empty rendering of height 0.
    const Bundle empty(bundleReturning("return JSON.stringify({ ok: true });"));
    TonarixRenderService service(measurer, empty.path());
    const TonarixRenderResult nothing = service.render(QStringLiteral("c4"), styleOf(30), 500);
    ASSERT_TRUE(nothing.rendering);
    EXPECT_TRUE(nothing.rendering->pictures.empty());
    EXPECT_EQ(nothing.rendering->height(), 0.0);
}

TEST(TonarixEngine, ACallThatRunsOnIsStoppedAndTheEngineGoesOn) {
    const FakeMeasurer measurer;
    const Bundle looping(bundleReturning(
        "if (r.source === 'loop') { while (true) {} } return JSON.stringify({ ok: true, rows: "
        "[] });"));
    TonarixRenderService service(measurer, looping.path(), std::chrono::milliseconds(300));
    const TonarixRenderResult stopped = service.render(QStringLiteral("loop"), styleOf(30), 500);
    EXPECT_FALSE(stopped.rendering);
    EXPECT_TRUE(stopped.error.startsWith("Tonarix render failed: the call ran longer than 300 ms"))
        << stopped.error.toStdString();
    EXPECT_TRUE(service.render(QStringLiteral("fine"), styleOf(30), 500).rendering);
}

TEST(TonarixRenderThread, TheNewestRequestIsEngravedFirstAndALongFitGivesWay) {
    // Every rendering of "slow" takes a while and is too tall to fit: it needs ten of them.
    const Bundle bundle(bundleReturning(
        "if (r.source === 'slow') { var until = Date.now() + 60; while (Date.now() < until) {} }"
        "return JSON.stringify({ ok: true, rows: ['<svg viewBox=\"0 0 10 500\"><path "
        "d=\"M0 0 H10 V500 Z\"/></svg>'] });"));
    TonarixRenderThread thread(bundle.path());
    std::mutex lock;
    QStringList finished;
    std::condition_variable changed;
    const auto request = [&](const char* source) {
        TonarixRenderKey key{QString::fromLatin1(source), 100, 100, styleOf(40)};
        thread.render(key, [&, name = key.source](TonarixRenderResult result) {
            std::lock_guard guard(lock);
            finished << name + (result.rendering ? "" : " failed");
            changed.notify_all();
        });
    };
    request("slow");
    request("fast");
    std::unique_lock guard(lock);
    ASSERT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return finished.size() == 2; }));
    EXPECT_EQ(finished, QStringList({"fast", "slow"}));
    guard.unlock();

    // Once stopped, requests are answered at once with an error.
    thread.stop();
    request("late");
    EXPECT_EQ(finished.value(2), "late failed");
}

TEST(TonarixEngine, SourcesWithMistakesStillEngrave) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    struct Case {
        const char* name;
        const char* source;
        const char* words; // the syllables set, hyphens and spaces taken out
    };
    const Case cases[] = {
        {"unknown tokens", "c4 f qq gh 17 h ::\nw: Ky-ri-e", "Kyrie"},
        {"words without notes", "w: Ky-ri-e e-lé-i-son", "Kyrieeléison"},
        {"notes without words", "c4 f gh h ::", ""},
        {"more words than notes", "c4 f gh ::\nw: Ky-ri-e e", "Kyriee"},
        {"unterminated markup", "c4 f gh h\nw: \\sc{Ky-ri-e \\color:red", "KYRIE"},
        {"a break at the start and twice", "z c4 f z z gh ::\nw: Ky-ri", "Kyri"},
        {"only a clef", "c4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TonarixRenderResult result =
            service.render(QString::fromUtf8(c.source), styleOf(40), 900);
        ASSERT_TRUE(result.rendering) << result.error.toStdString();
        QString words = texts(*result.rendering).join(QString());
        words.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
        EXPECT_EQ(words, QString::fromUtf8(c.words));
    }
    // Far longer than any screen holds: refused at once, with a reason.
    QString huge = QStringLiteral("c4");
    for (int i = 0; i < 10000; ++i)
        huge += QStringLiteral(" fg");
    const TonarixRenderResult refused = service.render(huge, styleOf(40), 900);
    EXPECT_FALSE(refused.rendering);
    EXPECT_TRUE(refused.error.contains("too long")) << refused.error.toStdString();
}
