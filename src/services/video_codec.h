#pragma once

#include <QString>

namespace lumora {

// The codecs the camera stream is offered in, in the order the receiver prefers them.
enum class VideoCodec { vp8, h264 };

// The name in a session description: "VP8", "H264".
inline QString videoCodecName(VideoCodec codec) {
    return codec == VideoCodec::h264 ? QStringLiteral("H264") : QStringLiteral("VP8");
}

} // namespace lumora
