// The network built-ins' limits and refusals, the send size against the
// buffer's size, the packet reassembly on received bytes, and the handshake
// time-out with long time-outs. Sockets talk to 127.0.0.1 only.
#include "Net/NetworkBuiltins.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Net/NetServer.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "NetworkTestSupport.h"
#include "Objects/Events.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Calls the network built-ins by name and checks their results, raised errors and console text,
// then tests NetSocket's packet cutting and handshake timing directly. The fixture's tests go
// through Call, which separates a raised error from a returned -1, and use real loopback peers
// where bytes must travel. The framing tests need no connection: Header and Framed build the
// bytes, and Reassemble feeds them to ExtractPacket read by read. Those tests set socket fields by
// hand to reach the state they need.
class NetworkBuiltinsTest : public network_test::NetworkTableTest {
protected:
    // The number result, with the error raised if any.
    double Call(const char* name, std::initializer_list<RValue*> args, std::string* raised = nullptr) {
        RValueHolder result;
        // RaisedBy gives the error's text, or an empty string when the call returned normally.
        const std::string error = RaisedBy([&] { CallBuiltin(result, name, args); });
        // A caller that passes a string wants to look at the error itself; for the others an error
        // fails the test.
        if (raised != nullptr)
            *raised = error;
        else
            EXPECT_EQ(error, "") << name;
        // The holder is still undefined if the error came before a result was set. -999 cannot be
        // mistaken for a slot number or for the -1 of a refused call.
        if ((result.kind & KIND_MASK) == VALUE_UNDEFINED) return -999; // raised before a result
        return RValueToReal(&result);
    }

    // Makes a buffer of exactly the text's length, without its terminating zero, and returns the
    // reference a script would pass.
    RValue* BufferOf(const char* bytes) {
        const auto size = static_cast<int32_t>(std::strlen(bytes));
        const int32_t index = CreateBuffer(size, 0, 1);
        std::memcpy(GetBufferByIndex(index)->GetData(), bytes, static_cast<size_t>(size));
        return Ref(static_cast<int32_t>(kRefTypeBuffer), index);
    }
};

// A listening TCP socket on 127.0.0.1 at a port the kernel picks.
struct Listener {
    explicit Listener(int backlog = 4) {
        handle = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is zero here, so the kernel picks one; it is read back with getsockname below,
        // which has to follow the bind.
        bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(handle, backlog);
        socklen_t length = sizeof address;
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(handle); }
    int handle;
    int port;
};

TEST_F(NetworkBuiltinsTest, LimitsAndBadArgumentsRaiseTheirErrors) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    // Several rows pass a plain number where a host or a buffer belongs. That works because the
    // limit, option or index is checked before those arguments are used. Client counts are tested
    // just outside both ends: 0 and 1015.
    const Case cases[] = {
        {"network_create_socket", {2}, "Error: Bluetooth not yet implemented"},
        {"network_create_socket_ext", {2, 0}, "Error: Bluetooth not yet implemented"},
        {"network_create_server", {2, 0, 1}, "Error: Bluetooth not yet implemented"},
        {"network_create_server", {7, 0, 1}, "Error: WSS not yet implemented"},
        {"network_create_server",
         {0, 0, 1015},
         "Maximum number of clients for server must be less than 1014 on this platform"},
        {"network_create_server_raw",
         {0, 0, 0},
         "Maximum number of clients for server cannot be less than 1"},
        {"network_set_config", {99, 0}, "network_set_config : unknown parameter"},
        {"network_send_raw",
         {0, 0, 1, 3},
         "Invalid combined use of network_send_binary and network_send_text"},
        {"network_send_raw", {0, 0, 1, 4}, "network_send_raw() - Invalid 'options' parameter"},
        {"network_connect", {-1, 0, 80}, "Illegal socket index"},
        {"network_connect_async", {-3, 0, 80}, "Illegal socket index"},
        {"network_connect", {0, 0}, "Illegal argument count"},
    };
    for (const Case& c : cases) {
        std::vector<RValue*> args;
        for (const double value : c.args)
            args.push_back(Real(value));
        // The arguments are built at run time, so they go in as a span instead of the initializer
        // list that Call takes.
        RValueHolder result;
        const std::string raised = RaisedBy(
            [&] { CallBuiltin(result, c.name, std::span<RValue* const>(args.data(), args.size())); });
        // Looks for the text within the error, as a raised message can have more around it.
        EXPECT_NE(raised.find(c.error), std::string::npos) << c.name << ": " << raised;
    }
}

