#pragma once

#include "render/projector_painter.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QSizeF>
#include <memory>
#include <optional>

namespace lumora {

class Canvas;

// How long a fade between two frames lasts.
inline constexpr qint64 kFadeMs = 300;

// The share of the new picture `elapsedMs` into a fade: 0 at its start, 1 from kFadeMs on,
// changing slowly at both ends and fastest halfway, where it is one half.
double fadeShare(double elapsedMs);

// One step of a cross-fade between two pictures of the whole surface in device pixels, both put
// with their top left corner at the device pixel `at`: `share` (0..1) of `to` and the rest of
// `from`. At 0 the pixels are exactly those of `from`.
void drawCrossFade(Canvas& canvas, QPoint at, const QImage& from, const QImage& to, double share);

// A fade from what the screen shows to the frame now due, over kFadeMs. It keeps two finished
// surface pictures (clip margins, mirror and turn included): the old screen, drawn when the
// first step is painted, and the new frame's, drawn for the second and again whenever the frame
// due or its scroll changes without a fade of its own. When the fade ends they are kept for a
// fade that follows, which draws over them, until releasePictures gives them back to the system:
// at 4K making two pictures' memory anew, or giving it back, takes a good part of a step.
// Time is given by the caller in milliseconds of any steady clock; the fade starts at its first
// painted step, so it shows whole however late that comes.
class FrameFade {
public:
    // Whether a fade runs (or waits for its first step): paint then draws its steps.
    bool active() const { return m_active; }

    // A change to fade: from `shown`, the painter whose picture is on screen, drawn with
    // `shownScroll`, to the painter that paint is given from now on. During a fade the picture
    // on screen, the step last painted, is where the new fade starts; before its first step
    // the screen still shows what the first fade started from, and so does the new one.
    void start(std::shared_ptr<const ProjectorPainter> shown, ContentScroll shownScroll);
    // The frame due changed without a fade of its own (the highlight moved on, the logo
    // stepped, a chant was engraved): the fade goes on towards its new picture.
    void retarget();
    // Ends the fade at once; the next paint draws the frame due. The pictures stay for a fade
    // that follows.
    void stop();
    // Gives the pictures of the fade that ended back to the system, off the painting thread.
    void releasePictures();

    // Paints the step of the fade at `nowMs` towards `target` on a surface of `size` whose
    // content is scrolled by `scroll`; the last step puts the new frame's picture alone, the
    // pixels `target` paints. When no fade runs or the canvas takes no pictures, `target` itself
    // as it is always painted. True while more steps follow.
    bool paint(Canvas& canvas, const ProjectorPainter& target, QSizeF size, ContentScroll scroll,
               qint64 nowMs);

    // The memory the fade's pictures take now, kept ones included.
    qsizetype pictureBytes() const;

private:
    bool m_active = false;
    // The old screen, until the first step draws it into m_from.
    std::shared_ptr<const ProjectorPainter> m_fromPainter;
    ContentScroll m_fromScroll;
    QImage m_from;
    bool m_fromDrawn = false;
    QImage m_to;
    // What m_to shows, and whether the screen shows it: a fade that ended put it there.
    std::optional<ProjectorPainter> m_toPainter;
    bool m_toOnScreen = false;
    // What m_to shows: it is drawn again when the frame due or its scroll changed.
    bool m_toStale = true;
    ContentScroll m_toScroll;
    std::optional<qint64> m_startMs;
    // The share of the step on screen.
    double m_shownShare = 0.0;
};

} // namespace lumora
