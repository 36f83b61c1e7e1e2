// The chant engine through the same embedded JavaScript engine as at run time: the packaged
// bundle's rows, the text-measurement loop and the option header, fitting to a height, every way
// a bundle can fail, and the shapes of the rows it engraves (joined neumes, custos, hyphens).
#include "fake_measurer.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/chant/tonarix_render_service.h"
#include "render/chant/tonarix_render_thread.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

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

// Every operation of a rendering, row by row: outlines by their box, texts by where they stand.
QStringList describe(const TonarixRendering& rendering) {
    QStringList out;
    for (const auto& picture : rendering.pictures) {
        out << QStringLiteral("row %1").arg(picture->viewBox().width(), 0, 'f', 2);
        for (const TonarixOp& op : picture->ops()) {
            if (const auto* path = std::get_if<SvgPathOp>(&op.data().shape)) {
                const SvgRect box = path->path.controlPointBounds();
                out << QStringLiteral("path %1 %2 %3 %4")
                           .arg(box.left, 0, 'f', 2)
                           .arg(box.top, 0, 'f', 2)
                           .arg(box.right, 0, 'f', 2)
                           .arg(box.bottom, 0, 'f', 2);
            } else if (const auto* text = std::get_if<SvgTextOp>(&op.data().shape)) {
                QString runs;
                for (const TonarixTextRun& run : text->runs)
                    runs += run.text;
                out << QStringLiteral("text %1 %2 %3")
                           .arg(text->x, 0, 'f', 2)
                           .arg(text->y, 0, 'f', 2)
                           .arg(runs);
            } else {
                out << QStringLiteral("other");
            }
        }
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

// One engraved row read back as a chant reader sees it: the staff (its lines and spacing) and
// every other outline by its box and kind, with the texts in order.
class RowShapes {
public:
    enum class Kind { Square, Rhombus, Rect, Curved };
    struct Shape {
        Kind kind;
        SvgRect box;
        std::vector<QPointF> points; // every point of the outline, curve controls included
        double cx() const { return (box.left + box.right) / 2; }
        double cy() const { return (box.top + box.bottom) / 2; }
    };
    struct Text {
        QString text;
        double x;
        double baseline;
    };

    explicit RowShapes(const TonarixPicture& picture) {
        std::vector<Shape> all;
        for (const TonarixOp& op : picture.ops()) {
            if (const auto* path = std::get_if<SvgPathOp>(&op.data().shape))
                all.push_back(shapeOf(path->path));
            else if (const auto* text = std::get_if<SvgTextOp>(&op.data().shape))
                m_texts.push_back({text->runs.front().text, text->x, text->y});
        }
        // The staff: the four longest level lines.
        std::vector<size_t> lines;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind == Kind::Rect && all[i].box.width() > 10 * all[i].box.height())
                lines.push_back(i);
        }
        std::sort(lines.begin(), lines.end(),
                  [&](size_t a, size_t b) { return all[a].box.width() > all[b].box.width(); });
        lines.resize(std::min<size_t>(lines.size(), 4));
        EXPECT_EQ(lines.size(), 4u);
        for (size_t i : lines) {
            m_top = std::min(m_top, all[i].cy());
            m_bottom = std::max(m_bottom, all[i].cy());
        }
        for (size_t i = 0; i < all.size(); ++i) {
            if (std::find(lines.begin(), lines.end(), i) == lines.end())
                m_shapes.push_back(all[i]);
        }
    }

    // The y of the bottom staff line.
    double bottomLine() const { return m_bottom; }
    // The staff space and the y of a staff position (d, 3, is the bottom line; j, 9, the top).
    double space() const { return (m_bottom - m_top) / 3; }
    double yOf(int pos) const { return m_top + (9 - pos) * space() / 2; }
    // The staff position a shape's centre stands at.
    int posOf(const Shape& shape) const {
        return 9 - int(std::lround((shape.cy() - m_top) / (space() / 2)));
    }

    // Outlines of a kind, left to right; squares and rhombi of a note's size only, unless
    // `small` asks for the small ones (a custos).
    std::vector<Shape> of(Kind kind, bool small = false) const {
        std::vector<Shape> out;
        for (const Shape& shape : m_shapes) {
            const double w = shape.box.width() / space();
            const bool noteSized = w > 0.8 && w < 1.1;
            if (shape.kind == kind && (kind == Kind::Rect || kind == Kind::Curved ||
                                       (small ? w > 0.35 && w < 0.65 : noteSized)))
                out.push_back(shape);
        }
        std::sort(out.begin(), out.end(),
                  [](const Shape& a, const Shape& b) { return a.box.left < b.box.left; });
        return out;
    }
    // Thin upright lines: stems and joins.
    std::vector<Shape> thinLines() const {
        std::vector<Shape> out;
        for (const Shape& rect : of(Kind::Rect)) {
            if (rect.box.width() < 0.15 * space() && rect.box.height() > 0.3 * space())
                out.push_back(rect);
        }
        return out;
    }
    const std::vector<Text>& texts() const { return m_texts; }

private:
    static Shape shapeOf(const SvgPath& path) {
        Shape shape{Kind::Rect, path.controlPointBounds(), {}};
        int quads = 0;
        bool cubic = false;
        for (const SvgPathElement& e : path.elements) {
            using K = SvgPathElement::Kind;
            if (e.kind == K::Close)
                continue;
            shape.points.push_back(e.p1);
            if (e.kind == K::QuadTo || e.kind == K::CubicTo)
                shape.points.push_back(e.p2);
            if (e.kind == K::CubicTo)
                shape.points.push_back(e.p3);
            quads += e.kind == K::QuadTo;
            cubic |= e.kind == K::CubicTo;
        }
        const SvgRect& b = shape.box;
        const bool corners = std::all_of(shape.points.begin(), shape.points.end(), [&](QPointF p) {
            return (qFuzzyCompare(p.x(), b.left) || qFuzzyCompare(p.x(), b.right)) &&
                   (qFuzzyCompare(p.y(), b.top) || qFuzzyCompare(p.y(), b.bottom));
        });
        shape.kind = cubic        ? Kind::Curved
                     : quads == 2 ? Kind::Square
                     : corners    ? Kind::Rect
                                  : Kind::Rhombus;
        return shape;
    }

    std::vector<Shape> m_shapes;
    std::vector<Text> m_texts;
    double m_top = 1e300;
    double m_bottom = -1e300;
};

} // namespace

