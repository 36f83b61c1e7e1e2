#pragma once

#include "core/wire/records.h"

#include <QImage>
#include <optional>
#include <variant>

namespace lumora {

// A slide of text to lay out and draw.
struct TextFrame {
    RecTextRecord record;
    friend bool operator==(const TextFrame&, const TextFrame&) = default;
};

// A decoded picture and how it is placed: 0 natural size centred, 1 fit (also any unknown mode),
// 2 stretch, 3 tiles, 4 tiles mirrored in a checkerboard.
struct ImageFrame {
    QImage image;
    int mode = 1;
    friend bool operator==(const ImageFrame&, const ImageFrame&) = default;
};

// One step of the startup logo animation, 0 (first) to kLastStep (the still picture).
struct LogoFrame {
    static constexpr int kLastStep = 80;
    int step = 0;
    friend bool operator==(const LogoFrame&, const LogoFrame&) = default;
};

// What to draw; an empty optional means the blank screen.
using ProjectionFrame = std::variant<TextFrame, ImageFrame, LogoFrame>;
using OptionalFrame = std::optional<ProjectionFrame>;

} // namespace lumora

namespace lumora {
// A short description for log lines.
QString describeFrame(const OptionalFrame& frame);
} // namespace lumora
