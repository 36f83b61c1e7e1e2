/*
 * Checks the packet framing from both ends: the exact bytes the encoder writes, and the packets
 * the parser gives back when a stream arrives in pieces, mixed with garbage or with types to skip.
 * Streams are mostly built with the encoder itself, while byte lists written by hand pin the
 * layout. A parser keeps unfinished bytes between addChunk calls, so chunks go in stream order and
 * bufferedBytes() tells how much still waits. Each case or split gets a new parser, so that no
 * leftovers carry over.
 */
#include "core/wire/projection_packet.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    // Taking int values lets bytes above 0x7F, such as 0xDA, be listed without a narrowing error.
    // A 0 is appended as a real byte and does not end the array.
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray frame(int type, const QByteArray& payload) {
    return encodeProjectionPacket(type, payload);
}

// A header with an arbitrary length field, for lengths the encoder would never write.
QByteArray header(int type, quint32 length) {
    // The length goes out lowest byte first, so 258 (0x0102) becomes 02 01 00 00. The int casts
    // are needed because a braced list of int refuses a quint32 variable.
    return bytes({0xDA, 0x69, 0x70, 0x4A, type, 0, 0, 0, int(length & 0xFF),
                  int((length >> 8) & 0xFF), int((length >> 16) & 0xFF), int(length >> 24)});
}

std::vector<ProjectionPacket> feedAll(ProjectionPacketParser& parser,
                                      const std::vector<QByteArray>& chunks) {
    std::vector<ProjectionPacket> all;
    for (const QByteArray& c : chunks) {
        auto got = parser.addChunk(c);
        all.insert(all.end(), got.begin(), got.end());
    }
    return all;
}

} // namespace

TEST(ProjectionPacketEncode, WritesHeaderAndPayload) {
    EXPECT_EQ(frame(7, "abc"),
              bytes({0xDA, 0x69, 0x70, 0x4A, 0x07, 0, 0, 0, 0x03, 0, 0, 0}) + "abc");
    // Only the type's low 8 bits travel.
    EXPECT_EQ(frame(0x104, {}).at(4), char(4));
    EXPECT_EQ(encodeScreenSizeRecord(1920, 1080), bytes({0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0}));
    EXPECT_EQ(encodeScreenSizeRecord(-1, 0), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(decodeScreenSizeRecord(encodeScreenSizeRecord(-1, 720)), (ScreenSize{-1, 720}));
    // Each number takes four bytes, so seven bytes end one short of the second number, and
    // decoding yields no value instead of a partly read size.
    EXPECT_EQ(decodeScreenSizeRecord(encodeScreenSizeRecord(1, 2).left(7)), std::nullopt);
}

TEST(ProjectionPacketParser, TwoFramesAndAHalfThenTheRest) {
    const QByteArray third = frame(4, "third payload");
    ProjectionPacketParser parser;
    auto first = parser.addChunk(frame(0, "one") + frame(2, "two") + third.left(5));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (ProjectionPacket{0, "one"}));
    EXPECT_EQ(first[1], (ProjectionPacket{2, "two"}));
    auto rest = parser.addChunk(third.mid(5));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], (ProjectionPacket{4, "third payload"}));
    EXPECT_EQ(parser.bufferedBytes(), 0);
}

TEST(ProjectionPacketParser, OneBytePerChunkDeliversOnTheLastByte) {
    const QByteArray f = frame(3, QByteArray(40, 'x'));
    ProjectionPacketParser parser;
    // The frame is 12 + 40 = 52 bytes, so the first 51 calls must return nothing and the 52nd the
    // whole packet.
    for (qsizetype i = 0; i < f.size(); ++i) {
        auto got = parser.addChunk(f.mid(i, 1));
        if (i + 1 < f.size()) {
            ASSERT_TRUE(got.empty()) << "delivered early at byte " << i;
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], (ProjectionPacket{3, QByteArray(40, 'x')}));
        }
    }
}

TEST(ProjectionPacketParser, EveryChunkSplitOfAStreamGivesTheSamePackets) {
    // The stray DA 69 starts a magic that the next DA breaks. The parser may give up only the
    // false start, because the real magic of the type 7 frame begins just two bytes later.
    const QByteArray stream = QByteArray("junk") + frame(0, QByteArray(30, 's')) + frame(5, {}) +
                              bytes({0xDA, 0x69}) + frame(7, "{\"kind\":\"request\"}") +
                              frame(200, "x");
    const std::vector<ProjectionPacket> expected{
        {0, QByteArray(30, 's')}, {5, {}}, {7, "{\"kind\":\"request\"}"}, {200, "x"}};
    for (qsizetype cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (qsizetype cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
            ProjectionPacketParser parser;
            auto got = feedAll(
                parser, {stream.left(cut1), stream.mid(cut1, cut2 - cut1), stream.mid(cut2)});
            ASSERT_EQ(got, expected) << "cuts at " << cut1 << " and " << cut2;
        }
    }
}

