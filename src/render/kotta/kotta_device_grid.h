#pragma once

#include <QColor>
#include <QRectF>
#include <QTransform>

namespace lumora {

class Canvas;

// Notation is drawn in logical pixels; its thin lines and band edges are moved (by less than
// half a device pixel) onto whole device pixels, so that a one-pixel line is one sharp row or
// column instead of two grey ones. On a device that is turned other than by quarter turns, or
// sheared, everything stays where it is.

// A line's place across its length and its width, on the device grid.
struct DeviceLine {
    double position = 0.0;
    double width = 0.0;

    friend bool operator==(const DeviceLine&, const DeviceLine&) = default;
};

// A horizontal line at `y` (or a vertical one at `x`) of `width`, widened or narrowed to whole
// device pixels (one at least) and centred so that it covers them exactly.
DeviceLine horizontalOnDevice(const QTransform& device, double y, double width);
DeviceLine verticalOnDevice(const QTransform& device, double x, double width);

// `rect` with its edges on the nearest device pixel edges.
QRectF rectOnDevice(const QTransform& device, const QRectF& rect);

// Straight strokes with flat ends, on the device grid of `canvas`.
void strokeHorizontalLine(Canvas& canvas, double x1, double x2, double y, double width,
                          const QColor& color);
void strokeVerticalLine(Canvas& canvas, double x, double y1, double y2, double width,
                        const QColor& color);

} // namespace lumora
