// The SDL2 entry points the runner calls, as one table of function pointers
// bound from the library at the first use instead of linked at start-up.
//
// Linking SDL2 directly maps it, and the few dozen libraries it depends on,
// into every program before main, which is most of the start-up of a program
// that never opens a window (the bytecode tool, headless helpers). Here
// nothing links SDL2: `Sdl()` loads "libSDL2-2.0.so.0" the first time any
// entry is needed (window creation, audio, gamepads, clipboard, message
// boxes) and answers the same table from then on. The types are SDL's own
// declarations, so a call reads `Sdl().SDL_CreateWindow(...)` and takes what
// SDL's header says it takes.
//
// What always holds: `Sdl()` never answers a null entry. When the library
// cannot be loaded, or lacks an entry, every entry is a stand-in that does
// nothing and reports failure the way SDL reports it (status calls answer -1,
// handles and texts null, counts and states 0, out-parameters zeroed), and
// SDL_GetError answers "could not load libSDL2-2.0.so.0: <reason>", so the
// caller's own failure path (a window that cannot be created, an audio device
// that falls back to the null one) reports which library was missing.
//
// This header is the library's whole interface; it includes nothing of the
// runner.
#pragma once

#include <SDL.h>

#include <atomic>

// Every entry of the table, in one list the members and the binding share.
#define SDL_API_FUNCTIONS(X)                                                                                 \
    X(SDL_CloseAudioDevice)                                                                                  \
    X(SDL_CreateRGBSurfaceWithFormatFrom)                                                                    \
    X(SDL_CreateSystemCursor)                                                                                \
    X(SDL_CreateWindow)                                                                                      \
    X(SDL_DestroyWindow)                                                                                     \
    X(SDL_FreeCursor)                                                                                        \
    X(SDL_FreeSurface)                                                                                       \
    X(SDL_GL_CreateContext)                                                                                  \
    X(SDL_GL_DeleteContext)                                                                                  \
    X(SDL_GL_GetCurrentContext)                                                                              \
    X(SDL_GL_GetDrawableSize)                                                                                \
    X(SDL_GL_LoadLibrary)                                                                                    \
    X(SDL_GL_MakeCurrent)                                                                                    \
    X(SDL_GL_SetAttribute)                                                                                   \
    X(SDL_GL_SetSwapInterval)                                                                                \
    X(SDL_GL_SwapWindow)                                                                                     \
    X(SDL_GameControllerClose)                                                                               \
    X(SDL_GameControllerGetAttached)                                                                         \
    X(SDL_GameControllerGetAxis)                                                                             \
    X(SDL_GameControllerGetButton)                                                                           \
    X(SDL_GameControllerMappingForIndex)                                                                     \
    X(SDL_GameControllerNameForIndex)                                                                        \
    X(SDL_GameControllerNumMappings)                                                                         \
    X(SDL_GameControllerOpen)                                                                                \
    X(SDL_GameControllerRumble)                                                                              \
    X(SDL_GetAudioDeviceName)                                                                                \
    X(SDL_GetClipboardText)                                                                                  \
    X(SDL_GetCurrentDisplayMode)                                                                             \
    X(SDL_GetCurrentVideoDriver)                                                                             \
    X(SDL_GetDesktopDisplayMode)                                                                             \
    X(SDL_GetDisplayBounds)                                                                                  \
    X(SDL_GetDisplayDPI)                                                                                     \
    X(SDL_GetError)                                                                                          \
    X(SDL_GetGlobalMouseState)                                                                               \
    X(SDL_GetJoystickGUIDInfo)                                                                               \
    X(SDL_GetKeyboardFocus)                                                                                  \
    X(SDL_GetModState)                                                                                       \
    X(SDL_GetMouseFocus)                                                                                     \
    X(SDL_GetNumAudioDevices)                                                                                \
    X(SDL_GetNumVideoDisplays)                                                                               \
    X(SDL_GetWindowDisplayIndex)                                                                             \
    X(SDL_GetWindowPosition)                                                                                 \
    X(SDL_GetWindowSize)                                                                                     \
    X(SDL_GetWindowTitle)                                                                                    \
    X(SDL_HasClipboardText)                                                                                  \
    X(SDL_InitSubSystem)                                                                                     \
    X(SDL_IsGameController)                                                                                  \
    X(SDL_JoystickClose)                                                                                     \
    X(SDL_JoystickGetAttached)                                                                               \
    X(SDL_JoystickGetAxis)                                                                                   \
    X(SDL_JoystickGetButton)                                                                                 \
    X(SDL_JoystickGetDeviceGUID)                                                                             \
    X(SDL_JoystickGetDeviceInstanceID)                                                                       \
    X(SDL_JoystickGetGUIDFromString)                                                                         \
    X(SDL_JoystickGetHat)                                                                                    \
    X(SDL_JoystickNameForIndex)                                                                              \
    X(SDL_JoystickNumAxes)                                                                                   \
    X(SDL_JoystickNumButtons)                                                                                \
    X(SDL_JoystickNumHats)                                                                                   \
    X(SDL_JoystickOpen)                                                                                      \
    X(SDL_JoystickUpdate)                                                                                    \
    X(SDL_LockAudioDevice)                                                                                   \
    X(SDL_MinimizeWindow)                                                                                    \
    X(SDL_NumJoysticks)                                                                                      \
    X(SDL_OpenAudioDevice)                                                                                   \
    X(SDL_PauseAudioDevice)                                                                                  \
    X(SDL_PeepEvents)                                                                                        \
    X(SDL_PumpEvents)                                                                                        \
    X(SDL_PushEvent)                                                                                         \
    X(SDL_QuitSubSystem)                                                                                     \
    X(SDL_RaiseWindow)                                                                                       \
    X(SDL_RestoreWindow)                                                                                     \
    X(SDL_SetClipboardText)                                                                                  \
    X(SDL_SetCursor)                                                                                         \
    X(SDL_SetModState)                                                                                       \
    X(SDL_SetWindowBordered)                                                                                 \
    X(SDL_SetWindowFullscreen)                                                                               \
    X(SDL_SetWindowIcon)                                                                                     \
    X(SDL_SetWindowPosition)                                                                                 \
    X(SDL_SetWindowResizable)                                                                                \
    X(SDL_SetWindowSize)                                                                                     \
    X(SDL_SetWindowTitle)                                                                                    \
    X(SDL_ShowCursor)                                                                                        \
    X(SDL_ShowMessageBox)                                                                                    \
    X(SDL_ShowSimpleMessageBox)                                                                              \
    X(SDL_ShowWindow)                                                                                        \
    X(SDL_UnlockAudioDevice)                                                                                 \
    X(SDL_WarpMouseGlobal)                                                                                   \
    X(SDL_WarpMouseInWindow)                                                                                 \
    X(SDL_WasInit)                                                                                           \
    X(SDL_free)

struct SdlApi {
#define SDL_API_MEMBER(name) decltype(&::name) name;
    SDL_API_FUNCTIONS(SDL_API_MEMBER)
#undef SDL_API_MEMBER
};

// The soname loaded, the one SDL2's headers were built for.
inline constexpr const char kSdlLibraryName[] = "libSDL2-2.0.so.0";

namespace sdl_api_detail {
// The bound table once the first load has run (the library's or the
// stand-ins'), null before.
extern std::atomic<const SdlApi*> g_table;
const SdlApi& Load();
} // namespace sdl_api_detail

// The table; the first call loads the library (safe from any thread).
inline const SdlApi& Sdl() {
    const SdlApi* table = sdl_api_detail::g_table.load(std::memory_order_acquire);
    return table != nullptr ? *table : sdl_api_detail::Load();
}

// SDL_WasInit without loading the library for it: a process that has not
// loaded SDL has nothing of it initialised, so a question asked before any
// window, audio device or gamepad was wanted stays cheap.
Uint32 SdlWasInit(Uint32 flags);
