#include "core/wire/camera_signaling.h"

#include <gtest/gtest.h>

using namespace lumora;

TEST(CameraSignal, EncodesCompactJsonInMemberOrder) {
    CameraSignal request;
    request.kind = CameraSignalKind::request;
    EXPECT_EQ(encodeCameraSignal(request), "{\"kind\":\"request\"}");
    CameraSignal ice{CameraSignalKind::ice, std::nullopt, "candidate:1 1 udp 1 1.2.3.4 5 typ host",
                     "0", 0};
    EXPECT_EQ(encodeCameraSignal(ice),
              "{\"kind\":\"ice\",\"candidate\":\"candidate:1 1 udp 1 1.2.3.4 5 typ host\","
              "\"sdpMid\":\"0\",\"sdpMLineIndex\":0}");
    const CameraSignalResult back = decodeCameraSignal(encodeCameraSignal(ice));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back.signal, ice);

    CameraSignal offer{
        CameraSignalKind::offer, "v=0\r\no=- \"quoted\" \\ \xC3\xA9\r\n", {}, {}, {}};
    EXPECT_EQ(*decodeCameraSignal(encodeCameraSignal(offer)).signal, offer);
}

TEST(CameraSignal, Decoding) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        CameraSignalKind kind;
    };
    const Case cases[] = {
        {"unknown kind reads as stop", "{\"kind\":\"pause\"}", true, CameraSignalKind::stop},
        {"missing kind reads as stop", "{}", true, CameraSignalKind::stop},
        {"non-string kind reads as stop", "{\"kind\":3}", true, CameraSignalKind::stop},
        {"answer", "{\"kind\":\"answer\",\"sdp\":\"v=0\",\"candidate\":null}", true,
         CameraSignalKind::answer},
        {"string where an integer is required",
         "{\"kind\":\"answer\",\"sdpMLineIndex\":\"1\"}",
         false,
         {}},
        {"fraction where an integer is required",
         "{\"kind\":\"ice\",\"sdpMLineIndex\":1.5}",
         false,
         {}},
        {"number where a string is required", "{\"kind\":\"offer\",\"sdp\":5}", false, {}},
        {"not an object", "[1,2]", false, {}},
        {"not JSON", "{\"kind\":", false, {}},
        {"empty", "", false, {}},
        {"invalid UTF-8", "{\"kind\":\"request\",\"sdp\":\"\xFF\"}", false, {}},
    };
    for (const Case& c : cases) {
        const CameraSignalResult r = decodeCameraSignal(c.bytes);
        EXPECT_EQ(bool(r), c.ok) << c.name;
        // The kind is compared only for accepted input; the empty kind in the refused rows is a
        // filler.
        if (c.ok)
            EXPECT_EQ(r.signal->kind, c.kind) << c.name;
        else
            EXPECT_FALSE(r.error.isEmpty()) << c.name;
    }
}

TEST(CameraSignalDecode, InvalidUtf8IsNamedAsSuch) {
    // A stray byte, an overlong encoding, an encoded surrogate and a sequence cut short.
    for (const char* bytes : {"{\"kind\":\"request\",\"sdp\":\"\xFF\"}", "{\"kind\":\"\xC0\x80\"}",
                              "{\"kind\":\"\xED\xA0\x80\"}", "{\"kind\":\"\xE2\x82\"}"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(decodeCameraSignal(QByteArray(bytes)).error,
                  QStringLiteral("camera message is not valid UTF-8"));
    }
    EXPECT_TRUE(decodeCameraSignal(QByteArray("{\"kind\":\"request\",\"sdp\":\"\xE2\x82\xAC\"}")));
}
