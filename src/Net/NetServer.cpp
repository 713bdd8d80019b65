/*
 * Runs the server end of the network layer: opens and binds the listening socket, then on each
 * Process call either serves stream clients or drains waiting datagrams. A stream client's bytes
 * are read by its own NetSocket, which cuts them into packets and calls back ProcessClientData.
 * That moves the client from state 4 (upgrade awaited) or 1 (login awaited) to 2 (established),
 * and from then on passes payloads on. A failed handshake only sets loginFailed, because the read
 * that found it is still using the client; AcceptClients frees it afterwards.
 */
#include "Net/NetServer.h"

#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/Console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int32_t kDatagramGrowth = 32 * 1024;

} // namespace

NetServer::NetServer(bool raw_) : raw(raw_) {}

// Deletes the listening socket alone; the accepted clients in the list are not deleted here.
NetServer::~NetServer() {
    delete listening;
}

int32_t NetServer::Init(int32_t type_, int32_t port, int32_t maxClients_, bool loopbackOnly) {
    maxClients = maxClients_;
    type = type_;
    if (type == kSocketBluetooth || type >= 8 || type < 0) return -1;
    auto* socket = new NetSocket(type);
    // CreateHandle also fails when an option cannot be set on an open descriptor; Init goes on
    // then and gives up only without a descriptor.
    if (socket->CreateHandle() != 0 && socket->handle < 0) {
        DebugConsole->Output("Error: Can't open main server socket\n");
        delete socket;
        return -1;
    }
    int32_t bound;
    if (loopbackOnly) {
        // The IPv4 loopback address as the dual-stack socket sees it.
        sockaddr_in6 loopback{};
        loopback.sin6_family = AF_INET6;
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &loopback.sin6_addr);
        loopback.sin6_port = htons(static_cast<uint16_t>(port));
        bound = socket->Bind(loopback);
    } else {
        bound = socket->BindAny(port);
    }
    if (bound != 0) {
        DebugConsole->Output("cannot bind port ");
        delete socket;
        return bound;
    }
    if (IsStreamKind(type)) {
        if (socket->Listen(5) != 0) {
            DebugConsole->Output("cannot listen on selected port");
            delete socket;
            return -1;
        }
    } else {
        // A listener for streams reads nothing itself and gets no buffer. UDP's length field is 16
        // bits, so 64 KB holds a whole datagram.
        socket->AllocReceiveBuffer(64 * 1024);
    }
    listening = socket;
    listening->port = port;
    return 0;
}

