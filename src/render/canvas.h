#pragma once

#include "render/text/paragraph.h"

#include <QColor>
#include <QImage>
#include <QLatin1String>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace lumora {

class DisplayList;
class StripPool;

// A block of text in one style. It wraps at word boundaries (inside a word when a word alone is
// too wide) to `maxWidth` when that is given, and honours explicit line breaks. The block is as
// wide as its widest line; `alignment` places shorter lines within that width.
struct TextBlock {
    using Alignment = TextAlignment;

    QString text;
    QString fontFamily{kTextFontFamily};
    // Logical pixels; fractional sizes are kept, out-of-range ones clamped (kMaxTextPixelSize).
    double pixelSize = 16.0;
    // 1..1000 as in CSS: 400 regular, 700 bold.
    int weight = 400;
    bool italic = false;
    QColor color = Qt::white;
    std::optional<double> maxWidth;
    Alignment alignment = Alignment::Left;
    std::optional<TextShadow> shadow;

    // The size the block is actually laid out at.
    double effectivePixelSize() const;
    // The block as a paragraph of one run.
    Paragraph toParagraph() const;

    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

// Width (widest line) and height (all lines) of a laid-out block, in logical pixels. It depends
// only on the block, never on where it is drawn, so layout can run without a canvas.
QSizeF measureTextBlock(const TextBlock& block);

// The drawing operations the projection painter needs, in logical pixels with y pointing down.
// Transforms and clips apply to everything drawn after them until the matching restore().
class Canvas {
public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    virtual ~Canvas() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    // Narrows the current clip to `rect` (it never widens it).
    virtual void clipRect(const QRectF& rect) = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    // Degrees; positive turns clockwise on the screen.
    virtual void rotate(double degrees) = 0;
    // Blends `color` over the rectangle, so a transparent colour leaves what is below visible.
    virtual void fillRect(const QRectF& rect, const QColor& color) = 0;
    // Draws the `source` part of `image` scaled into `target`.
    virtual void drawImage(const QRectF& target, const QImage& image, const QRectF& source) = 0;
    // Fills `rect` with copies of `tile` at its natural size, repeated in both directions from
    // the rectangle's top left corner. It is one fill: neighbouring copies meet exactly, without
    // a seam, at any position and under any transform.
    virtual void fillTiled(const QRectF& rect, const QImage& tile) = 0;
    // Draws `block` (laid out as measureTextBlock lays it out) with its top left at `topLeft`,
    // its shadow first.
    virtual void drawText(const QPointF& topLeft, const TextBlock& block) = 0;
    // Draws a laid-out paragraph with its top left at `topLeft`, its shadow first.
    virtual void drawParagraph(const QPointF& topLeft, const ParagraphLayout& paragraph) = 0;
    // Fills the closed outline `path` with `color` (antialiased, winding fill).
    virtual void fillPath(const QPainterPath& path, const QColor& color) = 0;
    // A straight stroke of `width` from `from` to `to`, with flat (butt) ends.
    virtual void strokeLine(const QPointF& from, const QPointF& to, const QColor& color,
                            double width) = 0;
    // Fills the oval inscribed in `rect`.
    virtual void fillEllipse(const QRectF& rect, const QColor& color) = 0;
    // Where logical pixels land on the device now, all transforms applied: drawings that must
    // be sharp (glyphs reduced to their device size, lines on whole device pixels) read it.
    virtual QTransform deviceTransform() const = 0;

    // A finished frame may be kept as a picture of device pixels (a layer) and put on the
    // canvas again in one copy. A canvas that lays real pixels gives the pixel format its
    // device keeps; none where such a picture would not serve (a recording of operations, a
    // display list, a device whose pixels are not one per logical pixel).
    virtual std::optional<QImage::Format> layerFormat() const = 0;
    // Puts `layer`, a picture in device pixels, with its top left corner at the device pixel
    // `at`. Its pixels replace those beneath, within the clip; no transform applies.
    virtual void drawLayer(QPoint at, const QImage& layer) = 0;
    // Mixes `layer`, placed as drawLayer places it, into the pixels beneath: each becomes
    // `opacity` (0..1) of the layer's pixel and the rest of its own, as a cross-fade shows two
    // pictures at once.
    virtual void blendLayer(QPoint at, const QImage& layer, double opacity) = 0;

