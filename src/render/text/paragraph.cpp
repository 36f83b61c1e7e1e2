#include "render/text/paragraph.h"

#include "render/bounded_cache.h"
#include "render/text/glyph_plan.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

namespace lumora {

namespace {

// Text is always laid out at this size and scaled to the size asked for. Qt rounds font sizes
// to whole pixels, while the size search of the text layout steps in fractions of a pixel; at
// one reference size every measure is exactly proportional to the size, so a larger size
// never measures smaller.
constexpr double kReferencePixelSize = 256.0;

// Qt keeps widths in fixed point: a line width no line can reach stands for "no limit".
constexpr double kUnlimitedWidth = 1.0e6;

QFont referenceFont(const QString& family, const TextStyle& style, double pixelSize) {
    QFont font;
    font.setFamilies({family});
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(QFont::Weight(std::clamp(style.weight, 1, 1000)));
    font.setItalic(style.italic);
    font.setUnderline(style.underline);
    font.setStrikeOut(style.strike);
    // Unhinted outlines scale linearly with the size, so measurements do not depend on the
    // machine's hinting configuration.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Line breaks inside a paragraph's text become Qt's line separator so that they break lines.
// Character for character, so that offsets into the text stay valid: the carriage return of a
// CRLF pair becomes an invisible zero-width space.
QString layoutText(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        QChar& c = out[i];
        if (c == QLatin1Char('\r') && i + 1 < out.size() && out[i + 1] == QLatin1Char('\n'))
            c = QChar(0x200B);
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QChar::LineSeparator;
    }
    return out;
}

// Half-width of each of the three box passes that together approximate a Gaussian blur of the
// given radius (the usual radius-to-sigma conversion, then three boxes of equal variance).
int boxPassRadius(double blurRadius) {
    const double sigma = blurRadius * 0.57735 + 0.5;
    const double idealWidth = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    return std::max(1, int(std::lround((idealWidth - 1.0) / 2.0)));
}

// Box passes over premultiplied pixels, which stay valid under averaging: each pixel becomes the
// rounded mean of the 2 × radius + 1 pixels around it along one direction, pixels beyond the
// edges counting as transparent. Sums are kept per channel and updated as the window slides,
// so a pass costs the same whatever the radius; the mean is looked up, not divided.
class BoxPass {
public:
    explicit BoxPass(int radius) : m_radius(radius), m_divisor(2 * radius + 1) {
        m_mean.resize(size_t(255) * size_t(m_divisor) + 1);
        for (size_t sum = 0; sum < m_mean.size(); ++sum)
            m_mean[sum] = quint8((qint64(sum) + m_divisor / 2) / m_divisor);
    }

    // Along every row.
    void horizontal(QImage& image) {
        const int w = image.width();
        m_line.resize(size_t(w));
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            std::copy(row, row + w, m_line.begin());
            quint32 sums[4] = {0, 0, 0, 0};
            for (int i = 0; i <= std::min(m_radius, w - 1); ++i)
                add(sums, m_line[size_t(i)]);
            for (int x = 0; x < w; ++x) {
                row[x] = mean(sums);
                if (x + m_radius + 1 < w)
                    add(sums, m_line[size_t(x + m_radius + 1)]);
                if (x - m_radius >= 0)
                    subtract(sums, m_line[size_t(x - m_radius)]);
            }
        }
    }

    // Along every column, a row at a time, so that the pixels are read in the order they lie.
    void vertical(QImage& image) {
        const int w = image.width();
        const int h = image.height();
        const QImage source = image.copy();
        m_columns.assign(size_t(w) * 4, 0);
        const auto sourceRow = [&](int y) {
            return reinterpret_cast<const quint32*>(source.constScanLine(y));
        };
        for (int y = 0; y <= std::min(m_radius, h - 1); ++y) {
            const quint32* in = sourceRow(y);
            for (int x = 0; x < w; ++x)
                add(&m_columns[size_t(x) * 4], in[x]);
        }
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = mean(&m_columns[size_t(x) * 4]);
            if (y + m_radius + 1 < h) {
                const quint32* in = sourceRow(y + m_radius + 1);
                for (int x = 0; x < w; ++x)
                    add(&m_columns[size_t(x) * 4], in[x]);
            }
            if (y - m_radius >= 0) {
                const quint32* in = sourceRow(y - m_radius);
                for (int x = 0; x < w; ++x)
                    subtract(&m_columns[size_t(x) * 4], in[x]);
            }
        }
    }

private:
    static void add(quint32* sums, quint32 pixel) {
        sums[0] += pixel & 0xFF;
        sums[1] += (pixel >> 8) & 0xFF;
        sums[2] += (pixel >> 16) & 0xFF;
        sums[3] += pixel >> 24;
    }
    static void subtract(quint32* sums, quint32 pixel) {
        sums[0] -= pixel & 0xFF;
        sums[1] -= (pixel >> 8) & 0xFF;
        sums[2] -= (pixel >> 16) & 0xFF;
        sums[3] -= pixel >> 24;
    }
    quint32 mean(const quint32* sums) const {
        return quint32(m_mean[sums[0]]) | quint32(m_mean[sums[1]]) << 8 |
               quint32(m_mean[sums[2]]) << 16 | quint32(m_mean[sums[3]]) << 24;
    }

