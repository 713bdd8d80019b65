// The WebSocket client over TCP, with TLS (OpenSSL) for secure URLs.
//
// One thread per client does all the I/O on a non-blocking socket: connect,
// TLS handshake (the peer's certificate checked against the system's
// trusted authorities, and its name or address against the URL's host),
// the upgrade request and its answer (whose accept value must match the
// key sent), then frames both ways. The thread alone touches the socket and
// the TLS session; the socket's operations reach it through three locks,
// taken one at a time:
// - the state lock with its signal: connected and failed;
// - the receive lock: whole messages received and not yet handed out, and
//   the closed flag;
// - the send lock: messages queued and not yet written (the thread is woken
//   through an event descriptor).
// Destruction sets the stop flag and wakes the thread, which ends at its
// next wait; every wait also watches the event descriptor.
#include "Net/WebSocketClient.h"

#include "Core/Codec.h"
#include "Net/NetSocket.h"
#include "Platform/Console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The longest answer head (status line and headers) and error body read.
constexpr size_t kMaxResponseHead = 16 * 1024;
constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until the whole buffer is filled.
void RandomBytes(uint8_t* out, size_t count) {
    while (count > 0) {
        const ssize_t got = getrandom(out, count, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            // No randomness: a time-derived fill keeps keys distinct.
            for (size_t i = 0; i < count; ++i)
                out[i] = static_cast<uint8_t>(NetworkNowMicros() >> (i % 8));
            return;
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
}

// Tells StartTls whether the certificate has to match an address or a host name.
bool IsAddressLiteral(const std::string& host) {
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The value of a header in an answer head (names compared without case);
// empty when absent.
std::string HeaderValue(std::string_view head, const char* name) {
    // The search starts at the first line end, which skips the status line. The first header with
    // the name wins, and blanks around its value are cut off.
    const std::string wanted = LowerCase(name);
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        at += 2;
        const size_t end = head.find("\r\n", at);
        const std::string_view line =
            head.substr(at, end == std::string_view::npos ? head.size() - at : end - at);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && LowerCase(line.substr(0, colon)) == wanted) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return std::string(value);
        }
        at = end;
    }
    return {};
}

// One connection and the thread that runs it. The public methods are called from outside and touch
// only the flags and queues under their locks; the private ones, apart from Wake, run on the
// thread. The object makes one attempt to connect: after a failure or a loss it stays in that
// state, and a new connection takes a new object.
class StreamWebSocketClient final : public WebSocketClient {
public:
    // The time-out is copied here because the settings are guarded by the table lock, which the
    // thread does not take. A negative setting becomes 0, which means no deadline.
    StreamWebSocketClient(int32_t socketId, const WebSocketURL& url, const std::string& protocol)
        : m_id(socketId), m_url(url), m_protocol(protocol),
          m_timeoutMs(std::max(0, GetNetworkSettings().connectTimeoutMs)) {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Started in the body, after the event descriptor exists and all fields are initialised,
        // since Run uses them at once.
        m_thread = std::thread([this] { Run(); });
    }

    // The order matters: the flag is set before the wake, so the woken thread sees it, and the
    // join comes before anything is freed, because the thread uses the TLS session and both
    // descriptors until it ends. Messages still queued for sending may be dropped.
    ~StreamWebSocketClient() override {
        m_stop.store(true);
        Wake();
        if (m_thread.joinable()) m_thread.join();
        if (m_ssl != nullptr) SSL_free(m_ssl);
        if (m_context != nullptr) SSL_CTX_free(m_context);
        if (m_fd >= 0) close(m_fd);
        if (m_wake >= 0) close(m_wake);
    }

    // 0 is still connecting, 1 connected, 2 failed. The connected flag is not taken back when the
    // connection is lost later, so the result stays 1 and the loss shows only in IsClosed.
    int32_t GetState() override {
        std::lock_guard<std::mutex> lock(m_stateLock);
        return m_connected ? 1 : m_failed ? 2 : 0;
    }

