/*
 * Turns messages into WebSocket frames and cuts received bytes back into messages. Both frame
 * writers rest on two local helpers, one counting the header's bytes and one filling them, whose
 * size limits must agree. The reader is called again and again over one range: it takes a frame
 * only when all of it is there, keeps an incomplete one for the next call, and joins fragments in
 * a second buffer. The accept value and the URL parser share no state with the reader and serve
 * the opening of a connection.
 */
#include "Net/NetWebSocket.h"

#include "Base/Digest.h"
#include "Core/Codec.h"

#include <cstring>

namespace {

// Counts the header without a masking key: 125 gives 2, 126 gives 4, 65536 gives 10.
size_t HeaderLength(size_t size) {
    if (size <= 125) return 2;
    return size < 65536 ? 4 : 10;
}

// Fills the header from p[1] on; p[0] stays the caller's. A size of 300 (0x012C) is written as
// 126, 0x01, 0x2C.
void WriteLength(uint8_t* p, size_t size, uint8_t maskBit) {
    if (size <= 125) {
        p[1] = static_cast<uint8_t>(maskBit | size);
    } else if (size < 65536) {
        p[1] = static_cast<uint8_t>(maskBit | 126);
        p[2] = static_cast<uint8_t>(size >> 8);
        p[3] = static_cast<uint8_t>(size);
    } else {
        p[1] = static_cast<uint8_t>(maskBit | 127);
        for (int i = 0; i < 8; ++i)
            p[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (56 - 8 * i));
    }
}

} // namespace

bool BuildWebSocketFrame(uint8_t* buffer, size_t* capacity, const uint8_t* data, size_t size, bool text) {
    const size_t header = HeaderLength(size);
    // Nothing is written to a buffer that is too small, so the caller can grow it to the stored
    // capacity and call again.
    if (*capacity < header + size) {
        *capacity = header + size;
        return false;
    }
    buffer[0] = text ? 0x81 : 0x82;
    WriteLength(buffer, size, 0);
    if (size > 0) std::memcpy(buffer + header, data, size);
    *capacity = header + size;
    return true;
}

void AppendWebSocketFrame(std::vector<uint8_t>& out, int opcode, const uint8_t* data, size_t size,
                          const uint8_t* mask) {
    const size_t header = HeaderLength(size);
    const size_t at = out.size();
    out.resize(at + header + (mask != nullptr ? 4 : 0) + size);
    // Taken after the resize, which may have moved the storage.
    uint8_t* p = out.data() + at;
    p[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    WriteLength(p, size, mask != nullptr ? 0x80 : 0);
    p += header;
    if (mask != nullptr) {
        std::memcpy(p, mask, 4);
        p += 4;
        for (size_t i = 0; i < size; ++i)
            p[i] = static_cast<uint8_t>(data[i] ^ mask[i & 3]);
    } else if (size > 0) {
        std::memcpy(p, data, size);
    }
}

std::string WebSocketAcceptValue(const std::string& key) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()));
    // The minus 1 leaves the terminating zero out of the hash.
    SHA1Input(&context, reinterpret_cast<const uint8_t*>(kWebSocketGuid), sizeof kWebSocketGuid - 1);
    SHA1Result(&context);
    uint8_t digest[20];
    // Each digest word goes out highest byte first, whatever the machine's byte order.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<uint8_t>(context.messageDigest[i] >> (24 - 8 * b));
    // 20 digest bytes make 28 base64 characters, so 32 leaves room.
    char text[32];
    Base64EncodeBuffer(digest, sizeof digest, text, sizeof text);
    return text;
}

// Only the counts are reset; the buffers keep their size for reuse.
void WebSocketReader::Clear() {
    m_leftoverCount = 0;
    m_messageLength = 0;
}

