/*
 * Implements the network built-ins that scripts call to create, connect, use, configure and
 * destroy sockets and servers. Scripts never see a socket object, only a number that indexes the
 * shared socket table, so a call typically turns its first argument into a table entry, checks it
 * and hands the work to NetSocket or NetServer. The table and the global network settings are
 * shared state, and the create, connect, send and configure paths hold SocketMutex while they use
 * them. Each built-in begins with RefuseInLiveWallpaper. RegisterNetworkFunctions has to run
 * before the built-ins can be used, since it resets the table and registers the rows.
 */
#include "Net/NetworkBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Base/WallpaperMode.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Net/NetReliable.h"
#include "Net/NetServer.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/Console.h"

#include <string>

namespace {

// The socket of a slot that holds one (connects and sends need a socket of
// their own); null with a console line for anything else, so that an index
// past the table, a free slot or a server slot is refused.
NetSocket* ClientSocketOf(const char* name, int32_t index) {
    SocketTableEntry* entry = GetUsedSocketEntry(index);
    if (entry == nullptr || entry->socket == nullptr) {
        DebugConsole->Output("%s - invalid socket ID specified (%d)\n", name, index);
        return nullptr;
    }
    return entry->socket;
}

// The slot's socket, or a server's listening socket; null for a free slot.
NetSocket* SocketOrListenerOf(int32_t index) {
    SocketTableEntry* entry = GetUsedSocketEntry(index);
    if (entry == nullptr) return nullptr;
    if (entry->socket != nullptr) return entry->socket;
    // A server slot can still yield null here when its listening socket is null, so callers have
    // to test the result even for a slot that is in use.
    return entry->server != nullptr ? entry->server->listening : nullptr;
}

// Sockets of the WebSocket types, and a type 6 server's clients.
bool IsWebSocket(const NetSocket& socket) {
    return socket.type == kSocketWs || socket.type == kSocketWss;
}

// The buffer argument; null when there is none.
IBuffer* BufferArg(const RValue* args, int n) {
    return GetBufferByIndex(
        GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeBuffer), BufferTableSize, nullptr, true, false));
}

// The bytes a send may take: never more than the buffer holds; -1 for a
// negative size.
int32_t SendSize(const IBuffer* buffer, int32_t size) {
    // Negative sizes get their own result because 0 is a size that passes through. With a buffer
    // of 100 bytes, a request for 150 gives 100, 40 gives 40 and -5 gives -1, which the callers
    // treat as a reason not to send.
    if (size < 0) return -1;
    return size > buffer->GetSize() ? buffer->GetSize() : size;
}

// Shared by both socket built-ins; port is only looked at when bindPort is true. Returns the new
// slot number, or -1 when the type is refused, the table is full or the bind fails. The lock
// covers the whole job, from claiming the slot to filling it, so other holders of SocketMutex
// never see a claimed slot without its socket.
int32_t CreateSocket(int32_t type, bool bindPort, int32_t port) {
    SocketLock lock(SocketMutex());
    if (type == kSocketBluetooth) {
        RaiseRuntimeError("Error: Bluetooth not yet implemented");
        return -1;
    }
    // The type is checked before a slot is claimed, so a refused type leaves nothing to undo.
    if (type < 0 || type > 7) return -1;
    const int32_t slot = AllocSocketIndex();
    if (slot < 0) {
        RaiseRuntimeError("Cannot allocate any more sockets");
        return -1;
    }
    auto* socket = new NetSocket(type);
    // The socket carries its own slot number, so code that only has the NetSocket can still tell
    // which table entry it belongs to.
    socket->id = static_cast<uint32_t>(slot);
    socket->AllocReceiveBuffer(64 * 1024);
    GetSocketEntry(slot)->socket = socket;
    if (bindPort) {
        socket->CreateHandle();
        // Type 3 gets a handle but is not bound here, so its port argument has no effect in this
        // function. For the other types a failed bind gives the slot back, and the script gets -1
        // instead of a slot number.
        if (type != 3 && socket->BindAny(port) != 0) {
            FreeSocketIndex(slot);
            return -1;
        }
    } else if (IsDatagramKind(type)) {
        // Without a port, only datagram kinds get their handle straight away. Any other kind
        // leaves here with no handle created by this function.
        socket->CreateHandle();
    }
    return slot;
}

void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_create_socket");
    SetReal(result, CreateSocket(GetArgInt32(args, 0), false, 0));
}

void F_NetworkCreateSocketExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_create_socket");
    SetReal(result, CreateSocket(GetArgInt32(args, 0), true, GetArgInt32(args, 1)));
}