    // Returns the same values as GetState. A negative time waits without limit; when the time runs
    // out first, the result is 0. The predicate covers both an outcome that came before the call
    // and a spurious wake-up.
    int32_t WaitConnected(int32_t ms) override {
        std::unique_lock<std::mutex> lock(m_stateLock);
        const auto ready = [this] { return m_connected || m_failed; };
        if (ms < 0)
            m_signal.wait(lock, ready);
        else
            m_signal.wait_for(lock, std::chrono::milliseconds(ms), ready);
        return m_connected ? 1 : m_failed ? 2 : 0;
    }

    // True means queued, not written: the bytes are copied, so the caller may reuse its buffer at
    // once, and the thread frames and writes them later. Before the connection stands, the message
    // is refused rather than queued.
    bool Send(const void* data, size_t size, bool text) override {
        if (GetState() != 1) return false;
        if (IsClosed()) {
            DebugConsole->Output("Attempted to send packet on closed WebSocket\n");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_sendLock);
            const auto* bytes = static_cast<const uint8_t*>(data);
            m_sendQueue.emplace_back(std::vector<uint8_t>(bytes, bytes + size), text);
        }
        // Called after the queue lock is released. The thread may be waiting for incoming data and
        // would otherwise not look at the queue until some arrived.
        Wake();
        return true;
    }

    // Hands out one message per call, oldest first. Messages received before the connection closed
    // can still be fetched, because the closed flag is not looked at here.
    bool ProcessQueues(const uint8_t** data, size_t* size, bool* text) override {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        if (m_received.empty()) return false;
        // Moved into a field so that the pointer given to the caller outlives the queue entry. It
        // holds until the next call that hands out a message.
        m_handedOut = std::move(m_received.front().first);
        *text = m_received.front().second;
        m_received.pop_front();
        *data = m_handedOut.data();
        *size = m_handedOut.size();
        return true;
    }

    bool IsClosed() override {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        return m_closed;
    }

