/*
 * Wraps one descriptor, or a WebSocket client object in its place, with connecting, sending,
 * receiving and packet framing. A connection started by ConnectWrap is either waited for on the
 * spot or left to Poll, which carries it through the connect and the handshake to the result
 * event. Received bytes go through ExtractPacket, which cuts out payloads and keeps an unfinished
 * tail in leftover; each payload goes to the owning server or becomes an event. How ExtractPacket
 * reads bytes depends on type, server, raw and state, so a state change made by one payload
 * applies to the bytes right behind it.
 */
#include "Net/NetSocket.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Net/NetReliable.h"
#include "Net/NetServer.h"
#include "Net/SocketTable.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

bool g_NetworkDebug = false;

namespace {

constexpr int32_t kClientReceiveSize = 4096;
constexpr int32_t kDatagramGrowth = 32 * 1024;
constexpr int32_t kStreamSlack = 16 * 1024;
// The longest WebSocket upgrade request awaited across reads.
constexpr size_t kMaxUpgradeRequest = 8192;

// Three wire words: the magic, the header's own size and the payload size, the order in which
// ExtractPacket reads them back.
void WriteHeader(uint8_t* p, int32_t size) {
    WriteWireWord(p, kPacketMagic);
    WriteWireWord(p + 4, kPacketHeaderSize);
    WriteWireWord(p + 8, static_cast<uint32_t>(size));
}

bool SetIntOption(int handle, int level, int name, int value) {
    return setsockopt(handle, level, name, &value, sizeof value) == 0;
}

// timeval wants seconds and microseconds apart: 1500 ms becomes 1 s and 500,000 us. For these
// options 0 means no time-out.
int32_t SetTimeoutOption(int handle, int name, int32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(handle, SOL_SOCKET, name, &tv, sizeof tv) == 0 ? 0 : -1;
}

} // namespace

// Types in neither this set nor the datagram one, such as 2, are handled by ExtractPacket as
// datagrams are, since it asks only this function.
bool IsStreamKind(int32_t type) {
    return type == 0 || type == 3 || type == 6 || type == 7;
}

bool IsDatagramKind(int32_t type) {
    return type == 1 || type == 4 || type == 5;
}

NetworkSettings& GetNetworkSettings() {
    static NetworkSettings settings;
    return settings;
}

// A steady clock, unaffected by changes to the system time; its values mean something only as
// differences.
int64_t NetworkNowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------------------
// Addresses.

bool ResolveHostName(const char* host, sockaddr_in6* out) {
    // The result is always an IPv6 address, because the sockets are AF_INET6: an IPv4 address is
    // written in its mapped form. The port is left 0 for the caller to fill in.
    if (host == nullptr) return false;
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ALL | AI_ADDRCONFIG;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0) return false;
    bool haveV4 = false;
    bool haveV6 = false;
    sockaddr_in6 v4{};
    sockaddr_in6 v6{};
    // The addresses are copied out, so the list can be freed before the choice is made; of several
    // in one family the last one stays.
    for (const addrinfo* r = results; r != nullptr; r = r->ai_next) {
        if (r->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
            v4 = sockaddr_in6{};
            v4.sin6_family = AF_INET6;
            // The mapped form ::ffff:a.b.c.d has bytes 0-9 zero, 10 and 11 set to 0xFF and the
            // IPv4 address in 12-15.
            v4.sin6_addr.s6_addr[10] = 0xFF;
            v4.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(&v4.sin6_addr.s6_addr[12], &in->sin_addr, 4);
            haveV4 = true;
        } else if (r->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(r->ai_addr);
            if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
                v4 = *in6;
                haveV4 = true;
            } else {
                v6 = *in6;
                haveV6 = true;
            }
        }
    }
    freeaddrinfo(results);
    // Without either address *out is left untouched; with both, IPv4 is taken.
    if (!haveV4 && !haveV6) return false;
    *out = haveV4 ? v4 : v6;
    out->sin6_port = 0;
    return true;
}

std::string ResolveHostToText(const char* host) {
    sockaddr_in6 address{};
    std::string text;
    if (!ResolveHostName(host, &address)) return text;
    FormatSocketAddress(reinterpret_cast<const sockaddr*>(&address), &text);
    return text;
}

bool FormatSocketAddress(const sockaddr* address, std::string* text) {
    // The 16 bytes beyond the address leave room for '%' and a scope number of up to 10 digits.
    char buffer[INET6_ADDRSTRLEN + 16] = {};
    text->clear();
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer) == nullptr) return false;
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        // A mapped address is written as plain IPv4 text, so a peer reads the same whichever kind
        // of socket address it came in.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            if (inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buffer, sizeof buffer) == nullptr)
                return false;
        } else {
            if (inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer) == nullptr) return false;
            // A link-local address is unique only within one network interface, so the interface
            // number is appended, as in "%2".
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) {
                const size_t used = std::strlen(buffer);
                std::snprintf(buffer + used, sizeof buffer - used, "%%%u", in6->sin6_scope_id);
            }
        }
    } else {
        return false;
    }
    *text = buffer;
    return true;
}

