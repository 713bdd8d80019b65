// The remote debugger link driven by a raw client over loopback: the
// client logs in with the engine handshake and sends request blocks; the
// test serves the link by polling it, as the frame does.
#include "Debug/DebugLink.h"
#include "Base/BufferTable.h"
#include "Base/DebugServicesNull.h"
#include "Core/Code.h"
#include "Core/Debugger.h"
#include "Core/ErrorReport.h"
#include "Core/Function.h"
#include "Core/Internal/VMExec.h"
#include "Core/ScriptMain.h"
#include "Core/Variable.h"
#include "Data/DSContainers.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "Debug/DebugWire.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/MainThread.h"
#include "QxAsm.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Objects/ObjectTestSupport.h"
#include "../Run/MiscTestSupport.h"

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

// Runs while the statics are initialised, so the thread is marked before a test starts. The comma
// expression only gives the call a value to store.
const bool g_markedMain = (MarkMainThread(), true);

using misc_test::ConsoleCapture;

using Bytes = std::vector<uint8_t>;

// Writes the low byte first: 0x11223344 goes out as 44 33 22 11.
void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The low word goes first, so the eight bytes together are little-endian too.
void Put64(Bytes& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
// The bits are copied with memcpy, so the value goes out unrounded and without a cast between
// pointer types.
void PutF64(Bytes& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Put64(out, bits);
}
// The length counts the closing zero: "expr" goes as 5, its four letters and a 0, nine bytes in
// all. An empty text is a length of 1 and a single 0.
void PutBlock(Bytes& out, const std::string& text) {
    Put32(out, static_cast<uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
// A word that does not fit in the bytes reads as 0 instead of failing. A test that expects 0 must
// therefore check the size of the reply as well. The memcpy allows offsets that are not multiples
// of 4, which replies with strings in them produce.
uint32_t Word(const Bytes& in, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= in.size()) std::memcpy(&v, in.data() + at, 4);
    return v;
}

// A request block {tag, 44, total size, command, payload}.
Bytes Request(uint32_t command, const Bytes& payload = {}) {
    Bytes block;
    Put32(block, kDebugTag);
    Put32(block, 44);
    // The size covers the 16 bytes of the head: a bare command announces 16, one with two payload
    // words 24.
    Put32(block, static_cast<uint32_t>(16 + payload.size()));
    Put32(block, command);
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

// Names resolve against the runtime's tables.
class RuntimeNames : public qxasm::Resolver {
public:
    // Built-in variables win over the others. A name that is not built in gets a slot if it has
    // none, so assembling a text can add to the runtime's variable table.
    int32_t Variable(const std::string& name, int32_t) override {
        const int32_t builtin = FindBuiltinVariable(name.c_str());
        return builtin >= 0 ? builtin : FindOrAddVariableSlot(name.c_str());
    }
    // The id starts at -1, which is what the assembler gets when the lookup stores nothing.
    int32_t Function(const std::string& name) override {
        int32_t id = -1;
        FindFunctionId(name.c_str(), &id);
        return id;
    }
};

// Wraps the text as a single script and returns the byte code of that one body. The at(0) throws
// if the assembler gave no body, so a test does not go on with empty code.
Bytes Assemble(const std::string& text) {
    RuntimeNames names;
    return qxasm::Assemble(".script watch\n" + text, names).bodies.at(0).code;
}

// An expression block over the code, with an optional variable reference.
Bytes Expression(const Bytes& code, const std::string& variable = "", uint32_t scope = 0) {
    // The order is the name, the code with its size, the variable references, then three empty
    // lists. The code bytes start at 4 + 5 + 4 = 13, an offset that the condition test relies on.
    Bytes block;
    PutBlock(block, "expr");
    Put32(block, static_cast<uint32_t>(code.size()));
    block.insert(block.end(), code.begin(), code.end());
    if (variable.empty()) {
        Put32(block, 0);
    } else {
        Put32(block, 1);
        PutBlock(block, variable);
        Put32(block, 1);
        Put32(block, scope);
        // The last word is the offset of the code to patch for this reference: 0, the first
        // instruction.
        Put32(block, 0);
    }
    Put32(block, 0); // functions
    Put32(block, 0); // strings
    Put32(block, 0); // string pushes
    return block;
}

// Gives each test a running server and a client that has already logged in, both on the test's own
// thread. What a test sends stays in the socket until something polls the link: Receive does so in
// every round, and so does the interpreter when it stops at a break. A test must therefore call
// Receive even for commands that have no reply, or their effect is not there yet.
class DebugLinkTest : public testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        ResetSocketTable();
        DebugLink_ResetState();
        DebugLinkHost host;
        // The hook counts the requests instead of restarting anything. It captures nothing, so the
        // counter has to be static, and it is set back to 0 for each test below.
        host.restartGame = [] { ++s_restarts; };
        DebugLink_SetHost(host);
        s_restarts = 0;
        // Port 0 lets the system pick a free port, which is then read back for the client.
        ASSERT_TRUE(Debugger_StartServer(0));
        m_port = Debugger_ServerPort();
        ASSERT_GT(m_port, 0);
        ASSERT_TRUE(Connect());
    }
    void TearDown() override {
        // A test that closes the client itself sets m_fd to -1, so the descriptor is not closed
        // twice here.
        if (m_fd >= 0) close(m_fd);
        Debugger_DestroyServer();
        DebugLink_ResetState();
        GetDebugLinkState().killServerRequested = false;
        // A test may end with a step still on, such as mode 1. Mode -1 means no step, so that the
        // next test's scripts do not break.
        Debugger_SetStepMode(-1);
        FreeAllSockets();
        DeleteAllBuffers();
        DS_ResetState();
        DebugLink_SetHost(DebugLinkHost{});
        runtime_test::EndRuntimeTest();
    }

    // Serves the link and gathers what arrives, until count bytes are in
    // or a few idle rounds pass.
    Bytes Receive(size_t count, int rounds = 200) {
        // Each round serves the link once and then waits up to 5 ms for data. The default of 200
        // rounds is about a second of silence and 20 rounds about 100 ms. Running out of rounds is
        // no failure here: the caller gets fewer bytes and checks the size. Receive(1, 20) thus
        // also serves to let a command without a reply take effect.
        Bytes got;
        for (int i = 0; i < rounds && got.size() < count; ++i) {
            Debugger_Poll();
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, 5) <= 0) continue;
            uint8_t buffer[65536];
            // Reading no more than is still wanted leaves the bytes of a following reply in the
            // socket for the next call.
            const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    // One whole reply: its head, then the rest of its announced size.
    Bytes Reply() {
        Bytes reply = Receive(12);
        if (reply.size() < 12) return reply;
        // The announced size includes the 12 bytes of the head, so a reply of 16 has 4 more to
        // read. The check below keeps a size under 12 from wrapping round in the unsigned
        // subtraction.
        const uint32_t size = Word(reply, 4);
        if (size > 12) {
            Bytes rest = Receive(size - 12);
            reply.insert(reply.end(), rest.begin(), rest.end());
        }
        return reply;
    }
    void Send(const Bytes& bytes) {
        // MSG_NOSIGNAL turns a closed connection into an error result instead of a signal that
        // ends the process. A failed assertion only leaves this helper; the test itself runs on.
        ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    bool Connect() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The connection completes against the listening socket before the server has accepted it,
        // so one thread is enough. The server's part happens in the Receive below, which polls the
        // link until the greeting is in.
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        const Bytes greeting = Receive(kGreetingSize);
        if (greeting.size() != static_cast<size_t>(kGreetingSize)) return false;
        Bytes login;
        Put32(login, kLoginWordA);
        Put32(login, kLoginWordB);
        Put32(login, kLoginSize);
        Put32(login, 0);
        Send(login);
        const Bytes ack = Receive(kAckSize);
        // Both sides have to agree: the client holds a whole acknowledgement with the right first
        // word, and the server counts the debugger as connected.
        return ack.size() == static_cast<size_t>(kAckSize) && Word(ack, 0) == kAckWordA &&
               Debugger_IsConnected();
    }

    static inline int s_restarts = 0;
    int32_t m_port = -1;
    int m_fd = -1;
};

TEST_F(DebugLinkTest, ServerListensOnLoopbackOnly) {
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(GetDebugLinkState().server->listening->handle, reinterpret_cast<sockaddr*>(&bound),
                          &length),
              0);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &bound.sin6_addr, text, sizeof text);
    // The socket is IPv6 but bound to the IPv4 loopback address in its mapped form, which is why
    // the AF_INET client of the fixture can reach it. A socket open to all interfaces would show
    // "::" here.
    EXPECT_STREQ(text, "::ffff:127.0.0.1");
}