TEST(TonarixEngine, EngravesRowsAfterOneRoundOfTextMeasurement) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    const TonarixRenderResult first = service.render(kKyrie, styleOf(40), 900);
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
        EXPECT_LE(picture->viewBox().width(), 900.0);
        EXPECT_GT(pathCount(*picture), 4); // staff lines and more
    }
    // Rows stack by their ink with a gap of 0.9 × the font size.
    ASSERT_EQ(rendering.offsets.size(), rendering.pictures.size());
    EXPECT_EQ(rendering.offsets[0], 0.0);
    EXPECT_DOUBLE_EQ(rendering.offsets[1], rendering.pictures[0]->inkBounds().height() + 36.0);

    // The widths are kept: the same chant again takes one call.
    EXPECT_EQ(service.render(kKyrie, styleOf(40), 900).engineCalls, 1);
}

TEST(TonarixEngine, RowsBreakAtTheWidthAndTheSourceMayAskForTheClefOnEveryRow) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    const auto rowsAt = [&](const QString& source, bool hideRepeatClef) {
        const TonarixRenderResult result = service.render(source, styleOf(40, hideRepeatClef), 600);
        EXPECT_TRUE(result.rendering) << result.error.toStdString();
        return result.rendering.value_or(TonarixRendering{});
    };
    const TonarixRendering hidden = rowsAt(kKyrie, true);
    const TonarixRendering shown = rowsAt(kKyrie, false);
    ASSERT_GE(hidden.pictures.size(), 3u);
    ASSERT_EQ(hidden.pictures.size(), shown.pictures.size());
    for (const auto& picture : hidden.pictures)
        EXPECT_LE(picture->viewBox().width(), 600.0);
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

