#include "render/projector_painter.h"

#include "render/canvas.h"
#include "render/color_conversion.h"
#include "render/text/text_layout.h"
#include "render/text/text_measurer.h"
#include "render/text/text_painter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

namespace lumora {

namespace {

constexpr Color kLogoTitleColor{0xFF434ECEu};
constexpr Color kLogoShadowColor{0xFF404040u};
constexpr Color kLogoVersionColor{0xB3FFFFFFu};

// A length from outside (surface size, clip margin) made safe to compute with: a margin only
// ever cuts the surface, and what is not a finite number counts as nothing.
double nonNegative(double value) {
    return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

// Beyond this many tiles a tiny picture is first copied into a larger block, so that filling a
// screen with a pattern of a few pixels does not take hundreds of thousands of draw calls.
constexpr qint64 kMaxTileDraws = 4096;
// The least width and height of such a block.
constexpr int kMinBlockSide = 64;

// `image` repeated `columns` × `rows` times, each copy mirrored the way the tiling would
// mirror it. With even counts the block continues the mirrored pattern when tiled plainly.
QImage repeatedBlock(const QImage& image, int columns, int rows, bool mirrored) {
    const int iw = image.width();
    const int ih = image.height();
    QImage block(iw * columns, ih * rows, QImage::Format_ARGB32_Premultiplied);
    block.fill(Qt::transparent);
    QPainter painter(&block);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QImage flippedX = mirrored ? image.mirrored(true, false) : QImage();
    const QImage flippedY = mirrored ? image.mirrored(false, true) : QImage();
    const QImage flippedXY = mirrored ? image.mirrored(true, true) : QImage();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const bool oddColumn = mirrored && (column % 2) == 1;
            const bool oddRow = mirrored && (row % 2) == 1;
            const QImage& copy =
                oddColumn ? (oddRow ? flippedXY : flippedX) : (oddRow ? flippedY : image);
            painter.drawImage(QPoint(column * iw, row * ih), copy);
        }
    }
    return block;
}

// Copies of `tile` at its natural size from the top left corner on, as far as the area
// reaches; the clip cuts the last column and row. With `mirrored`, odd columns are flipped left
// to right and odd rows top to bottom, each tile within its own cell.
void drawTiles(Canvas& canvas, double w, double h, const QImage& tile, bool mirrored) {
    const double tw = tile.width();
    const double th = tile.height();
    if (tw <= 0.0 || th <= 0.0)
        return;
    const QRectF source(0.0, 0.0, tw, th);
    for (qint64 row = 0; double(row) * th < h; ++row) {
        for (qint64 column = 0; double(column) * tw < w; ++column) {
            const double x = double(column) * tw;
            const double y = double(row) * th;
            const bool flipX = mirrored && (column % 2) == 1;
            const bool flipY = mirrored && (row % 2) == 1;
            if (!flipX && !flipY) {
                canvas.drawImage(QRectF(x, y, tw, th), tile, source);
                continue;
            }
            canvas.save();
            canvas.translate(flipX ? x + tw : x, flipY ? y + th : y);
            canvas.scale(flipX ? -1.0 : 1.0, flipY ? -1.0 : 1.0);
            canvas.drawImage(QRectF(0.0, 0.0, tw, th), tile, source);
            canvas.restore();
        }
    }
}

void drawTiledPicture(Canvas& canvas, double w, double h, const QImage& image, bool mirrored) {
    const int iw = image.width();
    const int ih = image.height();
    const double draws = std::ceil(w / iw) * std::ceil(h / ih);
    if (draws <= double(kMaxTileDraws)) {
        drawTiles(canvas, w, h, image, mirrored);
        return;
    }
    auto copiesFor = [mirrored](int side) {
        const int copies = std::max(1, (kMinBlockSide + side - 1) / side);
        return mirrored ? copies + copies % 2 : copies;
    };
    const int columns = copiesFor(iw);
    const int rows = copiesFor(ih);
    const QImage block =
        columns > 1 || rows > 1 ? repeatedBlock(image, columns, rows, mirrored) : QImage();
    if (block.isNull()) { // no gain, or no memory for the block
        drawTiles(canvas, w, h, image, mirrored);
        return;
    }
    // The block's even counts keep the mirror pattern, so the block itself is tiled plainly.
    drawTiles(canvas, w, h, block, false);
}

} // namespace

ProjectorPainter::ProjectorPainter(OptionalFrame frame, ProjectionGlobals globals,
                                   AppSettings settings, QString logoTitle, QString versionLine,
                                   const TextMeasurer* measurer, TextLayoutCaches* caches)
    : m_frame(std::move(frame)), m_globals(std::move(globals)), m_settings(std::move(settings)),
      m_logoTitle(std::move(logoTitle)), m_versionLine(std::move(versionLine)),
      m_measurer(measurer), m_caches(caches) {}

void ProjectorPainter::paint(Canvas& canvas, QSizeF size) const {
    paint(canvas, size, size);
}