TEST_F(DebugLinkTest, PickedInstanceRequestGetsItsExactReply) {
    Send(Request(15));
    const Bytes reply = Reply();
    Bytes expected;
    Put32(expected, kDebugTag);
    Put32(expected, 16);
    Put32(expected, 15);
    // With no instance picked the answer is -1.
    Put32(expected, 0xFFFFFFFFu);
    EXPECT_EQ(reply, expected);
}

TEST_F(DebugLinkTest, UnknownCommandsAreLoggedWithoutReply) {
    ConsoleCapture console;
    for (uint32_t command : {5u, 22u, 0u}) {
        Send(Request(command));
        // No reply can only be shown by waiting, here for 20 rounds.
        EXPECT_TRUE(Receive(1, 20).empty()) << command;
        EXPECT_NE(console.Joined().find("ProcessDebugPacket called with unknown command " +
                                        std::to_string(command) + "\n"),
                  std::string::npos);
    }
    // The link still answers.
    Send(Request(15));
    EXPECT_EQ(Reply().size(), 16u);
}

TEST_F(DebugLinkTest, BlockWithoutTheDebuggerWordNeverReachesTheLink) {
    Bytes block = Request(15);
    // Byte 4 is the low byte of the second word, so the 44 that marks a debugger block becomes 45
    // while the tag and the size stay right.
    block[4] = 45;
    Send(block);
    EXPECT_TRUE(Receive(1, 20).empty());
}

TEST_F(DebugLinkTest, SeveralCommandsInOneReply) {
    ConsoleCapture console;
    Bytes payload;
    Put32(payload, 2);
    Put32(payload, 2);  // the description is not one of these: its word alone
    Put32(payload, 15); // the picked instance
    Send(Request(19, payload));
    const Bytes reply = Reply();
    // The head of 12 and the count of 4 are followed by the bare word of command 2 (4 bytes) and
    // by command 15 with its answer (8 bytes): 28.
    ASSERT_EQ(reply.size(), 28u);
    EXPECT_EQ(Word(reply, 4), 28u);
    EXPECT_EQ(Word(reply, 8), 19u);
    EXPECT_EQ(Word(reply, 12), 2u);
    EXPECT_EQ(Word(reply, 16), 2u);
    EXPECT_EQ(Word(reply, 20), 15u);
    EXPECT_EQ(Word(reply, 24), 0xFFFFFFFFu);
    EXPECT_NE(console.Joined().find("Debug_ReadCommand: unknown command 2\n"), std::string::npos);
}

