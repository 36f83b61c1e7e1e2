#include "render/canvas.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumora {

namespace {

// Text is always laid out at this size and scaled to the size asked for. Qt rounds font sizes
// to whole pixels, while the size search of the text layout steps in fractions of a pixel; at
// one reference size every measure is exactly proportional to the size, so a larger size
// never measures smaller.
constexpr double kReferencePixelSize = 256.0;

struct LaidOutBlock {
    std::unique_ptr<QTextLayout> layout; // at the reference size
    double scale = 1.0;                  // from the reference size to the block's size
    QSizeF size;                         // logical pixels, scale applied
};

QFont fontFor(const TextBlock& block) {
    QFont font;
    font.setFamilies({block.fontFamily});
    font.setPixelSize(int(kReferencePixelSize));
    font.setWeight(QFont::Weight(std::clamp(block.weight, 1, 1000)));
    font.setItalic(block.italic);
    // Unhinted outlines scale linearly with the size, so measurements do not depend on the
    // machine's hinting configuration.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

LaidOutBlock layOut(const TextBlock& block) {
    QString text = block.text;
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);

    const double scale = block.effectivePixelSize() / kReferencePixelSize;
    auto layout = std::make_unique<QTextLayout>(text, fontFor(block));
    const bool wraps = block.maxWidth && std::isfinite(*block.maxWidth);
    QTextOption option;
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);
    // Without a limit the line width only matters for alignment, which is done below. Qt keeps
    // widths in fixed point, so an absurd limit is capped at one no line can reach anyway.
    constexpr double kUnlimitedWidth = 1.0e6;
    const double lineWidth =
        wraps ? std::min(std::max(*block.maxWidth, 0.0) / scale, kUnlimitedWidth) : kUnlimitedWidth;

    double width = 0.0;
    double y = 0.0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0.0, y));
        y += line.height();
        width = std::max(width, line.naturalTextWidth());
    }
    layout->endLayout();

    if (block.alignment == TextBlock::Alignment::Center) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            line.setPosition(QPointF((width - line.naturalTextWidth()) / 2.0, line.y()));
        }
    }
    return {std::move(layout), scale, QSizeF(width * scale, y * scale)};
}

void drawLaidOut(QPainter& painter, const LaidOutBlock& block, const QPointF& topLeft) {
    painter.save();
    painter.translate(topLeft);
    painter.scale(block.scale, block.scale);
    block.layout->draw(&painter, QPointF());
    painter.restore();
}

// Half-width of each of the three box passes that together approximate a Gaussian blur of the
// given radius (the usual radius-to-sigma conversion, then three boxes of equal variance).
int boxPassRadius(double blurRadius) {
    const double sigma = blurRadius * 0.57735 + 0.5;
    const double idealWidth = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    return std::max(1, int(std::lround((idealWidth - 1.0) / 2.0)));
}

// One box pass along a run of `count` pixels `stride` apart; pixels beyond the ends count as
// transparent. Works on premultiplied pixels, which stay valid under averaging.
void boxBlurRun(quint32* data, int count, qsizetype stride, int radius,
                std::vector<quint32>& scratch) {
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = data[i * stride];

    qint64 sums[4] = {0, 0, 0, 0};
    const auto add = [&](quint32 pixel, int sign) {
        for (int c = 0; c < 4; ++c)
            sums[c] += sign * qint64((pixel >> (8 * c)) & 0xFF);
    };
    const qint64 divisor = 2 * qint64(radius) + 1;
    for (int i = 0; i <= std::min(radius, count - 1); ++i)
        add(scratch[size_t(i)], 1);
    for (int x = 0; x < count; ++x) {
        quint32 out = 0;
        for (int c = 0; c < 4; ++c)
            out |= quint32((sums[c] + divisor / 2) / divisor) << (8 * c);
        data[x * stride] = out;
        if (x + radius + 1 < count)
            add(scratch[size_t(x + radius + 1)], 1);
        if (x - radius >= 0)
            add(scratch[size_t(x - radius)], -1);
    }
}

void boxBlur(QImage& image, int radius) {
    std::vector<quint32> scratch;
    const qsizetype stride = image.bytesPerLine() / 4;
    auto* pixels = reinterpret_cast<quint32*>(image.bits());
    for (int y = 0; y < image.height(); ++y)
        boxBlurRun(pixels + y * stride, image.width(), 1, radius, scratch);
    for (int x = 0; x < image.width(); ++x)
        boxBlurRun(pixels + x, image.height(), stride, radius, scratch);
}

