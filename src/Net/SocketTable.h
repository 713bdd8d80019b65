// The socket table: 1024 slots, each holding a client socket or a server
// (with the server that accepted a client as its owner); scripts address
// both by slot index. Guarded by one recursive lock ("SocketMutex") that the
// built-ins and the network pass take. The pass, once a step, polls every
// slot and turns traffic into networking events (asynchronous event kind 68
// through the async event queue).
//
// This is the networking area's interface for its built-ins and tests; the
// step reaches the pass through INetworkServices (Networking.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

class NetSocket;
class NetServer;

inline constexpr int32_t kSocketTableSize = 1024;
inline constexpr int32_t kAsyncNetworkingEvent = 68;

struct SocketTableEntry {
    bool inUse = false;
    NetSocket* socket = nullptr;
    NetServer* server = nullptr;
    NetServer* owner = nullptr;
};

std::recursive_mutex& SocketMutex();
using SocketLock = std::lock_guard<std::recursive_mutex>;

// The entry of a slot; null outside 0..1023.
SocketTableEntry* GetSocketEntry(int32_t index);
// The entry of a slot in use; null otherwise.
SocketTableEntry* GetUsedSocketEntry(int32_t index);
// The lowest free slot, marked in use; -1 when all are in use.
int32_t AllocSocketIndex();
void FreeSocketIndex(int32_t index);
// Frees the slot that holds the socket; its index, or -1.
int32_t FreeSocket(NetSocket* socket);
void ProcessAllServers();
void ProcessNetworking();
void FreeAllSockets();
// Marks every slot free (start-up).
void ResetSocketTable();

// The events (maps built under "DsMutex").
void PostNetworkConnectEvent(int32_t serverSlot, int32_t clientSlot, int32_t port, int32_t otherPort,
                             const std::string& ip, bool connected);
void PostNetworkDataEvent(const NetSocket& socket, int32_t bufferIndex, int32_t size,
                          int32_t messageType = 0);
void PostNetworkNonBlockingConnectEvent(const NetSocket& socket, bool succeeded);

// Whether the set of network interfaces with IPv6 link-local addresses
// changed since the last call (it is rebuilt when it did; the first call
// builds it).
bool RefreshMulticastInterfaces();
const std::set<uint32_t>& MulticastInterfaces();