TEST_F(DebugLinkTest, MessageQueueHoldsAtMost4096UntilTheStatusReply) {
    // One message more than the queue takes: the count stays at 4096 and the overflow flag is set.
    for (int i = 0; i < 4097; ++i)
        GetDebugLink().Send(2, "Room switch");
    EXPECT_EQ(DebugConsole_PendingCount(), 4096);
    EXPECT_TRUE(DebugConsole_Overflowed());
    Bytes payload;
    Put32(payload, 77); // echo
    Put32(payload, 0);  // flags
    Send(Request(1, payload));
    const Bytes reply = Reply();
    ASSERT_GT(reply.size(), 24u);
    EXPECT_EQ(Word(reply, 12), 0u);  // not paused
    EXPECT_EQ(Word(reply, 16), 77u); // the echo
    const uint32_t samples = Word(reply, 20);
    EXPECT_LE(samples, static_cast<uint32_t>(kDebugFrameSampleLimit));
    // The samples vary in number, so the place of the message count has to be worked out. With 10
    // samples it would be 24 + 40 + 16 = 80. The count there is only 16 bits wide, so it is put
    // together from two bytes.
    const size_t messages = 24 + samples * 4 + 4 + 4 + 8;
    EXPECT_EQ(reply[messages] | reply[messages + 1] << 8, 4096);
    // Sending the status empties the queue and clears the overflow flag, so new messages are
    // accepted again.
    EXPECT_EQ(DebugConsole_PendingCount(), 0);
    EXPECT_FALSE(DebugConsole_Overflowed());
}

TEST_F(DebugLinkTest, FrameSamplesStopAt128) {
    for (int i = 0; i < 300; ++i)
        Debugger_Poll();
    EXPECT_EQ(GetDebugLinkState().frameSamples.size(), 128u);
}

TEST_F(DebugLinkTest, PauseHoldsTheGameWhileThePollGoesOnAndResumeReleasesIt) {
    Send(Request(3));
    // Commands 3 and 4 have no reply; this call only serves the link so that they take effect.
    Receive(1, 20);
    EXPECT_TRUE(GetDebugLink().HoldsGame());
    // Still served while paused.
    Send(Request(15));
    EXPECT_EQ(Reply().size(), 16u);
    Send(Request(4));
    Receive(1, 20);
    EXPECT_FALSE(GetDebugLink().HoldsGame());
}

TEST_F(DebugLinkTest, StepWithoutAFrameRecordsNoLineAndResumes) {
    Send(Request(3));
    Receive(1, 10);
    Bytes payload;
    Put32(payload, 1);
    Send(Request(6, payload));
    Receive(1, 10);
    // A step has to let the game run again, so it ends the pause made by command 3.
    EXPECT_FALSE(GetDebugLink().HoldsGame());
    EXPECT_EQ(Debugger_StepMode(), 1);
    // No script is running, so there is no line to step from: the line stays at -1 and the depth
    // at 0.
    EXPECT_EQ(g_VMStepping.line, -1);
    EXPECT_EQ(g_VMStepping.depth, 0);
}

TEST_F(DebugLinkTest, RestartRequestsTheGameRestartAndRearmsAfterTheRoomChange) {
    Send(Request(3));
    Receive(1, 10);
    Send(Request(14));
    Receive(1, 10);
    EXPECT_EQ(s_restarts, 1);
    // A restart also ends the pause, or the game could not get as far as the new room. The pending
    // flag then stays set until the room change has been reported.
    EXPECT_FALSE(GetDebugLink().HoldsGame());
    EXPECT_TRUE(GetDebugLinkState().rearmPending);
    GetDebugLink().AfterRoomChange();
    EXPECT_FALSE(GetDebugLinkState().rearmPending);
}

TEST_F(DebugLinkTest, QuitKillsTheServerOnceTheDebuggerHasGone) {
    ConsoleCapture console;
    Send(Request(20));
    Receive(1, 10);
    EXPECT_NE(console.Joined().find("Got Debugger quit command\n"), std::string::npos);
    // Still connected: the server stays.
    Debugger_Poll();
    EXPECT_GT(Debugger_ServerPort(), 0);
    close(m_fd);
    // Keeps TearDown from closing the descriptor a second time.
    m_fd = -1;
    // The server learns of the close only by polling, and that may take more than one poll; the
    // loop gives it up to 50 tries a millisecond apart.
    for (int i = 0; i < 50 && Debugger_ServerPort() > 0; ++i) {
        Debugger_Poll();
        usleep(1000);
    }
    EXPECT_EQ(Debugger_ServerPort(), -1);
    EXPECT_NE(console.Joined().find("Killing debug server\n"), std::string::npos);
}

TEST_F(DebugLinkTest, InstancesThatDoNotExistAnswerZero) {
    Bytes payload;
    Put32(payload, 2);
    Put32(payload, 100123);
    Put32(payload, 0xFFFFFFFFu);
    Send(Request(7, payload));
    const Bytes reply = Reply();
    // After the head and the count, each instance takes two words: its id and a 0 for not found.
    // The ids are at 16 and 24, the zeros at 20 and 28.
    ASSERT_EQ(reply.size(), 12u + 4 + 16);
    EXPECT_EQ(Word(reply, 12), 2u);
    EXPECT_EQ(Word(reply, 16), 100123u);
    EXPECT_EQ(Word(reply, 20), 0u);
    EXPECT_EQ(Word(reply, 28), 0u);
}