// Reads errno, so it must follow the failed call before another one can change the value. Codes
// outside the list print nothing.
void PrintSocketErrorText() {
    const char* text = nullptr;
    switch (errno) {
    case EINTR:
        text = "Error (EINTR): interrupted system call\n";
        break;
    case EBADF:
        text = "Error (EBADF): bad file number\n";
        break;
    case EACCES:
        text = "Error (EACCES): permission denied\n";
        break;
    case EFAULT:
        text = "Error (EFAULT): bad address\n";
        break;
    case EINVAL:
        text = "Error (EINVAL): invalid argument\n";
        break;
    case EMFILE:
        text = "Error (EMFILE): too many open files\n";
        break;
    case EWOULDBLOCK:
        text = "Error (EWOULDBLOCK): operation would block\n";
        break;
    case EINPROGRESS:
        text = "Error (EINPROGRESS): operation now in progress\n";
        break;
    case EALREADY:
        text = "Error (EALREADY): operation already in progress\n";
        break;
    case ENOTSOCK:
        text = "Error (ENOTSOCK): socket operation on non-socket\n";
        break;
    case EDESTADDRREQ:
        text = "Error (EDESTADDRREQ): destination address required\n";
        break;
    case EPROTOTYPE:
        text = "Error (EPROTOTYPE): protocol wrong type for socket\n";
        break;
    case EPROTONOSUPPORT:
        text = "Error (EPROTONOSUPPORT): protocol not supported\n";
        break;
    case EOPNOTSUPP:
        text = "Error (EOPNOTSUPP): operation not supported on socket\n";
        break;
    case ETIMEDOUT:
        text = "Error (ETIMEDOUT): Connection timed out.\n";
        break;
    case ECONNREFUSED:
        text = "Error (ECONNREFUSED): Connection refused.\n";
        break;
    case EMSGSIZE:
        text = "Error (EMSGSIZE): message too long\n";
        break;
    case ENOPROTOOPT:
        text = "Error (ENOPROTOOPT): bad protocol option\n";
        break;
    default:
        break;
    }
    if (text != nullptr) DebugConsole->Output("%s", text);
}

// Prints 16 bytes a line behind their offset: 20 bytes give a line at 00000000 and one at 00000010
// with the last 4. The text column shows letters and digits and a dot for other bytes.
void PrintHexDump(const char* label, const uint8_t* data, int32_t size) {
    DebugConsole->Output("%s", label);
    for (int32_t offset = 0; offset < size; offset += 16) {
        const int32_t count = std::min(16, size - offset);
        std::string line;
        char piece[16];
        std::snprintf(piece, sizeof piece, "%08x :: ", static_cast<unsigned>(offset));
        line += piece;
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(piece, sizeof piece, " %02x", data[offset + i]);
            line += piece;
        }
        line += '\t';
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t c = data[offset + i];
            line += ' ';
            line += std::isalnum(c) != 0 ? static_cast<char>(c) : '.';
        }
        line += '\n';
        DebugConsole->Output("%s", line.c_str());
    }
}

// ---------------------------------------------------------------------------
// The socket.

NetSocket::NetSocket(int32_t type_) : type(type_) {}

// Takes over an open descriptor, which Close or the destructor will close. Without smallBuffer the
// receive buffer stays empty, and ReceiveStream reads nothing from such a socket.
NetSocket::NetSocket(int handle_, int32_t type_, bool smallBuffer) : handle(handle_), type(type_) {
    if (smallBuffer) AllocReceiveBuffer(kClientReceiveSize);
}

NetSocket::~NetSocket() {
    Close();
}

void NetSocket::AllocReceiveBuffer(int32_t size) {
    receive.assign(static_cast<size_t>(size), 0);
}

// Opens the descriptor if there is none and sets its options; one that exists is kept. A failed
// option also returns -1 but leaves the descriptor open, which is why callers test handle as well
// as the result.
int32_t NetSocket::CreateHandle() {
    int kind;
    if (type == 0 || type == 6 || type == 7)
        kind = SOCK_STREAM;
    else if (type == 1)
        kind = SOCK_DGRAM;
    else
        return -1;
    if (handle < 0) {
        handle = socket(AF_INET6, kind | SOCK_CLOEXEC, 0);
        if (handle < 0) {
            DebugConsole->Output("Error: Can't create socket\n");
            return -1;
        }
    }
    if (kind == SOCK_STREAM && !SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1)) {
        DebugConsole->Output("Error (0x%8x): Could not set socket option\n", static_cast<unsigned>(errno));
        return -1;
    }
    // Turned off so that the IPv6 socket also carries IPv4 traffic as mapped addresses, the form
    // ResolveHostName produces.
    if (!SetIntOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, 0)) {
        DebugConsole->Output("Error attempting to set IPV6_V6ONLY\n");
        return -1;
    }
    SetBlocking(false);
    const int32_t read = SetTimeoutOption(handle, SO_RCVTIMEO, readTimeoutMs);
    const int32_t write = SetTimeoutOption(handle, SO_SNDTIMEO, writeTimeoutMs);
    return read != 0 ? read : write;
}

void NetSocket::SetBlocking(bool blocking) {
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0 || fcntl(handle, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0)
        DebugConsole->Output("Error: Can't put socket into ASYNC mode\n");
}

// Tries a plain bind first. SO_REUSEADDR, which lets a port still tied up by old closing
// connections be taken, is set only when that fails.
int32_t NetSocket::Bind(const sockaddr_in6& where) {
    const auto* address = reinterpret_cast<const sockaddr*>(&where);
    int32_t result = bind(handle, address, sizeof where);
    if (result != 0) {
        DebugConsole->Output("Error (0x%8x): Can't bind port\n", static_cast<unsigned>(errno));
        DebugConsole->Output("Setting SO_REUSEADDR and retrying...");
        SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
        result = bind(handle, address, sizeof where);
        if (result != 0)
            DebugConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n",
                                 static_cast<unsigned>(errno));
    }
    return result;
}

int32_t NetSocket::BindAny(int32_t bindPort) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<uint16_t>(bindPort));
    return Bind(any);
}

