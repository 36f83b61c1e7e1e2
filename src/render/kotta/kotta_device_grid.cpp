/*
 * Rounds the place and width of notation lines, and the edges of rectangles, in device pixels and
 * maps the result back to logical coordinates. The line functions pick the scale and offset of the
 * device axis that the line's position runs along, and onAxis rounds there. The stroke functions
 * take the transform from the canvas and pass a line's ends on unrounded.
 */
#include "render/kotta/kotta_device_grid.h"

#include "render/canvas.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

bool straight(const QTransform& device) {
    return device.m12() == 0.0 && device.m21() == 0.0 && device.isAffine();
}

// A quarter or three quarters of a turn: logical x runs along the device's y and back.
bool turned(const QTransform& device) {
    return device.m11() == 0.0 && device.m22() == 0.0 && device.isAffine();
}

// `coordinate` maps to `coordinate` × scale + offset along one device axis.
DeviceLine onAxis(double scale, double offset, double coordinate, double width) {
    // At scale 2 and offset 0, a line at 10.3 of width 0.4 falls at 20.6 and is 0.8 pixels wide:
    // it becomes one pixel centred at 20.5, which is 10.25 and 0.5 in logical units.
    const double onDevice = coordinate * scale + offset;
    if (scale == 0.0 || !std::isfinite(onDevice) || !std::isfinite(width))
        return {coordinate, width};
    const double pixels = std::max(1.0, std::round(width * std::abs(scale)));
    // An odd number of pixels centres on a pixel's middle, an even one on a pixel edge.
    const double centre =
        std::fmod(pixels, 2.0) == 1.0 ? std::floor(onDevice) + 0.5 : std::round(onDevice);
    return {(centre - offset) / scale, pixels / std::abs(scale)};
}

} // namespace

DeviceLine horizontalOnDevice(const QTransform& device, double y, double width) {
    if (straight(device))
        return onAxis(device.m22(), device.dy(), y, width);
    // After a quarter turn logical y runs along the device's x, so its scale is m21 and its offset
    // dx.
    if (turned(device))
        return onAxis(device.m21(), device.dx(), y, width);
    return {y, width};
}

DeviceLine verticalOnDevice(const QTransform& device, double x, double width) {
    if (straight(device))
        return onAxis(device.m11(), device.dx(), x, width);
    if (turned(device))
        return onAxis(device.m12(), device.dy(), x, width);
    return {x, width};
}

QRectF rectOnDevice(const QTransform& device, const QRectF& rect) {
    if (!(straight(device) || turned(device)) || !device.isInvertible())
        return rect;
    const QRectF onDevice = device.mapRect(rect);
    const QRectF snapped(QPointF(std::round(onDevice.left()), std::round(onDevice.top())),
                         QPointF(std::round(onDevice.right()), std::round(onDevice.bottom())));
    // A rectangle thinner than a pixel can round to no width, as 3.1 to 3.4 does; it is kept
    // unrounded so that it does not vanish.
    if (!snapped.isValid())
        return rect;
    return device.inverted().mapRect(snapped);
}

void strokeHorizontalLine(Canvas& canvas, double x1, double x2, double y, double width,
                          const QColor& color) {
    const DeviceLine line = horizontalOnDevice(canvas.deviceTransform(), y, width);
    canvas.strokeLine(QPointF(x1, line.position), QPointF(x2, line.position), color, line.width);
}

void strokeVerticalLine(Canvas& canvas, double x, double y1, double y2, double width,
                        const QColor& color) {
    const DeviceLine line = verticalOnDevice(canvas.deviceTransform(), x, width);
    canvas.strokeLine(QPointF(line.position, y1), QPointF(line.position, y2), color, line.width);
}

} // namespace lumora
