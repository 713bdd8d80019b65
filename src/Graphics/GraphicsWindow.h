// The game window: its creation, its messages, its state and the geometry
// that turns window pixels into port pixels.
//
// This is the window area's interface header. The window lives in the
// platform's window layer (Platform/Window); this area keeps the state the
// runtime reads (the shared runner block fields, the display-reset countdown,
// caption, colour, cursor kind, base size) and answers the window operations
// the built-ins and the frame loop call. Window events reach it through the
// layer's event pump. Main thread only; nothing here stops the game.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

// Window style words, kept in the shared runner block so that a relaunched
// runner gets the same kind of window.
inline constexpr uint32_t kStyleOverlappedWindow = 0x00CF0000; // caption, frame, resizable, boxes
inline constexpr uint32_t kStyleCaption = 0x00C00000;
inline constexpr uint32_t kStyleSysMenu = 0x00080000;
inline constexpr uint32_t kStyleThickFrame = 0x00040000; // resizable
inline constexpr uint32_t kStyleMinimizeBox = 0x00020000;
inline constexpr uint32_t kStylePopup = 0x80000000; // no caption, no frame

// Game header information flags the window reads.
inline constexpr uint32_t kWindowFlagStartFullscreen = 1u << 0;
inline constexpr uint32_t kWindowFlagKeepAspect = 1u << 4;
inline constexpr uint32_t kWindowFlagShowCursor = 1u << 5;
inline constexpr uint32_t kWindowFlagSizeable = 1u << 6;
inline constexpr uint32_t kWindowFlagBorderless = 1u << 14;

// Game-side codes of HandleGameMessage: the size changed, sizing finished.
inline constexpr uint32_t kGameMessageSizeChanged = 1028;
inline constexpr uint32_t kGameMessageSizingDone = 1029;
// The system messages HandleGameMessage takes besides those.
inline constexpr uint32_t kGameMessageClose = 0x0010;

// Frames the display-reset countdown starts from.
inline constexpr int32_t kDisplayResetFrames = 10;

// Script-given window sizes and positions are brought into these bounds
// before they are used, so that sums with frame sizes, display rectangles
// and sizes stay in range. No window is larger than the largest texture the
// device makes (its picture could not be drawn).
inline constexpr int32_t kWindowSizeLimit = 16384;
inline constexpr int32_t kWindowPositionLimit = 1 << 20;
int32_t ClampWindowSize(int32_t v);
int32_t ClampWindowPosition(int32_t v);

struct MainWindowOptions {
    uint32_t headerFlags = 0;  // the game header's information flags
    int32_t cursorVisible = 1; // the cursor-visible option
    // The option that lets Alt+Enter toggle fullscreen (read at each press:
    // the game data may change it after the window exists); null: never.
    const bool* altEnterToggles = nullptr;
    const char* caption = "";       // the caption text (UTF-8)
    uint8_t* runnerBlock = nullptr; // the 136-byte shared runner block
    bool inheritedBlock = false;    // the block came from a launching runner
};

// Creates the game window for a w x h game (the header's window size) and
// registers its event handling with the window layer. False (with "Failed to
// create mainwindow: " and SDL's reason on the console and standard error)
// when no window could be made.
bool CreateMainWindow(int32_t w, int32_t h, const MainWindowOptions& options);
void DestroyMainWindow();

// Game-side handling of one window message (the codes above).
void HandleGameMessage(uint32_t message);
// Draws the start-up splash picture (the PNG file at path, read and decoded
// at the first frame) over the window in its aspect ratio for start-up frame
// `frame` (0, 1, 2 ...); every frame after the first program-wide keeps it up
// half a second. A negative frame frees it. A picture that cannot be read
// draws nothing.
void DrawSplash(int32_t frame, const char* path);
// Shows, raises and focuses the window (the debugger link asks for it).
void BringWindowToFront();
// Timer-driven frames serve a desktop-wallpaper host; none exists here.
void SetTimerDrivenFrames(bool on);
// Set when closing was asked for; the routine below is called at that moment
// with the context given with it (the program's top ends its loop there).
// Null removes it.
bool Window_QuitPosted();
void Window_SetQuitRoutine(void (*routine)(void* context), void* context);

