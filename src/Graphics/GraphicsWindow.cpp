// The window's state lives in two places: the shared runner block (sizes,
// styles, focus and fullscreen bytes, the handle; shared with a relaunched
// runner, so its layout is fixed) and WindowState below. Size and mode
// changes never finish at once: they arm the display-reset countdown, and
// the frame loop re-applies the requested size each frame until the count
// reaches 1, when the display is reset.
#include "Graphics/GraphicsWindow.h"

#include "Libraries/Sdl/SdlApi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Core/RunState.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/RoomViews.h"
#include "Input/InputState.h"
#include "Platform/Console.h"
#include "Platform/MessageBox.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// The game-end code written when the window is closed.
constexpr int32_t kWindowCloseGameEndCode = 254;

// Field offsets of the shared runner block.
constexpr size_t kBlockClientWidth = 0;
constexpr size_t kBlockClientHeight = 4;
constexpr size_t kBlockWindowWidth = 8;
constexpr size_t kBlockWindowHeight = 12;
constexpr size_t kBlockWindowX = 16;
constexpr size_t kBlockWindowY = 20;
// The windowed size to go back to after fullscreen. Window_SetReturnSize writes it here and to the
// display state together, so the two agree.
constexpr size_t kBlockReturnWidth = 24;
constexpr size_t kBlockReturnHeight = 28;
constexpr size_t kBlockHandOverStyle = 32;
// The style the window has while windowed. It holds one of the two styles below it, is set even
// while fullscreen, and decides how much frame RecordWindowRect adds.
constexpr size_t kBlockWindowedStyle = 36;
constexpr size_t kBlockBorderlessStyle = 40;
constexpr size_t kBlockBorderedStyle = 44;
constexpr size_t kBlockMinWidth = 48;
constexpr size_t kBlockMaxWidth = 52;
constexpr size_t kBlockMinHeight = 56;
constexpr size_t kBlockMaxHeight = 60;
// Four flags of one byte each, at 64 to 67. They go through BlockByte and SetBlockByte, because a
// four-byte access at one of them would read or overwrite its neighbours.
constexpr size_t kBlockHasFocus = 64;
constexpr size_t kBlockFullscreenWanted = 65;
constexpr size_t kBlockFullscreenApplied = 66;
constexpr size_t kBlockKeepWindowed = 67;
// Eight bytes, 72 to 79, whatever the pointer size of the build.
constexpr size_t kBlockWindowHandle = 72;
constexpr size_t kBlockSize = 136;

// The room has eight views; only their entries take part in mouse mapping.
constexpr int32_t kRoomViewCount = 8;

// The process-wide state outside the shared block. The block pointer may refer to the object's own
// array, so a plain copy of this struct would point into the object it was copied from; Reset
// deals with that.
struct WindowState {
    // The block in use: the runner's, or this zeroed stand-in before one is
    // given.
    uint8_t ownBlock[kBlockSize] = {};
    uint8_t* block = ownBlock;
    // 0 is idle, 1 resets the display at the next step, and a larger value re-applies the
    // requested size and counts down.
    int32_t countdown = 0;
    bool resizePending = false;
    // The request is a latch that can be set at any moment; paused is what the game sees, and it
    // changes only in UpdatePauseEvent, so it stays steady within a frame.
    bool pauseRequested = false;
    bool paused = false;
    // Points at the caller's option and is read at every Alt+Enter, so the option must outlive the
    // window and may change while the game runs.
    const bool* altEnterToggles = nullptr;
    std::string caption;
    uint32_t colour = 0xFF000000;
    // The kind last asked for, kept even while the mouse is locked so that unlocking can bring it
    // back.
    int32_t cursorKind = 0;
    // ApplyCursor changes the cursor only while this is exactly 1.
    int32_t cursorVisible = 1;
    int32_t baseWidth = 640;
    int32_t baseHeight = 480;
    uint32_t fullscreenStyle = kStylePopup;
    bool keepAspect = false;
    // A size of 0 turns letterboxing off and makes WindowToPortPoint fall back to plain offsets.
    int32_t surfaceWidth = 0;
    int32_t surfaceHeight = 0;
    bool surfaceActive = false;
    float portScaleX = 1.0f;
    float portScaleY = 1.0f;
    int32_t timingMethod = 1;
    int32_t antialiasLevel = 0;
    bool vsync = false;
    ViewMapping views[kViewMappingCount] = {};
    bool quitPosted = false;
    void (*quitRoutine)(void* context) = nullptr;
    void* quitContext = nullptr;
    bool listening = false;

    void Reset() {
        uint8_t* const kept = block;
        void (*const routine)(void*) = quitRoutine;
        void* const context = quitContext;
        const bool wasListening = listening;
        *this = WindowState();
        // The assignment above copied a pointer into the temporary's own array, which is gone by
        // now, so block must be set again before anything reads it.
        block = kept == nullptr ? ownBlock : kept;
        quitRoutine = routine;
        quitContext = context;
        listening = wasListening;
    }
};

WindowState& State() {
    static WindowState state;
    return state;
}

// Copies the bytes instead of casting the pointer, since a byte array promises neither alignment
// nor an int object. The caller must pass an offset with four bytes left in the block.
int32_t BlockInt(size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, State().block + offset, sizeof value);
    return value;
}

void SetBlockInt(size_t offset, int32_t value) {
    std::memcpy(State().block + offset, &value, sizeof value);
}

uint32_t BlockWord(size_t offset) {
    return static_cast<uint32_t>(BlockInt(offset));
}

void SetBlockWord(size_t offset, uint32_t value) {
    SetBlockInt(offset, static_cast<int32_t>(value));
}

bool BlockByte(size_t offset) {
    return State().block[offset] != 0;
}

void SetBlockByte(size_t offset, bool value) {
    State().block[offset] = value ? 1 : 0;
}

// Decoration around the client area of a window with this style.
void FrameOf(uint32_t style, int32_t* across, int32_t* down) {
    // A popup has no decoration even if caption bits are set, and the caption counts only when all
    // of its bits are present. With a frame of 8 and a caption of 30, a captioned style gives 16
    // across and 46 down.
    if ((style & kStylePopup) != 0 || (style & kStyleCaption) != kStyleCaption) {
        *across = 0;
        *down = 0;
        return;
    }
    *across = 2 * PlatformWindow_FrameSize();
    *down = 2 * PlatformWindow_FrameSize() + PlatformWindow_CaptionHeight();
}

