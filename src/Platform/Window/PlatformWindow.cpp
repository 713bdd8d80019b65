/*
 * Keeps one SDL window and the state around it in a single static record that the free functions
 * below share. PlatformWindow_Create brings up video, makes the window and loads the cursors;
 * PlatformWindow_Shutdown undoes the last two and leaves video running. Calls that need a window
 * or the video subsystem test for it first and otherwise do nothing or return a neutral value, so
 * callers need not track what exists. Events flow from SDL's queue through
 * PlatformWindow_PumpEvents to the registered listeners.
 */
#include "Platform/Window/PlatformWindow.h"

#include "Libraries/Sdl/SdlApi.h"

#include <algorithm>
#include <vector>

namespace {

// Caption and frame sizes of a typical desktop theme; used where SDL cannot
// report the decoration before a window exists.
constexpr int32_t kCaptionHeight = 23;
constexpr int32_t kFrameSize = 4;

struct WindowLayerState {
    bool videoStarted = false;
    SDL_Window* window = nullptr;
    // Null in a slot means that choosing it hides the cursor.
    SDL_Cursor* cursors[kPlatformCursorCount] = {};
    bool cursorsLoaded = false;
    // Injected displays (empty: the system's).
    std::vector<PlatformDisplay> injected;
    // Not owned: a listener must be removed before it is deleted.
    std::vector<IPlatformEventListener*> listeners;
};

// Built on first call, so it can be used from other static initialisers whatever their order.
WindowLayerState& State() {
    static WindowLayerState state;
    return state;
}

// Falls back to display 0, the primary one, without a window or when SDL reports an error as a
// negative index.
int DisplayIndex() {
    const WindowLayerState& s = State();
    if (s.window != nullptr) {
        const int index = Sdl().SDL_GetWindowDisplayIndex(s.window);
        if (index >= 0) return index;
    }
    return 0;
}

// The desktop mode of the window's display; zero sizes when unknown.
SDL_DisplayMode DesktopMode() {
    SDL_DisplayMode mode{};
    // The video test comes first so that SDL is not queried before its subsystem runs. On failure
    // the mode is cleared again, so callers see 0 x 0 and not a partly filled result.
    if (!State().videoStarted || Sdl().SDL_GetDesktopDisplayMode(DisplayIndex(), &mode) != 0)
        mode = SDL_DisplayMode{};
    return mode;
}

void LoadCursors() {
    WindowLayerState& s = State();
    if (s.cursorsLoaded) return;
    // Set before the loop, so a cursor that fails to load is not tried again until FreeCursors
    // clears the flag.
    s.cursorsLoaded = true;
    // Slot -> system cursor; slots 1 and 15 hide the cursor instead.
    static constexpr int kSystem[kPlatformCursorCount] = {
        SDL_SYSTEM_CURSOR_ARROW,     -1,
        SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_SIZENESW,  SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_WAIT,
        SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
        SDL_SYSTEM_CURSOR_SIZEALL,   -1};
    for (int32_t i = 0; i < kPlatformCursorCount; ++i)
        if (kSystem[i] >= 0)
            s.cursors[i] = Sdl().SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(kSystem[i]));
}

void FreeCursors() {
    WindowLayerState& s = State();
    // Iterates by reference so that the slots themselves become null; with the flag cleared as
    // well, the next PlatformWindow_Create loads a fresh set.
    for (SDL_Cursor*& cursor : s.cursors) {
        if (cursor != nullptr) Sdl().SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    s.cursorsLoaded = false;
}

} // namespace

bool PlatformWindow_InitVideo() {
    WindowLayerState& s = State();
    if (s.videoStarted) return true;
    // A failure leaves videoStarted false, so a later call tries again.
    if (Sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // The GL driver is loaded once for the process: loaded with each window
    // and unloaded with it, its own allocations would be lost each time.
    Sdl().SDL_GL_LoadLibrary(nullptr);
    s.videoStarted = true;
    return true;
}

bool PlatformWindow_VideoReady() {
    return State().videoStarted;
}

void PlatformWindow_Shutdown() {
    // The video subsystem stays up: stopping it unloads the GL driver, whose
    // own allocations would then be lost rather than freed, and a later
    // window would load it again.
    PlatformWindow_Destroy();
    FreeCursors();
}

int32_t PlatformWindow_DisplayWidth() {
    const WindowLayerState& s = State();
    return s.injected.empty() ? DesktopMode().w : s.injected.front().w;
}

int32_t PlatformWindow_DisplayHeight() {
    const WindowLayerState& s = State();
    return s.injected.empty() ? DesktopMode().h : s.injected.front().h;
}

std::vector<PlatformDisplay> PlatformWindow_Displays() {
    const WindowLayerState& s = State();
    // Tested before the video subsystem, so injected displays are reported even when video never
    // started.
    if (!s.injected.empty()) return s.injected;
    std::vector<PlatformDisplay> displays;
    if (!s.videoStarted) return displays;
    const int count = Sdl().SDL_GetNumVideoDisplays();
    // SDL returns a negative count on error, which skips the loop and gives an empty list.
    // Positions in the result can differ from SDL's indices: if display 1 of 3 cannot be read,
    // entry 1 is SDL's display 2.
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        // A display whose bounds cannot be read is left out.
        if (Sdl().SDL_GetDisplayBounds(i, &bounds) == 0)
            displays.push_back({bounds.x, bounds.y, bounds.w, bounds.h});
    }
    return displays;
}