TEST_F(NetworkBuiltinsTest, TheTableHolds1024SlotsAndAFreedSlotIsTakenAgain) {
    // Slots are handed out from the lowest up, so the result equals the loop counter until the
    // table is full.
    for (int i = 0; i < kSocketTableSize; ++i)
        ASSERT_EQ(Call("network_create_socket", {Real(0)}), i);
    std::string raised;
    // A full table raises an error and does not return -1.
    Call("network_create_socket", {Real(0)}, &raised);
    EXPECT_NE(raised.find("Cannot allocate any more sockets"), std::string::npos) << raised;
    RValueHolder none;
    EXPECT_EQ(RaisedBy([&] { CallBuiltin(none, "network_destroy", {Real(500)}); }), "");
    // Slot 500 is the one free place, so getting it back shows that the search covers the middle
    // of the table and not just its end.
    EXPECT_EQ(Call("network_create_socket", {Real(0)}), 500);
}

TEST_F(NetworkBuiltinsTest, AServerTakes1014ClientsAndBroadcastNeedsUdp) {
    // 1014 is the highest client count accepted; 1015 is refused in the limits test above.
    EXPECT_EQ(Call("network_create_server", {Real(0), Real(0), Real(1014)}), 0);
    EXPECT_EQ(Call("network_create_socket", {Real(0)}), 1);
    CaptureConsole console;
    // Slot 1 holds a TCP socket: it exists but has the wrong type. Slot 5 below is empty and gets
    // a different message, though both calls return -1.
    EXPECT_EQ(Call("network_send_broadcast", {Real(1), Real(9), BufferOf("abc"), Real(3)}), -1);
    EXPECT_NE(console.text.find("can only send broadcast on UDP sockets"), std::string::npos);
    EXPECT_EQ(Call("network_send_broadcast", {Real(5), Real(9), BufferOf("abc"), Real(3)}), -1);
    EXPECT_NE(console.text.find("network_send_broadcast - invalid socket ID specified (5)"),
              std::string::npos);
}

TEST_F(NetworkBuiltinsTest, ConnectsAndSendsRefuseSlotsWithoutASocketOfTheirOwn) {
    ASSERT_EQ(Call("network_create_server", {Real(0), Real(0), Real(1)}), 0);
    RValue* buffer = BufferOf("abcd");
    CaptureConsole console;
    // Four kinds of unusable slot: 0 holds a server, 5 is empty, 1024 is the first past the table
    // and 5000 is far outside it. Since Call is given no error string, it also checks that these
    // refusals raise nothing.
    for (const double slot : {0.0, 5.0, 1024.0, 5000.0}) {
        EXPECT_EQ(Call("network_connect", {Real(slot), Str("127.0.0.1"), Real(9)}), -1) << slot;
        EXPECT_EQ(Call("network_connect_raw", {Real(slot), Str("127.0.0.1"), Real(9)}), -1) << slot;
        EXPECT_EQ(Call("network_connect_async", {Real(slot), Str("127.0.0.1"), Real(9)}), -1) << slot;
        EXPECT_EQ(Call("network_send_packet", {Real(slot), buffer, Real(4)}), -1) << slot;
        EXPECT_EQ(Call("network_send_raw", {Real(slot), buffer, Real(4)}), -1) << slot;
    }
    EXPECT_NE(console.text.find("network_connect - invalid socket ID specified (1024)"), std::string::npos);
}

