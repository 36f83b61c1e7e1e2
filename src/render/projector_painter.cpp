#include "render/projector_painter.h"

#include "core/chant/tonarix_source.h"
#include "render/canvas.h"
#include "render/chant/chant_painter.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/color_conversion.h"
#include "render/display_list.h"
#include "render/kotta/kotta_assets.h"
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
// Between the title and the version line, and at least as much below the version line.
constexpr double kLogoLineGap = 12.0;
// The logo's texts are never drawn smaller than this, however little room there is.
constexpr double kLogoMinPixelSize = 8.0;

// A text frame is kept as a picture when it is at most this many screens tall and has at most
// this many pixels (an 8K screen's).
constexpr double kMaxLayerScreens = 2.0;
constexpr double kMaxLayerPixels = 7680.0 * 4320.0;

// The chant a text frame holds, if it is one, read from no more than this many code units of its
// lines: far more than any chant the engine accepts (3,000 neume groups, 12,000 notes), so that a
// record of megabytes costs a paint no more than an ordinary chant.
constexpr qsizetype kMaxChantSourceUnits = qsizetype(1) << 20;

std::optional<QString> chantSourceOf(const RecTextRecord& record) {
    qsizetype total = 0;
    qsizetype whole = 0;
    for (const QString& line : record.lines) {
        if (total + line.size() > kMaxChantSourceUnits)
            break;
        total += line.size() + 1;
        ++whole;
    }
    if (whole == record.lines.size())
        return TonarixSource::extract(record.lines);
    QStringList kept = record.lines.mid(0, whole);
    kept << record.lines.at(whole).left(std::max<qsizetype>(kMaxChantSourceUnits - total, 0));
    return TonarixSource::extract(kept);
}

// Shrinks the logo's title and version line together, keeping their proportion, until each
// stays on one line no wider than `maxWidth` and both together are at most `maxHeight` high.
// Texts that fit are left as they are; at the smallest size they are drawn as they come.
void fitLogoTexts(TextBlock& title, TextBlock& version, double maxWidth, double maxHeight) {
    const double titleSize = title.pixelSize;
    const double versionSize = version.pixelSize;
    // Measured unwrapped: a title that would wrap is too large.
    const auto extent = [](TextBlock block) {
        block.maxWidth.reset();
        return measureTextBlock(block);
    };
    // Sizes beyond what can be drawn at all are brought into range together.
    double scale = std::min(1.0, kMaxTextPixelSize / std::max(titleSize, versionSize));
    for (int attempt = 0; attempt < 64; ++attempt) {
        title.pixelSize = std::max(titleSize * scale, kLogoMinPixelSize);
        version.pixelSize = std::max(versionSize * scale, kLogoMinPixelSize);
        const QSizeF t = extent(title);
        const QSizeF v = extent(version);
        const double fit = std::min(
            {maxWidth / t.width(), maxWidth / v.width(), maxHeight / (t.height() + v.height())});
        const bool atFloor =
            title.pixelSize <= kLogoMinPixelSize && version.pixelSize <= kLogoMinPixelSize;
        if (!(fit < 1.0) || atFloor)
            return;
        // Text does not shrink quite in proportion to its size: aim a little below.
        scale *= std::min(fit, 1.0) * 0.98;
    }
}