    int m_radius;
    int m_divisor;
    std::vector<quint8> m_mean;
    std::vector<quint32> m_line;
    std::vector<quint32> m_columns;
};

// A blurred shadow as made: of which paragraph, drawn where, over which pixels, how soft.
struct ShadowKey {
    Paragraph shape;
    QPointF origin;
    QRect pixels;
    int passRadius = 0;

    friend bool operator==(const ShadowKey&, const ShadowKey&) = default;
};
// Shadows kept, for the painting thread: the logo has two.
constexpr size_t kKeptShadows = 4;

// Beyond this many pixels a shadow is drawn sharp rather than allocating a huge buffer; only a
// degenerate transform (a tiny scale) makes the visible area that large.
constexpr qint64 kMaxShadowPixels = qint64(4096) * 4096;

} // namespace

double clampedPixelSize(double pixelSize) {
    if (!(pixelSize >= kMinTextPixelSize)) // also catches NaN
        return kMinTextPixelSize;
    return std::min(pixelSize, kMaxTextPixelSize);
}

double Paragraph::largestPixelSize() const {
    double largest = kMinTextPixelSize;
    for (const TextRun& run : runs)
        largest = std::max(largest, clampedPixelSize(run.style.pixelSize));
    return largest;
}

QString Paragraph::text() const {
    QString text;
    for (const TextRun& run : runs)
        text += run.text;
    return text;
}

// Qt's layout of a paragraph whose largest run is set at the reference size, each run in its
// own colour; a shadow is drawn from a second layout in one colour.
class ReferenceLayout {
public:
    ReferenceLayout(const Paragraph& paragraph, double scale)
        : source(paragraph), sourceScale(scale), id(nextId()) {
        const QString text = layoutText(paragraph.text());
        const double base = paragraph.largestPixelSize();
        smallestFontPixelSize = kReferencePixelSize;
        QList<QTextLayout::FormatRange> formats;
        int offset = 0;
        const TextRun* previous = nullptr;
        for (const TextRun& run : paragraph.runs) {
            // A word in the style of the word before it, after a space, joins that word's range:
            // shaping never joins glyphs across a space, and a row of words in one style is then
            // one range rather than dozens.
            if (previous && previous->style == run.style && !formats.isEmpty() &&
                previous->text.endsWith(QLatin1Char(' '))) {
                formats.last().length += int(run.text.size());
                offset += int(run.text.size());
                previous = &run;
                continue;
            }
            previous = &run;
            QTextCharFormat format;
            const QFont font =
                referenceFont(paragraph.fontFamily, run.style,
                              clampedPixelSize(run.style.pixelSize) / base * kReferencePixelSize);
            smallestFontPixelSize = std::min(smallestFontPixelSize, double(font.pixelSize()));
            format.setFont(font);
            format.setForeground(run.style.color);
            formats.append({offset, int(run.text.size()), format});
            offset += int(run.text.size());
        }
        const TextStyle firstStyle = paragraph.runs.empty() ? TextStyle{} : paragraph.runs[0].style;
        layout = std::make_unique<QTextLayout>(
            text, referenceFont(paragraph.fontFamily, firstStyle, kReferencePixelSize));
        layout->setFormats(formats);

        const bool wraps = paragraph.maxWidth && std::isfinite(*paragraph.maxWidth);
        QTextOption option;
        option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        layout->setTextOption(option);
        const double lineWidth =
            wraps ? std::min(std::max(*paragraph.maxWidth, 0.0) / scale, kUnlimitedWidth)
                  : kUnlimitedWidth;

        double y = 0.0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0.0, y));
            y += line.height();
            width = std::max(width, line.naturalTextWidth());
        }
        layout->endLayout();
        height = y;

        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            if (paragraph.alignment == TextAlignment::Center)
                line.setPosition(QPointF((width - line.naturalTextWidth()) / 2.0, line.y()));
            lines.push_back({line.x(), line.y(), line.naturalTextWidth(), line.height(),
                             line.ascent(), line.descent(), line.textStart(), line.textLength()});
        }
    }

    double cursorToX(int lineIndex, int position) const {
        return layout->lineAt(lineIndex).cursorToX(position);
    }

    bool onOwnThread() const { return std::this_thread::get_id() == owner; }

    // What the raster engine draws for the layout, made on the owner thread when first asked.
    const GlyphPlan& plan() const {
        std::call_once(m_planOnce, [this] {
            m_plan = GlyphPlan::of(*layout);
            m_planReady.store(true, std::memory_order_release);
        });
        return m_plan;
    }
    // The plan, if made: for other threads, which must not make it.
    const GlyphPlan* planIfMade() const {
        return m_planReady.load(std::memory_order_acquire) ? &m_plan : nullptr;
    }

    // What the layout was made of, so that another thread can make it again.
    const Paragraph source;
    const double sourceScale;
    // Distinguishes layouts for the whole run of the program, unlike their addresses.
    const quint64 id;
    const std::thread::id owner = std::this_thread::get_id();

    std::unique_ptr<QTextLayout> layout;
    std::vector<ParagraphLine> lines; // reference units
    double width = 0.0;
    double height = 0.0;
    // The pixel size of the smallest font the layout sets text in.
    double smallestFontPixelSize = kReferencePixelSize;

