// Fuzz target: the engine packet reader fed by a raw peer. The input is a
// mode byte and a list of chunks (a length byte, then that many bytes); a
// peer writes each chunk into one end of a local stream socket pair and the
// reader reads the other end as a table socket does once a step, cutting
// what arrived into packets and posting a data event for each. The mode
// chooses a plain socket or a server's client awaiting its login block, raw
// or framed. No read goes outside the bytes received, the leftover never
// holds more than one packet of the largest size, and a connection the
// reader drops keeps nothing for later.
#include "Base/BufferTable.h"
#include "Events/AsyncRequests.h"
#include "FuzzSupport.h"
#include "Net/NetServer.h"
#include "Net/NetSocket.h"
#include "Objects/Events.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size < 1) return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    NetServer server(false);
    {
        NetSocket reader(pair[0], 0, false);
        reader.AllocReceiveBuffer(64);
        if ((data[0] & 1) != 0) {
            // A server's client before its login: the first 16 bytes are the
            // login block, read without the server's own handling.
            reader.server = &server;
            reader.state = 1;
        }
        reader.raw = (data[0] & 2) != 0;
        size_t at = 1;
        while (at < size) {
            const size_t length = data[at++];
            const size_t take = length < size - at ? length : size - at;
            if (take > 0 && write(pair[1], data + at, take) != static_cast<ssize_t>(take)) break;
            at += take;
            const int before = reader.handle;
            reader.ReceiveStream(nullptr);
            if (before >= 0 && reader.handle < 0 && reader.leftoverCount != 0) __builtin_trap();
            if (reader.leftoverCount > static_cast<size_t>(kMaxPacketPayload) + kDebuggerHeaderSize)
                __builtin_trap();
            if (reader.handle < 0) break;
        }
        if (AsyncEvent_PendingCount() < 0) __builtin_trap();
        reader.server = nullptr;
    }
    close(pair[1]);
    Events_ResetState();
    DeleteAllBuffers();
    return 0;
}
