/*
 * Turns a laid-out text into steps that can be filled later, and draws them. GlyphPlan::of has the
 * layout draw itself into a recording engine, then walks the recorded events beside the layout's
 * glyph runs, pairing each text item with the next run and copying decorations as they come. A
 * mismatch gives back an empty plan that is not fillable, so a caller must ask fillable() before
 * relying on it. Drawing replays the steps in order, and fillItem splits an item's glyphs into
 * groups with separate pixel boxes and fills each group as one path.
 */
#include "render/text/glyph_plan.h"

#include <QGlyphRun>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// A paint engine that draws nothing and notes what QTextLayout::draw asks of it: each text item
// with where it starts and the pen it is drawn with, and each decoration line with its pen, in
// order. Anything else it is asked to draw makes the text one it cannot stand in for.
class ItemRecorder final : public QPaintEngine {
public:
    // `decoration` decides which fields count: a stroke uses `line` and `pen`, a text item uses
    // `position`, `width` and `pen`.
    struct Event {
        bool decoration = false;
        QPointF position; // an item's origin on its baseline
        double width = 0.0;
        QLineF line;
        QPen pen;
    };

    // With all features claimed, QPainter hands its operations over as they are instead of
    // emulating some of them through other calls.
    ItemRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // The pen comes only when it changes, so it is kept here and copied into each event that
    // follows.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyPen)
            m_pen = state.pen();
        // Positions are noted exactly as passed, which holds only while no transform is in force.
        if (state.state() & QPaintEngine::DirtyTransform && !state.transform().isIdentity())
            m_unexpected = true;
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        // A plan's step keeps a single colour for an item, so a gradient or a texture could not be
        // carried over.
        if (m_pen.brush().style() != Qt::SolidPattern)
            m_unexpected = true;
        m_events.push_back({false, p, item.width(), {}, m_pen});
    }
    void drawLines(const QLineF* lines, int count) override {
        if (m_pen.style() != Qt::SolidLine || m_pen.brush().style() != Qt::SolidPattern)
            m_unexpected = true;
        for (int i = 0; i < count; ++i)
            m_events.push_back({true, {}, 0.0, lines[i], m_pen});
    }
    void drawLines(const QLine*, int) override { m_unexpected = true; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { m_unexpected = true; }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {
        m_unexpected = true;
    }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        m_unexpected = true;
    }
    void drawPath(const QPainterPath&) override { m_unexpected = true; }
    void drawRects(const QRectF*, int) override { m_unexpected = true; }
    void drawRects(const QRect*, int) override { m_unexpected = true; }
    void drawEllipse(const QRectF&) override { m_unexpected = true; }
    void drawPoints(const QPointF*, int) override { m_unexpected = true; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { m_unexpected = true; }

    const std::vector<Event>& events() const { return m_events; }
    bool unexpected() const { return m_unexpected; }

private:
    QPen m_pen;
    std::vector<Event> m_events;
    bool m_unexpected = false;
};

class RecordingDevice final : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &m_engine; }
    ItemRecorder& recorder() { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1 << 20;
        case PdmWidthMM:
        case PdmHeightMM:
            // At 96 dots per inch a pixel is about 0.26 mm, hence a quarter of the pixel count.
            return (1 << 20) / 4;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt expects this metric multiplied by its fixed scale, so this stands for a ratio of
            // 1.
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    // Mutable because paintEngine() is const yet must hand out an engine that can be written to.
    mutable ItemRecorder m_engine;
};

// Whether the first glyph of a run stands where an item drawn from `position` over `width`
// would put it.
bool startsAt(const QGlyphRun& run, const ItemRecorder::Event& item) {
    const QList<QPointF> positions = run.positions();
    if (positions.isEmpty())
        return false;
    const QPointF first = positions.front();
    constexpr double kSlack = 1e-6;
    // The first glyph may stand anywhere along the item, not just at its origin: an item at x = 10
    // with width 30 accepts 10 to 40 on the same baseline. A negative width counts as zero.
    return std::abs(first.y() - item.position.y()) <= kSlack &&
           first.x() >= item.position.x() - kSlack &&
           first.x() <= item.position.x() + std::max(item.width, 0.0) + kSlack;
}

} // namespace

