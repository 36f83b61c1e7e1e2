#include "render/display_list.h"

namespace lumora {

void DisplayList::save() {
    m_ops.emplace_back(Save{});
    m_transform.save();
}
void DisplayList::restore() {
    m_ops.emplace_back(Restore{});
    m_transform.restore();
}
void DisplayList::clipRect(const QRectF& rect) {
    m_ops.emplace_back(Clip{rect});
}
void DisplayList::translate(double dx, double dy) {
    m_ops.emplace_back(Translate{dx, dy});
    m_transform.translate(dx, dy);
}
void DisplayList::scale(double sx, double sy) {
    m_ops.emplace_back(Scale{sx, sy});
    m_transform.scale(sx, sy);
}
void DisplayList::rotate(double degrees) {
    m_ops.emplace_back(Rotate{degrees});
    m_transform.rotate(degrees);
}
void DisplayList::fillRect(const QRectF& rect, const QColor& color) {
    m_ops.emplace_back(FillRect{rect, color});
}
void DisplayList::drawImage(const QRectF& target, const QImage& image, const QRectF& source) {
    m_ops.emplace_back(Image{target, image, source});
}
void DisplayList::fillTiled(const QRectF& rect, const QImage& tile) {
    m_ops.emplace_back(Tiled{rect, tile});
}
void DisplayList::drawText(const QPointF& topLeft, const TextBlock& block) {
    m_ops.emplace_back(Text{topLeft, block});
}
void DisplayList::drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) {
    m_ops.emplace_back(Para{topLeft, paragraph});
}
void DisplayList::fillPath(const QPainterPath& path, const QColor& color) {
    m_ops.emplace_back(Path{path, color});
}
void DisplayList::strokeLine(const QPointF& from, const QPointF& to, const QColor& color,
                             double width) {
    m_ops.emplace_back(Line{from, to, color, width});
}
void DisplayList::fillEllipse(const QRectF& rect, const QColor& color) {
    m_ops.emplace_back(Ellipse{rect, color});
}

void DisplayList::drawLayer(QPoint at, const QImage& layer) {
    m_ops.emplace_back(Layer{at, layer});
}

void DisplayList::blendLayer(QPoint at, const QImage& layer, double opacity) {
    m_ops.emplace_back(BlendedLayer{at, layer, opacity});
}

void DisplayList::replay(Canvas& canvas) const {
    for (const Op& op : m_ops) {
        std::visit(
            [&canvas](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, Save>)
                    canvas.save();
                else if constexpr (std::is_same_v<T, Restore>)
                    canvas.restore();
                else if constexpr (std::is_same_v<T, Clip>)
                    canvas.clipRect(o.rect);
                else if constexpr (std::is_same_v<T, Translate>)
                    canvas.translate(o.dx, o.dy);
                else if constexpr (std::is_same_v<T, Scale>)
                    canvas.scale(o.sx, o.sy);
                else if constexpr (std::is_same_v<T, Rotate>)
                    canvas.rotate(o.degrees);
                else if constexpr (std::is_same_v<T, FillRect>)
                    canvas.fillRect(o.rect, o.color);
                else if constexpr (std::is_same_v<T, Image>)
                    canvas.drawImage(o.target, o.image, o.source);
                else if constexpr (std::is_same_v<T, Tiled>)
                    canvas.fillTiled(o.rect, o.tile);
                else if constexpr (std::is_same_v<T, Text>)
                    canvas.drawText(o.topLeft, o.block);
                else if constexpr (std::is_same_v<T, Para>)
                    canvas.drawParagraph(o.topLeft, o.paragraph);
                else if constexpr (std::is_same_v<T, Path>)
                    canvas.fillPath(o.path, o.color);
                else if constexpr (std::is_same_v<T, Line>)
                    canvas.strokeLine(o.from, o.to, o.color, o.width);
                else if constexpr (std::is_same_v<T, Layer>)
                    canvas.drawLayer(o.at, o.image);
                else if constexpr (std::is_same_v<T, BlendedLayer>)
                    canvas.blendLayer(o.at, o.image, o.opacity);
                else
                    canvas.fillEllipse(o.rect, o.color);
            },
            op);
    }
}

qsizetype DisplayList::approximateBytes() const {
    qsizetype bytes = qsizetype(sizeof(DisplayList)) + qsizetype(m_ops.capacity() * sizeof(Op));
    for (const Op& op : m_ops) {
        if (const auto* text = std::get_if<Text>(&op))
            bytes += textLayoutBytes(text->block.text.size());
        else if (const auto* para = std::get_if<Para>(&op))
            bytes += paragraphLayoutBytes(para->paragraph);
        else if (const auto* path = std::get_if<Path>(&op))
            bytes += paintedPathBytes(path->path);
    }
    return bytes;
}

} // namespace lumora