// Beyond this many pixels a shadow is drawn sharp rather than allocating a huge buffer; only a
// degenerate transform (a tiny scale) makes the visible area that large.
constexpr qint64 kMaxShadowPixels = qint64(4096) * 4096;

QString quoted(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// The shadow under a block: its shape in the shadow colour, blurred, drawn at `origin`.
void drawBlurredShadow(QPainter& painter, const LaidOutBlock& block, const QPointF& origin,
                       const TextShadow& shadow) {
    const int passRadius = boxPassRadius(std::min(shadow.blurRadius, 256.0));
    const int reach = 3 * passRadius + 1;
    QRectF area = QRectF(origin, block.size).adjusted(-reach, -reach, reach, reach);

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
        painter.setPen(shadow.color);
        drawLaidOut(painter, block, origin);
        return;
    }

    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter imagePainter(&image);
        imagePainter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        imagePainter.setPen(shadow.color);
        drawLaidOut(imagePainter, block, origin - QPointF(pixels.topLeft()));
    }
    for (int pass = 0; pass < 3; ++pass)
        boxBlur(image, passRadius);
    painter.drawImage(QPointF(pixels.topLeft()), image);
}

} // namespace

double TextBlock::effectivePixelSize() const {
    if (!(pixelSize >= kMinTextPixelSize)) // also catches NaN
        return kMinTextPixelSize;
    return std::min(pixelSize, kMaxTextPixelSize);
}

QSizeF measureTextBlock(const TextBlock& block) {
    return layOut(block).size;
}

// --- QPainterCanvas ---

QPainterCanvas::QPainterCanvas(QPainter& painter) : m_painter(painter) {
    m_painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                             QPainter::TextAntialiasing);
}

void QPainterCanvas::save() {
    m_painter.save();
}
void QPainterCanvas::restore() {
    m_painter.restore();
}
void QPainterCanvas::clipRect(const QRectF& rect) {
    m_painter.setClipRect(rect, Qt::IntersectClip);
}
void QPainterCanvas::translate(double dx, double dy) {
    m_painter.translate(dx, dy);
}
void QPainterCanvas::scale(double sx, double sy) {
    m_painter.scale(sx, sy);
}
void QPainterCanvas::rotate(double degrees) {
    m_painter.rotate(degrees);
}
void QPainterCanvas::fillRect(const QRectF& rect, const QColor& color) {
    m_painter.fillRect(rect, color);
}

void QPainterCanvas::drawImage(const QRectF& target, const QImage& image, const QRectF& source) {
    m_painter.drawImage(target, image, source);
}

void QPainterCanvas::drawText(const QPointF& topLeft, const TextBlock& block) {
    if (block.text.isEmpty())
        return;
    const LaidOutBlock laidOut = layOut(block);
    m_painter.save();
    if (block.shadow && block.shadow->color.alpha() > 0) {
        if (block.shadow->blurRadius > 0.0) {
            drawBlurredShadow(m_painter, laidOut, topLeft + block.shadow->offset, *block.shadow);
        } else {
            m_painter.setPen(block.shadow->color);
            drawLaidOut(m_painter, laidOut, topLeft + block.shadow->offset);
        }
    }
    m_painter.setPen(block.color);
    drawLaidOut(m_painter, laidOut, topLeft);
    m_painter.restore();
}

// --- RecordingCanvas ---

QString RecordingCanvas::formatNumber(double value) {
    QString text = QString::number(value, 'f', 2);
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

QString RecordingCanvas::formatImage(const QImage& image) {
    return QStringLiteral("%1x%2#%3").arg(image.width()).arg(image.height()).arg(image.cacheKey());
}

void RecordingCanvas::save() {
    m_operations << QStringLiteral("save");
}
void RecordingCanvas::restore() {
    m_operations << QStringLiteral("restore");
}

void RecordingCanvas::clipRect(const QRectF& rect) {
    m_operations << QStringLiteral("clipRect ") + formatRect(rect);
}

void RecordingCanvas::translate(double dx, double dy) {
    m_operations << QStringLiteral("translate %1 %2").arg(formatNumber(dx), formatNumber(dy));
}

void RecordingCanvas::scale(double sx, double sy) {
    m_operations << QStringLiteral("scale %1 %2").arg(formatNumber(sx), formatNumber(sy));
}

void RecordingCanvas::rotate(double degrees) {
    m_operations << QStringLiteral("rotate ") + formatNumber(degrees);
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

} // namespace lumora
