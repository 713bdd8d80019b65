// The network server: a listening socket and the sockets it serves. Once a
// step it accepts TCP clients (each taking a slot of the socket table),
// refuses clients beyond its maximum with "QX:BYE", runs the server side of
// the handshake (greeting, login, acknowledgement) unless it is raw, reads
// datagrams for UDP servers, and turns connects, disconnects and data into
// networking events. Readiness comes from one zero-time poll() over the
// listening socket and every client (poll has no limit on descriptor
// values). Only the thread holding the socket table lock uses a server.
#pragma once

#include <cstdint>
#include <vector>

class NetSocket;

inline constexpr int32_t kMaxServerClients = 1014;

class NetServer {
public:
    explicit NetServer(bool raw);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // 0, or negative.
    int32_t Init(int32_t type, int32_t port, int32_t maxClients);
    void Process();
    void AcceptClients();
    void ProcessClientData(NetSocket* client, const uint8_t* data, int32_t size);
    // True when the client was served by this server (it is forgotten).
    bool RemoveClient(NetSocket* client);
    void SetId(int32_t slot);

    NetSocket* listening = nullptr;
    std::vector<NetSocket*> clients;
    bool raw = false;
    int32_t id = -1;
    int32_t type = 0;
    int32_t maxClients = kMaxServerClients;

private:
    void Refuse(int handle);
    void ReceiveDatagrams();
};
