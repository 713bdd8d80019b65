// The runner's socket: one IPv6 dual-stack system socket (TCP or UDP) with
// the buffers, flags and time stamps the network built-ins, the engine
// framing and handshake, and the server need. It creates its system socket,
// binds, connects (blocking with a time-out, or non-blocking and advanced by
// Poll once a step), reads datagrams and streams, cuts received bytes into
// engine packets and turns each payload into a networking data event.
//
// Engine packets: a 12-byte little-endian header {0xDEADC0DE, 12, payload
// size} before the payload, so that a TCP byte stream can be cut back into
// the packets that were sent. The reassembly keeps the bytes of an
// incomplete packet in the leftover buffer, which never holds more than one
// packet of the largest size accepted (kMaxPacketPayload); a header that
// announces a negative or larger payload drops the connection.
//
// Handshake of non-raw TCP connections: the server greets (18 bytes), the
// client answers with a 16-byte login block, the server acknowledges with
// 12 bytes. The words are fixed constants that tell engine peers from
// anything else; they are not authentication.
//
// WebSocket sockets (types 6 and 7) connect through a WebSocketClient and
// carry engine packets (or raw bytes) inside binary or text messages; a type
// 6 server's clients are cut into frames here (NetWebSocket.h).
//
// This is the networking area's interface for its own files (table, server,
// built-ins) and tests. Only the thread holding the socket table lock uses a
// socket.
#pragma once

#include "Net/NetWebSocket.h"
#include "Net/WebSocketClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <netinet/in.h>

class NetServer;

// Socket types of the built-ins.
inline constexpr int32_t kSocketTcp = 0;
inline constexpr int32_t kSocketUdp = 1;
inline constexpr int32_t kSocketBluetooth = 2;
inline constexpr int32_t kSocketWs = 6;
inline constexpr int32_t kSocketWss = 7;

// Types 0, 3, 6 and 7 are stream kinds; 1, 4 and 5 datagram kinds.
bool IsStreamKind(int32_t type);
bool IsDatagramKind(int32_t type);

inline constexpr uint32_t kPacketMagic = 0xDEADC0DEu;
inline constexpr uint32_t kPacketHeaderSize = 12;
inline constexpr uint32_t kDebuggerMagic = 0xBE11C0DEu;
inline constexpr uint32_t kDebuggerHeaderSize = 44;
// A debugger request block: tag, 44, total size, command; the payload follows.
inline constexpr int32_t kDebuggerBlockHead = 16;
// The largest payload the reassembly accepts from a peer.
inline constexpr int32_t kMaxPacketPayload = 16 * 1024 * 1024;

// The handshake records.
inline constexpr char kGreetingText[] = "QX:connect-engine"; // 17 characters and the zero byte
inline constexpr int32_t kGreetingSize = 18;
inline constexpr uint32_t kLoginWordA = 0xC0DEFACEu;
inline constexpr uint32_t kLoginWordB = 0x4C4F4749u;
inline constexpr int32_t kLoginSize = 16;
inline constexpr uint32_t kAckWordA = 0xACCE55EDu;
inline constexpr uint32_t kAckWordB = 0x0A11C0DEu;
inline constexpr int32_t kAckSize = 12;
inline constexpr char kRefusalText[] = "QX:BYE";

// Little-endian 32-bit words of the wire records.
inline uint32_t ReadWireWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteWireWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Settings shared by every socket, under the table lock.
struct NetworkSettings {
    bool asyncConnect = false;        // network_set_config option 1
    int32_t connectTimeoutMs = 50000; // network_set_config option 0
};
NetworkSettings& GetNetworkSettings();
// -networkdebug: hex dumps of what is sent and received.
extern bool g_NetworkDebug;

// Microseconds of a monotonic clock.
int64_t NetworkNowMicros();

// A host name as one IPv6 socket address (IPv4 results mapped): the last
// IPv4 result, else the last IPv6 one. "localhost" is 127.0.0.1. False when
// the name does not resolve. The port is left 0.
bool ResolveHostName(const char* host, sockaddr_in6* out);
// The preferred address of a host as text; "" when it does not resolve.
std::string ResolveHostToText(const char* host);
// Dotted text for IPv4 and IPv4-mapped addresses, the IPv6 text otherwise
// (link-local ones followed by "%" and the interface number). False (and
// an empty text) for another family.
bool FormatSocketAddress(const sockaddr* address, std::string* text);
// Prints the text of the last socket error (errno) when it has one.
void PrintSocketErrorText();
// Hex dump lines of network debugging.
void PrintHexDump(const char* label, const uint8_t* data, int32_t size);

// The reassembly's outcome for one call.
enum class Extracted { None, Packet, Drop };

