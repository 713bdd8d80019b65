// HTTP client throughput: 1,000 GET requests of a 64 KB body, and 1,000 of a
// 128-byte body, from a server the benchmark runs on 127.0.0.1, made through
// the HTTP client the way http_get makes them (each result reaches the
// asynchronous-event queue as its map, whose "result" text is read), against
// the curl program fetching the same URLs with `--parallel --parallel-max 8`
// (as many transfers at once as the client has request threads).
//
// Both sides are timed by the same clock (the steady clock of this process):
// ours from the first request to the last result event, curl's from its
// start to its exit (its start-up included, a few milliseconds). One curl
// sample is taken just before each of ours, so both meet the same load.
// Both sides must receive the same bytes: the server's bodies are letters
// that depend on the request's number, and each side counts every byte
// value it received (curl writes all bodies to one pipe, interleaved, so the
// check is the count of each byte value, not their order).
//
// Goal: at least 0.8x curl's throughput (ratio = curl time / own time).
#include "Core/RValue.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Net/HttpClient.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int32_t kRequests = 1000;
constexpr int32_t kSizes[] = {128, 64 * 1024};
constexpr int32_t kIterations = 5;

// The body of request `index` of `size` bytes: letters starting at a letter
// that depends on the index.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";

// Counts of each byte value received, and the total.
struct ByteCounts {
    std::array<int64_t, 256> counts{};
    int64_t total = 0;
    void Add(const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            ++counts[static_cast<uint8_t>(bytes[i])];
        total += static_cast<int64_t>(n);
    }
    bool operator==(const ByteCounts&) const = default;
};

// A keep-alive HTTP/1.1 server on 127.0.0.1, one thread per connection,
// answering GET /<size>/<index> with the body of that request. Kept for the
// whole run (its threads are detached and end with the process).
class BodyServer {
public:
    BodyServer() {
        for (int32_t i = 0; i < static_cast<int32_t>(sizeof m_letters); ++i)
            m_letters[i] = kLetters[i % 26];
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 128) != 0) {
            close(m_listener);
            m_listener = -1;
            return;
        }
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    bool Running() const { return m_listener >= 0; }
    std::string Url(int32_t size, int32_t index) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::to_string(size) + "/" +
               std::to_string(index);
    }
    // The bytes every request of the size brings, counted.
    ByteCounts Expected(int32_t size) const {
        ByteCounts expected;
        for (int32_t i = 0; i < kRequests; ++i)
            expected.Add(m_letters + i % 26, static_cast<size_t>(size));
        return expected;
    }

private:
    void Serve() {
        for (;;) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) return;
            const int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::thread([this, client] { Answer(client); }).detach();
        }
    }

    void Answer(int client) {
        std::string pending;
        char chunk[4096];
        for (;;) {
            size_t end = pending.find("\r\n\r\n");
            while (end == std::string::npos) {
                const ssize_t n = read(client, chunk, sizeof chunk);
                if (n <= 0) {
                    close(client);
                    return;
                }
                pending.append(chunk, static_cast<size_t>(n));
                end = pending.find("\r\n\r\n");
            }
            int32_t size = 0;
            int32_t index = 0;
            if (std::sscanf(pending.c_str(), "GET /%d/%d", &size, &index) != 2 || size < 0 ||
                size > kMaxBody || index < 0)
                size = 0;
            pending.erase(0, end + 4);
            char head[128];
            const int headLength = std::snprintf(head, sizeof head,
                                                 "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                                                 "Content-Type: text/plain\r\n\r\n",
                                                 size);
            iovec parts[2] = {{head, static_cast<size_t>(headLength)},
                              {m_letters + index % 26, static_cast<size_t>(size)}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            size_t left = static_cast<size_t>(headLength) + static_cast<size_t>(size);
            while (left > 0) {
                const ssize_t sent = sendmsg(client, &message, MSG_NOSIGNAL);
                if (sent <= 0) {
                    close(client);
                    return;
                }
                left -= static_cast<size_t>(sent);
                size_t skip = static_cast<size_t>(sent);
                while (message.msg_iovlen > 0 && skip >= message.msg_iov[0].iov_len) {
                    skip -= message.msg_iov[0].iov_len;
                    ++message.msg_iov;
                    --message.msg_iovlen;
                }
                if (message.msg_iovlen > 0) {
                    message.msg_iov[0].iov_base = static_cast<char*>(message.msg_iov[0].iov_base) + skip;
                    message.msg_iov[0].iov_len -= skip;
                }
            }
        }
    }

    static constexpr int32_t kMaxBody = 64 * 1024;
    char m_letters[kMaxBody + 26] = {};
    int m_listener = -1;
    uint16_t m_port = 0;
};