// Asks the system, because listening->port holds the port given to Init, which may be 0, and on a
// UDP server later the last sender's port.
int32_t NetServer::BoundPort() const {
    if (listening == nullptr || listening->handle < 0) return -1;
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    if (getsockname(listening->handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin6_port);
}

void NetServer::SetId(int32_t slot) {
    id = slot;
    if (listening != nullptr) listening->id = static_cast<uint32_t>(slot);
}

void NetServer::Process() {
    if (listening == nullptr) return;
    if (IsStreamKind(type))
        AcceptClients();
    else
        ReceiveDatagrams();
}

void NetServer::ReceiveDatagrams() {
    std::vector<uint8_t>& buffer = listening->receive;
    for (;;) {
        pollfd entry{listening->handle, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0) return;
        // The buffer grows before the read because recvfrom cuts off what does not fit. With
        // 65,536 bytes and 70,000 waiting it grows by the larger of 32,768 and 4,464, to 98,304.
        const int32_t waiting = listening->BytesAvailable();
        if (static_cast<int32_t>(buffer.size()) < waiting)
            buffer.resize(buffer.size() + std::max<size_t>(kDatagramGrowth, waiting - buffer.size()));
        std::string from;
        int32_t fromPort = 0;
        const int32_t got =
            listening->ReceiveFrom(buffer.data(), static_cast<int32_t>(buffer.size()), &from, &fromPort);
        if (got <= 0) return;
        // The shared listening socket takes on the sender's address before the payload is passed
        // on, so these fields describe just the latest datagram.
        listening->address = from;
        listening->port = fromPort;
        listening->otherPort = fromPort;
        ProcessClientData(listening, buffer.data(), got);
    }
}

// The temporary socket owns the handle: its destructor closes the connection on return, right
// after the refusal text.
void NetServer::Refuse(int handle) {
    NetSocket refused(handle, type, false);
    refused.ReadPeerAddress();
    DebugConsole->Output("Client Refused: %s\n", refused.address.c_str());
    if (refused.SendBytes(kRefusalText, 6) != 6) DebugConsole->Output("send error");
}

void NetServer::AcceptClients() {
    SocketLock lock(SocketMutex());
    std::vector<pollfd> entries;
    entries.reserve(clients.size() + 1);
    // Entry 0 is the listening socket, so client i is found at entries[i + 1].
    entries.push_back(pollfd{listening->handle, POLLIN, 0});
    for (NetSocket* client : clients)
        entries.push_back(pollfd{client->handle, POLLIN, 0});
    const int ready = poll(entries.data(), entries.size(), 0);
    if (ready == 0) return;
    if (ready < 0) PrintSocketErrorText();
    // The clients polled, in order; one freed on the way is not read again.
    std::vector<NetSocket*> polled(clients);
    for (size_t i = 0; i < polled.size(); ++i) {
        // poll reports POLLHUP and POLLERR unasked; the read that follows is what finds the
        // connection gone.
        if ((entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        NetSocket* client = polled[i];
        if (std::find(clients.begin(), clients.end(), client) == clients.end()) continue;
        const bool read = client->ReceiveStream(this);
        if (read && !client->loginFailed) continue;
        if (!client->loginFailed)
            DebugConsole->Output("Client(%d) Disconnected: %s\n", client->id, client->address.c_str());
        // Copied out now, because the client is not to be used once FreeSocket has run, and the
        // event is posted after that.
        const int32_t clientState = client->state;
        const int32_t slot = static_cast<int32_t>(client->id);
        const int32_t clientPort = client->port;
        const int32_t clientOtherPort = client->otherPort;
        const std::string ip = client->address;
        // A client still awaiting its WebSocket upgrade (state 4) was never
        // announced, so its going is not either.
        const bool announced = clientState >= 2 && clientState != 4 && !client->loginFailed;
        if (debugger != nullptr) {
            // The debugger's connection goes without a networking event.
            if (announced) debugger->OnDebuggerDropped(client);
            FreeSocket(client);
            continue;
        }
        FreeSocket(client);
        if (announced) PostNetworkConnectEvent(id, slot, clientPort, clientOtherPort, ip, false);
    }
    if ((entries[0].revents & POLLIN) == 0) return;
    // Takes one connection per call; others wait in the listen queue until the next.
    const int handle = listening->Accept();
    if (handle < 0) return;
    // The connection is accepted even when the server is full, since the refusal text can only be
    // sent over it.
    if (static_cast<int32_t>(clients.size()) >= maxClients) {
        Refuse(handle);
        return;
    }
    const int32_t slot = AllocSocketIndex();
    if (slot < 0) {
        Refuse(handle);
        return;
    }
    auto* client = new NetSocket(handle, type, true);
    client->server = this;
    client->raw = raw;
    client->id = static_cast<uint32_t>(slot);
    // The client is in the table and in clients before the greeting is sent, so FreeSocket has
    // both to undo if that fails.
    SocketTableEntry* entry = GetSocketEntry(slot);
    entry->socket = client;
    entry->owner = this;
    clients.push_back(client);
    client->ReadPeerAddress();
    DebugConsole->Output("Client(%d) Connected: %s\n", slot, client->address.c_str());
    // port is the server's side; the peer's own port went into otherPort in ReadPeerAddress.
    client->port = listening->port;
    if (type == kSocketWs) {
        // No greeting yet: it follows from UpgradeWebSocket once the HTTP request is answered.
        client->state = 4;
        return;
    }
    if (!raw) {
        client->state = 1;
        if (client->SendBytes(kGreetingText, kGreetingSize) < kGreetingSize) {
            // Without its greeting the client can never log in: its slot and
            // its place among the clients are given back.
            DebugConsole->Output("send error");
            FreeSocket(client);
        }
        return;
    }
    client->state = 2;
    PostNetworkConnectEvent(id, slot, client->port, client->otherPort, client->address, true);
}

// Routes one payload by the client's state. A UDP server passes its own listening socket as the
// client, which skips the upgrade and login checks.
void NetServer::ProcessClientData(NetSocket* client, const uint8_t* data, int32_t size, int32_t messageType) {
    if (client->state == 4 && client != listening) {
        UpgradeWebSocket(client, data, size);
        return;
    }
    if (client->state == 1 && client != listening) {
        if (size == kLoginSize && ReadWireWord(data) == kLoginWordA &&
            ReadWireWord(data + 4) == kLoginWordB &&
            ReadWireWord(data + 8) == static_cast<uint32_t>(kLoginSize)) {
            uint8_t ack[kAckSize];
            WriteWireWord(ack, kAckWordA);
            WriteWireWord(ack + 4, kAckWordB);
            WriteWireWord(ack + 8, static_cast<uint32_t>(kAckSize));
            if (type == kSocketWs)
                client->SendWebSocket(ack, kAckSize, false, false);
            else
                client->SendBytes(ack, kAckSize);
            // From here ExtractPacket looks for packet headers, even in bytes that came in the
            // same read as the login.
            client->state = 2;
            if (debugger != nullptr) {
                debugger->OnDebuggerLogin(client);
                return;
            }
            PostNetworkConnectEvent(id, static_cast<int32_t>(client->id), client->port, client->otherPort,
                                    client->address, true);
            return;
        }
        DebugConsole->Output("ERROR: login failed\n");
        // Freed by AcceptClients once the read that brought it has ended.
        client->loginFailed = true;
        return;
    }
    if (debugger != nullptr) {
        // Only debugger requests travel on the debugger's connection.
        if (client->state == 2 && size >= 16 && ReadWireWord(data) == kDebuggerMagic &&
            ReadWireWord(data + 4) == kDebuggerHeaderSize)
            debugger->OnDebuggerBlock(client, data, size);
        return;
    }
    if (client->state == 2 || client == listening) {
        // Datagrams reach this point without passing ExtractPacket, so their header is removed
        // here. One without a header, or announcing more than arrived, is delivered whole; bytes
        // past the announced size are cut off.
        if (client == listening && size >= static_cast<int32_t>(kPacketHeaderSize) &&
            ReadWireWord(data) == kPacketMagic && ReadWireWord(data + 4) == kPacketHeaderSize) {
            const auto announced = static_cast<int32_t>(ReadWireWord(data + 8));
            if (announced >= 0 && announced <= size - static_cast<int32_t>(kPacketHeaderSize)) {
                data += kPacketHeaderSize;
                size = announced;
            }
        }
        client->OnDataReceived(data, size, messageType);
    }
}

namespace {

// Prints why an upgrade failed, with the request's bytes when it was no
// HTTP request at all.
void UpgradeFailed(const NetSocket* client, const char* reason, const uint8_t* data, int32_t size) {
    DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->id, reason);
    if (data == nullptr) return;
    std::string bytes = "Request data:";
    char piece[8];
    for (int32_t i = 0; i < size; ++i) {
        // Signed, so bytes from 128 up are negative and come out as hex like control characters:
        // 'A' prints as " A", 0x0D as " 0d", 0xE9 as " e9".
        const auto c = static_cast<signed char>(data[i]);
        if (c > 31)
            std::snprintf(piece, sizeof piece, " %c", c);
        else
            std::snprintf(piece, sizeof piece, " %02x", data[i]);
        bytes += piece;
    }
    bytes += "\n";
    DebugConsole->Output("%s", bytes.c_str());
}

} // namespace

void NetServer::UpgradeWebSocket(NetSocket* client, const uint8_t* data, int32_t size) {
    // A failed upgrade drops the client once the read that brought the
    // request has ended (AcceptClients frees it), with no event.
    if (size < 4 || std::memcmp(data, "GET", 3) != 0) {
        UpgradeFailed(client, "first packet isn't a HTTP request", data, size);
        client->loginFailed = true;
        return;
    }
    const std::string_view request(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    bool upgrade = false;
    bool connection = false;
    std::string key;
    size_t at = 0;
    // Takes one header line per turn; lines may end in CR LF, CR or LF. Lines without a colon,
    // such as the blank one, are passed over.
    while (at < request.size()) {
        size_t end = request.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = request.size();
        const std::string_view line = request.substr(at, end - at);
        at = end;
        if (at < request.size() && request[at] == '\r') ++at;
        if (at < request.size() && request[at] == '\n') ++at;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        // Skips the colon and the one space after it. The length test keeps substr within the
        // line: in "Host:" the colon is at 4, and 6 is past the size of 5, so the value is empty.
        const std::string_view value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
        const std::string_view rest = line.substr(colon + 1);
        if (name == "Upgrade") {
            if (value.substr(0, 9) != "websocket") {
                UpgradeFailed(client, "'Upgrade' is not 'websocket'", nullptr, 0);
                client->loginFailed = true;
                return;
            }
            upgrade = true;
        } else if (name == "Connection") {
            // Searched rather than compared, since the header may be a list such as "keep-alive,
            // Upgrade".
            if (rest.find("Upgrade") == std::string_view::npos) {
                UpgradeFailed(client, "'Connection' does not contain 'Upgrade'", nullptr, 0);
                client->loginFailed = true;
                return;
            }
            connection = true;
        } else if (name == "Sec-WebSocket-Key") {
            key = std::string(value);
        }
    }
    const char* missing = key.empty()   ? "'Sec-WebSocket-Key' was not sent"
                          : !connection ? "'Connection' was not sent"
                          : !upgrade    ? "'Upgrade' was not sent"
                                        : nullptr;
    if (missing != nullptr) {
        UpgradeFailed(client, missing, nullptr, 0);
        client->loginFailed = true;
        return;
    }
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                               "Upgrade\r\nSec-WebSocket-Accept: " +
                               WebSocketAcceptValue(key) + "\r\n\r\n";
    // Sent as plain bytes while the state is still 4; WebSocket frames begin after this answer.
    client->SendBytes(answer.data(), static_cast<int32_t>(answer.size()));
    DebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n",
                         client->id);
    if (raw) {
        client->state = 2;
        PostNetworkConnectEvent(id, static_cast<int32_t>(client->id), client->port, client->otherPort,
                                client->address, true);
        return;
    }
    // Leaving state 4 makes ParseWebSocketFrame treat later reads as frames; the client's login is
    // awaited next.
    client->state = 1;
    client->SendWebSocket(kGreetingText, kGreetingSize, false, false);
}

// Only takes the client off the list; the object itself is not deleted.
bool NetServer::RemoveClient(NetSocket* client) {
    const auto found = std::find(clients.begin(), clients.end(), client);
    if (found == clients.end()) return false;
    clients.erase(found);
    return true;
}
