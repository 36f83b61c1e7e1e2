/*
 * Turns an optional frame into one line of text, answering for the empty case first and then
 * visiting whichever alternative the variant holds.
 */
#include "render/projection_frame.h"

namespace lumora {

QString describeFrame(const OptionalFrame& frame) {
    if (!frame)
        return QStringLiteral("blank");
    return std::visit(
        [](const auto& f) -> QString {
            using T = std::decay_t<decltype(f)>;
            // The last branch takes every remaining alternative, so a type added to the variant
            // needs its own branch here unless it has a `step`.
            if constexpr (std::is_same_v<T, TextFrame>)
                return QStringLiteral("text \"%1\" (%2 lines)")
                    .arg(f.record.title)
                    .arg(f.record.lines.size());
            else if constexpr (std::is_same_v<T, ImageFrame>)
                return QStringLiteral("image %1x%2 mode %3")
                    .arg(f.image.width())
                    .arg(f.image.height())
                    .arg(f.mode);
            else
                return QStringLiteral("logo step %1").arg(f.step);
        },
        *frame);
}

} // namespace lumora