// Keeps the block's sizes and position in step with the window.
void RecordWindowRect() {
    int32_t w = 0;
    int32_t h = 0;
    int32_t x = 0;
    int32_t y = 0;
    PlatformWindow_GetClientSize(&w, &h);
    PlatformWindow_GetPosition(&x, &y);
    int32_t across = 0;
    int32_t down = 0;
    // The layer reports the client area, and the outer rectangle is worked out from the windowed
    // style. With a frame of 8 and a caption of 30, a 640 by 480 client at (100, 100) is recorded
    // as a 656 by 526 window at (92, 62).
    FrameOf(BlockWord(kBlockWindowedStyle), &across, &down);
    SetBlockInt(kBlockClientWidth, w);
    SetBlockInt(kBlockClientHeight, h);
    SetBlockInt(kBlockWindowWidth, w + across);
    SetBlockInt(kBlockWindowHeight, h + down);
    SetBlockInt(kBlockWindowX, x - across / 2);
    // down holds two frames and the caption; taking one frame off leaves what lies above the
    // client area, 46 - 8 = 38.
    SetBlockInt(kBlockWindowY, y - (down - across / 2));
}

struct Pair {
    int32_t w = 0;
    int32_t h = 0;
};

Pair ClientSize() {
    Pair p;
    PlatformWindow_GetClientSize(&p.w, &p.h);
    return p;
}

// The client origin in screen pixels (w: x, h: y).
Pair ClientOrigin() {
    Pair p;
    PlatformWindow_GetPosition(&p.w, &p.h);
    return p;
}

void PostQuit() {
    WindowState& s = State();
    // Closing the window is followed by the system's quit: the game ends
    // once.
    if (s.quitPosted) return;
    // A closed window ends the game with the code of a user's quit.
    Run_WriteGameEndLine(kWindowCloseGameEndCode);
    // Set before the routine runs, so a close that arrives from inside it returns early instead of
    // writing a second game-end line.
    s.quitPosted = true;
    if (s.quitRoutine != nullptr) s.quitRoutine(s.quitContext);
}

void KeepSizeLimits();
bool SizeChangeMatters();
void ResetDisplayIfNotFullscreen();

// The window side of the layer's events.
class MainWindowListener final : public IPlatformEventListener {
public:
    void OnPlatformEvent(const SDL_Event& event) override {
        if (event.type == SDL_QUIT) {
            HandleGameMessage(kGameMessageClose);
            return;
        }
        if (event.type != SDL_WINDOWEVENT) return;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_RESIZED: // a resize by the user has finished
            // The block must hold the new size before SizeChangeMatters compares it with the swap
            // chain, and the limits must act before the message, which takes its request from the
            // block.
            RecordWindowRect();
            if (!SizeChangeMatters()) break;
            KeepSizeLimits();
            HandleGameMessage(kGameMessageSizingDone);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            RecordWindowRect();
            if (SizeChangeMatters()) HandleGameMessage(kGameMessageSizeChanged);
            break;
        case SDL_WINDOWEVENT_MOVED:
            RecordWindowRect();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Recorded first: the cursor-warping calls and the next focus loss go by this byte.
            SetBlockByte(kBlockHasFocus, true);
            ResetDisplayIfNotFullscreen();
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST: {
            // SDL reports losing the focus and the application's
            // deactivation as one event: the pointer slots are freed, the
            // keys and mouse device 0 cleared and the pause asked for
            // together. A window that never had the focus (a loss reported
            // at start-up) has no keys of the user's to drop, and clears
            // nothing a script pressed.
            const bool hadFocus = BlockByte(kBlockHasFocus);
            SetBlockByte(kBlockHasFocus, false);
            if (hadFocus) IntakeSink().FocusLost();
            RequestPauseEvent();
            ResetDisplayIfNotFullscreen();
            break;
        }
        case SDL_WINDOWEVENT_CLOSE:
            HandleGameMessage(kGameMessageClose);
            break;
        default:
            break;
        }
    }
};

MainWindowListener g_listener;

void ApplyCursor(int32_t index) {
    if (State().cursorVisible == 1) PlatformWindow_SetCursor(index);
}

// The cursor slot of a cursor kind; -1 for a kind that leaves the cursor.
int32_t CursorSlotOf(int32_t kind) {
    switch (kind) {
    case 0:
    case -2:
        return 0;
    case -1:
    case -5:
        return 1;
    case -3:
        return 2;
    case -4:
        return 3;
    case -6:
        return 4;
    case -7:
        return 5;
    case -8:
        return 6;
    case -9:
        return 7;
    case -10:
        return 8;
    case -11:
        return 9;
    case -12:
    case -21:
        return 10;
    case -19:
        return 12;
    case -22:
        return 14;
    default:
        return kind <= -13 && kind >= -18 ? 11 : -1;
    }
}

// Letterbox offsets of the picture inside a W x H window.
void LetterboxOffsets(int32_t W, int32_t H, int32_t* ox, int32_t* oy) {
    const WindowState& s = State();
    *ox = 0;
    *oy = 0;
    // The picture is stretched over the whole window unless the aspect is kept and there is an
    // active surface with a real size; the test also keeps the divisions below away from zero.
    if (!s.keepAspect || !s.surfaceActive || s.surfaceWidth <= 0 || s.surfaceHeight <= 0) return;
    const float ratio = static_cast<float>(s.surfaceWidth) / static_cast<float>(s.surfaceHeight);
    // At most one offset is non-zero. A 640 by 480 surface in a 1280 by 720 window would need 960
    // rows at full width, so it is 960 wide with ox = 160. In an 800 by 800 window it is 600 high
    // and oy = 100.
    if (static_cast<float>(H) <= static_cast<float>(W) / ratio)
        *ox = static_cast<int32_t>(
            std::nearbyint((static_cast<float>(W) - ratio * static_cast<float>(H)) * 0.5f));
    else
        *oy = static_cast<int32_t>(std::nearbyint(
            (static_cast<float>(H) - static_cast<float>(W) * static_cast<float>(s.surfaceHeight) /
                                         static_cast<float>(s.surfaceWidth)) *
            0.5f));
}

// Gives the window the decoration of a style word now (the client area
// stays where it is) and arms the countdown.
// A view entry takes part in mouse mapping when it was drawn last frame, is
// one of the room's views and that view draws into the application surface.
bool ViewQualifies(int32_t n) {
    // The index is tested before the entry is read. Entries from 8 up can be recorded but never
    // qualify. The caller passes n >= 0.
    if (n >= kRoomViewCount || !State().views[n].active) return false;
    bool visible = false;
    int32_t surface = 0;
    return GetRoomViews().GetView(n, &visible, &surface) && visible && surface == -1;
}

// WindowToRoomCoords asks this first to choose between mapping through views and scaling the whole
// room over the window.
bool AnyViewQualifies() {
    for (int32_t n = 0; n < kRoomViewCount; ++n)
        if (ViewQualifies(n)) return true;
    return false;
}

bool PortHolds(const ViewMapping& entry, int32_t px, int32_t py) {
    const auto x = static_cast<float>(px);
    const auto y = static_cast<float>(py);
    // Left and top edges are inside, right and bottom are not, so a point on the border of two
    // adjoining ports belongs to one of them: a port at 0 with width 320 holds 319 but not 320.
    return x >= entry.portX && x < entry.portX + entry.portWidth && y >= entry.portY &&
           y < entry.portY + entry.portHeight;
}

