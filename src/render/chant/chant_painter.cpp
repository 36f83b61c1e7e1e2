#include "render/chant/chant_painter.h"

#include "core/chant/tonarix_source.h"
#include "render/canvas.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/color_conversion.h"
#include "render/text/text_measurer.h"
#include "render/text/visible_text.h"

#include <algorithm>
#include <cmath>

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

double drawTonarixTitle(const ChantContext& context, Canvas& canvas, QSizeF size,
                        const TextFrame& frame) {
    const ProjectionGlobals& g = context.globals;
    const QString& title = frame.record.title;
    if (g.hideTitle || title.trimmed().isEmpty())
        return 0.0;
    const double pixelSize = std::clamp(double(g.titleSize) * 2.5, 8.0, 72.0);
    const TextBlock block =
        paragraphBlock(context, leadingCharacters(title, visibleCharacterBound(size, pixelSize)),
                       pixelSize, size.width());
    const QSizeF extent = measureTextBlock(block);
    const double x = g.hCenter ? (size.width() - extent.width()) / 2.0 : 0.0;
    canvas.drawText(QPointF(x, 0.0), block);
    return extent.height();
}

void drawTonarixLyrics(const ChantContext& context, Canvas& canvas, QSizeF size,
                       const QString& source, double titleHeight) {
    const QStringList lines = TonarixSource::lyricLines(source);
    if (lines.isEmpty())
        return;
    const ProjectionGlobals& g = context.globals;
    const double available = std::max(size.height() - titleHeight, 0.0);
    // Only as much as the area can show, and laid out once for every paint of the frame (the
    // measurer keeps the layouts it made last): a chant the engine refuses shows its words for
    // as long as it stays.
    const QString shown = leadingCharacters(
        lines.join(QLatin1Char('\n')),
        visibleCharacterBound(QSizeF(std::max(size.width(), kLeastArea), available),
                              double(g.fontSize)));
    const ParagraphLayout layout = context.measurer.layOut(
        paragraphBlock(context, shown, double(g.fontSize), size.width()).toParagraph());
    const double x = g.hCenter ? (size.width() - layout.width()) / 2.0 : 0.0;
    const double y =
        titleHeight + (g.vCenter ? std::max((available - layout.height()) / 2.0, 0.0) : 0.0);
    canvas.drawParagraph(QPointF(x, y), layout);
}

void drawTonarix(const ChantContext& context, Canvas& canvas, QSizeF size, const TextFrame& frame,
                 const QString& source) {
    const ProjectionGlobals& g = context.globals;
    const double titleHeight = drawTonarixTitle(context, canvas, size, frame);
    const double w = std::max(size.width(), kLeastArea);
    const double h = std::max(size.height() - titleHeight, kLeastArea);

    TonarixStyle style;
    style.fontSize = double(g.fontSize);
    const TonarixRenderKey key{source, std::round(w), std::round(h), style};
    const std::shared_ptr<const TonarixRendering> rendering = context.cache.lookup(key);
    if (!rendering) {
        context.cache.request(key);
        drawTonarixLyrics(context, canvas, size, source, titleHeight);
        return;
    }

    const double top =
        titleHeight + (g.vCenter ? std::max((h - rendering->height()) / 2.0, 0.0) : 0.0);
    const QColor color = toQColor(g.txtColor);
    for (size_t i = 0; i < rendering->pictures.size() && i < rendering->offsets.size(); ++i) {
        const TonarixPicture& picture = *rendering->pictures[i];
        const SvgRect& box = picture.viewBox();
        const SvgRect& ink = picture.inkBounds();
        const double x = g.hCenter ? (size.width() - box.width()) / 2.0 : double(g.leftIndent);
        const double dx = x - box.left;
        const double dy = rendering->offsets[i] + top - ink.top;
        // Rows wholly outside the area are not drawn: a chant far too long for the screen still
        // paints only what shows.
        const double rowTop = rendering->offsets[i] + top;
        const double rowBottom = rowTop + ink.height();
        if (!std::isfinite(dx) || !std::isfinite(dy) || rowTop > size.height() || rowBottom < 0.0)
            continue;
        canvas.save();
        canvas.translate(dx, dy);
        picture.paint(canvas, color, context.measurer);
        canvas.restore();
    }
}

} // namespace lumora