TEST_F(NetworkBuiltinsTest, SendsNeverReadPastTheBuffer) {
    Listener listener;
    ASSERT_EQ(Call("network_create_socket", {Real(0)}), 0);
    ASSERT_EQ(Call("network_connect_raw", {Real(0), Str("127.0.0.1"), Real(listener.port)}), 0);
    // The peer is a plain descriptor, so the test sees the very bytes that were sent.
    const int peer = accept(listener.handle, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    RValue* buffer = BufferOf("wxyz");
    CaptureConsole console;
    // The requested 100000 is cut to the buffer's 4 bytes, and the result is the count really
    // sent.
    EXPECT_EQ(Call("network_send_raw", {Real(0), buffer, Real(100000)}), 4);
    // The packet form puts a 12-byte header before the 4 payload bytes, so it reports 16. On a
    // socket connected raw it still sends, with a note on the console.
    EXPECT_EQ(Call("network_send_packet", {Real(0), buffer, Real(100000)}), 16);
    EXPECT_EQ(Call("network_send_raw", {Real(0), buffer, Real(-1)}), -1);
    EXPECT_NE(console.text.find("called on RAW socket"), std::string::npos);
    uint8_t got[32] = {};
    size_t have = 0;
    // TCP may deliver the two sends in any pieces, so the loop collects all 4 + 16 bytes before
    // comparing.
    while (have < 20) {
        const ssize_t n = recv(peer, got + have, sizeof got - have, 0);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    // The raw bytes, then three little-endian words: the magic 0xDEADC0DE, the header size 12 and
    // the payload size 4, followed by the payload. The size is the clipped one, not the 100000
    // asked for.
    const uint8_t expected[20] = {'w', 'x', 'y', 'z', 0xDE, 0xC0, 0xAD, 0xDE, 12,  0,
                                  0,   0,   4,   0,   0,    0,    'w',  'x',  'y', 'z'};
    EXPECT_EQ(std::memcmp(got, expected, 20), 0);
    close(peer);
}

TEST_F(NetworkBuiltinsTest, ANegativeConnectTimeOutDoesNotWaitWithoutEnd) {
    // A listener whose queue is full leaves further connects unanswered.
    Listener listener(0);
    // This connection is never accepted, so it fills the listener's queue and the next connect
    // gets no reply.
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.port));
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Parameter 0 is the connect time-out. With -1 the connect below must still end and report a
    // time-out; a wait without limit would hang the test.
    Call("network_set_config", {Real(0), Real(-1)});
    ASSERT_EQ(Call("network_create_socket", {Real(0)}), 0);
    CaptureConsole console;
    EXPECT_EQ(Call("network_connect_raw", {Real(0), Str("127.0.0.1"), Real(listener.port)}), -1);
    EXPECT_NE(console.text.find("failed (timeout)"), std::string::npos) << console.text;
    close(filler);
}

// A loopback TCP connection to the port (blocking; -1 when it fails).
int ConnectTo(int port) {
    const int handle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The handle is closed on failure too, so the caller has nothing to release when it gets -1.
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(handle);
        return -1;
    }
    return handle;
}

