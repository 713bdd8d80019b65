// The game window over the window layer, under SDL's offscreen driver with
// the display size injected: creation sizes, the size request and its
// countdown, the letterbox geometry, closing, focus loss and the display and
// window built-ins, and the mouse mapped into the room through the drawn
// views.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "Core/Internal/MessagePump.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/InputState.h"
#include "Input/InputVariables.h"
#include "Objects/RoomServicesNull.h"
#include "Platform/Input/SdlInput.h"
#include "Platform/Window/PlatformWindow.h"
#include "Platform/WindowServices.h"
#include "Platform/WindowServicesNull.h"
#include "Run/Backends.h"
#include "Run/InitFunctions.h"
#include "Run/Start.h"

namespace {

// Queues a key press for the input intake.
void PushKeyDown(SDL_Scancode scancode, SDL_Keycode sym) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.state = SDL_PRESSED;
    key.key.keysym.scancode = scancode;
    key.key.keysym.sym = sym;
    // SDL_PushEvent answers 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on error. A failed ASSERT leaves this helper but does not stop the calling test.
    ASSERT_EQ(SDL_PushEvent(&key), 1);
}

// Opens real windows through SDL on an invisible driver. Window state, the injected display size
// and the block are process-wide, so SetUp and TearDown put them back around each test.
class GraphicsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before SDL starts its video part, because the driver is chosen at that
        // moment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        Window_ResetState();
        std::memset(m_block, 0, sizeof m_block);
        m_block[64] = 1; // has focus
    }
    // The window goes before the layer that owns it is shut down. A display size of 0 x 0 ends the
    // injection, so later tests see the system's display unless they inject their own.
    void TearDown() override {
        DestroyMainWindow();
        PlatformWindow_Shutdown();
        PlatformWindow_SetDisplaySize(0, 0);
        Window_ResetState();
    }
    bool Open(int32_t w, int32_t h, uint32_t flags, int32_t displayWidth, int32_t displayHeight) {
        // The display size has to be in place first, since creation clamps the window to it.
        PlatformWindow_SetDisplaySize(displayWidth, displayHeight);
        MainWindowOptions options;
        options.headerFlags = flags;
        options.caption = "window test";
        options.runnerBlock = m_block;
        return CreateMainWindow(w, h, options);
    }
    // Runs the display-reset countdown out, frame by frame.
    static void RunCountdown() {
        // The limit of 20 frames is twice the usual countdown of 10, so a countdown that fails to
        // fall ends in a failed check instead of an endless loop.
        for (int frame = 0; frame < 20 && DisplayResetCountdown() > 0; ++frame)
            Window_DisplayResetStep();
    }

    // Static: the window keeps the block it was given after the test ends
    // (the runner's block lives as long as the process).
    alignas(8) static inline uint8_t m_block[136];
    // Collects the console output in its text member, which several tests search for messages.
    runtime_test::CaptureConsole m_console;
};

// On 1280 x 1024 a bordered client area may be 1280 x 993 (1024 - 31). With the aspect kept, 1920
// x 1080 becomes 1280 wide and 1280 * 1080 / 1920 = 720 high. On 800 x 600 the height limit of 569
// decides, and the width is 569 * 800 / 600 = 758.67, cut to 758. Without a border nothing is
// taken off.
TEST_F(GraphicsWindowTest, CreationClampsTheGameSizeToTheDisplay) {
    struct Case {
        int32_t w, h;
        uint32_t flags;
        int32_t displayWidth, displayHeight;
        int32_t wantWidth, wantHeight;
    };
    // The frame allowance of a bordered window is 31 pixels (two frame
    // edges and the caption).
    const Case cases[] = {
        {1920, 1080, kWindowFlagKeepAspect, 1280, 1024, 1280, 720},
        {1920, 1080, 0, 1280, 1024, 1280, 993},
        {800, 600, kWindowFlagKeepAspect, 800, 600, 758, 569},
        {800, 600, 0, 800, 600, 800, 569},
        {800, 600, kWindowFlagBorderless, 800, 600, 800, 600},
        {640, 480, kWindowFlagKeepAspect, 1920, 1080, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << c.flags << " on "
                                        << c.displayWidth << "x" << c.displayHeight);
        ASSERT_TRUE(Open(c.w, c.h, c.flags, c.displayWidth, c.displayHeight));
        EXPECT_EQ(Window_GetClientWidth(), c.wantWidth);
        EXPECT_EQ(Window_GetClientHeight(), c.wantHeight);
        int32_t blockWidth = 0;
        // The block starts with the client width. memcpy reads it out of the byte array without an
        // aliasing problem.
        std::memcpy(&blockWidth, m_block, sizeof blockWidth);
        EXPECT_EQ(blockWidth, c.wantWidth);
        // The base size stays the game's own.
        EXPECT_EQ(Window_GetBaseWidth(), c.w);
        EXPECT_EQ(Window_GetBaseHeight(), c.h);
        EXPECT_STREQ(Window_GetCaption(), "window test");
        // The next case has to create its own window, since the size is clamped at creation.
        DestroyMainWindow();
    }
    EXPECT_NE(m_console.text.find("CreateWindowEx\n"), std::string::npos);
}

// A size request does not resize at once: it stores the size, arms a countdown of 10 frames and
// marks the resize as pending. The window takes the size when Window_DisplayResetStep has run the
// countdown out.
TEST_F(GraphicsWindowTest, ASizeRequestArmsTheCountdownAndTheWindowTakesTheSize) {
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    // A side of zero or less voids the whole request, including the valid other side; the
    // requested size stays at its initial -1, -1.
    Window_SetSize(0, 100);
    Window_SetSize(100, -1);
    EXPECT_EQ(DisplayResetCountdown(), 0);
    EXPECT_FALSE(ResizePending());
    int32_t w = 0;
    int32_t h = 0;
    GetRequestedWindowSize(&w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);

    Window_SetSize(800, 600);
    EXPECT_EQ(DisplayResetCountdown(), 10);
    EXPECT_TRUE(ResizePending());
    // The size change the request caused comes back as a window message
    // while the countdown runs: it is ignored.
    PumpWindowMessages();
    EXPECT_EQ(DisplayResetCountdown(), 10);
    // The steps bring the countdown to 0, apply the 800 x 600 and lower the pending mark.
    RunCountdown();
    EXPECT_EQ(DisplayResetCountdown(), 0);
    EXPECT_FALSE(ResizePending());
    EXPECT_EQ(Window_GetClientWidth(), 800);
    EXPECT_EQ(Window_GetClientHeight(), 600);

    // The current size only records the request.
    Window_SetSize(800, 600);
    EXPECT_EQ(DisplayResetCountdown(), 0);
    GetRequestedWindowSize(&w, &h);
    EXPECT_EQ(w, 800);
    // A countdown at 1 (a display reset due) stays at 1.
    DisplayResetCountdown() = 1;
    // Raising the countdown to 10 here would put off a reset that is due on the next frame.
    Window_SetSize(700, 500);
    EXPECT_EQ(DisplayResetCountdown(), 1);
}