// Shared by the framed and the raw server built-ins. The result is set to -1 first, so each early
// return below reports failure without setting it again. The argument checks come before the slot
// is claimed, which means only a failing Init has something to clean up.
void CreateServer(RValue& result, const RValue* args, bool raw) {
    SetReal(result, -1);
    SocketLock lock(SocketMutex());
    const int32_t type = GetArgInt32(args, 0);
    const int32_t port = GetArgInt32(args, 1);
    const int32_t maxClients = GetArgInt32(args, 2);
    // Both ends of the range are accepted: 1 and kMaxServerClients pass, while 0 and
    // kMaxServerClients + 1 are refused.
    if (maxClients > kMaxServerClients) {
        RaiseRuntimeError("Maximum number of clients for server must be less than %d on this platform",
                          kMaxServerClients);
        return;
    }
    if (maxClients < 1) {
        RaiseRuntimeError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (type == kSocketBluetooth) {
        RaiseRuntimeError("Error: Bluetooth not yet implemented");
        return;
    }
    if (type == kSocketWss) {
        RaiseRuntimeError("Error: WSS not yet implemented");
        return;
    }
    const int32_t slot = AllocSocketIndex();
    if (slot < 0) {
        RaiseRuntimeError("Cannot allocate anymore sockets");
        return;
    }
    auto* server = new NetServer(raw);
    // The server goes into the table only after Init has succeeded. Until then this function is
    // the sole owner, so on failure it must delete the server itself as well as free the slot.
    if (server->Init(type, port, maxClients) != 0) {
        delete server;
        FreeSocketIndex(slot);
        return;
    }
    server->SetId(slot);
    GetSocketEntry(slot)->server = server;
    SetReal(result, slot);
}

void F_NetworkCreateServer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_create_server");
    CreateServer(result, args, false);
}

void F_NetworkCreateServerRaw(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_create_server_raw");
    CreateServer(result, args, true);
}

// The connect built-ins: raw or framed (with the handshake), and blocking
// or not.
void ConnectBuiltin(RValue& result, int argc, const RValue* args, const char* name, bool raw, bool async) {
    RefuseInLiveWallpaper(name);
    SetReal(result, -1);
    if (argc != 3) {
        RaiseRuntimeError("Illegal argument count");
        return;
    }
    const int32_t index = GetArgInt32(args, 0);
    if (index < 0) {
        RaiseRuntimeError("Illegal socket index");
        return;
    }
    // The host name is copied into a local string, which keeps the text valid for the whole
    // connect call.
    const std::string host = GetArgString(args, 1);
    const int32_t port = GetArgInt32(args, 2);
    SocketLock lock(SocketMutex());
    NetSocket* socket = ClientSocketOf(name, index);
    if (socket == nullptr) return;
    socket->raw = raw;
    NetworkSettings& settings = GetNetworkSettings();
    // A non-blocking connect works by switching the global asyncConnect setting on for the length
    // of this one call. The old value must be put back afterwards, or later plain connects would
    // become non-blocking too. A plain connect leaves the setting alone, so it follows whatever
    // network_set_config option 1 last chose. The lock keeps other holders of SocketMutex from
    // seeing the temporary value.
    const bool before = settings.asyncConnect;
    if (async) settings.asyncConnect = true;
    // Only a raw, blocking connect on a socket that is not a WebSocket calls Connect directly. The
    // other combinations go through ConnectWrap, whose last argument asks for the handshake and is
    // false for raw sockets.
    const int32_t connected = raw && !async && !IsWebSocket(*socket)
                                  ? socket->Connect(host.c_str(), port)
                                  : socket->ConnectWrap(host.c_str(), port, !raw);
    settings.asyncConnect = before;
    // The two forms report differently. For slot 5, a non-blocking connect gives 5 when the call
    // returned 0 or more and -1 otherwise, whereas the blocking form passes the connect result on
    // unchanged.
    if (async)
        SetReal(result, connected >= 0 ? index : -1);
    else
        SetReal(result, connected);
}

void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ConnectBuiltin(result, argc, args, "network_connect", false, false);
}

void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ConnectBuiltin(result, argc, args, "network_connect_raw", true, false);
}

void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ConnectBuiltin(result, argc, args, "network_connect_async", false, true);
}

void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ConnectBuiltin(result, argc, args, "network_connect_raw_async", true, true);
}