TEST_F(NetworkBuiltinsTest, AClientWhoseGreetingCannotBeSentGivesItsSlotAndPlaceBack) {
    // With room for one client, a place that was not given back would make the second connection
    // fail.
    ASSERT_EQ(Call("network_create_server", {Real(0), Real(0), Real(1)}), 0);
    NetServer* server = GetSocketEntry(0)->server;
    // The server was created with port 0, so the real port is read from its listening socket. The
    // IPv6 structure has room for either address family, and the port lies at the same offset in
    // both.
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    getsockname(server->listening->handle, reinterpret_cast<sockaddr*>(&bound), &length);
    const int port = ntohs(bound.sin6_port);
    // Reset before the server accepts it: the greeting's send fails.
    const int reset = ConnectTo(port);
    ASSERT_GE(reset, 0);
    // Lingering with a time of zero makes close send a reset instead of an orderly end, so the
    // server finds a dead connection when it accepts it.
    const linger abort{1, 0};
    setsockopt(reset, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(reset);
    CaptureConsole console;
    ProcessNetworking();
    EXPECT_NE(console.text.find("send error"), std::string::npos) << console.text;
    // Both records must be undone: the entry in the server's client list and the slot in the
    // socket table, which would have been 1.
    EXPECT_TRUE(server->clients.empty());
    EXPECT_EQ(GetUsedSocketEntry(1), nullptr);
    // The next client is greeted, not refused as past the maximum.
    const int next = ConnectTo(port);
    ASSERT_GE(next, 0);
    ProcessNetworking();
    char greeting[kGreetingSize] = {};
    // MSG_WAITALL waits for the whole greeting. The size includes the terminating zero, which the
    // string comparison below relies on.
    EXPECT_EQ(recv(next, greeting, sizeof greeting, MSG_WAITALL), kGreetingSize);
    EXPECT_STREQ(greeting, kGreetingText);
    EXPECT_EQ(server->clients.size(), 1u);
    close(next);
}

// Three wire words: magic, header size and payload size. The size is signed so that tests can
// write a negative one; -5 goes out as 0xFFFFFFFB.
std::vector<uint8_t> Header(uint32_t magic, uint32_t headerSize, int32_t size) {
    std::vector<uint8_t> bytes(12);
    WriteWireWord(bytes.data(), magic);
    WriteWireWord(bytes.data() + 4, headerSize);
    WriteWireWord(bytes.data() + 8, static_cast<uint32_t>(size));
    return bytes;
}

// A well-formed packet: the size word counts the payload alone, so "ab" gives 12 + 2 = 14 bytes.
std::vector<uint8_t> Framed(const std::string& payload) {
    const std::vector<uint8_t> header = Header(kPacketMagic, 12, static_cast<int32_t>(payload.size()));
    std::vector<uint8_t> bytes(header.size() + payload.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Feeds the reads in turn; the packets handed out (as text) and whether the
// connection was dropped.
std::vector<std::string> Reassemble(NetSocket& socket, const std::vector<std::vector<uint8_t>>& reads,
                                    bool* dropped) {
    std::vector<std::string> packets;
    *dropped = false;
    for (const auto& read : reads) {
        const uint8_t* begin = read.data();
        const uint8_t* end = begin + read.size();
        // A read can complete several packets, so extraction repeats until no packet comes out.
        // Unfinished bytes are kept by the socket, which is why all reads of a case share one.
        for (;;) {
            const uint8_t* payload = nullptr;
            int32_t size = 0;
            const Extracted outcome = socket.ExtractPacket(&begin, &end, &payload, &size);
            // A drop is noted and ends this read, but later reads are still fed in.
            if (outcome == Extracted::Drop) *dropped = true;
            if (outcome != Extracted::Packet) break;
            packets.emplace_back(reinterpret_cast<const char*>(payload), static_cast<size_t>(size));
        }
    }
    return packets;
}

TEST(NetworkFramingTest, ReceivedBytesAreCutIntoPackets) {
    const std::vector<uint8_t> two = Join({Framed("ab"), Framed("cde")});
    const std::vector<uint8_t> split = Framed("split");
    // Unlike an ordinary packet, a debugger block's size word counts the header as well: 100 here
    // is the full length, header included, and the whole block is handed out.
    std::vector<uint8_t> block = Header(kDebuggerMagic, 44, 100);
    block.resize(100, 'd');
    struct Case {
        const char* what;
        int32_t type;
        std::vector<std::vector<uint8_t>> reads;
        std::vector<std::string> packets;
        bool dropped;
    };
    // The splits fall at 6, inside the header's second word, and at 14, after the header and "sp",
    // so that "lit" arrives together with the next packet. A bad size ends a stream (type 0),
    // where the next packet's start can't be found, but a datagram (type 1) has its own bounds and
    // is delivered whole.
    const Case cases[] = {
        {"two packets in one read", 0, {two}, {"ab", "cde"}, false},
        {"a header split across reads",
         0,
         {{split.begin(), split.begin() + 6}, {split.begin() + 6, split.end()}},
         {"split"},
         false},
        {"a payload split across reads with the next packet",
         0,
         {{split.begin(), split.begin() + 14}, Join({{split.begin() + 14, split.end()}, Framed("x")})},
         {"split", "x"},
         false},
        {"malformed bytes are dropped, later reads start afresh",
         0,
         {std::vector<uint8_t>(12, 'z'), Framed("ok")},
         {"ok"},
         false},
        {"a negative size drops the connection", 0, {Header(kPacketMagic, 12, -5)}, {}, true},
        {"an oversized size drops the connection",
         0,
         {Header(kPacketMagic, 12, kMaxPacketPayload + 1)},
         {},
         true},
        {"a debugger block goes on whole", 0, {block}, {std::string(block.begin(), block.end())}, false},
        {"a debugger block shorter than its 16-byte head drops",
         0,
         {Header(kDebuggerMagic, 44, 12)},
         {},
         true},
        {"a datagram without a header is delivered whole", 1, {{'a', 'b', 'c', 'd', 'e'}}, {"abcde"}, false},
        {"a framed datagram gives its payload", 1, {Framed("udp")}, {"udp"}, false},
        {"a datagram with a negative size is delivered whole",
         1,
         {Header(kPacketMagic, 12, -1)},
         {std::string("\xDE\xC0\xAD\xDE\x0C\0\0\0\xFF\xFF\xFF\xFF", 12)},
         false},
    };
    for (const Case& c : cases) {
        // Each case gets a new socket, so bytes left over from one cannot reach the next.
        NetSocket socket(c.type);
        bool dropped = false;
        runtime_test::CaptureConsole quiet;
        EXPECT_EQ(Reassemble(socket, c.reads, &dropped), c.packets) << c.what;
        EXPECT_EQ(dropped, c.dropped) << c.what;
    }
}

TEST(NetworkFramingTest, AServersClientTakesTheLoginBlockFirstThenPackets) {
    NetServer server(false);
    NetSocket client(0);
    client.server = &server;
    // In state 1 the client's bytes are taken as a 16-byte login block without a packet header; in
    // state 2 they are cut into packets.
    client.state = 1;
    const std::vector<uint8_t> login(16, 'L');
    bool dropped = false;
    // Ten of the sixteen bytes give nothing yet. They must be held, because the next read brings
    // just the other six.
    EXPECT_EQ(Reassemble(client, {{login.begin(), login.begin() + 10}}, &dropped),
              std::vector<std::string>{});
    std::vector<std::string> got = Reassemble(client, {{login.begin() + 10, login.end()}}, &dropped);
    EXPECT_EQ(got, std::vector<std::string>{std::string(16, 'L')});
    // The test moves the state on by hand, standing in for the handling of the login.
    client.state = 2;
    EXPECT_EQ(Reassemble(client, {Framed("after")}, &dropped), std::vector<std::string>{"after"});
    // The link to the server is cut before both objects are destroyed at the end of the test.
    client.server = nullptr;
}

TEST(NetworkFramingTest, HandshakeTimeOutsPastTwoBillionMicrosecondsDoNotOverflow) {
    int pair[2];
    // A local pair gives the socket an open handle on which nothing ever arrives, so the elapsed
    // time alone decides the outcome.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    runtime_test::CaptureConsole quiet;
    struct Case {
        int32_t timeoutMs;
        int32_t expected;
    };
    // 3,000,000 ms are 3,000,000,000 microseconds, past the 32-bit limit of 2,147,483,647. A
    // 32-bit product would wrap to a negative number and look long expired. With ten seconds gone,
    // the long time-outs must still be waiting (1) and the five-second one must have failed (0).
    for (const Case c : {Case{3'000'000, 1}, Case{2'147'483'647, 1}, Case{5'000, 0}}) {
        GetNetworkSettings().connectTimeoutMs = c.timeoutMs;
        NetSocket socket(0);
        socket.handle = pair[0];
        socket.handshakeStep = 1;
        socket.handshakeStepStart = NetworkNowMicros() - 10'000'000; // ten seconds ago
        EXPECT_EQ(socket.ProcessHandshake(), c.expected) << c.timeoutMs;
        // The pair's handle is taken back before the socket is destroyed, as the next round uses
        // it again and the test closes it at the end.
        socket.handle = -1;
    }
    // The settings are shared by the whole program and this test has no fixture, so it puts the
    // defaults back itself.
    GetNetworkSettings() = NetworkSettings{};
    close(pair[0]);
    close(pair[1]);
}

} // namespace