class NetSocket {
public:
    explicit NetSocket(int32_t type);
    // An accepted connection: the handle is the socket's own, with a
    // 4096-byte receive buffer when smallBuffer.
    NetSocket(int handle, int32_t type, bool smallBuffer);
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    void AllocReceiveBuffer(int32_t size);
    // The system socket (stream for 0, 6, 7; UDP for 1); 0, or -1.
    int32_t CreateHandle();
    int32_t Bind(const sockaddr_in6& address);
    // Binds to the IPv6 any-address at the port.
    int32_t BindAny(int32_t port);
    int32_t Listen(int32_t backlog);
    int Accept();
    void Close();
    int32_t BytesAvailable() const;
    // 1 connected, 0 not yet, -1 failed.
    int32_t CheckConnected();
    int32_t ReadBytes(void* destination, int32_t size);
    int32_t ReceiveFrom(void* destination, int32_t size, std::string* addressText, int32_t* port);
    int32_t SendBytes(const void* data, int32_t size);
    // 0, -2 (refused), -3 (short), -1 when the host does not resolve.
    int32_t SendDatagram(const char* host, int32_t port, const void* data, int32_t size);
    int32_t SendDatagramTo(const sockaddr_in6& address, const void* data, int32_t size);
    int32_t Connect(const char* host, int32_t port);
    int32_t ConnectWrap(const char* host, int32_t port, bool handshake);
    // Advances a pending connect or handshake (once a step).
    void Poll();
    void ReceiveUDP();
    // Reads what is waiting and dispatches its packets (to the server's
    // client handling when given). False when nothing could be read.
    bool ReceiveStream(NetServer* owner);
    // Posts a data event with a copy of the payload; the message type (1
    // binary, 2 text) only for WebSocket messages, else 0.
    void OnDataReceived(const uint8_t* data, int32_t size, int32_t messageType = 0);
    void ReadPeerAddress();
    int32_t SetTimeouts(int32_t readMs, int32_t writeMs);
    int32_t SetZeroLinger();

    // Framing.
    int32_t SendPacket(const void* data, int32_t size);
    int32_t SendFramed(const char* host, int32_t port, const void* data, int32_t size, bool framed);
    // Cuts the next packet out of [*begin, *end): the leftover of an earlier
    // read comes first (the range then moves into the leftover buffer), and
    // *begin advances past what was handed out. Bytes of an incomplete packet
    // stay as leftover (None); a header announcing a negative or too large
    // payload gives Drop.
    Extracted ExtractPacket(const uint8_t** begin, const uint8_t** end, const uint8_t** payload,
                            int32_t* size);
    // One WebSocket message (framed: header + payload), from a server's
    // client as one unmasked frame, from a client socket through its client.
    // The size, or -1.
    int32_t SendWebSocket(const void* data, int32_t size, bool framed, bool text);
    // A server's type 6 client: the next whole message of [*begin, *end)
    // (answering pings); false when none is complete. A client awaiting its
    // upgrade, and any socket not of type 6, takes the range as one message.
    bool ParseWebSocketFrame(uint8_t** begin, uint8_t** end, const uint8_t** payload, int32_t* size,
                             bool* text);
    void StartWebSocketClient();
    // 0 failed, 1 in progress, 2 completed.
    int32_t ProcessHandshake();
    // 0 failed, 1 not yet, 2 done.
    int32_t ReadExact(void* destination, int32_t size);

    // Broadcast and multicast.
    int32_t SendBroadcast(int32_t port, const void* data, int32_t size);
    void SetMulticast(bool on);
    void JoinMulticast(const std::set<uint32_t>& target);

    int handle = -1;
    int32_t type = 0;
    int32_t state = 0; // a server's client: 1 awaiting login, 2 connected, 3 closed
    bool connectPending = false;
    bool handshakeWanted = false;
    bool handshakeRunning = false;
    bool reliable = false;
    bool raw = false;
    bool multicast = false;
    bool broadcastEnabled = false;
    bool loginFailed = false;
    int32_t handshakeStep = 0;
    int64_t handshakeStepStart = 0;
    int64_t connectStart = 0;
    std::vector<uint8_t> receive;
    std::vector<uint8_t> sendBuffer;
    std::vector<uint8_t> leftover;
    size_t leftoverCount = 0;
    uint32_t id = 0;
    std::string address;
    int32_t port = 0;
    int32_t otherPort = 0;
    int32_t readTimeoutMs = 120;
    int32_t writeTimeoutMs = 120;
    NetServer* server = nullptr;
    std::set<uint32_t> joined;
    // WebSocket: a server's client's frames, or the client of a socket.
    WebSocketReader frames{true};
    bool frameRefused = false;
    WebSocketURL url;
    std::unique_ptr<WebSocketClient> wsClient;
    bool wsConnecting = false;
    std::string wsProtocol;

private:
    bool TimedOut(int64_t start, int64_t now) const;
    void SetBlocking(bool blocking);
    void FinishAsyncConnect(bool succeeded);
    // The transport is up: the handshake starts, or the connect is reported.
    void ConnectEstablished();
    int32_t ConnectWebSocket(const char* text, int32_t port, bool handshake);
    bool ReceiveWebSocketMessages(NetServer* owner);
    void DispatchPackets(NetServer* owner, const uint8_t* data, int32_t size, int32_t messageType);
    bool SendHandshakeRecord(const void* data, int32_t size);
};
