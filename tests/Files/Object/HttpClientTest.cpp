// The HTTP client's request list against a server on 127.0.0.1 that holds
// every connection until the test lets it answer: eight requests run, the
// ninth waits in status 9 and starts once a thread has ended.
#include "Files/Object/HttpClient.h"

#include "Files/DS/DS_Map.h"
#include "Files/Object/Events.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Accepts connections, reads each request's head and answers "ok" to all of
// them once released; until then it only counts them.
class HoldingServer {
public:
    // Port 0 lets the system pick a free one, which getsockname then reads back for Url. The
    // socket listens before the thread starts, so a client can connect as soon as the constructor
    // returns.
    HoldingServer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 16);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters. Release lets the waiting answers finish, shutdown makes the blocked
    // accept fail so that Serve returns, and the serving thread is joined before m_answers is
    // walked because it is the one that adds to it.
    ~HoldingServer() {
        Release();
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
        for (std::thread& answer : m_answers)
            answer.join();
    }
    HoldingServer(const HoldingServer&) = delete;
    HoldingServer& operator=(const HoldingServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int32_t Accepted() const { return m_accepted.load(); }
    void Release() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that no waiter can miss it between its check and its sleep. It
        // stays set, so a connection made later, such as the ninth request's, is answered without
        // waiting.
        m_released = true;
        m_wake.notify_all();
    }

private:
    void Serve() {
        for (;;) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) return;
            ++m_accepted;
            // Each connection gets its own thread; answering here would hold up accept until the
            // release, and the count would stop at 1.
            m_answers.emplace_back([this, client] { Answer(client); });
        }
    }
    void Answer(int client) {
        std::string head;
        char chunk[512];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            head.append(chunk, static_cast<size_t>(n));
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_released; });
        }
        // Connection: close keeps the client from reusing a connection, so Accepted counts
        // requests. The length written leaves out the array's closing zero.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!write(client, reply, sizeof reply - 1);
        close(client);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int32_t> m_accepted{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_thread;
    std::vector<std::thread> m_answers; // touched by the serving thread only
};

// Polls until the condition holds; false when it did not within a generous
// bound (a stuck client, not a speed check).
template <typename Condition>
bool PollUntil(Condition condition) {
    // At 1 ms a round this waits 20 seconds at the least before it gives up. Each round polls the
    // client first, since the list moves forward through PollHttpRequests.
    for (int32_t i = 0; i < 20000; ++i) {
        PollHttpRequests();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<int32_t> g_eventTypes;

TEST(HttpClientTest, TheNinthRequestWaitsForAThreadAndThenRuns) {
    HttpClient_Reset();
    DispatchAsyncEvents(nullptr);
    HoldingServer server;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 9; ++i) {
        HttpRequestParams params;
        params.url = server.Url();
        ids.push_back(StartHttpRequest(params));
    }
    for (int32_t i = 1; i < 9; ++i)
        EXPECT_EQ(ids[i], ids[0] + i);
    // The count holds at this value while the server keeps its answers back: the running requests
    // have nothing to finish with, so no thread comes free for the ninth.
    ASSERT_TRUE(PollUntil([&] { return server.Accepted() == kHttpMaxThreads; }));
    EXPECT_EQ(HttpRequestStatus(ids[8]), 9);
    EXPECT_NE(HttpRequestStatus(ids[0]), 9);
    EXPECT_EQ(HttpRequestCount(), 9);
    server.Release();
    ASSERT_TRUE(PollUntil([] { return HttpRequestCount() == 0; }));
    EXPECT_EQ(server.Accepted(), 9);
    // One result event per request, after any progress events.
    g_eventTypes.clear();
    int32_t results = 0;
    // The callback captures nothing, so it reaches results through this static pointer. The
    // pointer is set in a statement of its own because a static's initializer runs once, and a
    // repeated test would write to a dead local.
    static int32_t* counted = nullptr;
    counted = &results;
    DispatchAsyncEvents([](int32_t type, int32_t map) {
        g_eventTypes.push_back(type);
        const CDS_Map* found = GetDsMapByIndex(map);
        // A result's map has six entries, which tells it from a progress event.
        if (found != nullptr && found->GetCount() == 6) ++*counted;
    });
    EXPECT_EQ(results, 9);
    for (int32_t type : g_eventTypes)
        EXPECT_EQ(type, 62);
}

TEST(HttpClientTest, TheConnectTimeoutIsClamped) {
    HttpClient_Reset();
    // Values are held to 1 through 600000: 0 and -5 become 1, and 10000000 becomes 600000.
    const int32_t cases[][2] = {{0, 1},         {-5, 1},          {1, 1},
                                {30000, 30000}, {600000, 600000}, {10000000, 600000}};
    for (const auto& [given, stored] : cases) {
        SetHttpConnectTimeout(given);
        EXPECT_EQ(GetHttpConnectTimeout(), stored) << given;
    }
    HttpClient_Reset();
    EXPECT_EQ(GetHttpConnectTimeout(), kHttpDefaultConnectTimeoutMs);
}

} // namespace