// Covers a resize the game did not ask for. The pump notices the changed size and treats it like a
// request, recording 900 x 700 as the requested size and arming the same countdown.
TEST_F(GraphicsWindowTest, ASizeChangeFromOutsideArmsTheCountdownWithTheNewSize) {
    ASSERT_TRUE(Open(640, 480, kWindowFlagSizeable, 1920, 1080));
    // Goes straight to SDL, past Window_SetSize, so the game learns of the change only through the
    // window message.
    SDL_SetWindowSize(PlatformWindow_Handle(), 900, 700);
    PumpWindowMessages();
    EXPECT_EQ(DisplayResetCountdown(), 10);
    EXPECT_TRUE(ResizePending());
    int32_t w = 0;
    int32_t h = 0;
    GetRequestedWindowSize(&w, &h);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 700);
}

// A 1280 x 720 picture in a 1280 x 1024 window with the aspect kept leaves bars of (1024 - 720) /
// 2 = 152, so it spans y 152 to 872 and window y 152 is picture y 0. Stretched over the whole
// window, the same point is 152 * 720 / 1024 = 106.875, cut to 106.
TEST_F(GraphicsWindowTest, TheDisplayRectangleLetterboxesAKeptAspect) {
    struct Case {
        uint32_t flags;
        int32_t left, top, right, bottom;
        int32_t portX, portY; // of the window point (640, 152)
    };
    const Case cases[] = {
        {kWindowFlagBorderless | kWindowFlagKeepAspect, 0, 152, 1280, 872, 640, 0},
        {kWindowFlagBorderless, 0, 0, 1280, 1024, 640, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_TRUE(Open(1280, 1024, c.flags, 1920, 1200));
        Window_SetApplicationSurface(1280, 720, true);
        Window_SetPortScale(1.0f, 1.0f);
        // Starting from -1 makes an output that was not written stand out, as 0 is a valid answer
        // here.
        int32_t left = -1;
        int32_t top = -1;
        int32_t right = -1;
        int32_t bottom = -1;
        GetDisplayRect(&left, &top, &right, &bottom);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(bottom, c.bottom);
        int32_t px = -1;
        int32_t py = -1;
        WindowToPortPoint(640, 152, &px, &py);
        EXPECT_EQ(px, c.portX);
        EXPECT_EQ(py, c.portY);
        DestroyMainWindow();
        // The surface size and scale set above are window state too, so they are cleared before
        // the next case.
        Window_ResetState();
    }
}

TEST_F(GraphicsWindowTest, ClosingTheWindowEndsTheGame) {
    // A quit, a window close, and a window close followed by the quit the
    // system sends after it: each ends the game once.
    const std::vector<SDL_EventType> closers[] = {{SDL_QUIT}, {SDL_WINDOWEVENT}, {SDL_WINDOWEVENT, SDL_QUIT}};
    for (const std::vector<SDL_EventType>& events : closers) {
        SCOPED_TRACE(events.size() == 1 ? events[0] : -1);
        PlatformWindow_SetDisplaySize(1920, 1080);
        MainWindowOptions options;
        options.runnerBlock = m_block;
        // Creates the window and installs the services that reach it, as the handle comparison
        // below shows.
        ASSERT_TRUE(InstallWindowBackends(640, 480, options));
        EXPECT_EQ(GetWindowServices().NativeHandle(), PlatformWindow_Handle());
        // Both flags are set to those of a running game, so the changes checked below come from
        // this pass.
        g_Running = true;
        g_Quit = false;
        m_console.text.clear();
        for (const SDL_EventType type : events) {
            SDL_Event event{};
            event.type = type;
            if (type == SDL_WINDOWEVENT) {
                event.window.event = SDL_WINDOWEVENT_CLOSE;
                // The close event names its window by id, as a real one from SDL does.
                event.window.windowID = SDL_GetWindowID(PlatformWindow_Handle());
            }
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
        ProcessMessages();
        const size_t first = m_console.text.find("###game_end###254\n");
        EXPECT_NE(first, std::string::npos);
        // Searching again from just past the first match proves that the message was printed a
        // single time.
        EXPECT_EQ(m_console.text.find("###game_end###254\n", first + 1), std::string::npos) << m_console.text;
        EXPECT_TRUE(Window_QuitPosted());
        EXPECT_FALSE(g_Running);
        EXPECT_TRUE(g_Quit);
        RemoveWindowBackends();
        // Removing the backends puts the null services back, so code that asks for window services
        // still gets an object.
        EXPECT_EQ(&GetWindowServices(), &GetNullWindowServices());
        Window_ResetState();
    }
    // The flag is global and the last case left it true, which would look like a quit request to
    // later tests.
    g_Quit = false;
}

} // namespace

namespace {

// Picks the display by shared area. At x = 1800 a 640 wide window has 120 columns on the first
// display and 520 on the second, so index 1 wins; at x = 1600 it is 320 each and the lower index
// is kept. Without any overlap the answer is -1, unless the nearest display is asked for.
TEST(FindBestDisplayTest, TheLargestOverlapWinsElseTheNearestDisplay) {
    // Given as edges, left, top, right, bottom: the second display is 1280 wide, from 1920 to
    // 3200.
    const DisplayRect displays[] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    struct Case {
        int32_t x, y, w, h;
        bool nearest;
        int32_t want;
    };
    const Case cases[] = {
        {100, 100, 640, 480, false, 0},   // inside the first
        {1800, 100, 640, 480, false, 1},  // mostly on the second
        {1600, 100, 640, 480, false, 0},  // an equal share: the first wins
        {5000, 100, 640, 480, false, -1}, // on neither
        {5000, 100, 640, 480, true, 1},   // the nearest is the second
        {-2000, 2000, 640, 480, true, 0}, // the nearest is the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " nearest " << c.nearest);
        EXPECT_EQ(FindBestDisplay(c.x, c.y, c.w, c.h, 2, displays, c.nearest), c.want);
    }
}

// Window_IsFullscreen reports the wish at once, while the window itself changes when the countdown
// ends. The test follows the switch to fullscreen, a border change in between, and the way back.
TEST_F(GraphicsWindowTest, FullscreenAndTheBorderWaitForTheDisplayResetUnlessKeptWindowed) {
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    EXPECT_TRUE(Window_GetShowBorder());
    Window_SetFullscreen(true);
    EXPECT_TRUE(Window_IsFullscreen());
    EXPECT_EQ(DisplayResetCountdown(), 10);
    EXPECT_TRUE(ResizePending());
    int32_t returnWidth = 0;
    // Offset 24 of the block keeps the windowed width to return to; it must be saved before
    // fullscreen replaces the size.
    std::memcpy(&returnWidth, m_block + 24, sizeof returnWidth);
    EXPECT_EQ(returnWidth, 640);
    // While fullscreen the border only records the style; no countdown.
    DisplayResetCountdown() = 0;
    Window_SetShowBorder(false);
    EXPECT_FALSE(Window_GetShowBorder());
    EXPECT_EQ(DisplayResetCountdown(), 0);
    // The SDL window still has its border: just the recorded style has changed.
    EXPECT_EQ(SDL_GetWindowFlags(PlatformWindow_Handle()) & SDL_WINDOW_BORDERLESS, 0u);
    // Back to windowed with the window kept windowed: restyled at once.
    Window_SetBorderlessFullscreen(true);
    // The countdown was 0 before this call, so the 10 shows that leaving fullscreen waits for a
    // reset as well.
    Window_SetFullscreen(false);
    EXPECT_EQ(DisplayResetCountdown(), 10);
    Window_SetShowBorder(true);
    EXPECT_TRUE(Window_GetShowBorder());
}

} // namespace

namespace {

// Builds a script value of kind real; the built-in calls take their arguments in this form.
RValue Real(double value) {
    RValue v{};
    v.val = value;
    v.kind = VALUE_REAL;
    return v;
}

// Calls the window functions by their script names, to show that each name is registered and
// reaches the same state as the direct calls in the other tests.
TEST_F(GraphicsWindowTest, TheWindowBuiltinsReachTheWindow) {
    runtime_test::EmptyBuiltinRegistry registry;
    // The registry has to be installed before InitGraphicsFunctions, which adds the built-ins to
    // it, and is removed again at the end.
    registry.Install();
    InitGraphicsFunctions();
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    RValueHolder result;
    RValue zero = Real(0);
    RValue hundred = Real(100);
    // The zero width is refused behind the built-in just as in Window_SetSize, so no countdown
    // starts.
    runtime_test::CallBuiltin(result, "window_set_size", {&zero, &hundred});
    EXPECT_EQ(DisplayResetCountdown(), 0);
    RValue w = Real(800);
    RValue h = Real(600);
    runtime_test::CallBuiltin(result, "window_set_size", {&w, &h});
    EXPECT_EQ(DisplayResetCountdown(), 10);
    RunCountdown();
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_get_width", {}).val, 800.0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_get_height", {}).val, 600.0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "display_get_width", {}).val, 1920.0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_get_visible", {}).val, 1.0);
    RValue colour = Real(0x123456);
    runtime_test::CallBuiltin(result, "window_set_colour", {&colour});
    // Set under the spelling "colour" and read under "color": both names share one value, which
    // comes back unchanged.
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_get_color", {}).val, double{0x123456});
    runtime_test::CallBuiltin(result, "window_get_caption", {});
    EXPECT_EQ(result.kind, VALUE_STRING);
    // window_minimise leaves its result undefined.
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_minimise", {}).kind, VALUE_UNDEFINED);
    registry.Remove();
}

} // namespace

