// The HTTP built-ins: http_get, http_get_file, http_post_string,
// http_request and the connect-timeout and cross-origin settings. Requests
// run on the HTTP client (Net/HttpClient.h); their results arrive as
// asynchronous events of subtype 62. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"

#include <string>

// The header lines a header ds_map gives: "key: value\r\n" per entry in the
// map's order. A key "Content-Length" (any case) lowers *bodyLength to its
// number (or sets it when negative); the exact key "Content-Length" sends
// that body length as its value. A key "Cookie" (any case) sets *cookie.
// An invalid map gives "".
std::string BuildHeaderTextFromMap(int32_t mapIndex, int64_t* bodyLength, bool* cookie);

// http_get .. http_set_request_crossorigin (8 rows).
extern const BuiltinRows kHttpBuiltins;
