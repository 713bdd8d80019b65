// The input state made from synthetic SDL events: events are pushed onto the
// SDL queue (offscreen video driver), pumped into the intake and turned into
// the step's state by one step, as the frame loop does.
#include "Input/InputState.h"
#include "Core/RValue.h"
#include "Core/Variable.h"
#include "Input/InputVariables.h"
#include "Platform/Input/KeyCodes.h"
#include "Platform/Input/SdlInput.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The size handed to the intake with each pump. SDL reports finger positions as fractions of the
// window, so a finger at (0.5, 0.25) lands on 0.5 * 640 = 320 and 0.25 * 480 = 120.
constexpr int32_t kClientWidth = 640;
constexpr int32_t kClientHeight = 480;

// Fixture over process-wide state: the SDL queue and the input state outlive a single test. The
// helpers queue raw events, and nothing reaches the queries until Step pumps them and starts a
// step. SDL itself is started once for the whole suite.
class InputStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come before SDL_Init, which picks the video driver from this variable. The last
        // argument 1 overrides a value already set in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // Also called directly by the table tests to get a fresh state for each row, so it must stay
    // repeatable within one test. The flush comes first, so that events left in the queue are not
    // pumped by the Step at the end.
    void SetUp() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ResetInputArea();
        ResetKeyCodeState();
        IO_Init();
        Step();
    }

    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on failure, so comparing with 1 catches both ways of losing an event. SDL copies the
    // event, so the caller's local may go out of scope.
    static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    // Fills both the scancode and the key symbol. The modifier field stays zero, so a test that
    // needs Alt or Shift held pushes that key's own down event first.
    static void Key(SDL_Scancode scancode, bool down, bool repeat = false) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        Push(event);
    }

    static void Text(const char* utf8) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // At most size - 1 bytes are copied into a zeroed event, so the text keeps its terminator;
        // longer input is cut, possibly inside a character.
        std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
        Push(event);
    }

    static void Button(uint8_t sdlButton, bool down, int32_t x = 10, int32_t y = 20) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.button = sdlButton;
        event.button.x = x;
        event.button.y = y;
        Push(event);
    }

    // The type is the SDL event itself (down, motion or up), and x and y are fractions from 0 to 1
    // of the window, not pixels. The finger id ties the later motion and up events to the finger
    // that went down.
    static void Finger(uint32_t type, SDL_FingerID finger, float x, float y) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.touchId = 1;
        event.tfinger.fingerId = finger;
        event.tfinger.x = x;
        event.tfinger.y = y;
        Push(event);
    }

    static void Wheel(float notches) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        // The whole-number field loses the fraction, so 0.5 notches would give 0 here and 0.5 in
        // preciseY.
        event.wheel.y = static_cast<int32_t>(notches);
        event.wheel.preciseY = notches;
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        Push(event);
    }

    // ResetInputArea keeps these routines, so SetUp of the next test would not remove them. Their
    // contexts are locals of a test body and would be left dangling.
    void TearDown() override {
        IO_SetAltEnterRoutine(nullptr, nullptr);
        IO_SetMouseToRoomMapping(nullptr, nullptr);
        IO_SetWindowToGuiMapping(nullptr, nullptr);
    }

    static void Step() {
        // Pumping must come before IO_StartStep: the step reports what the intake holds at that
        // moment, and events pumped afterwards would count for the next one.
        PumpSdlInputEvents(IntakeSink(), kClientWidth, kClientHeight);
        IO_StartStep();
    }
};

