#include "Net/HttpClient.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Net/CurlLibrary.h"
#include "Storage/SaveArea.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The library's entry points, bound before the first handle is made (every
// call below has a handle, so the library is there).
const CurlLibrary& Curl() {
    return *LoadCurlLibrary();
}

constexpr int32_t kStatusMade = 1;
constexpr int32_t kStatusReceiving = 3;
constexpr int32_t kStatusSending = 5;
constexpr int32_t kStatusPostSending = 6;
constexpr int32_t kStatusDone = 7;
constexpr int32_t kAsyncHttpEvent = 62;
// The most a Content-Length reserves before the body arrives.
constexpr long long kReserveBytes = 4LL * 1024 * 1024;

struct HttpRecord {
    HttpRequestParams params;
    int32_t id = 0;
    // Published by the request thread.
    std::atomic<int32_t> status{kStatusMade};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> contentLength{-1};
    // Set under g_listMutex once the request thread is done with the record;
    // everything below is read only after that.
    std::atomic<bool> finished{false};
    std::string data;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string errorText;
    int32_t httpStatus = 200;
    bool complete = false;
};

// A request thread: runs the request it was started for, then, while any
// wait, the oldest waiting one, and ends when none is left. Its transfer
// handle (with the connections it keeps open) goes back to the idle handles.
struct Worker {
    std::thread thread;
    bool exited = false; // under g_listMutex
};

// Guards the request list, the waiting queue, the workers' count and exit
// flags, the idle handles and the finished count.
std::mutex g_listMutex;
// Signalled when a request has finished.
std::condition_variable g_finishedSignal;
int32_t g_finishedSincePoll = 0;
// Oldest first. Never destroyed: request threads still running when the
// process exits keep their records.
std::vector<std::unique_ptr<HttpRecord>>& g_requests = *new std::vector<std::unique_ptr<HttpRecord>>();
// The requests waiting for a thread, oldest first.
std::deque<HttpRecord*>& g_waiting = *new std::deque<HttpRecord*>();
// Made and joined by the main thread.
std::vector<std::unique_ptr<Worker>>& g_workers = *new std::vector<std::unique_ptr<Worker>>();
int32_t g_liveThreads = 0;
// Transfer handles of ended threads, kept so that the next requests reuse
// their open connections (at most one per thread).
std::vector<CURL*>& g_idleHandles = *new std::vector<CURL*>();
int32_t g_connectTimeoutMs = kHttpDefaultConnectTimeoutMs;
std::once_flag g_curlInit;

int32_t WaitingStatus(HttpMethodKind kind) {
    switch (kind) {
    case HttpMethodKind::Post:
        return 8;
    case HttpMethodKind::Get:
        return 9;
    case HttpMethodKind::General:
        return 10;
    }
    return 9;
}

size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
    auto* record = static_cast<HttpRecord*>(user);
    const size_t n = size * count;
    if (static_cast<int64_t>(record->data.size() + n) > kHttpMaxBodyBytes) {
        record->errorText = "response body larger than the limit";
        return 0; // aborts the transfer
    }
    record->data.append(bytes, n);
    record->received.store(static_cast<int64_t>(record->data.size()), std::memory_order_release);
    return n;
}

// Trims spaces and line ends from both ends.
std::string Trimmed(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return std::string(begin, end);
}

size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* record = static_cast<HttpRecord*>(user);
    const size_t n = size * count;
    const char* end = bytes + n;
    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) {
        // A new response (after a redirect or an interim one): its own headers.
        record->headers.clear();
        record->contentLength.store(-1, std::memory_order_release);
        return n;
    }
    if (n <= 2 && (n == 0 || bytes[0] == '\r' || bytes[0] == '\n')) {
        record->status.store(kStatusReceiving, std::memory_order_release);
        return n;
    }
    const char* colon = static_cast<const char*>(std::memchr(bytes, ':', n));
    if (colon == nullptr) return n;
    std::string key = Trimmed(bytes, colon);
    std::string value = Trimmed(colon + 1, end);
    if (strcasecmp(key.c_str(), "Content-Length") == 0) {
        char* stop = nullptr;
        const long long length = std::strtoll(value.c_str(), &stop, 10);
        if (stop != value.c_str() && length >= 0) {
            if (length > kHttpMaxBodyBytes) {
                record->errorText = "Content-Length larger than the limit";
                return 0; // refused before any of the body is read
            }
            record->contentLength.store(length, std::memory_order_release);
            // Room for the announced body, up to a bound, so that a length
            // the body never reaches costs no large block.
            record->data.reserve(static_cast<size_t>(std::min<long long>(length, kReserveBytes)));
        }
    }
    record->headers.emplace_back(std::move(key), std::move(value));
    return n;
}