int32_t NetSocket::Listen(int32_t backlog) {
    if (listen(handle, backlog) != 0) {
        DebugConsole->Output("Error: Can't listen to socket\n");
        return -1;
    }
    return 0;
}

int NetSocket::Accept() {
    // On Linux the accepted descriptor does not inherit the listener's non-blocking mode, so sends
    // to a client may block. SOCK_CLOEXEC closes it in programs started with exec.
    const int accepted = accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) PrintSocketErrorText();
    return accepted;
}

// Setting handle to -1 makes a second Close harmless and marks the socket as closed for the other
// methods. Kept bytes and wsClient are not touched.
void NetSocket::Close() {
    if (handle >= 0) close(handle);
    handle = -1;
}

// Returns 0 for no data, a closed peer and an error alike; callers that must tell them apart also
// use poll.
int32_t NetSocket::BytesAvailable() const {
    int available = 0;
    if (handle < 0 || ioctl(handle, FIONREAD, &available) != 0) return 0;
    return available;
}

// Returns 1 when connected, 0 while still under way, -1 on failure. A non-blocking connect turns
// writable when it ends, whether well or badly, so SO_ERROR decides which it was.
int32_t NetSocket::CheckConnected() {
    pollfd entry{handle, POLLOUT, 0};
    if (handle < 0 || poll(&entry, 1, 0) <= 0) return handle < 0 ? -1 : 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        DebugConsole->Output("Socket(%d): Connection failed (unknown error)\n", id);
        return -1;
    }
    if (error != 0 || (entry.revents & (POLLERR | POLLHUP)) != 0) {
        DebugConsole->Output("Socket(%d): Connection failed (%u)\n", id, static_cast<unsigned>(error));
        return -1;
    }
    return (entry.revents & POLLOUT) != 0 ? 1 : 0;
}

int32_t NetSocket::ReadBytes(void* destination, int32_t size) {
    return static_cast<int32_t>(recv(handle, destination, static_cast<size_t>(size), 0));
}

int32_t NetSocket::ReceiveFrom(void* destination, int32_t size, std::string* addressText, int32_t* fromPort) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const auto got = static_cast<int32_t>(recvfrom(handle, destination, static_cast<size_t>(size), 0,
                                                   reinterpret_cast<sockaddr*>(&from), &length));
    if (got >= 0) {
        FormatSocketAddress(reinterpret_cast<const sockaddr*>(&from), addressText);
        if (from.ss_family == AF_INET6)
            *fromPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port);
        else if (from.ss_family == AF_INET)
            *fromPort = ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
        else
            *fromPort = 0;
    }
    return got;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
// would end the process by default. Fewer bytes than asked may go out, so callers compare the
// result with the size.
int32_t NetSocket::SendBytes(const void* data, int32_t size) {
    if (handle < 0) return -1;
    return static_cast<int32_t>(send(handle, data, static_cast<size_t>(size), MSG_NOSIGNAL));
}

// 0 on success, -2 when the system refused the datagram, -3 when it went out short; SendDatagram
// adds -1 for a host that does not resolve.
int32_t NetSocket::SendDatagramTo(const sockaddr_in6& to, const void* data, int32_t size) {
    const auto sent = sendto(handle, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        PrintSocketErrorText();
        return -2;
    }
    return sent < size ? -3 : 0;
}

int32_t NetSocket::SendDatagram(const char* host, int32_t toPort, const void* data, int32_t size) {
    sockaddr_in6 to{};
    if (!ResolveHostName(host, &to)) return -1;
    to.sin6_port = htons(static_cast<uint16_t>(toPort));
    return SendDatagramTo(to, data, size);
}

bool NetSocket::TimedOut(int64_t start, int64_t now) const {
    // The setting is in ms and the clock in us: 5000 ms allows 5,000,000 us. The product is taken
    // in 64 bits so that a long time-out does not overflow.
    return now - start > static_cast<int64_t>(GetNetworkSettings().connectTimeoutMs) * 1000;
}

// The connect itself is non-blocking, so that the wait is bounded by the setting instead of the
// system's own limit. With asyncConnect 0 means only that it is under way, and Poll finds the
// outcome; otherwise 0 means connected.
int32_t NetSocket::Connect(const char* host, int32_t toPort) {
    sockaddr_in6 to{};
    if (!ResolveHostName(host, &to)) return -1;
    to.sin6_port = htons(static_cast<uint16_t>(toPort));
    FormatSocketAddress(reinterpret_cast<const sockaddr*>(&to), &address);
    port = toPort;
    if (handle < 0 && CreateHandle() != 0 && handle < 0) return -1;
    SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
    SetIntOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    SetBlocking(false);
    // EINPROGRESS is the usual answer of a non-blocking connect, not a failure.
    if (connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        DebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", id, host,
                             static_cast<unsigned>(errno));
        Close();
        return -1;
    }
    if (GetNetworkSettings().asyncConnect) {
        connectPending = true;
        connectStart = NetworkNowMicros();
        return 0;
    }
    pollfd entry{handle, POLLOUT, 0};
    // A negative time-out would wait without end.
    const int ready = poll(&entry, 1, std::max(0, GetNetworkSettings().connectTimeoutMs));
    if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        const bool known = getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
        if (known && error == 0 && (entry.revents & POLLOUT) != 0) {
            SetBlocking(true);
            return 0;
        }
        if (known)
            DebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", id, host,
                                 static_cast<unsigned>(error));
        else
            DebugConsole->Output("Socket(%d): Connection to %s failed (unknown error)\n", id, host);
    } else {
        DebugConsole->Output("Socket(%d): Connection to %s failed (timeout)\n", id, host);
    }
    Close();
    return -1;
}

