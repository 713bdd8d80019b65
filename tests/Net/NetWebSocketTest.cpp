// WebSocket framing and the type 6 server: the accept value, built frames,
// the frame reader (masking, lengths, fragments, control frames, limits),
// the URL rules, and a server's clients over 127.0.0.1 (the upgrade answers
// and refusals, a fragmented text message as one event, ping and pong).
#include "Net/NetWebSocket.h"
#include "../Data/DsMapTestSupport.h"
#include "Base/BufferTable.h"
#include "Events/AsyncRequests.h"
#include "Net/NetServer.h"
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

// Checks WebSocket code at two levels. The frame tests build bytes with ClientFrame and push them
// through a WebSocketReader by way of ReadAll, without a socket. The server tests create a type 6
// server through the built-ins and talk to it over plain TCP, comparing raw bytes, console text
// and queued events. Server and clients share one thread, so the server moves on just when
// ProcessNetworking runs, which Pump and Receive do for the tests. StartServer has to come before
// Connect, since it sets the port.
const uint8_t kMask[4] = {0x37, 0xFA, 0x21, 0x3D};

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A frame as a client sends it: masked, FIN as given.
std::vector<uint8_t> ClientFrame(int opcode, const std::string& payload, bool fin = true) {
    std::vector<uint8_t> frame;
    // A mask makes this the client form of a frame: the four mask bytes go before the payload, and
    // the payload is XORed with them.
    AppendWebSocketFrame(frame, opcode, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                         kMask);
    // FIN is the top bit of the first byte, so a text frame's 0x81 becomes 0x01. Length, mask and
    // payload stay as they were built.
    if (!fin) frame[0] &= 0x7F;
    return frame;
}

// One outcome of Next. The payload is copied into a string because the pointer Next hands out may
// lead into the chunk, which ends with its loop round.
struct Read {
    WsRead kind;
    std::string payload;
    bool text = false;
};

// Every outcome of reading the chunks one after another, as reads arrive.
std::vector<Read> ReadAll(WebSocketReader& reader, const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<Read> reads;
    // Takes each chunk by value: Next receives writable pointers, and the callers compare or reuse
    // their frames afterwards.
    for (std::vector<uint8_t> chunk : chunks) {
        uint8_t* begin = chunk.data();
        uint8_t* end = begin + chunk.size();
        // One chunk can hold several frames, so Next is asked again until it wants more bytes. A
        // partly read frame or message lives on in the reader, which is why the same reader serves
        // all the chunks.
        for (;;) {
            const uint8_t* payload = nullptr;
            size_t size = 0;
            bool text = false;
            const WsRead kind = reader.Next(&begin, &end, &payload, &size, &text);
            if (kind == WsRead::NeedMore) break;
            // A null payload becomes an empty string, whatever the size says.
            reads.push_back(
                {kind, std::string(reinterpret_cast<const char*>(payload), payload ? size : 0), text});
            // Close, Unknown and Refused give up the rest of this chunk, but the outer loop still
            // feeds the chunks after it. Tests that expect one such outcome therefore put it in
            // the last chunk.
            if (kind != WsRead::Message && kind != WsRead::Ping) break;
        }
    }
    return reads;
}

TEST(WebSocketFramesTest, TheAcceptValueOfTheStandardsExampleKey) {
    EXPECT_EQ(WebSocketAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFramesTest, BuiltFramesAreUnmaskedWithTheShortestLengthForm) {
    // The head is the full expected header; the payload must follow it directly, as no mask is
    // used here.
    struct Case {
        size_t size;
        bool text;
        std::vector<uint8_t> head;
    };
    // The sizes sit on both sides of the two switches in length form: 125 is the last to fit in
    // the second byte, 126 the first to need two more bytes, 65535 the last of those and 65536 the
    // first to need eight. The first byte is 0x81 for text and 0x82 for binary.
    const Case cases[] = {
        {0, true, {0x81, 0}},
        {125, false, {0x82, 125}},
        {126, true, {0x81, 126, 0, 126}},
        {65535, false, {0x82, 126, 0xFF, 0xFF}},
        {65536, false, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> payload(c.size, 'p');
        // A first call with no buffer and capacity 0 fails but reports the size needed, for
        // example 4 + 126 = 130 for the 126-byte payload.
        size_t capacity = 0;
        EXPECT_FALSE(BuildWebSocketFrame(nullptr, &capacity, payload.data(), c.size, c.text));
        EXPECT_EQ(capacity, c.head.size() + c.size);
        // Three spare bytes show that a successful call lowers the capacity to the frame's real
        // size: 133 goes in and 130 comes back for the 126-byte payload.
        std::vector<uint8_t> frame(capacity + 3);
        capacity = frame.size();
        ASSERT_TRUE(BuildWebSocketFrame(frame.data(), &capacity, payload.data(), c.size, c.text));
        EXPECT_EQ(capacity, c.head.size() + c.size) << c.size;
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), frame.begin())) << c.size;
        EXPECT_TRUE(
            std::equal(payload.begin(), payload.end(), frame.begin() + static_cast<long>(c.head.size())));
    }
}