TEST(TonarixRenderThread, AtMostFourRenderingsWaitAndTheOldestAreDropped) {
    const Bundle bundle(bundleReturning(
        "if (r.source === 'slow') { var until = Date.now() + 400; while (Date.now() < until) {} }"
        "return JSON.stringify({ ok: true, rows: [] });"));
    TonarixRenderThread thread(bundle.path());
    std::mutex lock;
    QStringList finished;
    std::condition_variable changed;
    const auto request = [&](const QString& source) {
        thread.render(TonarixRenderKey{source, 100, 100, styleOf(40)},
                      [&, source](TonarixRenderResult result) {
                          std::lock_guard guard(lock);
                          finished << source + (result.dropped ? " dropped" : "");
                          changed.notify_all();
                      });
    };
    request(QStringLiteral("slow"));
    // Once it is being made, eight chants come one after another.
    QThread::msleep(150);
    for (int i = 1; i <= 8; ++i)
        request(QStringLiteral("c%1").arg(i));
    EXPECT_LE(thread.waitingCount(), TonarixRenderThread::kMaxWaiting);
    std::unique_lock guard(lock);
    ASSERT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return finished.size() == 9; }));
    EXPECT_EQ(finished, QStringList({"c1 dropped", "c2 dropped", "c3 dropped", "c4 dropped", "slow",
                                     "c8", "c7", "c6", "c5"}));
}

TEST(TonarixRenderCache, ADroppedRenderingIsNoFailureAndIsAskedForAgain) {
    std::vector<std::pair<TonarixRenderKey, TonarixRenderCache::Done>> requests;
    TonarixRenderCache cache([&](const TonarixRenderKey& key, TonarixRenderCache::Done done) {
        requests.emplace_back(key, std::move(done));
    });
    QSignalSpy changed(&cache, &TonarixRenderCache::changed);
    const TonarixRenderKey key{QStringLiteral("c4 f"), 100, 100, styleOf(40)};
    cache.request(key);
    TonarixRenderResult dropped;
    dropped.dropped = true;
    dropped.error = QStringLiteral("superseded");
    requests.back().second(dropped);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(cache.failure(key));
    EXPECT_FALSE(cache.isPending(key));
    cache.request(key);
    EXPECT_EQ(requests.size(), 2u);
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
    // A token that is not notation, a mistyped clef or a glued bar among them, takes no
    // syllable: the chant engraves exactly as it does without them.
    const auto engraved = [&](const char* source) {
        const TonarixRenderResult result =
            service.render(QString::fromUtf8(source), styleOf(40), 900);
        EXPECT_TRUE(result.rendering) << result.error.toStdString();
        return result.rendering ? describe(*result.rendering) : QStringList();
    };
    EXPECT_EQ(engraved("c4 f XYZ gh 123 ?? c9 f5 q7 h, vh h/ Gv hvGF ::: ;; ::\nw: Ky-ri-e e"),
              engraved("c4 f gh hvGF ::\nw: Ky-ri-e e"));

    // Far longer than any screen holds: refused at once, with a reason.
    QString huge = QStringLiteral("c4");
    for (int i = 0; i < 10000; ++i)
        huge += QStringLiteral(" fg");
    const TonarixRenderResult refused = service.render(huge, styleOf(40), 900);
    EXPECT_FALSE(refused.rendering);
    EXPECT_TRUE(refused.error.contains("too long")) << refused.error.toStdString();
    // Notes are bounded as groups are: in one group, and in the whole chant.
    struct Bound {
        QString source;
        bool engraved;
        const char* reason;
    };
    const Bound bounds[] = {
        {QStringLiteral("c4 ") + QStringLiteral("g").repeated(250), true, ""},
        {QStringLiteral("c4 ") + QStringLiteral("g").repeated(251), false,
         "251 notes, at most 250"},
        {QStringLiteral("c4") + QStringLiteral(" ghgf").repeated(2999), true, ""},
        {QStringLiteral("c4") + QStringLiteral(" ghgfg").repeated(2401), false,
         "12005 notes, at most 12000"},
    };
    for (const Bound& b : bounds) {
        const TonarixRenderResult result = service.render(b.source, styleOf(20), 1900);
        EXPECT_EQ(bool(result.rendering), b.engraved) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(QString::fromLatin1(b.reason)))
            << result.error.toStdString();
    }
}