void F_NetworkSendPacket(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_send_packet");
    SetReal(result, -1);
    SocketLock lock(SocketMutex());
    NetSocket* socket = ClientSocketOf("network_send_packet", GetArgInt32(args, 0));
    if (socket == nullptr) return;
    // Mixing raw and framed calls only causes a console warning; the packet is still sent.
    if (IsStreamKind(socket->type) && socket->raw)
        DebugConsole->Output("WARNING: network_send_packet() called on RAW socket - you appear to be mixing "
                             "raw/non-raw APIs.\n");
    IBuffer* buffer = BufferArg(args, 1);
    if (buffer == nullptr) return;
    const int32_t size = SendSize(buffer, GetArgInt32(args, 2));
    if (size < 0) return;
    // WebSocket types leave here through their own send path and never reach SendPacket.
    if (IsWebSocket(*socket)) {
        SetReal(result, socket->SendWebSocket(buffer->GetData(), size, true, false));
        return;
    }
    SetReal(result, socket->SendPacket(buffer->GetData(), size));
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefuseInLiveWallpaper("network_send_raw");
    SetReal(result, -1);
    // The options argument is a pair of bits: 1 asks for binary and 2 for text, and leaving it out
    // means 0. Having both set gives 3, which is tested ahead of the range check to get its own
    // message. After these two tests only 0, 1 and 2 remain.
    const int32_t options = argc >= 4 ? GetArgInt32(args, 3) : 0;
    if (options == 3) {
        RaiseRuntimeError(
            "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options > 3 || options < 0) {
        RaiseRuntimeError("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    SocketLock lock(SocketMutex());
    NetSocket* socket = ClientSocketOf("network_send_raw", GetArgInt32(args, 0));
    if (socket == nullptr) return;
    if (IsStreamKind(socket->type) && !socket->raw)
        DebugConsole->Output("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing "
                             "raw/non-raw APIs.\n");
    IBuffer* buffer = BufferArg(args, 1);
    if (buffer == nullptr) return;
    if (IsWebSocket(*socket)) {
        const int32_t size = SendSize(buffer, GetArgInt32(args, 2));
        // Only the text bit is passed on, so options 0 and 1 have the same effect on a WebSocket:
        // both send with the text flag off.
        if (size >= 0)
            SetReal(result, socket->SendWebSocket(buffer->GetData(), size, false, (options & 2) != 0));
        return;
    }
    // From here on the socket is not a WebSocket, where neither option has a meaning, so anything
    // but 0 is an error and nothing is sent.
    if ((options & 1) != 0) {
        RaiseRuntimeError(
            "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        return;
    }
    if ((options & 2) != 0) {
        RaiseRuntimeError(
            "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        return;
    }
    const int32_t size = SendSize(buffer, GetArgInt32(args, 2));
    if (size < 0) return;
    SetReal(result, socket->SendBytes(buffer->GetData(), size));
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_send_broadcast");
    SetReal(result, -1);
    SocketLock lock(SocketMutex());
    IBuffer* buffer = BufferArg(args, 2);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer ID");
        return;
    }
    const int32_t index = GetArgInt32(args, 0);
    // A server slot is accepted as well and broadcasts through its listening socket, provided that
    // socket is not a stream kind.
    NetSocket* socket = SocketOrListenerOf(index);
    if (socket == nullptr) {
        DebugConsole->Output("network_send_broadcast - invalid socket ID specified (%d)\n", index);
        return;
    }
    if (IsStreamKind(socket->type)) {
        DebugConsole->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    const int32_t size = SendSize(buffer, GetArgInt32(args, 3));
    if (size < 0) return;
    const int32_t sent = socket->SendBroadcast(GetArgInt32(args, 1), buffer->GetData(), size);
    // On success the script gets the clamped size, not the value SendBroadcast returned. Asking
    // for 150 bytes from a 100-byte buffer therefore reports 100, while a negative send result is
    // passed on as it is.
    SetReal(result, sent < 0 ? sent : size);
}

// Shared by the framed and raw UDP built-ins. A bad slot, a missing buffer or a negative size ends
// the call quietly with -1, without the console line or runtime error that the broadcast built-in
// gives.
void SendUdp(RValue& result, const RValue* args, bool framed) {
    SetReal(result, -1);
    SocketLock lock(SocketMutex());
    const int32_t slot = GetArgInt32(args, 0);
    NetSocket* socket = SocketOrListenerOf(slot);
    IBuffer* buffer = BufferArg(args, 3);
    if (socket == nullptr || buffer == nullptr) return;
    const int32_t size = SendSize(buffer, GetArgInt32(args, 4));
    if (size < 0) return;
    const std::string host = GetArgString(args, 1);
    // The reliable path is addressed by slot number, so it is taken only when the slot holds this
    // very socket and not when the socket is a server's listener. The entry can be used without a
    // null test because the socket was just found through it under the same lock. Raw sends skip
    // this path even on a reliable socket.
    if (framed && socket->reliable && GetUsedSocketEntry(slot)->socket == socket) {
        SetReal(result, RelySendPayload(slot, host.c_str(), GetArgInt32(args, 2), buffer->GetData(), size));
        return;
    }
    SetReal(result, socket->SendFramed(host.c_str(), GetArgInt32(args, 2), buffer->GetData(), size, framed));
}

void F_NetworkSendUdp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_send_udp");
    SendUdp(result, args, true);
}

void F_NetworkSendUdpRaw(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_send_udp_raw");
    SendUdp(result, args, false);
}

void F_NetworkResolve(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_resolve");
    const std::string host = GetArgString(args, 0);
    SocketLock lock(SocketMutex());
    SetStringValue(&result, ResolveHostToText(host.c_str()).c_str());
}

void F_NetworkDestroy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_destroy");
    SetUndefined(result);
    FreeSocketIndex(GetArgInt32(args, 0));
}

void F_NetworkSetTimeout(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("network_set_timeout");
    SetReal(result, 0);
    SocketLock lock(SocketMutex());
    NetSocket* socket = SocketOrListenerOf(GetArgInt32(args, 0));
    // A slot that yields no socket leaves the result at the 0 set above, so the script gets no
    // error for a bad index.
    if (socket != nullptr) SetReal(result, socket->SetTimeouts(GetArgInt32(args, 1), GetArgInt32(args, 2)));
}

void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefuseInLiveWallpaper("network_set_config");
    SetReal(result, 0);
    SocketLock lock(SocketMutex());
    // With no arguments the option becomes -1, which falls through to the unknown parameter error.
    // Options 0 and 1 change the global settings and return before any slot is looked up; options
    // 2 to 7 take a slot number as the second argument.
    const int32_t option = argc > 0 ? GetArgInt32(args, 0) : -1;
    NetworkSettings& settings = GetNetworkSettings();
    if (option == 0) {
        settings.connectTimeoutMs = GetArgInt32(args, 1);
        return;
    }
    if (option == 1) {
        settings.asyncConnect = GetArgBool(args, 1);
        return;
    }
    if (option < 2 || option > 7) {
        RaiseRuntimeError("network_set_config : unknown parameter");
        SetReal(result, -1);
        return;
    }
    SocketTableEntry* entry = GetUsedSocketEntry(GetArgInt32(args, 1));
    if (entry == nullptr) return;
    NetSocket* socket = entry->socket != nullptr ? entry->socket : entry->server->listening;
    switch (option) {
    case 2:
    case 3:
        // Reliable mode belongs to a single socket, so server slots are turned away. Past this
        // test the entry has no server, which means the pointer is the slot's own socket. Option 2
        // switches the flag on and option 3 switches it off; framed UDP sends read it on each
        // call.
        if (entry->server != nullptr) {
            RaiseRuntimeError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                          : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        socket->reliable = option == 2;
        break;
    case 4:
        // This also applies to a server's listener. The result stays 0 unless SetZeroLinger
        // reports a failure.
        if (socket != nullptr && socket->SetZeroLinger() != 0) SetReal(result, -1);
        break;
    case 5:
        if (entry->server != nullptr) {
            RaiseRuntimeError("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        // Leaving out the third argument clears a protocol that was set earlier.
        socket->wsProtocol = argc > 2 ? GetArgString(args, 2) : "";
        break;
    default:
        // Only options 6 and 7 get here, because the range check above has removed the rest: 6
        // passes true and 7 passes false.
        if (socket != nullptr) socket->SetMulticast(option == 6);
        break;
    }
}

// Maps script names to handlers. Handlers with optional arguments test argc themselves before
// reading them, as network_send_raw does for its fourth and network_set_config for its third, so a
// change to a row's count has to be matched against what the handler reads.
constexpr BuiltinRow kNetworkRows[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, -1},
};

} // namespace

constexpr BuiltinRows kNetworkBuiltins{kNetworkRows};

// The socket table is reset before the built-ins are registered, so scripts start with a fresh
// table. Calling this again while sockets are open would reset the table beneath them.
void RegisterNetworkFunctions() {
    ResetSocketTable();
    RegisterBuiltinRows(kNetworkBuiltins);
}