// Runs the request on the transfer handle (null when none could be made),
// which keeps its connection cache and is reset afterwards.
void RunRequest(CURL* curl, HttpRecord* record) {
    const HttpRequestParams& params = record->params;
    if (curl == nullptr) {
        record->errorText = "the HTTP client could not start";
        return;
    }
    curl_slist* headers = nullptr;
    std::string line;
    for (size_t at = 0; at < params.headerLines.size();) {
        size_t stop = params.headerLines.find("\r\n", at);
        if (stop == std::string::npos) stop = params.headerLines.size();
        line.assign(params.headerLines, at, stop - at);
        if (!line.empty()) headers = Curl().curl_slist_append(headers, line.c_str());
        at = stop + 2;
    }
    Curl().curl_easy_setopt(curl, CURLOPT_URL, params.url.c_str());
    Curl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillorix HTTP");
    Curl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(params.connectTimeoutMs));
    Curl().curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kHttpMaxBodyBytes));
    Curl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    Curl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, record);
    Curl().curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    Curl().curl_easy_setopt(curl, CURLOPT_HEADERDATA, record);
    int32_t sending = kStatusSending;
    if (params.kind == HttpMethodKind::Post) {
        headers = Curl().curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    } else if (params.kind == HttpMethodKind::General) {
        if (params.method == "POST")
            sending = kStatusPostSending;
        else if (params.method != "GET")
            sending = kStatusMade;
        Curl().curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, params.method.c_str());
    }
    if (params.kind == HttpMethodKind::Post || params.hasBody) {
        Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(params.body.size()));
        Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDS, params.body.data());
        if (params.kind == HttpMethodKind::General && params.method == "GET")
            Curl().curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }
    if (headers != nullptr) Curl().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    record->status.store(sending, std::memory_order_release);
    const CURLcode code = Curl().curl_easy_perform(curl);
    long httpStatus = 0;
    if (Curl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus) == CURLE_OK && httpStatus != 0)
        record->httpStatus = static_cast<int32_t>(httpStatus);
    record->complete = code == CURLE_OK;
    if (code != CURLE_OK && record->errorText.empty()) record->errorText = Curl().curl_easy_strerror(code);
    Curl().curl_easy_reset(curl);
    Curl().curl_slist_free_all(headers);
}

// Under g_listMutex: the record is the main thread's again.
void MarkFinished(HttpRecord* record) {
    record->finished.store(true, std::memory_order_release);
    ++g_finishedSincePoll;
    g_finishedSignal.notify_all();
}

void RunWorker(Worker* self, HttpRecord* record) {
    CURL* curl = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_listMutex);
        if (!g_idleHandles.empty()) {
            curl = g_idleHandles.back();
            g_idleHandles.pop_back();
        }
    }
    if (curl == nullptr) {
        const CurlLibrary* library = LoadCurlLibrary();
        curl = library != nullptr ? library->curl_easy_init() : nullptr;
    }
    for (;;) {
        RunRequest(curl, record);
        const std::lock_guard<std::mutex> lock(g_listMutex);
        MarkFinished(record);
        if (g_waiting.empty()) {
            if (curl != nullptr) g_idleHandles.push_back(curl);
            --g_liveThreads;
            self->exited = true;
            return;
        }
        record = g_waiting.front();
        g_waiting.pop_front();
        record->status.store(kStatusMade, std::memory_order_release);
    }
}