TEST_F(DebugLinkTest, HandlesThatNameNothingLiveAnswerZero) {
    // Command 8 with a handle that is no object, command 12 with one that is
    // no array: neither is followed.
    Bytes members;
    Put32(members, 1);
    Put64(members, 0x1234567890ull);
    Send(Request(8, members));
    Bytes reply = Reply();
    // The handle is sent back at 16 to 23, so the answer starts at 24. Command 12 follows the
    // handle with three words, which makes its reply 8 bytes longer.
    ASSERT_EQ(reply.size(), 12u + 4 + 8 + 4);
    EXPECT_EQ(Word(reply, 24), 0u);
    Bytes arrays;
    Put32(arrays, 1);
    Put64(arrays, 0x1234567890ull);
    Put32(arrays, 0);
    Send(Request(12, arrays));
    reply = Reply();
    ASSERT_EQ(reply.size(), 12u + 4 + 8 + 12);
    EXPECT_EQ(Word(reply, 24), 0u);
    EXPECT_EQ(Word(reply, 32), 0u);
}

TEST_F(DebugLinkTest, ListAndGridPages) {
    const int32_t listIndex = g_DsListTable.Store();
    CDS_List* list = g_DsListTable.Get(listIndex);
    for (int i = 0; i < 120; ++i) {
        const RValue value = MakeRealValue(i);
        list->Add(&value);
    }
    const int32_t small = g_DsGridTable.Store(20, 20);
    const int32_t large = g_DsGridTable.Store(21, 20);

    struct Case {
        uint32_t kind;
        int32_t index;
        int32_t first;
        uint32_t headerTotal; // list total, grid width
        uint32_t sent;        // list count, grid columns
    };
    // A first of -1 asks for the overview: a list then gives its total alone, a grid of 20 by 20
    // all of its columns, and one of 21 by 20 none. From 100 on, a list of 120 has 20 items left;
    // from 0 a page stops at 50. A grid asked for column 3 sends just that one.
    const Case cases[] = {
        {0, listIndex, -1, 120, 0}, {0, listIndex, 100, 120, 20}, {0, listIndex, 0, 120, 50},
        {5, small, -1, 20, 20},     {5, large, -1, 21, 0},        {5, small, 3, 20, 1},
    };
    for (const Case& c : cases) {
        Bytes payload;
        Put32(payload, 1);
        Put32(payload, c.kind);
        Put32(payload, static_cast<uint32_t>(c.index));
        Put32(payload, static_cast<uint32_t>(c.first));
        Send(Request(13, payload));
        const Bytes reply = Reply();
        ASSERT_GE(reply.size(), 36u);
        EXPECT_EQ(Word(reply, 24), c.first < 0 ? 0u : static_cast<uint32_t>(c.first));
        EXPECT_EQ(Word(reply, 28), c.headerTotal);
        // The header of a grid is one word longer than that of a list, so its count is at 36
        // instead of 32.
        const uint32_t sent = c.kind == 0 ? Word(reply, 32) : Word(reply, 36);
        EXPECT_EQ(sent, c.sent) << c.kind << " " << c.first;
        // Each number goes as its kind word and an f64.
        const size_t values = c.kind == 0 ? c.sent : static_cast<size_t>(c.sent) * 20;
        // The list page from 100 takes 36 + 20 * 12 = 276 bytes, the whole small grid 40 + 400 *
        // 12 = 4840.
        EXPECT_EQ(reply.size(), (c.kind == 0 ? 36u : 40u) + values * 12);
    }
    if (list->GetCount() > 100) {
        Bytes payload;
        Put32(payload, 1);
        Put32(payload, 0);
        Put32(payload, 99); // no list of that index
        Put32(payload, 0);
        Send(Request(13, payload));
        const Bytes reply = Reply();
        // A missing list has a total of -1, which keeps it apart from an empty one.
        EXPECT_EQ(Word(reply, 28), 0xFFFFFFFFu);
    }
}

TEST_F(DebugLinkTest, BufferBlockPastTheEndGivesTheLastBlock) {
    const int32_t index = CreateBuffer(3000, 0, 1);
    Bytes payload;
    Put32(payload, 2);
    Put32(payload, static_cast<uint32_t>(index));
    Put32(payload, 1000);
    Put32(payload, 4242); // no buffer
    Put32(payload, 0);
    Send(Request(16, payload));
    const Bytes reply = Reply();
    ASSERT_GE(reply.size(), 48u);
    EXPECT_EQ(Word(reply, 12), 2u);
    EXPECT_EQ(Word(reply, 16), static_cast<uint32_t>(index));
    EXPECT_EQ(Word(reply, 20), 3000u);
    // Block 1000 lies far beyond 3000 bytes, so the last block is sent: it starts at 2 * 1024 =
    // 2048 and holds the remaining 952 bytes.
    EXPECT_EQ(Word(reply, 36), 2048u);
    EXPECT_EQ(Word(reply, 40), 952u);
    const size_t next = 44 + 952;
    EXPECT_EQ(Word(reply, next), 4242u);
    EXPECT_EQ(Word(reply, next + 4), 0xFFFFFFFFu);
    // A buffer that does not exist takes only two words, its index and -1.
    EXPECT_EQ(reply.size(), next + 8);
}