    // Draws what `list` keeps, as replaying it here does (DisplayList::replay). A canvas of
    // pixels may draw it on several threads at once; a display list keeps it as one operation.
    virtual void drawDisplayList(const std::shared_ptr<const DisplayList>& list);
    // Draws `list` as drawDisplayList does, except that a canvas of pixels may go on drawing it
    // on other threads after returning, while the caller prepares what comes next: whatever is
    // drawn on the canvas afterwards comes after it.
    virtual void startDisplayList(const std::shared_ptr<const DisplayList>& list) {
        drawDisplayList(list);
    }
};

// The current transform of a canvas that keeps its own, as save, restore, translate, scale and
// rotate change it, starting from `base`.
class TransformTracker {
public:
    explicit TransformTracker(const QTransform& base = QTransform()) : m_current(base) {}

    void save() { m_saved.push_back(m_current); }
    void restore();
    void translate(double dx, double dy) { m_current.translate(dx, dy); }
    void scale(double sx, double sy) { m_current.scale(sx, sy); }
    void rotate(double degrees) { m_current.rotate(degrees); }
    const QTransform& current() const { return m_current; }

private:
    QTransform m_current;
    std::vector<QTransform> m_saved;
};

// Paints through a QPainter that the caller owns and keeps active. It turns on antialiasing and
// smooth picture scaling on that painter.
//
// Where the painter lays pixels into a picture in memory (an image, a window's backing store), a
// display list with text that Qt fills as outlines is drawn on the threads of a strip pool:
// each draws the whole list into a band of rows, through a painter of its own on the same
// pixels, clipped as this painter is and to its band. Every pixel is drawn by one thread, with
// the same operations, so the picture is the one a single thread draws.
class QPainterCanvas final : public Canvas {
public:
    // Without `offersLayers` nothing drawn is kept as a layer: for a drawing that is itself kept
    // as a picture, which a layer would only keep twice.
    explicit QPainterCanvas(QPainter& painter, bool offersLayers = true);
    // Waits for a list started here and not yet drawn.
    ~QPainterCanvas() override;

    // The threads display lists are drawn with: by default the shared pool, none for the
    // calling thread alone.
    void setStripPool(StripPool* pool) {
        m_strips = pool;
        m_useSharedStrips = false;
    }
    // Draws nothing that does not meet these device pixels, for a painter clipped to them.
    void limitTo(const QRect& devicePixels) { m_visible = devicePixels; }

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
    QTransform deviceTransform() const override;
    std::optional<QImage::Format> layerFormat() const override;
    void drawLayer(QPoint at, const QImage& layer) override;
    void blendLayer(QPoint at, const QImage& layer, double opacity) override;
    void drawDisplayList(const std::shared_ptr<const DisplayList>& list) override;
    // Spreads the list over the pool's threads, the calling one left free, where that is worth
    // it; any later operation on this canvas waits for it first.
    void startDisplayList(const std::shared_ptr<const DisplayList>& list) override;

private:
    struct Bands;
    // A clip set through this canvas with the transform it was set under, for another painter
    // to set alike.
    struct Clip {
        QTransform transform;
        QRectF rect;
    };
    // The picture this painter's pixels are in, when display lists may be drawn there on
    // several threads; null otherwise.
    QImage* stripTarget() const;
    // Device pixels the painter may change.
    QRect reach(const QImage& target) const;
    // The pool drawing may be spread over; null for the calling thread alone.
    StripPool* stripPool() const;
    // The device pixels to spread over the pool's threads, when drawing here may be spread and
    // is large enough to be worth it.
    std::optional<QRect> bandArea() const;
    // The bands of `area` to run `draw` for, each with a canvas of its own clipped as this one
    // and to its band; none where no band can be cut.
    std::shared_ptr<const Bands> cutBands(const QRect& area,
                                          const std::vector<std::pair<double, double>>& uncut,
                                          const std::vector<std::pair<double, double>>& inked,
                                          std::function<void(QPainterCanvas&)> draw) const;
    // Waits for a list started and not yet drawn.
    void settle();
    // Runs `draw` on the pool's threads, each for a band of `area` with a canvas of its own
    // clipped as this one and to its band, bands never cut through the rows `uncut` names and,
    // where they can, not through those `inked` names. False, drawing nothing, where no band can
    // be cut.
    bool drawInBands(const QRect& area, const std::vector<std::pair<double, double>>& uncut,
                     const std::vector<std::pair<double, double>>& inked,
                     const std::function<void(QPainterCanvas&)>& draw);