// The joined neumes as a chant book draws them, read back from the engine's own rows: each
// group alone on a staff without a clef, so that its outlines are the only ones there.
TEST(TonarixEngine, NeumesAreDrawnAsTheirJoinedShapes) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    using Kind = RowShapes::Kind;
    using Shape = RowShapes::Shape;
    struct Case {
        const char* name;
        const char* group;
        std::function<void(const RowShapes&)> check;
    };
    const auto near = [](double a, double b, double space) {
        return std::abs(a - b) < 0.05 * space;
    };
    const Case cases[] = {
        {"pes: the upper note right above the lower, joined on their right", "fh",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 2u);
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(std::set({row.posOf(notes[0]), row.posOf(notes[1])}), std::set({5, 7}));
             EXPECT_TRUE(near(notes[0].box.left, notes[1].box.left, s));
             EXPECT_TRUE(near(lines[0].box.right, notes[0].box.right, s));
             EXPECT_LE(lines[0].box.top, row.yOf(7) + 0.05 * s);
             EXPECT_GE(lines[0].box.bottom, row.yOf(5) - 0.05 * s);
         }},
        {"clivis: a stem down on the left, the lower note to the right, joined", "hf",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 2u);
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_EQ(row.posOf(notes[0]), 7);
             EXPECT_EQ(row.posOf(notes[1]), 5);
             // The notes meet: the second starts where the first ends, less the join.
             EXPECT_LT(notes[1].box.left, notes[0].box.right);
             EXPECT_GT(notes[1].box.left, notes[0].box.right - 0.15 * s);
             const Shape& stem = lines[0];
             const Shape& join = lines[1];
             EXPECT_TRUE(near(stem.box.left, notes[0].box.left, s));
             EXPECT_GE(stem.box.bottom, row.yOf(5));
             EXPECT_TRUE(near(join.box.right, notes[0].box.right, s));
             EXPECT_LE(join.box.top, row.yOf(7) + 0.05 * s);
             EXPECT_GE(join.box.bottom, row.yOf(5) - 0.05 * s);
         }},
        {"torculus: low, high, low, side by side and joined", "fhg",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             ASSERT_EQ(notes.size(), 3u);
             EXPECT_EQ(row.posOf(notes[0]), 5);
             EXPECT_EQ(row.posOf(notes[1]), 7);
             EXPECT_EQ(row.posOf(notes[2]), 6);
             for (size_t i = 1; i < notes.size(); ++i)
                 EXPECT_GT(notes[i].box.left, notes[i - 1].box.right - 0.15 * s);
             EXPECT_EQ(row.thinLines().size(), 2u);
         }},
        {"porrectus: a broad stroke falling, the last note above its end, clear of it", "hfh",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto strokes = row.of(Kind::Curved);
             const auto notes = row.of(Kind::Square);
             const auto lines = row.thinLines();
             ASSERT_EQ(strokes.size(), 1u);
             ASSERT_EQ(notes.size(), 1u);
             ASSERT_EQ(lines.size(), 2u);
             const Shape& stroke = strokes[0];
             const Shape& note = notes[0];
             // From the first pitch (its top a note's half above h) down to the second (its
             // bottom a note's half below f), a broad stroke at least two and a half spaces long.
             EXPECT_NEAR(stroke.box.top, row.yOf(7) - 0.42 * s, 0.1 * s);
             EXPECT_NEAR(stroke.box.bottom, row.yOf(5) + 0.42 * s, 0.1 * s);
             EXPECT_GE(stroke.box.width(), 2.5 * s);
             // The last note at h, above the stroke's end, covering well under half of it.
             EXPECT_EQ(row.posOf(note), 7);
             EXPECT_TRUE(near(note.box.right, stroke.box.right, s));
             EXPECT_LT(note.box.width(), 0.4 * stroke.box.width());
             // Under the note the stroke stays below it: no wedge of background between them.
             double strokeTopUnderNote = 1e300;
             for (QPointF p : stroke.points) {
                 if (p.x() >= note.box.left - 0.01)
                     strokeTopUnderNote = std::min(strokeTopUnderNote, p.y());
             }
             EXPECT_LT(note.box.bottom, strokeTopUnderNote);
             // A stem on the left of the stroke's start, a thin join on the right of its end.
             EXPECT_TRUE(near(lines[0].box.left, stroke.box.left, s));
             EXPECT_GT(lines[0].box.bottom, row.yOf(7) + 0.9 * s);
             EXPECT_TRUE(near(lines[1].box.right, stroke.box.right, s));
             EXPECT_LE(lines[1].box.top, row.yOf(7) + 0.05 * s);
             EXPECT_GE(lines[1].box.bottom, strokeTopUnderNote);
         }},
        {"climacus: a virga, then rhombi stepping down to the right", "hvGF",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto rhombi = row.of(Kind::Rhombus);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 1u);
             ASSERT_EQ(rhombi.size(), 2u);
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(row.posOf(notes[0]), 7);
             // The virga's stem hangs from its right edge.
             EXPECT_TRUE(near(lines[0].box.right, notes[0].box.right, s));
             EXPECT_GT(lines[0].box.bottom, notes[0].box.bottom + s);
             EXPECT_EQ(row.posOf(rhombi[0]), 6);
             EXPECT_EQ(row.posOf(rhombi[1]), 5);
             EXPECT_GT(rhombi[0].cx(), notes[0].cx());
             EXPECT_GT(rhombi[1].cx(), rhombi[0].cx());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TonarixRenderResult result = service.render(
            QString::fromLatin1(c.group) + QStringLiteral("\nw: la"), styleOf(40), 900);
        ASSERT_TRUE(result.rendering) << result.error.toStdString();
        ASSERT_EQ(result.rendering->pictures.size(), 1u);
        c.check(RowShapes(*result.rendering->pictures[0]));
    }
}