// A length from outside (surface size, clip margin) made safe to compute with: a margin only
// ever cuts the surface, and what is not a finite number counts as nothing.
double nonNegative(double value) {
    return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

// Where the content goes on the surface: the area inside the clip margins, mirrored and turned
// as the settings say.
struct Placement {
    QRectF area;
    bool mirror = false;
    int quarterTurns = 0; // clockwise, 0..3

    // The content is laid out for the turned area, so that turning it fills the area exactly.
    QSizeF contentSize() const {
        return quarterTurns % 2 == 1 ? area.size().transposed() : area.size();
    }
};

Placement placementFor(const AppSettings& settings, QSizeF surface) {
    const double left = nonNegative(settings.clipL);
    const double top = nonNegative(settings.clipT);
    const double w =
        std::max(nonNegative(surface.width()) - left - nonNegative(settings.clipR), 0.0);
    const double h =
        std::max(nonNegative(surface.height()) - top - nonNegative(settings.clipB), 0.0);
    // The two lowest bits: any stored count, negative ones included, is a turn of 0..3 quarters.
    return Placement{QRectF(left, top, w, h), settings.mirror, settings.rotateQuarterTurns & 3};
}

// Moves the origin of `target` (a canvas, or a transform being built) to the content's top left
// corner. Mirroring is set up first, so the turned content is what gets mirrored. Each turn
// pivots on a corner of the area, so a whole-pixel area keeps the content on whole pixels.
template <typename Target> void applyPlacement(Target& target, const Placement& placement) {
    const double w = placement.area.width();
    const double h = placement.area.height();
    target.translate(placement.area.left(), placement.area.top());
    if (placement.mirror) {
        target.translate(w, 0.0);
        target.scale(-1.0, 1.0);
    }
    switch (placement.quarterTurns) {
    case 1:
        target.translate(w, 0.0);
        target.rotate(90.0);
        break;
    case 2:
        target.translate(w, h);
        target.rotate(180.0);
        break;
    case 3:
        target.translate(0.0, h);
        target.rotate(270.0);
        break;
    default:
        break;
    }
}

// The picture with its mirrored copies in a 2 × 2 block (as is, flipped left to right, flipped
// top to bottom, turned by half a turn): one period of the mirrored tiling. A block larger than
// the area it fills is cut to the area (and a pixel more), since no second period shows there.
QImage mirroredBlock(const QImage& image, double w, double h) {
    const int iw = image.width();
    const int ih = image.height();
    const auto side = [](int picture, double area) {
        const double cut = std::ceil(area) + 1.0;
        return double(picture) * 2.0 <= cut ? picture * 2 : int(cut);
    };
    QImage block(side(iw, w), side(ih, h), QImage::Format_ARGB32_Premultiplied);
    if (block.isNull())
        return block;
    block.fill(Qt::transparent);
    QPainter painter(&block);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image);
    if (block.width() > iw)
        painter.drawImage(QPoint(iw, 0), image.mirrored(true, false));
    if (block.height() > ih)
        painter.drawImage(QPoint(0, ih), image.mirrored(false, true));
    if (block.width() > iw && block.height() > ih)
        painter.drawImage(QPoint(iw, ih), image.mirrored(true, true));
    return block;
}

// Copies of the picture at its natural size from the area's top left corner on, cut at the
// area's edges; with `mirrored`, odd columns flipped left to right and odd rows top to bottom.
// One fill, so tiles meet exactly even at fractional positions.
void drawTiledPicture(Canvas& canvas, double w, double h, const QImage& image, bool mirrored) {
    const QRectF area(0.0, 0.0, w, h);
    if (mirrored) {
        const QImage block = mirroredBlock(image, w, h);
        if (!block.isNull()) {
            canvas.fillTiled(area, block);
            return;
        }
        // Without memory for the block the pattern is shown unmirrored rather than not at all.
    }
    canvas.fillTiled(area, image);
}

bool isWholePixels(const QRectF& rect) {
    return rect.left() == std::floor(rect.left()) && rect.top() == std::floor(rect.top()) &&
           rect.width() == std::floor(rect.width()) && rect.height() == std::floor(rect.height());
}

// Fills `outer` outside `inner` (which lies within it): up to four bands.
void fillAround(Canvas& canvas, const QRectF& outer, const QRectF& inner, const QColor& color) {
    const QRectF bands[] = {
        QRectF(outer.left(), outer.top(), outer.width(), inner.top() - outer.top()),
        QRectF(outer.left(), inner.bottom(), outer.width(), outer.bottom() - inner.bottom()),
        QRectF(outer.left(), inner.top(), inner.left() - outer.left(), inner.height()),
        QRectF(inner.right(), inner.top(), outer.right() - inner.right(), inner.height()),
    };
    for (const QRectF& band : bands) {
        if (band.width() > 0.0 && band.height() > 0.0)
            canvas.fillRect(band, color);
    }
}

} // namespace

