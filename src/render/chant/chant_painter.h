#pragma once

#include "core/model/projection_globals.h"
#include "render/projection_frame.h"

#include <QSizeF>
#include <QString>

namespace lumora {

class Canvas;
class TextMeasurer;
class TonarixRenderCache;

// What chant painting reads besides the frame: the display parameters, the text measurer and
// the cache of renderings. References only, for one paint.
struct ChantContext {
    const ProjectionGlobals& globals;
    const TextMeasurer& measurer;
    TonarixRenderCache& cache;
};

// A chant frame as the projection shows it, over the background already filled: in logical
// pixels, one of which is max(1, shorter side / 1080) pixels of `size`, so that a chant looks
// the same on every screen and shares its rendering across them.
void drawChantFrame(const ChantContext& context, Canvas& canvas, QSizeF size,
                    const TextFrame& frame, const QString& source);

// The title, then the engraved rows below it; while the rendering is not ready (or failed), the
// lyrics as plain text. Asks the cache for a rendering it lacks; the cache's notification brings
// the next paint.
void drawTonarix(const ChantContext& context, Canvas& canvas, QSizeF size, const TextFrame& frame,
                 const QString& source);

// The frame's title at the top; the height it took (0 when hidden or empty).
double drawTonarixTitle(const ChantContext& context, Canvas& canvas, QSizeF size,
                        const TextFrame& frame);

// The lyrics of `source` as one plain paragraph below the title.
void drawTonarixLyrics(const ChantContext& context, Canvas& canvas, QSizeF size,
                       const QString& source, double titleHeight);

} // namespace lumora