WsRead WebSocketReader::Next(uint8_t** begin, uint8_t** end, const uint8_t** payload, size_t* size,
                             bool* text) {
    if (m_leftoverCount > 0) {
        const size_t extra = static_cast<size_t>(*end - *begin);
        // The buffer only grows, so its size says nothing about how much is kept; m_leftoverCount
        // does.
        if (m_leftover.size() < m_leftoverCount + extra) m_leftover.resize(m_leftoverCount + extra);
        if (extra > 0) std::memmove(m_leftover.data() + m_leftoverCount, *begin, extra);
        *begin = m_leftover.data();
        *end = m_leftover.data() + m_leftoverCount + extra;
        // The range now lies in the leftover buffer. Without this reset the next call would join
        // the same bytes a second time.
        m_leftoverCount = 0;
    }
    for (;;) {
        uint8_t* at = *begin;
        const size_t have = static_cast<size_t>(*end - at);
        if (have == 0) return WsRead::NeedMore;
        const auto keep = [&]() {
            // The range may lie inside the leftover buffer already: moved down,
            // never past its size.
            if (m_leftover.size() < have) m_leftover.resize(have);
            std::memmove(m_leftover.data(), at, have);
            m_leftoverCount = have;
            *begin = *end;
            return WsRead::NeedMore;
        };
        if (have < 2) return keep();
        const bool fin = (at[0] & 0x80) != 0;
        const int opcode = at[0] & 0x0F;
        const bool masked = (at[1] & 0x80) != 0;
        uint64_t length = at[1] & 0x7F;
        size_t header = 2;
        if (length == 126) {
            if (have < 4) return keep();
            length = static_cast<uint64_t>(at[2]) << 8 | at[3];
            header = 4;
        } else if (length == 127) {
            if (have < 10) return keep();
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | at[2 + i];
            header = 10;
        }
        // Checked from the header alone, before any payload is waited for. It also keeps the sum
        // of header and length below from overflowing.
        if (length > kMaxWebSocketMessage) {
            refusal = "frame too large";
            Clear();
            return WsRead::Refused;
        }
        if (masked != m_expectMasked) {
            refusal = masked ? "masked frame from the server" : "unmasked frame from a client";
            Clear();
            return WsRead::Refused;
        }
        const size_t keyAt = header;
        if (masked) header += 4;
        // Unmasking must wait until the frame is whole: a kept frame is parsed again from its
        // first byte, and a second XOR would mask it again.
        if (have < header + length) return keep();
        uint8_t* data = at + header;
        if (masked) {
            const uint8_t* key = at + keyAt;
            for (size_t i = 0; i < length; ++i)
                data[i] ^= key[i & 3];
        }
        uint8_t* const next = data + length;
        switch (opcode) {
        case kWsContinuation:
        case kWsText:
        case kWsBinary: {
            // A continuation frame carries no type of its own, so the type of the message's first
            // frame stays in force.
            if (opcode != kWsContinuation) m_messageText = opcode == kWsText;
            *begin = next;
            // A message in a single frame is handed out in place, without a copy.
            if (fin && opcode != kWsContinuation) {
                *payload = data;
                *size = length;
                *text = m_messageText;
                return WsRead::Message;
            }
            if (opcode != kWsContinuation) m_messageLength = 0;
            if (m_messageLength + length > kMaxWebSocketMessage) {
                refusal = "message too large";
                Clear();
                return WsRead::Refused;
            }
            if (m_message.size() < m_messageLength + length) m_message.resize(m_messageLength + length);
            if (length > 0) std::memcpy(m_message.data() + m_messageLength, data, length);
            m_messageLength += length;
            // A text frame "Hel" without FIN and a final continuation "lo" come out as one text
            // message of 5 bytes.
            if (!fin) continue;
            *payload = m_message.data();
            *size = m_messageLength;
            *text = m_messageText;
            // Only the count is cleared, so the payload just handed out stays readable.
            m_messageLength = 0;
            return WsRead::Message;
        }
        case kWsClose:
            // The status is big-endian: 0x03, 0xE8 gives 1000.
            closeCode = length >= 2 ? (data[0] << 8 | data[1]) : -1;
            *begin = *end;
            return WsRead::Close;
        case kWsPing:
            *begin = next;
            *payload = data;
            *size = length;
            return WsRead::Ping;
        case kWsPong:
            *begin = next;
            continue;
        default:
            unknownOpcode = opcode;
            unknownHeader = at[0];
            // Counts from this frame's header to the end of the range, not just this frame.
            unknownLeft = static_cast<int64_t>(have);
            *begin = *end;
            return WsRead::Unknown;
        }
    }
}

bool ParseWebSocketURL(const char* text, bool secureDefault, WebSocketURL* url) {
    const std::string s = text != nullptr ? text : "";
    size_t at = 0;
    url->secure = secureDefault ? 1 : 0;
    const size_t colon = s.size() >= 3 ? s.find(':') : std::string::npos;
    // A colon alone does not make a scheme: "localhost:8080" falls through and is split into host
    // and port below.
    if (colon != std::string::npos && s.compare(colon, 3, "://") == 0) {
        const std::string scheme = s.substr(0, colon);
        if (scheme == "ws")
            url->secure = 0;
        else if (scheme == "wss")
            url->secure = 1;
        else
            return false;
        at = colon + 3;
        while (at < s.size() && s[at] == '/')
            ++at;
    }
    const size_t hostEnd = s.find_first_of(":/", at);
    url->host = s.substr(at, hostEnd == std::string::npos ? std::string::npos : hostEnd - at);
    if (url->host.empty()) return false;
    at = hostEnd == std::string::npos ? s.size() : hostEnd;
    url->port = url->secure != 0 ? 443 : 80;
    if (at < s.size() && s[at] == ':') {
        ++at;
        const size_t digits = at;
        uint32_t port = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            port = port * 10 + static_cast<uint32_t>(s[at] - '0');
            // Tested after each digit, so the number cannot overflow however many digits follow.
            if (port > 65535) return false;
            ++at;
        }
        if (at == digits) return false;
        url->port = static_cast<uint16_t>(port);
    }
    if (at == s.size()) {
        url->path.assign(1, '/');
        return true;
    }
    if (s[at] != '/') return false;
    url->path = s.substr(at);
    return true;
}
