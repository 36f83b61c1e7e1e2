#pragma once

#include "render/frame_fade.h"
#include "render/projector_painter.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

namespace lumora {
class Canvas;
}

namespace lanternix {

// Plays the sender's fades on a projection view: it tells from each new painter whether the
// change fades, paints the fade's steps in the painter's place while one runs, and asks the view
// for the next step at its screen's refresh rate.
//
// Raster windows get no signal of the display's refresh, so the steps are paced by a precise
// timer at the refresh interval of the view's screen, running only while a fade does. A step
// shows the moment the clock says, not a count of ticks, so a late tick never slows a fade down.
// Asking for the next paint from inside a paint instead would draw as fast as the machine can,
// taking the event loop from the sender's next packets. A fade's pictures are kept for a second
// once it ends, for a fade that follows, then given back.
class FadePlayer {
public:
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;

    explicit FadePlayer(QWidget& view);

    // Replaces the clock, for tests that decide when each step is painted.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // `next` replaces `shown` (none before the first painter), which was drawn scrolled by
    // `shownScroll`.
    void replace(const std::shared_ptr<const lumora::ProjectorPainter>& shown,
                 lumora::ContentScroll shownScroll, const lumora::ProjectorPainter& next);
    // What the painter draws changed by itself (a chant was engraved, glyphs were loaded).
    void contentChanged() { m_fade.retarget(); }

    // Paints `painter`, or while a fade runs the step of this moment towards it.
    void paint(lumora::Canvas& canvas, const lumora::ProjectorPainter& painter, QSizeF size,
               lumora::ContentScroll scroll = {});

    // A fade runs or waits for its first step.
    bool fading() const { return m_fade.active(); }
    const lumora::FrameFade& fade() const { return m_fade; }

private:
    int stepIntervalMs() const;

    QWidget& m_view;
    lumora::FrameFade m_fade;
    QTimer m_steps;
    // Gives the pictures of a fade that ended back, unless another fade took them over.
    QTimer m_release;
    QElapsedTimer m_elapsed;
    Clock m_clock;
};

} // namespace lanternix