TEST_F(DebugLinkTest, TheRequestHoldsABufferSlotWhileItIsAnswered) {
    const int32_t game = CreateBuffer(16, 0, 1);
    // The request itself is kept in a buffer while it is read, and that takes the slot right after
    // the game's buffer. Asking for this very slot shows whether the link would present its own
    // buffer as one of the game's.
    const int32_t carrier = game + 1; // the lowest free slot while the request is answered
    Bytes payload;
    Put32(payload, 2);
    Put32(payload, static_cast<uint32_t>(game));
    Put32(payload, 0);
    Put32(payload, static_cast<uint32_t>(carrier));
    Put32(payload, 0);
    Send(Request(16, payload));
    const Bytes reply = Reply();
    ASSERT_EQ(reply.size(), 16u + 4 + 24 + 16 + 8);
    EXPECT_EQ(Word(reply, 20), 16u);
    const size_t next = 16 + 4 + 24 + 16;
    EXPECT_EQ(Word(reply, next), static_cast<uint32_t>(carrier));
    // The slot is in use at this moment, yet the debugger is told that there is no such buffer.
    EXPECT_EQ(Word(reply, next + 4), 0xFFFFFFFFu);
    // Freed once the reply is out: the slot is free for the game again.
    EXPECT_EQ(GetBufferByIndex(carrier), nullptr);
    EXPECT_EQ(GetDebugLinkState().requestBuffer, -1);
    // The next buffer gets the same index, so serving a request does not shift the indices the
    // game sees.
    EXPECT_EQ(CreateBuffer(8, 0, 1), carrier);
}

TEST_F(DebugLinkTest, SetValueReplacesInRangeOnly) {
    const int32_t listIndex = g_DsListTable.Store();
    CDS_List* list = g_DsListTable.Get(listIndex);
    const RValue zero = MakeRealValue(0);
    list->Add(&zero);
    const int32_t queueIndex = g_DsQueueTable.Store();
    CDS_Queue* queue = g_DsQueueTable.Get(queueIndex);
    queue->Enqueue(&zero);
    struct Case {
        uint32_t kind;
        int32_t index;
        uint32_t position;
        uint32_t answer;
    };
    // Both containers hold one item, so position 0 is replaced and answers 1, while position 1 is
    // just past the end and answers 0 without adding anything. Kind 9 is no container and answers
    // 0 too.
    for (const Case& c : {Case{0, listIndex, 0, 1}, Case{0, listIndex, 1, 0}, Case{3, queueIndex, 1, 0},
                          Case{3, queueIndex, 0, 1}, Case{9, 0, 0, 0}}) {
        Bytes payload;
        Put32(payload, c.kind);
        Put32(payload, static_cast<uint32_t>(c.index));
        Put32(payload, c.position);
        Put32(payload, 0);
        // This is the kind word of the value: 0 for a number, followed by its f64.
        Put32(payload, 0);
        PutF64(payload, 7.5);
        Send(Request(17, payload));
        const Bytes reply = Reply();
        ASSERT_EQ(reply.size(), 16u);
        EXPECT_EQ(Word(reply, 12), c.answer) << c.kind << " " << c.position;
    }
    EXPECT_EQ(list->GetItem(0)->val, 7.5);
    EXPECT_EQ(queue->Head()->val, 7.5);
}

TEST_F(DebugLinkTest, GameDescriptionSectionsInOrder) {
    Send(Request(2));
    const Bytes reply = Reply();
    ASSERT_GT(reply.size(), 12u);
    EXPECT_EQ(Word(reply, 4), reply.size());
    EXPECT_EQ(Word(reply, 12), 0x5645525Fu);
    EXPECT_EQ(Word(reply, 16), 18u);
    // Each search starts behind the tag found before it, so finding them all also proves their
    // order. The search goes byte by byte because the names in between have any length and the
    // tags need not be aligned.
    size_t at = 12;
    for (uint32_t tag : {0x434F4445u, 0x4F424A5Fu, 0x53435254u, 0x46554E43u, 0x43434F44u, 0x544D4C4Eu}) {
        uint8_t bytes[4];
        std::memcpy(bytes, &tag, 4);
        const auto found =
            std::search(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.end(), bytes, bytes + 4);
        ASSERT_NE(found, reply.end()) << std::hex << tag;
        at = static_cast<size_t>(found - reply.begin()) + 4;
    }
    EXPECT_EQ(GetDebugLinkState().variableNameLimit, GetGlobalVariableCount() + 100000);
}

TEST_F(DebugLinkTest, GameDescriptionWalksObjectsInTheTablesOwnOrder) {
    InitObjectTable();
    // 0 and 512 share the first bucket, 1 lies in the next one.
    for (const int32_t index : {0, 512, 1})
        object_test::MakeObject(index, "o", -1);
    Send(Request(2));
    const Bytes reply = Reply();
    // Freed before the assertions, since a failed one returns at once and would leave the objects
    // to the next test.
    FreeObjectTable();
    const uint32_t tag = 0x4F424A5Fu;
    uint8_t bytes[4];
    std::memcpy(bytes, &tag, 4);
    const auto found = std::search(reply.begin() + 12, reply.end(), bytes, bytes + 4);
    ASSERT_NE(found, reply.end());
    size_t at = static_cast<size_t>(found - reply.begin()) + 4;
    ASSERT_EQ(Word(reply, at), 3u);
    at += 4;
    for (const uint32_t index : {0u, 512u, 1u}) {
        EXPECT_EQ(Word(reply, at), index);
        // The name's length is the sixth word after the start of the record. With "o" and its zero
        // (2 bytes) and 15 empty event lists, one record takes 24 + 4 + 2 + 60 = 90 bytes.
        at += 6 * 4;
        ASSERT_EQ(Word(reply, at), 2u); // "o"
        at += 4 + 2 + 15 * 4;           // the name, then no events of any type
    }
}

// The value of a watch reply entry that is a string.
std::string StringAt(const Bytes& reply, size_t at) {
    // The length counts the closing zero, which is left off the result. A length of 0 has to be
    // caught first because length - 1 would wrap round, and a string that runs past the reply
    // gives an empty text.
    const uint32_t length = Word(reply, at);
    if (length == 0 || at + 4 + length > reply.size()) return "";
    return std::string(reinterpret_cast<const char*>(reply.data() + at + 4), length - 1);
}

