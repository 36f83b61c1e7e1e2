#include "render/canvas.h"

#include "render/display_list.h"
#include "render/strip_pool.h"

#include <QBrush>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QRegion>
#include <QTextLayout>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace lumora {

namespace {

// Backslashes are doubled first; done later, that step would also double the ones added for quotes
// and line breaks. Escaping the breaks keeps a recorded operation on one line.
QString quoted(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Bands of fewer rows than this are not worth a thread of their own.
constexpr int kMinStripRows = 48;
// Below this many pixels a picture is drawn on the calling thread alone.
constexpr qint64 kMinStripPixels = qint64(1280) * 720;
// Each thread takes several bands in turn, so that one crowded with text does not keep the
// others waiting.
constexpr int kStripsPerThread = 3;

// Marks, for each possible cut of `area` (a cut at row r runs between rows r - 1 and r), whether
// it goes through one of `rows`.
std::vector<bool> cutsThrough(const QRect& area,
                              const std::vector<std::pair<double, double>>& rows) {
    const int top = area.top();
    const int end = area.top() + area.height();
    std::vector<bool> through(size_t(area.height()) + 1, false);
    for (const auto& [from, to] : rows) {
        const double first = std::max(std::floor(from) + 1.0, double(top));
        const double last = std::min(std::ceil(to) - 1.0, double(end));
        for (double r = first; r <= last; r += 1.0)
            through[size_t(r - top)] = true;
    }
    return through;
}

// The rows where `area` is cut into about `bands` bands, first and last row included: each cut
// as near its share as it can be without going through rows that must not be cut, and where it
// can, without going through text.
std::vector<int> bandCuts(const QRect& area, int bands,
                          const std::vector<std::pair<double, double>>& uncut,
                          const std::vector<std::pair<double, double>>& inked) {
    const int top = area.top();
    const int end = area.top() + area.height();
    const std::vector<bool> forbidden = cutsThrough(area, uncut);
    const std::vector<bool> avoided = cutsThrough(area, inked);
    std::vector<int> cuts{top};
    const int reach = std::max(area.height() / (2 * bands), 1);
    const auto nearest = [&](int ideal, bool clearOfText) -> std::optional<int> {
        for (int d = 0; d <= reach; ++d) {
            for (const int row : {ideal + d, ideal - d}) {
                if (row > cuts.back() && row < end && !forbidden[size_t(row - top)] &&
                    !(clearOfText && avoided[size_t(row - top)]))
                    return row;
            }
        }
        return std::nullopt;
    };
    for (int k = 1; k < bands; ++k) {
        const int ideal = top + int(qint64(area.height()) * k / bands);
        std::optional<int> cut = nearest(ideal, true);
        if (!cut)
            cut = nearest(ideal, false);
        if (cut)
            cuts.push_back(*cut);
    }
    cuts.push_back(end);
    return cuts;
}

} // namespace

void TransformTracker::restore() {
    // An unmatched restore leaves the transform as it is, as QPainter does.
    if (m_saved.empty())
        return;
    m_current = m_saved.back();
    m_saved.pop_back();
}

double TextBlock::effectivePixelSize() const {
    return clampedPixelSize(pixelSize);
}

// Only size, weight, italic and colour belong to the run; width, alignment, shadow and family
// apply to the whole paragraph. The size is passed on unclamped.
Paragraph TextBlock::toParagraph() const {
    Paragraph paragraph;
    TextStyle style;
    style.pixelSize = pixelSize;
    style.weight = weight;
    style.italic = italic;
    style.color = color;
    paragraph.runs.push_back({text, style});
    paragraph.maxWidth = maxWidth;
    paragraph.alignment = alignment;
    paragraph.shadow = shadow;
    paragraph.fontFamily = fontFamily;
    return paragraph;
}

// Builds a full layout and discards it. A caller that needs both the size and the drawing can keep
// a ParagraphLayout and pass it to drawParagraph instead.
QSizeF measureTextBlock(const TextBlock& block) {
    const ParagraphLayout layout(block.toParagraph());
    return QSizeF(layout.width(), layout.height());
}

void Canvas::drawDisplayList(const std::shared_ptr<const DisplayList>& list) {
    if (list)
        list->replay(*this);
}

// --- QPainterCanvas ---

QPainterCanvas::QPainterCanvas(QPainter& painter, bool offersLayers)
    : m_painter(painter), m_offersLayers(offersLayers), m_foreignClip(painter.hasClipping()) {
    m_painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                             QPainter::TextAntialiasing);
}

