#include "render/strip_pool.h"
#include "render/text/glyph_plan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTextLayout>
#include <QThread>
#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

using namespace lumora;

namespace {

struct Style {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    double size = 256.0;
    QColor color = Qt::white;
    QColor background; // none when invalid
};

// A paragraph laid out as the projection lays text out: unhinted, at 256 pixels, one format
// range per style.
std::unique_ptr<QTextLayout> laidOut(const std::vector<std::pair<QString, Style>>& runs) {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [words, style] : runs) {
        QFont font;
        font.setFamilies({QStringLiteral("DejaVu Sans")});
        font.setPixelSize(int(style.size));
        font.setBold(style.bold);
        font.setItalic(style.italic);
        font.setUnderline(style.underline);
        font.setStrikeOut(style.strike);
        font.setHintingPreference(QFont::PreferNoHinting);
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(style.color);
        if (style.background.isValid())
            format.setBackground(style.background);
        formats.append({int(text.size()), int(words.size()), format});
        text += words;
    }
    QFont base;
    base.setFamilies({QStringLiteral("DejaVu Sans")});
    base.setPixelSize(256);
    base.setHintingPreference(QFont::PreferNoHinting);
    auto layout = std::make_unique<QTextLayout>(text, base);
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(5200);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

TEST(GlyphPlan, FillsThePixelsQtDraws) {
    // Bold and italic outlines set down at the origin and moved, rather than made where they
    // stand, differ from Qt's wherever a control point lands on a tie (at three quarters of the
    // layout's size on whole pixels); marks drawn over letters share their pixels, which one
    // fill per glyph would blend twice. Besides: touching letters (AV, ff, Te), accents stacked
    // on capitals, a second size in the same line, underlines and strike-outs merged across
    // items, other scripts (one right to left) and a glyph the font does not have.
    const Style plain;
    const Style bold{true, false, false, false, 256.0, QColor(255, 209, 102)};
    const Style italic{false, true, false, false, 256.0, QColor(200, 230, 255)};
    const Style boldItalic{true, true, false, false, 256.0, QColor(230, 255, 230)};
    const Style decorated{true, true, true, true, 180.0, QColor(250, 120, 90)};
    const Style underlined{false, false, true, false, 256.0};
    const std::vector<std::vector<std::pair<QString, Style>>> texts = {
        {{QStringLiteral("Áldjad, lelkem, az Urat, "), plain},
         {QStringLiteral("dicsérd szent nevét, ŐŰ őű \u05D0\u05DE\u05DF."), bold}},
        {{QStringLiteral("AVATAR Te ffi fly Wo yj "), italic},
         {QStringLiteral("Hűsé"), decorated},
         {QStringLiteral("ge nem fogy el "), underlined},
         {QStringLiteral("Αλληλούια \u2603 \U000F0000"), plain}},
        {{QStringLiteral("ki a földet megteremtette, AVATAR "), boldItalic},
         {QStringLiteral("Ha\u0336l\u0336e x\u20DD o\u0338"), plain}},
    };
    struct Placement {
        const char* name;
        double pixelSize;     // of the largest font on the device; the smallest is 180/256 of it
        QPointF offset;       // of the text's top left from the picture's, on the device
        int quarterTurns = 0; // about the picture's centre
        bool mirror = false;
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    };
    const std::vector<Placement> placements = {
        {"just above the glyph cache", 92.0, QPointF(3.3, 0.6)},
        {"three quarters of the layout's size, on whole pixels", 192.0, QPointF(0, 3)},
        {"large, on a surface without alpha", 157.3, QPointF(15, 2.5), 0, false,
         QImage::Format_RGB32},
        {"turned a quarter and mirrored", 131.0, QPointF(7.5, 1), 1, true},
        {"turned half", 120.5, QPointF(0.25, 4), 2, false, QImage::Format_RGB32},
    };
    for (const auto& text : texts) {
        const std::unique_ptr<QTextLayout> layout = laidOut(text);
        const GlyphPlan plan = GlyphPlan::of(*layout);
        ASSERT_TRUE(plan.fillable());
        for (const Placement& p : placements) {
            SCOPED_TRACE(p.name);
            const double scale = p.pixelSize / 256.0;
            const QRectF bounds = layout->boundingRect();
            const int side = int(std::ceil(std::max(bounds.width(), bounds.height()) * scale)) + 40;
            QImage qt(side, side, p.format);
            qt.fill(QColor(16, 32, 64));
            QImage filled = qt.copy();
            const auto place = [&](QPainter& painter) {
                painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                if (p.quarterTurns != 0 || p.mirror) {
                    painter.translate(side / 2.0, side / 2.0);
                    if (p.mirror)
                        painter.scale(-1, 1);
                    painter.rotate(90.0 * p.quarterTurns);
                    painter.translate(-side / 2.0, -side / 2.0);
                }
                painter.translate(p.offset);
                painter.scale(scale, scale);
            };
            {
                QPainter painter(&qt);
                place(painter);
                layout->draw(&painter, QPointF());
            }
            {
                QPainter painter(&filled);
                place(painter);
                ASSERT_TRUE(plan.fillsAsOutlines(painter.deviceTransform()));
                plan.draw(painter);
            }
            EXPECT_EQ(differingPixels(qt, filled), 0);
        }
    }
}

TEST(GlyphPlan, LeavesToQtWhatItDrawsFromItsGlyphCacheOrCannotMatch) {
    const std::unique_ptr<QTextLayout> latin = laidOut({{QStringLiteral("Áldjad"), Style{}}});
    const GlyphPlan plan = GlyphPlan::of(*latin);
    ASSERT_TRUE(plan.fillable());
    // 256 pixels drawn at a quarter are 64 on the device: the largest size Qt keeps as images.
    EXPECT_FALSE(plan.fillsAsOutlines(QTransform::fromScale(0.25, 0.25)));
    EXPECT_TRUE(plan.fillsAsOutlines(QTransform::fromScale(0.26, 0.26)));
    EXPECT_TRUE(plan.fillsAsOutlines(QTransform().rotate(90).scale(-0.3, 0.3)));
    // A text that draws more than glyphs and lines (here a background) is Qt's to draw.
    Style marked;
    marked.background = Qt::red;
    EXPECT_FALSE(GlyphPlan::of(*laidOut({{QStringLiteral("Áldjad"), marked}})).fillable());
}

TEST(StripPool, RunsEveryTaskOnceOnItsThreadsAtOnceOrBesideTheCaller) {
    StripPool pool(4);
    ASSERT_EQ(pool.threadCount(), 4);
    // The first four tasks wait for one another: they can only all finish on four threads.
    std::atomic<int> started{0};
    std::vector<std::atomic<int>> runs(40);
    QSet<QThread*> threads;
    std::mutex threadsMutex;
    bool allMet = true;
    pool.run(int(runs.size()), [&](int i) {
        ++runs[size_t(i)];
        {
            const std::lock_guard<std::mutex> lock(threadsMutex);
            threads.insert(QThread::currentThread());
        }
        if (i < 4) {
            ++started;
            QElapsedTimer waited;
            waited.start();
            while (started.load() < 4 && waited.elapsed() < 20000)
                QThread::yieldCurrentThread();
            if (started.load() < 4)
                allMet = false;
        }
    });
    for (const auto& count : runs)
        EXPECT_EQ(count.load(), 1);
    EXPECT_TRUE(allMet);
    EXPECT_EQ(threads.size(), 4);
    EXPECT_EQ(pool.jobsSpread(), 1);

    // A job started runs on the other threads while the calling one goes on: its tasks wait for
    // the calling thread to have come back from start.
    std::atomic<bool> returned{false};
    std::atomic<int> finished{0};
    std::atomic<bool> onCaller{false};
    pool.start(6, [&](int) {
        onCaller = onCaller || QThread::currentThread() == QCoreApplication::instance()->thread();
        QElapsedTimer waited;
        waited.start();
        while (!returned.load() && waited.elapsed() < 20000)
            QThread::yieldCurrentThread();
        finished += returned.load() ? 1 : 0;
    });
    returned = true;
    pool.wait();
    EXPECT_EQ(finished.load(), 6);
    EXPECT_FALSE(onCaller.load());
    EXPECT_EQ(pool.jobsSpread(), 2);

    pool.stop();
    EXPECT_EQ(pool.threadCount(), 1);
    QSet<QThread*> after;
    pool.run(8, [&](int) { after.insert(QThread::currentThread()); });
    EXPECT_EQ(after, QSet<QThread*>{QThread::currentThread()});
    EXPECT_EQ(pool.jobsSpread(), 2);
}