ProjectorPainter::ProjectorPainter(OptionalFrame frame, ProjectionGlobals globals,
                                   AppSettings settings, QString logoTitle, QString versionLine,
                                   const TextMeasurer* measurer, TextLayoutCaches* caches)
    : m_frame(std::move(frame)), m_globals(std::move(globals)), m_settings(std::move(settings)),
      m_logoTitle(std::move(logoTitle)), m_versionLine(std::move(versionLine)),
      m_measurer(measurer), m_caches(caches) {}

void ProjectorPainter::paint(Canvas& canvas, QSizeF size, ContentScroll scroll) const {
    const QRectF surface(0.0, 0.0, nonNegative(size.width()), nonNegative(size.height()));
    const Placement placement = placementFor(m_settings, size);
    // Black lies beneath the content. On a canvas of pixels it is filled only where the content
    // does not cover the surface with an opaque fill of whole pixels: the same pixels, one
    // full-screen fill less per frame. A recording keeps the whole fill.
    if (canvas.layerFormat() && !placement.area.isEmpty() && isWholePixels(placement.area) &&
        openingFill().alpha() == 255)
        fillAround(canvas, surface, placement.area, Qt::black);
    else
        canvas.fillRect(surface, Qt::black);
    if (placement.area.isEmpty())
        return;

    canvas.save();
    canvas.clipRect(placement.area);
    applyPlacement(canvas, placement);
    const QSizeF content = placement.contentSize();
    const double height = std::max(content.height(), nonNegative(scroll.height));
    const double offset = std::min(nonNegative(scroll.offset), height - content.height());
    if (offset > 0.0)
        canvas.translate(0.0, -offset);
    drawContent(canvas, QSizeF(content.width(), height), textScale(size), content.height());
    canvas.restore();
}

QSizeF ProjectorPainter::contentSize(const AppSettings& settings, QSizeF surface) {
    return placementFor(settings, surface).contentSize();
}

QTransform ProjectorPainter::contentToSurface(const AppSettings& settings, QSizeF surface) {
    QTransform transform;
    applyPlacement(transform, placementFor(settings, surface));
    return transform;
}

double ProjectorPainter::textScale(QSizeF screen) {
    const double shorter = std::min(nonNegative(screen.width()), nonNegative(screen.height()));
    return std::max(1.0, shorter / 1080.0);
}

void ProjectorPainter::drawContent(Canvas& canvas, QSizeF size, double textScale,
                                   double visibleHeight) const {
    if (!m_frame || std::holds_alternative<ImageFrame>(*m_frame)) {
        // Recorded and drawn in one go, so that a canvas of pixels may spread a large picture
        // or fill over several threads.
        auto content = std::make_shared<DisplayList>(canvas.deviceTransform());
        if (!m_frame)
            content->fillRect(
                QRectF(QPointF(0.0, 0.0), size),
                toQColor(colorWithTransparency(m_globals.blankColor, m_globals.blankTrans)));
        else
            drawImage(*content, size, std::get<ImageFrame>(*m_frame),
                      std::get<ImageFrame>(*m_frame).mode);
        canvas.drawDisplayList(std::move(content));
        return;
    }
    if (const auto* text = std::get_if<TextFrame>(&*m_frame))
        drawText(canvas, size, *text, textScale, visibleHeight);
    else if (const auto* logo = std::get_if<LogoFrame>(&*m_frame))
        drawLogo(canvas, size, logo->step);
}

void ProjectorPainter::drawText(Canvas& canvas, QSizeF size, const TextFrame& frame,
                                double textScale, double visibleHeight) const {
    // Chant scales its engraving to logical pixels itself.
    if (const auto source = chantSourceOf(frame.record)) {
        canvas.fillRect(QRectF(QPointF(0.0, 0.0), size),
                        toQColor(colorWithTransparency(m_globals.bkColor, m_globals.backTrans)));
        const ChantContext chant{m_globals, textContext().measurer, TonarixRenderCache::instance()};
        drawChantFrame(chant, canvas, size, frame, *source);
        return;
    }
    if (!drawTextLayer(canvas, size, frame, textScale, visibleHeight))
        drawTextContent(canvas, size, frame, textScale);
}