// The message pump of the window layer (the runtime's message pump).
void PumpWindowMessages();

// The pause request: set when the window loses the focus to another
// application. The frame turns it into the one-frame pause event and
// clears it.
void RequestPauseEvent();
bool& PauseEventRequested();
// Once a frame, in the input step: a pending request becomes the paused
// state for this frame ("Pause event has been registered for this frame");
// without one a paused state ends ("Pause event has been unregistered").
void UpdatePauseEvent();
// The paused state (os_is_paused).
bool PauseEventActive();

// The display-reset countdown and the size request.
int32_t& DisplayResetCountdown();
bool& ResizePending();
void GetRequestedWindowSize(int32_t* w, int32_t* h);
// One frame of the countdown: above 1 the requested size is applied again
// and the count goes down; at 1 the display is reset (the display-mode
// switch of the graphics device, once it runs) and the count ends.
void Window_DisplayResetStep();
void ApplyRequestedWindowSize();

// Window state.
bool Window_IsFullscreen();
// Fullscreen and the border wait for the display reset unless the window is
// kept windowed (borderless fullscreen), when it is restyled at once.
void Window_SetFullscreen(bool on);
bool Window_GetBorderlessFullscreen();
void Window_SetBorderlessFullscreen(bool on);
bool Window_GetShowBorder();
void Window_SetShowBorder(bool show);
// Client size limits (<= 0: none), kept in the shared runner block; they act
// at the next resize by the user, nothing is resized now.
void Window_SetMinWidth(int32_t v);
void Window_SetMaxWidth(int32_t v);
void Window_SetMinHeight(int32_t v);
void Window_SetMaxHeight(int32_t v);
// Places the mouse at a client point while the window has focus.
void SetMouseWindowPosition(int32_t x, int32_t y);
int32_t Window_GetClientWidth();
int32_t Window_GetClientHeight();
int32_t Window_GetClientX();
int32_t Window_GetClientY();
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetSize(int32_t w, int32_t h);
void Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
void Window_Center();
void Window_Minimise();
void Window_Restore();
const char* Window_GetCaption();
void Window_SetCaption(const char* text);
// The window colour: the options chunk and window_set_colour set it (24
// bits, 0xBBGGRR); it is kept with alpha 255 (opaque black at start). The
// room draw clears with the whole word; Window_GetColour answers the 24
// colour bits.
uint32_t Window_GetColour();
uint32_t Window_GetColourWord();
void Window_SetColour(uint32_t colour);
int32_t Window_GetCursor();
void Window_SetCursor(int32_t kind);
int32_t Window_GetBaseWidth();
int32_t Window_GetBaseHeight();
// The size the application surface was created at (room start compares
// against it).
void Window_SetBaseSize(int32_t w, int32_t h);
bool Window_HasFocus();

// Mouse lock: the cursor hides while locked, and the input step re-centres
// the mouse and measures its movement. The first steps after a change report
// no movement.
void SetMouseLocked(bool on);
// The cursor in screen pixels: read at each step; placed only while the
// window has focus.
int32_t GetCursorScreenX();
int32_t GetCursorScreenY();
void SetCursorScreenPos(int32_t x, int32_t y);

// The display settings (anti-alias level, vertical sync) go to the graphics
// device at once, and the display is reset at the next frame.
void Window_RequestDisplayReset(int32_t antialiasLevel, bool vsync);
int32_t Window_GetAntialiasLevel();
bool Window_GetVsync();
// Frame pacing: 0 sleeping only, 1 (the start value) and 2 the other
// methods; other values are ignored.
int32_t Window_GetTimingMethod();
void Window_SetTimingMethod(int32_t method);

// Displays: rectangles {left, top, right, bottom}.
struct DisplayRect {
    int32_t left, top, right, bottom;
};
// The index of the display the rectangle (x, y, w, h) overlaps most (the
// first on a tie); when none overlaps, the nearest one with `nearest`, else
// -1.
int32_t FindBestDisplay(int32_t x, int32_t y, int32_t w, int32_t h, int32_t count, const DisplayRect* list,
                        bool nearest);
