#pragma once

#include "render/canvas.h"

#include <variant>
#include <vector>

namespace lumora {

// A canvas that keeps what is drawn on it, laid out and ready, so that the same drawing can be
// replayed onto another canvas without laying anything out again. What is drawn may depend on
// the device transform (see Canvas::deviceTransform): a list is made for the transform of the
// canvas it will be replayed on, `base`, and replayed only there.
class DisplayList final : public Canvas {
public:
    explicit DisplayList(const QTransform& base = QTransform()) : m_transform(base) {}

    void save() override;
    void restore() override;
    void clipRect(const QRectF& rect) override;
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void rotate(double degrees) override;
    void fillRect(const QRectF& rect, const QColor& color) override;
    void drawImage(const QRectF& target, const QImage& image, const QRectF& source) override;
    void fillTiled(const QRectF& rect, const QImage& tile) override;
    void drawText(const QPointF& topLeft, const TextBlock& block) override;
    void drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) override;
    void fillPath(const QPainterPath& path, const QColor& color) override;
    void strokeLine(const QPointF& from, const QPointF& to, const QColor& color,
                    double width) override;
    void fillEllipse(const QRectF& rect, const QColor& color) override;
    QTransform deviceTransform() const override { return m_transform.current(); }
    // A display list keeps operations, not pixels.
    std::optional<QImage::Format> layerFormat() const override { return std::nullopt; }
    void drawLayer(QPoint at, const QImage& layer) override;
    void blendLayer(QPoint at, const QImage& layer, double opacity) override;

    // Draws everything kept, in order, onto `canvas`.
    void replay(Canvas& canvas) const;

    // About the memory the list holds (pictures it shares with others not counted).
    qsizetype approximateBytes() const;

private:
    struct Save {};
    struct Restore {};
    struct Clip {
        QRectF rect;
    };
    struct Translate {
        double dx, dy;
    };
    struct Scale {
        double sx, sy;
    };
    struct Rotate {
        double degrees;
    };
    struct FillRect {
        QRectF rect;
        QColor color;
    };
    struct Image {
        QRectF target;
        QImage image;
        QRectF source;
    };
    struct Tiled {
        QRectF rect;
        QImage tile;
    };
    struct Text {
        QPointF topLeft;
        TextBlock block;
    };
    struct Para {
        QPointF topLeft;
        ParagraphLayout paragraph;
    };
    struct Path {
        QPainterPath path;
        QColor color;
    };
    struct Layer {
        QPoint at;
        QImage image;
    };
    struct BlendedLayer {
        QPoint at;
        QImage image;
        double opacity;
    };
    struct Line {
        QPointF from, to;
        QColor color;
        double width;
    };
    struct Ellipse {
        QRectF rect;
        QColor color;
    };
    using Op = std::variant<Save, Restore, Clip, Translate, Scale, Rotate, FillRect, Image, Tiled,
                            Text, Para, Path, Line, Ellipse, Layer, BlendedLayer>;
    std::vector<Op> m_ops;
    TransformTracker m_transform;
};

} // namespace lumora