// Replaces the earlier list and does not add to it. The list is not read when count is 0 or less,
// so it may then be null.
void PlatformWindow_SetDisplays(const PlatformDisplay* list, int32_t count) {
    WindowLayerState& s = State();
    s.injected.clear();
    for (int32_t i = 0; i < count; ++i)
        s.injected.push_back(list[i]);
}

// Asks SDL even when displays are injected, since an injected display carries no refresh rate.
int32_t PlatformWindow_DisplayFrequency() {
    SDL_DisplayMode mode{};
    if (!State().videoStarted || Sdl().SDL_GetCurrentDisplayMode(DisplayIndex(), &mode) != 0) return 0;
    return mode.refresh_rate;
}

void PlatformWindow_SetDisplaySize(int32_t w, int32_t h) {
    const PlatformDisplay display{0, 0, w, h};
    // For example, 1920 x 1080 passes count 1 and injects the display, while 0 x 1080 passes count
    // 0 and only clears the list.
    PlatformWindow_SetDisplays(&display, w > 0 && h > 0 ? 1 : 0);
}

int32_t PlatformWindow_CaptionHeight() {
    return kCaptionHeight;
}

int32_t PlatformWindow_FrameSize() {
    return kFrameSize;
}

bool PlatformWindow_Create(const PlatformWindowDesc& desc) {
    WindowLayerState& s = State();
    // An existing window is kept as it is and the new description is ignored; call
    // PlatformWindow_Destroy first to apply different settings.
    if (s.window != nullptr) return true;
    if (!PlatformWindow_InitVideo()) return false;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (!desc.bordered) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Sizes are raised to at least 1, so a request of 0 x 480 makes a 1 x 480 window.
    s.window =
        Sdl().SDL_CreateWindow("", desc.x, desc.y, std::max(desc.width, 1), std::max(desc.height, 1), flags);
    if (s.window == nullptr) return false;
    // Comes after video has started, which SDL needs for making cursors; a second window finds
    // them already loaded.
    LoadCursors();
    return true;
}

void PlatformWindow_Destroy() {
    WindowLayerState& s = State();
    if (s.window != nullptr) Sdl().SDL_DestroyWindow(s.window);
    // The null pointer is what turns the other window calls into no-ops. The cursors stay loaded
    // for the next window.
    s.window = nullptr;
}

SDL_Window* PlatformWindow_Handle() {
    return State().window;
}

// Gives 0 x 0 without a window; both pointers are written in either case and must not be null.
void PlatformWindow_GetClientSize(int32_t* w, int32_t* h) {
    int cw = 0;
    int ch = 0;
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_GetWindowSize(window, &cw, &ch);
    *w = cw;
    *h = ch;
}

void PlatformWindow_SetClientSize(int32_t w, int32_t h) {
    if (SDL_Window* window = State().window; window != nullptr && w > 0 && h > 0)
        Sdl().SDL_SetWindowSize(window, w, h);
}

// Without a window the answer is 0, 0, which a real window can also have; PlatformWindow_Handle
// tells the two apart.
void PlatformWindow_GetPosition(int32_t* x, int32_t* y) {
    int px = 0;
    int py = 0;
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_GetWindowPosition(window, &px, &py);
    *x = px;
    *y = py;
}

void PlatformWindow_SetPosition(int32_t x, int32_t y) {
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_SetWindowPosition(window, x, y);
}

void PlatformWindow_SetBordered(bool bordered) {
    if (SDL_Window* window = State().window; window != nullptr)
        Sdl().SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
}