private:
    using Message = std::pair<std::vector<uint8_t>, bool>;

    // Adds one to the event descriptor's counter. The counter stays set until it is read, so a
    // wake that comes just before the thread starts to poll is not lost.
    void Wake() const {
        const uint64_t one = 1;
        if (m_wake >= 0 && write(m_wake, &one, sizeof one) < 0) {
            // The counter is full: the thread is being woken anyway.
        }
    }

    void SetFailed() {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_failed = true;
        }
        m_signal.notify_all();
    }

    void SetConnected() {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_connected = true;
        }
        m_signal.notify_all();
    }

    void SetClosed() {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        // Printed only when the flag changes, so a connection is reported lost once.
        if (!m_closed) DebugConsole->Output("Socket(%d) - Lost connection to %s\n", m_id, m_url.host.c_str());
        m_closed = true;
    }

    // Milliseconds left before the connect deadline; -1 without one.
    int RemainingMs() const {
        // The deadline covers connecting, TLS and the upgrade together; once the connection
        // stands, waits have no limit.
        if (!m_connecting || m_timeoutMs <= 0) return -1;
        const int64_t left = m_deadline - NetworkNowMicros();
        // Rounded up, since 0 means expired to WaitFor: 500 microseconds left give 1 millisecond,
        // not 0.
        return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }

    // Waits until the socket is readable (or writable); false when stopped or
    // past the connect deadline.
    bool WaitFor(bool forWrite) {
        // The event descriptor is watched beside the socket, so that Send and the destructor can
        // end a wait that has no time limit.
        pollfd entries[2] = {{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            if (m_stop.load()) return false;
            const int timeout = RemainingMs();
            if (timeout == 0) return false;
            const int ready = poll(entries, 2, timeout);
            // The time left is computed afresh on each round, so interruptions do not lengthen the
            // wait.
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            if ((entries[1].revents & POLLIN) != 0) {
                // Reading resets the counter to 0. Otherwise the descriptor would stay readable
                // and each later poll would return at once.
                uint64_t count = 0;
                if (read(m_wake, &count, sizeof count) < 0) {
                    // Already drained.
                }
                if (m_stop.load()) return false;
            }
            // Errors and hang-ups count as well: the caller's next read, write or status check
            // finds out what happened.
            if (entries[0].revents != 0) return true;
            // Woken for a send while waiting to read: the caller decides.
            if (!forWrite && !m_connecting) return true;
        }
    }

    // >0 bytes read, 0 the peer closed, -1 nothing yet (*wantWrite: the TLS
    // session needs to write first), -2 failed.
    ssize_t ReadSome(uint8_t* into, size_t size, bool* wantWrite) {
        *wantWrite = false;
        if (m_ssl == nullptr) {
            const ssize_t got = recv(m_fd, into, size, 0);
            if (got >= 0) return got;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
        }
        // SSL_read takes an int, hence the limit on the size.
        const int got = SSL_read(m_ssl, into, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (got > 0) return got;
        switch (SSL_get_error(m_ssl, got)) {
        case SSL_ERROR_WANT_READ:
            return -1;
        // TLS may have to send records of its own before it can read on; the caller then waits for
        // the socket to become writable.
        case SSL_ERROR_WANT_WRITE:
            *wantWrite = true;
            return -1;
        // The peer ended the TLS session in an orderly way, reported as 0 like the end of a plain
        // stream.
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            return -2;
        }
    }

    // Returns true only when all bytes are out. A full socket buffer makes it wait, so a slow peer
    // holds up the thread but not the callers of Send. It gives up on an error, a stop or, while
    // connecting, the deadline.
    bool WriteAll(const uint8_t* data, size_t size) {
        while (size > 0) {
            ssize_t put;
            bool wantRead = false;
            if (m_ssl == nullptr) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error code instead of
                // a SIGPIPE, which would end the process by default.
                put = send(m_fd, data, size, MSG_NOSIGNAL);
                if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            } else {
                const int n = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                put = n;
                if (n <= 0) {
                    const int error = SSL_get_error(m_ssl, n);
                    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
                    wantRead = error == SSL_ERROR_WANT_READ;
                    put = -1;
                }
            }
            if (put > 0) {
                data += put;
                size -= static_cast<size_t>(put);
                continue;
            }
            // On a retry data and size are unchanged, as OpenSSL requires when a write has to be
            // repeated. The wait is for readability only when TLS needs input before it can write.
            if (!WaitFor(!wantRead)) return false;
        }
        return true;
    }

    // Leaves a connected non-blocking socket in m_fd. On failure the descriptor is left open for
    // the destructor to close.
    bool ConnectTcp() {
        sockaddr_in6 to{};
        if (!ResolveHostName(m_url.host.c_str(), &to)) {
            DebugConsole->Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                                 static_cast<unsigned>(EHOSTUNREACH));
            return false;
        }
        // The lookup leaves the port 0, so it is filled in here, in network byte order.
        to.sin6_port = htons(m_url.port);
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) {
            DebugConsole->Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                                 static_cast<unsigned>(errno));
            return false;
        }
        const int off = 0;
        const int on = 1;
        // IPv4 hosts resolve to mapped IPv6 addresses, which this IPv6 socket can reach only with
        // V6ONLY off.
        setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // Small frames go out at once instead of being held back to be joined with later ones.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
            DebugConsole->Output("Socket(%d): WebSocket connection failed (error code %u)\n", m_id,
                                 static_cast<unsigned>(errno));
            return false;
        }
        // A non-blocking connect is over when the socket becomes writable, whether it succeeded or
        // not; SO_ERROR then tells which.
        if (!WaitFor(true)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            DebugConsole->Output("Socket(%d): WebSocket connection failed (error code %u)\n", m_id,
                                 static_cast<unsigned>(error));
            return false;
        }
        return true;
    }

    // Runs on the socket ConnectTcp opened and needs it connected. Each failure goes through
    // TlsFailed, which prints the reason and gives the false to return.
    bool StartTls() {
        m_context = SSL_CTX_new(TLS_client_method());
        if (m_context == nullptr) return TlsFailed("no TLS context");
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        // With SSL_VERIFY_PEER a certificate that does not verify ends the handshake, so
        // SSL_connect does not return 1 for it.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_set_default_verify_paths(m_context) != 1) return TlsFailed("no trusted authorities");
        m_ssl = SSL_new(m_context);
        if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1) return TlsFailed("no TLS session");
        // An address is compared with the addresses in the certificate. A name is compared with
        // its names and is also sent in the handshake, so that a server with several hosts can
        // choose the right certificate.
        if (IsAddressLiteral(m_url.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_url.host.c_str());
        } else {
            SSL_set_tlsext_host_name(m_ssl, m_url.host.c_str());
            SSL_set1_host(m_ssl, m_url.host.c_str());
        }
        for (;;) {
            // On a non-blocking socket the handshake takes several calls, each going on where the
            // last stopped once the socket is ready.
            const int done = SSL_connect(m_ssl);
            if (done == 1) return true;
            const int error = SSL_get_error(m_ssl, done);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(error == SSL_ERROR_WANT_WRITE)) return TlsFailed("timed out");
                continue;
            }
            // Separates a rejected certificate, whose reason can be named, from any other
            // handshake failure.
            const long verified = SSL_get_verify_result(m_ssl);
            if (verified != X509_V_OK) return TlsFailed(X509_verify_cert_error_string(verified));
            return TlsFailed("handshake failed");
        }
    }

    bool TlsFailed(const char* reason) {
        // Read before the queue is cleared below. With no entry queued the code printed is 0.
        const unsigned long code = ERR_peek_last_error();
        DebugConsole->Output("Socket(%d): TLS connection to %s failed: %s\n", m_id, m_url.host.c_str(),
                             reason);
        DebugConsole->Output("Socket(%d): WebSocket connection failed (error code %u)\n", m_id,
                             static_cast<unsigned>(ERR_GET_REASON(code)));
        // SSL_get_error looks at this thread's error queue, so stale entries could make a later
        // result look like a failure.
        ERR_clear_error();
        return false;
    }

    // Sends the upgrade request and reads the answer's head; the bytes after
    // the head (the first frames) are left in *extra.
    bool Upgrade(std::vector<uint8_t>* extra) {
        // 16 random bytes make a key of 24 base64 characters. The server has to derive its accept
        // value from it, which the end of this method checks.
        uint8_t nonce[16];
        RandomBytes(nonce, sizeof nonce);
        char key[32];
        Base64EncodeBuffer(nonce, sizeof nonce, key, sizeof key);
        // The Host header names the port only when it is not the scheme's own: a secure URL with
        // port 443 sends the host alone, one with 8443 adds ":8443".
        const bool defaultPort = m_url.port == (m_url.secure != 0 ? 443 : 80);
        std::string request = "GET " + m_url.path + " HTTP/1.1\r\nHost: " + m_url.host;
        if (!defaultPort) request.append(":").append(std::to_string(m_url.port));
        request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
        request += key;
        request += "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Quillorix\r\n";
        if (!m_protocol.empty())
            request.append("Sec-WebSocket-Protocol: ").append(m_protocol, 0, 512).append("\r\n");
        request += "\r\n";
        if (!WriteAll(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
            DebugConsole->Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_id,
                                 static_cast<unsigned>(errno));
            return false;
        }
        std::string head;
        size_t end = std::string::npos;
        uint8_t chunk[4096];
        // The answer may arrive in pieces of any size, so the whole head is searched again after
        // each read; the blank line itself may be split between two reads.
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            // Stops a peer that never ends its head. The test comes before each read, so the head
            // can exceed the limit by at most one chunk.
            if (head.size() > kMaxResponseHead) {
                DebugConsole->Output("Socket(%d): Bad response (error code %u)\n", m_id, 0u);
                return false;
            }
            bool wantWrite = false;
            const ssize_t got = ReadSome(chunk, sizeof chunk, &wantWrite);
            if (got > 0) {
                head.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
                continue;
            }
            if (got == -1 && WaitFor(wantWrite)) continue;
            DebugConsole->Output("Socket(%d): WebSocket connection failed (error code %u)\n", m_id,
                                 static_cast<unsigned>(got == 0 ? ECONNRESET : errno));
            return false;
        }
        // With the blank line found at 100, the frames start at 104 and the head keeps 102 bytes,
        // up to and including the line end of its last header. The copy must come before the
        // resize, which cuts those bytes off.
        extra->assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
        head.resize(end + 2);
        unsigned code = 0;
        // The version is skipped and the number after it read: "HTTP/1.1 101 Switching Protocols"
        // gives 101.
        if (head.compare(0, 5, "HTTP/") != 0 || std::sscanf(head.c_str(), "HTTP/%*s %u", &code) != 1) {
            DebugConsole->Output("Socket(%d): Error getting response status code (error code %u)\n", m_id,
                                 0u);
            return false;
        }
        if (code != 101) {
            DebugConsole->Output("Socket(%d): Bad HTTP response code from server (%u)\n", m_id, code);
            // The bytes after the head are the start of the error text here, not frames.
            PrintErrorBody(head, std::move(*extra));
            return false;
        }
        // A missing header gives an empty string, which cannot equal the 28-character value, so it
        // is refused too.
        if (HeaderValue(head, "Sec-WebSocket-Accept") != WebSocketAcceptValue(key)) {
            DebugConsole->Output("Socket(%d): WebSocket upgrade failed (error code %u)\n", m_id, 0u);
            return false;
        }
        return true;
    }

    // The body of a refused upgrade, one line at a time.
    void PrintErrorBody(const std::string& head, std::vector<uint8_t> body) {
        // Without a Content-Length the body is read until the peer closes, up to the limit. An
        // announced length above the limit is cut down to it.
        const std::string announced = HeaderValue(head, "Content-Length");
        const size_t wanted =
            announced.empty()
                ? kMaxErrorBody
                : std::min<size_t>(std::strtoull(announced.c_str(), nullptr, 10), kMaxErrorBody);
        uint8_t chunk[4096];
        while (body.size() < wanted) {
            bool wantWrite = false;
            const ssize_t got = ReadSome(chunk, sizeof chunk, &wantWrite);
            if (got > 0) {
                body.insert(body.end(), chunk, chunk + got);
                continue;
            }
            // The client still counts as connecting here, so the connect deadline also ends a body
            // that stalls; what has come by then is printed.
            if (got == -1 && WaitFor(wantWrite)) continue;
            break;
        }
        // The first bytes or the last chunk may run past the announced length.
        if (body.size() > wanted) body.resize(wanted);
        std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        while (!text.empty()) {
            const size_t end = text.find('\n');
            std::string line(text.substr(0, end));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            DebugConsole->Output("Socket(%d): %s\n", m_id, line.c_str());
            // The last line may lack a line end; without this exit, end + 1 would wrap to 0 and
            // the loop would not finish.
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }

    // Builds one whole frame with a fresh mask, as the protocol asks of each client frame, and
    // returns when it is written. Only the thread calls it, so two frames cannot mix on the wire.
    bool WriteFrame(int opcode, const uint8_t* data, size_t size) {
        uint8_t mask[4];
        RandomBytes(mask, sizeof mask);
        std::vector<uint8_t> frame;
        AppendWebSocketFrame(frame, opcode, data, size, mask);
        return WriteAll(frame.data(), frame.size());
    }

    // Cuts received bytes into messages; false when the connection is to end.
    bool Consume(uint8_t* begin, uint8_t* end) {
        // One read can hold several frames, so the reader is asked again until it needs more
        // bytes.
        for (;;) {
            const uint8_t* payload = nullptr;
            size_t size = 0;
            bool text = false;
            switch (m_reader.Next(&begin, &end, &payload, &size, &text)) {
            case WsRead::NeedMore:
                return true;
            case WsRead::Message: {
                std::lock_guard<std::mutex> lock(m_receiveLock);
                // Copied, because the payload lies in the reader's or the caller's buffer and is
                // overwritten by later reads.
                m_received.emplace_back(std::vector<uint8_t>(payload, payload + size), text);
                continue;
            }
            case WsRead::Ping:
                // The pong carries the ping's payload back, as the protocol requires. It goes out
                // at once, ahead of any queued messages.
                if (!WriteFrame(kWsPong, payload, size)) return false;
                continue;
            case WsRead::Close: {
                uint8_t status[2] = {0x03, 0xE8}; // 1000: normal closure
                // The result does not matter: the connection ends whether or not the answer gets
                // through.
                WriteFrame(kWsClose, status, sizeof status);
                return false;
            }
            case WsRead::Unknown:
                DebugConsole->Output(
                    "Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id,
                    m_reader.unknownOpcode, static_cast<unsigned>(m_reader.unknownHeader),
                    static_cast<int32_t>(m_reader.unknownLeft));
                // The reader has dropped the rest of the range, but the connection stays open.
                return true;
            case WsRead::Refused:
                DebugConsole->Output("Socket(%d): WebSocket protocol error (%s), dropping the connection\n",
                                     m_id, m_reader.refusal);
                return false;
            }
        }
    }

    // Writes the queued messages, front first; false when a write failed.
    bool FlushSends() {
        for (;;) {
            Message front;
            {
                std::lock_guard<std::mutex> lock(m_sendLock);
                if (m_sendQueue.empty()) return true;
                // Copied under the lock and written without it, so Send need not wait for the
                // network. The entry stays the front meanwhile, because Send only appends and only
                // this thread removes.
                front = m_sendQueue.front();
            }
            if (!WriteFrame(front.second ? kWsText : kWsBinary, front.first.data(), front.first.size()))
                return false;
            std::lock_guard<std::mutex> lock(m_sendLock);
            // Removed only after the whole frame was written.
            m_sendQueue.pop_front();
        }
    }

    // The thread's whole life: the connecting steps in order, each needing the one before, then
    // the loop that sends and receives. A failed step sets the failed flag and ends the thread;
    // the descriptors and TLS objects are left to the destructor.
    void Run() {
        // Kept in microseconds: a time-out of 50000 ms sets the deadline 50,000,000 after now.
        m_deadline = NetworkNowMicros() + static_cast<int64_t>(m_timeoutMs) * 1000;
        std::vector<uint8_t> extra;
        if (!ConnectTcp() || (m_url.secure != 0 && !StartTls()) || !Upgrade(&extra)) {
            SetFailed();
            return;
        }
        // From here WaitFor has no deadline and returns on a wake, which the loop below relies on
        // to notice queued messages.
        m_connecting = false;
        DebugConsole->Output("Socket(%d): WebSocket connection established\n", m_id);
        SetConnected();
        // The server may send its first frames together with the answer. They are already out of
        // the socket, so no later read would bring them.
        bool open = extra.empty() || Consume(extra.data(), extra.data() + extra.size());
        std::vector<uint8_t> buffer(kReadChunk);
        while (open && !m_stop.load()) {
            // Checked on each round, so a steady stream of incoming data does not hold back the
            // sends.
            if (!FlushSends()) break;
            bool wantWrite = false;
            const ssize_t got = ReadSome(buffer.data(), buffer.size(), &wantWrite);
            if (got > 0) {
                open = Consume(buffer.data(), buffer.data() + got);
                // Reads until nothing is left before waiting. TLS may hold decrypted bytes of its
                // own, which poll on the socket would not show.
                continue;
            }
            // 0 is the peer's end of the stream and -2 a failure; only -1 is worth a wait.
            if (got != -1) break;
            if (!WaitFor(wantWrite)) break;
        }
        // A stop asked for by the destructor is not reported as a lost connection.
        if (!m_stop.load()) SetClosed();
    }

    const int32_t m_id;
    const WebSocketURL m_url;
    const std::string m_protocol;
    const int32_t m_timeoutMs;
    int64_t m_deadline = 0;
    bool m_connecting = true; // thread only

    std::mutex m_stateLock;
    // Signalled when either flag below is set; WaitConnected sleeps on it.
    std::condition_variable m_signal;
    bool m_connected = false;
    bool m_failed = false;

    std::mutex m_receiveLock;
    std::deque<Message> m_received;
    // The message last given out by ProcessQueues, kept alive for its caller.
    std::vector<uint8_t> m_handedOut;
    bool m_closed = false;

    std::mutex m_sendLock;
    std::deque<Message> m_sendQueue;

    std::atomic<bool> m_stop{false};
    int m_wake = -1;
    int m_fd = -1; // thread only until it ends
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    // Reads a server's frames, which must come unmasked; a masked one is refused.
    WebSocketReader m_reader{false};
    std::thread m_thread;
};

} // namespace

std::unique_ptr<WebSocketClient> CreateWebSocketClient(int32_t socketId, const WebSocketURL& url,
                                                       const std::string& protocol) {
    return std::make_unique<StreamWebSocketClient>(socketId, url, protocol);
}
