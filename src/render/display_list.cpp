/*
 * Records canvas calls as a list of operations and draws them again in the same order. Calls that
 * move or scale the drawing are also applied to a TransformTracker, so that code drawing into the
 * list can ask for the current device transform while it records. Program::prepare walks a
 * finished list once, nested lists in place, with a tracker of its own; on the way it lays out
 * texts, notes rows that bands should not cut and adds up how much there is to paint. Those sums
 * decide whether glyphs are prepared. Its operations are pointers into the recorded lists, so
 * these must stay alive and unchanged.
 */
#include "render/display_list.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace lumora {

// Save, restore, translate, scale and rotate each go both to the list and to m_transform. If one
// went to the list alone, deviceTransform() would no longer match what replay does, and later
// drawing would be prepared for the wrong transform.
void DisplayList::save() {
    m_ops.emplace_back(Save{});
    m_transform.save();
}
void DisplayList::restore() {
    m_ops.emplace_back(Restore{});
    m_transform.restore();
}
// A clip leaves the transform as it is, so the tracker is not told of it.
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
// The block is kept as given; its layout for threads is made later, in Program::add.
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

// A null list records nothing. The tracker follows the nested list before it is stored, because
// replaying that list may leave the canvas with another transform, and what is recorded next
// starts from there.
void DisplayList::drawDisplayList(const std::shared_ptr<const DisplayList>& list) {
    if (!list)
        return;
    list->follow(m_transform);
    m_ops.emplace_back(Nested{list});
}

// Walks the operations in order and passes on those that touch the transform; clips and drawing
// fall through. Program::add repeats these branches in its own walk, so a new transform operation
// has to be added in both.
void DisplayList::follow(TransformTracker& tracker) const {
    for (const Op& op : m_ops) {
        if (std::holds_alternative<Save>(op))
            tracker.save();
        else if (std::holds_alternative<Restore>(op))
            tracker.restore();
        else if (const auto* t = std::get_if<Translate>(&op))
            tracker.translate(t->dx, t->dy);
        else if (const auto* s = std::get_if<Scale>(&op))
            tracker.scale(s->sx, s->sy);
        else if (const auto* r = std::get_if<Rotate>(&op))
            tracker.rotate(r->degrees);
        else if (const auto* n = std::get_if<Nested>(&op))
            n->list->follow(tracker);
    }
}

void DisplayList::replay(Canvas& canvas) const {
    for (const Op& op : m_ops)
        replayOp(canvas, op);
}

void DisplayList::replayOp(Canvas& canvas, const Op& op) {
    std::visit(
        [&canvas](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            // The choice is made at compile time for each type in Op. The last branch takes what
            // is left, which is Ellipse, so a new operation needs a branch of its own above it.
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
            else if constexpr (std::is_same_v<T, Nested>)
                o.list->replay(canvas);
            else
                canvas.fillEllipse(o.rect, o.color);
        },
        op);
}

// Capacity is counted rather than size, since the vector's spare room is held too. A nested list
// adds just its Op entry here, not its own contents.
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

// --- Program ---

std::optional<DisplayList::Program> DisplayList::Program::prepare(const DisplayList& list,
                                                                  const QTransform& device) {
    Program program;
    TransformTracker transform(device);
    // A false from add leaves the program half filled, so it is given up here and nothing of it
    // reaches the caller.
    if (!program.add(list, transform))
        return std::nullopt;
    // Glyphs are prepared only for a list that will be spread: preparing costs about what
    // drawing a small text does.
    if (program.worthThreads()) {
        // Null entries stand for texts laid out by the program itself, which the loop after this
        // one prepares from m_texts.
        for (const ParagraphLayout* paragraph : program.m_paragraphs) {
            if (paragraph)
                paragraph->prepareForThreads();
        }
        for (const ParagraphLayout& text : program.m_texts)
            text.prepareForThreads();
    }
    // These pointers serve preparation alone; replay reaches paragraphs through m_ops.
    program.m_paragraphs.clear();
    return program;
}

namespace {

// Whether `transform` keeps horizontal lines horizontal (or turns them upright).
bool keepsAxes(const QTransform& t) {
    return t.isAffine() &&
           ((t.m12() == 0.0 && t.m21() == 0.0) || (t.m11() == 0.0 && t.m22() == 0.0));
}

bool onWholePixels(const QRectF& r) {
    return r.left() == std::floor(r.left()) && r.top() == std::floor(r.top()) &&
           r.right() == std::floor(r.right()) && r.bottom() == std::floor(r.bottom());
}

// Rows beyond an edge that its antialiasing may reach.
constexpr double kEdgeRows = 2.0;

} // namespace

