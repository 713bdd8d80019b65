/*
 * Opens libcurl with dlopen and fills a function-local static table through dlsym, so one thread
 * binds while others wait for the outcome.
 */
#include "Net/CurlLibrary.h"

#include <dlfcn.h>

namespace {

// The library by the name of the interface version the header describes.
constexpr const char* kCurlSoname = "libcurl.so.4";

bool Bind(CurlLibrary* out) {
    // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a request.
    void* handle = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    bool bound = true;
#define CURL_BIND_ENTRY(name)                                                                                \
    out->name = reinterpret_cast<decltype(out->name)>(dlsym(handle, #name));                                 \
    bound = bound && out->name != nullptr;
    CURL_ENTRY_POINTS(CURL_BIND_ENTRY)
#undef CURL_BIND_ENTRY
    return bound;
}

} // namespace

const CurlLibrary* LoadCurlLibrary() {
    static CurlLibrary library;
    // Declared after library, which Bind fills in place.
    static const bool bound = Bind(&library);
    return bound ? &library : nullptr;
}