// Connects and, if asked, logs in. With asyncConnect a return of 0 only says the attempt has
// begun; Poll completes it and the result arrives as an event. Otherwise the call returns when the
// login is done or has failed.
int32_t NetSocket::ConnectWrap(const char* host, int32_t toPort, bool handshake) {
    if (type == kSocketWs || type == kSocketWss) return ConnectWebSocket(host, toPort, handshake);
    handshakeWanted = handshake;
    connectStart = NetworkNowMicros();
    const int32_t result = Connect(host, toPort);
    if (result != 0) {
        DebugConsole->Output("Socket ConnectWrap failed error:%d\n", result);
        return result < 0 ? result : -1;
    }
    if (GetNetworkSettings().asyncConnect) {
        DebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                             handshake ? 1 : 0, id);
        return 0;
    }
    if (handshake) {
        handshakeStep = 0;
        int32_t step;
        while ((step = ProcessHandshake()) == 1) {
            // Keeps this process's own servers running during the wait; without it a connection to
            // one of them would get no greeting and time out.
            ProcessAllServers();
            if (handshakeStep != 0) {
                pollfd entry{handle, POLLIN, 0};
                poll(&entry, 1, 1); // waits for the peer without spinning
            }
        }
        if (step == 0) {
            Close();
            return -1;
        }
    }
    DebugConsole->Output("Socket(%d): Synchronous connection completed\n", handle);
    return 0;
}

int32_t NetSocket::ConnectWebSocket(const char* text, int32_t toPort, bool handshake) {
    WebSocketURL parsed;
    if (!ParseWebSocketURL(text, type == kSocketWss, &parsed)) {
        DebugConsole->Output("Unable to parse WebSocket URL '%s'\n", text);
        return -1;
    }
    // A secure socket type overrides an insecure URL. Port 80 becomes 443, other ports are kept,
    // and a toPort other than 0 replaces either: 80 with toPort 0 gives 443, with toPort 9000
    // gives 9000.
    if (type == kSocketWss && parsed.secure == 0) {
        DebugConsole->Output(
            "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", text);
        parsed.secure = 1;
        if (parsed.port == 80) parsed.port = 443;
    }
    if (toPort != 0) parsed.port = static_cast<uint16_t>(toPort);
    url = parsed;
    handshakeWanted = handshake;
    connectStart = NetworkNowMicros();
    StartWebSocketClient();
    if (GetNetworkSettings().asyncConnect) {
        DebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                             handshake ? 1 : 0, id);
        return 0;
    }
    DebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", id,
                         url.host.c_str());
    while (!TimedOut(connectStart, NetworkNowMicros())) {
        if (wsClient->WaitConnected(50) != 0) break;
        ProcessAllServers();
    }
    // The wait is over, so Poll must not finish this connection a second time and post an event
    // for it.
    wsConnecting = false;
    if (wsClient->GetState() != 1) {
        wsClient.reset();
        return -1;
    }
    if (handshake) {
        handshakeStep = 0;
        int32_t step;
        while ((step = ProcessHandshake()) == 1) {
            ProcessAllServers();
            if (handshakeStep != 0) usleep(1000); // waits for the peer without spinning
        }
        if (step == 0) {
            wsClient.reset();
            Close();
            return -1;
        }
    }
    DebugConsole->Output("Socket(%d): Synchronous connection completed\n", handle);
    return 0;
}

void NetSocket::StartWebSocketClient() {
    wsClient = CreateWebSocketClient(static_cast<int32_t>(id), url, wsProtocol);
    wsConnecting = true;
}

// Close releases the descriptor only; Poll resets wsClient itself before reporting a failed
// WebSocket connection.
void NetSocket::FinishAsyncConnect(bool succeeded) {
    if (!succeeded) Close();
    PostNetworkNonBlockingConnectEvent(*this, succeeded);
}

// With a handshake wanted the event has to wait: Poll runs the handshake and reports when it ends.
void NetSocket::ConnectEstablished() {
    if (handshakeWanted) {
        handshakeStep = 0;
        handshakeRunning = true;
    } else {
        FinishAsyncConnect(true);
    }
}

// Advances a connection that no caller is waiting for. The stages follow one another in a single
// call where possible: a connect found complete starts the handshake at once. A return before
// FinishAsyncConnect leaves the stage's flag set for the next call.
void NetSocket::Poll() {
    const int64_t now = NetworkNowMicros();
    if (connectPending) {
        const int32_t connected = CheckConnected();
        if (connected == 0) {
            if (!TimedOut(connectStart, now)) return;
            DebugConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", id,
                                 static_cast<long long>(connectStart), static_cast<long long>(now));
        }
        connectPending = false;
        if (connected != 1) {
            FinishAsyncConnect(false);
            return;
        }
        // Sends after the connect block (bounded by the write time-out) so
        // that a framed packet goes out whole.
        SetBlocking(true);
        ConnectEstablished();
    }
    if (wsConnecting) {
        const int32_t connected = wsClient->GetState();
        if (connected == 0) {
            if (!TimedOut(connectStart, now)) return;
            DebugConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", id,
                                 static_cast<long long>(connectStart), static_cast<long long>(now));
        }
        wsConnecting = false;
        if (connected != 1) {
            wsClient.reset();
            FinishAsyncConnect(false);
            return;
        }
        ConnectEstablished();
    }
    if (handshakeRunning) {
        const int32_t step = ProcessHandshake();
        if (step == 1) return;
        handshakeRunning = false;
        if (step != 2) wsClient.reset();
        FinishAsyncConnect(step == 2);
    }
}