private:
    static quint64 nextId() {
        static std::atomic<quint64> counter{0};
        return ++counter;
    }

    mutable std::once_flag m_planOnce;
    mutable GlyphPlan m_plan;
    mutable std::atomic<bool> m_planReady{false};
};

std::optional<ParagraphLine> measureSingleLine(const QString& text, const TextStyle& style) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return std::nullopt;
    }
    // As a paragraph of this one run lays it out: at the reference size, then scaled.
    const double scale = clampedPixelSize(style.pixelSize) / kReferencePixelSize;
    QTextLayout layout(text, referenceFont(QString(kTextFontFamily), style, kReferencePixelSize));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return std::nullopt;
    }
    line.setLineWidth(kUnlimitedWidth);
    line.setPosition(QPointF(0.0, 0.0));
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (more)
        return std::nullopt;
    return ParagraphLine{0.0,
                         0.0,
                         line.naturalTextWidth() * scale,
                         line.height() * scale,
                         line.ascent() * scale,
                         line.descent() * scale,
                         0,
                         int(text.size())};
}

ParagraphLayout::ParagraphLayout(Paragraph paragraph) : m_paragraph(std::move(paragraph)) {
    m_scale = m_paragraph.largestPixelSize() / kReferencePixelSize;
    m_reference = std::make_shared<const ReferenceLayout>(m_paragraph, m_scale);
    m_width = m_reference->width * m_scale;
    m_height = m_reference->height * m_scale;
    m_lines = m_reference->lines;
    for (ParagraphLine& line : m_lines) {
        line.x *= m_scale;
        line.y *= m_scale;
        line.width *= m_scale;
        line.height *= m_scale;
        line.ascent *= m_scale;
        line.descent *= m_scale;
    }
}

ParagraphLayout::ParagraphLayout(Paragraph paragraph, double width, double height,
                                 std::vector<ParagraphLine> lines)
    : m_paragraph(std::move(paragraph)), m_width(width), m_height(height),
      m_lines(std::move(lines)) {}

ParagraphLayout ParagraphLayout::scaledTo(const Paragraph& paragraph, double factor) const {
    ParagraphLayout scaled;
    scaled.m_paragraph = paragraph;
    scaled.m_reference = m_reference;
    scaled.m_scale = m_scale * factor;
    scaled.m_width = m_width * factor;
    scaled.m_height = m_height * factor;
    scaled.m_lines = m_lines;
    for (ParagraphLine& line : scaled.m_lines) {
        line.x *= factor;
        line.y *= factor;
        line.width *= factor;
        line.height *= factor;
        line.ascent *= factor;
        line.descent *= factor;
    }
    return scaled;
}

