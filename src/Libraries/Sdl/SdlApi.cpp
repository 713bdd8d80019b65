// Binding the SDL2 table: one dlopen of the library and one dlsym per entry,
// done once under the static's initialisation guard, or the stand-ins when
// either fails (see SdlApi.h for what they answer).
#include "Libraries/Sdl/SdlApi.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

std::atomic<const SdlApi*> sdl_api_detail::g_table{nullptr};

namespace {

// Why the library could not be bound; what the stand-in SDL_GetError answers.
std::string g_loadError;

// The stand-in of an entry: does nothing and answers the type's zero (null
// handles and texts, SDL_FALSE, no devices).
template <typename F>
struct StandIn;
template <typename R, typename... Args>
struct StandIn<R (*)(Args...)> {
    static R Call(Args...) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// The stand-in of an entry whose int result is a status: -1, SDL's failure.
template <typename F>
struct FailingStandIn;
template <typename... Args>
struct FailingStandIn<int (*)(Args...)> {
    static int Call(Args...) { return -1; }
};

// The entries that answer a status (or -1 for "none"), so a caller that
// checks them sees the failure.
#define SDL_API_STATUS_FUNCTIONS(X)                                                                          \
    X(SDL_InitSubSystem)                                                                                     \
    X(SDL_GL_SetAttribute)                                                                                   \
    X(SDL_GL_LoadLibrary)                                                                                    \
    X(SDL_GL_MakeCurrent)                                                                                    \
    X(SDL_GL_SetSwapInterval)                                                                                \
    X(SDL_ShowSimpleMessageBox)                                                                              \
    X(SDL_ShowMessageBox)                                                                                    \
    X(SDL_SetClipboardText)                                                                                  \
    X(SDL_PushEvent)                                                                                         \
    X(SDL_PeepEvents)                                                                                        \
    X(SDL_GetDisplayBounds)                                                                                  \
    X(SDL_GetDesktopDisplayMode)                                                                             \
    X(SDL_GetCurrentDisplayMode)                                                                             \
    X(SDL_GetWindowDisplayIndex)                                                                             \
    X(SDL_SetWindowFullscreen)                                                                               \
    X(SDL_GameControllerRumble)                                                                              \
    X(SDL_ShowCursor)                                                                                        \
    X(SDL_JoystickGetDeviceInstanceID)

template <typename T>
void Zero(T* out) {
    if (out != nullptr) *out = T{};
}

SdlApi StandIns() {
    SdlApi table{};
#define SDL_API_STAND_IN(name) table.name = &StandIn<decltype(table.name)>::Call;
    SDL_API_FUNCTIONS(SDL_API_STAND_IN)
#undef SDL_API_STAND_IN
#define SDL_API_FAILING(name) table.name = &FailingStandIn<decltype(table.name)>::Call;
    SDL_API_STATUS_FUNCTIONS(SDL_API_FAILING)
#undef SDL_API_FAILING
    table.SDL_GetError = [] { return g_loadError.c_str(); };
    table.SDL_GetWindowTitle = [](SDL_Window*) { return ""; };
    // Out-parameters are zeroed, as SDL does for a call that fails.
    table.SDL_GetWindowSize = [](SDL_Window*, int* w, int* h) { Zero(w), Zero(h); };
    table.SDL_GetWindowPosition = [](SDL_Window*, int* x, int* y) { Zero(x), Zero(y); };
    table.SDL_GL_GetDrawableSize = [](SDL_Window*, int* w, int* h) { Zero(w), Zero(h); };
    table.SDL_GetGlobalMouseState = [](int* x, int* y) -> Uint32 {
        Zero(x), Zero(y);
        return 0;
    };
    table.SDL_GetDisplayDPI = [](int, float* diagonal, float* horizontal, float* vertical) {
        Zero(diagonal), Zero(horizontal), Zero(vertical);
        return -1;
    };
    table.SDL_GetJoystickGUIDInfo = [](SDL_JoystickGUID, Uint16* vendor, Uint16* product, Uint16* version,
                                       Uint16* crc16) {
        Zero(vendor), Zero(product), Zero(version), Zero(crc16);
    };
    return table;
}

// The library's entries, or false with g_loadError saying why not. The
// handle stays open for the rest of the process.
bool Bind(SdlApi* table) {
    void* library = dlopen(kSdlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        g_loadError =
            std::string("could not load ") + kSdlLibraryName + ": " + (reason ? reason : "not found");
        return false;
    }
    const char* missing = nullptr;
#define SDL_API_BIND(name)                                                                                   \
    table->name = reinterpret_cast<decltype(table->name)>(dlsym(library, #name));                            \
    if (table->name == nullptr && missing == nullptr) missing = #name;
    SDL_API_FUNCTIONS(SDL_API_BIND)
#undef SDL_API_BIND
    if (missing != nullptr) {
        g_loadError = std::string("could not load ") + kSdlLibraryName + ": it has no " + missing;
        dlclose(library);
        return false;
    }
    return true;
}

} // namespace

const SdlApi& sdl_api_detail::Load() {
    static const SdlApi table = [] {
        SdlApi bound{};
        return Bind(&bound) ? bound : StandIns();
    }();
    g_table.store(&table, std::memory_order_release);
    return table;
}

Uint32 SdlWasInit(Uint32 flags) {
    if (sdl_api_detail::g_table.load(std::memory_order_acquire) == nullptr) {
        // Mapped already (a program that links SDL itself): bind the table to it.
        void* mapped = dlopen(kSdlLibraryName, RTLD_NOW | RTLD_NOLOAD);
        if (mapped == nullptr) return 0;
        dlclose(mapped);
    }
    return Sdl().SDL_WasInit(flags);
}
