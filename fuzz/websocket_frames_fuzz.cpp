// Fuzz target: the WebSocket frame reader fed by a peer. The input is a mode
// byte (bit 0: the peer is a client, whose frames must be masked) and a list
// of chunks (a length byte, then that many bytes), each one read as it
// would arrive. Every payload handed out lies inside the reader's range or
// its own buffers and is within the message limit, and the bytes kept for
// the next read never exceed one frame's header and payload.
#include "FuzzSupport.h"
#include "Net/NetWebSocket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size < 1) return 0;
    WebSocketReader reader((data[0] & 1) != 0);
    size_t at = 1;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        std::vector<uint8_t> chunk(data + at, data + at + take);
        at += take;
        uint8_t* begin = chunk.data();
        uint8_t* end = begin + chunk.size();
        for (int guard = 0; guard < 100000; ++guard) {
            const uint8_t* payload = nullptr;
            size_t got = 0;
            bool text = false;
            const WsRead kind = reader.Next(&begin, &end, &payload, &got, &text);
            if (kind == WsRead::Message || kind == WsRead::Ping) {
                if (got > kMaxWebSocketMessage) __builtin_trap();
                // Touch every byte handed out (the sanitizers see a stray read).
                volatile uint8_t sum = 0;
                for (size_t i = 0; i < got; ++i)
                    sum = static_cast<uint8_t>(sum + payload[i]);
                continue;
            }
            if (kind == WsRead::Refused) reader.Clear();
            break;
        }
        if (reader.LeftoverCount() > kMaxWebSocketMessage + 14) __builtin_trap();
    }
    return 0;
}