std::vector<QRectF> ParagraphLayout::boxesForRange(int start, int end) const {
    std::vector<QRectF> boxes;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const ParagraphLine& line = m_lines[i];
        const int from = std::max(start, line.start);
        const int to = std::min(end, line.start + line.length);
        if (from >= to)
            continue;
        double x1 = 0.0;
        double x2 = 0.0;
        if (m_reference) {
            x1 = m_reference->cursorToX(int(i), from) * m_scale;
            x2 = m_reference->cursorToX(int(i), to) * m_scale;
        } else {
            // Without Qt's layout the characters are taken as equally wide.
            const double perCharacter = line.length > 0 ? line.width / line.length : 0.0;
            x1 = line.x + (from - line.start) * perCharacter;
            x2 = line.x + (to - line.start) * perCharacter;
        }
        boxes.emplace_back(std::min(x1, x2), line.y, std::abs(x2 - x1), line.height);
    }
    return boxes;
}

namespace {

// The paragraph in one colour, for its shadow.
Paragraph recoloured(const Paragraph& paragraph, const QColor& color) {
    Paragraph copy = paragraph;
    copy.shadow.reset();
    for (TextRun& run : copy.runs)
        run.style.color = color;
    return copy;
}

// The shadow under a paragraph: its shape in the shadow colour, blurred, drawn at `origin`.
void drawBlurredShadow(QPainter& painter, const ParagraphLayout& shape, const QPointF& origin,
                       double blurRadius) {
    const int passRadius = boxPassRadius(std::min(blurRadius, 256.0));
    const int reach = 3 * passRadius + 1;
    QRectF area = QRectF(origin, QSizeF(shape.width(), shape.height()))
                      .adjusted(-reach, -reach, reach, reach);

    // Only the part of the shadow that can reach the visible surface is rendered: what is
    // visible, widened by the blur's reach, in the painter's own coordinates.
    bool invertible = false;
    const QTransform toLogical = painter.deviceTransform().inverted(&invertible);
    if (!invertible)
        return;
    const QPaintDevice* device = painter.device();
    const double ratio = device->devicePixelRatio();
    QRectF visible =
        toLogical.mapRect(QRectF(0, 0, device->width() * ratio, device->height() * ratio));
    if (painter.hasClipping())
        visible &= painter.clipBoundingRect();
    area &= visible.adjusted(-reach, -reach, reach, reach);
    if (area.isEmpty())
        return;

    const QRect pixels = area.toAlignedRect();
    if (qint64(pixels.width()) * pixels.height() > kMaxShadowPixels) {
        shape.draw(painter, origin);
        return;
    }

    // The logo draws the same shadows at every step of its animation: the last few are kept.
    const ShadowKey key{shape.paragraph(), origin, pixels, passRadius};
    static std::deque<std::pair<ShadowKey, QImage>> kept;
    const auto found = std::find_if(kept.begin(), kept.end(),
                                    [&key](const auto& entry) { return entry.first == key; });
    if (found != kept.end()) {
        painter.drawImage(QPointF(pixels.topLeft()), found->second);
        return;
    }

    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter imagePainter(&image);
        imagePainter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        shape.draw(imagePainter, origin - QPointF(pixels.topLeft()));
    }
    BoxPass box(passRadius);
    for (int pass = 0; pass < 3; ++pass) {
        box.horizontal(image);
        box.vertical(image);
    }
    painter.drawImage(QPointF(pixels.topLeft()), image);
    kept.emplace_back(key, image);
    if (kept.size() > kKeptShadows)
        kept.pop_front();
}

} // namespace

void ParagraphLayout::draw(QPainter& painter, const QPointF& topLeft) const {
    draw(painter, topLeft, QRect());
}

void ParagraphLayout::draw(QPainter& painter, const QPointF& topLeft, const QRect& visible) const {
    if (m_paragraph.runs.empty())
        return;
    if (!m_reference) {
        ParagraphLayout(m_paragraph).draw(painter, topLeft, visible);
        return;
    }
    if (m_paragraph.shadow && m_paragraph.shadow->color.alpha() > 0) {
        const TextShadow& shadow = *m_paragraph.shadow;
        const ParagraphLayout shape(recoloured(m_paragraph, shadow.color));
        if (shadow.blurRadius > 0.0)
            drawBlurredShadow(painter, shape, topLeft + shadow.offset, shadow.blurRadius);
        else
            shape.draw(painter, topLeft + shadow.offset, visible);
    }
    painter.save();
    painter.translate(topLeft);
    painter.scale(m_scale, m_scale);
    drawGlyphs(painter, visible);
    painter.restore();
}

