/*
 * Writes and reads the frames of the projection protocol: a 12-byte header with magic, type and
 * little-endian length, then the payload. The parser is always in one of two states. While
 * scanning, drain cuts whole frames out of the chunk, or out of the carried-over bytes joined with
 * it; when a payload is incomplete it switches to collecting, and addChunk then fills that payload
 * directly before it scans again. m_buffer is empty whenever m_inPayload is set, so the two stores
 * never hold bytes at the same time.
 */
#include "core/wire/projection_packet.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumora {

namespace {

// The caller guarantees four readable bytes. Going through quint8 prevents sign extension, and
// reading bytewise makes alignment and host byte order irrelevant: 2C 01 00 00 gives 300.
quint32 readLe32(const char* p) {
    const auto* u = reinterpret_cast<const quint8*>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

void appendLe32(QByteArray& out, quint32 v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
    out.append(char((v >> 16) & 0xFF));
    out.append(char((v >> 24) & 0xFF));
}

// Position of the first magic in [data, data + size), or -1.
qsizetype findMagic(const char* data, qsizetype size) {
    const char* const end = data + size;
    const char* p = data;
    while (end - p >= 4) {
        // Only starts with room for all four magic bytes are searched, so memcmp cannot read past
        // the end: 10 bytes leave 7 possible starts.
        p = static_cast<const char*>(std::memchr(p, char(kPacketMagic[0]), size_t(end - p - 3)));
        if (!p)
            return -1;
        if (std::memcmp(p, kPacketMagic, 4) == 0)
            return p - data;
        ++p;
    }
    return -1;
}

} // namespace

QByteArray encodeProjectionPacket(int type, QByteArrayView payload) {
    QByteArray out;
    out.reserve(kPacketHeaderSize + payload.size());
    out.append(reinterpret_cast<const char*>(kPacketMagic), 4);
    out.append(char(type & 0xFF));
    // Fills bytes 5 to 7, which puts the length at offset 8; the parser does not look at them.
    out.append(3, '\0');
    appendLe32(out, quint32(payload.size()));
    out.append(payload.data(), payload.size());
    return out;
}

QByteArray encodeScreenSizeRecord(qint32 width, qint32 height) {
    QByteArray out;
    out.reserve(9);
    appendLe32(out, quint32(width));
    appendLe32(out, quint32(height));
    out.append('\0');
    return out;
}

std::optional<ScreenSize> decodeScreenSizeRecord(QByteArrayView payload) {
    // The two numbers take 8 bytes, so the ninth byte that the encoder adds is not required here.
    if (payload.size() < 8)
        return std::nullopt;
    return ScreenSize{qint32(readLe32(payload.data())), qint32(readLe32(payload.data() + 4))};
}

std::vector<ProjectionPacket> ProjectionPacketParser::addChunk(QByteArrayView chunk) {
    std::vector<ProjectionPacket> out;
    if (m_inPayload) {
        // Takes no more than the frame still lacks; the rest of the chunk belongs to later frames.
        const qsizetype take = std::min(chunk.size(), m_pendingLength - m_pendingReceived);
        if (!skipsPayloadOf(m_pendingType))
            m_pendingPayload.append(chunk.data(), take);
        m_pendingReceived += take;
        chunk = chunk.sliced(take);
        if (m_pendingReceived < m_pendingLength)
            return out;
        if (skipsPayloadOf(m_pendingType)) {
            out.push_back({m_pendingType, {}, quint32(m_pendingLength)});
        } else {
            // Gives back capacity reserved or grown beyond the payload, since the packet may be
            // kept for long.
            m_pendingPayload.squeeze();
            out.push_back({m_pendingType, std::exchange(m_pendingPayload, QByteArray())});
        }
        // Must be reset before drain runs, which may set it again for the next frame in this same
        // chunk.
        m_inPayload = false;
    }
    // The carried-over bytes are at most a header's worth, so joining them to the chunk is cheap;
    // without them the chunk is scanned where it lies.
    if (m_buffer.isEmpty()) {
        const qsizetype used = drain(chunk, out);
        m_buffer = chunk.sliced(used).toByteArray();
    } else {
        m_buffer.append(chunk.data(), chunk.size());
        const qsizetype used = drain(m_buffer, out);
        m_buffer.remove(0, used);
    }
    return out;
}

qsizetype ProjectionPacketParser::drain(QByteArrayView data, std::vector<ProjectionPacket>& out) {
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = findMagic(data.data() + pos, data.size() - pos);
        if (at < 0) {
            // Keep a possible magic prefix that is still arriving.
            return std::max(pos, data.size() - 3);
        }
        pos += at;
        const qsizetype avail = data.size() - pos;
        if (avail < kPacketHeaderSize)
            return pos;
        const char* header = data.data() + pos;
        const int type = quint8(header[4]);
        const quint32 length = readLe32(header + 8);
        if (length > kMaxPacketPayload) {
            // Steps past only the first magic byte, so a real frame that begins inside the false
            // header is still found.
            pos += 1;
            continue;
        }
        const qsizetype frameSize = kPacketHeaderSize + qsizetype(length);
        if (avail < frameSize) {
            // Everything after this header is its payload: collect it outside the buffer.
            m_inPayload = true;
            m_pendingType = type;
            m_pendingLength = qsizetype(length);
            // For a length of 300 with 112 bytes available, 100 payload bytes are here and 200 are
            // still to come.
            m_pendingReceived = avail - kPacketHeaderSize;
            m_pendingPayload = QByteArray();
            if (!skipsPayloadOf(type)) {
                // Reserve up front only what a typical picture needs: a damaged header claiming
                // 100 MiB must not claim the memory before the bytes actually arrive.
                m_pendingPayload.reserve(std::min(m_pendingLength, m_reserveLimit));
                m_pendingPayload.append(header + kPacketHeaderSize, m_pendingReceived);
            }
            // Reporting all bytes as used empties m_buffer, so the next chunk starts exactly at
            // the missing payload bytes.
            return data.size();
        }
        if (skipsPayloadOf(type))
            out.push_back({type, {}, length});
        else
            out.push_back({type, QByteArray(header + kPacketHeaderSize, qsizetype(length))});
        pos += frameSize;
    }
}

void ProjectionPacketParser::skipPayloadOf(int type) {
    m_skipped.set(size_t(type & 0xFF));
}

void ProjectionPacketParser::clear() {
    // The skipped types and the reserve limit are settings rather than stream state, and they
    // survive.
    m_buffer = QByteArray();
    m_inPayload = false;
    m_pendingType = 0;
    m_pendingLength = 0;
    m_pendingReceived = 0;
    m_pendingPayload = QByteArray();
}

qsizetype ProjectionPacketParser::bufferedBytes() const {
    // Counts the header although it is no longer stored. A skipped type adds nothing more, because
    // its payload is not kept.
    if (m_inPayload)
        return kPacketHeaderSize + m_pendingPayload.size();
    return m_buffer.size();
}

} // namespace lumora