TEST_F(InputStateTest, KeyTable) {
    // The events all fall into one step. The key is the code that is queried, which may differ
    // from the code expected as the current key.
    struct Case {
        const char* name;
        std::vector<std::pair<SDL_Scancode, bool>> events;
        int32_t key;
        bool held, pressed, released;
        int32_t current;
    };
    // Ctrl and Alt are reported as the current key by their side code, Shift by its generic code,
    // although both codes answer the queries. In the first row the key is up again before the
    // step, yet pressed and released are both true, held is false and the current key is 0.
    const Case cases[] = {
        {"press and release between steps",
         {{SDL_SCANCODE_A, true}, {SDL_SCANCODE_A, false}},
         65,
         false,
         true,
         true,
         0},
        {"press only", {{SDL_SCANCODE_A, true}}, 65, true, true, false, 65},
        {"right ctrl: generic", {{SDL_SCANCODE_RCTRL, true}}, vk::kControl, true, true, false, vk::kRControl},
        {"right ctrl: side", {{SDL_SCANCODE_RCTRL, true}}, vk::kRControl, true, true, false, vk::kRControl},
        {"left alt: side", {{SDL_SCANCODE_LALT, true}}, vk::kLMenu, true, true, false, vk::kLMenu},
        {"left shift: side from the key state",
         {{SDL_SCANCODE_LSHIFT, true}},
         vk::kLShift,
         true,
         true,
         false,
         vk::kShift},
        {"right shift: generic", {{SDL_SCANCODE_RSHIFT, true}}, vk::kShift, true, true, false, vk::kShift},
        {"keypad 5", {{SDL_SCANCODE_KP_5, true}}, 101, true, true, false, 101},
        {"F12", {{SDL_SCANCODE_F12, true}}, 123, true, true, false, 123},
        {"page down", {{SDL_SCANCODE_PAGEDOWN, true}}, 34, true, true, false, 34},
        {"digit 7", {{SDL_SCANCODE_7, true}}, 55, true, true, false, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most rows leave their key down, so without a new reset it would still be held in the
        // next row.
        SetUp();
        for (const auto& [scancode, down] : c.events)
            Key(scancode, down);
        Step();
        EXPECT_EQ(IO_KeyDown(c.key), c.held);
        EXPECT_EQ(IO_KeyPressed(c.key), c.pressed);
        EXPECT_EQ(IO_KeyReleased(c.key), c.released);
        EXPECT_EQ(GetCurrentKey(), c.current);
        Step();
        EXPECT_FALSE(IO_KeyPressed(c.key)) << "pressed lasts one step";
    }
}

TEST_F(InputStateTest, CurrentKeyFallsBackToTheKeyStillHeld) {
    Key(SDL_SCANCODE_A, true);
    Key(SDL_SCANCODE_B, true);
    Step();
    EXPECT_EQ(GetCurrentKey(), 66);
    // Only B goes up. The current key returns to A (65), while the last key stays at the latest
    // one pressed, B (66).
    Key(SDL_SCANCODE_B, false);
    Step();
    EXPECT_EQ(GetCurrentKey(), 65);
    EXPECT_EQ(GetLastKey(), 66);
    Key(SDL_SCANCODE_A, false);
    Step();
    EXPECT_EQ(GetCurrentKey(), 0);
}

TEST_F(InputStateTest, RepeatedKeyDownNeverPressesAgain) {
    Key(SDL_SCANCODE_A, true);
    Step();
    EXPECT_TRUE(IO_KeyPressed(65));
    // The repeat flag is set and no key up comes between, as when a key is held down. Two repeats
    // in one step still give no new press.
    Key(SDL_SCANCODE_A, true, true);
    Key(SDL_SCANCODE_A, true, true);
    Step();
    EXPECT_FALSE(IO_KeyPressed(65));
    EXPECT_TRUE(IO_KeyDown(65));
    EXPECT_EQ(GetLastKey(), 65);
}

TEST_F(InputStateTest, RightCtrlReleaseReleasesBothCodes) {
    Key(SDL_SCANCODE_RCTRL, true);
    Step();
    EXPECT_TRUE(IO_KeyDown(vk::kControl));
    EXPECT_TRUE(IO_KeyDown(vk::kRControl));
    EXPECT_FALSE(IO_KeyDown(vk::kLControl));
    Key(SDL_SCANCODE_RCTRL, false);
    Step();
    EXPECT_TRUE(IO_KeyReleased(vk::kControl));
    EXPECT_TRUE(IO_KeyReleased(vk::kRControl));
    EXPECT_FALSE(IO_KeyDown(vk::kControl));
}

TEST_F(InputStateTest, LeftShiftSideFollowsTheShiftKey) {
    Key(SDL_SCANCODE_LSHIFT, true);
    Step();
    EXPECT_TRUE(IO_KeyDown(vk::kLShift));
    EXPECT_FALSE(IO_KeyDown(vk::kRShift));
    // A step without events: the side code has to stay held while its press ends, just as for a
    // key with a single code.
    Step();
    EXPECT_TRUE(IO_KeyDown(vk::kLShift));
    EXPECT_FALSE(IO_KeyPressed(vk::kLShift));
    Key(SDL_SCANCODE_LSHIFT, false);
    Step();
    EXPECT_FALSE(IO_KeyDown(vk::kLShift));
    EXPECT_TRUE(IO_KeyReleased(vk::kLShift));
}

TEST_F(InputStateTest, TypedTextAndBackspace) {
    Text("h\xC3\xA9llo");
    // Backspace arrives as a key, not as text, yet it takes the final "o" off the string and
    // becomes the last character.
    Key(SDL_SCANCODE_BACKSPACE, true);
    Step();
    EXPECT_STREQ(GetKeyboardString(), "h\xC3\xA9ll");
    EXPECT_EQ(GetLastChar(), vk::kBack);
    // The three bytes carry the bits 2, 0x02 and 0x2C: 0x2000 + 0x80 + 0x2C = 0x20AC, the last
    // character expected below.
    Text("\xE2\x82\xAC");
    Step();
    EXPECT_STREQ(GetKeyboardString(), "h\xC3\xA9ll\xE2\x82\xAC");
    EXPECT_EQ(GetLastChar(), 0x20AC);
}

TEST_F(InputStateTest, InvalidUtf8IsDropped) {
    struct Case {
        const char* text;
        const char* kept;
    };
    // Values behind the rows: C0 AF would decode to 0x2F, which fits in one byte; ED A0 80 gives
    // U+D800; F4 90 80 80 gives 0x110000, one past the limit; F0 9F 98 80 gives U+1F600. In the
    // row with "(", the lead byte alone is dropped, because "(" is a character of its own.
    const Case cases[] = {
        {"a\xC3", "a"},                           // cut short at the end
        {"a\x80z", "az"},                         // stray continuation byte
        {"a\xC0\xAFz", "az"},                     // overlong
        {"a\xED\xA0\x80z", "az"},                 // surrogate
        {"a\xF4\x90\x80\x80z", "az"},             // above U+10FFFF
        {"\xC3(z", "(z"},                         // lead without its continuation
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // four bytes kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        Text(c.text);
        Step();
        EXPECT_STREQ(GetKeyboardString(), c.kept);
    }
    // A full text buffer without a terminator is never read past.
    SetUp();
    // Built by hand because the Text helper would terminate the buffer. The last byte announces a
    // two-byte character whose second byte would lie outside the array, so it is dropped and the
    // size - 1 letters before it remain.
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::memset(event.text.text, 'x', sizeof event.text.text);
    event.text.text[sizeof event.text.text - 1] = '\xC3';
    Push(event);
    Step();
    EXPECT_EQ(std::string(GetKeyboardString()), std::string(sizeof event.text.text - 1, 'x'));
}

TEST_F(InputStateTest, FingerInSlotZeroMakesTheLeftButtonDeviceOne) {
    Finger(SDL_FINGERDOWN, 7, 0.5f, 0.25f);
    // Pushed after the finger, so device 0 is already taken. The button's own position (10, 20)
    // must not replace the finger's (320, 120) in that slot.
    Button(SDL_BUTTON_LEFT, true);
    Step();
    EXPECT_TRUE(IsMouseButtonDown(1, 0)) << "the finger holds device 0";
    EXPECT_TRUE(IsMouseButtonPressed(1, 0));
    EXPECT_EQ(g_InputState.deviceX[0], kClientWidth / 2);
    EXPECT_EQ(g_InputState.deviceY[0], kClientHeight / 4);
    EXPECT_TRUE(IsMouseButtonDown(1, 1)) << "the mouse took slot 1";
    EXPECT_TRUE(IsMouseButtonPressed(1, 1));
    // The two go up in the same step, and each device must report its own release.
    Button(SDL_BUTTON_LEFT, false);
    Finger(SDL_FINGERUP, 7, 0.5f, 0.25f);
    Step();
    EXPECT_TRUE(IsMouseButtonReleased(1, 1));
    EXPECT_TRUE(IsMouseButtonReleased(1, 0));
    EXPECT_FALSE(IsMouseButtonDown(1, 0));
    EXPECT_FALSE(IsMouseButtonDown(1, 1));
}

TEST_F(InputStateTest, TouchAloneDrivesDeviceZero) {
    Finger(SDL_FINGERDOWN, 3, 0.25f, 0.5f);
    Step();
    EXPECT_TRUE(IsMouseButtonPressed(1, 0));
    // Moves the finger from x = 160 to x = 320. Motion keeps the button held without counting as
    // another press.
    Finger(SDL_FINGERMOTION, 3, 0.5f, 0.5f);
    Step();
    EXPECT_TRUE(IsMouseButtonDown(1, 0));
    EXPECT_FALSE(IsMouseButtonPressed(1, 0));
    EXPECT_EQ(g_InputState.deviceX[0], kClientWidth / 2);
}

TEST_F(InputStateTest, ButtonTable) {
    struct Case {
        uint8_t sdlButton;
        int32_t button;
    };
    // SDL numbers the middle button 2 and the right one 3, while the input state has right as 2
    // and middle as 3, so these two must be swapped on the way in.
    const Case cases[] = {{SDL_BUTTON_LEFT, 1},
                          {SDL_BUTTON_RIGHT, 2},
                          {SDL_BUTTON_MIDDLE, 3},
                          {SDL_BUTTON_X1, 4},
                          {SDL_BUTTON_X2, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        SetUp();
        EXPECT_EQ(GetMouseButton(0), 0) << "nothing held";
        Button(c.sdlButton, true);
        Step();
        EXPECT_TRUE(IsMouseButtonPressed(c.button, 0));
        EXPECT_TRUE(IsMouseButtonDown(c.button, 0));
        EXPECT_EQ(GetMouseButton(0), c.button);
        EXPECT_EQ(GetMouseLastButton(0), c.button);
        // A press and release within one step report the release only.
        Button(c.sdlButton, false);
        // The button was held when the step began, so the sequence is up, down, up. The second
        // press goes unreported; the current button drops to 0 while the last button keeps its
        // number.
        Button(c.sdlButton, true);
        Button(c.sdlButton, false);
        Step();
        EXPECT_FALSE(IsMouseButtonPressed(c.button, 0));
        EXPECT_TRUE(IsMouseButtonReleased(c.button, 0));
        EXPECT_FALSE(IsMouseButtonDown(c.button, 0));
        EXPECT_EQ(GetMouseButton(0), 0);
        EXPECT_EQ(GetMouseLastButton(0), c.button);
    }
}

// Differs from the keyboard, where a press and release in the same step report both.
TEST_F(InputStateTest, PressAndReleaseInOneStepReportsReleasedOnly) {
    Button(SDL_BUTTON_LEFT, true);
    Button(SDL_BUTTON_LEFT, false);
    Step();
    EXPECT_FALSE(IsMouseButtonPressed(1, 0));
    EXPECT_TRUE(IsMouseButtonReleased(1, 0));
    EXPECT_FALSE(IsMouseButtonDown(1, 0));
}

TEST_F(InputStateTest, WheelInNotches) {
    Wheel(2.0f);
    Step();
    EXPECT_TRUE(IO_WheelUp(0));
    EXPECT_FALSE(IO_WheelDown(0));
    EXPECT_FLOAT_EQ(IO_WheelDeltaY(0), 2.0f);
    // The wheel has no held state: a step without wheel events brings the delta back to 0.
    Step();
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_FLOAT_EQ(IO_WheelDeltaY(0), 0.0f);
    Wheel(-1.0f);
    Step();
    EXPECT_TRUE(IO_WheelDown(0));
    EXPECT_FLOAT_EQ(IO_WheelDeltaY(0), -1.0f);
}

TEST_F(InputStateTest, WritersAndRangeChecks) {
    SetCurrentKey(65);
    EXPECT_EQ(GetCurrentKey(), 65);
    SetCurrentKey(300);
    EXPECT_EQ(GetCurrentKey(), 65);
    SetMouseButton(0, 0);
    EXPECT_EQ(GetMouseButton(0), 0);
    SetMouseButton(2, 0);
    EXPECT_EQ(GetMouseButton(0), 2);
    // -1 and 256 lie just outside the key codes 0 to 255, and mouse buttons count from 1. Such
    // arguments answer false.
    EXPECT_FALSE(IO_KeyDown(-1));
    EXPECT_FALSE(IO_KeyDown(256));
    EXPECT_FALSE(IsMouseButtonDown(0, 0));
    EXPECT_FALSE(IsMouseButtonDown(1, 10));
    SetKeyboardString("ab\xC3\xA9");
    EXPECT_STREQ(GetKeyboardString(), "ab\xC3\xA9");
    Text("c");
    Step();
    // The literal is split because "c" is a hex digit: written together, \xA9c would be read as
    // one escape. Typed text is appended to the string that was set.
    EXPECT_STREQ(GetKeyboardString(), "ab\xC3\xA9"
                                      "c");
    // Maps code 65 to 66, so the physical A key is then seen as 66 and no longer as 65.
    SetKeyMapping(65, 66);
    Key(SDL_SCANCODE_A, true);
    Step();
    EXPECT_TRUE(IO_KeyDown(66));
    EXPECT_FALSE(IO_KeyDown(65));
}

TEST_F(InputStateTest, FocusLossClearsKeysAndDeviceZero) {
    Key(SDL_SCANCODE_A, true);
    Button(SDL_BUTTON_LEFT, true);
    Step();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // Handed straight to the translation, bypassing the SDL queue. No key or button up is sent, so
    // the clearing comes from the focus loss itself.
    TranslateSdlEvent(event, IntakeSink(), kClientWidth, kClientHeight);
    Step();
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_FALSE(IsMouseButtonDown(1, 0));
    EXPECT_EQ(GetCurrentKey(), 0);
}

// What the areas above hand the input area (the window's Alt+Enter routine,
// the mouse's mapping to the room, the pointers' mapping to the GUI): each is
// called with the context it was given with, and a reset of the input area
// keeps every one.
TEST_F(InputStateTest, RoutinesFromAboveGetTheirContextAndOutliveAReset) {
    // One type serves all three routines: the window's counts calls, the two mappings' hold the
    // offset to add.
    struct Context {
        int32_t altEnters;
        int32_t dx, dy;
    };
    Context window{0, 0, 0};
    Context room{0, 1000, 2000};
    Context gui{0, -100, -50};
    IO_SetAltEnterRoutine([](void* context) { ++static_cast<Context*>(context)->altEnters; }, &window);
    // Captures nothing, so the two mappings differ only by the context they are given. A mixed-up
    // context would show as a wrong offset.
    const WindowPointMapping shift = [](void* context, int32_t x, int32_t y, int32_t* mx, int32_t* my) {
        *mx = x + static_cast<Context*>(context)->dx;
        *my = y + static_cast<Context*>(context)->dy;
    };
    IO_SetMouseToRoomMapping(shift, &room);
    IO_SetWindowToGuiMapping(shift, &gui);
    // Placed after the routines are set, since the checks below are to show that they survive it.
    ResetInputArea();

    Key(SDL_SCANCODE_RETURN, true);
    Step();
    EXPECT_EQ(window.altEnters, 0) << "Return without Alt";
    // Return has to go up first, so that its next key down is a new press with Alt already held.
    Key(SDL_SCANCODE_RETURN, false);
    Key(SDL_SCANCODE_LALT, true);
    Key(SDL_SCANCODE_RETURN, true);
    Key(SDL_SCANCODE_RETURN, true, true);
    Step();
    EXPECT_EQ(window.altEnters, 1) << "Alt+Return once; its repeat calls nothing";
    EXPECT_TRUE(IO_KeyPressed(vk::kReturn)) << "the key is input as well";

    // Written directly into the device position, without an event: 5 + 1000 = 1005 and 7 + 2000 =
    // 2007 through the room context.
    g_InputState.deviceX[0] = 5;
    g_InputState.deviceY[0] = 7;
    EXPECT_EQ(IO_MouseX(0), 1005);
    EXPECT_EQ(IO_MouseY(0), 2007);

    // A pointer at window (105, 55) is at GUI (5, 5), on the key at (0, 0).
    VirtualKey* key = VirtualKey_FindFree();
    ASSERT_NE(key, nullptr);
    key->flags = kVirtualKeyInUse;
    key->left = 0;
    key->top = 0;
    key->right = 10;
    key->bottom = 10;
    key->keyCode = 66;
    // Unmapped, x = 105 would be far beyond the key's right edge at 10. With the GUI offset it is
    // 105 - 100 = 5 and 55 - 50 = 5, inside the key, so code 66 becomes held without any SDL key
    // event.
    g_InputState.pointers[0] = PointerSlot{kPointerHeld, 105, 55, 7};
    UpdateVirtualKeys();
    EXPECT_TRUE(IO_KeyDown(66));
}

// The built-in variables read and write through the input state.
TEST_F(InputStateTest, BuiltinVariables) {
    RegisterInputBuiltinVariables();
    auto entry = [](const char* name) -> const BuiltinVariableEntry& {
        const int32_t index = FindBuiltinVariable(name);
        EXPECT_GE(index, 0) << name;
        return g_BuiltinVariables[index];
    };
    auto read = [&](const char* name) {
        RValue out = MakeRealValue(0.0);
        EXPECT_TRUE(entry(name).getter(nullptr, 0, &out));
        return out;
    };
    auto text = [&](const char* name) {
        RValue value = read(name);
        // Copied before the release below, which may free the string that the pointer refers to.
        std::string result = RValueGetCString(&value);
        value.ReleaseIfCounted();
        return result;
    };
    // Takes over the value and releases it after the setter has run, so a string that is written
    // must live on in the input state by itself.
    auto write = [&](const char* name, RValue value) {
        EXPECT_TRUE(entry(name).setter(nullptr, 0, &value));
        value.ReleaseIfCounted();
    };
    auto stringValue = [](const char* s) {
        RValue value = MakeRealValue(0.0);
        CreateStringValue(&value, s);
        return value;
    };

    Key(SDL_SCANCODE_A, true);
    Text("\xC3\xA9");
    Button(SDL_BUTTON_RIGHT, true);
    Step();
    EXPECT_EQ(read("keyboard_key").val, 65.0);
    EXPECT_EQ(read("keyboard_lastkey").val, 65.0);
    EXPECT_EQ(read("mouse_button").val, 2.0);
    EXPECT_EQ(read("mouse_lastbutton").val, 2.0);
    EXPECT_EQ(text("keyboard_lastchar"), "\xC3\xA9");
    EXPECT_EQ(text("keyboard_string"), "\xC3\xA9");

    write("keyboard_key", MakeRealValue(300.0));
    EXPECT_EQ(read("keyboard_key").val, 65.0) << "out of range keeps the key";
    // Far beyond the range of int32_t, where a plain C++ conversion from double is undefined; the
    // setter has to refuse it as it does 300.
    write("keyboard_key", MakeRealValue(1e300));
    EXPECT_EQ(read("keyboard_key").val, 65.0);
    write("keyboard_key", MakeRealValue(70.0));
    EXPECT_EQ(read("keyboard_key").val, 70.0);
    write("keyboard_string", stringValue("abc"));
    EXPECT_EQ(text("keyboard_string"), "abc");
    write("keyboard_string", MakeRealValue(5.0));
    EXPECT_EQ(text("keyboard_string"), "") << "a non-string empties the string";
    write("keyboard_lastchar", stringValue("Q"));
    EXPECT_EQ(text("keyboard_lastchar"), "Q");
    write("keyboard_lastchar", MakeRealValue(66.0));
    EXPECT_EQ(text("keyboard_lastchar"), "Q") << "a non-string is ignored";
    // The right button is still held from the event above, and the variable reads 2 again after 0
    // is written.
    write("mouse_button", MakeRealValue(0.0));
    EXPECT_EQ(read("mouse_button").val, 2.0);
}

} // namespace