// Every row but the last ends with a custos at the pitch the next row starts on, and a word that
// goes on in the next row ends its row with a hyphen.
TEST(TonarixEngine, ARowEndsWithTheCustosOfTheNextAndAWordSplitAcrossRowsWithAHyphen) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    using Kind = RowShapes::Kind;
    struct Case {
        const char* name;
        QString source;
        double width;
        size_t rows;
    };
    const Case cases[] = {
        {"rows broken at the width", kKyrie, 600, 3},
        {"a row ended inside a word", QStringLiteral("c4 f g z h g z e f ::\nw: Al-le-lú-ia a-men"),
         900, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TonarixRenderResult result = service.render(c.source, styleOf(40), c.width);
        ASSERT_TRUE(result.rendering) << result.error.toStdString();
        const auto& pictures = result.rendering->pictures;
        ASSERT_GE(pictures.size(), c.rows);
        for (size_t r = 0; r < pictures.size(); ++r) {
            SCOPED_TRACE(r);
            const RowShapes row(*pictures[r]);
            const auto custos = row.of(Kind::Square, true);
            if (r + 1 == pictures.size()) {
                EXPECT_TRUE(custos.empty());
                continue;
            }
            // The next row's first note: the leftmost note (of a pes, the lower one).
            const RowShapes next(*pictures[r + 1]);
            auto notes = next.of(Kind::Square);
            ASSERT_FALSE(notes.empty());
            int first = next.posOf(notes[0]);
            if (notes.size() > 1 &&
                std::abs(notes[1].box.left - notes[0].box.left) < 0.05 * next.space())
                first = std::min(first, next.posOf(notes[1]));
            // The custos: a small note right of every note of the row, with a thin tail.
            ASSERT_FALSE(custos.empty());
            EXPECT_EQ(row.posOf(custos.back()), first);
            for (const auto& note : row.of(Kind::Square))
                EXPECT_LT(note.box.right, custos.back().box.left);
            const auto lines = row.thinLines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const RowShapes::Shape& l) {
                return std::abs(l.box.right - custos.back().box.right) < 0.05 * row.space();
            }));
        }
        if (c.width == 900) {
            // "Al-le" ends the first row inside its word: a hyphen follows "le". "lú-ia" ends
            // the second row with its word, and "a-men" the chant: no hyphen after either.
            // The syllables of a row, and its rightmost text.
            const auto syllablesOf = [&](size_t r) {
                QStringList out;
                const RowShapes row(*pictures[r]);
                for (const auto& text : row.texts())
                    out << text.text;
                return out.filter(QRegularExpression("\\w"));
            };
            const auto lastOf = [&](size_t r) {
                const RowShapes row(*pictures[r]);
                const auto& texts = row.texts();
                return std::max_element(texts.begin(), texts.end(),
                                        [](const auto& a, const auto& b) { return a.x < b.x; })
                    ->text;
            };
            EXPECT_EQ(syllablesOf(0), QStringList({"Al", "le"}));
            EXPECT_EQ(lastOf(0), "-");
            EXPECT_EQ(syllablesOf(1), QStringList({"lú", "ia"}));
            EXPECT_EQ(lastOf(1), "ia");
            EXPECT_EQ(lastOf(2), "men");
        }
    }
}

