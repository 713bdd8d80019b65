// The libcurl entry points the HTTP client calls, bound at its first
// request rather than at program start: the library pulls in some twenty
// more (TLS, directory, login and stream libraries), which a run that never
// makes a request should neither map nor relocate. Private to the HTTP
// client.
#pragma once

// The entry points are called through pointers, where the header's
// type-checking macros cannot stand.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

// Every entry point as X(name).
#define CURL_ENTRY_POINTS(X)                                                                                 \
    X(curl_easy_cleanup)                                                                                     \
    X(curl_easy_getinfo)                                                                                     \
    X(curl_easy_init)                                                                                        \
    X(curl_easy_perform)                                                                                     \
    X(curl_easy_reset)                                                                                       \
    X(curl_easy_setopt)                                                                                      \
    X(curl_easy_strerror)                                                                                    \
    X(curl_global_init)                                                                                      \
    X(curl_slist_append)                                                                                     \
    X(curl_slist_free_all)

// The entry points, each with the type its header gives it.
struct CurlLibrary {
#define CURL_ENTRY_POINTER(name) decltype(&::name) name;
    CURL_ENTRY_POINTS(CURL_ENTRY_POINTER)
#undef CURL_ENTRY_POINTER
};

// The bound entry points, loaded by the first call from any thread (the
// library stays loaded for the rest of the run); null when the library or
// an entry point cannot be found, which every later call reports too.
const CurlLibrary* LoadCurlLibrary();
