// The HTTP client. Each request runs on its own thread over libcurl (TLS
// certificate checks on, http and https only, redirects followed within
// those); at most kHttpMaxThreads run at once, further requests wait in the
// request list and start, oldest first, when a thread ends.
//
// A request's record has a status:
//   1  made, thread starting        5  request being sent
//   3  headers read, body arriving  6  general request with method "POST" being sent
//   7  done, result pending         8 / 9 / 10  waiting for a thread (POST / GET / general)
// Request threads publish status, received bytes and content length through
// atomics; everything else they write (body, headers, error text) is read by
// the main thread only after the thread has marked the request finished
// under the list's lock.
//
// A thread that ends its request takes the oldest waiting one, so requests
// beyond the first kHttpMaxThreads pay no thread start and do not wait for
// a frame; a thread ends when nothing waits. Its transfer handle is kept
// for the next thread, which reuses the connections it left open.
//
// Once per frame PollHttpRequests (main thread, from the asynchronous-event
// dispatch) reaps ended threads, queues a progress event (subtype 62,
// "status" 1) for each request that is receiving its body, queues the result
// event (subtype 62) of each finished request and starts waiting ones.
// Bodies and downloads are limited to kHttpMaxBodyBytes: a response whose
// Content-Length is larger is refused before its body is read, one that
// grows past it is cut off; both end with "status" -1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int32_t kHttpMaxThreads = 8;
inline constexpr int64_t kHttpMaxBodyBytes = 64LL * 1024 * 1024;
inline constexpr int32_t kHttpDefaultConnectTimeoutMs = 60000;

enum class HttpMethodKind { Get, Post, General };

// A finished request as a C++ callback sees it (valid during the call).
struct HttpResponse {
    int32_t id;
    const std::string& url;
    // The response's status code; 200 when no response was read, 0 when the
    // code could not be read.
    int32_t httpStatus;
    // The body was read to its end (false after any failure).
    bool complete;
    // The bytes received (part of the body after a failure).
    std::string_view body;
    // The last response's header lines in their order, repeats included.
    const std::vector<std::pair<std::string, std::string>>& headers;
};
using HttpResponseCallback = std::function<void(const HttpResponse&)>;

struct HttpRequestParams {
    std::string url;
    HttpMethodKind kind = HttpMethodKind::Get;
    std::string method;      // the general request's method text
    std::string headerLines; // "Key: value\r\n" lines sent as they are
    std::string body;
    bool hasBody = false;
    // When set, the response goes to this save-area file name instead of
    // the event's "result" text; the file is written only when the request
    // succeeded, so a failed download leaves an older file in place.
    std::string fileName;
    // When not negative, the response is copied into this buffer at its
    // position (the caller has raised the buffer's in-use count; the result
    // lowers it again).
    int32_t bufferIndex = -1;
    int32_t connectTimeoutMs = kHttpDefaultConnectTimeoutMs;
    // When set, the finished request goes to this callback instead of an
    // event (fileName and bufferIndex are then not used): it runs once, on
    // the main thread, inside the PollHttpRequests that reaps the request,
    // without the client's lock held (it may start requests and queue
    // events of its own). A request dropped by HttpClient_Reset never calls
    // it; the callback object is destroyed with the request either way, so
    // whatever it owns is freed in its destructor.
    HttpResponseCallback onResponse;
};

// Main thread. The id of the new request (from the request list's counter,
// which posted events share).
int32_t StartHttpRequest(HttpRequestParams params);
// Main thread, once per frame.
void PollHttpRequests();
// Main thread: blocks until a request has finished since the last
// PollHttpRequests (at once when one has, or when none is listed).
void WaitForHttpResults();
// The status of a listed request, 0 when the id is not (or no longer) listed.
int32_t HttpRequestStatus(int32_t id);
int32_t HttpRequestCount();
// Waits for every request thread and drops the list (no events).
void HttpClient_Reset();

// The connect timeout for requests started afterwards, clamped to
// 1 .. 600,000 ms.
void SetHttpConnectTimeout(int32_t ms);
int32_t GetHttpConnectTimeout();