BodyServer& Server() {
    static BodyServer* server = new BodyServer();
    return *server;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ByteCounts g_received;

void CountResult(int32_t eventType, int32_t mapIndex) {
    if (eventType != 62) return;
    CDS_Map* map = GetDsMapByIndex(mapIndex);
    if (map == nullptr || map->GetCount() < 6) return; // a progress event
    RValueHolder key;
    CreateStringValue(&key, "result");
    const DsMapEntry* entry = map->FindEntry(&key);
    if (entry == nullptr) return;
    const char* text = RValueGetCString(&entry->value);
    if (text != nullptr) g_received.Add(text, std::strlen(text));
}

// Our side once: every request started, then the frame loop's asynchronous
// dispatch until the last result has been handled. Seconds taken.
double RunOurs(int32_t size, ByteCounts* received) {
    g_received = ByteCounts{};
    const double start = Seconds();
    for (int32_t i = 0; i < kRequests; ++i) {
        HttpRequestParams params;
        params.url = Server().Url(size, i);
        StartHttpRequest(std::move(params));
    }
    while (HttpRequestCount() > 0 || AsyncEvent_PendingCount() > 0) {
        WaitForHttpResults();
        PollHttpRequests();
        DispatchAsyncEvents(&CountResult);
    }
    const double seconds = Seconds() - start;
    *received = g_received;
    return seconds;
}

// curl once, its bodies read from its standard output. Seconds taken, or -1
// when it could not run.
double RunCurl(int32_t size, ByteCounts* received) {
    std::vector<std::string> arguments = {"curl", "--silent", "--parallel", "--parallel-max", "8"};
    for (int32_t i = 0; i < kRequests; ++i)
        arguments.push_back(Server().Url(size, i));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its parallel progress meter writes to standard error even when silent.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    *received = ByteCounts{};
    const double start = Seconds();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        received->Add(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::vector<double> g_curlSamples[std::size(kSizes)];

void HttpOurs(benchmark::State& state, size_t which) {
    const int32_t size = kSizes[which];
    if (!Server().Running()) {
        state.SkipWithError("the local server could not listen");
        return;
    }
    const ByteCounts expected = Server().Expected(size);
    std::vector<double>& curlSamples = g_curlSamples[which];
    curlSamples.clear();
    ByteCounts ours;
    ByteCounts theirs;
    RunOurs(size, &ours); // warm: the client's threads and connections
    for (auto _ : state) {
        const double curlSeconds = RunCurl(size, &theirs);
        if (curlSeconds >= 0) {
            if (!(theirs == expected)) {
                state.SkipWithError("curl did not receive the server's bytes");
                return;
            }
            curlSamples.push_back(curlSeconds);
        }
        const double seconds = RunOurs(size, &ours);
        if (!(ours == expected)) {
            state.SkipWithError("the HTTP client did not receive the server's bytes");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void HttpCurl(benchmark::State& state, size_t which) {
    const std::vector<double>& samples = g_curlSamples[which];
    if (samples.empty()) {
        state.SkipWithError("no curl samples (curl is not installed, or the own row did not run)");
        return;
    }
    state.SetLabel("goal: ratio >= 0.80x");
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

[[maybe_unused]] const bool kRegistered = [] {
    for (size_t i = 0; i < std::size(kSizes); ++i) {
        const std::string size = std::to_string(kSizes[i]);
        benchmark::RegisterBenchmark(("HttpGet/HttpClient/" + size).c_str(),
                                     [i](benchmark::State& state) { HttpOurs(state, i); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kIterations);
        benchmark::RegisterBenchmark(("HttpGet/curl/" + size).c_str(),
                                     [i](benchmark::State& state) { HttpCurl(state, i); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kIterations);
    }
    return true;
}();

} // namespace
