// Engine packets over loopback TCP: 20,000 packets of 64 bytes, and 4,000 of
// 16 KB, from a runner client socket to a runner server in the socket table,
// each sent the way network_send_packet sends it (header and payload in one
// send) and received the way the network pass receives it (the server's
// poll, the stream read, the reassembly, a new buffer and a data event's map
// for every packet, dispatched by the asynchronous-event pass, which frees
// both). The peer is the kernel's limit: a plain pair of loopback TCP
// sockets doing the same writes and reads in C, cutting the same headers off
// without building anything per packet.
//
// Both sides send in batches that fit the socket buffers (the sends block),
// read everything of a batch before the next, and are timed by the same
// clock. Both must receive the same bytes: each payload carries its packet's number,
// and each side sums what it received (count, bytes and a sum of words). One peer sample is taken just before
// each of ours, so both meet the same load.
//
// Goal: at least 0.8x the plain sockets' throughput (ratio = peer time / own time).
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/RValue.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Net/NetServer.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Shape {
    int32_t size;
    int32_t packets;
    int32_t batch;
};
constexpr Shape kShapes[] = {{64, 20000, 256}, {16384, 4000, 8}};
constexpr int32_t kIterations = 5;

// What a side received: packets, bytes and a checksum over them.
struct Received {
    int64_t packets = 0;
    int64_t bytes = 0;
    uint64_t sum = 0;
    void Add(const uint8_t* data, int32_t size) {
        ++packets;
        bytes += size;
        // Whole words, then the bytes left; cheap next to the transfer.
        int32_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, data + i, 8);
            sum += word;
        }
        for (; i < size; ++i)
            sum += static_cast<uint64_t>(data[i]) << (8 * (i % 8));
    }
    bool operator==(const Received& other) const {
        return packets == other.packets && bytes == other.bytes && sum == other.sum;
    }
};

// The payload of packet `index`: a fixed pattern whose first word is the
// packet's number.
void FillPayload(std::vector<uint8_t>* payload, int32_t index) {
    if ((*payload)[payload->size() - 1] == 0)
        for (size_t i = 4; i < payload->size(); ++i)
            (*payload)[i] = static_cast<uint8_t>(i * 7 + 1) | 1;
    WriteWireWord(payload->data(), static_cast<uint32_t>(index));
}

