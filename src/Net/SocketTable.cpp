/*
 * Keeps the fixed array of network slots and runs the once-a-step pass over it. AllocSocketIndex
 * claims a slot, its caller fills the entry, ProcessNetworking visits it, and FreeEntry deletes
 * what it holds, including the clients a server accepted. The Post functions turn what happened on
 * a socket into a map and queue it as a networking event. They share g_table under the recursive
 * SocketMutex, but the two entry lookups take no lock, so a caller must hold it for as long as it
 * uses the pointer.
 */
#include "Net/SocketTable.h"

#include "Core/Main.h"
#include "Core/RValue.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Net/NetReliable.h"
#include "Net/NetServer.h"
#include "Net/NetSocket.h"
#include "Net/Networking.h"
#include "Platform/Console.h"

#include <array>

namespace {

std::array<SocketTableEntry, kSocketTableSize> g_table;

// The caller holds the table lock. The slot owns its socket or server, so this deletes them; a
// slot not in use is left alone, which makes a second free harmless.
void FreeEntry(int32_t index) {
    SocketTableEntry& entry = g_table[static_cast<size_t>(index)];
    if (!entry.inUse) return;
    // Cleared before any teardown, so a nested free of the same slot stops at the check above.
    entry.inUse = false;
    if (entry.server != nullptr) {
        NetServer* server = entry.server;
        // Accepted clients sit in slots of their own and point back here through owner. They go
        // first, because RemoveClient needs the server alive and their owner pointers would dangle
        // after the delete.
        for (SocketTableEntry& other : g_table) {
            if (other.owner != server || other.socket == nullptr) continue;
            if (server->RemoveClient(other.socket)) {
                delete other.socket;
                other = SocketTableEntry{};
            }
        }
        delete server;
    }
    if (entry.socket != nullptr) {
        // The owner must drop the client while the pointer is still valid, hence before Close and
        // delete.
        if (entry.owner != nullptr) entry.owner->RemoveClient(entry.socket);
        entry.socket->Close();
        entry.socket->state = 3;
        delete entry.socket;
    }
    entry = SocketTableEntry{};
    // The index can be handed out again at once, so reliable-delivery state kept for it must not
    // reach the next user.
    RelyForgetSlot(index);
}

class SocketNetworkServices final : public INetworkServices {
public:
    // The leading :: picks the free function; without it the method would call itself without end.
    void ProcessNetworking() override { ::ProcessNetworking(); }
    void FreeAllSockets() override { ::FreeAllSockets(); }
};

} // namespace

// Recursive because a thread holding the lock may enter again, as when code run by the pass posts
// an event. It is never destroyed, so it stays usable while the process ends.
std::recursive_mutex& SocketMutex() {
    static std::recursive_mutex* const mutex = new std::recursive_mutex();
    return *mutex;
}

SocketTableEntry* GetSocketEntry(int32_t index) {
    if (index < 0 || index >= kSocketTableSize) return nullptr;
    return &g_table[static_cast<size_t>(index)];
}

SocketTableEntry* GetUsedSocketEntry(int32_t index) {
    SocketTableEntry* entry = GetSocketEntry(index);
    return entry != nullptr && entry->inUse ? entry : nullptr;
}

// Scans from 0, so freed indexes are reused first: with 0, 1 and 2 taken and 1 freed, the next
// call gives 1. The slot comes back with null pointers, and the pass skips it until it is filled.
int32_t AllocSocketIndex() {
    SocketLock lock(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (g_table[static_cast<size_t>(i)].inUse) continue;
        g_table[static_cast<size_t>(i)] = SocketTableEntry{};
        g_table[static_cast<size_t>(i)].inUse = true;
        return i;
    }
    return -1;
}

