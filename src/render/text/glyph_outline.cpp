#include "render/text/glyph_outline.h"

#include "render/bounded_cache.h"

#include <QCoreApplication>
#include <QHash>
#include <QRawFont>
#include <QThread>
#include <cmath>

namespace lumora {

namespace {

// Outline points of a scaled TrueType glyph are whole 1/64 pixels; a quadratic control point
// found again from its cubic is snapped to a grid twice as fine, which it lies on exactly.
constexpr double kPointGrid = 128.0;

QPointF snapped(QPointF p) {
    return QPointF(std::round(p.x() * kPointGrid) / kPointGrid,
                   std::round(p.y() * kPointGrid) / kPointGrid);
}

// The engine's cubic for a quadratic piece from `from` over `control` to `to`.
QPointF firstControl(QPointF from, QPointF control) {
    return (2 * control + from) / 3;
}
QPointF secondControl(QPointF control, QPointF to) {
    return (2 * control + to) / 3;
}

bool sameBits(QPointF a, QPointF b) {
    return a.x() == b.x() && a.y() == b.y();
}

struct GlyphKey {
    QRawFont font;
    quint32 glyph = 0;

    friend bool operator==(const GlyphKey& a, const GlyphKey& b) {
        return a.glyph == b.glyph && a.font == b.font;
    }
};

size_t qHash(const GlyphKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.font, key.glyph);
}

// Enough for the glyphs of a few fonts in regular, bold and italic.
constexpr qsizetype kKeptOutlines = 4096;

} // namespace

GlyphOutline::GlyphOutline(const QPainterPath& atOrigin) : m_bounds(atOrigin.controlPointRect()) {
    QPointF current;
    const int count = atOrigin.elementCount();
    m_pieces.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = atOrigin.elementAt(i);
        const QPointF point(e.x, e.y);
        if (e.type == QPainterPath::MoveToElement || e.type == QPainterPath::LineToElement) {
            m_pieces.push_back(
                {e.type == QPainterPath::MoveToElement ? Piece::Move : Piece::Line, point, {}, {}});
            ++m_elements;
            current = point;
            continue;
        }
        if (i + 2 >= count)
            break; // a cubic is always three elements; nothing else follows a broken one
        const QPainterPath::Element second = atOrigin.elementAt(i + 1);
        const QPainterPath::Element end = atOrigin.elementAt(i + 2);
        i += 2;
        const QPointF c1 = point;
        const QPointF c2(second.x, second.y);
        const QPointF c3(end.x, end.y);
        // A quadratic piece made cubic has c1 = (2q + c0) / 3 and c2 = (2q + c3) / 3 for one
        // control point q; anything else is a cubic of the font's own.
        const QPointF q = snapped((3 * c1 - current) / 2);
        if (sameBits(firstControl(current, q), c1) && sameBits(secondControl(q, c3), c2))
            m_pieces.push_back({Piece::Quadratic, q, c3, {}});
        else
            m_pieces.push_back({Piece::Cubic, c1, c2, c3});
        m_elements += 3;
        current = c3;
    }
}

void GlyphOutline::appendAt(QPainterPath& path, QPointF position) const {
    // Every point is moved first and the cubic made after, as the engine does with a glyph's
    // position: points on the 1/64 grid move exactly, the thirds are rounded where they land.
    QPointF current;
    for (const Piece& piece : m_pieces) {
        switch (piece.kind) {
        case Piece::Move:
            current = position + piece.a;
            path.moveTo(current);
            break;
        case Piece::Line:
            current = position + piece.a;
            path.lineTo(current);
            break;
        case Piece::Quadratic: {
            const QPointF control = position + piece.a;
            const QPointF to = position + piece.b;
            path.cubicTo(firstControl(current, control), secondControl(control, to), to);
            current = to;
            break;
        }
        case Piece::Cubic:
            current = position + piece.c;
            path.cubicTo(position + piece.a, position + piece.b, current);
            break;
        }
    }
}

std::shared_ptr<const GlyphOutline> glyphOutline(const QRawFont& font, quint32 glyph) {
    // Kept for the application's thread, where text is laid out; another thread makes its own.
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return std::make_shared<const GlyphOutline>(font.pathForGlyph(glyph));
    static BoundedCache<std::shared_ptr<const GlyphOutline>, GlyphKey> kept(kKeptOutlines);
    const GlyphKey key{font, glyph};
    if (const auto* found = kept.find(key))
        return *found;
    auto outline = std::make_shared<const GlyphOutline>(font.pathForGlyph(glyph));
    kept.insert(key, outline);
    return outline;
}

bool fillsAsOutlines(double fontPixelSize, const QTransform& deviceTransform) {
    // As the raster engine decides: the font's pixel size squared, times the area a pixel
    // takes on the device, against the largest cached glyph squared.
    static const double largestCached = [] {
        const int fromEnvironment = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE");
        return double(fromEnvironment != 0 ? fromEnvironment : 64);
    }();
    if (!deviceTransform.isAffine())
        return false;
    const double onDevice = fontPixelSize * fontPixelSize * std::abs(deviceTransform.determinant());
    // Well clear of the border, where either answer would be a guess.
    return onDevice > largestCached * largestCached * (1.0 + 1e-9) + 1e-6;
}

bool hasColourGlyphs(const QRawFont& font) {
    static QHash<QRawFont, bool> known;
    const bool mainThread = QCoreApplication::instance() &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
    if (mainThread) {
        const auto found = known.constFind(font);
        if (found != known.cend())
            return found.value();
    }
    // Bitmap colour tables (CBDT, sbix) and layered colour glyphs (COLR).
    const bool colour = !font.fontTable("CBDT").isEmpty() || !font.fontTable("sbix").isEmpty() ||
                        !font.fontTable("COLR").isEmpty();
    if (mainThread)
        known.insert(font, colour);
    return colour;
}

} // namespace lumora
