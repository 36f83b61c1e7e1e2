#pragma once

#include "core/model/app_settings.h"
#include "core/model/color.h"
#include "core/model/projection_globals.h"
#include "render/projection_frame.h"
#include "render/text/text_context.h"

#include <QSizeF>
#include <QString>
#include <QTransform>

namespace lumora {

class Canvas;

// A content taller than the area it is shown in (the scrollable projection): its full height and
// how far it is scrolled up, both along the content's own vertical. The clip margins stay where
// they are on the surface; only the content moves.
struct ContentScroll {
    double height = 0.0;
    double offset = 0.0;

    friend bool operator==(const ContentScroll&, const ContentScroll&) = default;
};

// Draws what the projector shows: the local clip margins, mirroring and rotation applied to the
// whole surface, then the frame by its kind (text, picture, logo step, or the blank screen when
// there is none). Built anew for every change and never modified; shouldRepaint tells the view
// whether the replacement draws anything different.
class ProjectorPainter {
public:
    // Text is measured with `measurer` and laid out through `caches`: by default the ones the
    // whole program shares, so that a new painter for an unchanged frame lays nothing out.
    ProjectorPainter(OptionalFrame frame, ProjectionGlobals globals, AppSettings settings,
                     QString logoTitle, QString versionLine, const TextMeasurer* measurer = nullptr,
                     TextLayoutCaches* caches = nullptr);

    const OptionalFrame& frame() const { return m_frame; }
    const ProjectionGlobals& globals() const { return m_globals; }
    const AppSettings& settings() const { return m_settings; }
    const QString& logoTitle() const { return m_logoTitle; }
    const QString& versionLine() const { return m_versionLine; }

    // Draws the frame into a surface of `size` logical pixels. Never fails: unknown picture
    // modes are fitted and margins wider than the surface leave only the black fill.
    void paint(Canvas& canvas, QSizeF size, ContentScroll scroll = {}) const;

    // The size the content is laid out at on a surface of `surface`: the area inside the clip
    // margins, with width and height exchanged for an odd number of quarter turns, so that the
    // turned content fills the area exactly.
    static QSizeF contentSize(const AppSettings& settings, QSizeF surface);
    // Takes a point of the content (laid out at contentSize, not scrolled) to the surface:
    // margins, mirroring and rotation as paint applies them.
    static QTransform contentToSurface(const AppSettings& settings, QSizeF surface);

    // The height the frame needs on a surface of `surface`, along the content's vertical: for
    // text, the text laid out at the content's width plus the top margin (none when centred
    // vertically); for anything else the content's height.
    double measureRequiredHeight(QSizeF surface) const;

    // Text and notation are laid out in pixels of a 1080-line screen and drawn this many times
    // larger on a screen of `screen` (never smaller): a 4K screen shows what a full-HD one does,
    // twice as sharp.
    static double textScale(QSizeF screen);

    // Whether this painter draws differently from `old`, the one it replaces.
    bool shouldRepaint(const ProjectorPainter& old) const;

    // Whether replacing `old` by this painter is a change the sender's transitions fade: with
    // useTransitions on, another frame or other display parameters. The highlight moving on by
    // itself, a step of the logo's own animation and the local settings (margins, mirror, turn,
    // filters, the logo's texts) show at once.
    bool fadesFrom(const ProjectorPainter& old) const;

    // Background of the logo at animation step `step`: black, fading in to (75, 239, 150) over
    // steps 16..31, holding until 47, fading out over 48..63, black again from 64.
    static Color debugLogoBackgroundColorForPhase(int step);

    // `color` with its alpha replaced by the transparency percentage (clamped to 0..100):
    // 0 opaque, 100 fully transparent.
    static Color colorWithTransparency(Color color, qint64 transparency);

private:
    void drawContent(Canvas& canvas, QSizeF size, double textScale, double visibleHeight) const;
    void drawText(Canvas& canvas, QSizeF size, const TextFrame& frame, double textScale,
                  double visibleHeight) const;
    // The text frame's background and text.
    void drawTextContent(Canvas& canvas, QSizeF size, const TextFrame& frame,
                         double textScale) const;
    // The same kept as a picture of device pixels, made when not kept yet; false where the
    // canvas takes no such picture or the content is too large to keep.
    bool drawTextLayer(Canvas& canvas, QSizeF size, const TextFrame& frame, double textScale,
                       double visibleHeight) const;
    void drawImage(Canvas& canvas, QSizeF size, const ImageFrame& frame, int mode) const;
    Color imageBackground() const;
    // The colour every frame kind fills its whole content with before anything else.
    Color openingFill() const;
    void drawLogo(Canvas& canvas, QSizeF size, int step) const;
    TextContext textContext() const;

    bool sameFrame(const ProjectorPainter& old) const;
    bool sameGlobals(const ProjectorPainter& old) const;
    bool sameSettings(const ProjectorPainter& old) const;
    static bool sameTextRecord(const RecTextRecord& a, const RecTextRecord& b);

    OptionalFrame m_frame;
    ProjectionGlobals m_globals;
    AppSettings m_settings;
    QString m_logoTitle;
    QString m_versionLine;
    const TextMeasurer* m_measurer;
    TextLayoutCaches* m_caches;
};

} // namespace lumora
