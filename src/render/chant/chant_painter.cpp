#include "render/chant/chant_painter.h"

#include "core/chant/tonarix_source.h"
#include "render/canvas.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/color_conversion.h"
#include "render/text/text_measurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <optional>

namespace lumora {

namespace {

constexpr double kLeastArea = 40.0;

TextBlock paragraphBlock(const ChantContext& context, QString text, double pixelSize,
                         double width) {
    TextBlock block;
    block.text = std::move(text);
    block.pixelSize = pixelSize;
    block.color = toQColor(context.globals.txtColor);
    block.alignment =
        context.globals.hCenter ? TextBlock::Alignment::Center : TextBlock::Alignment::Left;
    block.maxWidth = std::max(width, kLeastArea);
    return block;
}

} // namespace

void drawChantFrame(const ChantContext& context, Canvas& canvas, QSizeF size,
                    const TextFrame& frame, const QString& source) {
    const double shorter = std::min(size.width(), size.height());
    const double scale = std::isfinite(shorter) ? std::max(1.0, shorter / 1080.0) : 1.0;
    canvas.save();
    canvas.scale(scale, scale);
    drawTonarix(context, canvas, size / scale, frame, source);
    canvas.restore();
}

namespace {

// Without centring, the chant starts at the left indent and keeps within the area: its rows are
// engraved for the width right of the indent. At most all but the least area.
double chantIndent(const ProjectionGlobals& g, QSizeF size) {
    if (g.hCenter)
        return 0.0;
    return std::clamp(double(g.leftIndent), 0.0, std::max(size.width() - kLeastArea, 0.0));
}

// The room between the pen position and the ink of the text's first character at `pixelSize`,
// in the projection's typeface: a line set at x shows its ink from x plus this.
double leadingBearing(const QString& text, double pixelSize) {
    if (text.isEmpty())
        return 0.0;
    constexpr int kReference = 256;
    QFont font;
    font.setFamilies({QString(kTextFontFamily)});
    font.setPixelSize(kReference);
    font.setHintingPreference(QFont::PreferNoHinting);
    return QFontMetricsF(font).leftBearing(text.at(0)) * pixelSize / kReference;
}

struct TitleBlock {
    TextBlock block;
    QSizeF extent;
};

// The frame's title laid out to the width right of `indent`; none when hidden or empty.
std::optional<TitleBlock> titleBlock(const ChantContext& context, QSizeF size,
                                     const TextFrame& frame, double indent) {
    const ProjectionGlobals& g = context.globals;
    const QString& title = frame.record.title;
    if (g.hideTitle || title.trimmed().isEmpty())
        return std::nullopt;
    const double pixelSize = std::clamp(double(g.titleSize) * 2.5, 8.0, 72.0);
    TitleBlock out{paragraphBlock(context, title, pixelSize, size.width() - indent), {}};
    out.extent = measureTextBlock(out.block);
    return out;
}

// Draws the title with the left edge of its ink at `inkLeft` (centred when asked for).
void drawTitleBlock(const ChantContext& context, Canvas& canvas, QSizeF size,
                    const TitleBlock& title, double inkLeft) {
    const double x =
        context.globals.hCenter
            ? (size.width() - title.extent.width()) / 2.0
            : inkLeft - leadingBearing(title.block.text, title.block.effectivePixelSize());
    canvas.drawText(QPointF(x, 0.0), title.block);
}

} // namespace

double drawTonarixTitle(const ChantContext& context, Canvas& canvas, QSizeF size,
                        const TextFrame& frame) {
    const double indent = chantIndent(context.globals, size);
    const std::optional<TitleBlock> title = titleBlock(context, size, frame, indent);
    if (!title)
        return 0.0;
    drawTitleBlock(context, canvas, size, *title, indent);
    return title->extent.height();
}

void drawTonarixLyrics(const ChantContext& context, Canvas& canvas, QSizeF size,
                       const QString& source, double titleHeight) {
    const QStringList lines = TonarixSource::lyricLines(source);
    if (lines.isEmpty())
        return;
    const ProjectionGlobals& g = context.globals;
    const TextBlock block =
        paragraphBlock(context, lines.join(QLatin1Char('\n')), double(g.fontSize), size.width());
    const QSizeF extent = measureTextBlock(block);
    const double available = std::max(size.height() - titleHeight, 0.0);
    const double x = g.hCenter ? (size.width() - extent.width()) / 2.0 : 0.0;
    const double y =
        titleHeight + (g.vCenter ? std::max((available - extent.height()) / 2.0, 0.0) : 0.0);
    canvas.drawText(QPointF(x, y), block);
}

void drawTonarix(const ChantContext& context, Canvas& canvas, QSizeF size, const TextFrame& frame,
                 const QString& source) {
    const ProjectionGlobals& g = context.globals;
    const double indent = chantIndent(g, size);
    const std::optional<TitleBlock> title = titleBlock(context, size, frame, indent);
    const double titleHeight = title ? title->extent.height() : 0.0;
    const double w = std::max(size.width() - indent, kLeastArea);
    const double h = std::max(size.height() - titleHeight, kLeastArea);

    TonarixStyle style;
    style.fontSize = double(g.fontSize);
    const TonarixRenderKey key{source, std::round(w), std::round(h), style};
    const std::shared_ptr<const TonarixRendering> rendering = context.cache.lookup(key);
    if (!rendering) {
        if (title)
            drawTitleBlock(context, canvas, size, *title, indent);
        context.cache.request(key);
        drawTonarixLyrics(context, canvas, size, source, titleHeight);
        return;
    }

    // The title's ink starts where the first row's does (its staff).
    if (title) {
        const TonarixPicture* first =
            rendering->pictures.empty() ? nullptr : rendering->pictures.front().get();
        const double inkLeft =
            first ? indent + first->inkBounds().left - first->viewBox().left : indent;
        drawTitleBlock(context, canvas, size, *title, std::isfinite(inkLeft) ? inkLeft : indent);
    }
    const double top =
        titleHeight + (g.vCenter ? std::max((h - rendering->height()) / 2.0, 0.0) : 0.0);
    const QColor color = toQColor(g.txtColor);
    for (size_t i = 0; i < rendering->pictures.size() && i < rendering->offsets.size(); ++i) {
        const TonarixPicture& picture = *rendering->pictures[i];
        const SvgRect& box = picture.viewBox();
        const SvgRect band = tonarixRowBand(picture);
        const double x = g.hCenter ? (size.width() - box.width()) / 2.0 : indent;
        const double dx = x - box.left;
        const double dy = rendering->offsets[i] + top - band.top;
        // Rows wholly outside the area are not drawn: a chant far too long for the screen still
        // paints only what shows.
        const double rowTop = rendering->offsets[i] + top;
        const double rowBottom = rowTop + band.height();
        if (!std::isfinite(dx) || !std::isfinite(dy) || rowTop > size.height() || rowBottom < 0.0)
            continue;
        canvas.save();
        canvas.translate(dx, dy);
        picture.paint(canvas, color, context.measurer);
        canvas.restore();
    }
}

} // namespace lumora