// Drains the waiting datagrams. For each, the buffer is grown first, since recvfrom cuts off what
// does not fit; a reliable socket then has its header checked and removed, and at most one payload
// is delivered per datagram.
void NetSocket::ReceiveUDP() {
    for (;;) {
        const int32_t waiting = BytesAvailable();
        pollfd entry{handle, POLLIN, 0};
        if (handle < 0 || poll(&entry, 1, 0) <= 0) return;
        if (static_cast<int32_t>(receive.size()) < waiting)
            receive.resize(receive.size() + std::max<size_t>(kDatagramGrowth, waiting - receive.size()));
        const int32_t got =
            ReceiveFrom(receive.data(), static_cast<int32_t>(receive.size()), &address, &port);
        if (got < 0) return;
        const uint8_t* begin = receive.data();
        int32_t length = got;
        if (reliable) {
            begin = RelyUnpack(static_cast<int32_t>(id), receive.data(), got, address, port, &length);
            // An acknowledgement list, a duplicate or a damaged datagram has nothing to deliver;
            // the next one is read.
            if (begin == nullptr) continue;
        }
        const uint8_t* end = begin + length;
        const uint8_t* payload = nullptr;
        int32_t size = 0;
        if (ExtractPacket(&begin, &end, &payload, &size) == Extracted::Packet) OnDataReceived(payload, size);
    }
}

// Returns true when at least one message came, even if it held no usable packet.
bool NetSocket::ReceiveWebSocketMessages(NetServer* owner) {
    if (wsClient == nullptr) return false;
    const uint8_t* message = nullptr;
    size_t length = 0;
    bool text = false;
    bool any = false;
    while (wsClient->ProcessQueues(&message, &length, &text)) {
        any = true;
        const uint8_t* begin = message;
        const uint8_t* end = message + length;
        const uint8_t* payload = nullptr;
        int32_t size = 0;
        if (ExtractPacket(&begin, &end, &payload, &size) != Extracted::Packet) {
            DebugConsole->Output("Got a WebSocket message, but UnpackQXS() didn't like it, dropping!\n");
            continue;
        }
        const int32_t messageType = text ? kWsMessageText : kWsMessageBinary;
        if (owner != nullptr)
            owner->ProcessClientData(this, payload, size, messageType);
        else
            OnDataReceived(payload, size, messageType);
    }
    return any;
}

// Delivers the packets of one WebSocket message. A message need not match a packet: it may hold
// several, or end inside one, whose bytes ExtractPacket keeps and joins to the next message.
void NetSocket::DispatchPackets(NetServer* owner, const uint8_t* data, int32_t length, int32_t messageType) {
    const uint8_t* begin = data;
    const uint8_t* end = data + length;
    for (;;) {
        const uint8_t* payload = nullptr;
        int32_t size = 0;
        const Extracted outcome = ExtractPacket(&begin, &end, &payload, &size);
        if (outcome == Extracted::Drop) {
            leftoverCount = 0;
            frameRefused = true;
            return;
        }
        if (outcome == Extracted::None) return;
        if (owner != nullptr)
            owner->ProcessClientData(this, payload, size, messageType);
        else
            OnDataReceived(payload, size, messageType);
        // The client is about to be freed by AcceptClients, so its remaining bytes are not
        // handled.
        if (loginFailed) return;
    }
}

// Gives the next message of the stream. Before the upgrade the bytes are HTTP, not frames, so the
// whole range counts as one message; begin is then moved to end, leaving nothing for the next
// call.
bool NetSocket::ParseWebSocketFrame(uint8_t** begin, uint8_t** end, const uint8_t** payload, int32_t* size,
                                    bool* text) {
    if ((server != nullptr && state == 4) || type != kSocketWs) {
        if (*begin == *end) return false;
        *payload = *begin;
        *size = static_cast<int32_t>(*end - *begin);
        *text = false;
        *begin = *end;
        return true;
    }
    for (;;) {
        size_t length = 0;
        switch (frames.Next(begin, end, payload, &length, text)) {
        case WsRead::Message:
            *size = static_cast<int32_t>(length);
            return true;
        // A ping is answered on the spot with a pong carrying the same payload and the loop reads
        // on, so callers do not see it.
        case WsRead::Ping: {
            std::vector<uint8_t> pong;
            AppendWebSocketFrame(pong, kWsPong, *payload, length, nullptr);
            SendBytes(pong.data(), static_cast<int32_t>(pong.size()));
            continue;
        }
        case WsRead::Close:
            if (frames.closeCode >= 0)
                DebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", id, frames.closeCode);
            else
                DebugConsole->Output("Socket(%d): Connection closed, no error.\n", id);
            return false;
        case WsRead::Unknown:
            DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                 id, frames.unknownOpcode, static_cast<unsigned>(frames.unknownHeader),
                                 static_cast<int32_t>(frames.unknownLeft));
            return false;
        case WsRead::Refused:
            DebugConsole->Output("Socket(%d): WebSocket protocol error (%s), dropping the connection\n", id,
                                 frames.refusal);
            frameRefused = true;
            return false;
        case WsRead::NeedMore:
            return false;
        }
    }
}

