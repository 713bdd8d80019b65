/*
 * Script functions that turn their arguments into an HttpRequestParams and hand it to the HTTP
 * client. The get, post and general request handlers each fill in the params and pass them to
 * Start, which checks the scheme, adds the connect timeout and writes the request id or -1 as the
 * result. The general request also builds its header text from a ds_map, and that step can shorten
 * the body, so the body length is settled before any bytes are copied.
 */
#include "Net/HttpBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Base/WallpaperMode.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Net/HttpClient.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

bool HasHttpScheme(const char* url) {
    return std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0;
}

// Starts the request when its url has an http or https scheme; the request
// id, else -1.
void Start(RValue* result, HttpRequestParams params) {
    if (!HasHttpScheme(params.url.c_str())) {
        SetReal(*result, -1);
        return;
    }
    // The params take the timeout at this moment, so a later http_set_connect_timeout does not
    // alter them.
    params.connectTimeoutMs = GetHttpConnectTimeout();
    SetReal(*result, StartHttpRequest(std::move(params)));
}

std::string ValueText(const RValue* value) {
    return GetArgString(value, 0);
}

} // namespace

// Gives one "key: value" line per map entry, each ended by CR LF. On entry bodyLength holds the
// body's size, or -1 when there is none; on return it holds the length to send. A missing map
// gives empty text and leaves both outputs untouched. The lock covers both passes, so they see the
// same entries.
std::string BuildHeaderTextFromMap(int32_t mapIndex, int64_t* bodyLength, bool* cookie) {
    DsMutexScope lock;
    const CDS_Map* map = GetDsMapByIndex(mapIndex);
    if (map == nullptr) return "";
    for (const DsMapEntry* entry = map->FirstEntry(); entry != nullptr; entry = map->NextEntry(&entry->key)) {
        if ((entry->key.kind & KIND_MASK) != VALUE_STRING) continue;
        const std::string key = ValueText(&entry->key);
        if (strcasecmp(key.c_str(), "Content-Length") == 0 && bodyLength != nullptr) {
            // With a 10-byte body, "4" lowers the length to 4 and "50" leaves it at 10. Text that
            // is not a number parses as 0 and so empties the body.
            const long long asked = std::strtoll(ValueText(&entry->value).c_str(), nullptr, 10);
            if (*bodyLength < 0 || asked < *bodyLength) *bodyLength = asked;
        } else if (strcasecmp(key.c_str(), "Cookie") == 0 && cookie != nullptr) {
            *cookie = true;
        }
    }
    // The text needs a second pass because a Content-Length entry may be met before another
    // spelling of the same key lowers the length further.
    std::string text;
    for (const DsMapEntry* entry = map->FirstEntry(); entry != nullptr; entry = map->NextEntry(&entry->key)) {
        const std::string key = ValueText(&entry->key);
        const bool exactLength = (entry->key.kind & KIND_MASK) == VALUE_STRING && key == "Content-Length";
        text += key;
        text += ": ";
        text += exactLength && bodyLength != nullptr ? std::to_string(*bodyLength) : ValueText(&entry->value);
        text += "\r\n";
    }
    return text;
}

namespace {

void F_HttpGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("http_get");
    HttpRequestParams params;
    params.url = GetArgString(args, 0);
    Start(&result, std::move(params));
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("http_get_file");
    HttpRequestParams params;
    params.url = GetArgString(args, 0);
    params.fileName = GetArgString(args, 1);
    Start(&result, std::move(params));
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("http_post_string");
    HttpRequestParams params;
    params.url = GetArgString(args, 0);
    params.kind = HttpMethodKind::Post;
    params.body = GetArgString(args, 1);
    params.hasBody = true;
    Start(&result, std::move(params));
}

// Arguments are the url, the method, the header map and the body, which is either a string or a
// buffer.
void F_HttpRequest(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("http_request");
    HttpRequestParams params;
    params.url = GetArgString(args, 0);
    params.kind = HttpMethodKind::General;
    params.method = GetArgString(args, 1);
    int64_t bodyLength = -1;
    IBuffer* buffer = nullptr;
    int32_t bufferIndex = -1;
    const bool textBody = (args[3].kind & KIND_MASK) == VALUE_STRING;
    if (textBody) {
        // A Content-Length in the map may lower what is sent, never claim
        // more than the text holds.
        params.body = GetArgString(args, 3);
        bodyLength = static_cast<int64_t>(params.body.size());
    } else {
        bufferIndex = GetArgRefIndex(args, 3, static_cast<int32_t>(kRefTypeBuffer), BufferTableSize, nullptr,
                                     false, false);
        buffer = GetBufferByIndex(bufferIndex);
        // A missing or empty buffer keeps -1, which tells the header pass that there is no size to
        // compare against.
        if (buffer != nullptr && buffer->GetUsedSize() > 0) bodyLength = buffer->GetUsedSize();
    }
    bool cookie = false;
    params.headerLines = BuildHeaderTextFromMap(GetArgInt32(args, 2), &bodyLength, &cookie);
    const int64_t available = textBody            ? static_cast<int64_t>(params.body.size())
                              : buffer != nullptr ? buffer->GetUsedSize()
                                                  : 0;
    // The length is bounded again by the bytes that exist, since from -1 the map can set any
    // number: without a buffer, a Content-Length of 50 arrives here as 50 and is clamped to 0.
    const int64_t sent = std::clamp<int64_t>(bodyLength, 0, available);
    if (textBody)
        params.body.resize(static_cast<size_t>(sent));
    else if (sent > 0)
        params.body.assign(reinterpret_cast<const char*>(buffer->GetData()), static_cast<size_t>(sent));
    // An empty string still counts as a body, while a buffer counts only when bytes were copied
    // from it.
    params.hasBody = textBody || !params.body.empty();
    // An empty buffer receives the response; it stays in use until then.
    if (!textBody && buffer != nullptr && buffer->GetUsedSize() == 0 && HasHttpScheme(params.url.c_str())) {
        // Raised only for a url that Start will accept; otherwise no request would exist to end
        // the use.
        ++buffer->m_inUseCount;
        params.bufferIndex = bufferIndex;
    }
    Start(&result, std::move(params));
}

void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RefuseInLiveWallpaper("http_get_connect_timeout");
    SetUndefined(result);
    // Payload and kind are written directly so that the script gets an int32, not a real.
    result.v32 = GetHttpConnectTimeout();
    result.kind = VALUE_INT32;
}

void F_HttpSetConnectTimeout(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RefuseInLiveWallpaper("http_set_connect_timeout");
    SetHttpConnectTimeout(GetArgInt32(args, 0));
}

void F_HttpGetRequestCrossorigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RefuseInLiveWallpaper("http_get_request_crossorigin");
    SetStringValue(&result, "");
}

void F_HttpSetRequestCrossorigin(RValue&, CInstance*, CInstance*, int, RValue*) {
    RefuseInLiveWallpaper("http_set_request_crossorigin");
}

// The handlers index args without checking the count, so each row's number must cover the highest
// index used: http_request reads args[3] and has 4.
constexpr BuiltinRow kHttpRows[] = {
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_post_string", F_HttpPostString, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_connect_timeout", F_HttpGetConnectTimeout, 0},
    {"http_set_connect_timeout", F_HttpSetConnectTimeout, 1},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1},
};

} // namespace

constexpr BuiltinRows kHttpBuiltins{kHttpRows};
