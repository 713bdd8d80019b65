// The platform's window layer: one top-level game window over SDL2, the
// event pump, display queries, system cursors and the window icon.
//
// This is the window area's interface to the operating system. It answers in
// client-area pixels and screen positions. Every window, quit and other
// non-input event the pump takes is handed to the registered listeners in
// order; input events are left to the input intake. Under SDL's offscreen driver every call succeeds;
// the display size can be injected so that sizing rules can be checked on a
// chosen screen. Main thread only; never raises a script error.
#pragma once

#include <cstdint>
#include <vector>

union SDL_Event;
struct SDL_Window;

class IPlatformEventListener {
public:
    virtual ~IPlatformEventListener() = default;
    virtual void OnPlatformEvent(const SDL_Event& event) = 0;
};

// What the window is created with.
struct PlatformWindowDesc {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 640;
    int32_t height = 480;
    bool bordered = true; // a caption and a frame
    bool resizable = false;
    bool fullscreen = false;
};

// The sixteen cursor slots: 0 arrow, 1 none, 2 cross, 3 I-beam, 4 size
// NE-SW, 5 size N-S, 6 size NW-SE, 7 size W-E, 8 up arrow, 9 wait, 10 hand,
// 11 no, 12 app-starting, 13 help, 14 size-all, 15 none.
inline constexpr int32_t kPlatformCursorCount = 16;

// Starts the video subsystem (once); false when no video driver starts.
bool PlatformWindow_InitVideo();
// True while the video subsystem is up.
bool PlatformWindow_VideoReady();
// Destroys the window and the cursors (the video subsystem stays up).
void PlatformWindow_Shutdown();

// The size of the display the window is on (the primary display before the
// window exists); the first injected display's size when displays are
// injected.
int32_t PlatformWindow_DisplayWidth();
int32_t PlatformWindow_DisplayHeight();
// The refresh rate of the current display mode in Hz, 0 when unknown.
int32_t PlatformWindow_DisplayFrequency();
// Injects one display of that size at the screen origin (w or h <= 0
// removes the injected displays).
void PlatformWindow_SetDisplaySize(int32_t w, int32_t h);

// A display's bounds in screen pixels.
struct PlatformDisplay {
    int32_t x, y, w, h;
};
// The displays attached to the desktop in the system's order (the injected
// ones when set; none without the video subsystem).
std::vector<PlatformDisplay> PlatformWindow_Displays();
// Injects displays; the first one's size is then the display size. A count
// of 0 removes them.
void PlatformWindow_SetDisplays(const PlatformDisplay* list, int32_t count);
// The height of a window caption and of one frame edge in pixels: SDL gives
// them only once a bordered window exists, so fixed typical values stand in.
int32_t PlatformWindow_CaptionHeight();
int32_t PlatformWindow_FrameSize();

// Creates the window (hidden windows are not made: it is shown at once).
// False when it cannot be made.
bool PlatformWindow_Create(const PlatformWindowDesc& desc);
void PlatformWindow_Destroy();
// The SDL window, null without one.
SDL_Window* PlatformWindow_Handle();

void PlatformWindow_GetClientSize(int32_t* w, int32_t* h);
void PlatformWindow_SetClientSize(int32_t w, int32_t h);
// The client origin in screen pixels.
void PlatformWindow_GetPosition(int32_t* x, int32_t* y);
void PlatformWindow_SetPosition(int32_t x, int32_t y);
void PlatformWindow_SetBordered(bool bordered);
void PlatformWindow_SetResizable(bool resizable);
// Fullscreen at the desktop size (no mode switch).
void PlatformWindow_SetFullscreen(bool on);
void PlatformWindow_SetTitle(const char* utf8);
void PlatformWindow_Minimise();
void PlatformWindow_Restore();
// Shows a hidden window.
void PlatformWindow_Show();
void PlatformWindow_Raise();

// Shows cursor slot `index` (0 to 15) over the window; the slots 1 and 15
// hide the cursor. Other indices do nothing.
void PlatformWindow_SetCursor(int32_t index);
// Places the mouse at a client point.
void PlatformWindow_WarpMouse(int32_t x, int32_t y);
// Places the mouse at a screen point.
void PlatformWindow_WarpMouseGlobal(int32_t x, int32_t y);
// Sets the window icon from 32-bit RGBA pixels, rows top first; false when
// it cannot be made.
bool PlatformWindow_SetIcon(const uint32_t* pixels, int32_t w, int32_t h);

// Registers a listener (not owned) at the end of the list; a listener is
// registered once. Remove takes it out.
void PlatformWindow_AddListener(IPlatformEventListener* listener);
void PlatformWindow_RemoveListener(IPlatformEventListener* listener);
// Takes every pending event other than keyboard, text, mouse and touch
// input (left queued for the input intake) and hands each one to the
// listeners; nothing without the video subsystem.
void PlatformWindow_PumpEvents();
// Queues a quit event for the pump; nothing without the video subsystem.
void PlatformWindow_PostQuit();