TEST(WebSocketFramesTest, AMasked300ByteFrameUsesTheSixteenBitLengthAndIsUnmasked) {
    std::string payload;
    for (int i = 0; i < 300; ++i)
        payload += static_cast<char>('a' + i % 26);
    const std::vector<uint8_t> frame = ClientFrame(kWsBinary, payload);
    // Two fixed bytes, two of extended length, four of mask and 300 of payload make 308.
    ASSERT_EQ(frame.size(), 2u + 2 + 4 + 300);
    EXPECT_EQ(frame[1], 0x80 | 126);
    // The length is in network byte order: 1 << 8 | 44 gives 300. The shift binds tighter than the
    // OR, so no brackets are needed.
    EXPECT_EQ(frame[2] << 8 | frame[3], 300);
    // The payload starts at offset 8, after the 2 + 2 + 4 header bytes, and must differ from the
    // plain text there. Without this, a builder and a reader that both skip masking would pass.
    EXPECT_NE(std::memcmp(frame.data() + 8, payload.data(), 300), 0);
    // True makes the reader a server's, which expects masked frames.
    WebSocketReader reader(true);
    const auto reads = ReadAll(reader, {frame});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].kind, WsRead::Message);
    EXPECT_EQ(reads[0].payload, payload);
    EXPECT_FALSE(reads[0].text);
}

TEST(WebSocketFramesTest, FragmentsControlFramesAndSplitReads) {
    WebSocketReader reader(true);
    // A text message in three frames, a ping among them, then a binary one
    // whose bytes arrive over two reads (split inside the extended length).
    std::vector<uint8_t> first = ClientFrame(kWsText, "one ", false);
    const auto ping = ClientFrame(kWsPing, "are you there");
    const auto second = ClientFrame(kWsContinuation, "two ", false);
    const auto third = ClientFrame(kWsContinuation, "three");
    const auto pong = ClientFrame(kWsPong, "ignored");
    std::vector<uint8_t> whole = first;
    for (const auto* part : {&ping, &second, &third, &pong})
        whole.insert(whole.end(), part->begin(), part->end());
    // 200 bytes are past 125, so this header has the 16-bit length. Cutting after three bytes
    // leaves the reader with the high length byte but not the low one.
    const auto big = ClientFrame(kWsBinary, std::string(200, 'b'));
    const std::vector<uint8_t> bigHead(big.begin(), big.begin() + 3);
    const std::vector<uint8_t> bigRest(big.begin() + 3, big.end());
    const auto reads = ReadAll(reader, {whole, bigHead, bigRest});
    // Seven frames and pieces give three outcomes. The ping comes out before the text message that
    // began ahead of it, because that message is complete only with its third frame; the pong is
    // swallowed.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].kind, WsRead::Ping);
    EXPECT_EQ(reads[0].payload, "are you there");
    EXPECT_EQ(reads[1].kind, WsRead::Message);
    EXPECT_EQ(reads[1].payload, "one two three");
    // The continuation frames carry no type of their own, so text or binary has to be remembered
    // from the first frame.
    EXPECT_TRUE(reads[1].text);
    EXPECT_EQ(reads[2].kind, WsRead::Message);
    EXPECT_EQ(reads[2].payload, std::string(200, 'b'));
    EXPECT_FALSE(reads[2].text);
    EXPECT_EQ(reader.LeftoverCount(), 0u);
}