void QPainterCanvas::save() {
    settle();
    m_painter.save();
    m_savedClips.push_back(m_clips.size());
}
void QPainterCanvas::restore() {
    settle();
    m_painter.restore();
    if (!m_savedClips.empty()) {
        m_clips.resize(m_savedClips.back());
        m_savedClips.pop_back();
    }
}
void QPainterCanvas::clipRect(const QRectF& rect) {
    settle();
    m_painter.setClipRect(rect, Qt::IntersectClip);
    m_clips.push_back({m_painter.deviceTransform(), rect});
}
void QPainterCanvas::translate(double dx, double dy) {
    settle();
    m_painter.translate(dx, dy);
}
void QPainterCanvas::scale(double sx, double sy) {
    settle();
    m_painter.scale(sx, sy);
}
void QPainterCanvas::rotate(double degrees) {
    settle();
    m_painter.rotate(degrees);
}
void QPainterCanvas::fillRect(const QRectF& rect, const QColor& color) {
    settle();
    m_painter.fillRect(rect, color);
}

void QPainterCanvas::drawImage(const QRectF& target, const QImage& image, const QRectF& source) {
    settle();
    m_painter.drawImage(target, image, source);
}

void QPainterCanvas::fillTiled(const QRectF& rect, const QImage& tile) {
    settle();
    if (tile.isNull())
        return;
    QBrush brush(tile);
    brush.setTransform(QTransform::fromTranslate(rect.left(), rect.top()));
    m_painter.fillRect(rect, brush);
}

void QPainterCanvas::drawText(const QPointF& topLeft, const TextBlock& block) {
    settle();
    if (block.text.isEmpty())
        return;
    ParagraphLayout(block.toParagraph()).draw(m_painter, topLeft, m_visible);
}

void QPainterCanvas::drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) {
    settle();
    paragraph.draw(m_painter, topLeft, m_visible);
}

std::optional<QImage::Format> QPainterCanvas::layerFormat() const {
    // Only where the painter lays pixels into a picture in memory, one per logical pixel, as a
    // window's backing store or an image is; a printer or a scaled screen keeps drawing.
    const QPaintEngine* engine = m_painter.paintEngine();
    if (!m_offersLayers || !engine || engine->type() != QPaintEngine::Raster)
        return std::nullopt;
    const QPaintDevice* device = engine->paintDevice();
    if (!device || device->devicePixelRatio() != 1.0)
        return std::nullopt;
    if (device->devType() == QInternal::Image) {
        const QImage::Format format = static_cast<const QImage*>(device)->format();
        if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied)
            return format;
        return std::nullopt;
    }
    return QImage::Format_ARGB32_Premultiplied;
}

void QPainterCanvas::drawLayer(QPoint at, const QImage& layer) {
    settle();
    // A picture as large as the screen is copied in bands, pixel for pixel as one copy.
    if (qint64(layer.width()) * layer.height() >= kMinStripPixels) {
        if (const std::optional<QRect> area = bandArea();
            area &&
            drawInBands(*area, {}, {}, [&](QPainterCanvas& band) { band.drawLayer(at, layer); }))
            return;
    }
    m_painter.save();
    // The clip stays where it was set on the device; only the drawing is in device pixels.
    m_painter.resetTransform();
    m_painter.setCompositionMode(QPainter::CompositionMode_Source);
    m_painter.drawImage(at, layer);
    m_painter.restore();
}