void DisplayList::Program::keepWhole(const QRectF& rect, const QTransform& transform,
                                     bool edgesOnly) {
    // mapRect gives the upright box around the mapped rectangle, so for a rotated one the rows
    // cover its full height on the device.
    const QRectF onDevice = transform.mapRect(rect.normalized());
    if (!std::isfinite(onDevice.top()) || !std::isfinite(onDevice.bottom()))
        return;
    // Under the identity, a rectangle from row 10.5 to 20.5 gives the rows 8.5 to 12.5 and 18.5 to
    // 22.5, leaving its middle free to cut. One from 10 to 20 gives none. Without edgesOnly, or
    // when tilted, the first gives 8.5 to 22.5 in one piece.
    if (edgesOnly && keepsAxes(transform)) {
        if (onWholePixels(onDevice))
            return;
        m_uncut.emplace_back(onDevice.top() - kEdgeRows, onDevice.top() + kEdgeRows);
        m_uncut.emplace_back(onDevice.bottom() - kEdgeRows, onDevice.bottom() + kEdgeRows);
        return;
    }
    m_uncut.emplace_back(onDevice.top() - kEdgeRows, onDevice.bottom() + kEdgeRows);
}

void DisplayList::Program::addPicture(const QRectF& target, const QRectF& source,
                                      const QTransform& transform) {
    const QRectF onDevice = transform.mapRect(target.normalized());
    const bool upright = transform.m12() == 0.0 && transform.m21() == 0.0;
    const bool turned = transform.m11() == 0.0 && transform.m22() == 0.0;
    // Sizes are compared along the source's own sides, which a quarter turn swaps on the device. A
    // 100 by 50 source drawn 200 by 100 and turned covers 100 by 200 device pixels: across is 200
    // and down is 100, so it counts as enlarged. Equal sizes count as enlarged as well.
    const double across = upright ? onDevice.width() : onDevice.height();
    const double down = upright ? onDevice.height() : onDevice.width();
    const bool enlarged = transform.isAffine() && (upright || turned) &&
                          across >= std::abs(source.width()) && down >= std::abs(source.height());
    if (!enlarged) {
        keepWhole(target, transform, false);
        return;
    }
    keepWhole(target, transform, true);
    // Overlapping pictures are each counted in full. Reduced ones have returned above and add
    // nothing.
    m_picturePixels += std::abs(onDevice.width() * onDevice.height());
}

// The sums run over the whole list, so several smaller areas can reach a limit together: four
// fills of 1920 by 1080 make 8,294,400 pixels, exactly kLargeFill.
bool DisplayList::Program::worthThreads() const {
    constexpr double kLargePicture = 1920.0 * 1080.0;
    constexpr double kLargeFill = 3840.0 * 2160.0;
    return m_fillsOutlinedText || m_picturePixels >= kLargePicture || m_filledPixels >= kLargeFill;
}