void PlatformWindow_SetResizable(bool resizable) {
    if (SDL_Window* window = State().window; window != nullptr)
        Sdl().SDL_SetWindowResizable(window, resizable ? SDL_TRUE : SDL_FALSE);
}

void PlatformWindow_SetFullscreen(bool on) {
    // Flags of 0 return the window to windowed mode.
    if (SDL_Window* window = State().window; window != nullptr)
        Sdl().SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void PlatformWindow_SetTitle(const char* utf8) {
    if (SDL_Window* window = State().window; window != nullptr)
        Sdl().SDL_SetWindowTitle(window, utf8 != nullptr ? utf8 : "");
}

void PlatformWindow_Minimise() {
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_MinimizeWindow(window);
}

void PlatformWindow_Restore() {
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_RestoreWindow(window);
}

void PlatformWindow_Show() {
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_ShowWindow(window);
}

void PlatformWindow_Raise() {
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_RaiseWindow(window);
}

void PlatformWindow_SetCursor(int32_t index) {
    WindowLayerState& s = State();
    if (!s.videoStarted || index < 0 || index >= kPlatformCursorCount) return;
    SDL_Cursor* cursor = s.cursors[index];
    if (cursor == nullptr) {
        Sdl().SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    Sdl().SDL_SetCursor(cursor);
    // Needed even when the shape is set, because an earlier slot may have hidden the cursor: slot
    // 1 followed by slot 0 must make the arrow visible again.
    Sdl().SDL_ShowCursor(SDL_ENABLE);
}

void PlatformWindow_WarpMouse(int32_t x, int32_t y) {
    if (SDL_Window* window = State().window; window != nullptr) Sdl().SDL_WarpMouseInWindow(window, x, y);
}

void PlatformWindow_WarpMouseGlobal(int32_t x, int32_t y) {
    if (State().window != nullptr) (void)Sdl().SDL_WarpMouseGlobal(x, y);
}

bool PlatformWindow_SetIcon(const uint32_t* pixels, int32_t w, int32_t h) {
    SDL_Window* window = State().window;
    if (window == nullptr || pixels == nullptr || w <= 0 || h <= 0) return false;
    // The surface borrows the caller's pixels without copying them, and the cast only satisfies
    // SDL's signature. Rows are tightly packed: an icon 32 pixels wide has a pitch of 128 bytes.
    SDL_Surface* surface = Sdl().SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), w, h, 32,
                                                                    w * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return false;
    Sdl().SDL_SetWindowIcon(window, surface);
    // Frees the surface alone; the pixels remain the caller's.
    Sdl().SDL_FreeSurface(surface);
    return true;
}

void PlatformWindow_AddListener(IPlatformEventListener* listener) {
    std::vector<IPlatformEventListener*>& list = State().listeners;
    // Skipping duplicates means a listener added twice still gets each event once, and one removal
    // is enough.
    if (listener != nullptr && std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

// A listener removed while an event is being handed out may still receive that event from the
// copied list, so it must stay alive until the dispatch ends.
void PlatformWindow_RemoveListener(IPlatformEventListener* listener) {
    std::vector<IPlatformEventListener*>& list = State().listeners;
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

// Only queues the event, so listeners hear of it from PlatformWindow_PumpEvents and not inside
// this call.
void PlatformWindow_PostQuit() {
    if (!State().videoStarted) return;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Sdl().SDL_PushEvent(&quit);
}

void PlatformWindow_PumpEvents() {
    WindowLayerState& s = State();
    if (!s.videoStarted) return;
    // SDL_PeepEvents only reads the queue, so system events must be gathered into it first.
    Sdl().SDL_PumpEvents();
    // Keyboard, text, mouse and touch events stay queued for the input
    // intake (Platform/Input), which takes them once per step; this pump
    // takes the events before and after that range.
    static constexpr Uint32 kRanges[][2] = {{SDL_FIRSTEVENT, SDL_KEYDOWN - 1},
                                            {SDL_FINGERMOTION + 1, SDL_LASTEVENT}};
    SDL_Event event;
    // The ranges are drained one after the other, so a quit event is delivered before a
    // later-range event that arrived earlier.
    for (const auto& range : kRanges) {
        // Runs until the range is empty, so an event a listener queues in the current range is
        // handled in this same pump.
        while (Sdl().SDL_PeepEvents(&event, 1, SDL_GETEVENT, range[0], range[1]) == 1) {
            // A copy: a listener may register or remove listeners.
            const std::vector<IPlatformEventListener*> listeners = s.listeners;
            for (IPlatformEventListener* listener : listeners)
                listener->OnPlatformEvent(event);
        }
    }
}
