#pragma once

#include <QtGlobal>

namespace lumora {

// A colour as one 0xAARRGGBB word: the form the settings store keeps and the records decode to.
// Kept free of the GUI module so the core stays widget- and paint-free.
struct Color {
    quint32 argb = 0xFF000000u;

    static constexpr Color fromRgb(quint8 r, quint8 g, quint8 b) {
        return Color{0xFF000000u | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b)};
    }
    constexpr int alpha() const { return int((argb >> 24) & 0xFF); }
    constexpr int red() const { return int((argb >> 16) & 0xFF); }
    constexpr int green() const { return int((argb >> 8) & 0xFF); }
    constexpr int blue() const { return int(argb & 0xFF); }

    friend constexpr bool operator==(Color, Color) = default;
};

namespace colors {
inline constexpr Color black{0xFF000000u};
inline constexpr Color white{0xFFFFFFFFu};
inline constexpr Color cyan{0xFF00FFFFu};
} // namespace colors

} // namespace lumora
