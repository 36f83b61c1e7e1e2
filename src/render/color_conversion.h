#pragma once

#include "core/model/color.h"

#include <QColor>

namespace lumora {

// Both sides use 0xAARRGGBB, so the conversion is exact in both directions.
inline QColor toQColor(Color color) {
    return QColor::fromRgba(color.argb);
}
inline Color fromQColor(const QColor& color) {
    return Color{color.rgba()};
}

} // namespace lumora
