/*
 * Loads the FFmpeg libraries with dlopen and fills a table of function pointers from them, once
 * per run. LoadFfmpegLibraries triggers Bind through a static initialiser, and Bind opens every
 * library before looking up the first symbol. The outcome is all or nothing: one missing library
 * or symbol makes the result null for good.
 */
#include "Platform/Video/FfmpegLibraries.h"

#include <dlfcn.h>

#include <cstring>
#include <iterator>

namespace {

// The libraries by the names of the major versions the headers were built
// against, so a library of another interface is never bound.
#define FFMPEG_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)
struct Library {
    const char* name;
    const char* soname;
};
const Library kLibraries[] = {
    {"avutil", FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)},
    {"swresample", FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR)},
    {"swscale", FFMPEG_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR)},
    {"avcodec", FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)},
    {"avformat", FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)},
};
#undef FFMPEG_SONAME

bool Bind(FfmpegLibraries* out) {
    void* handles[std::size(kLibraries)] = {};
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        // RTLD_NOW resolves the library's own references here, so an unresolved one fails the load
        // instead of a later call.
        handles[i] = dlopen(kLibraries[i].soname, RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) return false;
    }
    const auto handleOf = [&](const char* library) -> void* {
        for (size_t i = 0; i < std::size(kLibraries); ++i)
            if (std::strcmp(kLibraries[i].name, library) == 0) return handles[i];
        return nullptr;
    };
    bool bound = true;
// Expanded once per entry point; decltype takes the pointer type from the struct member, so the
// list in the header is the only place to add a function.
#define FFMPEG_BIND_ENTRY(library, name)                                                                     \
    out->name = reinterpret_cast<decltype(out->name)>(dlsym(handleOf(#library), #name));                     \
    bound = bound && out->name != nullptr;
    FFMPEG_ENTRY_POINTS(FFMPEG_BIND_ENTRY)
#undef FFMPEG_BIND_ENTRY
    return bound;
}

} // namespace

const FfmpegLibraries* LoadFfmpegLibraries() {
    static FfmpegLibraries libraries;
    // The language runs this initialiser once even when threads race, and the others wait for it;
    // a failed attempt is therefore not retried.
    static const bool bound = Bind(&libraries);
    return bound ? &libraries : nullptr;
}
