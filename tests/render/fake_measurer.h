#pragma once

#include "render/text/text_measurer.h"

#include <algorithm>

namespace lumora::testing {

// Every character is half the run's size wide (bold ones 0.6), a line is 1.25 × the largest
// size high with its baseline at 1.0 ×: numbers a test can work out by hand. Never wraps.
class FakeMeasurer final : public TextMeasurer {
public:
    static double characterWidth(const TextStyle& style) {
        return clampedPixelSize(style.pixelSize) * (style.weight >= 700 ? 0.6 : 0.5);
    }

    ParagraphLayout layOut(const Paragraph& paragraph) const override {
        ++calls;
        double width = 0.0;
        int length = 0;
        for (const TextRun& run : paragraph.runs) {
            width += characterWidth(run.style) * double(run.text.size());
            length += int(run.text.size());
        }
        const double size = paragraph.largestPixelSize();
        ParagraphLine line{0.0, 0.0, width, 1.25 * size, size, 0.25 * size, 0, length};
        return ParagraphLayout(paragraph, width, line.height, {line});
    }

    mutable int calls = 0;
};

} // namespace lumora::testing