TEST_F(DebugLinkTest, WatchesAnswerTheirValuesOrUnableToEvaluate) {
    Bytes payload;
    Put32(payload, 3);
    Put32(payload, 11);
    const Bytes number = Expression(Assemble("push.d 2.5\nconv.d.v\nret.v\n"));
    payload.insert(payload.end(), number.begin(), number.end());
    Put32(payload, 12);
    // The code alone would give 1. It is the reference to a name the game does not know that makes
    // the watch fail.
    const Bytes unresolved = Expression(Assemble("push.d 1\nconv.d.v\nret.v\n"), "no_such_name", 3);
    payload.insert(payload.end(), unresolved.begin(), unresolved.end());
    Put32(payload, 13);
    // This one is well formed but fails while it runs, by dividing an integer by zero. The reply
    // must still come, with its entry in place.
    const Bytes failing = Expression(Assemble("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v\n"));
    payload.insert(payload.end(), failing.begin(), failing.end());
    Send(Request(10, payload));
    const Bytes reply = Reply();
    ASSERT_GT(reply.size(), 40u);
    EXPECT_EQ(Word(reply, 12), 3u);
    EXPECT_EQ(Word(reply, 16), 11u);
    EXPECT_EQ(Word(reply, 20), 0u); // a number
    double value = 0;
    std::memcpy(&value, reply.data() + 24, 8);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(Word(reply, 32), 12u);
    EXPECT_EQ(Word(reply, 36), 1u); // a string
    EXPECT_EQ(StringAt(reply, 40), "Unable to evaluate");
    // The first entry takes 16 bytes (id, kind, f64), so the second starts at 32 and its string at
    // 40. With the length word and 19 characters including the zero, the third starts at 40 + 4 +
    // 19 = 63.
    const size_t third = 40 + 4 + sizeof "Unable to evaluate";
    EXPECT_EQ(Word(reply, third), 13u);
    EXPECT_EQ(Word(reply, third + 4), 1u);
    EXPECT_EQ(StringAt(reply, third + 8), "Unable to evaluate");
}

TEST_F(DebugLinkTest, ConditionBreaksAboveOneHalf) {
    const Bytes half = Expression(Assemble("push.d 0.5\nconv.d.v\nret.v\n"));
    const Bytes above = Expression(Assemble("push.d 0.51\nconv.d.v\nret.v\n"));
    // The limit itself does not break: 0.5 lets the game run on and 0.51 stops it.
    EXPECT_FALSE(Debug_ConditionBreaks(static_cast<int32_t>(half.size()), half.data()));
    EXPECT_TRUE(Debug_ConditionBreaks(static_cast<int32_t>(above.size()), above.data()));
    // A condition whose code does not parse breaks without running.
    Bytes cut = above;
    // Offset 13 is the first byte of the code, after the name block (4 + 5) and the code size (4).
    // The copy below ends right after it, so the size word announces more code than there is.
    cut[4 + 5 + 4] = 0;
    Bytes truncated(cut.begin(), cut.begin() + 4 + 5 + 4 + 1);
    EXPECT_TRUE(Debug_ConditionBreaks(static_cast<int32_t>(truncated.size()), truncated.data()));
}

TEST_F(DebugLinkTest, ExpressionPatchOffsetsOutsideTheCodeAreRefused) {
    // The block is built by hand because Expression always writes patch offset 0. An offset equal
    // to the code size is the first one outside, which makes it the tightest case to refuse.
    const Bytes code = Assemble("push.d 1\nconv.d.v\nret.v\n");
    Bytes block;
    PutBlock(block, "expr");
    Put32(block, static_cast<uint32_t>(code.size()));
    block.insert(block.end(), code.begin(), code.end());
    Put32(block, 1);
    PutBlock(block, "x");
    Put32(block, 1);
    Put32(block, 0);
    Put32(block, static_cast<uint32_t>(code.size())); // its word lies past the end
    Put32(block, 0);
    Put32(block, 0);
    Put32(block, 0);
    DebugReader reader(block.data(), block.size());
    DebugExpression expression;
    EXPECT_FALSE(Debug_ReadExpression(reader, false, &expression));
}

