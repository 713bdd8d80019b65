// The debugger link's keep-alive thread: while a modal dialog holds the main
// thread, the "Debugger Thread" serves a logged-in debugger on its own, and
// the end of the dialog stops and joins it.
#include "Debug/DebugLink.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/MainThread.h"

#include "../Core/RuntimeTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const bool g_markedMain = (MarkMainThread(), true);

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t at = 0;
    for (uint32_t word : words) {
        std::memcpy(out.data() + at, &word, 4);
        at += 4;
    }
    return out;
}

// Reads count bytes, serving the link from this thread when asked to.
std::vector<uint8_t> Read(int fd, size_t count, bool poll_link) {
    std::vector<uint8_t> got;
    for (int i = 0; i < 400 && got.size() < count; ++i) {
        if (poll_link) Debugger_Poll();
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 5) <= 0) continue;
        uint8_t buffer[256];
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(DebugLinkAsyncTest, TheDebuggerThreadServesTheLinkDuringAModalDialog) {
    runtime_test::BeginRuntimeTest();
    ResetSocketTable();
    ASSERT_TRUE(Debugger_StartServer(0));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Debugger_ServerPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(Read(fd, kGreetingSize, true).size(), static_cast<size_t>(kGreetingSize));
    const std::vector<uint8_t> login = Words({kLoginWordA, kLoginWordB, kLoginSize, 0});
    ASSERT_EQ(send(fd, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
    ASSERT_EQ(Read(fd, kAckSize, true).size(), static_cast<size_t>(kAckSize));
    ASSERT_TRUE(Debugger_IsConnected());

    GetDebugLink().BeginModal();
    // The main thread is held (this test serves nothing itself): the reply
    // comes from the link's own thread.
    const std::vector<uint8_t> question = Words({kDebugTag, 44, 16, 15});
    ASSERT_EQ(send(fd, question.data(), question.size(), MSG_NOSIGNAL), 16);
    const std::vector<uint8_t> reply = Read(fd, 16, false);
    GetDebugLink().EndModal();
    EXPECT_EQ(reply, Words({kDebugTag, 16, 15, 0xFFFFFFFFu}));

    close(fd);
    Debugger_DestroyServer();
    FreeAllSockets();
    DebugLink_ResetState();
    runtime_test::EndRuntimeTest();
}

} // namespace
