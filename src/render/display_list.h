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
    // Keeps `list` as it is, to be replayed in its place.
    void drawDisplayList(const std::shared_ptr<const DisplayList>& list) override;

    // Draws everything kept, in order, onto `canvas`.
    void replay(Canvas& canvas) const;

    // About the memory the list holds (pictures it shares with others not counted).
    qsizetype approximateBytes() const;

    class Program;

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
        // QImage shares its pixels between copies, so keeping one here costs little until either
        // copy is modified.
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
    struct Nested {
        std::shared_ptr<const DisplayList> list;
    };
    using Op = std::variant<Save, Restore, Clip, Translate, Scale, Rotate, FillRect, Image, Tiled,
                            Text, Para, Path, Line, Ellipse, Layer, BlendedLayer, Nested>;

    // Applies the list's own transforms, nested lists' included, to `tracker`.
    void follow(TransformTracker& tracker) const;
    // Draws one recorded operation onto `canvas`.
    static void replayOp(Canvas& canvas, const Op& op);

    std::vector<Op> m_ops;
    TransformTracker m_transform;
};

// A display list made ready to be replayed on several threads at once: nested lists laid out
// flat, texts laid out, every paragraph's glyphs prepared, and nothing shared that drawing
// changes. Made on the thread that recorded the list, replayed on any while the list lives.
class DisplayList::Program {
public:
    // None when something of the list can only be drawn on the thread that recorded it (a
    // text with a shadow). `device` is the transform of the canvas it will be replayed on.
    static std::optional<Program> prepare(const DisplayList& list, const QTransform& device);

    // Draws the list onto `canvas`, as DisplayList::replay does.
    void replay(Canvas& canvas) const;

    // Whether the list is worth spreading over threads on that canvas: it has text filled as
    // outlines, pictures enlarged over a good part of a screen, or fills of a 4K screen's
    // size. Fills and pictures alone are not, on smaller screens.
    bool worthThreads() const;

    // Rows of device pixels (top, bottom) that a clip must not cut through. Qt rasterises
    // outlines whole and clips only the pixels they give, so a clip changes none of them; but
    // lines, the edges of rectangles not on whole pixels and scaled pictures it clips as
    // geometry, and a clip across them moves their edge pixels by a level or two.
    const std::vector<std::pair<double, double>>& uncut() const { return m_uncut; }
    // Rows of device pixels better not cut: where text stands. Qt rasterises a glyph whole for
    // every band that shows a part of it, so a cut between text rows saves the work twice.
    const std::vector<std::pair<double, double>>& inked() const { return m_inked; }

private:
    Program() = default;
    bool add(const DisplayList& list, TransformTracker& transform);
    // `rect` (logical, under `transform`) is drawn so that a clip across it changes its pixels:
    // everywhere, or only along its top and bottom edges where it stays upright.
    void keepWhole(const QRectF& rect, const QTransform& transform, bool edgesOnly);
    // A picture drawn from `source` into `target`: Qt reduces a picture from the part of it
    // that is visible, so a reduced one is kept whole; an enlarged one only at its edges.
    void addPicture(const QRectF& target, const QRectF& source, const QTransform& transform);

    std::vector<const Op*> m_ops;
    // For each operation, the index of its laid-out text in m_texts, or -1.
    std::vector<int> m_textOf;
    std::vector<ParagraphLayout> m_texts;
    // The list's paragraphs (texts laid out here are in m_texts), while it is being prepared.
    std::vector<const ParagraphLayout*> m_paragraphs;
    std::vector<std::pair<double, double>> m_uncut;
    std::vector<std::pair<double, double>> m_inked;
    bool m_fillsOutlinedText = false;
    // Device pixels of fills and of pictures drawn enlarged.
    double m_filledPixels = 0.0;
    double m_picturePixels = 0.0;
};

} // namespace lumora