void FreeSocketIndex(int32_t index) {
    if (index < 0 || index >= kSocketTableSize) {
        DebugConsole->Output("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SocketLock lock(SocketMutex());
    FreeEntry(index);
}

// Finds the slot by pointer. The socket must not be null, since empty slots hold null and would
// match.
int32_t FreeSocket(NetSocket* socket) {
    SocketLock lock(SocketMutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (g_table[static_cast<size_t>(i)].socket != socket) continue;
        FreeEntry(i);
        return i;
    }
    return -1;
}

void ProcessAllServers() {
    SocketLock lock(SocketMutex());
    for (SocketTableEntry& entry : g_table)
        if (entry.inUse && entry.server != nullptr) entry.server->Process();
}

void ProcessNetworking() {
    // Asked once for the whole pass: the answer covers the time since the last call, so a second
    // call would hide the change from later sockets.
    const bool changed = RefreshMulticastInterfaces();
    SocketLock lock(SocketMutex());
    for (SocketTableEntry& entry : g_table) {
        if (!entry.inUse) continue;
        if (entry.socket != nullptr) {
            NetSocket* socket = entry.socket;
            if (changed && socket->multicast) socket->JoinMulticast(MulticastInterfaces());
            // Polling comes before the receive test, so data it brings in can be handled in the
            // same step. Sockets owned by a server or still connecting are passed over below.
            socket->Poll();
            // The poll may have posted an event whose handler runs later; the
            // entry still holds the same socket here.
            if (socket->receive.empty() || entry.owner != nullptr || socket->connectPending ||
                socket->wsConnecting || socket->handshakeRunning)
                continue;
            if (IsStreamKind(socket->type))
                socket->ReceiveStream(nullptr);
            else
                socket->ReceiveUDP();
        } else if (entry.server != nullptr) {
            NetSocket* listening = entry.server->listening;
            if (changed && listening != nullptr && listening->multicast)
                listening->JoinMulticast(MulticastInterfaces());
            entry.server->Process();
        }
    }
    // Runs after every slot has been visited, with the lock still held.
    ProcessReliable();
}

void FreeAllSockets() {
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        // Locked per slot, so other threads can get in between two frees. Clients already removed
        // with their server are found free and skipped.
        SocketLock lock(SocketMutex());
        FreeEntry(i);
    }
}

// Deletes nothing: pointers still in the table are simply dropped, so it suits only a table that
// owns no sockets.
void ResetSocketTable() {
    SocketLock lock(SocketMutex());
    for (SocketTableEntry& entry : g_table)
        entry = SocketTableEntry{};
    GetReliableState().Reset();
}

// Type 1 reports a connection and type 2 a disconnection; id is the server's slot and socket the
// client's.
void PostNetworkConnectEvent(int32_t serverSlot, int32_t clientSlot, int32_t port, int32_t otherPort,
                             const std::string& ip, bool connected) {
    SocketLock lock(SocketMutex());
    const DsMapPair pairs[] = {
        {"type", connected ? 1.0 : 2.0, nullptr},
        {"id", static_cast<double>(serverSlot), nullptr},
        {"socket", static_cast<double>(clientSlot), nullptr},
        {"port", static_cast<double>(port), nullptr},
        {"other_port", static_cast<double>(otherPort), nullptr},
        {"ip", 0, ip.c_str()},
    };
    CreateAsyncEvent(CreateDsMapFromPairs(6, pairs), kAsyncNetworkingEvent);
}

void PostNetworkDataEvent(const NetSocket& socket, int32_t bufferIndex, int32_t size, int32_t messageType) {
    SocketLock lock(SocketMutex());
    // A server's own listening socket also has server set, so it is excluded; only accepted
    // clients name their server in the map.
    const bool accepted = socket.server != nullptr && socket.server->listening != &socket;
    const DsMapPair pairs[] = {
        {"type", 3, nullptr},
        {"id", static_cast<double>(socket.id), nullptr},
        {"size", static_cast<double>(size), nullptr},
        {"ip", 0, socket.address.c_str()},
        {"port", static_cast<double>(socket.port), nullptr},
        {accepted ? "server" : nullptr, static_cast<double>(accepted ? socket.server->id : 0), nullptr},
    };
    const int32_t map = CreateDsMapFromPairs(6, pairs);
    RValue buffer{};
    SetReference(buffer, kRefTypeBuffer, bufferIndex);
    DsMapAddStringKeyed(map, "buffer", buffer);
    // Added only when nonzero, so scripts see the key just for messages that carry a type.
    if (messageType != 0) DsMapAddReal(map, "message_type", messageType);
    CreateAsyncEventWithBuffer(map, bufferIndex, kAsyncNetworkingEvent);
}

// Type 4 gives the same slot under both socket and id.
void PostNetworkNonBlockingConnectEvent(const NetSocket& socket, bool succeeded) {
    SocketLock lock(SocketMutex());
    const DsMapPair pairs[] = {
        {"type", 4, nullptr},
        {"socket", static_cast<double>(socket.id), nullptr},
        {"id", static_cast<double>(socket.id), nullptr},
        {"succeeded", succeeded ? 1.0 : 0.0, nullptr},
        {"ip", 0, socket.address.c_str()},
        {"port", static_cast<double>(socket.port), nullptr},
    };
    CreateAsyncEvent(CreateDsMapFromPairs(6, pairs), kAsyncNetworkingEvent);
}

INetworkServices& GetSocketNetworkServices() {
    static SocketNetworkServices* const services = new SocketNetworkServices();
    return *services;
}