// Appends the list's operations to the program, calling itself for nested lists with the same
// tracker, so a transform left by a nested list carries on into its parent. m_ops and m_textOf
// grow together, one entry each per kept operation; replay relies on their equal length.
bool DisplayList::Program::add(const DisplayList& list, TransformTracker& transform) {
    for (const Op& op : list.m_ops) {
        const ParagraphLayout* paragraph = nullptr;
        QPointF paragraphAt;
        int text = -1;
        if (std::holds_alternative<Save>(op)) {
            transform.save();
        } else if (std::holds_alternative<Restore>(op)) {
            transform.restore();
        } else if (const auto* t = std::get_if<Translate>(&op)) {
            transform.translate(t->dx, t->dy);
        } else if (const auto* s = std::get_if<Scale>(&op)) {
            transform.scale(s->sx, s->sy);
        } else if (const auto* r = std::get_if<Rotate>(&op)) {
            transform.rotate(r->degrees);
        } else if (const auto* n = std::get_if<Nested>(&op)) {
            if (!add(*n->list, transform))
                return false;
            // The nested list's operations have been appended by the call itself, so the Nested
            // entry is left out.
            continue;
        } else if (const auto* p = std::get_if<Para>(&op)) {
            paragraph = &p->paragraph;
            paragraphAt = p->topLeft;
        } else if (const auto* b = std::get_if<Text>(&op)) {
            if (b->block.text.isEmpty())
                continue; // as the canvases draw it: not at all
            // The index is what is kept, because m_texts may move its elements as it grows; the
            // pointer taken below is used within this pass of the loop only.
            text = int(m_texts.size());
            m_texts.emplace_back(b->block.toParagraph());
            paragraph = &m_texts.back();
            paragraphAt = b->topLeft;
        } else if (const auto* f = std::get_if<FillRect>(&op)) {
            keepWhole(f->rect, transform.current(), true);
            const QRectF onDevice = transform.current().mapRect(f->rect);
            m_filledPixels += std::abs(onDevice.width() * onDevice.height());
        } else if (const auto* i = std::get_if<Image>(&op)) {
            addPicture(i->target, i->source, transform.current());
        } else if (const auto* t = std::get_if<Tiled>(&op)) {
            // Tiles are given a source as large as their target, so the scale alone decides: at 1
            // or more they count as enlarged, at 0.5 they are kept whole.
            addPicture(t->rect, QRectF(t->rect.topLeft(), t->rect.size()), transform.current());
        } else if (const auto* l = std::get_if<Line>(&op)) {
            // The line is treated as the rectangle its width covers: a level one at y 100, 4 wide,
            // covers 98 to 102. Level and upright lines need just their edges kept, slanted ones
            // the full height.
            const double half = l->width / 2.0;
            const QRectF covered =
                QRectF(l->from, l->to).normalized().adjusted(-half, -half, half, half);
            keepWhole(covered, transform.current(),
                      l->from.x() == l->to.x() || l->from.y() == l->to.y());
        } else if (const auto* e = std::get_if<Ellipse>(&op)) {
            keepWhole(e->rect, transform.current(), false);
        }
        if (paragraph) {
            // A shadow is blurred through a cache of the recording thread's own.
            if (paragraph->paragraph().shadow)
                return false;
            // A text's layout is not pointed to here, since the next text added to m_texts could
            // move it and leave the pointer dangling.
            m_paragraphs.push_back(text >= 0 ? nullptr : paragraph);
            m_fillsOutlinedText |= paragraph->fillsOutlinesThrough(transform.current());
            const QRectF ink = transform.current().mapRect(
                QRectF(paragraphAt, QSizeF(paragraph->width(), paragraph->height())));
            if (std::isfinite(ink.top()) && std::isfinite(ink.bottom()))
                m_inked.emplace_back(ink.top(), ink.bottom());
            // Underlines and strike-outs are lines; a quarter of the size around the box holds
            // what reaches past it.
            const bool decorated = std::any_of(
                paragraph->paragraph().runs.begin(), paragraph->paragraph().runs.end(),
                [](const TextRun& run) { return run.style.underline || run.style.strike; });
            if (decorated) {
                // The reach is in logical units and is mapped with the box: at a largest size of
                // 40 the box grows by 10 on each side before the transform.
                const double reach = 0.25 * paragraph->paragraph().largestPixelSize();
                keepWhole(QRectF(paragraphAt, QSizeF(paragraph->width(), paragraph->height()))
                              .adjusted(-reach, -reach, reach, reach),
                          transform.current(), false);
            }
        }
        // Clips, paths and layers come here without having noted any rows.
        m_ops.push_back(&op);
        m_textOf.push_back(text);
    }
    return true;
}

// Changes nothing in the program, so threads can each call it with a canvas of their own. Texts
// are drawn from the layouts in m_texts, not from their recorded blocks.
void DisplayList::Program::replay(Canvas& canvas) const {
    for (size_t i = 0; i < m_ops.size(); ++i) {
        const Op& op = *m_ops[i];
        if (m_textOf[i] >= 0) {
            canvas.drawParagraph(std::get<Text>(op).topLeft, m_texts[size_t(m_textOf[i])]);
        } else if (const auto* p = std::get_if<Path>(&op)) {
            // A path's own copy: filling one computes and keeps things inside the path, which
            // threads filling a shared one would do at once.
            QPainterPath own;
            // addPath brings over the outline but not the fill rule; without this line a path with
            // the winding rule would be filled by the default odd-even one and could show holes.
            own.setFillRule(p->path.fillRule());
            own.addPath(p->path);
            canvas.fillPath(own, p->color);
        } else {
            // Nested lists were laid out flat.
            replayOp(canvas, op);
        }
    }
}

} // namespace lumora