void ProjectorPainter::drawTextContent(Canvas& canvas, QSizeF size, const TextFrame& frame,
                                       double textScale) const {
    // Recorded and drawn in one go, so that a canvas of pixels may spread the frame over
    // several threads; the background first, drawn on the other threads while the text is
    // laid out.
    auto background = std::make_shared<DisplayList>(canvas.deviceTransform());
    background->fillRect(QRectF(QPointF(0.0, 0.0), size),
                         toQColor(colorWithTransparency(m_globals.bkColor, m_globals.backTrans)));
    canvas.startDisplayList(std::move(background));
    auto content = std::make_shared<DisplayList>(canvas.deviceTransform());
    if (textScale == 1.0) {
        drawTextFrame(textContext(), *content, size, frame);
    } else {
        // Everything of a text frame, notation included, is laid out and drawn in logical
        // pixels.
        content->save();
        content->scale(textScale, textScale);
        drawTextFrame(textContext(), *content, size / textScale, frame);
        content->restore();
    }
    canvas.drawDisplayList(std::move(content));
}

bool ProjectorPainter::drawTextLayer(Canvas& canvas, QSizeF size, const TextFrame& frame,
                                     double textScale, double visibleHeight) const {
    const std::optional<QImage::Format> format = canvas.layerFormat();
    // A text far taller than the screen (a long text scrolled) is drawn as it shows, not kept
    // whole.
    if (!format || !(size.height() <= kMaxLayerScreens * visibleHeight))
        return false;
    const QTransform device = canvas.deviceTransform();
    const QRectF mapped = device.mapRect(QRectF(QPointF(0.0, 0.0), size));
    if (!std::isfinite(mapped.left()) || !std::isfinite(mapped.top()) ||
        !std::isfinite(mapped.width()) || !std::isfinite(mapped.height()) ||
        !(mapped.width() * mapped.height() <= kMaxLayerPixels))
        return false;
    const QRect pixels = mapped.toAlignedRect();
    if (pixels.isEmpty())
        return false;

    // A move by whole device pixels (scrolling) puts the same picture elsewhere.
    const TextLayerKey key{TextDrawingKey{size,
                                          m_globals,
                                          m_settings.receiverUseAkkord,
                                          m_settings.receiverUseKotta,
                                          KottaAssets::instance().isLoaded(),
                                          {device.m11(), device.m12(), device.m21(), device.m22(),
                                           device.dx() - std::floor(device.dx()),
                                           device.dy() - std::floor(device.dy())},
                                          frame.record.title,
                                          frame.record.lines},
                           int(*format)};
    TextLayoutCaches& caches = textContext().caches;
    if (const QImage* kept = caches.layers.find(key)) {
        canvas.drawLayer(pixels.topLeft(), *kept);
        return true;
    }
    // A frame shown once and replaced, as when an operator steps through a song, is drawn
    // straight onto the surface; the picture is made when the frame is painted again.
    if (!caches.paintedOnce.contains(key)) {
        caches.paintedOnce.insert(key, true);
        return false;
    }
    QImage layer(pixels.size(), *format);
    if (layer.isNull())
        return false;
    // What lies beneath the content on the surface, then the content as it would be drawn
    // there: the same operations with the same device transform give the same pixels. An
    // opaque background covering whole pixels hides the black.
    const bool covered =
        mapped == QRectF(pixels) && device.isAffine() &&
        (device.type() <= QTransform::TxScale || device.m11() == 0.0) &&
        colorWithTransparency(m_globals.bkColor, m_globals.backTrans).alpha() == 255;
    if (!covered)
        layer.fill(Qt::black);
    {
        QPainter painter(&layer);
        painter.setTransform(device * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
        QPainterCanvas layerCanvas(painter);
        drawTextContent(layerCanvas, size, frame, textScale);
    }
    caches.layers.insert(key, layer);
    canvas.drawLayer(pixels.topLeft(), layer);
    return true;
}

TextContext ProjectorPainter::textContext() const {
    return TextContext{m_globals, m_settings, m_measurer ? *m_measurer : QtTextMeasurer::shared(),
                       m_caches ? *m_caches : TextLayoutCaches::shared()};
}

double ProjectorPainter::measureRequiredHeight(QSizeF surface) const {
    const QSizeF size = contentSize(m_settings, surface);
    const TextFrame* text = m_frame ? std::get_if<TextFrame>(&*m_frame) : nullptr;
    // Chant is engraved to fit the height it is given; its source is no text to measure.
    if (!text || chantSourceOf(text->record))
        return size.height();
    const double scale = textScale(surface);
    const double height = measureTextRequiredHeight(textContext(), size / scale, *text);
    return (m_globals.vCenter ? height : height + 8.0) * scale;
}

Color ProjectorPainter::imageBackground() const {
    // A picture standing in for the blank screen sits on the blank colour.
    const bool onBlank = !m_globals.projecting || m_globals.showBlankPic || m_globals.isBlankPic;
    return onBlank ? colorWithTransparency(m_globals.blankColor, m_globals.blankTrans)
                   : colorWithTransparency(m_globals.bkColor, m_globals.backTrans);
}

Color ProjectorPainter::openingFill() const {
    if (!m_frame)
        return colorWithTransparency(m_globals.blankColor, m_globals.blankTrans);
    if (std::holds_alternative<ImageFrame>(*m_frame))
        return imageBackground();
    if (const auto* logo = std::get_if<LogoFrame>(&*m_frame))
        return debugLogoBackgroundColorForPhase(logo->step);
    return colorWithTransparency(m_globals.bkColor, m_globals.backTrans);
}

void ProjectorPainter::drawImage(Canvas& canvas, QSizeF size, const ImageFrame& frame,
                                 int mode) const {
    const double w = size.width();
    const double h = size.height();
    canvas.fillRect(QRectF(0.0, 0.0, w, h), toQColor(imageBackground()));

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
    title.pixelSize = std::max(6.4 * titleSize, kLogoMinPixelSize);
    title.weight = 700;
    title.italic = true;
    title.color = toQColor(kLogoTitleColor);
    title.maxWidth = 0.9 * w;
    title.alignment = TextBlock::Alignment::Center;
    title.shadow = TextShadow{toQColor(kLogoShadowColor), QPointF(5.0, 5.0), 10.0};

    // The version line is pale over the bright middle of the animation; a soft shadow keeps it
    // readable there.
    TextBlock version;
    version.text = m_versionLine;
    version.pixelSize = std::max(2.4 * titleSize, kLogoMinPixelSize);
    version.color = toQColor(kLogoVersionColor);
    version.maxWidth = 0.9 * w;
    version.alignment = TextBlock::Alignment::Center;
    version.shadow = TextShadow{toQColor(kLogoShadowColor), QPointF(2.0, 2.0), 3.0};

    const double titleTop = 0.42 * h;
    fitLogoTexts(title, version, 0.9 * w, h - titleTop - 2.0 * kLogoLineGap);

    const QSizeF titleExtent = measureTextBlock(title);
    const QSizeF versionExtent = measureTextBlock(version);
    canvas.drawText(QPointF((w - titleExtent.width()) / 2.0, titleTop), title);
    canvas.drawText(
        QPointF((w - versionExtent.width()) / 2.0, titleTop + titleExtent.height() + kLogoLineGap),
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

bool ProjectorPainter::fadesFrom(const ProjectorPainter& old) const {
    // The parameters that come with the change decide, so the record that switches fades on
    // fades the very next change.
    if (!m_globals.useTransitions)
        return false;
    if (!sameSettings(old) || m_logoTitle != old.m_logoTitle || m_versionLine != old.m_versionLine)
        return false;
    const bool logoTick = m_frame && old.m_frame && std::holds_alternative<LogoFrame>(*m_frame) &&
                          std::holds_alternative<LogoFrame>(*old.m_frame);
    if (!logoTick && !sameFrame(old))
        return true;
    // The same frame: the highlight steps word by word with the singing and the switch itself
    // changes no pixel, so neither alone is worth a fade.
    const auto drawnAlike = [](ProjectionGlobals g) {
        g.wordToHighlight = 0;
        g.useTransitions = false;
        return g;
    };
    return !(drawnAlike(m_globals) == drawnAlike(old.m_globals));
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
