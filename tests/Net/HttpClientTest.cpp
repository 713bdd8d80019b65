// The HTTP client's request list against servers on 127.0.0.1: one that
// holds every connection until the test lets it answer (eight requests run,
// the ninth waits in status 9 and starts once a thread has ended, without a
// poll), and one that keeps its connections open (requests reuse them;
// responses reach a C++ callback on the main thread).
#include "Net/HttpClient.h"

#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Listens on 127.0.0.1 at a port the system picks and hands each accepted
// connection to the handler on a thread of its own; counts the connections.
// At destruction the listener and every connection are shut down (so
// handlers blocked in a read return), the threads joined and the
// connections closed; handlers never close them.
class LoopbackListener {
public:
    using Handler = std::function<void(int client)>;
    explicit LoopbackListener(Handler handler) : m_handler(std::move(handler)) {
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
    ~LoopbackListener() {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        for (int client : m_clients)
            shutdown(client, SHUT_RDWR);
        for (std::thread& answer : m_answers)
            answer.join();
        for (int client : m_clients)
            close(client);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }
    int32_t Accepted() const { return m_accepted.load(); }

private:
    void Serve() {
        for (;;) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) return;
            ++m_accepted;
            m_clients.push_back(client);
            m_answers.emplace_back([this, client] { m_handler(client); });
        }
    }

    Handler m_handler;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int32_t> m_accepted{0};
    std::thread m_thread;
    // Touched by the serving thread, then by the destructor after it ended.
    std::vector<int> m_clients;
    std::vector<std::thread> m_answers;
};

// Reads a request's head from the connection into `pending` (which keeps
// what follows it); the head, or "" when the connection ended first.
std::string ReadHead(int client, std::string* pending) {
    char chunk[512];
    size_t end = pending->find("\r\n\r\n");
    while (end == std::string::npos) {
        const ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) return "";
        pending->append(chunk, static_cast<size_t>(n));
        end = pending->find("\r\n\r\n");
    }
    std::string head = pending->substr(0, end + 4);
    pending->erase(0, end + 4);
    return head;
}

// Reads each request's head and answers "ok" to all of them once released;
// until then it only counts them.
class HoldingServer {
public:
    HoldingServer() : m_listener([this](int client) { Answer(client); }) {}
    ~HoldingServer() { Release(); }
    HoldingServer(const HoldingServer&) = delete;
    HoldingServer& operator=(const HoldingServer&) = delete;

    std::string Url() const { return m_listener.Url(""); }
    int32_t Accepted() const { return m_listener.Accepted(); }
    void Release() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }

private:
    void Answer(int client) {
        std::string pending;
        ReadHead(client, &pending);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_released; });
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!write(client, reply, sizeof reply - 1);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    LoopbackListener m_listener; // last: its threads end before the rest goes
};

// Answers "GET /<text>" with the body "<text>" and the header
// "X-Echo: <text>", keeping each connection open for the next request.
class KeepAliveServer {
public:
    KeepAliveServer() : m_listener(&Answer) {}

    std::string Url(const std::string& path) const { return m_listener.Url(path); }
    int32_t Accepted() const { return m_listener.Accepted(); }

private:
    static void Answer(int client) {
        std::string pending;
        for (;;) {
            const std::string head = ReadHead(client, &pending);
            if (head.empty()) return;
            const size_t pathStart = head.find('/') + 1;
            const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                                      "\r\nX-Echo: " + path + "\r\n\r\n" + path;
            (void)!write(client, reply.data(), reply.size());
        }
    }

    LoopbackListener m_listener;
};