    QPainter& m_painter;
    bool m_offersLayers = true;
    StripPool* m_strips = nullptr;
    bool m_useSharedStrips = true;
    QRect m_visible;
    // Clipped before this canvas was made: clips it cannot give another painter.
    bool m_foreignClip = false;
    std::vector<Clip> m_clips;
    std::vector<size_t> m_savedClips;
    // A list being drawn on the pool's threads since startDisplayList.
    std::shared_ptr<const Bands> m_pending;
    StripPool* m_pendingPool = nullptr;
};

// Writes every operation as one line of text, numbers to 0.01, so that tests can compare what
// was drawn. Formats:
//   save | restore
//   clipRect X Y W H
//   translate DX DY | scale SX SY | rotate DEGREES
//   fillRect X Y W H #aarrggbb
//   drawImage target=X,Y,W,H source=X,Y,W,H image=WxH#CACHEKEY
//   fillTiled X Y W H image=WxH#CACHEKEY
//   drawText X Y "TEXT" font="FAMILY" px=SIZE weight=N [italic] color=#aarrggbb
//            [maxWidth=W] [align=center] [shadow=#aarrggbb,DX,DY,BLUR]
//   drawParagraph X Y W H [align=center] [maxWidth=W] then per run:
//            | "TEXT" px=SIZE weight=N [italic] [underline] [strike] color=#aarrggbb
//   strokeLine X1,Y1 X2,Y2 #aarrggbb width=W
//   fillEllipse X Y W H #aarrggbb
//   fillPath #aarrggbb M X,Y L X,Y C X1,Y1 X2,Y2 X,Y ... (a closed path ends in a line back)
//   drawLayer X Y image=WxH#CACHEKEY
//   blendLayer X Y image=WxH#CACHEKEY opacity=O
// (each operation on one line; px is the effective, clamped size.)
class RecordingCanvas final : public Canvas {
public:
    // With `takesLayers`, the recording is offered layers as a canvas of real pixels is, and
    // records them as they are put on it.
    explicit RecordingCanvas(bool takesLayers = false) : m_takesLayers(takesLayers) {}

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
    // Starts as the identity: a recording is in device pixels unless scaled.
    QTransform deviceTransform() const override { return m_transform.current(); }
    std::optional<QImage::Format> layerFormat() const override;
    void drawLayer(QPoint at, const QImage& layer) override;
    void blendLayer(QPoint at, const QImage& layer, double opacity) override;

    const QStringList& operations() const { return m_operations; }

    // The recorded form of a number, colour, rectangle or picture, for building expectations.
    static QString formatNumber(double value);
    static QString formatColor(const QColor& color);
    static QString formatRect(const QRectF& rect, QChar separator = QLatin1Char(' '));
    static QString formatImage(const QImage& image);
    static QString formatPoint(const QPointF& point);

private:
    QStringList m_operations;
    TransformTracker m_transform;
    bool m_takesLayers = false;
};

} // namespace lumora