namespace {

// Window messages and input share SDL's queue. The pump must take its own kinds and leave the
// rest, or key presses would vanish before the input step sees them.
TEST_F(GraphicsWindowTest, ThePumpLeavesInputEventsToTheInputIntake) {
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    // Opening a window may queue events of its own; they are dropped so that the one event found
    // at the end is known to be the key.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_a;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    // Queued behind the key, so the pump has to reach past an event it leaves alone.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    PumpWindowMessages();
    EXPECT_TRUE(Window_QuitPosted());
    SDL_Event left{};
    // Takes one event directly out of the queue, without letting SDL gather new ones.
    ASSERT_EQ(SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
    EXPECT_EQ(left.type, static_cast<Uint32>(SDL_KEYDOWN));
}

} // namespace

namespace {

// Builds up a held key, a held mouse button and a pointer in use, then loses the focus. The
// releases may go to another window, so anything still held would stay stuck.
TEST_F(GraphicsWindowTest, LosingTheFocusFreesThePointersAndClearsKeysAndTheMouse) {
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ResetInputArea();
    IO_Init();
    // One frame: the window's messages, then the input intake and its step.
    auto frame = [] {
        // The window messages come first, so a focus loss is known before the step that works out
        // the key and button states.
        PumpWindowMessages();
        PumpSdlInputEvents(IntakeSink(), 640, 480);
        IO_StartStep();
    };
    frame(); // the first step seeds the intake from the state
    PushKeyDown(SDL_SCANCODE_A, SDLK_a);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.state = SDL_PRESSED;
    button.button.button = SDL_BUTTON_LEFT;
    button.button.x = 10;
    button.button.y = 20;
    ASSERT_EQ(SDL_PushEvent(&button), 1);
    frame();
    // 65 is the key code of A, the key pushed above. These two checks stop the test early if
    // nothing is held, since the later checks would then prove nothing.
    ASSERT_TRUE(IO_KeyDown(65));
    ASSERT_TRUE(IsMouseButtonDown(1, 0));
    // A finger down after the button: its slot is in use too.
    IntakeSink().PointerDown(7, 30, 40);
    // Counts the pointer slots in use in the shared intake, whatever device filled them.
    auto slotsInUse = [] {
        int32_t n = 0;
        for (const PointerSlot& slot : g_InputIntake.pointers)
            n += slot.InUse() ? 1 : 0;
        return n;
    };
    ASSERT_GT(slotsInUse(), 0);

    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    ASSERT_EQ(SDL_PushEvent(&focus), 1);
    // A whole frame is run, because the checks below read the state as the input step leaves it.
    frame();

    EXPECT_FALSE(Window_HasFocus());
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_EQ(GetCurrentKey(), 0);
    EXPECT_FALSE(IsMouseButtonDown(1, 0));
    EXPECT_EQ(GetMouseButton(0), 0);
    EXPECT_EQ(slotsInUse(), 0);
    // The input state is global and outlives the window, so it is cleared for the next test.
    ResetInputArea();
}

// The input step takes the input the window's pump left queued: a key
// pushed between two steps is pressed in the second.
TEST_F(GraphicsWindowTest, TheInputStepTakesTheQueuedInput) {
    // Unlike the focus test, this one makes no call to PumpSdlInputEvents: IO_StartStep itself
    // must collect what the pump left in the queue.
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ResetInputArea();
    IO_Init();
    PumpWindowMessages();
    // An empty first step, so the B pushed next is a change from up to down. IO_KeyPressed reports
    // that change, IO_KeyDown the held state.
    IO_StartStep();
    PushKeyDown(SDL_SCANCODE_B, SDLK_b);
    PumpWindowMessages();
    IO_StartStep();
    EXPECT_TRUE(IO_KeyPressed(66));
    EXPECT_TRUE(IO_KeyDown(66));
    ResetInputArea();
}

} // namespace

namespace {

// Built-in calls in order, each followed by a read and the value it answers.
struct BuiltinCallCase {
    const char* call;
    // Converted to real values in order; an empty list is a call without arguments.
    std::vector<double> args;
    // Called without arguments after the first call; its number is compared with the expected one.
    const char* read;
    double expected;
};

// Runs one table against shared state, so the order of the rows matters: a refused value is
// recognised by the previous one still being there.
TEST_F(GraphicsWindowTest, TheDisplayAndMouseBuiltinsKeepAndAnswerTheirState) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    InitGraphicsFunctions();
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    ResetInputArea();
    // Written straight into the input state, so the mouse getters are checked without any events.
    g_InputState.deviceX[0] = 12;
    g_InputState.deviceY[0] = 34;
    g_InputState.mouseDeltaX = -5;
    g_InputState.mouseDeltaY = 7;
    g_InputState.cursorScreenX = 300;
    g_InputState.cursorScreenY = 400;
    // The sleep margin is a global that the table changes; it is put back after the loop.
    const int32_t savedMargin = g_SleepMargin;