double ProjectorPainter::textScale(QSizeF screen) {
    const double shorter = std::min(nonNegative(screen.width()), nonNegative(screen.height()));
    return std::max(1.0, shorter / 1080.0);
}

void ProjectorPainter::paint(Canvas& canvas, QSizeF size, QSizeF screen) const {
    const double surfaceWidth = nonNegative(size.width());
    const double surfaceHeight = nonNegative(size.height());
    canvas.fillRect(QRectF(0.0, 0.0, surfaceWidth, surfaceHeight), Qt::black);

    const double left = nonNegative(m_settings.clipL);
    const double top = nonNegative(m_settings.clipT);
    const double w = std::max(surfaceWidth - left - nonNegative(m_settings.clipR), 0.0);
    const double h = std::max(surfaceHeight - top - nonNegative(m_settings.clipB), 0.0);
    if (w <= 0.0 || h <= 0.0)
        return;

    canvas.save();
    canvas.clipRect(QRectF(left, top, w, h));
    canvas.translate(left, top);
    // Mirroring is set up first, so the rotated content is what gets mirrored.
    if (m_settings.mirror) {
        canvas.translate(w, 0.0);
        canvas.scale(-1.0, 1.0);
    }
    // The two lowest bits: any stored count, negative ones included, is a turn of 0..3 quarters.
    const int quarterTurns = m_settings.rotateQuarterTurns & 3;
    if (quarterTurns != 0) {
        // About the centre, keeping the size w × h: for odd turns part of it leaves the clip.
        canvas.translate(w / 2.0, h / 2.0);
        canvas.rotate(quarterTurns * 90.0);
        canvas.translate(-w / 2.0, -h / 2.0);
    }
    drawContent(canvas, QSizeF(w, h), textScale(screen));
    canvas.restore();
}

void ProjectorPainter::drawContent(Canvas& canvas, QSizeF size, double textScale) const {
    if (!m_frame) {
        canvas.fillRect(
            QRectF(QPointF(0.0, 0.0), size),
            toQColor(colorWithTransparency(m_globals.blankColor, m_globals.blankTrans)));
        return;
    }
    if (const auto* image = std::get_if<ImageFrame>(&*m_frame))
        drawImage(canvas, size, *image, image->mode);
    else if (const auto* text = std::get_if<TextFrame>(&*m_frame))
        drawText(canvas, size, *text, textScale);
    else if (const auto* logo = std::get_if<LogoFrame>(&*m_frame))
        drawLogo(canvas, size, logo->step);
}

void ProjectorPainter::drawText(Canvas& canvas, QSizeF size, const TextFrame& frame,
                                double textScale) const {
    canvas.fillRect(QRectF(QPointF(0.0, 0.0), size),
                    toQColor(colorWithTransparency(m_globals.bkColor, m_globals.backTrans)));
    if (textScale == 1.0) {
        drawTextFrame(textContext(), canvas, size, frame);
        return;
    }
    // Everything of a text frame, notation included, is laid out and drawn in logical pixels.
    canvas.save();
    canvas.scale(textScale, textScale);
    drawTextFrame(textContext(), canvas, size / textScale, frame);
    canvas.restore();
}

TextContext ProjectorPainter::textContext() const {
    return TextContext{m_globals, m_settings, m_measurer ? *m_measurer : QtTextMeasurer::shared(),
                       m_caches ? *m_caches : TextLayoutCaches::shared()};
}

double ProjectorPainter::measureRequiredHeight(QSizeF size) const {
    const TextFrame* text = m_frame ? std::get_if<TextFrame>(&*m_frame) : nullptr;
    if (!text)
        return size.height();
    const double scale = textScale(size);
    const double height = measureTextRequiredHeight(textContext(), size / scale, *text);
    return (m_globals.vCenter ? height : height + 8.0) * scale;
}

void ProjectorPainter::drawImage(Canvas& canvas, QSizeF size, const ImageFrame& frame,
                                 int mode) const {
    const double w = size.width();
    const double h = size.height();
    // A picture standing in for the blank screen sits on the blank colour.
    const bool onBlank = !m_globals.projecting || m_globals.showBlankPic || m_globals.isBlankPic;
    const Color background = onBlank
                                 ? colorWithTransparency(m_globals.blankColor, m_globals.blankTrans)
                                 : colorWithTransparency(m_globals.bkColor, m_globals.backTrans);
    canvas.fillRect(QRectF(0.0, 0.0, w, h), toQColor(background));

    const QImage& image = frame.image;
    if (image.isNull())
        return;
    const double iw = image.width();
    const double ih = image.height();
    const QRectF source(0.0, 0.0, iw, ih);
    switch (mode) {
    case 0:
        canvas.drawImage(QRectF((w - iw) / 2.0, (h - ih) / 2.0, iw, ih), image, source);
        break;
    case 2:
        canvas.drawImage(QRectF(0.0, 0.0, w, h), image, source);
        break;
    case 3:
    case 4:
        drawTiledPicture(canvas, w, h, image, mode == 4);
        break;
    default: {
        const double scale = std::min(w / iw, h / ih);
        const double sw = iw * scale;
        const double sh = ih * scale;
        canvas.drawImage(QRectF((w - sw) / 2.0, (h - sh) / 2.0, sw, sh), image, source);
        break;
    }
    }
}

