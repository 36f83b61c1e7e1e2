#pragma once

#include "render/canvas.h"

#include <optional>

namespace lumora {

// A canvas that draws nothing and keeps how far what it is given would reach: the box around
// every fill, stroke (its width included), picture and text, after the canvas's transforms.
// Notation is measured with it by drawing it, so that the room a row of notation is given is
// the room its drawing takes. Glyphs count with their whole box, loaded or not.
class InkExtentCanvas final : public Canvas {
public:
    // The box around everything drawn so far; none before anything with an area was drawn.
    const std::optional<QRectF>& extent() const { return m_extent; }
    // Counts `rect` (in the canvas's current coordinates) as drawn.
    void include(const QRectF& rect);

    void save() override { m_transform.save(); }
    void restore() override { m_transform.restore(); }
    void clipRect(const QRectF&) override {}
    void translate(double dx, double dy) override { m_transform.translate(dx, dy); }
    void scale(double sx, double sy) override { m_transform.scale(sx, sy); }
    void rotate(double degrees) override { m_transform.rotate(degrees); }
    void fillRect(const QRectF& rect, const QColor&) override { include(rect); }
    void drawImage(const QRectF& target, const QImage&, const QRectF&) override { include(target); }
    void fillTiled(const QRectF& rect, const QImage&) override { include(rect); }
    void drawText(const QPointF& topLeft, const TextBlock& block) override;
    void drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) override;
    void fillPath(const QPainterPath& path, const QColor&) override {
        include(path.boundingRect());
    }
    void strokeLine(const QPointF& from, const QPointF& to, const QColor& color,
                    double width) override;
    void fillEllipse(const QRectF& rect, const QColor&) override { include(rect); }
    QTransform deviceTransform() const override { return m_transform.current(); }
    std::optional<QImage::Format> layerFormat() const override { return std::nullopt; }
    // A notation row never draws pictures of device pixels; none is offered.
    void drawLayer(QPoint, const QImage&) override {}
    void blendLayer(QPoint, const QImage&, double) override {}

private:
    TransformTracker m_transform;
    std::optional<QRectF> m_extent;
};

} // namespace lumora
