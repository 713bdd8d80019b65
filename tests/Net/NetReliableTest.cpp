// Reliable UDP between a table socket and a plain UDP peer on 127.0.0.1: the
// header and checksum on the wire, duplicates, damaged and short datagrams,
// acknowledgement and resend timing on a clock the test moves, and the
// bounds on what a sender can make the layer keep.
#include "Net/NetReliable.h"
#include "../Data/DsMapTestSupport.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Events/AsyncRequests.h"
#include "Net/NetSocket.h"
#include "Net/NetworkBuiltins.h"
#include "Net/SocketTable.h"
#include "NetworkTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Runs a reliable UDP socket from the socket table against a plain peer whose datagrams are built
// by hand. SetUp makes the layer read its time from TestClock, so acknowledgements and resends
// fall due when a test advances the microsecond count below and calls ProcessReliable. Receive
// takes in what the peer sent and reports the event sizes, while Drain collects what the layer
// sent back. Checksums are computed here bit by bit, separately from the layer's own code.
int64_t g_now = 0;
int64_t TestClock() {
    return g_now;
}

// The checksum as the wire defines it, bit by bit.
uint32_t BitwiseCrc(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0);
    }
    // Returned without the final inversion of the usual CRC-32, so it is the complement of what
    // zlib's crc32 gives. Zero bytes of input give 0xFFFFFFFF.
    return crc;
}

// Lays out the checksum in bytes 0 to 3, the type in byte 4, three zero bytes, the id in bytes 8
// to 11 and the body from 12. A body of "abc" gives 15 bytes.
std::vector<uint8_t> Datagram(uint8_t type, uint32_t id, const std::string& body) {
    std::vector<uint8_t> d(12 + body.size());
    d[4] = type;
    WriteWireWord(d.data() + 8, id);
    std::memcpy(d.data() + 12, body.data(), body.size());
    // Written last because it covers everything from byte 4 on; a later change to type, id or body
    // needs a new checksum.
    WriteWireWord(d.data(), BitwiseCrc(d.data() + 4, d.size() - 4));
    return d;
}

// The body is four bytes per acknowledged id, so {40, 41} gives 12 + 8 = 20 bytes. The first
// argument is the list's own id, which is subject to the duplicate check like a payload's.
std::vector<uint8_t> AckList(uint32_t id, std::initializer_list<uint32_t> ids) {
    std::string body;
    for (const uint32_t acked : ids) {
        uint8_t word[4];
        WriteWireWord(word, acked);
        body.append(reinterpret_cast<const char*>(word), 4);
    }
    return Datagram(kRelyAcks, id, body);
}