// The input area's mapping of a mouse point to the room: the window point
// while no room runs.
void MouseInRoom(void*, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
    if (!GetRoomViews().IsCurrent()) {
        *rx = x;
        *ry = y;
        return;
    }
    WindowToRoomCoords(x, y, rx, ry);
}

// Used for border changes and for borderless fullscreen. While the countdown it arms is above
// zero, HandleGameMessage ignores size-change messages, so the resizes this causes do not replace
// the requested size.
void Restyle(uint32_t style) {
    State().countdown = kDisplayResetFrames;
    PlatformWindow_SetBordered((style & kStylePopup) == 0);
    PlatformWindow_SetResizable((style & kStyleThickFrame) != 0);
    RecordWindowRect();
}

// A side kept within the limits of the block (a limit <= 0 is none).
int32_t WithinLimits(int32_t v, int32_t least, int32_t most) {
    // The lower limit is applied last and so wins when the two contradict: with least 400 and most
    // 300, a side of 500 becomes 400.
    if (most > 0) v = std::min(v, most);
    if (least > 0) v = std::max(v, least);
    return v;
}

// The size limits act when the user has resized the window: a size outside
// them is brought back to the nearest size inside. The limits are never
// handed to the layer, so they cannot hold back the game's own sizing.
void KeepSizeLimits() {
    int32_t w = 0;
    int32_t h = 0;
    PlatformWindow_GetClientSize(&w, &h);
    // Each side is limited on its own, without regard to the aspect: 800 by 600 with a maximum
    // width of 640 becomes 640 by 600.
    const int32_t keptW = WithinLimits(w, BlockInt(kBlockMinWidth), BlockInt(kBlockMaxWidth));
    const int32_t keptH = WithinLimits(h, BlockInt(kBlockMinHeight), BlockInt(kBlockMaxHeight));
    if (keptW == w && keptH == h) return;
    PlatformWindow_SetClientSize(keptW, keptH);
    // The block must show the corrected size, because the sizing-done message that follows reads
    // its request from there.
    RecordWindowRect();
}

// A size change reported by the layer asks for a display reset unless the
// window is fullscreen or being resized by the swap chain, or it only echoes
// the size the swap chain already has (the display-mode switch's own
// resizes come back this way).
bool SizeChangeMatters() {
    const DisplayState& d = Display();
    if (BlockByte(kBlockFullscreenWanted) || d.resizing) return false;
    // Without a swap chain there is nothing to compare with, so each windowed size change counts.
    return !(d.swapChain && BlockInt(kBlockClientWidth) == d.windowWidth &&
             BlockInt(kBlockClientHeight) == d.windowHeight);
}

// The window was activated or deactivated while fullscreen is wanted but
// the swap chain is not fullscreen: the display is reset to try again.
void ResetDisplayIfNotFullscreen() {
    // Nothing is done when fullscreen is not wanted, when it is the borderless kind, which never
    // makes the swap chain fullscreen, or when it has already been reached.
    if (!BlockByte(kBlockFullscreenWanted) || BlockByte(kBlockKeepWindowed) ||
        BlockByte(kBlockFullscreenApplied))
        return;
    DebugConsole->Output("Trying to reset display as we're not in fullscreen\n");
    State().countdown = kDisplayResetFrames;
}

// Alt+Enter toggles fullscreen when the option says so.
void ToggleFullscreenOnAltEnter(void*) {
    const bool* option = State().altEnterToggles;
    // The setter compares with the current state, so passing the negation always makes a change.
    if (option != nullptr && *option) Window_SetFullscreen(!Window_IsFullscreen());
}

// The start-up ends without a window; SDL's reason goes with the message.
bool MainWindowFailed() {
    OutputStartupFailure("Failed to create mainwindow: %s\n", Sdl().SDL_GetError());
    return false;
}

} // namespace