void ParagraphLayout::prepareForThreads() const {
    if (m_reference && m_reference->onOwnThread())
        m_reference->plan();
}

bool ParagraphLayout::fillsOutlinesThrough(const QTransform& canvasTransform) const {
    // Laid out without Qt (by a test's measurer), the paragraph is drawn from a layout made then.
    const double smallest =
        m_reference ? m_reference->smallestFontPixelSize * m_scale : kMinTextPixelSize;
    return fillsAsOutlines(smallest, canvasTransform);
}

// --- Layouts made again on other threads ---

struct ThreadLayoutCache::Entries {
    // By the id of the layout made again: the layouts themselves belong to another thread.
    BoundedCache<std::shared_ptr<const ReferenceLayout>, quint64> layouts{256};
};

namespace {

thread_local ThreadLayoutCache::Entries* t_threadLayouts = nullptr;

} // namespace

ThreadLayoutCache::ThreadLayoutCache() : m_entries(std::make_unique<Entries>()) {
    t_threadLayouts = m_entries.get();
}

ThreadLayoutCache::~ThreadLayoutCache() {
    if (t_threadLayouts == m_entries.get())
        t_threadLayouts = nullptr;
}

void ParagraphLayout::drawGlyphs(QPainter& painter, const QRect& visible) const {
    const ReferenceLayout& reference = *m_reference;
    const QTransform device = painter.deviceTransform();
    const bool ownThread = reference.onOwnThread();
    // Text Qt draws from its glyph cache is left to Qt: the plan is for outlines only.
    const bool outlines = fillsAsOutlines(reference.smallestFontPixelSize, device);
    const GlyphPlan* plan = ownThread
                                ? (outlines || !visible.isNull() ? &reference.plan() : nullptr)
                                : reference.planIfMade();
    if (plan && plan->fillable()) {
        // Drawn nowhere visible: nothing to do. Qt's glyph images reach a little past the
        // outlines' bounds, never a quarter of the largest size.
        const double margin = 0.25 * kReferencePixelSize;
        const QRect reach = device.mapRect(plan->ink().adjusted(-margin, -margin, margin, margin))
                                .toAlignedRect()
                                .adjusted(-2, -2, 2, 2);
        if (!visible.isNull() && !reach.intersects(visible))
            return;
        if (outlines && plan->fillsAsOutlines(device)) {
            plan->draw(painter, visible);
            return;
        }
    }
    if (ownThread) {
        reference.layout->draw(&painter, QPointF());
        return;
    }
    // Another thread: Qt's layout of the paragraph made again here, kept while a cache lives.
    if (!t_threadLayouts) {
        ReferenceLayout(reference.source, reference.sourceScale).layout->draw(&painter, QPointF());
        return;
    }
    std::shared_ptr<const ReferenceLayout> local;
    if (const auto* found = t_threadLayouts->layouts.find(reference.id))
        local = *found;
    else {
        local = std::make_shared<const ReferenceLayout>(reference.source, reference.sourceScale);
        t_threadLayouts->layouts.insert(reference.id, local);
    }
    local->layout->draw(&painter, QPointF());
}

qsizetype textLayoutBytes(qsizetype characters) {
    // Measured on this program's layouts of lines of 20 to 2,000 characters: about 4 KiB each
    // and 6 bytes a character.
    return 4096 + characters * 8;
}

qsizetype paragraphLayoutBytes(const ParagraphLayout& layout) {
    qsizetype characters = 0;
    for (const TextRun& run : layout.paragraph().runs)
        characters += run.text.size();
    return qsizetype(sizeof(ParagraphLayout)) + textLayoutBytes(characters) +
           qsizetype(layout.lines().size() * sizeof(ParagraphLine));
}

qsizetype paintedPathBytes(const QPainterPath& path) {
    // Measured: about 3 KiB an outline once filled, besides its elements.
    return path.isEmpty() ? 0 : 3 * 1024 + qsizetype(path.elementCount()) * 96;
}

} // namespace lumora