void QPainterCanvas::blendLayer(QPoint at, const QImage& layer, double opacity) {
    settle();
    if (qint64(layer.width()) * layer.height() >= kMinStripPixels) {
        if (const std::optional<QRect> area = bandArea();
            area && drawInBands(*area, {}, {},
                                [&](QPainterCanvas& band) { band.blendLayer(at, layer, opacity); }))
            return;
    }
    m_painter.save();
    m_painter.resetTransform();
    // Source with an opacity interpolates between the layer and what is beneath, whatever
    // either's alpha.
    m_painter.setCompositionMode(QPainter::CompositionMode_Source);
    m_painter.setOpacity(std::clamp(std::isfinite(opacity) ? opacity : 0.0, 0.0, 1.0));
    m_painter.drawImage(at, layer);
    m_painter.restore();
}

QImage* QPainterCanvas::stripTarget() const {
    const QPaintEngine* engine = m_painter.paintEngine();
    if (m_foreignClip || !engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image || device->devicePixelRatio() != 1.0)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (image->isNull() || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
                            format != QImage::Format_ARGB32_Premultiplied))
        return nullptr;
    if (m_painter.opacity() != 1.0 ||
        m_painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        !m_painter.deviceTransform().isAffine())
        return nullptr;
    return image;
}

QRect QPainterCanvas::reach(const QImage& target) const {
    QRect area = target.rect();
    const QRegion system = m_painter.paintEngine()->systemClip();
    if (!system.isEmpty())
        area &= system.boundingRect();
    for (const Clip& clip : m_clips)
        area &= clip.transform.mapRect(clip.rect).toAlignedRect();
    return area;
}

StripPool* QPainterCanvas::stripPool() const {
    StripPool* pool = m_useSharedStrips ? &StripPool::shared() : m_strips;
    return pool && pool->threadCount() > 1 ? pool : nullptr;
}

std::optional<QRect> QPainterCanvas::bandArea() const {
    if (!stripPool())
        return std::nullopt;
    const QImage* target = stripTarget();
    if (!target)
        return std::nullopt;
    const QRect area = reach(*target);
    if (area.height() < 2 * kMinStripRows || qint64(area.width()) * area.height() < kMinStripPixels)
        return std::nullopt;
    return area;
}

// Everything a band's painter needs, copied, so that bands may be drawn after the call that
// cut them has returned.
struct QPainterCanvas::Bands {
    std::vector<int> cuts;
    QRect area;
    uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype bytesPerLine = 0;
    QImage::Format format = QImage::Format_Invalid;
    QPainter::RenderHints hints;
    QRegion system;
    std::vector<Clip> clips;
    QTransform device;
    std::function<void(QPainterCanvas&)> draw;

    void drawBand(int i) const {
        const QRect band(area.left(), cuts[size_t(i)], area.width(),
                         cuts[size_t(i) + 1] - cuts[size_t(i)]);
        QImage view(bits, width, height, bytesPerLine, format);
        QPainter painter(&view);
        painter.setRenderHints(hints);
        painter.setClipRect(band);
        if (!system.isEmpty())
            painter.setClipRegion(system, Qt::IntersectClip);
        for (const Clip& clip : clips) {
            painter.setTransform(clip.transform);
            painter.setClipRect(clip.rect, Qt::IntersectClip);
        }
        painter.setTransform(device);
        QPainterCanvas canvas(painter, false);
        canvas.setStripPool(nullptr);
        canvas.limitTo(band);
        draw(canvas);
    }
};

std::shared_ptr<const QPainterCanvas::Bands>
QPainterCanvas::cutBands(const QRect& area, const std::vector<std::pair<double, double>>& uncut,
                         const std::vector<std::pair<double, double>>& inked,
                         std::function<void(QPainterCanvas&)> draw) const {
    StripPool* pool = stripPool();
    QImage* target = stripTarget();
    if (!pool || !target)
        return nullptr;
    auto bands = std::make_shared<Bands>();
    bands->cuts = bandCuts(
        area, std::clamp(area.height() / kMinStripRows, 1, pool->threadCount() * kStripsPerThread),
        uncut, inked);
    if (bands->cuts.size() < 3)
        return nullptr;
    // The painter is idle until every band is drawn; the bands are the same pixels, seen through
    // pictures of their own so that each has its own painter.
    bands->area = area;
    bands->bits = const_cast<uchar*>(target->constBits());
    bands->width = target->width();
    bands->height = target->height();
    bands->bytesPerLine = target->bytesPerLine();
    bands->format = target->format();
    bands->hints = m_painter.renderHints();
    bands->system = m_painter.paintEngine()->systemClip();
    bands->clips = m_clips;
    bands->device = m_painter.deviceTransform();
    bands->draw = std::move(draw);
    return bands;
}

