// The network server: a listening socket and the sockets it serves. Once a
// step it accepts TCP clients (each taking a slot of the socket table),
// refuses clients beyond its maximum with "QX:BYE", runs the server side of
// the handshake (greeting, login, acknowledgement) unless it is raw, reads
// datagrams for UDP servers, and turns connects, disconnects and data into
// networking events. A type 6 server speaks WebSocket to its clients: the
// first data of a client is the upgrade request, and from then on packets
// travel inside messages (NetWebSocket.h). Readiness comes from one zero-time poll() over the
// listening socket and every client (poll has no limit on descriptor
// values). Only the thread holding the socket table lock uses a server.
#pragma once

#include <cstdint>
#include <vector>

class NetSocket;

inline constexpr int32_t kMaxServerClients = 1014;

// The remote debugger's side of a server whose listening socket is the
// debugger's (implemented by the debugger link, Debug): its clients
// log in with the handshake, then each block tagged as a debugger request
// goes to the link instead of becoming a networking event, and so does
// the client's going.
class IDebugConnectionListener {
public:
    virtual ~IDebugConnectionListener() = default;
    virtual void OnDebuggerLogin(NetSocket* client) = 0;
    // A whole request block, its 16-byte head included.
    virtual void OnDebuggerBlock(NetSocket* client, const uint8_t* block, int32_t size) = 0;
    virtual void OnDebuggerDropped(NetSocket* client) = 0;
};

class NetServer {
public:
    explicit NetServer(bool raw);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // 0, or negative. With loopbackOnly the listening socket is bound to
    // 127.0.0.1 alone (port 0: a free port, see BoundPort).
    int32_t Init(int32_t type, int32_t port, int32_t maxClients, bool loopbackOnly = false);
    // The port the listening socket is bound to; -1 when none.
    int32_t BoundPort() const;
    void Process();
    void AcceptClients();
    // The message type (1 binary, 2 text) only for WebSocket messages, else 0.
    void ProcessClientData(NetSocket* client, const uint8_t* data, int32_t size, int32_t messageType = 0);
    // A type 6 server's client awaiting its upgrade: answers the request and
    // greets (or announces a raw client), or drops the client without an
    // event.
    void UpgradeWebSocket(NetSocket* client, const uint8_t* data, int32_t size);
    // True when the client was served by this server (it is forgotten).
    bool RemoveClient(NetSocket* client);
    void SetId(int32_t slot);

    NetSocket* listening = nullptr;
    std::vector<NetSocket*> clients;
    bool raw = false;
    int32_t id = -1;
    int32_t type = 0;
    int32_t maxClients = kMaxServerClients;
    // Set for the debugger's server (not owned).
    IDebugConnectionListener* debugger = nullptr;

private:
    void Refuse(int handle);
    void ReceiveDatagrams();
};
