// A library's HTTP requests through the runner interface table: the
// completion runs on the main thread with the response, then the clean-up
// with the request's user data. The server is a one-shot listener on
// 127.0.0.1 that answers with the request's method and body.
#include "../Core/RuntimeTestSupport.h"
#include "Extensions/Extensions.h"
#include "Extensions/RunnerInterface.h"
#include "Net/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Accepts one connection, reads the request (its head, and as many body
// bytes as its Content-Length says), answers "<method> <body>" and closes.
class OneShotServer {
public:
    // Port 0 lets the system choose a free port, and getsockname reads it back for Url. The socket
    // already listens when the constructor returns, so a client can connect before the thread
    // reaches accept.
    OneShotServer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 1);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because Answer uses the listener at once.
        m_thread = std::thread([this] { Answer(); });
    }
    // The shutdown releases a thread still waiting in accept when no request came; Answer then
    // returns on the negative descriptor. The listener is closed only after the join, so the
    // thread never uses a closed descriptor.
    ~OneShotServer() {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/x"; }

private:
    void Answer() {
        const int client = accept(m_listener, nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        char chunk[512];
        size_t end = std::string::npos;
        // A read may deliver only part of the head, so the search is repeated after each chunk. If
        // the connection ends early, end stays npos and the body steps below are skipped.
        while ((end = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            request.append(chunk, static_cast<size_t>(n));
        }
        size_t bodyLength = 0;
        const size_t field = request.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". The field must lie before the end of the head,
        // so the same words inside a body do not count. Without the field the body length stays 0.
        if (field != std::string::npos && field < end) bodyLength = std::stoul(request.substr(field + 16));
        // The 4 covers the blank line's "\r\n\r\n". For the body "payload" the loop reads until
        // the request holds end + 4 + 7 bytes, some of which may have come with the head.
        while (end != std::string::npos && request.size() < end + 4 + bodyLength) {
            const ssize_t n = read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            request.append(chunk, static_cast<size_t>(n));
        }
        const std::string method = request.substr(0, request.find(' '));
        const std::string body = end != std::string::npos ? request.substr(end + 4) : "";
        const std::string answer = method + " " + body;
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                                     "\r\nConnection: close\r\n\r\n" + answer;
        (void)!write(client, response.data(), response.size());
        close(client);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// Shared between a test and its two callbacks as the request's user data. status starts at 1
// because success is expected to be 0, so a completion that never ran cannot pass for a good one.
struct RequestState {
    bool completed = false;
    bool cleaned = false;
    bool cleanedAfterCompletion = false;
    int32_t httpStatus = 0;
    int32_t status = 1;
    std::string body;
};

// Copies the body by its given length, so it needs no ending zero and stays readable after the
// callback returns.
int Completion(const VVHttpResult* request, void*, int32_t* mapOut) {
    auto* state = static_cast<RequestState*>(request->userData);
    state->completed = true;
    state->httpStatus = request->httpStatus;
    state->status = request->status;
    state->body.assign(reinterpret_cast<const char*>(request->data), static_cast<size_t>(request->length));
    *mapOut = -1;
    return 0;
}

// Takes the value of completed at this moment, so the order of the two callbacks can still be
// checked when both have run.
void Cleanup(void* userData) {
    auto* state = static_cast<RequestState*>(userData);
    state->cleaned = true;
    state->cleanedAfterCompletion = state->completed;
}

class RunnerInterfaceHttpTest : public testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        FillRunnerInterface(&m_table);
    }
    void TearDown() override {
        HttpClient_Reset();
        runtime_test::EndRuntimeTest();
    }
    // Runs the request loop until the state's clean-up ran.
    void Finish(RequestState& state) {
        // Gives up after 1000 rounds; the expectations on the flags then fail.
        for (int i = 0; i < 1000 && !state.cleaned; ++i) {
            WaitForHttpResults();
            PollHttpRequests();
        }
    }
    VVRunnerInterface m_table{};
};

TEST_F(RunnerInterfaceHttpTest, CompletionsSeeTheResponseAndCleanUpsRunAfterThem) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {{"get", "GET "}, {"post", "POST payload"}, {"request", "PUT put body"}};
    for (const auto& c : cases) {
        // Each case gets its own server, as one answers a single connection, and its own state,
        // which must outlive Finish because the callbacks write into it.
        OneShotServer server;
        RequestState state;
        const std::string url = server.Url();
        const std::string name = c.name;
        // The PUT passes 8, the length of "put body". The GET has no body, so its expected answer
        // ends in the space after the method.
        if (name == "get")
            m_table.httpGet(url.c_str(), &Completion, &Cleanup, &state);
        else if (name == "post")
            m_table.httpPost(url.c_str(), "payload", &Completion, &Cleanup, &state);
        else
            m_table.httpRequest(url.c_str(), "PUT", "X-Test: 1\r\n", "put body", &Completion, &Cleanup,
                                &state, 8);
        Finish(state);
        EXPECT_TRUE(state.completed) << c.name;
        EXPECT_TRUE(state.cleanedAfterCompletion) << c.name;
        EXPECT_EQ(state.status, 0) << c.name;
        EXPECT_EQ(state.httpStatus, 200) << c.name;
        EXPECT_EQ(state.body, c.expected) << c.name;
    }
}

} // namespace