// Reads what is waiting and delivers the packets in it. False tells AcceptClients that the
// connection is finished: nothing to read although poll reported it ready, or bytes that were
// refused.
bool NetSocket::ReceiveStream(NetServer* owner) {
    if ((type == kSocketWs || type == kSocketWss) && server == nullptr)
        return ReceiveWebSocketMessages(owner);
    const int32_t first = BytesAvailable();
    if (first <= 0 || receive.empty()) return false;
    // The bytes of an incomplete packet from an earlier read come first, so
    // that the new bytes are read after them instead of being joined later.
    // A WebSocket stream is cut into frames first: its packet leftover holds
    // bytes of earlier messages, not of the stream, and is joined by the
    // packet reader.
    const bool framed = type == kSocketWs && server != nullptr;
    const size_t carried = framed ? 0 : leftoverCount;
    if (receive.size() < carried + static_cast<size_t>(first)) receive.resize(carried + first + kStreamSlack);
    if (carried > 0) std::memcpy(receive.data(), leftover.data(), carried);
    // Now in receive; a count left standing would make ExtractPacket join the same bytes again.
    if (!framed) leftoverCount = 0;
    size_t got = carried;
    int32_t waiting = first;
    for (;;) {
        if (receive.size() - got < static_cast<size_t>(waiting))
            receive.resize(got + static_cast<size_t>(waiting) + kStreamSlack);
        // Reads at most the amount first seen waiting. A full read ends the loop; a short one asks
        // what is still waiting and goes on.
        const int32_t n = ReadBytes(receive.data() + got, std::min(waiting, first));
        if (n < 1) break;
        got += static_cast<size_t>(n);
        if (n == first) break;
        waiting = BytesAvailable();
        if (waiting <= 0) break;
    }
    if (got == carried) {
        // Nothing new came: the carried bytes still lie in leftover, so restoring the count brings
        // them back.
        if (!framed) leftoverCount = carried;
        return false;
    }
    if (framed) {
        uint8_t* at = receive.data();
        uint8_t* stop = at + got;
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        // Each message is handled before the next is cut, because the first may be the login and
        // change how the rest is read.
        while (!frameRefused && ParseWebSocketFrame(&at, &stop, &message, &length, &text)) {
            DispatchPackets(owner, message, length, text ? kWsMessageText : kWsMessageBinary);
            if (loginFailed) break;
        }
        if (!frameRefused) return true;
        frames.Clear();
        Close();
        return false;
    }
    const uint8_t* begin = receive.data();
    const uint8_t* end = begin + got;
    for (;;) {
        const uint8_t* payload = nullptr;
        int32_t size = 0;
        const Extracted outcome = ExtractPacket(&begin, &end, &payload, &size);
        if (outcome == Extracted::Drop) {
            leftoverCount = 0;
            Close();
            return false;
        }
        if (outcome == Extracted::None) break;
        if (owner == nullptr) {
            OnDataReceived(payload, size);
            continue;
        }
        owner->ProcessClientData(this, payload, size);
        if (loginFailed) break;
    }
    return true;
}

void NetSocket::OnDataReceived(const uint8_t* data, int32_t size, int32_t messageType) {
    if (g_NetworkDebug) PrintHexDump("RCV : ", data, size);
    // A fixed buffer over a copy of the payload (the block is not zeroed
    // first: every byte of it is written).
    void* block = MEMORY_ALLOC(static_cast<uint64_t>(size > 0 ? size : 1));
    // Without memory the payload is dropped and no event posted. An empty payload still gets a
    // one-byte block, and so an event.
    if (block == nullptr) return;
    if (size > 0) std::memcpy(block, data, static_cast<size_t>(size));
    const int32_t index = CreateBufferFromMemory(block, size, true, 0, 1);
    PostNetworkDataEvent(*this, index, size, messageType);
}

// Fills address and otherPort, not port; both stay as they were if the peer cannot be asked.
void NetSocket::ReadPeerAddress() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    FormatSocketAddress(reinterpret_cast<const sockaddr*>(&peer), &address);
    if (peer.ss_family == AF_INET6)
        otherPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    else if (peer.ss_family == AF_INET)
        otherPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
}

// The values are stored first: without a descriptor they wait for CreateHandle, which applies
// them.
int32_t NetSocket::SetTimeouts(int32_t readMs, int32_t writeMs) {
    readTimeoutMs = readMs;
    writeTimeoutMs = writeMs;
    if (handle < 0) return 0;
    const int32_t read = SetTimeoutOption(handle, SO_RCVTIMEO, readMs);
    if (read != 0) return read;
    return SetTimeoutOption(handle, SO_SNDTIMEO, writeMs);
}

