#include "app/ui/fade_player.h"

#include "render/canvas.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace lanternix {

namespace {

// When a screen does not say how often it refreshes.
constexpr double kDefaultRefreshHz = 60.0;

// How long a fade's pictures are kept once it ends, for a fade that follows (an operator
// stepping through a song quickly): making them anew at 4K takes a good part of a step.
constexpr int kKeepPicturesMs = 1000;

} // namespace

FadePlayer::FadePlayer(QWidget& view) : m_view(view) {
    m_elapsed.start();
    m_clock = [this] { return m_elapsed.elapsed(); };
    m_steps.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_steps, &QTimer::timeout, &m_view, [this] { m_view.update(); });
    m_release.setSingleShot(true);
    m_release.setInterval(kKeepPicturesMs);
    QObject::connect(&m_release, &QTimer::timeout, &m_view, [this] {
        if (!m_fade.active())
            m_fade.releasePictures();
    });
}

void FadePlayer::replace(const std::shared_ptr<const lumora::ProjectorPainter>& shown,
                         lumora::ContentScroll shownScroll, const lumora::ProjectorPainter& next) {
    if (shown && next.fadesFrom(*shown)) {
        m_release.stop();
        m_fade.start(shown, shownScroll);
    } else if (m_fade.active() && (!shown || next.shouldRepaint(*shown)))
        m_fade.retarget();
}

void FadePlayer::paint(lumora::Canvas& canvas, const lumora::ProjectorPainter& painter, QSizeF size,
                       lumora::ContentScroll scroll) {
    if (!m_fade.active()) {
        painter.paint(canvas, size, scroll);
        return;
    }
    if (m_fade.paint(canvas, painter, size, scroll, m_clock())) {
        if (!m_steps.isActive())
            m_steps.start(stepIntervalMs());
    } else {
        m_steps.stop();
        m_release.start();
    }
}

int FadePlayer::stepIntervalMs() const {
    const QScreen* screen = m_view.screen();
    const double hz = screen ? screen->refreshRate() : 0.0;
    const double rate = std::isfinite(hz) && hz >= 1.0 ? hz : kDefaultRefreshHz;
    // Rounded down: a step too many now and then rather than a refresh that repeats one.
    return std::max(1, int(1000.0 / rate));
}

} // namespace lanternix