// Settles the client size, the style and the outer position, either from the arguments or from an
// inherited block, then creates the window from them. On failure it answers false after the
// message is put out; the state written up to then stays.
bool CreateMainWindow(int32_t w, int32_t h, const MainWindowOptions& options) {
    WindowState& s = State();
    if (options.runnerBlock != nullptr) s.block = options.runnerBlock;
    s.cursorVisible = options.cursorVisible;
    s.altEnterToggles = options.altEnterToggles;
    s.keepAspect = (options.headerFlags & kWindowFlagKeepAspect) != 0;
    if (!PlatformWindow_InitVideo()) {
        return MainWindowFailed();
    }
    const int32_t sw = PlatformWindow_DisplayWidth();
    const int32_t sh = PlatformWindow_DisplayHeight();
    const bool borderless = (options.headerFlags & kWindowFlagBorderless) != 0;
    uint32_t creationStyle = 0;
    int32_t x = 0;
    int32_t y = 0;
    if (!options.inheritedBlock) {
        // The base size is the size asked for, taken before it is shrunk to the display.
        s.baseWidth = w;
        s.baseHeight = h;
        if (sw < w) {
            // The ratio needs the width from before the cut. A 1920 by 1080 game on a display 1280
            // wide becomes 1280 by 720 with the aspect kept, and 1280 by 1080 without.
            const int32_t oldWidth = w;
            w = sw;
            if (s.keepAspect)
                h = static_cast<int32_t>(static_cast<float>(h) *
                                         (static_cast<float>(sw) / static_cast<float>(oldWidth)));
        }
        int32_t across = 0;
        int32_t down = 0;
        const uint32_t bordered = (options.headerFlags & kWindowFlagSizeable) != 0
                                      ? kStyleOverlappedWindow
                                      : kStyleCaption | kStyleSysMenu | kStyleMinimizeBox;
        const uint32_t borderlessStyle = kStylePopup | kStyleSysMenu;
        FrameOf(bordered, &across, &down);
        const int32_t allowance = borderless ? 0 : down;
        // The decoration has to fit on the display as well. With 1080 rows and 46 of decoration,
        // 1034 are left for the client area. The width is scaled before h is overwritten, because
        // its ratio uses the old height.
        if (sh - allowance < h) {
            if (s.keepAspect)
                w = static_cast<int32_t>(static_cast<float>(sh - allowance) / static_cast<float>(h) *
                                         static_cast<float>(w));
            h = sh - allowance;
        }
        SetBlockInt(kBlockClientWidth, w);
        SetBlockInt(kBlockClientHeight, h);
        SetBlockWord(kBlockBorderedStyle, bordered);
        SetBlockWord(kBlockBorderlessStyle, borderlessStyle);
        SetBlockWord(kBlockWindowedStyle, borderless ? borderlessStyle : bordered);
        creationStyle = BlockWord(kBlockWindowedStyle);
        // Just the creation style becomes a popup. The block's windowed style keeps its border or
        // lack of it for the return from fullscreen, and the return size is the one asked for, not
        // the one cut to the display.
        if ((options.headerFlags & kWindowFlagStartFullscreen) != 0) {
            creationStyle = kStylePopup;
            Window_SetReturnSize(s.baseWidth, s.baseHeight);
        }
        // Measured again because the creation style may differ from the bordered one; a popup
        // gives 0 for both.
        FrameOf(creationStyle, &across, &down);
        DebugConsole->Output("AdjustWindowRectEx\n");
        const int32_t outerWidth = w + across;
        const int32_t outerHeight = h + down;
        // Centres the outer rectangle: an outer width of 656 on a display of 1920 gives x = 632.
        x = (sw - outerWidth) / 2;
        y = (sh - outerHeight) / 2;
        SetBlockInt(kBlockWindowWidth, outerWidth);
        SetBlockInt(kBlockWindowHeight, outerHeight);
        SetBlockInt(kBlockWindowX, x);
        SetBlockInt(kBlockWindowY, y);
    } else {
        // An inherited block overrides the size arguments and is used as it stands, with no
        // fitting to the display and no centring.
        w = BlockInt(kBlockClientWidth);
        h = BlockInt(kBlockClientHeight);
        s.baseWidth = w;
        s.baseHeight = h;
        creationStyle = BlockWord(kBlockHandOverStyle);
        x = BlockInt(kBlockWindowX);
        y = BlockInt(kBlockWindowY);
    }
    // No icon resource travels with the runner: the window keeps the
    // desktop's default icon.
    DebugConsole->Output("Unable to load icon\n");
    DebugConsole->Output("Unable to load small icon\n");

    int32_t across = 0;
    int32_t down = 0;
    FrameOf(creationStyle, &across, &down);
    PlatformWindowDesc desc;
    // The description takes the client origin while x and y are the outer corner, so one frame is
    // added across, and one frame plus the caption down: with a frame of 8, x = 632 becomes 640.
    desc.x = x + across / 2;
    desc.y = y + down - across / 2;
    desc.width = w;
    desc.height = h;
    desc.bordered = (creationStyle & kStylePopup) == 0;
    desc.resizable = (creationStyle & kStyleThickFrame) != 0;
    desc.fullscreen = (options.headerFlags & kWindowFlagStartFullscreen) != 0 && !options.inheritedBlock;
    DebugConsole->Output("CreateWindowEx\n");
    if (!PlatformWindow_Create(desc)) {
        return MainWindowFailed();
    }
    // An inherited block keeps the handle it came with. Otherwise the handle is widened to 64 bits
    // first, so that all eight bytes of the field are defined.
    if (!options.inheritedBlock) {
        const uint64_t handle = reinterpret_cast<uintptr_t>(PlatformWindow_Handle());
        std::memcpy(s.block + kBlockWindowHandle, &handle, sizeof handle);
    }
    Window_SetCaption(options.caption);
    // The flag keeps a second creation from adding the same listener twice, which would handle
    // each event two times.
    if (!s.listening) PlatformWindow_AddListener(&g_listener);
    s.listening = true;
    IO_SetAltEnterRoutine(&ToggleFullscreenOnAltEnter, nullptr);
    const bool showCursor = (options.headerFlags & kWindowFlagShowCursor) != 0 && s.cursorVisible == 1;
    s.cursorKind = showCursor ? 0 : -1;
    // Goes to the layer directly, since ApplyCursor would do nothing while cursorVisible is not 1
    // and the cursor could not be hidden.
    PlatformWindow_SetCursor(showCursor ? 0 : 1);
    return true;
}

void DestroyMainWindow() {
    WindowState& s = State();
    // The listener leaves before the window is destroyed, so events of the destruction do not end
    // the game or change the block.
    if (s.listening) PlatformWindow_RemoveListener(&g_listener);
    s.listening = false;
    IO_SetAltEnterRoutine(nullptr, nullptr);
    PlatformWindow_Destroy();
}

void HandleGameMessage(uint32_t message) {
    WindowState& s = State();
    DisplayState& d = Display();
    switch (message) {
    case kGameMessageClose:
        PostQuit();
        break;
    case kGameMessageSizeChanged: {
        // A running countdown already has a size to apply, and changes seen meanwhile may be its
        // own effect. Taking them up would restart the count each time.
        if (BlockByte(kBlockFullscreenWanted) || s.countdown > 0 || d.resizing) return;
        s.resizePending = true;
        const int32_t w = BlockInt(kBlockClientWidth);
        const int32_t h = BlockInt(kBlockClientHeight);
        // A zero side gives no usable size, so the request becomes -1, which
        // ApplyRequestedWindowSize takes as no request; the reset itself still happens.
        const bool known = w != 0 && h != 0;
        d.requestedWidth = known ? w : -1;
        d.requestedHeight = known ? h : -1;
        s.countdown = kDisplayResetFrames;
        break;
    }
    // Unlike a plain size change this is not held back by a running countdown: the user's final
    // size replaces the request and starts the count again. Sides are at least 1, so the request
    // is always valid.
    case kGameMessageSizingDone:
        s.resizePending = true;
        d.requestedWidth = std::max(BlockInt(kBlockClientWidth), 1);
        d.requestedHeight = std::max(BlockInt(kBlockClientHeight), 1);
        s.countdown = kDisplayResetFrames;
        break;
    default:
        break;
    }
}

void BringWindowToFront() {
    if (PlatformWindow_Handle() == nullptr) return;
    PlatformWindow_Show();
    PlatformWindow_Restore();
    PlatformWindow_Raise();
}

void SetTimerDrivenFrames(bool) {}

bool Window_QuitPosted() {
    return State().quitPosted;
}

void Window_SetQuitRoutine(void (*routine)(void* context), void* context) {
    State().quitRoutine = routine;
    State().quitContext = context;
}

void PumpWindowMessages() {
    PlatformWindow_PumpEvents();
}

// Hands out the counter itself, so a caller can arm or cancel the reset by writing to it.
int32_t& DisplayResetCountdown() {
    return State().countdown;
}

void RequestPauseEvent() {
    State().pauseRequested = true;
}

bool& PauseEventRequested() {
    return State().pauseRequested;
}

// Meant to run once per frame. A request makes the pause active until the next call, which ends it
// unless a new request has come in; then it stays active without a break.
void UpdatePauseEvent() {
    auto& state = State();
    if (state.pauseRequested) {
        DebugConsole->Output("Pause event has been registered for this frame\n");
        state.paused = true;
        state.pauseRequested = false;
    } else if (state.paused) {
        DebugConsole->Output("Pause event has been unregistered\n");
        state.paused = false;
    }
}

bool PauseEventActive() {
    return State().paused;
}

bool& ResizePending() {
    return State().resizePending;
}