TEST(ProjectionPacketParser, GarbageAndResynchronisation) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<ProjectionPacket> expected;
        qsizetype bufferedAfter;
    };
    const QByteArray garbage = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const QByteArray f = frame(4, "hello");
    // Three bytes of garbage stay because they could be the start of a four-byte magic that the
    // next chunk completes. A length one above kMaxPacketPayload rejects the header, and the frame
    // behind it must still be found instead of being swallowed as payload. The maximum itself is
    // accepted, so 12 + 3 = 15 bytes wait.
    const Case cases[] = {
        {"garbage then a frame", {garbage + f}, {{4, "hello"}}, 0},
        {"garbage alone keeps three bytes", {garbage}, {}, 3},
        {"magic split across chunks",
         {garbage + bytes({0xDA, 0x69, 0x70}), f.mid(3)},
         {{4, "hello"}},
         0},
        {"implausible length costs one byte",
         {header(2, kMaxPacketPayload + 1) + f},
         {{4, "hello"}},
         0},
        {"empty payload", {frame(6, {})}, {{6, {}}}, 0},
        {"maximum length waits for its payload", {header(2, kMaxPacketPayload) + "abc"}, {}, 15},
        {"header alone waits", {f.left(11)}, {}, 11},
    };
    for (const Case& c : cases) {
        ProjectionPacketParser parser;
        EXPECT_EQ(feedAll(parser, c.chunks), c.expected) << c.name;
        EXPECT_EQ(parser.bufferedBytes(), c.bufferedAfter) << c.name;
    }
}

TEST(ProjectionPacketParser, ClearDropsAHalfFrame) {
    ProjectionPacketParser parser;
    const QByteArray f = frame(2, QByteArray(100, 'p'));
    // These 60 bytes are the header and 48 of the 100 payload bytes. Without clear() the 52 that
    // follow would complete the old frame, and two packets would come out.
    EXPECT_TRUE(parser.addChunk(f.left(60)).empty());
    parser.clear();
    EXPECT_EQ(parser.bufferedBytes(), 0);
    // The tail of the old frame is garbage now; the next whole frame comes out alone.
    auto got = parser.addChunk(f.mid(60) + frame(0, "new"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (ProjectionPacket{0, "new"}));
}

TEST(ProjectionPacketParser, LargeFrameInChunksKeepsItsBytes) {
    QByteArray payload(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 31) & 0xFF);
    // A magic inside the payload must not split it.
    payload.replace(1000, 4, reinterpret_cast<const char*>(kPacketMagic), 4);
    const QByteArray f = frame(2, payload) + frame(4, "after");
    // Reserved whole up front, and grown beyond a small reservation.
    for (qsizetype reserveLimit : {ProjectionPacketParser::kDefaultReserveLimit, qsizetype(1000)}) {
        ProjectionPacketParser parser(reserveLimit);
        std::vector<ProjectionPacket> got;
        // The large frame has 12 + 3145745 bytes, so 48 full chunks leave 29 for the 49th, which
        // also brings the whole second frame. mid() shortens that last chunk by itself.
        for (qsizetype at = 0; at < f.size(); at += 65536) {
            auto part = parser.addChunk(f.mid(at, 65536));
            got.insert(got.end(), part.begin(), part.end());
        }
        ASSERT_EQ(got.size(), 2u) << reserveLimit;
        EXPECT_EQ(got[0].type, 2);
        EXPECT_TRUE(got[0].payload == payload) << reserveLimit;
        EXPECT_EQ(got[1], (ProjectionPacket{4, "after"}));
    }
}

TEST(ProjectionPacketParser, SkippedTypesGoByWithoutTheirPayloadBeingHeld) {
    // A payload that itself holds a magic and a whole frame must not be read as frames.
    QByteArray junk(200'000, 'j');
    // Replacing zero bytes inserts, so junk grows by an 18-byte frame to 200018 bytes.
    junk.replace(5000, 0, frame(4, "inside"));
    const QByteArray stream =
        frame(4, "before") + frame(6, junk) + frame(200, {}) + frame(4, "after");
    // A skipped packet is still reported in its place in the stream, with an empty payload and its
    // original length as the third value.
    const std::vector<ProjectionPacket> expected = {
        {4, "before"}, {6, {}, quint32(junk.size())}, {200, {}, 0}, {4, "after"}};
    for (qsizetype chunkSize : {qsizetype(1), qsizetype(7), qsizetype(4096), stream.size()}) {
        SCOPED_TRACE(chunkSize);
        ProjectionPacketParser parser;
        parser.skipPayloadOf(6);
        parser.skipPayloadOf(200);
        std::vector<ProjectionPacket> got;
        qsizetype mostHeld = 0;
        for (qsizetype at = 0; at < stream.size(); at += chunkSize) {
            // Unlike mid(), first() must not be asked for more than remains, hence the min for the
            // last chunk.
            auto part = parser.addChunk(
                QByteArrayView(stream).sliced(at).first(std::min(chunkSize, stream.size() - at)));
            got.insert(got.end(), part.begin(), part.end());
            mostHeld = std::max(mostHeld, parser.bufferedBytes());
        }
        EXPECT_EQ(got, expected);
        // Never more than a header and the few bytes of the kept frames.
        EXPECT_LE(mostHeld, qsizetype(kPacketHeaderSize + 16));
    }
}
