#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <bitset>
#include <optional>
#include <vector>

namespace lumora {

// Packet types of the local-network protocol. Values above Camera are legal on the wire and
// ignored.
enum class PacketType : quint8 {
    State = 0,
    ScreenSize = 1,
    Image = 2,
    BlankImage = 3,
    Text = 4,
    AskSize = 5,
    Unused = 6,
    Camera = 7,
};

inline constexpr quint8 kPacketMagic[4] = {0xDA, 0x69, 0x70, 0x4A};
inline constexpr int kPacketHeaderSize = 12;
// Pictures travel whole in one frame; anything longer is taken for a damaged header.
inline constexpr quint32 kMaxPacketPayload = 104'857'600;

struct ProjectionPacket {
    int type = 0;
    QByteArray payload;
    // For a type whose payload the parser was told to skip: the announced length of the payload
    // that went by unkept (the payload itself is then empty).
    quint32 skippedLength = 0;

    friend bool operator==(const ProjectionPacket&, const ProjectionPacket&) = default;
};

// The frame header followed by the payload; only the low 8 bits of the type are kept.
QByteArray encodeProjectionPacket(int type, QByteArrayView payload);

// The 9-byte answer to an ask-size packet.
QByteArray encodeScreenSizeRecord(qint32 width, qint32 height);

struct ScreenSize {
    qint32 width = 0;
    qint32 height = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The sender's side of the answer; none when fewer than 8 bytes arrived.
std::optional<ScreenSize> decodeScreenSizeRecord(QByteArrayView payload);

// Cuts frames out of a byte stream that arrives in arbitrary chunks.
//
// A frame split over chunks is delivered once, whole, when its last byte arrives; several frames
// in one chunk come out in order. Bytes before a magic are skipped silently, and a header whose
// length is implausible costs one byte of resynchronisation. Without a magic in sight the buffer
// keeps at most 3 bytes, so garbage cannot make it grow.
class ProjectionPacketParser {
public:
    // How much of an announced payload is reserved before its bytes arrive. Pictures up to this
    // size are copied once; a damaged header announcing 100 MiB claims no more than this.
    static constexpr qsizetype kDefaultReserveLimit = 4 * 1024 * 1024;

    explicit ProjectionPacketParser(qsizetype reserveLimit = kDefaultReserveLimit)
        : m_reserveLimit(reserveLimit) {}

    std::vector<ProjectionPacket> addChunk(QByteArrayView chunk);

    // Frames of this type are still cut and delivered, but their payload bytes are dropped as
    // they stream in instead of being collected: a sender cannot make the parser hold a payload
    // that its owner would throw away.
    void skipPayloadOf(int type);
    bool skipsPayloadOf(int type) const { return m_skipped.test(size_t(type & 0xFF)); }

    // Forgets everything received so far, so a half frame never joins the bytes of a new stream.
    void clear();

    // Bytes held for frames not yet complete.
    qsizetype bufferedBytes() const;

private:
    // Cuts the complete frames out of `data` and returns how many bytes it used; when a frame's
    // payload is still arriving, takes what there is of it and uses everything.
    qsizetype drain(QByteArrayView data, std::vector<ProjectionPacket>& out);

    // Bytes that may begin a frame: at most a partial header, or the last 3 bytes of garbage.
    QByteArray m_buffer;
    qsizetype m_reserveLimit;
    std::bitset<256> m_skipped;

    // Once a valid header is read and its payload is still arriving, later bytes go straight into
    // the payload: a large picture is copied once instead of through the buffer.
    bool m_inPayload = false;
    int m_pendingType = 0;
    qsizetype m_pendingLength = 0;
    // Payload bytes of the pending frame seen so far, kept or (for a skipped type) not.
    qsizetype m_pendingReceived = 0;
    QByteArray m_pendingPayload;
};

} // namespace lumora