bool QPainterCanvas::drawInBands(const QRect& area,
                                 const std::vector<std::pair<double, double>>& uncut,
                                 const std::vector<std::pair<double, double>>& inked,
                                 const std::function<void(QPainterCanvas&)>& draw) {
    const std::shared_ptr<const Bands> bands = cutBands(area, uncut, inked, draw);
    if (!bands)
        return false;
    stripPool()->run(int(bands->cuts.size()) - 1, [&bands](int i) { bands->drawBand(i); });
    return true;
}

void QPainterCanvas::settle() {
    if (!m_pending)
        return;
    m_pendingPool->wait();
    m_pending.reset();
    m_pendingPool = nullptr;
}

QPainterCanvas::~QPainterCanvas() {
    settle();
}

void QPainterCanvas::startDisplayList(const std::shared_ptr<const DisplayList>& list) {
    settle();
    if (!list)
        return;
    if (const std::optional<QRect> area = bandArea()) {
        auto program = std::make_shared<const std::optional<DisplayList::Program>>(
            DisplayList::Program::prepare(*list, m_painter.deviceTransform()));
        if (*program && (*program)->worthThreads()) {
            // The list and its program stay with the job until it is waited for.
            std::shared_ptr<const Bands> bands =
                cutBands(*area, (*program)->uncut(), (*program)->inked(),
                         [list, program](QPainterCanvas& band) { (*program)->replay(band); });
            if (bands) {
                m_pendingPool = stripPool();
                m_pending = bands;
                m_pendingPool->start(int(bands->cuts.size()) - 1,
                                     [bands](int i) { bands->drawBand(i); });
                return;
            }
        }
    }
    list->replay(*this);
}

void QPainterCanvas::drawDisplayList(const std::shared_ptr<const DisplayList>& list) {
    settle();
    if (!list)
        return;
    const std::optional<QRect> area = bandArea();
    if (area) {
        // Text Qt draws from its glyph cache is cheap; a thread would have to lay it out again.
        const std::optional<DisplayList::Program> program =
            DisplayList::Program::prepare(*list, m_painter.deviceTransform());
        if (program && program->worthThreads() &&
            drawInBands(*area, program->uncut(), program->inked(),
                        [&program](QPainterCanvas& band) { program->replay(band); }))
            return;
    }
    list->replay(*this);
}

void QPainterCanvas::fillPath(const QPainterPath& path, const QColor& color) {
    settle();
    m_painter.fillPath(path, color);
}

void QPainterCanvas::strokeLine(const QPointF& from, const QPointF& to, const QColor& color,
                                double width) {
    settle();
    // A level or upright stroke with flat ends is the rectangle it covers: filled as one, it
    // needs no pen and draws the same pixels several times faster.
    if (from.y() == to.y() || from.x() == to.x()) {
        const double half = width / 2.0;
        const QRectF covered = from.y() == to.y()
                                   ? QRectF(QPointF(std::min(from.x(), to.x()), from.y() - half),
                                            QPointF(std::max(from.x(), to.x()), from.y() + half))
                                   : QRectF(QPointF(from.x() - half, std::min(from.y(), to.y())),
                                            QPointF(from.x() + half, std::max(from.y(), to.y())));
        m_painter.fillRect(covered, color);
        return;
    }
    m_painter.save();
    m_painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    m_painter.drawLine(from, to);
    m_painter.restore();
}