TEST(WebSocketFramesTest, CloseUnknownAndRefusedFrames) {
    {
        WebSocketReader reader(true);
        // The close payload is a big-endian code: 0x03E9 is 1001.
        const auto reads = ReadAll(reader, {ClientFrame(kWsClose, std::string("\x03\xE9", 2))});
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].kind, WsRead::Close);
        EXPECT_EQ(reader.closeCode, 1001);
    }
    {
        WebSocketReader reader(true);
        auto frame = ClientFrame(kWsBinary, "x");
        // 0x83 is FIN with opcode 3, which is none of the opcodes used for data or control frames
        // here.
        frame[0] = 0x83;
        // The extra byte shows that unknownLeft counts everything from the bad header to the end
        // of the read, not just that frame: 2 + 4 + 1 + 1 = 8.
        frame.push_back(0);
        EXPECT_EQ(ReadAll(reader, {frame})[0].kind, WsRead::Unknown);
        EXPECT_EQ(reader.unknownOpcode, 3);
        EXPECT_EQ(reader.unknownHeader, 0x83);
        EXPECT_EQ(reader.unknownLeft, static_cast<int64_t>(frame.size()));
    }
    // A client's frame must be masked; a server's must not be.
    std::vector<uint8_t> unmasked;
    AppendWebSocketFrame(unmasked, kWsText, reinterpret_cast<const uint8_t*>("hi"), 2, nullptr);
    WebSocketReader server(true);
    EXPECT_EQ(ReadAll(server, {unmasked})[0].kind, WsRead::Refused);
    // The same unmasked bytes are refused by a server's reader and accepted by a client's, so the
    // rule depends on the constructor argument alone.
    WebSocketReader client(false);
    EXPECT_EQ(ReadAll(client, {unmasked})[0].payload, "hi");
    EXPECT_EQ(ReadAll(client, {ClientFrame(kWsText, "hi")})[0].kind, WsRead::Refused);
    // A frame announcing more than the limit is refused before any of it is kept.
    const std::vector<uint8_t> huge = {0x82, 0xFF, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    // The header announces 0x7FFFFFFF bytes, about two billion, and no payload follows. The
    // refusal must therefore come from the header, without waiting for or reserving that much.
    WebSocketReader limited(true);
    EXPECT_EQ(ReadAll(limited, {huge})[0].kind, WsRead::Refused);
    EXPECT_EQ(limited.LeftoverCount(), 0u);
    // So is a message whose parts add up to more.
    WebSocketReader parts(true);
    // A text frame without FIN, whose 64-bit length is 0x800000. The mask is all zero, so the body
    // can be appended as it is. The length is written out while the body follows
    // kMaxWebSocketMessage, so both must change together if the limit does.
    std::vector<uint8_t> head = {0x01, 0xFF, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> body(kMaxWebSocketMessage / 2, 0);
    head.insert(head.end(), body.begin(), body.end());
    std::vector<uint8_t> more = head;
    // A first byte of 0x00 is a continuation with more to come; 0x80 below is the final one. Each
    // part alone is within the limit, but three halves make one and a half times it, so the check
    // has to be on the running sum.
    more[0] = 0x00;
    std::vector<uint8_t> last = more;
    last[0] = 0x80;
    const auto reads = ReadAll(parts, {head, more, last});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].kind, WsRead::Refused);
}

