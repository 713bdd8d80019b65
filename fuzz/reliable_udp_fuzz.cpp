// Fuzz target: the reliable UDP reader fed by any sender. The input is a
// list of datagrams (a length byte, then that many bytes; a length byte of
// 0 instead moves the clock on by the next byte in tenths of a second and
// runs the step's acknowledgements and resends). Datagrams that pass the
// checksum are the interesting ones, so every other one gets a correct
// checksum written over its first four bytes. The receiving slot holds no
// socket, so nothing is sent. A payload handed out lies inside its
// datagram, and the peer and resend lists stay within their bounds.
#include "Core/Codec.h"
#include "FuzzSupport.h"
#include "Net/NetReliable.h"
#include "Net/NetSocket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

int64_t g_now = 0;
int64_t FuzzClock() {
    return g_now;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    ReliableState& state = GetReliableState();
    state.Reset();
    state.clock = FuzzClock;
    g_now = 1;
    size_t at = 0;
    int count = 0;
    while (at < size) {
        const size_t length = data[at++];
        if (length == 0) {
            if (at < size) g_now += static_cast<int64_t>(data[at++]) * 100000;
            ProcessReliable();
            continue;
        }
        const size_t take = length < size - at ? length : size - at;
        std::vector<uint8_t> datagram(data + at, data + at + take);
        at += take;
        if ((count++ & 1) == 0 && datagram.size() >= 4)
            WriteWireWord(datagram.data(), RelyChecksum(datagram.data(), datagram.size()));
        // A few senders, so that peers are found again and created anew.
        const std::string sender = "127.0.0." + std::to_string(count % 3);
        int32_t payloadSize = -1;
        const uint8_t* payload = RelyUnpack(-1, datagram.data(), static_cast<int32_t>(datagram.size()),
                                            sender, 1000 + count % 2, &payloadSize);
        if (payload != nullptr && (payload < datagram.data() || payloadSize < 0 ||
                                   payload + payloadSize > datagram.data() + datagram.size()))
            __builtin_trap();
        if (state.peers.size() > kRelyMaxPeers || state.resends.size() > kRelyMaxWaiting) __builtin_trap();
    }
    state.Reset();
    return 0;
}