// The displays attached to the desktop, in the system's order, as 8 reals
// each: the part of the rectangle (x1, y1)-(x2, y2) on the display (left,
// top, right, bottom; all 0 when they do not overlap), then the display's
// own left, top, right and bottom. Answers the display count.
int32_t EnumerateDisplays(double x1, double y1, double x2, double y2, std::vector<double>* out);
// Brings a window that lies on no display back to the edge of the nearest
// one, then re-applies its position and size.
void KeepWindowOnDisplay();

// What the room draw loop reports about the application surface: its size,
// whether it is drawn this frame, and the port scale.
void Window_SetApplicationSurface(int32_t w, int32_t h, bool active);
void Window_SetPortScale(float x, float y);

// Where the picture sits inside the window (letterboxed when the aspect
// ratio is kept).
void GetDisplayRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The port point of a window point.
void WindowToPortPoint(int32_t x, int32_t y, int32_t* px, int32_t* py);

// What the room draw loop records of each view it draws, for mapping window
// points into the room. 32 entries; the room's views use 0 to 7.
inline constexpr int32_t kViewMappingCount = 32;
struct ViewMapping {
    bool active;
    int32_t viewX, viewY, viewWidth, viewHeight;
    float portX, portY, portWidth, portHeight;
    int32_t angle;
    int32_t surface; // -1: the view draws into the application surface
    int32_t camera;
};
// Start-up: the application surface counts as drawn and every entry is
// inactive.
void InitViewMappings();
// Stores a drawn view's entry and makes it active; indices above 31 do
// nothing.
void RecordViewMapping(int32_t index, float portX, float portY, float portWidth, float portHeight,
                       int32_t viewX, int32_t viewY, int32_t viewWidth, int32_t viewHeight, int32_t angle,
                       int32_t surface, int32_t camera);
void ClearViewMapping(int32_t index);
// The entry, or null for an index outside 0 to 31.
const ViewMapping* GetViewMapping(int32_t index);

// Window point to room point: through the highest-numbered drawn view of the
// running room whose port holds the point (the lowest such view when none
// holds it); scaled to the room without such a view, unchanged without a
// room.
void WindowToRoomCoords(int32_t x, int32_t y, int32_t* rx, int32_t* ry);
// Window point to room point through one view's entry and camera; the
// outputs are left alone when the entry is inactive or has an empty port.
void ViewToRoomCoords(int32_t index, int32_t x, int32_t y, int32_t* rx, int32_t* ry);
// Room point to a point of the view's port (the rounded room point when the
// view or its camera is missing).
void RoomToPortCoords(int32_t index, float rx, float ry, int32_t* px, int32_t* py);
// The highest-numbered drawn view whose port holds the window point, or -1.
int32_t ViewIndexAtPoint(int32_t x, int32_t y);

// A window point through the input coordinate matrix (the point of the GUI
// pass that instances in collision space 2 are tested at). The matrix is
// the identity while nothing sizes the GUI pass apart from the window.
float TransformXByInputMatrix(float x, float y);
float TransformYByInputMatrix(float x, float y);
// Set while the game window is visible (initially set); mouse events are
// dispatched only while it is.
extern bool WindowVisibleFlag;
// Mouse device 0 through one view (0 when that view was not drawn last
// frame).
int32_t ViewMouseX(int32_t index);
int32_t ViewMouseY(int32_t index);

// The shared runner block's display bytes, read and written by the
// graphics device's swap chain and display-mode switches.
enum class WindowBlockFlag : uint8_t { HasFocus, FullscreenWanted, FullscreenApplied, KeepWindowed };
bool Window_GetBlockFlag(WindowBlockFlag flag);
void Window_SetBlockFlag(WindowBlockFlag flag, bool on);
// The block's client size (what the window's client area is taken to be).
void Window_GetBlockClientSize(int32_t* w, int32_t* h);
void Window_SetBlockClientSize(int32_t w, int32_t h);
// The windowed size to go back to from fullscreen (-1, -1: none), kept in
// the block and by the swap chain's display state.
void Window_SetReturnSize(int32_t w, int32_t h);

// Back to the start state (the window itself is left alone).
void Window_ResetState();
extern const RunStateRow kWindowRunState;
