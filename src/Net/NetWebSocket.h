// WebSocket framing (RFC 6455), shared by the type 6 server and the client:
// the frame builder, the frame reader that cuts a byte stream into whole
// messages, the accept value of the upgrade, and the URL rules of the
// client.
//
// Frame: byte 0 FIN (bit 7) and the opcode (bits 0-3; the reserved bits are
// not checked); byte 1 MASK (bit 7) and a length of 0-125, or 126 with a
// 16-bit length after it, or 127 with a 64-bit one (big-endian); the 4-byte
// masking key when masked; the payload, masked as byte i XOR key[i mod 4].
// Opcodes: 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong.
//
// The reader keeps the bytes of an incomplete frame in its leftover buffer
// and joins them with the next read; it assembles a message that arrives in
// several frames in its message buffer. What must always hold: no frame and
// no assembled message is larger than kMaxWebSocketMessage (a peer that
// announces more is refused and its connection dropped, so the leftover and
// the message buffer stay bounded), and frames must be masked exactly when
// the peer is a client, as RFC 6455 requires of both ends.
//
// This is the networking area's interface for its own files and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint64_t kMaxWebSocketMessage = 16 * 1024 * 1024;
inline constexpr int kWsContinuation = 0;
inline constexpr int kWsText = 1;
inline constexpr int kWsBinary = 2;
inline constexpr int kWsClose = 8;
inline constexpr int kWsPing = 9;
inline constexpr int kWsPong = 10;
// Message types of the data events.
inline constexpr int32_t kWsMessageBinary = 1;
inline constexpr int32_t kWsMessageText = 2;
inline constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Writes one unmasked frame with FIN (0x81 text, 0x82 binary). False, with
// the needed capacity stored, when the buffer is too small; else the frame
// length is stored and true.
bool BuildWebSocketFrame(uint8_t* buffer, size_t* capacity, const uint8_t* data, size_t size, bool text);
// Appends one frame with FIN and the opcode, masked with the key when one is
// given (a client's frames).
void AppendWebSocketFrame(std::vector<uint8_t>& out, int opcode, const uint8_t* data, size_t size,
                          const uint8_t* mask);
// The 28-character accept value of a key: base64 of the SHA-1 of the key and
// the protocol's GUID.
std::string WebSocketAcceptValue(const std::string& key);

enum class WsRead {
    NeedMore, // the bytes end inside a frame (kept) or nothing is left
    Message,  // a whole message is handed out
    Ping,     // a ping: its payload is handed out, to be answered with a pong
    Close,    // a close frame: the rest of the range is ignored
    Unknown,  // an unknown opcode: the rest of the range is dropped
    Refused,  // a frame the peer must not send (size, masking): drop the connection
};

class WebSocketReader {
public:
    // expectMasked: the peer is a client, whose frames must be masked; a
    // client reading a server expects them unmasked.
    explicit WebSocketReader(bool expectMasked) : m_expectMasked(expectMasked) {}

    // The next message (or control frame) of [*begin, *end); the bytes of an
    // earlier incomplete frame come first (the range then moves into the
    // leftover buffer), and *begin advances past what was read. Payloads are
    // unmasked in place. A message or ping payload stays valid until the next
    // call.
    WsRead Next(uint8_t** begin, uint8_t** end, const uint8_t** payload, size_t* size, bool* text);
    // Forgets kept bytes and any message being assembled.
    void Clear();

    size_t LeftoverCount() const { return m_leftoverCount; }
    // Close: the status code, or -1 without one. Unknown: the opcode, the
    // header byte and the bytes that were left in the range. Refused: why.
    int32_t closeCode = -1;
    int32_t unknownOpcode = 0;
    uint8_t unknownHeader = 0;
    int64_t unknownLeft = 0;
    const char* refusal = "";

private:
    bool m_expectMasked;
    std::vector<uint8_t> m_leftover;
    size_t m_leftoverCount = 0;
    std::vector<uint8_t> m_message;
    size_t m_messageLength = 0;
    bool m_messageText = false;
};

// A WebSocket URL: [scheme "://"] host [":" port] [path].
struct WebSocketURL {
    int32_t secure = 0;
    std::string host;
    uint16_t port = 0;
    std::string path;
};
// "ws" gives secure 0, "wss" secure 1; without a scheme the default. The
// port is 80 (443 when secure) unless given; the path "/" unless given.
// False for another scheme, an empty host, a port without digits or above
// 65535, or anything but a path after the host and port.
bool ParseWebSocketURL(const char* text, bool secureDefault, WebSocketURL* url);