void QPainterCanvas::fillEllipse(const QRectF& rect, const QColor& color) {
    settle();
    m_painter.save();
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(color);
    m_painter.drawEllipse(rect);
    m_painter.restore();
}

QTransform QPainterCanvas::deviceTransform() const {
    return m_painter.deviceTransform();
}

// --- RecordingCanvas ---

QString RecordingCanvas::formatNumber(double value) {
    QString text = QString::number(value, 'f', 2);
    // A tiny negative such as -0.001 rounds to "-0.00"; dropping the sign lets it compare equal to
    // zero.
    if (text == QLatin1String("-0.00"))
        text = QStringLiteral("0.00");
    return text;
}

QString RecordingCanvas::formatColor(const QColor& color) {
    return color.name(QColor::HexArgb);
}

QString RecordingCanvas::formatRect(const QRectF& rect, QChar separator) {
    return formatNumber(rect.x()) + separator + formatNumber(rect.y()) + separator +
           formatNumber(rect.width()) + separator + formatNumber(rect.height());
}

// The cache key is shared by copies of the same image data but is not stable between program runs,
// so expectations should be built from the same image rather than written out as text.
QString RecordingCanvas::formatImage(const QImage& image) {
    return QStringLiteral("%1x%2#%3").arg(image.width()).arg(image.height()).arg(image.cacheKey());
}

QString RecordingCanvas::formatPoint(const QPointF& point) {
    return formatNumber(point.x()) + QLatin1Char(',') + formatNumber(point.y());
}

void RecordingCanvas::save() {
    m_operations << QStringLiteral("save");
    m_transform.save();
}
void RecordingCanvas::restore() {
    m_operations << QStringLiteral("restore");
    m_transform.restore();
}

// Records the rectangle as passed, not its intersection with earlier clips.
void RecordingCanvas::clipRect(const QRectF& rect) {
    m_operations << QStringLiteral("clipRect ") + formatRect(rect);
}

void RecordingCanvas::translate(double dx, double dy) {
    m_operations << QStringLiteral("translate %1 %2").arg(formatNumber(dx), formatNumber(dy));
    m_transform.translate(dx, dy);
}

void RecordingCanvas::scale(double sx, double sy) {
    m_operations << QStringLiteral("scale %1 %2").arg(formatNumber(sx), formatNumber(sy));
    m_transform.scale(sx, sy);
}

void RecordingCanvas::rotate(double degrees) {
    m_operations << QStringLiteral("rotate ") + formatNumber(degrees);
    m_transform.rotate(degrees);
}

void RecordingCanvas::fillRect(const QRectF& rect, const QColor& color) {
    m_operations << QStringLiteral("fillRect %1 %2").arg(formatRect(rect), formatColor(color));
}

void RecordingCanvas::drawImage(const QRectF& target, const QImage& image, const QRectF& source) {
    const QChar comma(QLatin1Char(','));
    m_operations << QStringLiteral("drawImage target=%1 source=%2 image=%3")
                        .arg(formatRect(target, comma), formatRect(source, comma),
                             formatImage(image));
}

void RecordingCanvas::fillTiled(const QRectF& rect, const QImage& tile) {
    m_operations
        << QStringLiteral("fillTiled %1 image=%2").arg(formatRect(rect), formatImage(tile));
}

void RecordingCanvas::drawText(const QPointF& topLeft, const TextBlock& block) {
    // Concatenated rather than formatted: the text itself may contain "%1".
    QString line = QStringLiteral("drawText ") + formatNumber(topLeft.x()) + QLatin1Char(' ') +
                   formatNumber(topLeft.y()) + QLatin1Char(' ') + quoted(block.text) +
                   QStringLiteral(" font=") + quoted(block.fontFamily) + QStringLiteral(" px=") +
                   formatNumber(block.effectivePixelSize()) + QStringLiteral(" weight=") +
                   QString::number(block.weight);
    if (block.italic)
        line += QStringLiteral(" italic");
    line += QStringLiteral(" color=") + formatColor(block.color);
    // Tests for presence, not value, so a maximum width of 0 is still recorded.
    if (block.maxWidth)
        line += QStringLiteral(" maxWidth=") + formatNumber(*block.maxWidth);
    if (block.alignment == TextBlock::Alignment::Center)
        line += QStringLiteral(" align=center");
    if (block.shadow)
        line += QStringLiteral(" shadow=%1,%2,%3,%4")
                    .arg(formatColor(block.shadow->color), formatNumber(block.shadow->offset.x()),
                         formatNumber(block.shadow->offset.y()),
                         formatNumber(block.shadow->blurRadius));
    m_operations << line;
}