int32_t NetSocket::SetZeroLinger() {
    // Lingering on with 0 seconds: closing then discards unsent data and resets a TCP connection
    // instead of ending it in the normal way.
    linger value{1, 0};
    if (handle < 0 || setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
        DebugConsole->Output("Error (0x%08x): Could not set socket option\n", static_cast<unsigned>(errno));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Framing.

int32_t NetSocket::SendPacket(const void* data, int32_t size) {
    if (g_NetworkDebug) PrintHexDump("WRI : ", static_cast<const uint8_t*>(data), size);
    if (handle < 0) return -1;
    // Header and payload go out in one system send, gathered from where
    // they lie: the payload is not copied first.
    uint8_t header[kPacketHeaderSize];
    WriteHeader(header, size);
    iovec parts[2] = {{header, kPacketHeaderSize}, {const_cast<void*>(data), static_cast<size_t>(size)}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size > 0 ? 2 : 1;
    // The count includes the header, unlike the result of SendWebSocket.
    return static_cast<int32_t>(sendmsg(handle, &message, MSG_NOSIGNAL));
}

// A datagram has to leave in one piece, so header and payload are joined in sendBuffer, which
// grows as needed and is reused. Success gives the full size, header included; failures are the
// codes of SendDatagram.
int32_t NetSocket::SendFramed(const char* host, int32_t toPort, const void* data, int32_t size, bool framed) {
    const int32_t header = framed ? static_cast<int32_t>(kPacketHeaderSize) : 0;
    const size_t total = static_cast<size_t>(size) + static_cast<size_t>(header);
    if (sendBuffer.size() < total) sendBuffer.resize(total);
    if (framed) WriteHeader(sendBuffer.data(), size);
    if (size > 0) std::memcpy(sendBuffer.data() + header, data, static_cast<size_t>(size));
    const int32_t result = SendDatagram(host, toPort, sendBuffer.data(), static_cast<int32_t>(total));
    return result < 0 ? result : static_cast<int32_t>(total);
}

// An accepted client writes its own WebSocket frame; an outgoing connection leaves that to
// wsClient. framed puts the packet header inside the message. The result is the size passed in or
// -1, whatever the headers added.
int32_t NetSocket::SendWebSocket(const void* data, int32_t size, bool framed, bool text) {
    if (server == nullptr && wsClient == nullptr) return -1;
    if (size < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t length = static_cast<size_t>(size);
    std::vector<uint8_t> block;
    if (framed) {
        block.resize(length + kPacketHeaderSize);
        WriteHeader(block.data(), size);
        if (size > 0) std::memcpy(block.data() + kPacketHeaderSize, data, length);
        bytes = block.data();
        length = block.size();
    }
    if (g_NetworkDebug) PrintHexDump("WRI : ", bytes, static_cast<int32_t>(length));
    if (server == nullptr) return wsClient->Send(bytes, length, text) ? size : -1;
    size_t capacity = sendBuffer.size();
    // The first try may find sendBuffer too small; capacity then holds the size needed for the
    // second. After success it is the frame's length.
    if (!BuildWebSocketFrame(sendBuffer.data(), &capacity, bytes, length, text)) {
        sendBuffer.resize(capacity);
        BuildWebSocketFrame(sendBuffer.data(), &capacity, bytes, length, text);
    }
    return SendBytes(sendBuffer.data(), static_cast<int32_t>(capacity)) == static_cast<int32_t>(capacity)
               ? size
               : -1;
}

// Cuts one payload from the front of the range. Packet: payload points into the range or into
// leftover, so it must be used before the next read, and begin has moved past it. None: there is
// nothing complete, and the bytes were kept or discarded. Drop: the caller must end the
// connection. The tests run in order: upgrade request, login, raw stream, packet header.
Extracted NetSocket::ExtractPacket(const uint8_t** begin, const uint8_t** end, const uint8_t** payload,
                                   int32_t* size) {
    if (leftoverCount > 0) {
        // The bytes of the incomplete packet come first: the new ones join
        // them in the leftover buffer, which becomes the range.
        const size_t extra = static_cast<size_t>(*end - *begin);
        if (leftover.size() < leftoverCount + extra) leftover.resize(leftoverCount + extra);
        if (extra > 0) std::memcpy(leftover.data() + leftoverCount, *begin, extra);
        *begin = leftover.data();
        *end = leftover.data() + leftoverCount + extra;
        // The range now holds these bytes; keep() stores them again if they are still incomplete.
        // With 7 kept and 20 new, the range is 27 bytes long.
        leftoverCount = 0;
    }
    const uint8_t* at = *begin;
    const size_t have = static_cast<size_t>(*end - at);
    const auto handOut = [&](const uint8_t* from, size_t count, size_t consumed) {
        *payload = from;
        *size = static_cast<int32_t>(count);
        *begin = at + consumed;
        return Extracted::Packet;
    };
    const auto keep = [&]() {
        if (have > static_cast<size_t>(kMaxPacketPayload) + kDebuggerHeaderSize) return Extracted::Drop;
        if (leftover.size() < have) leftover.resize(have);
        // memmove, because after a join the bytes already lie in leftover; it is then at least
        // have long, so the resize above cannot have moved them.
        if (have > 0) std::memmove(leftover.data(), at, have);
        leftoverCount = have;
        *begin = *end;
        return Extracted::None;
    };
    if (server != nullptr && state == 4) {
        // The upgrade request, once its blank line has arrived (a request
        // split over reads is joined first, up to a bound).
        const bool request = have >= 3 ? std::memcmp(at, "GET", 3) == 0 : std::memcmp(at, "GET", have) == 0;
        // Bytes that cannot be the start of GET are handed over at once for UpgradeWebSocket to
        // reject; a lone "G" still waits for more. A request that reaches the bound without its
        // blank line is handed over as it stands.
        const std::string_view text(reinterpret_cast<const char*>(at), have);
        if (have > 0 && request && text.find("\r\n\r\n") == std::string_view::npos &&
            have < kMaxUpgradeRequest)
            return keep();
        if (have == 0) return Extracted::None;
        return handOut(at, have, have);
    }
    if (server != nullptr && state == 1) {
        // The login has no packet header and is recognised by its length alone; bytes behind it
        // stay in the range and are read as packets once the login has set state 2.
        if (have < static_cast<size_t>(kLoginSize)) return keep();
        return handOut(at, kLoginSize, kLoginSize);
    }
    const bool stream = IsStreamKind(type);
    if (have == 0) return Extracted::None;
    // Raw streams have no packet boundaries: whatever has arrived is one payload.
    if (stream && raw) return handOut(at, have, have);
    if (have >= kPacketHeaderSize) {
        const uint32_t magic = ReadWireWord(at);
        const uint32_t headerSize = ReadWireWord(at + 4);
        const auto announced = static_cast<int32_t>(ReadWireWord(at + 8));
        const bool engine = magic == kPacketMagic && headerSize == kPacketHeaderSize;
        const bool debugger = magic == kDebuggerMagic && headerSize == kDebuggerHeaderSize;
        if (engine || debugger) {
            // A debugger block announces its whole size, its 16-byte head
            // included.
            const int32_t least = engine ? 0 : kDebuggerBlockHead;
            // In a stream a size out of range makes the start of the next packet unknowable, so
            // the connection is dropped; a datagram falls through and is delivered whole.
            if (announced < least || announced > kMaxPacketPayload) {
                if (stream) {
                    DebugConsole->Output("Socket(%d): packet size %d out of range, dropping the connection\n",
                                         id, announced);
                    return Extracted::Drop;
                }
            } else if (engine && have - kPacketHeaderSize >= static_cast<size_t>(announced)) {
                // In a stream, announcing 40 bytes with 25 arrived fails this test and ends in
                // keep(); with 60 arrived the 40 are handed out and 20 stay for the next call. The
                // header is left off.
                return handOut(at + kPacketHeaderSize, static_cast<size_t>(announced),
                               kPacketHeaderSize + static_cast<size_t>(announced));
            } else if (debugger && have >= static_cast<size_t>(announced)) {
                return handOut(at, static_cast<size_t>(announced), static_cast<size_t>(announced));
            }
        } else if (stream) {
            // Without a known header the next packet cannot be found, so the bytes at hand are
            // discarded, but the connection stays open.
            DebugConsole->Output("WARNING: Discarding malformed data on socket %d - are you mixing "
                                 "raw/non-raw network APIs?\n",
                                 id);
            *begin = *end;
            return Extracted::None;
        }
    }
    // A datagram without a usable header is delivered whole.
    if (!stream) return handOut(at, have, have);
    return keep();
}

// Login records go without a packet header; a partial send counts as failure.
bool NetSocket::SendHandshakeRecord(const void* data, int32_t size) {
    if (wsClient != nullptr) return wsClient->Send(data, static_cast<size_t>(size), false);
    return SendBytes(data, size) == size;
}

// Returns 2 when exactly size bytes were read, 1 when they are not there yet and 0 on failure.
// Nothing is consumed from the descriptor until all of them are waiting, so a call after 1 starts
// over without losing bytes.
int32_t NetSocket::ReadExact(void* destination, int32_t size) {
    if (wsClient != nullptr) {
        const uint8_t* message = nullptr;
        size_t length = 0;
        bool text = false;
        if (!wsClient->ProcessQueues(&message, &length, &text)) return wsClient->IsClosed() ? 0 : 1;
        if (length != static_cast<size_t>(size)) return 0;
        std::memcpy(destination, message, length);
        return 2;
    }
    if (handle < 0) return 0;
    if (BytesAvailable() < size) {
        // A peer that closed the connection will never send the rest.
        pollfd entry{handle, POLLIN, 0};
        if (poll(&entry, 1, 0) > 0 && BytesAvailable() == 0) return 0;
        return 1;
    }
    return ReadBytes(destination, size) == size ? 2 : 0;
}

// Runs the client's side of the login one step per call: 0 failed, 1 call again, 2 logged in.
// handshakeStep goes from 0 (start) to 1 (greeting awaited) to 3 (acknowledgement awaited, called
// step 2 in the messages). The two waiting steps have separate time-outs, counted from
// handshakeStepStart.
int32_t NetSocket::ProcessHandshake() {
    const int64_t now = NetworkNowMicros();
    if (handshakeStep == 0) {
        handshakeStepStart = now;
        DebugConsole->Output("Starting QXS handshake for socket(%d) at t=%lld\n", id,
                             static_cast<long long>(now));
        handshakeStep = 1;
        return 1;
    }
    if (handshakeStep == 1) {
        char greeting[kGreetingSize] = {};
        const int32_t read = ReadExact(greeting, kGreetingSize);
        if (read == 1) {
            if (!TimedOut(handshakeStepStart, now)) return 1;
            DebugConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", id,
                                 static_cast<long long>(handshakeStepStart), static_cast<long long>(now));
            return 0;
        }
        if (read == 0 || std::strncmp(greeting, kGreetingText, sizeof kGreetingText) != 0) {
            DebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
            return 0;
        }
        uint8_t login[kLoginSize] = {};
        WriteWireWord(login, kLoginWordA);
        WriteWireWord(login + 4, kLoginWordB);
        WriteWireWord(login + 8, static_cast<uint32_t>(kLoginSize));
        if (!SendHandshakeRecord(login, kLoginSize)) {
            DebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
            return 0;
        }
        DebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", id);
        handshakeStepStart = now;
        handshakeStep = 3;
        return 1;
    }
    uint8_t ack[kAckSize] = {};
    const int32_t read = ReadExact(ack, kAckSize);
    if (read == 1) {
        if (!TimedOut(handshakeStepStart, now)) return 1;
        DebugConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", id,
                             static_cast<long long>(handshakeStepStart), static_cast<long long>(now));
        return 0;
    }
    // Needs both signature words and the record's own size, as ProcessClientData writes them.
    if (read == 2 && ReadWireWord(ack) == kAckWordA && ReadWireWord(ack + 4) == kAckWordB &&
        ReadWireWord(ack + 8) == static_cast<uint32_t>(kAckSize)) {
        DebugConsole->Output("ProcessQXSHandshakeData2 returning true %d\n", id);
        DebugConsole->Output("Socket(%d): Handshake completed.\n", id);
        return 2;
    }
    if (read == 2)
        DebugConsole->Output("ProcessQXSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n",
                             static_cast<int32_t>(ReadWireWord(ack)),
                             static_cast<int32_t>(ReadWireWord(ack + 4)),
                             static_cast<int32_t>(ReadWireWord(ack + 8)));
    DebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
    return 0;
}