// A UDP socket on 127.0.0.1 at a port the kernel picks.
struct Peer {
    Peer() {
        handle = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays zero, which makes bind choose a free one; getsockname then reads it back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Peer() { close(handle); }
    void SendTo(int32_t toPort, const std::vector<uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        sendto(handle, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The datagrams waiting (after a short wait for the first).
    std::vector<std::vector<uint8_t>> Drain() const {
        std::vector<std::vector<uint8_t>> got;
        pollfd entry{handle, POLLIN, 0};
        // Waits up to 200 ms for the first datagram and 20 ms for each further one, so an empty
        // result means that nothing came within 200 ms.
        while (poll(&entry, 1, got.empty() ? 200 : 20) > 0) {
            // Larger than any UDP datagram can be, so recv never cuts one short.
            std::vector<uint8_t> bytes(70000);
            const ssize_t n = recv(handle, bytes.data(), bytes.size(), 0);
            if (n < 0) break;
            bytes.resize(static_cast<size_t>(n));
            got.push_back(bytes);
        }
        return got;
    }
    int handle = -1;
    int32_t port = 0;
};

class NetReliableTest : public network_test::NetworkTableTest {
protected:
    void SetUp() override {
        NetworkTableTest::SetUp();
        g_now = 1000000;
        // Must be in place before anything is sent or received, or times from the real clock would
        // mix with g_now.
        GetReliableState().clock = TestClock;
        RValueHolder result;
        CallBuiltin(result, "network_create_socket_ext", {Real(1), Real(0)});
        m_slot = static_cast<int32_t>(RValueToReal(&result));
        ASSERT_EQ(m_slot, 0);
        CallBuiltin(result, "network_set_config", {Real(2), Real(m_slot)});
        m_socket = GetUsedSocketEntry(m_slot)->socket;
        ASSERT_TRUE(m_socket->reliable);
        // The IPv6 address has room for either family, and the port sits at the same offset in
        // both, so it can be read this way.
        sockaddr_in6 address{};
        socklen_t length = sizeof address;
        getsockname(m_socket->handle, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin6_port);
    }

    // Sends the bytes 0, 1, 2 and so on, wrapping after 255, and returns the builtin's result,
    // which counts the payload without the 12-byte header.
    double SendUdp(int32_t toPort, int32_t size) {
        const int32_t index = CreateBuffer(size, 0, 1);
        for (int32_t i = 0; i < size; ++i)
            static_cast<uint8_t*>(GetBufferByIndex(index)->GetData())[i] = static_cast<uint8_t>(i);
        RValueHolder result;
        CallBuiltin(result, "network_send_udp",
                    {Real(m_slot), Str("127.0.0.1"), Real(toPort),
                     Ref(static_cast<int32_t>(kRefTypeBuffer), index), Real(size)});
        return RValueToReal(&result);
    }

    // Reads what arrived and returns the sizes of the data events posted.
    static std::vector<int32_t> Receive(NetSocket* socket) {
        pollfd entry{socket->handle, POLLIN, 0};
        poll(&entry, 1, 200);
        // The poll returns at the first datagram; this pause lets the rest of a burst arrive
        // before the ReceiveUDP call.
        usleep(20000);
        socket->ReceiveUDP();
        // Static because the dispatch callback captures nothing and could not reach a local
        // vector. It is cleared on each call.
        static std::vector<int32_t> sizes;
        sizes.clear();
        DispatchAsyncEvents([](int32_t, int32_t map) {
            sizes.push_back(static_cast<int32_t>(ds_test::MapNumber(map, "size")));
        });
        return sizes;
    }

    int32_t m_slot = -1;
    NetSocket* m_socket = nullptr;
    int32_t m_port = 0;
};

TEST_F(NetReliableTest, AHundredByteSendCarriesTheHeaderIdAndChecksum) {
    Peer peer;
    EXPECT_EQ(SendUdp(peer.port, 100), 100);
    EXPECT_EQ(SendUdp(peer.port, 3), 3);
    const auto got = peer.Drain();
    ASSERT_EQ(got.size(), 2u);
    const std::vector<uint8_t>& d = got[0];
    ASSERT_EQ(d.size(), 112u);
    EXPECT_EQ(d[4], 1);
    EXPECT_EQ(d[5] | d[6] | d[7], 0);
    EXPECT_EQ(ReadWireWord(d.data() + 8), 1u);
    EXPECT_EQ(ReadWireWord(d.data()), BitwiseCrc(d.data() + 4, d.size() - 4));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(d[12 + static_cast<size_t>(i)], i);
    // The counter is process-wide and counts every reliable datagram.
    EXPECT_EQ(ReadWireWord(got[1].data() + 8), 2u);
    // Both stay queued, since the peer never acknowledges them.
    EXPECT_EQ(GetReliableState().resends.size(), 2u);
}

TEST_F(NetReliableTest, DuplicatesDamagedShortAndUnknownDatagramsAreDropped) {
    Peer peer;
    CaptureConsole console;
    const auto first = Datagram(kRelyPayload, 7, "abc");
    peer.SendTo(m_port, first);
    peer.SendTo(m_port, first);
    auto damaged = Datagram(kRelyPayload, 8, "xyz");
    // Flips a bit in the second body byte after the checksum was made, so the two no longer match.
    damaged[13] ^= 0x40;
    peer.SendTo(m_port, damaged);
    peer.SendTo(m_port, {1, 2, 3, 4, 5});             // shorter than any header
    auto shortReliable = Datagram(kRelyPlain, 0, ""); // 12 bytes of type 0
    shortReliable.resize(10);                         // type 1 cut below its id
    shortReliable[4] = kRelyPayload;
    // The checksum is redone over the six bytes left after it, so the datagram is rejected for its
    // length and not for its checksum.
    WriteWireWord(shortReliable.data(), BitwiseCrc(shortReliable.data() + 4, 6));
    peer.SendTo(m_port, shortReliable);
    peer.SendTo(m_port, Datagram(9, 9, "q"));
    auto plain = Datagram(kRelyPlain, 0, "");
    // Type 0 carries no id, so its body starts at byte 8; with "hi" the datagram is 10 bytes long.
    plain.resize(8);
    plain.insert(plain.end(), {'h', 'i'});
    WriteWireWord(plain.data(), BitwiseCrc(plain.data() + 4, plain.size() - 4));
    peer.SendTo(m_port, plain);
    // Of the seven datagrams just two post events: the first "abc" with 3 bytes and the plain "hi"
    // with 2.
    EXPECT_EQ(Receive(m_socket), (std::vector<int32_t>{3, 2}));
    const std::string expectedDuplicate =
        "Already received packet 7 from 127.0.0.1:" + std::to_string(peer.port) + "\n";
    EXPECT_NE(console.text.find(expectedDuplicate), std::string::npos) << console.text;
    EXPECT_NE(console.text.find("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(peer.port) +
                                " does not match, discarding!\n"),
              std::string::npos);
    EXPECT_NE(console.text.find("(unknown type).  discarding!"), std::string::npos);
    EXPECT_NE(console.text.find("(too short)"), std::string::npos);
}

TEST_F(NetReliableTest, AcknowledgementsGoOutAfterMoreThanASecond) {
    Peer peer;
    peer.SendTo(m_port, Datagram(kRelyPayload, 40, "a"));
    peer.SendTo(m_port, Datagram(kRelyPayload, 41, "b"));
    EXPECT_EQ(Receive(m_socket).size(), 2u);
    g_now += 1000000; // exactly one second: not more
    ProcessReliable();
    EXPECT_TRUE(peer.Drain().empty());
    g_now += 1000;
    ProcessReliable();
    const auto got = peer.Drain();
    ASSERT_EQ(got.size(), 1u);
    // One list covers both payloads in order of arrival. It carries id 1 as the first reliable
    // datagram this side sends.
    EXPECT_EQ(got[0], AckList(1, {40, 41}));
    // Nothing new: no list, however long.
    g_now += 5000000;
    ProcessReliable();
    // The list itself waits for the peer's acknowledgement: resent once.
    const auto again = peer.Drain();
    // Five seconds is past the resend wait of three, so the old list goes out again; a single
    // datagram shows that no new list was made.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], got[0]);
}

TEST_F(NetReliableTest, UnacknowledgedDatagramsAreResentOnePerStepUntilAcknowledged) {
    Peer peer;
    SendUdp(peer.port, 4); // id 1
    SendUdp(peer.port, 5); // id 2
    EXPECT_EQ(peer.Drain().size(), 2u);
    // Exactly three seconds is not yet due; the extra millisecond below makes both datagrams due
    // together.
    g_now += 3000000;
    ProcessReliable();
    EXPECT_TRUE(peer.Drain().empty());
    g_now += 1000;
    ProcessReliable();
    auto got = peer.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ReadWireWord(got[0].data() + 8), 1u);
    ProcessReliable();
    got = peer.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ReadWireWord(got[0].data() + 8), 2u);
    // The clock has not moved since the two resends and each restarted its own wait, so nothing is
    // due.
    ProcessReliable();
    EXPECT_TRUE(peer.Drain().empty());
    // The peer acknowledges id 1 (its list is itself recorded for acknowledgement).
    peer.SendTo(m_port, AckList(900, {1}));
    // An acknowledgement list is used up by the layer and posts no data event.
    EXPECT_TRUE(Receive(m_socket).empty());
    ASSERT_EQ(GetReliableState().resends.size(), 1u);
    EXPECT_EQ(GetReliableState().resends.front().id, 2u);
    // A repeated list is a duplicate and removes nothing more.
    CaptureConsole console;
    // The body differs but the id is again 900, so the list is dropped before its contents count
    // and id 2 stays queued.
    peer.SendTo(m_port, AckList(900, {2}));
    Receive(m_socket);
    EXPECT_NE(console.text.find("Already received packet 900"), std::string::npos);
    EXPECT_EQ(GetReliableState().resends.size(), 1u);
}

TEST_F(NetReliableTest, AFullRingIsAcknowledgedAtOnce) {
    Peer peer;
    // Sends ids 1001 to 1253, one short of the 254 that trigger a list. The clock stands still, so
    // time cannot trigger it either.
    for (uint32_t id = 1; id <= 253; ++id) {
        peer.SendTo(m_port, Datagram(kRelyPayload, 1000 + id, "x"));
        if (id % 50 == 0) Receive(m_socket); // within what the system socket buffers
    }
    Receive(m_socket);
    EXPECT_TRUE(peer.Drain().empty());
    peer.SendTo(m_port, Datagram(kRelyPayload, 1254, "x"));
    Receive(m_socket);
    const auto got = peer.Drain();
    ASSERT_EQ(got.size(), 1u);
    // 12 + 4 * 254 = 1028 bytes, with the first id at offset 12 and the last at 12 + 4 * 253 =
    // 1024.
    EXPECT_EQ(got[0].size(), 12u + 4 * 254);
    EXPECT_EQ(ReadWireWord(got[0].data() + 12), 1001u);
    EXPECT_EQ(ReadWireWord(got[0].data() + 12 + 4 * 253), 1254u);
    // The ring still remembers ids already acknowledged.
    CaptureConsole console;
    peer.SendTo(m_port, Datagram(kRelyPayload, 1100, "x"));
    EXPECT_TRUE(Receive(m_socket).empty());
}

TEST_F(NetReliableTest, ResendsAndPeerRecordsAreBounded) {
    Peer peer;
    SendUdp(peer.port, 4);
    peer.Drain();
    for (int i = 0; i < kRelyMaxResends; ++i) {
        // 3.1 seconds is just over the resend wait, so each round sends the datagram exactly once.
        g_now += 3100000;
        ProcessReliable();
        ASSERT_EQ(peer.Drain().size(), 1u) << i;
    }
    // With the resends used up, the next time it falls due it is removed from the queue instead of
    // sent.
    g_now += 3100000;
    ProcessReliable();
    EXPECT_TRUE(peer.Drain().empty());
    EXPECT_TRUE(GetReliableState().resends.empty());

    // A peer heard once, acknowledged, then silent is forgotten.
    peer.SendTo(m_port, Datagram(kRelyPayload, 5, "x"));
    Receive(m_socket);
    ASSERT_EQ(GetReliableState().peers.size(), 1u);
    // Long enough for the acknowledgement to fall due, but the peer's record must outlive it until
    // the idle time has passed too.
    g_now += 1100000;
    ProcessReliable();
    EXPECT_EQ(GetReliableState().peers.size(), 1u);
    g_now += kRelyPeerIdleMicros;
    ProcessReliable();
    EXPECT_TRUE(GetReliableState().peers.empty());

    // A freed socket's waiting datagrams go with it.
    const size_t waiting = GetReliableState().resends.size();
    // Compared with the count before and not with 1, because the acknowledgement list sent above
    // may still be waiting.
    SendUdp(peer.port, 4);
    EXPECT_EQ(GetReliableState().resends.size(), waiting + 1);
    FreeSocketIndex(m_slot);
    EXPECT_TRUE(GetReliableState().resends.empty());
}

} // namespace