void ProjectorPainter::drawLogo(Canvas& canvas, QSizeF size, int step) const {
    const double w = size.width();
    const double h = size.height();
    canvas.fillRect(QRectF(0.0, 0.0, w, h), toQColor(debugLogoBackgroundColorForPhase(step)));
    if (m_globals.hideTitle)
        return;

    // In double: titleSize may be as large as 2^32 - 1; the canvas clamps what it cannot draw.
    const double titleSize = double(m_globals.titleSize);

    TextBlock title;
    title.text = m_logoTitle;
    title.pixelSize = std::max(6.4 * titleSize, 8.0);
    title.weight = 700;
    title.italic = true;
    title.color = toQColor(kLogoTitleColor);
    title.maxWidth = 0.9 * w;
    title.alignment = TextBlock::Alignment::Center;
    title.shadow = TextShadow{toQColor(kLogoShadowColor), QPointF(5.0, 5.0), 10.0};

    TextBlock version;
    version.text = m_versionLine;
    version.pixelSize = std::max(2.4 * titleSize, 8.0);
    version.color = toQColor(kLogoVersionColor);
    version.maxWidth = 0.9 * w;
    version.alignment = TextBlock::Alignment::Center;

    const QSizeF titleExtent = measureTextBlock(title);
    const QSizeF versionExtent = measureTextBlock(version);
    const double titleTop = 0.42 * h;
    canvas.drawText(QPointF((w - titleExtent.width()) / 2.0, titleTop), title);
    canvas.drawText(
        QPointF((w - versionExtent.width()) / 2.0, titleTop + titleExtent.height() + 12.0),
        version);
}

Color ProjectorPainter::debugLogoBackgroundColorForPhase(int step) {
    int level = 0;
    if (step >= 16 && step < 32)
        level = step - 16;
    else if (step >= 32 && step < 48)
        level = 16;
    else if (step >= 48 && step < 64)
        level = 64 - step;
    return Color::fromRgb(quint8(level * 75 / 16), quint8(level * 239 / 16),
                          quint8(level * 150 / 16));
}

Color ProjectorPainter::colorWithTransparency(Color color, qint64 transparency) {
    const qint64 t = std::clamp<qint64>(transparency, 0, 100);
    const long alpha = std::clamp(std::lround((25500.0 - double(t) * 255.0) / 100.0), 0L, 255L);
    return Color{(color.argb & 0x00FFFFFFu) | (quint32(alpha) << 24)};
}

bool ProjectorPainter::shouldRepaint(const ProjectorPainter& old) const {
    return !(sameFrame(old) && sameGlobals(old) && sameSettings(old) &&
             m_logoTitle == old.m_logoTitle && m_versionLine == old.m_versionLine);
}

bool ProjectorPainter::sameFrame(const ProjectorPainter& old) const {
    if (m_frame.has_value() != old.m_frame.has_value())
        return false;
    if (!m_frame)
        return true;
    if (m_frame->index() != old.m_frame->index())
        return false;
    if (const auto* logo = std::get_if<LogoFrame>(&*m_frame))
        return logo->step == std::get<LogoFrame>(*old.m_frame).step;
    if (const auto* image = std::get_if<ImageFrame>(&*m_frame)) {
        // The very same decoded picture (shared data), not merely equal pixels: comparing
        // pixels of a large picture on every rebuild would cost more than drawing it.
        const auto& oldImage = std::get<ImageFrame>(*old.m_frame);
        return image->image.cacheKey() == oldImage.image.cacheKey() && image->mode == oldImage.mode;
    }
    return sameTextRecord(std::get<TextFrame>(*m_frame).record,
                          std::get<TextFrame>(*old.m_frame).record);
}

bool ProjectorPainter::sameGlobals(const ProjectorPainter& old) const {
    return m_globals == old.m_globals;
}

bool ProjectorPainter::sameSettings(const ProjectorPainter& old) const {
    const AppSettings& a = m_settings;
    const AppSettings& b = old.m_settings;
    return a.clipL == b.clipL && a.clipT == b.clipT && a.clipR == b.clipR && a.clipB == b.clipB &&
           a.mirror == b.mirror && a.rotateQuarterTurns == b.rotateQuarterTurns &&
           a.receiverUseAkkord == b.receiverUseAkkord && a.receiverUseKotta == b.receiverUseKotta;
}

bool ProjectorPainter::sameTextRecord(const RecTextRecord& a, const RecTextRecord& b) {
    return a.firstLine == b.firstLine && a.title == b.title && a.lines == b.lines;
}

} // namespace lumora
