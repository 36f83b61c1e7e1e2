#include "render/text/joining_marks.h"

#include "render/canvas.h"
#include "render/text/text_measurer.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// The share of a narrow room a hyphen takes, and how many times its thickness it is long at
// least.
constexpr double kNarrowShare = 0.6;
constexpr double kLeastLength = 1.5;
// Below this room (in ems) between the pens the syllables stand about as close as the letters
// of a word do: they read as one word without a mark, and a hyphen would only crowd them.
constexpr double kLeastRoom = 0.05;

} // namespace

void paintJoiningHyphens(Canvas& canvas, const TextMeasurer& measurer, const TextStyle& style,
                         double from, double to, double baseline, const QColor& color,
                         const QString& before, const QString& after) {
    const double size = clampedPixelSize(style.pixelSize);
    const double room = to - from;
    if (!(size > 0.0) || !(room >= kLeastRoom * size))
        return;
    const DashBar bar = measurer.dashBar(style);
    const double thickness = std::max(bar.thickness * size, 1.0);
    const double bearings = (bar.leftBearing + bar.rightBearing) * size;
    const int count = std::max(1, int(std::floor(room / size)));
    const double share = room / count;
    // The letters' own side bearings widen the gap the eye sees: a pen room too narrow for a
    // hyphen can still show one between the ink, and without one such a gap reads as a space.
    const double inkFrom =
        from - (before.isEmpty() ? 0.0 : measurer.sideBearings(before.back(), style).right * size);
    const double inkTo =
        to + (after.isEmpty() ? 0.0 : measurer.sideBearings(after.front(), style).left * size);
    const double inkShare = (inkTo - inkFrom) / count;
    // In a room too narrow for the bearings a shorter hyphen still shows that the word goes
    // on, while it is longer than it is thick and a pixel clear of the letters each side.
    double length = std::min(bar.length * size, share - bearings);
    if (length < kLeastLength * thickness)
        length = std::min(bar.length * size,
                          std::max(kNarrowShare * inkShare, kLeastLength * thickness));
    if (length < kLeastLength * thickness || length > inkShare - 2.0)
        return;
    const double y = baseline - bar.middle * size;
    for (int i = 0; i < count; ++i) {
        const double centre = inkFrom + inkShare * (i + 0.5);
        canvas.strokeLine(QPointF(centre - length / 2.0, y), QPointF(centre + length / 2.0, y),
                          color, thickness);
    }
}

} // namespace lumora