// The words sit close under their own staff, on one line per row, and move down only to clear
// ink that reaches below the staff where they stand; the next row stands well apart.
TEST(TonarixEngine, WordsSitCloseUnderTheirStaffAndApartFromTheNextRow) {
    const FakeMeasurer measurer;
    TonarixRenderService service(measurer);
    const double fontSize = 40;
    const auto rowsOf = [&](const char* source) {
        const TonarixRenderResult result =
            service.render(QString::fromUtf8(source), styleOf(fontSize), 900);
        EXPECT_TRUE(result.rendering) << result.error.toStdString();
        return result.rendering.value_or(TonarixRendering{});
    };
    // How far below the bottom staff line the words' baseline is, in staff spaces.
    const auto drop = [](const RowShapes& row) {
        std::set<double> baselines;
        for (const auto& text : row.texts())
            baselines.insert(text.baseline);
        EXPECT_EQ(baselines.size(), 1u); // one line for the row
        return (*baselines.begin() - row.bottomLine()) / row.space();
    };

    const TonarixRendering plain = rowsOf("c4 h g z h f ::\nw: Ky-ri e-lé");
    ASSERT_EQ(plain.pictures.size(), 2u);
    const RowShapes first(*plain.pictures[0]);
    // The capitals' top (0.76 of the size above the baseline) is some 2/3 of a space under the
    // line; the next row's ink is more than twice that far below the words' baseline.
    const double capital = 0.76 * fontSize / first.space();
    const double ownGap = drop(first) - capital;
    EXPECT_LT(ownGap, 0.75);
    EXPECT_GT(ownGap, 0.4);
    const double baseline = first.texts().front().baseline - plain.pictures[0]->inkBounds().top;
    EXPECT_GT((plain.offsets[1] - baseline) / first.space(), 2 * ownGap);

    // A note on a ledger line below the staff, with a syllable under it, moves the words of its
    // row down to clear it; the same row without it keeps them up.
    const TonarixRendering low = rowsOf("c4 h b ::\nw: Ky-ri");
    const RowShapes lowRow(*low.pictures[0]);
    const auto notes = lowRow.of(RowShapes::Kind::Square);
    ASSERT_FALSE(notes.empty());
    const double lowest =
        std::max_element(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
            return a.box.bottom < b.box.bottom;
        })->box.bottom;
    EXPECT_GT(drop(lowRow), drop(first));
    EXPECT_GT(lowRow.texts().front().baseline - capital * lowRow.space(), lowest);
}