Received Expected(const Shape& shape) {
    Received expected;
    std::vector<uint8_t> payload(static_cast<size_t>(shape.size));
    for (int32_t i = 0; i < shape.packets; ++i) {
        FillPayload(&payload, i);
        expected.Add(payload.data(), shape.size);
    }
    return expected;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A loopback TCP connection of plain sockets, of the kind the runner's are
// (IPv6 with IPv4 mapped, to 127.0.0.1): {sender, receiver}.
bool PlainPair(int* sender, int* receiver) {
    const int listener = socket(AF_INET6, SOCK_STREAM, 0);
    const int off = 0;
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return false;
    }
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    *sender = socket(AF_INET6, SOCK_STREAM, 0);
    setsockopt(*sender, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    const int on = 1;
    setsockopt(*sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const bool connected = connect(*sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    *receiver = connected ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    return *receiver >= 0;
}

double RunPlain(const Shape& shape, Received* received) {
    int sender = -1;
    int receiver = -1;
    *received = Received{};
    if (!PlainPair(&sender, &receiver)) return -1;
    std::vector<uint8_t> message(12 + static_cast<size_t>(shape.size));
    std::vector<uint8_t> payload(static_cast<size_t>(shape.size));
    std::vector<uint8_t> in(256 * 1024);
    size_t have = 0;
    const double start = Seconds();
    for (int32_t first = 0; first < shape.packets; first += shape.batch) {
        const int32_t last = std::min(shape.packets, first + shape.batch);
        for (int32_t i = first; i < last; ++i) {
            FillPayload(&payload, i);
            WriteWireWord(message.data(), kPacketMagic);
            WriteWireWord(message.data() + 4, 12);
            WriteWireWord(message.data() + 8, static_cast<uint32_t>(shape.size));
            std::memcpy(message.data() + 12, payload.data(), payload.size());
            if (send(sender, message.data(), message.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(message.size()))
                return -1;
        }
        while (received->packets < last) {
            const ssize_t n = recv(receiver, in.data() + have, in.size() - have, 0);
            if (n <= 0) return -1;
            have += static_cast<size_t>(n);
            size_t at = 0;
            while (have - at >= 12) {
                const auto size = static_cast<int32_t>(ReadWireWord(in.data() + at + 8));
                if (have - at < 12 + static_cast<size_t>(size)) break;
                received->Add(in.data() + at + 12, size);
                at += 12 + static_cast<size_t>(size);
            }
            std::memmove(in.data(), in.data() + at, have - at);
            have -= at;
        }
    }
    const double seconds = Seconds() - start;
    close(sender);
    close(receiver);
    return seconds;
}

Received g_received;

void CountPacket(int32_t eventType, int32_t mapIndex) {
    if (eventType != kAsyncNetworkingEvent) return;
    CDS_Map* map = GetDsMapByIndex(mapIndex);
    if (map == nullptr) return;
    RValueHolder key;
    CreateStringValue(&key, "buffer");
    const DsMapEntry* entry = map->FindEntry(&key);
    if (entry == nullptr) return;
    const IBuffer* buffer = GetBufferByIndex(static_cast<int32_t>(entry->value.v64 & 0xFFFFFFFF));
    if (buffer != nullptr) g_received.Add(buffer->GetData(), buffer->GetUsedSize());
}

// A runner server and a client connected to it with the handshake, in the
// socket table; the client socket, or null.
NetSocket* ConnectOurs() {
    const int32_t serverSlot = AllocSocketIndex();
    auto* server = new NetServer(false);
    if (server->Init(0, 0, 1) != 0) {
        delete server;
        FreeSocketIndex(serverSlot);
        return nullptr;
    }
    server->SetId(serverSlot);
    GetSocketEntry(serverSlot)->server = server;
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    getsockname(server->listening->handle, reinterpret_cast<sockaddr*>(&bound), &length);
    const int32_t clientSlot = AllocSocketIndex();
    auto* client = new NetSocket(0);
    client->id = static_cast<uint32_t>(clientSlot);
    client->AllocReceiveBuffer(64 * 1024);
    GetSocketEntry(clientSlot)->socket = client;
    if (client->ConnectWrap("127.0.0.1", ntohs(bound.sin6_port), true) != 0) return nullptr;
    // The server's connect event once the login arrives.
    while (server->clients.empty() || server->clients[0]->state != 2)
        ProcessNetworking();
    DispatchAsyncEvents(&CountPacket);
    return client;
}

double RunOurs(const Shape& shape, Received* received) {
    NetSocket* client = ConnectOurs();
    *received = Received{};
    if (client == nullptr) {
        FreeAllSockets();
        return -1;
    }
    g_received = Received{};
    std::vector<uint8_t> payload(static_cast<size_t>(shape.size));
    const double start = Seconds();
    for (int32_t first = 0; first < shape.packets; first += shape.batch) {
        const int32_t last = std::min(shape.packets, first + shape.batch);
        for (int32_t i = first; i < last; ++i) {
            FillPayload(&payload, i);
            if (client->SendPacket(payload.data(), shape.size) != shape.size + 12) {
                FreeAllSockets();
                return -1;
            }
        }
        while (g_received.packets < last) {
            ProcessNetworking();
            DispatchAsyncEvents(&CountPacket);
        }
    }
    const double seconds = Seconds() - start;
    *received = g_received;
    FreeAllSockets();
    return seconds;
}

std::vector<double> g_plainSamples[std::size(kShapes)];

void Counters(benchmark::State& state, const Shape& shape) {
    const double packets = static_cast<double>(shape.packets) * static_cast<double>(state.iterations());
    state.counters["packets_per_s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(packets * shape.size / 1e6, benchmark::Counter::kIsRate);
}

void PacketsOurs(benchmark::State& state, size_t which) {
    const Shape& shape = kShapes[which];
    const Received expected = Expected(shape);
    // The runner's allocator as the runner starts it (its small-block caches
    // ready), so that the buffers and maps of the events come from where
    // they come from in a game.
    MemoryManager_InitLock();
    std::vector<double>& plainSamples = g_plainSamples[which];
    plainSamples.clear();
    Received ours;
    Received theirs;
    RunOurs(shape, &ours); // warm: the buffers grow to their sizes
    for (auto _ : state) {
        const double plainSeconds = RunPlain(shape, &theirs);
        if (plainSeconds < 0 || !(theirs == expected)) {
            state.SkipWithError("the plain sockets did not receive the packets");
            return;
        }
        plainSamples.push_back(plainSeconds);
        const double seconds = RunOurs(shape, &ours);
        if (seconds < 0 || !(ours == expected)) {
            state.SkipWithError("the runner's server did not receive the packets");
            return;
        }
        state.SetIterationTime(seconds);
    }
    Counters(state, shape);
}

void PacketsPlain(benchmark::State& state, size_t which) {
    const std::vector<double>& samples = g_plainSamples[which];
    if (samples.empty()) {
        state.SkipWithError("no samples (the own row did not run)");
        return;
    }
    state.SetLabel("goal: ratio >= 0.80x");
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
    Counters(state, kShapes[which]);
}

[[maybe_unused]] const bool kRegistered = [] {
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        const std::string size = std::to_string(kShapes[i].size);
        benchmark::RegisterBenchmark(("NetPackets/NetSocket/" + size).c_str(),
                                     [i](benchmark::State& state) { PacketsOurs(state, i); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kIterations);
        benchmark::RegisterBenchmark(("NetPackets/plain_sockets/" + size).c_str(),
                                     [i](benchmark::State& state) { PacketsPlain(state, i); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kIterations);
    }
    return true;
}();

} // namespace