    // Timing method 3 is refused and the 1 stays; 2.9 is cut to 2 and accepted; -1 is refused and
    // the 2 stays. The sleep margin 4.7 is likewise cut to 4.
    const BuiltinCallCase cases[] = {
        {"display_get_timing_method", {}, "display_get_timing_method", 1},
        {"display_set_timing_method", {3}, "display_get_timing_method", 1},
        {"display_set_timing_method", {0}, "display_get_timing_method", 0},
        {"display_set_timing_method", {2.9}, "display_get_timing_method", 2},
        {"display_set_timing_method", {-1}, "display_get_timing_method", 2},
        {"display_get_sleep_margin", {}, "display_get_sleep_margin", 10},
        {"display_set_sleep_margin", {4.7}, "display_get_sleep_margin", 4},
        {"window_mouse_get_x", {}, "window_mouse_get_x", 12},
        {"window_mouse_get_y", {}, "window_mouse_get_y", 34},
        {"window_mouse_get_delta_x", {}, "window_mouse_get_delta_x", -5},
        {"window_mouse_get_delta_y", {}, "window_mouse_get_delta_y", 7},
        {"display_mouse_get_x", {}, "display_mouse_get_x", 300},
        {"display_mouse_get_y", {}, "display_mouse_get_y", 400},
        {"display_mouse_set", {5, 6}, "display_mouse_get_x", 300}, // read at the next step
        {"window_mouse_get_locked", {}, "window_mouse_get_locked", 0},
        {"window_mouse_set_locked", {1}, "window_mouse_get_locked", 1},
        {"window_mouse_set_locked", {0}, "window_mouse_get_locked", 0},
    };
    for (const BuiltinCallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " then " << c.read);
        std::vector<RValue> values;
        for (double a : c.args)
            values.push_back(Real(a));
        // Pointers are collected in a second loop, after the values are complete: growing the
        // vector while adding could move the elements and leave earlier pointers dangling.
        std::vector<RValue*> pointers;
        for (RValue& v : values)
            pointers.push_back(&v);
        RValueHolder result;
        runtime_test::CallBuiltin(result, c.call, std::span<RValue* const>(pointers));
        EXPECT_EQ(runtime_test::CallBuiltin(result, c.read, {}).val, c.expected);
    }
    g_SleepMargin = savedMargin;

    // The lock flag answers a bool; locking again changes nothing, so the
    // settle count is not re-armed.
    RValueHolder result;
    RValue on = Real(1);
    runtime_test::CallBuiltin(result, "window_mouse_set_locked", {&on});
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_mouse_get_locked", {}).kind, VALUE_BOOL);
    EXPECT_EQ(g_InputState.lockSettleSteps, 10);
    // Set to a value between 0 and 10, so a second arming would show up as 10.
    g_InputState.lockSettleSteps = 3;
    runtime_test::CallBuiltin(result, "window_mouse_set_locked", {&on});
    EXPECT_EQ(g_InputState.lockSettleSteps, 3);
    ResetInputArea();
    registry.Remove();
}

// Sets the countdown straight to 1, so the very next step performs the reset, instead of the 10
// frames a size request waits.
TEST_F(GraphicsWindowTest, DisplayResetArmsTheResetForTheNextFrame) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    InitGraphicsFunctions();
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    RValueHolder result;
    // 260 is 256 + 4, so the low 8 bits leave a level of 4.
    RValue level = Real(260); // kept as an 8-bit value
    RValue on = Real(1);
    runtime_test::CallBuiltin(result, "display_reset", {&level, &on});
    EXPECT_EQ(DisplayResetCountdown(), 1);
    EXPECT_EQ(Window_GetAntialiasLevel(), 4);
    EXPECT_TRUE(Window_GetVsync());
    // With the registered single argument the vertical sync stays as it is.
    RValue two = Real(2);
    // Leaves out the second argument. The level changes to 2, and the vertical sync turned on by
    // the first call must survive.
    runtime_test::CallBuiltin(result, "display_reset", {&two});
    EXPECT_EQ(Window_GetAntialiasLevel(), 2);
    EXPECT_TRUE(Window_GetVsync());
    Window_DisplayResetStep();
    EXPECT_EQ(DisplayResetCountdown(), 0);
    registry.Remove();
}

} // namespace