// A code object over assembled byte code, as the game's code objects are.
struct OwnCode {
    // The byte code is copied into memory of its own, and breakpoints name addresses in that copy.
    // Use Address for them, not the vector that was passed in.
    explicit OwnCode(const Bytes& bytes) : code(0x7FFFFFFF, 0) {
        code.m_pName = "probe";
        auto* copy = static_cast<uint8_t*>(MEMORY_ALLOC(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        code.m_pVM = new VMBuffer();
        code.m_pVM->m_pCode = copy;
        code.m_pVM->m_size = static_cast<int32_t>(bytes.size());
    }
    uint64_t Address(int32_t offset) const {
        return reinterpret_cast<uint64_t>(code.m_pVM->m_pCode + offset);
    }
    CCode code;
};

// Asks for a single breakpoint at an absolute address in memory. An empty condition goes as a size
// of 0 and the breakpoint then stops unconditionally.
Bytes Breakpoint(uint64_t address, const Bytes& condition = {}) {
    Bytes payload;
    Put32(payload, 1);
    Put64(payload, address);
    Put32(payload, 1);
    Put32(payload, static_cast<uint32_t>(condition.size()));
    payload.insert(payload.end(), condition.begin(), condition.end());
    return Request(9, payload);
}

TEST_F(DebugLinkTest, BreakpointsOnlyInsideKnownByteCode) {
    OwnCode probe(Assemble("push.d 1\nconv.d.v\nret.v\n"));
    Send(Breakpoint(0x10));             // no code there
    Send(Breakpoint(probe.Address(4))); // the operand of push.d
    // push.d takes its own word and 8 bytes of operand, so offset 4 lies inside the operand and
    // the next instruction, conv.d.v, starts at 12. Of the three requests only this one names the
    // start of an instruction, hence the count of 1.
    Send(Breakpoint(probe.Address(12)));
    Receive(1, 20);
    EXPECT_EQ(Debugger_BreakpointCount(), 1);
    EXPECT_TRUE(GetDebugLinkState().breakpointsReceived);
    // A disconnect frees them all.
    close(m_fd);
    m_fd = -1;
    // The end of the connection is noticed by polling, so the loop goes on until the link has
    // dropped the debugger.
    for (int i = 0; i < 50 && Debugger_IsConnected(); ++i) {
        Debugger_Poll();
        usleep(1000);
    }
    EXPECT_FALSE(Debugger_IsConnected());
    EXPECT_EQ(Debugger_BreakpointCount(), 0);
}

TEST_F(DebugLinkTest, BreakpointStopsTheRunUntilTheDebuggerResumes) {
    struct Case {
        const char* condition; // null: none
        bool stops;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"push.d 0.5", false}, Case{"push.d 0.51", true}}) {
        OwnCode probe(Assemble("push.d 3\nconv.d.v\nret.v\n"));
        const Bytes condition = c.condition != nullptr
                                    ? Expression(Assemble(std::string(c.condition) + "\nconv.d.v\nret.v\n"))
                                    : Bytes{};
        Send(Breakpoint(probe.Address(0), condition));
        Receive(1, 20);
        ASSERT_EQ(Debugger_BreakpointCount(), 1);
        // What the debugger sends while the game is stopped: a question and
        // the resume. They are read only when the run stops.
        Send(Request(15));
        Send(Request(4));
        RValue result;
        VMExecuteScript(&probe.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        // The result is 3 in all cases: a stop does not lose the instruction at the breakpoint.
        EXPECT_EQ(result.val, 3.0);
        pollfd entry{m_fd, POLLIN, 0};
        // The socket is checked without polling the link, so a reply can be there only if the run
        // itself stopped and served it. With the condition 0.5 the question is still unread at
        // this point.
        const bool answered = poll(&entry, 1, 50) > 0;
        EXPECT_EQ(answered, c.stops) << (c.condition ? c.condition : "none");
        // Whatever is still waiting is served, and the slot freed again.
        Reply();
        Receive(1, 10);
        Debugger_DisarmBreakpoints();
        // The breakpoint points into the code of this round's probe, which goes out of scope here,
        // so it has to be removed first.
        Debugger_RemoveBreakpoint(reinterpret_cast<uint32_t*>(probe.code.m_pVM->m_pCode));
    }
}

TEST_F(DebugLinkTest, CallStackHoldsTheCallsNestedInsideOneRun) {
    OwnCode callee(Assemble("push.d 3\nconv.d.v\nret.v\n"));
    auto* script = new CScript("debug_link_callee", Script_Count());
    // The script makes the callee reachable by a function id, which is the script base plus its
    // index. The caller consists of that call and a return of its value.
    script->m_pCode = &callee.code;
    const int32_t scriptId = kFunctionIdScriptBase + Script_Add(script);
    runtime_test::CodeWords words;
    words.Call(scriptId).Word(runtime_test::kRetV);
    Bytes bytes(words.Words().size() * 4);
    std::memcpy(bytes.data(), words.Words().data(), bytes.size());
    OwnCode caller(bytes);
    // Stopping in the callee means the caller's frame is still open, so there is one nested call
    // to report.
    Send(Breakpoint(callee.Address(0)));
    Receive(1, 20);
    ASSERT_EQ(Debugger_BreakpointCount(), 1);
    // Read once the callee stops: the full state with the call stack, then
    // the resume.
    Bytes flags;
    // The flag 0x40 asks for the call stack alone; the locals at 56 therefore stay 0.
    Put32(flags, 0x40);
    Send(Request(11, flags));
    Send(Request(4));
    RValue result;
    VMExecuteScript(&caller.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, 3.0);
    const Bytes state = Reply();
    Debugger_DisarmBreakpoints();
    Debugger_RemoveBreakpoint(reinterpret_cast<uint32_t*>(callee.code.m_pVM->m_pCode));
    // The callee is a local of this test, so the script lets go of it before the scripts are
    // forgotten.
    script->m_pCode = nullptr;
    runtime_test::ForgetScripts();
    ASSERT_GE(state.size(), 80u);
    EXPECT_EQ(Word(state, 12), 1u);
    // Addresses go as two words with the low one first.
    auto u64At = [&](size_t at) { return uint64_t{Word(state, at)} | uint64_t{Word(state, at + 4)} << 32; };
    EXPECT_EQ(u64At(28), callee.Address(0)); // the running code
    EXPECT_EQ(Word(state, 40), 0xFFFFFFFFu); // no self
    EXPECT_EQ(Word(state, 56), 0u);          // locals not asked
    EXPECT_EQ(Word(state, 60), 0u);          // no self record
    EXPECT_EQ(Word(state, 64), 0u);          // the callee's arguments
    EXPECT_EQ(Word(state, 68), 1u);          // one nested call record
    EXPECT_EQ(u64At(72), caller.Address(0)); // the caller's code
}

TEST_F(DebugLinkTest, StepIntoBreaksAtTheNextInstructionOfTheDebuggerAwareLoop) {
    OwnCode probe(Assemble("push.d 4\nconv.d.v\nret.v\n"));
    // Mode 0 steps into the next instruction. The game is not paused at this point, so the step
    // waits for the next run and breaks there without a breakpoint.
    Bytes mode;
    Put32(mode, 0);
    Send(Request(6, mode));
    Receive(1, 10);
    ASSERT_EQ(Debugger_StepMode(), 0);
    // Read only once the loop has stopped: a question, then the resume.
    Send(Request(15));
    Send(Request(4));
    RValue result;
    VMExecuteScript(&probe.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, 4.0);
    EXPECT_EQ(Debugger_StepMode(), -1); // the break ended the step
    pollfd entry{m_fd, POLLIN, 0};
    // As the link is not polled here, an answer already waiting proves that the run stopped on its
    // own.
    EXPECT_GT(poll(&entry, 1, 50), 0) << "the run stopped and served the link";
    EXPECT_EQ(Reply().size(), 16u);
}

TEST_F(DebugLinkTest, AnErrorDialogWaitsForTheDebuggerWithItsText) {
    // Read while the error holds the game: the full state, then the resume.
    Bytes flags;
    Put32(flags, 0);
    // Sent ahead, since ShowErrorDialog holds this thread until a resume arrives.
    Send(Request(11, flags));
    Send(Request(4));
    ShowErrorDialog("boom in the step", true);
    const Bytes state = Reply();
    ASSERT_GT(state.size(), 16u);
    EXPECT_EQ(Word(state, 12), 1u); // paused while the error waits
    // The string is built from the whole range, zeros included, so the search also reaches text
    // behind binary words.
    const std::string text(state.begin(), state.end());
    EXPECT_NE(text.find("boom in the step"), std::string::npos);
    // The text is kept only while the error waits; after the resume it is gone and the game is no
    // longer held.
    EXPECT_EQ(GetDebugLinkState().pendingErrorText, nullptr);
    EXPECT_FALSE(GetDebugLink().HoldsGame());
}

TEST_F(DebugLinkTest, PausedFullStateCarriesGraphicsTexturesAndSurfacesOnlyWhenAsked) {
    SetDrawColour(0x123456);
    SetDrawAlpha(0.5f);
    // Counted through the slots because some may be empty; only those with a record appear in the
    // reply.
    int32_t texturesInUse = 0;
    for (int32_t id = 0; id < GetTextureSlotCount(); ++id)
        texturesInUse += GetTextureRecord(id) != nullptr ? 1 : 0;
    Send(Request(3));
    Receive(1, 20);
    struct Case {
        uint32_t flags;
        bool graphics;
        bool lists;
    };
    // Flag 0x2 asks for the graphics state and 0x4 for the texture and surface lists. The
    // combinations show that neither brings the other along, and that a part not asked for leaves
    // a 0 word behind, so later parts can still be found.
    for (const Case& c :
         {Case{0, false, false}, Case{0x2, true, false}, Case{0x4, false, true}, Case{0x6, true, true}}) {
        SCOPED_TRACE(c.flags);
        Bytes flags;
        Put32(flags, c.flags);
        Send(Request(11, flags));
        const Bytes state = Reply();
        ASSERT_EQ(Word(state, 12), 1u);
        ASSERT_EQ(Word(state, 28), 0xFFFFFFFFu); // no frame is running
        EXPECT_EQ(Word(state, 36), 0u);          // no globals asked
        size_t at = 40;
        // The console text varies in length, so from here on the offset is carried along instead
        // of being fixed.
        at += 4 + Word(state, at); // console text
        at += 6 * 4;               // data-structure counts
        EXPECT_EQ(Word(state, at), 0u);
        at += 4;
        if (c.graphics) {
            // The 40 words are 37 render states, then the colour, the alpha and one more word.
            ASSERT_EQ(Word(state, at), 40u);
            for (int32_t i = 0; i < 37; ++i)
                EXPECT_EQ(Word(state, at + 4 + 4 * static_cast<size_t>(i)),
                          g_RenderStateManager.GetRenderState(i));
            at += 4 + 37 * 4;
            EXPECT_EQ(Word(state, at), GetDrawColour());
            // An alpha of 0.5 is 127.5 on the scale to 255 and is cut down to 127.
            EXPECT_EQ(Word(state, at + 4), 127u);
            EXPECT_EQ(Word(state, at + 8), 0u);
            at += 12;
        } else {
            EXPECT_EQ(Word(state, at), 0u);
            at += 4;
        }
        const uint32_t textures = Word(state, at);
        EXPECT_EQ(textures, c.lists ? static_cast<uint32_t>(texturesInUse) : 0u);
        at += 4 + 4 * static_cast<size_t>(textures);
        const uint32_t surfaces = Word(state, at);
        EXPECT_EQ(surfaces, c.lists ? static_cast<uint32_t>(Surface_CountLive()) : 0u);
        // A surface takes two words, a texture only one.
        at += 4 + 8 * static_cast<size_t>(surfaces);
        EXPECT_EQ(Word(state, at), 1u); // empty error text
        // The empty text is its length of 1 and a zero, five bytes that must end the reply. A part
        // added to or missing from the state shows up here.
        EXPECT_EQ(at + 5, state.size());
    }
    Send(Request(4));
    Receive(1, 20);
}

TEST_F(DebugLinkTest, TexturePixelsWithoutAGraphicsDeviceAnswerMinusOneEach) {
    Bytes payload;
    Put32(payload, 3);
    for (const uint32_t kind : {1u, 0u, 7u}) {
        Put32(payload, 0);
        Put32(payload, kind);
    }
    Send(Request(18, payload));
    const Bytes reply = Reply();
    // An entry without pixels is a single -1 word, whatever its kind, so the three entries add
    // just 12 bytes and stay in step with the request.
    ASSERT_EQ(reply.size(), 12u + 4 + 3 * 4);
    EXPECT_EQ(Word(reply, 12), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Word(reply, 16 + 4 * i), 0xFFFFFFFFu);
}

} // namespace