void GetRequestedWindowSize(int32_t* w, int32_t* h) {
    *w = Display().requestedWidth;
    *h = Display().requestedHeight;
}

void ApplyRequestedWindowSize() {
    const DisplayState& d = Display();
    // Fullscreen sizes belong to the display-mode switch, so both the wanted and the applied flag
    // must be off before the window is touched.
    if (BlockByte(kBlockFullscreenWanted) || BlockByte(kBlockFullscreenApplied)) return;
    if (d.requestedWidth <= 0 || d.requestedHeight <= 0) return;
    PlatformWindow_SetClientSize(d.requestedWidth, d.requestedHeight);
    RecordWindowRect();
    // The back buffer follows the window at once, so the picture fits during the countdown as well
    // as after it.
    if (GraphicsDevice().deviceReady) ResizeBackbuffer(d.requestedWidth, d.requestedHeight);
}

// A count of 3 applies the requested size in two steps and resets the display in the third. At 0
// the step does nothing.
void Window_DisplayResetStep() {
    WindowState& s = State();
    if (s.countdown > 1) {
        ApplyRequestedWindowSize();
        --s.countdown;
    } else if (s.countdown == 1) {
        // Cleared before the switch, so a countdown that the switch itself arms is not wiped out
        // afterwards.
        s.countdown = 0;
        if (GraphicsDevice().deviceReady) {
            // The display-mode switch takes the requested size or mode, and
            // with it the swap chain and the screen texture.
            ApplyDisplayModeChange();
        } else {
            // Without a device only the window takes the requested size.
            ApplyRequestedWindowSize();
            // The request has been used up; left in place, a later countdown would force the
            // window back to this size.
            Display().requestedWidth = -1;
            Display().requestedHeight = -1;
        }
        s.resizePending = false;
    }
}

bool Window_IsFullscreen() {
    return BlockByte(kBlockFullscreenWanted);
}

void Window_SetFullscreen(bool on) {
    WindowState& s = State();
    if (on == Window_IsFullscreen()) return;
    // The client size has to be saved before the flag flips and the window changes, or the
    // fullscreen size would be saved as the one to return to.
    if (!Window_IsFullscreen()) Window_SetReturnSize(Window_GetClientWidth(), Window_GetClientHeight());
    SetBlockByte(kBlockFullscreenWanted, on);
    // Real fullscreen is left to the display reset at the end of the countdown. The borderless
    // kind changes the window's decoration right here.
    if (!Window_GetBorderlessFullscreen()) {
        s.countdown = kDisplayResetFrames;
        s.resizePending = true;
        return;
    }
    Restyle(on ? BlockWord(kBlockBorderlessStyle) : BlockWord(kBlockBorderedStyle));
}

bool Window_GetBorderlessFullscreen() {
    return BlockByte(kBlockKeepWindowed);
}

void Window_SetBorderlessFullscreen(bool on) {
    SetBlockByte(kBlockKeepWindowed, on);
}

void Window_SetShowBorder(bool show) {
    const uint32_t style = show ? BlockWord(kBlockBorderedStyle) : BlockWord(kBlockBorderlessStyle);
    // Asking for the border already in use must not arm a display reset.
    if (style == BlockWord(kBlockWindowedStyle)) return;
    SetBlockWord(kBlockWindowedStyle, style);
    // While fullscreen the style waits for the return to windowed mode.
    if (Window_IsFullscreen()) return;
    Restyle(style);
}

// Storing a limit does not resize the window; the four limits are next consulted when the user has
// finished a resize. Values of 0 or less mean no limit.
void Window_SetMinWidth(int32_t v) {
    SetBlockInt(kBlockMinWidth, ClampWindowSize(v));
}

void Window_SetMaxWidth(int32_t v) {
    SetBlockInt(kBlockMaxWidth, ClampWindowSize(v));
}

void Window_SetMinHeight(int32_t v) {
    SetBlockInt(kBlockMinHeight, ClampWindowSize(v));
}

void Window_SetMaxHeight(int32_t v) {
    SetBlockInt(kBlockMaxHeight, ClampWindowSize(v));
}

// The range is symmetric, so negative values pass through. Window_SetSize therefore rejects sizes
// of 0 or less itself.
int32_t ClampWindowSize(int32_t v) {
    return std::clamp(v, -kWindowSizeLimit, kWindowSizeLimit);
}

int32_t ClampWindowPosition(int32_t v) {
    return std::clamp(v, -kWindowPositionLimit, kWindowPositionLimit);
}

void SetMouseWindowPosition(int32_t x, int32_t y) {
    // Without the focus the pointer belongs to some other window and is left alone. The
    // coordinates are relative to the client area, unlike those of SetCursorScreenPos.
    if (Window_HasFocus()) PlatformWindow_WarpMouse(ClampWindowPosition(x), ClampWindowPosition(y));
}