// Under g_listMutex: starts a request thread for the record; one that
// cannot be made ends the request at once with a failure result.
void StartWorker(HttpRecord* record) {
    record->status.store(kStatusMade, std::memory_order_release);
    auto worker = std::make_unique<Worker>();
    try {
        worker->thread = std::thread(&RunWorker, worker.get(), record);
    } catch (const std::system_error&) {
        record->errorText = "the request thread could not be made";
        MarkFinished(record);
        return;
    }
    ++g_liveThreads;
    g_workers.push_back(std::move(worker));
}

void QueueProgressEvent(const HttpRecord& record) {
    const DsMapPair pairs[] = {
        {"id", static_cast<double>(record.id), nullptr},
        {"status", 1, nullptr},
        {"url", 0, record.params.url.c_str()},
        {"contentLength", static_cast<double>(record.contentLength.load(std::memory_order_acquire)), nullptr},
        {"sizeDownloaded", static_cast<double>(record.received.load(std::memory_order_acquire)), nullptr},
    };
    CreateAsyncEvent(CreateDsMapFromPairs(5, pairs), kAsyncHttpEvent);
}

// Copies the response into the buffer at its position (a grow buffer grows,
// a wrap buffer wraps, others clip) and moves the position past it; the new
// position. Lowers the buffer's in-use count.
int32_t CopyResponseToBuffer(const HttpRecord& record) {
    IBuffer* buffer = GetBufferByIndex(record.params.bufferIndex);
    if (buffer == nullptr) return -1;
    int32_t position = buffer->GetPosition();
    const int32_t length = static_cast<int32_t>(record.data.size());
    if (length > 0) {
        const int32_t end = CopyMemoryToBuffer(buffer, record.data.data(), length, 0, length, position,
                                               buffer->GetKind() == BUFFER_KIND_GROW,
                                               buffer->GetKind() == BUFFER_KIND_WRAP, false);
        if (end >= 0) position = buffer->Seek(0, end);
    }
    if (--buffer->m_inUseCount < 0) std::fprintf(stdout, "Decrementing buffer ref count to less than zero\n");
    return position;
}

void QueueResultEvent(const HttpRecord& record) {
    std::vector<DsMapPair> headerPairs;
    headerPairs.reserve(record.headers.size());
    for (const auto& [key, value] : record.headers)
        headerPairs.push_back(DsMapPair{key.c_str(), 0, value.c_str()});
    const int32_t headersMap =
        CreateDsMapFromPairs(static_cast<int32_t>(headerPairs.size()), headerPairs.data());
    bool succeeded = record.complete;
    std::string path;
    const char* result = record.data.c_str();
    if (!record.params.fileName.empty()) {
        path = SaveAreaPathOf(record.params.fileName.c_str());
        result = path.c_str();
        // Only a whole response replaces the file.
        succeeded = succeeded && WriteSaveAreaFile(record.params.fileName.c_str(), record.data.data(),
                                                   static_cast<int64_t>(record.data.size()));
    }
    const bool toBuffer = record.params.bufferIndex >= 0;
    const double received = static_cast<double>(record.data.size());
    const DsMapPair pairs[] = {
        {"id", static_cast<double>(record.id), nullptr},
        {"url", 0, record.params.url.c_str()},
        toBuffer ? DsMapPair{"result", static_cast<double>(CopyResponseToBuffer(record)), nullptr}
                 : DsMapPair{"result", 0, result},
        {"http_status", static_cast<double>(record.httpStatus), nullptr},
        {"response_headers", static_cast<double>(headersMap), nullptr},
        {"status", succeeded ? 0.0 : -1.0, nullptr},
        {"contentLength", received, nullptr},
        {"sizeDownloaded", received, nullptr},
    };
    CreateAsyncEventWithMap(CreateDsMapFromPairs(toBuffer ? 8 : 6, pairs), kAsyncHttpEvent, headersMap);
}