TEST(WebSocketFramesTest, UrlRules) {
    struct Case {
        const char* text;
        bool secureDefault;
        bool parses;
        int32_t secure;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"wss://h/", false, true, 1, "h", 443, "/"},
        {"h:9000", false, true, 0, "h", 9000, "/"},
        {"ws://example.org:8080/chat?room=1", true, true, 0, "example.org", 8080, "/chat?room=1"},
        {"ws:///h", false, true, 0, "h", 80, "/"},
        {"h", true, true, 1, "h", 443, "/"},
        {"127.0.0.1:65535/x", false, true, 0, "127.0.0.1", 65535, "/x"},
        {"http://h/", false, false, 0, "", 0, ""},
        {"WS://h/", false, false, 0, "", 0, ""},
        {"ws://:80/", false, false, 0, "", 0, ""},
        {"", false, false, 0, "", 0, ""},
        {"h:99999", false, false, 0, "", 0, ""},
        {"h:", false, false, 0, "", 0, ""},
        {"h:80x", false, false, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        WebSocketURL url;
        ASSERT_EQ(ParseWebSocketURL(c.text, c.secureDefault, &url), c.parses) << c.text;
        // The fields are not compared after a refusal, so nothing is promised about their contents
        // then.
        if (!c.parses) continue;
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
}

// A type 6 server of the table and raw TCP clients on 127.0.0.1.
class WebSocketServerTest : public network_test::NetworkTableTest {
protected:
    int32_t StartServer(bool raw) {
        // The kernel picks a free port: bind one, free it, hand it over.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port asks the kernel for a free one, and getsockname can tell which it was
        // only after the bind.
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The probe must be closed first, because the server binds the same port.
        close(probe);
        RValueHolder result;
        CallBuiltin(result, raw ? "network_create_server_raw" : "network_create_server",
                    {Real(6), Real(m_port), Real(4)});
        return static_cast<int32_t>(RValueToReal(&result));
    }

    int Connect() const {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(m_port));
        // The kernel completes the connection from the listening queue, so this succeeds before
        // the server has run a pass to accept it.
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // A two-second limit keeps a recv from blocking the test without end.
        timeval tv{2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return c;
    }

    // Runs the network pass until the client's bytes have been read.
    static void Pump(int times = 10) {
        // The short sleep gives loopback data time to arrive between passes; the default ten
        // passes take about 50 ms.
        for (int i = 0; i < times; ++i) {
            ProcessNetworking();
            usleep(5000);
        }
    }

    static std::string Receive(int c, size_t atLeast) {
        std::string got;
        char chunk[4096];
        // Runs the server and reads in turn until enough bytes are there. The 400 rounds, each at
        // most about 25 ms of waiting, bound a failing test to some ten seconds. The result can be
        // longer than asked for, as a recv takes what is there.
        for (int round = 0; round < 400 && got.size() < atLeast; ++round) {
            Pump(1);
            pollfd entry{c, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            const ssize_t n = recv(c, chunk, sizeof chunk, 0);
            // A close by the server ends the loop with what came before it, so an empty result is
            // how the tests see a drop without an answer.
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    }

    static void Send(int c, const std::vector<uint8_t>& bytes) {
        // ASSERT_EQ needs a void function and leaves just this helper, so the calling test runs on
        // after a failure.
        ASSERT_EQ(send(c, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

    // Each header passed in must end in its own line break; the last one added here makes the
    // blank line that ends the request.
    static std::string Request(const std::string& headers) {
        return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    }

    int32_t m_port = 0;
};

TEST_F(WebSocketServerTest, TheUpgradeIsAnsweredAndTheGreetingFollowsAsABinaryMessage) {
    ASSERT_EQ(StartServer(false), 0);
    const int c = Connect();
    CaptureConsole console;
    Send(c, Bytes(Request("Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")));
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    // 0x12 is the greeting's length, 18, and has to agree with kGreetingSize. The text is taken by
    // size, since it includes its terminating zero.
    const std::string greeting = std::string("\x82\x12") + std::string(kGreetingText, kGreetingSize);
    EXPECT_EQ(Receive(c, answer.size() + greeting.size()), answer + greeting);
    EXPECT_NE(console.text.find("WebSocket handshake completed, switching to WS protocol."),
              std::string::npos);
    // The login inside a message is acknowledged inside one; then a connect event.
    uint8_t login[kLoginSize] = {};
    // The login is three words: two fixed ones and the block's own size.
    WriteWireWord(login, kLoginWordA);
    WriteWireWord(login + 4, kLoginWordB);
    WriteWireWord(login + 8, kLoginSize);
    Send(c, ClientFrame(kWsBinary, std::string(reinterpret_cast<char*>(login), kLoginSize)));
    const std::string ack = Receive(c, 2 + kAckSize);
    ASSERT_EQ(ack.size(), 2u + kAckSize);
    EXPECT_EQ(static_cast<uint8_t>(ack[0]), 0x82);
    EXPECT_EQ(ReadWireWord(reinterpret_cast<const uint8_t*>(ack.data()) + 2), kAckWordA);
    // Static because the handler is a lambda without captures, which cannot reach ordinary locals.
    // Cleared so that a repeated run starts empty.
    static std::vector<double> types;
    types.clear();
    DispatchAsyncEvents([](int32_t, int32_t map) { types.push_back(ds_test::MapNumber(map, "type")); });
    EXPECT_EQ(types, std::vector<double>{1});
    close(c);
}

TEST_F(WebSocketServerTest, BadUpgradeRequestsDropTheClientWithTheirReason) {
    // A raw server sends no greeting, so anything a client received here would be an answer to its
    // request.
    ASSERT_EQ(StartServer(true), 0);
    // Each request breaks one rule and must be reported with that reason. The lower-case "upgrade"
    // counts as not sent, so header names are compared with their case.
    const struct {
        std::string request;
        const char* reason;
    } cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
        {Request("upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\n"),
         "'Upgrade' was not sent"},
        {Request("Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\n"),
         "'Upgrade' is not 'websocket'"},
        {Request("Upgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Key: x\r\n"),
         "'Connection' does not contain 'Upgrade'"},
        {Request("Upgrade: websocket\r\nSec-WebSocket-Key: x\r\n"), "'Connection' was not sent"},
        {Request("Upgrade: websocket\r\nConnection: Upgrade\r\n"), "'Sec-WebSocket-Key' was not sent"},
    };
    for (const auto& c : cases) {
        const int client = Connect();
        CaptureConsole console;
        Send(client, Bytes(c.request));
        EXPECT_EQ(Receive(client, 1), "") << c.reason; // closed without an answer
        EXPECT_NE(console.text.find(std::string("WS handshake failed (") + c.reason + ")."),
                  std::string::npos)
            << console.text;
        // Just the POST case begins with P; its console text also shows the request, with the
        // characters set apart by spaces.
        if (c.request[0] == 'P') {
            EXPECT_NE(console.text.find("Request data: P O S T"), std::string::npos);
        }
        close(client);
    }
    // Clients that fail the upgrade leave no trace for scripts: no event was queued and the
    // server's list is empty again, while the server itself served all the cases.
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_TRUE(GetUsedSocketEntry(0)->server->clients.empty());
}

TEST_F(WebSocketServerTest, AThreeFrameTextMessageIsOneEventAndPingsAreAnswered) {
    ASSERT_EQ(StartServer(true), 0);
    const int c = Connect();
    // The request arrives in two pieces.
    const std::string request =
        Request("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\n");
    // The first 20 bytes are exactly the request line with its line break. The pump between the
    // sends makes the server read them alone, so it has to keep them until the rest arrives.
    Send(c, Bytes(request.substr(0, 20)));
    Pump();
    Send(c, Bytes(request.substr(20)));
    const std::string answer = Receive(c, 1);
    ASSERT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    // The ping and the three text frames go out in one send, so the server must cut several frames
    // from one read.
    std::vector<uint8_t> bytes = ClientFrame(kWsPing, "echo me");
    for (const auto& part : {ClientFrame(kWsText, "al", false), ClientFrame(kWsContinuation, "pha", false),
                             ClientFrame(kWsContinuation, "bet")})
        bytes.insert(bytes.end(), part.begin(), part.end());
    Send(c, bytes);
    const std::string pong = Receive(c, 9);
    // 0x8A is a final pong and 7 its payload length, 9 bytes in all. The literals stay apart
    // because the "ec" of "echo" would be read as more digits of the hex escape.
    EXPECT_EQ(pong, std::string("\x8A\x07") + "echo me");
    Pump();
    static std::vector<std::vector<double>> events;
    events.clear();
    DispatchAsyncEvents([](int32_t, int32_t map) {
        events.push_back({ds_test::MapNumber(map, "type"), ds_test::MapNumber(map, "size"),
                          ds_test::MapNumber(map, "message_type")});
    });
    ASSERT_EQ(events.size(), 2u);
    // On a raw server the upgrade alone brings the connect event, with no login needed.
    EXPECT_EQ(events[0], (std::vector<double>{1, -99, -99}));
    // The fragments have 2, 3 and 3 bytes, so a single data event of size 8 shows they were joined
    // first.
    EXPECT_EQ(events[1], (std::vector<double>{3, 8, 2}));
    // An unmasked frame from a client ends its connection.
    CaptureConsole console;
    std::vector<uint8_t> unmasked;
    AppendWebSocketFrame(unmasked, kWsBinary, reinterpret_cast<const uint8_t*>("x"), 1, nullptr);
    Send(c, unmasked);
    EXPECT_EQ(Receive(c, 1), "");
    EXPECT_NE(console.text.find("unmasked frame from a client"), std::string::npos) << console.text;
    close(c);
}

TEST_F(WebSocketServerTest, AClientSocketRefusesAUrlThatDoesNotParse) {
    RValueHolder result;
    CallBuiltin(result, "network_create_socket", {Real(6)});
    ASSERT_EQ(RValueToReal(&result), 0);
    CaptureConsole console;
    // The URL goes in as the host argument. Its scheme is refused while parsing, so the call
    // returns -1 with a console line and raises no error.
    CallBuiltin(result, "network_connect_raw", {Real(0), Str("ftp://h/"), Real(0)});
    EXPECT_EQ(RValueToReal(&result), -1);
    EXPECT_NE(console.text.find("Unable to parse WebSocket URL 'ftp://h/'\n"), std::string::npos);
}

} // namespace
