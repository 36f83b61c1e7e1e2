#include "render/frame_fade.h"

#include "render/canvas.h"
#include "render/mapped_image.h"

#include <QEasingCurve>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// The largest surface a fade keeps pictures of (an 8K screen); a larger one changes at once.
constexpr double kMaxFadePixels = 7680.0 * 4320.0;

// Draws what `painter` shows on a surface of `size` into `into`, pixel for pixel as it lands on
// the device through `device` within `pixels`. `into` is reused when it has that size and format.
// False when there is no memory for the picture.
bool drawSurfacePicture(QImage& into, const ProjectorPainter& painter, QSizeF size,
                        ContentScroll scroll, const QTransform& device, const QRect& pixels,
                        QImage::Format format) {
    // A fade's pictures are needed only while it runs: in pages of their own, the system has
    // their memory back as soon as it ends.
    if (into.size() != pixels.size() || into.format() != format)
        into = mappedImage(pixels.size(), format);
    if (into.isNull())
        return false;
    // The painter covers its surface with black before anything else; only a surface that does
    // not fill whole device pixels leaves edges to clear.
    const QRectF mapped = device.mapRect(QRectF(QPointF(0.0, 0.0), size));
    if (!(mapped == QRectF(pixels) && device.type() <= QTransform::TxScale))
        into.fill(Qt::black);
    QPainter qp(&into);
    qp.setTransform(device * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
    // The picture is the fade's own: a text drawn into it is kept in no layer besides.
    QPainterCanvas canvas(qp, /*offersLayers=*/false);
    painter.paint(canvas, size, scroll);
    return true;
}

} // namespace

double fadeShare(double elapsedMs) {
    static const QEasingCurve curve(QEasingCurve::InOutSine);
    const double progress = std::isfinite(elapsedMs) ? elapsedMs / double(kFadeMs) : 1.0;
    if (progress <= 0.0)
        return 0.0;
    if (progress >= 1.0)
        return 1.0;
    return std::clamp(curve.valueForProgress(progress), 0.0, 1.0);
}

void drawCrossFade(Canvas& canvas, QPoint at, const QImage& from, const QImage& to, double share) {
    canvas.drawLayer(at, from);
    if (share > 0.0)
        canvas.blendLayer(at, to, share);
}

void FrameFade::start(std::shared_ptr<const ProjectorPainter> shown, ContentScroll shownScroll) {
    if (!m_active) {
        if (!shown)
            return;
        m_active = true;
        m_fromPainter = std::move(shown);
        m_fromScroll = shownScroll;
        m_from = QImage();
        m_startMs.reset();
    } else if (m_startMs) {
        // The step on screen becomes the old picture, mixed in place as it was shown.
        if (m_shownShare > 0.0 && m_to.size() == m_from.size()) {
            QPainter qp(&m_from);
            QPainterCanvas canvas(qp);
            canvas.blendLayer(QPoint(0, 0), m_to, m_shownShare);
        }
        m_startMs.reset();
    }
    m_shownShare = 0.0;
    m_toStale = true;
}

void FrameFade::retarget() {
    m_toStale = true;
}

void FrameFade::stop() {
    m_active = false;
    m_fromPainter.reset();
    m_from = QImage();
    m_to = QImage();
    m_startMs.reset();
    m_shownShare = 0.0;
    m_toStale = true;
}

bool FrameFade::paint(Canvas& canvas, const ProjectorPainter& target, QSizeF size,
                      ContentScroll scroll, qint64 nowMs) {
    const auto paintTarget = [&] {
        stop();
        target.paint(canvas, size, scroll);
        return false;
    };
    if (!m_active)
        return paintTarget();
    const std::optional<QImage::Format> format = canvas.layerFormat();
    if (!format)
        return paintTarget();
    const QTransform device = canvas.deviceTransform();
    const QRectF mapped = device.mapRect(QRectF(QPointF(0.0, 0.0), size));
    if (!std::isfinite(mapped.left()) || !std::isfinite(mapped.top()) ||
        !std::isfinite(mapped.width()) || !std::isfinite(mapped.height()) ||
        !(mapped.width() * mapped.height() <= kMaxFadePixels))
        return paintTarget();
    const QRect pixels = mapped.toAlignedRect();
    // A surface that changed size since the fade began has no old picture to fade from.
    if (pixels.isEmpty() || (!m_from.isNull() && m_from.size() != pixels.size()))
        return paintTarget();

    if (m_from.isNull()) {
        if (!m_fromPainter || !drawSurfacePicture(m_from, *m_fromPainter, size, m_fromScroll,
                                                  device, pixels, *format))
            return paintTarget();
        m_fromPainter.reset();
    }
    if (!m_startMs)
        m_startMs = nowMs;
    const double elapsed = double(nowMs - *m_startMs);
    if (!(elapsed < double(kFadeMs))) {
        // The new frame's picture has its pixels as painted here: putting it costs a copy
        // where painting the frame again would cost the frame.
        if (m_toStale || m_to.size() != pixels.size() || !(m_toScroll == scroll))
            return paintTarget();
        canvas.drawLayer(pixels.topLeft(), m_to);
        stop();
        return false;
    }

    const double share = fadeShare(elapsed);
    // The first step shows the old screen alone, so the new frame is drawn for the second:
    // the two pictures' cost falls on two steps.
    if (share > 0.0 && (m_toStale || m_to.size() != pixels.size() || !(m_toScroll == scroll))) {
        if (!drawSurfacePicture(m_to, target, size, scroll, device, pixels, *format))
            return paintTarget();
        m_toStale = false;
        m_toScroll = scroll;
    }
    drawCrossFade(canvas, pixels.topLeft(), m_from, m_to, share);
    m_shownShare = share;
    return true;
}

qsizetype FrameFade::pictureBytes() const {
    return m_from.sizeInBytes() + m_to.sizeInBytes();
}

} // namespace lumora
