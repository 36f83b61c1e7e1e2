#include "render/frame_fade.h"

#include "render/canvas.h"
#include "render/mapped_image.h"
#include "render/strip_pool.h"

#include <QEasingCurve>
#include <QPainter>
#include <QThreadPool>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <utility>

namespace lumora {

namespace {

// The largest surface a fade keeps pictures of (an 8K screen); a larger one changes at once.
constexpr double kMaxFadePixels = 7680.0 * 4320.0;

// Pictures from this size on (about a full-HD screen's) have their pages touched first on
// several threads; a page is at most this large.
constexpr size_t kSpreadTouchBytes = size_t(1920) * 1080 * 4;
constexpr size_t kPageBytes = 4096;

// A fade's picture, in pages of its own (the system has their memory back as soon as the fade
// lets it go). The system clears every page as it is first touched, a good part of a step at
// 4K: on several threads at once where there are several, all at once up front otherwise.
QImage fadePicture(QSize size, QImage::Format format) {
    StripPool& pool = StripPool::shared();
    const size_t length =
        size_t(std::max(size.width(), 0)) * 4 * size_t(std::max(size.height(), 0));
    const bool spread = pool.threadCount() > 1 && length >= kSpreadTouchBytes;
    QImage picture = mappedImage(size, format, /*populate=*/!spread);
    if (spread && !picture.isNull()) {
        uchar* const address = picture.bits();
        const size_t total = size_t(picture.sizeInBytes());
        const int parts = pool.threadCount();
        pool.run(parts, [&](int part) {
            const size_t from = total * size_t(part) / size_t(parts);
            const size_t to = total * size_t(part + 1) / size_t(parts);
            auto* bytes = reinterpret_cast<volatile uchar*>(address);
            for (size_t at = from; at < to; at += kPageBytes)
                bytes[at] = 0;
        });
    }
    return picture;
}

// Draws what `painter` shows on a surface of `size` into `into`, pixel for pixel as it lands on
// the device through `device` within `pixels`. `into` is reused when it has that size and format.
// False when there is no memory for the picture.
bool drawSurfacePicture(QImage& into, const ProjectorPainter& painter, QSizeF size,
                        ContentScroll scroll, const QTransform& device, const QRect& pixels,
                        QImage::Format format) {
    if (into.size() != pixels.size() || into.format() != format)
        into = fadePicture(pixels.size(), format);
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

// Lets a picture's memory go off the painting thread: unmapping a screen-sized picture takes a
// good part of a frame at 4K. Small ones go at once.
void giveBack(QImage& picture) {
    QImage gone = std::exchange(picture, QImage());
    if (gone.sizeInBytes() < qsizetype(kSpreadTouchBytes))
        return;
    QThreadPool::globalInstance()->start([gone]() mutable { gone = QImage(); });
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
        m_fromScroll = shownScroll;
        // The fade before put its new frame's picture on screen, and the screen still shows
        // it: that picture is the old screen now. Otherwise a kept picture is drawn over.
        m_fromDrawn = m_toOnScreen && m_toPainter && !shown->shouldRepaint(*m_toPainter) &&
                      m_toScroll == shownScroll;
        if (m_fromDrawn)
            std::swap(m_from, m_to);
        else
            m_fromPainter = std::move(shown);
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
    m_toOnScreen = false;
}

void FrameFade::retarget() {
    m_toStale = true;
}

void FrameFade::stop() {
    m_active = false;
    m_fromPainter.reset();
    m_fromDrawn = false;
    m_toOnScreen = false;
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
    if (pixels.isEmpty() || (m_fromDrawn && m_from.size() != pixels.size()))
        return paintTarget();

    if (!m_fromDrawn) {
        if (!m_fromPainter || !drawSurfacePicture(m_from, *m_fromPainter, size, m_fromScroll,
                                                  device, pixels, *format))
            return paintTarget();
        m_fromPainter.reset();
        m_fromDrawn = true;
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
        m_toOnScreen = true;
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
        m_toPainter = target;
    }
    drawCrossFade(canvas, pixels.topLeft(), m_from, m_to, share);
    m_shownShare = share;
    return true;
}

void FrameFade::releasePictures() {
    giveBack(m_from);
    giveBack(m_to);
    m_toPainter.reset();
    m_toOnScreen = false;
}

qsizetype FrameFade::pictureBytes() const {
    return m_from.sizeInBytes() + m_to.sizeInBytes();
}

} // namespace lumora