// Main thread, without g_listMutex (a callback may start requests).
void DeliverResult(const HttpRecord& record) {
    if (!record.errorText.empty()) std::fprintf(stdout, "HttpError:%s\n", record.errorText.c_str());
    if (!record.params.onResponse) {
        QueueResultEvent(record);
        return;
    }
    const HttpResponse response{record.id,       record.params.url, record.httpStatus,
                                record.complete, record.data,       record.headers};
    record.params.onResponse(response);
}

} // namespace

int32_t StartHttpRequest(HttpRequestParams params) {
    std::call_once(g_curlInit, [] {
        if (const CurlLibrary* library = LoadCurlLibrary()) library->curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    auto record = std::make_unique<HttpRecord>();
    record->params = std::move(params);
    HttpRecord* made = record.get();
    const std::lock_guard<std::mutex> lock(g_listMutex);
    made->id = TakeAsyncRequestId();
    g_requests.push_back(std::move(record));
    if (g_liveThreads < kHttpMaxThreads) {
        StartWorker(made);
    } else {
        made->status.store(WaitingStatus(made->params.kind), std::memory_order_release);
        g_waiting.push_back(made);
    }
    return made->id;
}

void WaitForHttpResults() {
    std::unique_lock<std::mutex> lock(g_listMutex);
    g_finishedSignal.wait(lock, [] { return g_finishedSincePoll > 0 || g_requests.empty(); });
}

void PollHttpRequests() {
    std::vector<std::unique_ptr<HttpRecord>> done;
    {
        const std::lock_guard<std::mutex> lock(g_listMutex);
        g_finishedSincePoll = 0;
        // Threads that found nothing more to run.
        std::erase_if(g_workers, [](const std::unique_ptr<Worker>& worker) {
            if (!worker->exited) return false;
            worker->thread.join();
            return true;
        });
        for (const std::unique_ptr<HttpRecord>& record : g_requests) {
            if (record->finished.load(std::memory_order_acquire))
                record->status.store(kStatusDone, std::memory_order_release);
            else if (!record->params.onResponse &&
                     record->status.load(std::memory_order_acquire) == kStatusReceiving)
                // A request answered through its callback has no script
                // listening for its progress.
                QueueProgressEvent(*record);
        }
        std::erase_if(g_requests, [&done](std::unique_ptr<HttpRecord>& record) {
            if (record->status.load(std::memory_order_relaxed) != kStatusDone) return false;
            done.push_back(std::move(record));
            return true;
        });
        // Waiting requests normally pass to a thread as it ends; this starts
        // them when a thread could not be made.
        while (!g_waiting.empty() && g_liveThreads < kHttpMaxThreads) {
            HttpRecord* record = g_waiting.front();
            g_waiting.pop_front();
            StartWorker(record);
        }
    }
    for (const std::unique_ptr<HttpRecord>& record : done)
        DeliverResult(*record);
}

int32_t HttpRequestStatus(int32_t id) {
    const std::lock_guard<std::mutex> lock(g_listMutex);
    for (const std::unique_ptr<HttpRecord>& record : g_requests)
        if (record->id == id) return record->status.load(std::memory_order_acquire);
    return 0;
}

int32_t HttpRequestCount() {
    const std::lock_guard<std::mutex> lock(g_listMutex);
    return static_cast<int32_t>(g_requests.size());
}

void HttpClient_Reset() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        // Waiting requests are dropped first, so every thread ends after
        // the request it runs.
        const std::lock_guard<std::mutex> lock(g_listMutex);
        g_waiting.clear();
        workers.swap(g_workers);
    }
    for (const std::unique_ptr<Worker>& worker : workers)
        worker->thread.join();
    const std::lock_guard<std::mutex> lock(g_listMutex);
    g_requests.clear();
    g_liveThreads = 0;
    g_finishedSincePoll = 0;
    for (CURL* curl : g_idleHandles)
        Curl().curl_easy_cleanup(curl);
    g_idleHandles.clear();
    g_connectTimeoutMs = kHttpDefaultConnectTimeoutMs;
}

void SetHttpConnectTimeout(int32_t ms) {
    g_connectTimeoutMs = std::clamp(ms, 1, 600000);
}

int32_t GetHttpConnectTimeout() {
    return g_connectTimeoutMs;
}