// Logs the runs as they were before wrapping. Where lines break shows only through the laid-out
// width and height at the start of the line.
void RecordingCanvas::drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) {
    const Paragraph& p = paragraph.paragraph();
    QString line = QStringLiteral("drawParagraph ") +
                   formatRect(QRectF(topLeft, QSizeF(paragraph.width(), paragraph.height())));
    if (p.alignment == TextAlignment::Center)
        line += QStringLiteral(" align=center");
    if (p.maxWidth)
        line += QStringLiteral(" maxWidth=") + formatNumber(*p.maxWidth);
    for (const TextRun& run : p.runs) {
        line += QStringLiteral(" | ") + quoted(run.text) + QStringLiteral(" px=") +
                formatNumber(clampedPixelSize(run.style.pixelSize)) + QStringLiteral(" weight=") +
                QString::number(run.style.weight);
        if (run.style.italic)
            line += QStringLiteral(" italic");
        if (run.style.underline)
            line += QStringLiteral(" underline");
        if (run.style.strike)
            line += QStringLiteral(" strike");
        line += QStringLiteral(" color=") + formatColor(run.style.color);
    }
    m_operations << line;
}

std::optional<QImage::Format> RecordingCanvas::layerFormat() const {
    if (!m_takesLayers)
        return std::nullopt;
    return QImage::Format_ARGB32_Premultiplied;
}

void RecordingCanvas::drawLayer(QPoint at, const QImage& layer) {
    m_operations << QStringLiteral("drawLayer %1 %2 image=%3")
                        .arg(at.x())
                        .arg(at.y())
                        .arg(formatImage(layer));
}

void RecordingCanvas::blendLayer(QPoint at, const QImage& layer, double opacity) {
    m_operations << QStringLiteral("blendLayer %1 %2 image=%3 opacity=%4")
                        .arg(at.x())
                        .arg(at.y())
                        .arg(formatImage(layer), formatNumber(opacity));
}

void RecordingCanvas::strokeLine(const QPointF& from, const QPointF& to, const QColor& color,
                                 double width) {
    m_operations << QStringLiteral("strokeLine %1 %2 %3 width=%4")
                        .arg(formatPoint(from), formatPoint(to), formatColor(color),
                             formatNumber(width));
}

void RecordingCanvas::fillEllipse(const QRectF& rect, const QColor& color) {
    m_operations << QStringLiteral("fillEllipse %1 %2").arg(formatRect(rect), formatColor(color));
}

// Writes the path's elements in stored order. QPainterPath keeps a cubic curve as three elements,
// one CurveToElement and two CurveToDataElements, so "C" is written once and the next two points
// follow it bare, as in "C 1.00,0.00 2.00,0.00 3.00,1.00". An empty path leaves just the colour.
void RecordingCanvas::fillPath(const QPainterPath& path, const QColor& color) {
    QString line = QStringLiteral("fillPath ") + formatColor(color);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QPointF point(element.x, element.y);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            line += QStringLiteral(" M ") + formatPoint(point);
            break;
        case QPainterPath::LineToElement:
            line += QStringLiteral(" L ") + formatPoint(point);
            break;
        case QPainterPath::CurveToElement:
            line += QStringLiteral(" C ") + formatPoint(point);
            break;
        case QPainterPath::CurveToDataElement:
            line += QLatin1Char(' ') + formatPoint(point);
            break;
        }
    }
    m_operations << line;
}

} // namespace lumora