int32_t FindBestDisplay(int32_t x, int32_t y, int32_t w, int32_t h, int32_t count, const DisplayRect* list,
                        bool nearest) {
    int32_t best = -1;
    int64_t bestArea = -1;
    for (int32_t i = 0; i < count; ++i) {
        const DisplayRect& d = list[i];
        // Touching edges are not skipped. They give an area of 0, which still beats the starting
        // -1, so a window that merely touches a display counts as being on it.
        if (d.left > x + w || x > d.right || d.top > y + h || y > d.bottom) continue;
        const int64_t area = static_cast<int64_t>(std::min(x + w, d.right) - std::max(x, d.left)) *
                             static_cast<int64_t>(std::min(y + h, d.bottom) - std::max(y, d.top));
        // The comparison is strict, so the first display wins a tie. A window at x = 1900, 200
        // wide, across two 1920-wide displays side by side covers 20 columns of the first and 180
        // of the second and goes to the second.
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (best >= 0 || !nearest) return best;
    // Reached when no display meets the window. The straight-line gap decides: 30 across and 40
    // down make 50. With at least one display this finds an index; with an empty list the answer
    // stays -1.
    double bestDistance = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const DisplayRect& d = list[i];
        // The gap between the rectangles on each axis (0 where they meet).
        const double dx = std::max({0, d.left - (x + w), x - d.right});
        const double dy = std::max({0, d.top - (y + h), y - d.bottom});
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int32_t EnumerateDisplays(double x1, double y1, double x2, double y2, std::vector<double>* out) {
    const std::vector<PlatformDisplay> displays = PlatformWindow_Displays();
    // Eight values per display: the part inside the given area, then the whole display. The first
    // four stay 0 when the two do not overlap, and here merely touching is no overlap.
    out->assign(displays.size() * 8, 0.0);
    double* entry = out->data();
    for (const PlatformDisplay& d : displays) {
        const double left = d.x;
        const double top = d.y;
        const double right = static_cast<double>(d.x) + d.w;
        const double bottom = static_cast<double>(d.y) + d.h;
        if (x2 > left && x1 < right && y2 > top && y1 < bottom) {
            // An area from 1000 to 2000 on a display from 0 to 1920 gives 1000 and 1920.
            entry[0] = std::max(x1, left);
            entry[1] = std::max(y1, top);
            entry[2] = std::min(x2, right);
            entry[3] = std::min(y2, bottom);
        }
        entry[4] = left;
        entry[5] = top;
        entry[6] = right;
        entry[7] = bottom;
        entry += 8;
    }
    return static_cast<int32_t>(displays.size());
}

void KeepWindowOnDisplay() {
    int32_t x = Window_GetClientX();
    int32_t y = Window_GetClientY();
    const int32_t w = BlockInt(kBlockClientWidth);
    const int32_t h = BlockInt(kBlockClientHeight);
    std::vector<DisplayRect> list;
    for (const PlatformDisplay& d : PlatformWindow_Displays())
        list.push_back({d.x, d.y, d.x + d.w, d.y + d.h});
    // Without displays the nearest search would answer -1, which must not be used as an index
    // below.
    if (list.empty()) return;
    const auto count = static_cast<int32_t>(list.size());
    // A window that overlaps or touches a display keeps its position; the rest are pulled to the
    // nearest one.
    if (FindBestDisplay(x, y, w, h, count, list.data(), false) < 0) {
        const DisplayRect& d =
            list[static_cast<size_t>(FindBestDisplay(x, y, w, h, count, list.data(), true))];
        // Each axis moves on its own and just far enough for the window to lie against the edge it
        // passed: at x = 2500 with width 640 and a right edge of 1920 it goes to 1280.
        if (x + w < d.left)
            x = d.left;
        else if (x > d.right)
            x = d.right - w;
        if (y + h < d.top)
            y = d.top;
        else if (y > d.bottom)
            y = d.bottom - h;
    }
    Window_SetPosition(x, y);
    Window_SetSize(w, h);
    // Set here because Window_SetSize returns early when the size is unchanged.
    State().resizePending = true;
}

bool Window_GetShowBorder() {
    // Goes by the windowed style, so during fullscreen it tells what the window will have on its
    // return.
    return BlockWord(kBlockWindowedStyle) == BlockWord(kBlockBorderedStyle);
}

namespace {

size_t BlockFlagOffset(WindowBlockFlag flag) {
    switch (flag) {
    case WindowBlockFlag::HasFocus:
        return kBlockHasFocus;
    case WindowBlockFlag::FullscreenWanted:
        return kBlockFullscreenWanted;
    case WindowBlockFlag::FullscreenApplied:
        return kBlockFullscreenApplied;
    case WindowBlockFlag::KeepWindowed:
        return kBlockKeepWindowed;
    }
    // Reached by a value that is none of the enumerators, since the switch has no default.
    return kBlockHasFocus;
}

} // namespace

bool Window_GetBlockFlag(WindowBlockFlag flag) {
    return BlockByte(BlockFlagOffset(flag));
}

// Writes the byte and nothing else. Unlike Window_SetFullscreen it saves no return size and arms
// no countdown.
void Window_SetBlockFlag(WindowBlockFlag flag, bool on) {
    SetBlockByte(BlockFlagOffset(flag), on);
}

void Window_GetBlockClientSize(int32_t* w, int32_t* h) {
    *w = BlockInt(kBlockClientWidth);
    *h = BlockInt(kBlockClientHeight);
}

// Changes the record alone; the window keeps its size, and the next RecordWindowRect overwrites
// these values.
void Window_SetBlockClientSize(int32_t w, int32_t h) {
    SetBlockInt(kBlockClientWidth, w);
    SetBlockInt(kBlockClientHeight, h);
}

void Window_SetReturnSize(int32_t w, int32_t h) {
    SetBlockInt(kBlockReturnWidth, w);
    SetBlockInt(kBlockReturnHeight, h);
    Display().returnWidth = w;
    Display().returnHeight = h;
}

// Asks the layer for the live size, which can differ from the block's until the next
// RecordWindowRect.
int32_t Window_GetClientWidth() {
    return ClientSize().w;
}

int32_t Window_GetClientHeight() {
    return ClientSize().h;
}

int32_t Window_GetClientX() {
    return ClientOrigin().w;
}

int32_t Window_GetClientY() {
    return ClientOrigin().h;
}

void Window_SetPosition(int32_t x, int32_t y) {
    // Nothing is remembered for later: a position given during fullscreen is dropped.
    if (Window_IsFullscreen()) return;
    // The layer places the client origin itself.
    PlatformWindow_SetPosition(ClampWindowPosition(x), ClampWindowPosition(y));
    RecordWindowRect();
}

void Window_SetSize(int32_t w, int32_t h) {
    WindowState& s = State();
    if (w <= 0 || h <= 0) return;
    w = ClampWindowSize(w);
    h = ClampWindowSize(h);
    // Stored before the early return, so the request is there for the display reset even when the
    // window already has this size or is fullscreen.
    Display().requestedWidth = w;
    Display().requestedHeight = h;
    if ((w == Window_GetClientWidth() && h == Window_GetClientHeight()) || Window_IsFullscreen()) return;
    // A count of 1 is left alone, so a reset due at the next step is not put off; a count above
    // the usual start is not shortened either.
    if (s.countdown <= kDisplayResetFrames && s.countdown != 1) s.countdown = kDisplayResetFrames;
    s.resizePending = true;
    // Applies the size now, so that a script reading the size back sees it without waiting for the
    // frame loop.
    ApplyRequestedWindowSize();
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    Window_SetPosition(x, y);
    Window_SetSize(w, h);
    State().resizePending = true;
}

void Window_Center() {
    if (Window_IsFullscreen()) return;
    // Centres the outer rectangle, then turns its corner into the client origin the layer expects.
    // A 656 by 526 window on 1920 by 1080 has its corner at (632, 277); with a frame of 8 and a
    // caption of 30 the client starts at (640, 315).
    const int32_t outerWidth = BlockInt(kBlockWindowWidth);
    const int32_t outerHeight = BlockInt(kBlockWindowHeight);
    int32_t across = 0;
    int32_t down = 0;
    FrameOf(BlockWord(kBlockWindowedStyle), &across, &down);
    const int32_t x = (PlatformWindow_DisplayWidth() - outerWidth) / 2;
    const int32_t y = (PlatformWindow_DisplayHeight() - outerHeight) / 2;
    PlatformWindow_SetPosition(x + across / 2, y + down - across / 2);
    RecordWindowRect();
}

void Window_Minimise() {
    PlatformWindow_Minimise();
}

void Window_Restore() {
    PlatformWindow_Restore();
}

const char* Window_GetCaption() {
    return State().caption.c_str();
}

void Window_SetCaption(const char* text) {
    // The text is copied, so the caller may free it afterwards; null becomes an empty caption.
    State().caption = text != nullptr ? text : "";
    PlatformWindow_SetTitle(State().caption.c_str());
}

uint32_t Window_GetColour() {
    return State().colour & 0xFFFFFFu;
}

uint32_t Window_GetColourWord() {
    return State().colour;
}

void Window_SetColour(uint32_t colour) {
    // The top byte is forced to FF here and masked off in Window_GetColour: 0x123456 is stored as
    // 0xFF123456 and read back as 0x123456.
    State().colour = colour | 0xFF000000u;
}

int32_t Window_GetCursor() {
    return State().cursorKind;
}

void Window_SetCursor(int32_t kind) {
    // The kind is kept first, even when the mouse is locked or the kind has no slot. While locked
    // the hidden cursor is applied again, and SetMouseLocked shows the kept kind later.
    State().cursorKind = kind;
    const int32_t slot = IsMouseLocked() ? 1 : CursorSlotOf(kind);
    if (slot >= 0) ApplyCursor(slot);
}

void SetMouseLocked(bool on) {
    // A repeated call must not start the settling steps over again.
    if (g_InputState.mouseLocked == on) return;
    g_InputState.lockSettleSteps = 10;
    g_InputState.mouseLocked = on;
    // A kind that leaves the cursor keeps the hidden one after unlocking.
    const int32_t slot = on ? 1 : CursorSlotOf(State().cursorKind);
    if (slot >= 0) ApplyCursor(slot);
}

void SetCursorScreenPos(int32_t x, int32_t y) {
    if (Window_HasFocus()) PlatformWindow_WarpMouseGlobal(ClampWindowPosition(x), ClampWindowPosition(y));
}

int32_t GetCursorScreenX() {
    return g_InputState.cursorScreenX;
}

int32_t GetCursorScreenY() {
    return g_InputState.cursorScreenY;
}

void Window_RequestDisplayReset(int32_t antialiasLevel, bool vsync) {
    WindowState& s = State();
    s.antialiasLevel = antialiasLevel;
    s.vsync = vsync;
    SetAntialiasLevel(antialiasLevel);
    SetVsyncEnabled(vsync);
    // Skips the frames that re-apply the size: the next Window_DisplayResetStep resets the display
    // with the new settings, even if a longer count was running.
    s.countdown = 1;
}

int32_t Window_GetAntialiasLevel() {
    return State().antialiasLevel;
}

bool Window_GetVsync() {
    return State().vsync;
}

int32_t Window_GetTimingMethod() {
    return State().timingMethod;
}

void Window_SetTimingMethod(int32_t method) {
    // A method outside 0 to 2 is ignored and the current one stays.
    if (method >= 0 && method <= 2) State().timingMethod = method;
}

int32_t Window_GetBaseWidth() {
    return State().baseWidth;
}

int32_t Window_GetBaseHeight() {
    return State().baseHeight;
}

void Window_SetBaseSize(int32_t w, int32_t h) {
    State().baseWidth = w;
    State().baseHeight = h;
}

bool Window_HasFocus() {
    return BlockByte(kBlockHasFocus);
}

void Window_SetApplicationSurface(int32_t w, int32_t h, bool active) {
    WindowState& s = State();
    s.surfaceWidth = w;
    s.surfaceHeight = h;
    s.surfaceActive = active;
}

void Window_SetPortScale(float x, float y) {
    State().portScaleX = x;
    State().portScaleY = y;
}

void GetDisplayRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    const WindowState& s = State();
    const int32_t W = Window_GetClientWidth();
    const int32_t H = Window_GetClientHeight();
    *left = 0;
    *top = 0;
    *right = W;
    *bottom = H;
    // Follows the same rules as LetterboxOffsets, and the two must stay in step, or mouse points
    // would miss the picture drawn in this rectangle.
    if (!s.keepAspect || !s.surfaceActive || s.surfaceWidth <= 0 || s.surfaceHeight <= 0) return;
    const float aw = static_cast<float>(s.surfaceWidth);
    const float ah = static_cast<float>(s.surfaceHeight);
    const float ratio = aw / ah;
    const float fw = static_cast<float>(W);
    const float fh = static_cast<float>(H);
    // A 640 by 480 surface fills 160 to 1120 across in a 1280 by 720 window, and 100 to 700 down
    // in an 800 by 800 one. The far edge is built on the already rounded near edge.
    if (fh > fw / ratio) {
        const float scaled = ah / aw * fw;
        *top = static_cast<int32_t>(std::nearbyint((fh - scaled) * 0.5f));
        *bottom = static_cast<int32_t>(std::nearbyint(scaled + static_cast<float>(*top)));
    } else {
        *left = static_cast<int32_t>(std::nearbyint((fw - ratio * fh) * 0.5f));
        *right = static_cast<int32_t>(std::nearbyint(ratio * fh + static_cast<float>(*left)));
    }
}

// Takes off the letterbox offset, then scales from the picture's size in the window to the surface
// and its port scale. For a 640 by 480 surface in a 1280 by 720 window with scale 1, (640, 360)
// becomes (320, 240).
void WindowToPortPoint(int32_t x, int32_t y, int32_t* px, int32_t* py) {
    const WindowState& s = State();
    int32_t ox = 0;
    int32_t oy = 0;
    LetterboxOffsets(Window_GetClientWidth(), Window_GetClientHeight(), &ox, &oy);
    const float cw = static_cast<float>(BlockInt(kBlockClientWidth) - 2 * ox);
    const float ch = static_cast<float>(BlockInt(kBlockClientHeight) - 2 * oy);
    const float aw = static_cast<float>(s.surfaceWidth);
    const float ah = static_cast<float>(s.surfaceHeight);
    // One unusable size or scale would mean a division by zero or a meaningless result, so both
    // axes then get the offset alone.
    if (cw <= 0.0f || ch <= 0.0f || aw <= 0.0f || ah <= 0.0f || s.portScaleX == 0.0f ||
        s.portScaleY == 0.0f) {
        *px = x - ox;
        *py = y - oy;
        return;
    }
    *px = static_cast<int32_t>(static_cast<float>(x - ox) * (aw / cw / s.portScaleX));
    *py = static_cast<int32_t>(static_cast<float>(y - oy) * (ah / ch / s.portScaleY));
}

void InitViewMappings() {
    IO_SetMouseToRoomMapping(&MouseInRoom, nullptr);
    WindowState& s = State();
    s.surfaceActive = true;
    for (ViewMapping& entry : s.views)
        entry.active = false;
}

void RecordViewMapping(int32_t index, float portX, float portY, float portWidth, float portHeight,
                       int32_t viewX, int32_t viewY, int32_t viewWidth, int32_t viewHeight, int32_t angle,
                       int32_t surface, int32_t camera) {
    // An index outside the table is dropped silently, here and in ClearViewMapping.
    if (index < 0 || index >= kViewMappingCount) return;
    State().views[index] = {true,  viewX,     viewY,      viewWidth, viewHeight, portX,
                            portY, portWidth, portHeight, angle,     surface,    camera};
}

void ClearViewMapping(int32_t index) {
    if (index >= 0 && index < kViewMappingCount) State().views[index].active = false;
}

// An inactive entry is answered too, so callers must test active as well as null.
const ViewMapping* GetViewMapping(int32_t index) {
    return index >= 0 && index < kViewMappingCount ? &State().views[index] : nullptr;
}

void ViewToRoomCoords(int32_t index, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
    const ViewMapping* entry = GetViewMapping(index);
    // Returns without touching rx and ry, so callers must give them a value beforehand, as
    // ViewMouseX and ViewMouseY do with 0.
    if (entry == nullptr || !entry->active || entry->portWidth == 0.0f || entry->portHeight == 0.0f) return;
    int32_t px = 0;
    int32_t py = 0;
    WindowToPortPoint(x, y, &px, &py);
    const int32_t lx = px - static_cast<int32_t>(entry->portX);
    const int32_t ly = py - static_cast<int32_t>(entry->portY);
    float viewProjection[16];
    float inverse[16];
    // Without camera matrices the answer is the point relative to the port's corner, unscaled.
    if (!GetRoomViews().GetCameraMatrices(entry->camera, false, viewProjection, inverse)) {
        *rx = lx;
        *ry = ly;
        return;
    }
    // Turns the port position into the range -1 to 1 that the inverse matrix expects: in a port
    // 640 wide, 160 gives -0.5 and 320 gives 0. Both axes run the same way, with no flip of y.
    const float nx = static_cast<float>(lx) / entry->portWidth * 2.0f - 1.0f;
    const float ny = static_cast<float>(ly) / entry->portHeight * 2.0f - 1.0f;
    *rx = static_cast<int32_t>(inverse[0] * nx + inverse[4] * ny + inverse[12] + 0.5f);
    *ry = static_cast<int32_t>(inverse[1] * nx + inverse[5] * ny + inverse[13] + 0.5f);
}

void RoomToPortCoords(int32_t index, float rx, float ry, int32_t* px, int32_t* py) {
    *px = static_cast<int32_t>(std::nearbyint(rx));
    *py = static_cast<int32_t>(std::nearbyint(ry));
    const ViewMapping* entry = GetViewMapping(index);
    // From here on a return leaves the rounded room point as the answer.
    if (entry == nullptr || !entry->active || entry->viewWidth == 0 || entry->viewHeight == 0) return;
    float m[16];
    float inverse[16];
    if (!GetRoomViews().GetCameraMatrices(entry->camera, false, m, inverse)) return;
    // The forward matrix needs the division by w; the results then go from -1 to 1 into 0 to 1
    // before they are scaled to the port.
    const float w = m[3] * rx + m[7] * ry + m[15];
    *px = static_cast<int32_t>(((m[0] * rx + m[4] * ry + m[12]) / w * 0.5f + 0.5f) * entry->portWidth +
                               entry->portX);
    *py = static_cast<int32_t>(((m[1] * rx + m[5] * ry + m[13]) / w * 0.5f + 0.5f) * entry->portHeight +
                               entry->portY);
}

void WindowToRoomCoords(int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
    IRoomViews& room = GetRoomViews();
    const bool hasRoom = room.IsCurrent();
    if (hasRoom && AnyViewQualifies()) {
        int32_t px = 0;
        int32_t py = 0;
        WindowToPortPoint(x, y, &px, &py);
        // Later views lie in front, so the search runs from the highest index down. Each
        // qualifying view writes its result before the port test; a point in no port thus keeps
        // the mapping of the lowest qualifying view.
        for (int32_t n = kViewMappingCount - 1; n >= 0; --n) {
            if (!ViewQualifies(n)) continue;
            ViewToRoomCoords(n, x, y, rx, ry);
            if (PortHolds(State().views[n], px, py)) return;
        }
        return;
    }
    int32_t ox = 0;
    int32_t oy = 0;
    LetterboxOffsets(Window_GetClientWidth(), Window_GetClientHeight(), &ox, &oy);
    const int32_t across = BlockInt(kBlockClientWidth) - 2 * ox;
    const int32_t down = BlockInt(kBlockClientHeight) - 2 * oy;
    // Without a room, or without a usable client area, the point is only
    // moved by the letterbox offsets.
    int32_t roomWidth = 1;
    int32_t roomHeight = 1;
    if (hasRoom) room.GetSize(roomWidth, roomHeight);
    // Without qualifying views the whole room is spread over the picture. For a room 1920 wide, a
    // picture 960 wide and an offset of 160, x = 640 gives 480 * 2 = 960.
    const double scaleX = hasRoom && across > 0 ? static_cast<double>(roomWidth) / across : 1.0;
    const double scaleY = hasRoom && down > 0 ? static_cast<double>(roomHeight) / down : 1.0;
    *rx = static_cast<int32_t>((x - ox) * scaleX);
    *ry = static_cast<int32_t>((y - oy) * scaleY);
}

int32_t ViewIndexAtPoint(int32_t x, int32_t y) {
    if (!GetRoomViews().IsCurrent()) return -1;
    int32_t px = 0;
    int32_t py = 0;
    WindowToPortPoint(x, y, &px, &py);
    // Searches in the same order as WindowToRoomCoords, so both choose the same view where ports
    // overlap; -1 means no qualifying port holds the point.
    for (int32_t n = kViewMappingCount - 1; n >= 0; --n)
        if (ViewQualifies(n) && PortHolds(State().views[n], px, py)) return n;
    return -1;
}

float TransformXByInputMatrix(float x, float) {
    return x;
}

float TransformYByInputMatrix(float, float y) {
    return y;
}

bool WindowVisibleFlag = true;

// Goes by mouse device 0. The answer is 0 when the index is out of range or the view is inactive,
// as the mapping then writes nothing.
int32_t ViewMouseX(int32_t index) {
    int32_t rx = 0;
    int32_t ry = 0;
    ViewToRoomCoords(index, g_InputState.deviceX[0], g_InputState.deviceY[0], &rx, &ry);
    return rx;
}

int32_t ViewMouseY(int32_t index) {
    int32_t rx = 0;
    int32_t ry = 0;
    ViewToRoomCoords(index, g_InputState.deviceX[0], g_InputState.deviceY[0], &rx, &ry);
    return ry;
}

void Window_ResetState() {
    IO_SetMouseToRoomMapping(&MouseInRoom, nullptr);
    // The window, its listener and the runner's block live on; a display reset still counting down
    // is dropped, and the lines after it drop the size requested for it.
    State().Reset();
    Display().requestedWidth = -1;
    Display().requestedHeight = -1;
}

const RunStateRow kWindowRunState{"window", nullptr, &Window_ResetState};