GlyphPlan GlyphPlan::of(const QTextLayout& layout) {
    GlyphPlan plan;
    RecordingDevice device;
    {
        // The painter ends with this block, so the recording is finished before it is read and the
        // device outlives its painter.
        QPainter painter(&device);
        layout.draw(&painter, QPointF());
    }
    const ItemRecorder& recorder = device.recorder();
    if (recorder.unexpected())
        return plan;

    QList<QGlyphRun> runs;
    for (int i = 0; i < layout.lineCount(); ++i)
        runs += layout.lineAt(i).glyphRuns();

    // The first run not yet claimed by an item; decorations leave it where it is.
    qsizetype next = 0;
    double smallest = 0.0;
    for (const ItemRecorder::Event& event : recorder.events()) {
        Step step;
        if (event.decoration) {
            step.decoration = true;
            step.line = event.line;
            step.pen = event.pen;
            // Half the stroke's width and one unit to spare: a pen 3 wide from (0, 20) to (100,
            // 20) gives ink from (-2.5, 17.5) to (102.5, 22.5). Normalising comes first, since a
            // line running leftwards has a negative width that the adjustment would not widen
            // properly.
            const double half = event.pen.widthF() / 2.0 + 1.0;
            plan.m_ink |= QRectF(event.line.p1(), event.line.p2())
                              .normalized()
                              .adjusted(-half, -half, half, half);
            plan.m_steps.push_back(std::move(step));
            continue;
        }
        // Items and runs come in the same order, one run for each item that has glyphs.
        if (next >= runs.size() || !startsAt(runs[next], event))
            return GlyphPlan();
        const QGlyphRun& run = runs[next++];
        const QRawFont font = run.rawFont();
        // By now `plan` may hold steps and ink, so giving up returns a fresh plan rather than this
        // half-built one.
        if (!font.isValid() || hasColourGlyphs(font))
            return GlyphPlan();
        // Zero means no font has been met yet. The smallest size is enough to keep: if it is too
        // large for the glyph cache, so are the others.
        smallest = smallest == 0.0 ? font.pixelSize() : std::min(smallest, font.pixelSize());
        step.color = event.pen.brush().color();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (indexes.size() != positions.size())
            return GlyphPlan();
        step.glyphs.reserve(size_t(indexes.size()));
        for (qsizetype g = 0; g < indexes.size(); ++g) {
            auto outline = glyphOutline(font, indexes[g]);
            // A glyph without an outline, such as a space, adds neither ink nor work, but its item
            // still becomes a step.
            if (outline->isEmpty())
                continue;
            // The bounds must be read before the next statement moves the outline away.
            plan.m_ink |= outline->bounds().translated(positions[g]);
            step.glyphs.push_back({std::move(outline), positions[g]});
        }
        plan.m_steps.push_back(std::move(step));
    }
    // A run left over belongs to no recorded item, and its glyphs would be missing from the
    // drawing.
    if (next != runs.size())
        return GlyphPlan();
    plan.m_smallestFontPixelSize = smallest;
    // Set last, so that every earlier return leaves the plan not fillable.
    plan.m_fillable = true;
    return plan;
}

bool GlyphPlan::fillsAsOutlines(const QTransform& deviceTransform) const {
    // A size of zero means the plan has no text items, so no glyph can call for the image cache.
    return m_smallestFontPixelSize <= 0.0 ||
           lumora::fillsAsOutlines(m_smallestFontPixelSize, deviceTransform);
}

void GlyphPlan::draw(QPainter& painter, const QRect& visible) const {
    for (const Step& step : m_steps) {
        if (!step.decoration) {
            fillItem(painter, step, visible);
            continue;
        }
        // As Qt strokes a line's decorations once its items are drawn.
        painter.setPen(step.pen);
        // Decorations are stroked whatever `visible` says, and the painter keeps the changed pen;
        // ParagraphLayout::draw saves and restores the painter around this.
        painter.drawLine(step.line);
    }
}

void GlyphPlan::fillItem(QPainter& painter, const Step& item, const QRect& visible) const {
    // Boxes are compared in device pixels, the units of `visible`, while the paths below stay in
    // layout units for the painter to transform.
    const QTransform device = painter.deviceTransform();
    // Glyphs whose pixel boxes meet are one group, filled as one outline; the boxes reach a
    // pixel further than the control points, so groups never share a pixel.
    struct Group {
        QRect box;
        std::vector<int> members;
    };
    std::vector<Group> groups;
    groups.reserve(item.glyphs.size());
    for (int g = 0; g < int(item.glyphs.size()); ++g) {
        const Glyph& glyph = item.glyphs[size_t(g)];
        // Bounds from 10.3 to 18.6 cover pixels 10 to 18 and give a box of 9 to 19. A neighbour
        // starting at 20.4 has a box from 19 and joins; one starting at 21.2 has a box from 20 and
        // stays apart.
        Group joined{device.mapRect(glyph.outline->bounds().translated(glyph.position))
                         .toAlignedRect()
                         .adjusted(-1, -1, 1, 1),
                     {g}};
        // Merging can make a box meet groups it did not meet before: repeat until none does.
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t k = 0; k < groups.size();) {
                if (!groups[k].box.intersects(joined.box)) {
                    ++k;
                    continue;
                }
                // The union can reach a group already passed over: a box at x 4–10, y 0–9 misses
                // one at x 12–20, y 0–5, but after taking in x 0–15, y 8–20 it meets it.
                joined.box |= groups[k].box;
                joined.members.insert(joined.members.end(), groups[k].members.begin(),
                                      groups[k].members.end());
                // `k` stays put, as the next group slides into this place.
                groups.erase(groups.begin() + qsizetype(k));
                merged = true;
            }
        }
        // Groups in the list never meet one another, so the order they are filled in does not
        // matter, even with a translucent colour.
        groups.push_back(std::move(joined));
    }
    const QBrush brush(item.color);
    for (Group& group : groups) {
        if (!visible.isNull() && !group.box.intersects(visible))
            continue;
        // Merging puts the newer glyph first, as in {1, 0}; sorting brings back the item's own
        // order.
        std::sort(group.members.begin(), group.members.end());
        int elements = 0;
        for (const int g : group.members)
            elements += item.glyphs[size_t(g)].outline->elementCount();
        QPainterPath path;
        // With the path's default odd-even rule, the overlap of two glyphs would be left as a
        // hole.
        path.setFillRule(Qt::WindingFill);
        path.reserve(elements);
        for (const int g : group.members)
            item.glyphs[size_t(g)].outline->appendAt(path, item.glyphs[size_t(g)].position);
        painter.fillPath(path, brush);
    }
}

} // namespace lumora