namespace {

// Two displays side by side: 1920 x 1080 at the origin, 1280 x 1024 to its
// right.
constexpr PlatformDisplay kTwoDisplays[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

// Each display contributes the clipped part of the rectangle, then the display's own rectangle,
// both as left, top, right, bottom.
struct VisibleRectsCase {
    const char* what;
    double rect[4];               // x1, y1, x2, y2
    std::vector<double> expected; // 8 reals per display
};

// A rectangle from x 1800 to 2100 is cut at 1920 into one part for each display. Where the heights
// differ, each display cuts at its own bottom: y 1000 to 1200 ends at 1080 on the first and 1024
// on the second. Without a shared area, merely touching edges included, the part is four zeros
// while the display's rectangle is still listed.
TEST_F(GraphicsWindowTest, TheVisibleRectanglesClipTheRectangleToEachDisplay) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    InitGraphicsFunctions();
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    // Comes after Open, which injects a single display size of its own. These entries hold width
    // and height, so the second display is answered with the right edge 1920 + 1280 = 3200.
    PlatformWindow_SetDisplays(kTwoDisplays, 2);
    const VisibleRectsCase cases[] = {
        {"on the first display only",
         {100, 50, 740, 530},
         {100, 50, 740, 530, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
        {"across both",
         {1800, 100, 2100, 400},
         {1800, 100, 1920, 400, 0, 0, 1920, 1080, 1920, 100, 2100, 400, 1920, 0, 3200, 1024}},
        {"on neither",
         {-500, -400, -100, -50},
         {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
        {"across the corner where both meet",
         {1900, 1000, 2000, 1200},
         {1900, 1000, 1920, 1080, 0, 0, 1920, 1080, 1920, 1000, 2000, 1024, 1920, 0, 3200, 1024}},
        {"touching the edges only",
         {1920, 1080, 2000, 1200},
         {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
        {"below the second display, beside the first",
         {2000, 1030, 2100, 1070},
         {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
    };
    for (const VisibleRectsCase& c : cases) {
        SCOPED_TRACE(c.what);
        RValue a[] = {Real(c.rect[0]), Real(c.rect[1]), Real(c.rect[2]), Real(c.rect[3])};
        RValueHolder result;
        runtime_test::CallBuiltin(result, "window_get_visible_rects", {&a[0], &a[1], &a[2], &a[3]});
        ASSERT_EQ(result.kind, VALUE_ARRAY);
        // Stops the test on a wrong length before the elements are read.
        ASSERT_EQ(result.pArray->length, static_cast<int32_t>(c.expected.size()));
        std::vector<double> got;
        for (int32_t i = 0; i < result.pArray->length; ++i) {
            EXPECT_EQ(result.pArray->items[i].kind, VALUE_REAL);
            got.push_back(result.pArray->items[i].val);
        }
        EXPECT_EQ(got, c.expected);
    }
    registry.Remove();
}

// A display size of 0 x 0 injects nothing, so the list comes from SDL. The real sizes are unknown
// here, and the test checks relations between the values instead of fixed numbers.
TEST_F(GraphicsWindowTest, WithoutInjectedDisplaysTheSystemListsItsOwn) {
    ASSERT_TRUE(Open(640, 480, 0, 0, 0));
    std::vector<double> rects;
    const int32_t count = EnumerateDisplays(0, 0, 10, 10, &rects);
    ASSERT_GE(count, 1);
    // Eight values per display, as in the built-in's answer; entries 4 to 7 are the edges of the
    // first display.
    ASSERT_EQ(rects.size(), static_cast<size_t>(count) * 8);
    // The first display has the display size.
    EXPECT_GT(rects[6], rects[4]);
    EXPECT_GT(rects[7], rects[5]);
    EXPECT_EQ(rects[6] - rects[4], PlatformWindow_DisplayWidth());
}

// Positions are those of the client area, so the frame of the window does not enter into the
// numbers.
struct KeepOnDisplayCase {
    const char* what;
    int32_t x, y;                 // the client origin before
    int32_t expectedX, expectedY; // and after
};

// A window that overlaps a display is left alone; otherwise it moves fully inside the nearest one.
// With 640 x 480, the right limit of the second display is 3200 - 640 = 2560 and its lower limit
// 1024 - 480 = 544. Beyond a corner both axes are moved: x to 0 and y to 1080 - 480 = 600.
TEST_F(GraphicsWindowTest, KeepingTheWindowOnADisplayMovesItToTheNearestEdge) {
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    PlatformWindow_SetDisplays(kTwoDisplays, 2);
    const KeepOnDisplayCase cases[] = {
        {"partly on a display stays", -300, 900, -300, 900},
        {"left of everything", -2000, 100, 0, 100},
        {"above everything", 300, -900, 300, 0},
        {"right of the second display", 3500, 200, 2560, 200},
        {"below the second display", 2500, 1500, 2500, 544},
        {"beyond a corner of the first display", -1000, 1400, 0, 600},
    };
    for (const KeepOnDisplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        Window_SetPosition(c.x, c.y);
        // Confirms the starting position, without which an unchanged or moved result would say
        // nothing.
        ASSERT_EQ(Window_GetClientX(), c.x);
        ASSERT_EQ(Window_GetClientY(), c.y);
        // Lowered first, so the mark found at the end was set by KeepWindowOnDisplay. It is set
        // even when the window did not have to move.
        ResizePending() = false;
        KeepWindowOnDisplay();
        EXPECT_EQ(Window_GetClientX(), c.expectedX);
        EXPECT_EQ(Window_GetClientY(), c.expectedY);
        EXPECT_EQ(Window_GetClientWidth(), 640);
        EXPECT_TRUE(ResizePending());
    }
}

} // namespace

namespace {

// A running room with eight views and cameras with chosen matrices.
class ViewRoom final : public NullRoomServices {
public:
    // The no-room part of the tests clears this flag, and the mouse then stays in window
    // coordinates.
    bool IsCurrent() override { return current; }
    void SetCurrent(bool on) override { current = on; }
    bool IsPersistent() override { return false; }
    void SetPersistent(bool) override {}
    CInstance* ActiveListHead() override { return nullptr; }
    void AddActive(CInstance*) override {}
    void RemoveActive(CInstance*) override {}
    void GetSize(int32_t& w, int32_t& h) override {
        w = width;
        h = height;
    }
    bool GetView(int32_t n, bool* visible, int32_t* surface) override {
        // For a number outside 0 to 7 the outputs are left untouched and the answer is false.
        if (n < 0 || n >= 8) return false;
        *visible = views[n].visible;
        *surface = views[n].surface;
        return true;
    }
    // Knows a single camera. Any other id, -1 included, answers false, and the mapping then has to
    // work from the recorded view rectangle.
    bool GetCameraMatrices(int32_t id, bool, float* viewProjection, float* inverse) override {
        if (id != kCamera) return false;
        // Copies all 16 floats of each matrix; the caller provides room for them.
        std::copy(std::begin(cameraViewProjection), std::end(cameraViewProjection), viewProjection);
        std::copy(std::begin(cameraInverse), std::end(cameraInverse), inverse);
        return true;
    }

    static constexpr int32_t kCamera = 7;
    bool current = true;
    int32_t width = 1280;
    int32_t height = 960;
    struct {
        // Hidden until ViewMappingTest::Draw shows the view, so a test starts with no view that
        // qualifies.
        bool visible = false;
        int32_t surface = -1;
    } views[8];
    // A 400 x 300 view of the room at (1000, 2000).
    float cameraViewProjection[16] = {1.0f / 200, 0, 0, 0, 0,     1.0f / 150,     0, 0,
                                      0,          0, 1, 0, -6.0f, -2150.0f / 150, 0, 1};
    // Undoes the matrix above: half the size as scale and the centre as offset. Clip point (-1,
    // -1) gives (1200 - 200, 2150 - 150) = (1000, 2000), the view's corner.
    float cameraInverse[16] = {200, 0, 0, 0, 0, 150, 0, 0, 0, 0, 1, 0, 1200, 2150, 0, 1};
};

struct MouseMappingCase {
    const char* what;
    int32_t x, y;           // device 0 in the window
    int32_t roomX, roomY;   // IO_MouseX / IO_MouseY
    int32_t viewUnderPoint; // ViewIndexAtPoint
};

// Adds a 640 x 480 window, an application surface of the same size and a fake room, so window and
// port coordinates agree and the expected numbers can be worked out by hand.
class ViewMappingTest : public GraphicsWindowTest {
protected:
    void SetUp() override {
        GraphicsWindowTest::SetUp();
        ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
        ResetInputArea();
        InitViewMappings();
        Window_SetApplicationSurface(640, 480, true);
        // Registers a pointer to a member of this fixture, which is why TearDown takes it out
        // first, before the object goes away.
        SetRoomServices(&m_room);
    }
    void TearDown() override {
        SetRoomServices(nullptr);
        ResetInputArea();
        GraphicsWindowTest::TearDown();
    }
    // Draws view n into the application surface (or another surface).
    void Draw(int32_t n, float px, float py, float pw, float ph, int32_t camera, int32_t surface = -1) {
        // Marks the view visible in the room and records where it was drawn; the mapping needs
        // both. The recorded view rectangle is 400 x 300 at (0, 0), so a 400 x 300 port without a
        // camera maps one to one.
        m_room.views[n] = {true, surface};
        RecordViewMapping(n, px, py, pw, ph, 0, 0, 400, 300, 0, surface, camera);
    }
    static void PlaceMouse(int32_t x, int32_t y) {
        g_InputState.deviceX[0] = x;
        g_InputState.deviceY[0] = y;
    }

    ViewRoom m_room;
};

// At (300, 200) both views are hit and view 1 wins. In its port that is x (300 - 200) / 400 * 2 -
// 1 = -0.5 and y (200 - 100) / 300 * 2 - 1 = -1/3, which the camera inverse turns into 1200 - 100
// = 1100 and 2150 - 50 = 2100.
TEST_F(ViewMappingTest, TheMouseMapsThroughTheHighestNumberedViewUnderIt) {
    // View 0 without a camera, view 1 over it with one, view 2 drawing into a
    // surface of its own over the whole window, view 3 recorded but hidden.
    Draw(0, 0, 0, 400, 300, -1);
    Draw(1, 200, 100, 400, 300, ViewRoom::kCamera);
    // Covers the whole window with a higher number than view 1, but draws into surface 3, so it
    // must not catch the mouse.
    Draw(2, 0, 0, 640, 480, -1, 3);
    Draw(3, 0, 0, 640, 480, -1);
    // Hidden after Draw, which makes the view visible; the recorded mapping stays and must be
    // ignored.
    m_room.views[3].visible = false;
    const MouseMappingCase cases[] = {
        {"inside both views", 300, 200, 1100, 2100, 1},
        {"inside the lower view only", 50, 50, 50, 50, 0},
        {"inside the higher view only", 550, 350, 1350, 2250, 1},
        {"inside neither: the lowest view", 620, 450, 620, 450, -1},
    };
    for (const MouseMappingCase& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceMouse(c.x, c.y);
        // Outside both views the mouse is still mapped, through the lowest view and beyond its
        // edge, while ViewIndexAtPoint answers -1.
        EXPECT_EQ(IO_MouseX(0), c.roomX);
        EXPECT_EQ(IO_MouseY(0), c.roomY);
        EXPECT_EQ(ViewIndexAtPoint(c.x, c.y), c.viewUnderPoint);
    }
    // One view at a time, drawn or not.
    PlaceMouse(300, 200);
    // Asked for by number, view 0 answers even though view 1 lies over this point. A view that was
    // not recorded (5) or is out of range (40) answers 0.
    EXPECT_EQ(ViewMouseX(0), 300);
    EXPECT_EQ(ViewMouseY(0), 200);
    EXPECT_EQ(ViewMouseX(1), 1100);
    EXPECT_EQ(ViewMouseY(1), 2100);
    EXPECT_EQ(ViewMouseX(5), 0);
    EXPECT_EQ(ViewMouseX(40), 0);
    // The room point comes back to the port point through the camera.
    int32_t px = 0;
    int32_t py = 0;
    // The way back through the camera: 1100.5 / 200 - 6 = -0.4975, and (1 - 0.4975) / 2 * 400 +
    // 200 is 300.5, answered as 300.
    RoomToPortCoords(1, 1100.5f, 2100.5f, &px, &py);
    EXPECT_EQ(px, 300);
    EXPECT_EQ(py, 200);
    // Without a camera the view maps one to one, and 13.6 becoming 14 shows that the result is
    // rounded, not cut.
    RoomToPortCoords(0, 12.4f, 13.6f, &px, &py);
    EXPECT_EQ(px, 12);
    EXPECT_EQ(py, 14);
    // A cleared entry takes no part; devices outside 0 to 9 answer 0.
    ClearViewMapping(1);
    // With view 1 cleared, the same mouse position falls through to view 0 and its one-to-one
    // mapping.
    EXPECT_EQ(IO_MouseX(0), 300);
    EXPECT_EQ(ViewIndexAtPoint(300, 200), 0);
    EXPECT_EQ(IO_MouseX(10), 0);
    ClearViewMapping(99); // nothing
    // A number out of range is ignored when recording, as it is when clearing, and reading it back
    // gives null.
    RecordViewMapping(99, 0, 0, 1, 1, 0, 0, 1, 1, 0, -1, -1);
    EXPECT_EQ(GetViewMapping(99), nullptr);
}

// Uses device 3 to show that devices other than the first are mapped as well. The 640 x 480 window
// over the 1280 x 960 room doubles each coordinate: 100 to 200 and 40 to 80.
TEST_F(ViewMappingTest, WithoutViewsTheMouseScalesToTheRoomOrStaysInTheWindow) {
    g_InputState.deviceX[3] = 100;
    g_InputState.deviceY[3] = 40;
    // No view qualifies: the window is stretched over the 1280 x 960 room.
    EXPECT_EQ(IO_MouseX(3), 200);
    EXPECT_EQ(IO_MouseY(3), 80);
    EXPECT_EQ(ViewIndexAtPoint(100, 40), -1);
    // No room: the window position.
    m_room.current = false;
    // A drawn view makes no difference while no room is current, so the position stays (100, 40).
    Draw(0, 0, 0, 400, 300, -1);
    EXPECT_EQ(IO_MouseX(3), 100);
    EXPECT_EQ(IO_MouseY(3), 40);
    EXPECT_EQ(ViewIndexAtPoint(100, 40), -1);
}

// The functions with "view" take a view number, those with "views" choose the view under the
// mouse, as do the variables mouse_x and mouse_y. At (300, 200) that is view 0 with (300, 200)
// against view 1 with (1100, 2100).
TEST_F(ViewMappingTest, TheViewMouseBuiltinsAndVariablesReadTheMapping) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    InitGraphicsFunctions();
    RegisterInputBuiltinVariables();
    Draw(0, 0, 0, 400, 300, -1);
    Draw(1, 200, 100, 400, 300, ViewRoom::kCamera);
    PlaceMouse(300, 200);
    RValueHolder result;
    RValue zero = Real(0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_view_mouse_get_x", {&zero}).val, 300.0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_view_mouse_get_y", {&zero}).val, 200.0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_views_mouse_get_x", {}).val, 1100.0);
    EXPECT_EQ(runtime_test::CallBuiltin(result, "window_views_mouse_get_y", {}).val, 2100.0);
    for (const char* name : {"mouse_x", "mouse_y"}) {
        SCOPED_TRACE(name);
        const int32_t index = FindBuiltinVariable(name);
        // Has to stop the test on a failed lookup, because the index is used on the variable table
        // next.
        ASSERT_GE(index, 0);
        // Without a setter the variable is read-only for scripts.
        EXPECT_EQ(g_BuiltinVariables[index].setter, nullptr);
        RValue out = MakeRealValue(0.0);
        EXPECT_TRUE(g_BuiltinVariables[index].getter(nullptr, 0, &out));
        // Character 6 is the one after "mouse_", so it tells the two names apart.
        EXPECT_EQ(out.val, name[6] == 'x' ? 1100.0 : 2100.0);
    }
    registry.Remove();
}

} // namespace

namespace {

// The events of a case are pumped together, so a case can show what a later event does to an
// earlier one's request.
struct PauseRequestCase {
    const char* what;
    std::vector<SDL_WindowEventID> events; // pumped in one frame
    bool requested;
};

// A focus loss raises the request and a gain in the same frame does not take it back: the game
// still gets its pause event.
TEST_F(GraphicsWindowTest, LosingTheFocusAsksForThePauseEvent) {
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    const PauseRequestCase cases[] = {
        {"no window event", {}, false},
        {"the focus is lost", {SDL_WINDOWEVENT_FOCUS_LOST}, true},
        {"lost and gained again in one frame",
         {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED},
         true},
        {"the focus is gained", {SDL_WINDOWEVENT_FOCUS_GAINED}, false},
        {"the window moves", {SDL_WINDOWEVENT_MOVED}, false},
    };
    for (const PauseRequestCase& c : cases) {
        SCOPED_TRACE(c.what);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // Lowered by hand for each case, since pumping does not clear it.
        PauseEventRequested() = false;
        for (SDL_WindowEventID id : c.events) {
            SDL_Event event{};
            event.type = SDL_WINDOWEVENT;
            event.window.event = static_cast<Uint8>(id);
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
        PumpWindowMessages();
        EXPECT_EQ(PauseEventRequested(), c.requested);
    }
    // The request waits for the frame that takes it; a restart drops it.
    RequestPauseEvent();
    // A pump without new events leaves the request standing; Window_ResetState is what drops it
    // here.
    PumpWindowMessages();
    EXPECT_TRUE(PauseEventRequested());
    Window_ResetState();
    EXPECT_FALSE(PauseEventRequested());
}

} // namespace

namespace {

// The user resizes the window: the layer's size changes and a finished
// resize is reported.
void UserResize(int32_t w, int32_t h) {
    // Changes the real size first, then reports it with an event built by hand, because SDL
    // reserves the "resized" event for changes from outside the program. The pump at the end
    // delivers both.
    SDL_SetWindowSize(PlatformWindow_Handle(), w, h);
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_RESIZED;
    event.window.windowID = SDL_GetWindowID(PlatformWindow_Handle());
    event.window.data1 = w;
    event.window.data2 = h;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    PumpWindowMessages();
}

// The limits do not touch the window when they are set; they correct the next size the user drags
// to. With 300 to 1000 by 200 to 600, a drag to 200 x 900 ends at 300 x 600. Zero and negative
// values mean no limit.
TEST_F(GraphicsWindowTest, SizeLimitsActAtTheUsersNextResizeAndCanBeRemoved) {
    ASSERT_TRUE(Open(640, 480, kWindowFlagSizeable, 1920, 1080));
    struct Case {
        const char* what;
        int32_t minW, maxW, minH, maxH; // the limits set
        int32_t userW, userH;           // the size the user drags to
        int32_t keptW, keptH;           // the size the window keeps
    };
    const Case cases[] = {
        {"a minimum width", 900, -1, -1, -1, 500, 400, 900, 400},
        {"maximum sizes", 0, 700, 0, 500, 1000, 800, 700, 500},
        {"both kinds", 300, 1000, 200, 600, 200, 900, 300, 600},
        {"none", -1, 0, -1, 0, 1200, 900, 1200, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = 0;
        int32_t h = 0;
        // The size left by the previous case, which setting new limits must not change.
        PlatformWindow_GetClientSize(&w, &h);
        // All four limits are set in each case, because the window is shared and old limits would
        // carry over.
        Window_SetMinWidth(c.minW);
        Window_SetMaxWidth(c.maxW);
        Window_SetMinHeight(c.minH);
        Window_SetMaxHeight(c.maxH);
        PumpWindowMessages();
        // Nothing is resized now.
        EXPECT_EQ(Window_GetClientWidth(), w);
        EXPECT_EQ(Window_GetClientHeight(), h);
        EXPECT_EQ(DisplayResetCountdown(), 0);
        UserResize(c.userW, c.userH);
        // The corrected size goes through the same countdown as any other resize, so it shows only
        // after this.
        RunCountdown();
        EXPECT_EQ(Window_GetClientWidth(), c.keptW);
        EXPECT_EQ(Window_GetClientHeight(), c.keptH);
    }
    // With the limits gone the game's own size is not held back.
    Window_SetSize(800, 600);
    RunCountdown();
    EXPECT_EQ(Window_GetClientWidth(), 800);
    EXPECT_EQ(Window_GetClientHeight(), 600);
}

// Every size and position a script can give is brought into range before
// the window uses it, however large.
TEST_F(GraphicsWindowTest, ExtremeSizesAndPositionsAreClampedBeforeUse) {
    runtime_test::EmptyBuiltinRegistry registry;
    registry.Install();
    InitGraphicsFunctions();
    ASSERT_TRUE(Open(640, 480, kWindowFlagSizeable, 1920, 1080));
    // The ends of the 32-bit integer range, which a double holds exactly. Adding to or subtracting
    // from them unclamped would overflow.
    constexpr double kMax = 2147483647.0;
    constexpr double kMin = -2147483648.0;
    struct Call {
        const char* name;
        std::vector<double> args;
    };
    // The calls share one window, so their effects add up: the huge minimum sizes are still in
    // force when the later calls run.
    const Call calls[] = {
        {"window_set_size", {kMax, kMax}},
        {"window_set_position", {kMin, kMin}},
        {"window_set_position", {kMax, kMax}},
        {"window_set_rectangle", {kMin, kMax, kMax, kMax}},
        {"window_set_min_width", {kMax}},
        {"window_set_min_height", {kMax}},
        {"window_set_max_width", {kMin}},
        {"window_set_max_height", {kMax}},
        {"window_mouse_set", {kMax, kMin}},
        {"display_mouse_set", {kMin, kMax}},
        {"window_center", {}},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        std::vector<RValue> values;
        for (const double arg : call.args)
            values.push_back(Real(arg));
        std::vector<RValue*> pointers;
        for (RValue& value : values)
            pointers.push_back(&value);
        RValueHolder result;
        runtime_test::CallBuiltin(result, call.name,
                                  std::span<RValue* const>(pointers.data(), pointers.size()));
        // The limits act at a user resize, so one follows each call; the countdown then applies
        // the outcome before the checks.
        UserResize(320, 240);
        RunCountdown();
        EXPECT_GE(Window_GetClientWidth(), 1);
        EXPECT_LE(Window_GetClientWidth(), kWindowSizeLimit);
        EXPECT_LE(Window_GetClientHeight(), kWindowSizeLimit);
        EXPECT_LE(std::abs(Window_GetClientX()), kWindowPositionLimit + kWindowSizeLimit);
        EXPECT_LE(std::abs(Window_GetClientY()), kWindowPositionLimit + kWindowSizeLimit);
    }
    registry.Remove();
}

// Runs the same keys with the option on and off. Return alone must do nothing, Alt with Return
// toggles fullscreen if the option is set.
TEST_F(GraphicsWindowTest, AltEnterTogglesFullscreenWhenTheOptionSaysSo) {
    for (const bool option : {true, false}) {
        SCOPED_TRACE(option);
        bool altEnter = option;
        PlatformWindow_SetDisplaySize(1920, 1080);
        MainWindowOptions options;
        options.runnerBlock = m_block;
        // The option is handed over as a pointer, so the variable has to outlive the window;
        // DestroyMainWindow runs before the end of the loop body.
        options.altEnterToggles = &altEnter;
        ASSERT_TRUE(CreateMainWindow(640, 480, options));
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ResetInputArea();
        IO_Init();
        PushKeyDown(SDL_SCANCODE_RETURN, SDLK_RETURN); // Return alone
        PumpWindowMessages();
        IO_StartStep();
        EXPECT_FALSE(Window_IsFullscreen());
        // Alt goes down first and both keys arrive in one step. Return was not released in
        // between, so a further key-down with Alt held has to be enough.
        PushKeyDown(SDL_SCANCODE_LALT, SDLK_LALT);
        PushKeyDown(SDL_SCANCODE_RETURN, SDLK_RETURN);
        PumpWindowMessages();
        IO_StartStep();
        EXPECT_EQ(Window_IsFullscreen(), option);
        ResetInputArea();
        DestroyMainWindow();
        Window_ResetState();
        // The block is static and still carries what the first round stored, so it is cleared and
        // given the focus byte again, as in SetUp.
        std::memset(m_block, 0, sizeof m_block);
        m_block[64] = 1;
    }
}

// The reset needs three things together: fullscreen is wanted, it is not applied, and the window
// is not kept windowed. Gaining and losing the focus both trigger it. Each further row changes one
// of these conditions and expects no countdown.
TEST_F(GraphicsWindowTest, ActivationWhileFullscreenIsNotAppliedResetsTheDisplay) {
    struct Case {
        bool wanted, applied, keepWindowed;
        SDL_WindowEventID event;
        bool reset;
    };
    const Case cases[] = {
        {true, false, false, SDL_WINDOWEVENT_FOCUS_GAINED, true},
        {true, false, false, SDL_WINDOWEVENT_FOCUS_LOST, true},
        {true, true, false, SDL_WINDOWEVENT_FOCUS_GAINED, false},
        {true, false, true, SDL_WINDOWEVENT_FOCUS_GAINED, false},
        {false, false, false, SDL_WINDOWEVENT_FOCUS_GAINED, false},
    };
    ASSERT_TRUE(Open(640, 480, 0, 1920, 1080));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted << c.applied << c.keepWindowed << " event " << c.event);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        DisplayResetCountdown() = 0;
        m_console.text.clear();
        // Written directly into the block, because Window_SetFullscreen would arm the countdown
        // itself and hide what the event does.
        Window_SetBlockFlag(WindowBlockFlag::FullscreenWanted, c.wanted);
        Window_SetBlockFlag(WindowBlockFlag::FullscreenApplied, c.applied);
        Window_SetBlockFlag(WindowBlockFlag::KeepWindowed, c.keepWindowed);
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = c.event;
        event.window.windowID = SDL_GetWindowID(PlatformWindow_Handle());
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        PumpWindowMessages();
        EXPECT_EQ(DisplayResetCountdown(), c.reset ? 10 : 0);
        // The console message must appear exactly in the cases where the countdown is armed.
        EXPECT_EQ(m_console.text.find("Trying to reset display as we're not in fullscreen\n") !=
                      std::string::npos,
                  c.reset);
    }
    // Leaves the window in plain windowed state for the separate check that follows.
    Window_SetBlockFlag(WindowBlockFlag::FullscreenWanted, false);
    Window_SetBlockFlag(WindowBlockFlag::FullscreenApplied, false);
    Window_SetBlockFlag(WindowBlockFlag::KeepWindowed, false);
    // Bringing the window to the front shows a hidden window.
    SDL_HideWindow(PlatformWindow_Handle());
    // Makes sure the window really is hidden, so that its being shown afterwards is the work of
    // BringWindowToFront.
    ASSERT_EQ(SDL_GetWindowFlags(PlatformWindow_Handle()) & SDL_WINDOW_SHOWN, 0u);
    BringWindowToFront();
    EXPECT_NE(SDL_GetWindowFlags(PlatformWindow_Handle()) & SDL_WINDOW_SHOWN, 0u);
}

} // namespace