// Polls until the condition holds; false when it did not within a generous
// bound (a stuck client, not a speed check).
template <typename Condition>
bool PollUntil(Condition condition) {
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
    ASSERT_TRUE(PollUntil([&] { return server.Accepted() == kHttpMaxThreads; }));
    EXPECT_EQ(HttpRequestStatus(ids[8]), 9);
    EXPECT_NE(HttpRequestStatus(ids[0]), 9);
    EXPECT_EQ(HttpRequestCount(), 9);
    server.Release();
    // The thread that ends first takes the waiting request: no poll needed.
    bool ninthStarted = false;
    for (int32_t i = 0; i < 20000 && !ninthStarted; ++i) {
        ninthStarted = server.Accepted() == 9;
        if (!ninthStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ninthStarted);
    ASSERT_TRUE(PollUntil([] { return HttpRequestCount() == 0; }));
    EXPECT_EQ(server.Accepted(), 9);
    // One result event per request, after any progress events.
    g_eventTypes.clear();
    int32_t results = 0;
    static int32_t* counted = nullptr;
    counted = &results;
    DispatchAsyncEvents([](int32_t type, int32_t map) {
        g_eventTypes.push_back(type);
        const CDS_Map* found = GetDsMapByIndex(map);
        if (found != nullptr && found->GetCount() == 6) ++*counted;
    });
    EXPECT_EQ(results, 9);
    for (int32_t type : g_eventTypes)
        EXPECT_EQ(type, 62);
}

// Waits for results and polls until no request is listed; false when that
// did not happen within a generous bound.
bool FinishAll() {
    for (int32_t i = 0; i < 100000 && HttpRequestCount() > 0; ++i) {
        WaitForHttpResults();
        PollHttpRequests();
    }
    return HttpRequestCount() == 0;
}

TEST(HttpClientTest, RequestsReuseTheConnectionsThreadsLeftOpen) {
    HttpClient_Reset();
    DispatchAsyncEvents(nullptr);
    KeepAliveServer server;
    // Two rounds of many requests, the second after every thread has ended.
    int32_t answered = 0;
    for (int32_t round = 0; round < 2; ++round) {
        for (int32_t i = 0; i < 40; ++i) {
            HttpRequestParams params;
            params.url = server.Url(std::string("r").append(std::to_string(i)));
            params.onResponse = [&answered, i](const HttpResponse& response) {
                EXPECT_EQ(response.body, "r" + std::to_string(i));
                ++answered;
            };
            StartHttpRequest(std::move(params));
        }
        ASSERT_TRUE(FinishAll());
    }
    EXPECT_EQ(answered, 80);
    EXPECT_LE(server.Accepted(), kHttpMaxThreads);
    HttpClient_Reset();
}

TEST(HttpClientTest, ACallbackReceivesTheResponseOnTheMainThreadInsteadOfAnEvent) {
    HttpClient_Reset();
    DispatchAsyncEvents(nullptr);
    KeepAliveServer server;
    // A port nothing listens on: a listener opened and closed again.
    KeepAliveServer* closed = new KeepAliveServer();
    const std::string refused = closed->Url("gone");
    delete closed;

    struct Seen {
        int32_t id = -1;
        std::string url;
        int32_t httpStatus = -1;
        bool complete = false;
        std::string body;
        std::string echo;
        std::thread::id thread;
        int32_t calls = 0;
    };
    const struct {
        std::string url;
        bool complete;
        int32_t httpStatus;
        std::string body;
    } cases[] = {
        {server.Url("hello"), true, 200, "hello"},
        {refused, false, 200, ""},
    };
    for (const auto& row : cases) {
        Seen seen;
        HttpRequestParams params;
        params.url = row.url;
        params.onResponse = [&seen](const HttpResponse& response) {
            ++seen.calls;
            seen.id = response.id;
            seen.url = response.url;
            seen.httpStatus = response.httpStatus;
            seen.complete = response.complete;
            seen.body = response.body;
            for (const auto& [key, value] : response.headers)
                if (key == "X-Echo") seen.echo = value;
            seen.thread = std::this_thread::get_id();
        };
        const int32_t id = StartHttpRequest(std::move(params));
        ASSERT_TRUE(FinishAll()) << row.url;
        EXPECT_EQ(seen.calls, 1) << row.url;
        EXPECT_EQ(seen.id, id);
        EXPECT_EQ(seen.url, row.url);
        EXPECT_EQ(seen.complete, row.complete) << row.url;
        EXPECT_EQ(seen.httpStatus, row.httpStatus) << row.url;
        EXPECT_EQ(seen.body, row.body);
        EXPECT_EQ(seen.echo, row.complete ? row.body : "");
        EXPECT_EQ(seen.thread, std::this_thread::get_id());
        // No event-62 map: the callback took the result.
        EXPECT_EQ(AsyncEvent_PendingCount(), 0) << row.url;
    }
    // A callback may start a request of its own: the client's lock is not
    // held while it runs.
    std::string second;
    HttpRequestParams first;
    first.url = server.Url("one");
    first.onResponse = [&](const HttpResponse&) {
        HttpRequestParams next;
        next.url = server.Url("two");
        next.onResponse = [&second](const HttpResponse& response) { second = response.body; };
        StartHttpRequest(std::move(next));
    };
    StartHttpRequest(std::move(first));
    ASSERT_TRUE(FinishAll());
    EXPECT_EQ(second, "two");
    HttpClient_Reset();
}

TEST(HttpClientTest, AResetDropsARequestWithoutCallingItsCallbackAndFreesWhatItHolds) {
    HttpClient_Reset();
    HoldingServer server;
    auto owned = std::make_shared<int32_t>(7);
    std::weak_ptr<int32_t> watch = owned;
    bool called = false;
    HttpRequestParams params;
    params.url = server.Url();
    params.onResponse = [owned, &called](const HttpResponse&) { called = true; };
    owned.reset();
    StartHttpRequest(std::move(params));
    ASSERT_TRUE(PollUntil([&] { return server.Accepted() == 1; }));
    EXPECT_FALSE(watch.expired());
    server.Release();
    HttpClient_Reset();
    PollHttpRequests();
    EXPECT_FALSE(called);
    EXPECT_TRUE(watch.expired());
}

TEST(HttpClientTest, TheConnectTimeoutIsClamped) {
    HttpClient_Reset();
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
