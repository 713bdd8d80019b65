// The mouse, GUI settings, application surface, timer and sensor built-ins
// without a window: the device positions, which arguments the maximise call
// takes, the GUI size answers over the scales, the window point through the
// inverse GUI matrix, the enable thresholds, the size remembered on
// disabling, and the defaults a new game's data starts from.
#include "Run/DisplayInputBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Platform/TimeSourceSupport.h"

#include "Data/DSGrid.h"
#include "Data/DSGridBuiltins.h"
#include "Data/DataStructuresBuiltins.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/Surfaces.h"
#include "Input/InputState.h"
#include "Platform/Clock.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Calls the built-ins by their registered names and checks both the value they answer and the
// global state they change: the room draw state, the input state, the application surface and the
// grid access. The helpers form one path: Number and the tests hand plain numbers to Call, Call
// turns them into reals, and CallWith passes them to CallBuiltin with m_result as the place for
// the answer. Since that state outlives a test, SetUp resets it before each one and TearDown
// resets it again. Many tests also write the state directly, to reach combinations or leftovers
// that the built-ins would not produce by themselves.
class VurnFunctionsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kVurnBuiltins);
        RoomDrawState_Reset();
        Surfaces_ResetState();
        ResetInputArea();
        // The whole device state is copied before the window size is changed, so TearDown can put
        // it back. The expected GUI sizes below are worked out from this 640 by 480 window.
        m_window = GraphicsDevice();
        GraphicsDevice().windowWidth = 640;
        GraphicsDevice().windowHeight = 480;
    }
    void TearDown() override {
        GraphicsDevice() = m_window;
        ResetInputArea();
        Surfaces_ResetState();
        RoomDrawState_Reset();
        m_registry.Remove();
        // The arguments and the last result are let go before EndRuntimeTest, while the runtime
        // they were made under is still up.
        m_values.clear();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }

    // Every call is handed the same m_result, so read an answer before making the next call.
    RValue& CallWith(const char* name, const std::vector<RValue*>& args) {
        return CallBuiltin(m_result, name, std::span<RValue* const>(args.data(), args.size()));
    }
    // All the numbers go in as reals. A test that needs another kind, such as Bool or Int32,
    // builds the argument itself and goes through CallWith or ExpectNoResult.
    RValue& Call(const char* name, const std::vector<double>& numbers) {
        std::vector<RValue*> args;
        for (const double number : numbers)
            args.push_back(Real(number));
        return CallWith(name, args);
    }
    // Only for built-ins that answer a real. The kind check does not stop the test, so after a
    // failure the returned number means nothing.
    double Number(const char* name, const std::vector<double>& numbers = {}) {
        const RValue& result = Call(name, numbers);
        EXPECT_EQ(result.kind, VALUE_REAL) << name;
        return result.val;
    }
    // The call leaves its result as the caller set it (undefined here).
    void ExpectNoResult(const char* name, const std::vector<RValue*>& args) {
        EXPECT_EQ(CallWith(name, args).kind, VALUE_UNDEFINED) << name;
    }

    EmptyBuiltinRegistry m_registry;
    GraphicsDeviceState m_window;
    RValue m_result;
};

TEST_F(VurnFunctionsTest, MaximiseTakesTheArgumentsGivenAndTheMinusOnePairKeepsTheScales) {
    const float unset = kGuiOffsetUnset;
    struct Case {
        std::vector<double> args;
        float scaleX, scaleY, offsetX, offsetY;
    };
    // An argument that is not given leaves its default: {4} sets the x scale to 4 and leaves the y
    // scale at 1. With a third argument, -1 is taken as an ordinary scale, so {-1, -1, 5} gives
    // scales of -1 and an x offset of 5.
    const Case cases[] = {
        {{2, 3}, 2, 3, unset, unset},
        {{-1, -1}, 1, 1, unset, unset},
        // Only the pair alone keeps the scales.
        {{-1, -1, 5}, -1, -1, 5, unset},
        {{-1, 2}, -1, 2, unset, unset},
        {{4}, 4, 1, unset, unset},
        {{}, 1, 1, unset, unset},
        // Arguments past the fourth are not read.
        {{2, 3, 4, 5, 6}, 2, 3, 4, 5},
    };
    RoomDrawState& state = GetRoomDrawState();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.size() << " arguments");
        // Every call starts from scales 1, offsets unset and no GUI size.
        ASSERT_EQ(Number("display_set_gui_size", {100, 50}), 0.0);
        // These leftovers are planted after the size call, so the maximise call has to clear them
        // itself. {-1, -1} must end with a y scale of 1, not 9, and {4} with an x offset that is
        // unset, not 7.
        state.guiMaximiseOffsetX = 7.0f;
        state.guiMaximiseScaleY = 9.0f;
        EXPECT_EQ(Call("display_set_gui_maximise", c.args).kind, VALUE_UNDEFINED);
        EXPECT_TRUE(state.guiMaximise);
        // Maximising drops the 100 by 50 set above; -1 means that no size is set.
        EXPECT_EQ(state.guiWidth, -1);
        EXPECT_EQ(state.guiHeight, -1);
        EXPECT_EQ(state.guiMaximiseScaleX, c.scaleX);
        EXPECT_EQ(state.guiMaximiseScaleY, c.scaleY);
        EXPECT_EQ(state.guiMaximiseOffsetX, c.offsetX);
        EXPECT_EQ(state.guiMaximiseOffsetY, c.offsetY);
    }
}

TEST_F(VurnFunctionsTest, ASetGuiSizeEndsMaximiseAndReadsWholeNumbers) {
    RoomDrawState& state = GetRoomDrawState();
    Call("display_set_gui_maximize", {2, 2, 10, 20});
    // Fractions are cut toward zero: 320.9 becomes 320, and -1.5 becomes -1, where a floor would
    // give -2. The scales and offsets from the maximise call must be gone as well.
    EXPECT_EQ(Number("display_set_gui_size", {320.9, -1.5}), 0.0);
    EXPECT_FALSE(state.guiMaximise);
    EXPECT_EQ(state.guiWidth, 320);
    EXPECT_EQ(state.guiHeight, -1);
    EXPECT_EQ(state.guiMaximiseScaleX, 1.0f);
    EXPECT_EQ(state.guiMaximiseScaleY, 1.0f);
    EXPECT_EQ(state.guiMaximiseOffsetX, kGuiOffsetUnset);
    EXPECT_EQ(state.guiMaximiseOffsetY, kGuiOffsetUnset);
}

TEST_F(VurnFunctionsTest, TheGuiSizeIsTheSizeOrTheWindowOverTheScaleTruncatedTowardZero) {
    struct Case {
        const char* what;
        int32_t width, height;
        bool maximise;
        float scaleX, scaleY;
        double answerWidth, answerHeight;
    };
    // Worked from the 640 by 480 window: 640 / 3 = 213.3 gives 213, 480 / 0.5 gives 960, 640 / -3
    // = -213.3 gives -213 and 480 / -7 = -68.6 gives -68. In the last row the set size takes the
    // window's place: 100 / 8 = 12.5 gives 12 and 100 / 3 = 33.3 gives 33.
    const Case cases[] = {
        {"a set size", 300, 200, false, 1, 1, 300, 200},
        {"no size and no application surface: the window", -1, -1, false, 1, 1, 640, 480},
        {"maximised: the window over the scales", -1, -1, true, 3, 0.5f, 213, 960},
        {"a scale of 0 counts as 1", -1, -1, true, 0, 0, 640, 480},
        {"negative scales truncate toward zero", -1, -1, true, -3, -7, -213, -68},
        {"a set size over the scales", 100, 100, true, 8, 3, 12, 33},
    };
    RoomDrawState& state = GetRoomDrawState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fields are written directly because the last row cannot be reached through the
        // setters: setting a size ends maximise, and maximising drops the size.
        state.guiWidth = c.width;
        state.guiHeight = c.height;
        state.guiMaximise = c.maximise;
        state.guiMaximiseScaleX = c.scaleX;
        state.guiMaximiseScaleY = c.scaleY;
        EXPECT_EQ(Number("display_get_gui_width"), c.answerWidth);
        EXPECT_EQ(Number("display_get_gui_height"), c.answerHeight);
    }
}

TEST_F(VurnFunctionsTest, TheMouseGoesThroughTheInverseGuiMatrixAndIsFloored) {
    // x = px/2 + py/4 - 5, y = py/2 - 10.
    float* m = GetRoomDrawState().inverseGui;
    // Only the elements the formula needs are written. The expected y values also rely on m[1]
    // being 0 after the reset in SetUp, or the pointer's x would leak into y.
    m[0] = 0.5f;
    m[4] = 0.25f;
    m[12] = -5.0f;
    m[5] = 0.5f;
    m[13] = -10.0f;
    struct Case {
        int32_t device, x, y;
        double guiX, guiY;
    };
    // For device 3 at (41, 21), x = 20.5 + 5.25 - 5 = 20.75, floored to 20, and y = 10.5 - 10 =
    // 0.5, floored to 0.
    const Case cases[] = {
        {0, 0, 0, -5, -10},
        {3, 41, 21, 20, 0},
        // Below zero the floor goes down: -2.25 is -3, -9.5 is -10.
        {9, 5, 1, -3, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device);
        // Clears the position of the previous row's device, so an answer can only come from the
        // device being asked.
        ResetInputArea();
        g_InputState.deviceX[c.device] = c.x;
        g_InputState.deviceY[c.device] = c.y;
        EXPECT_EQ(Number("device_mouse_x_to_gui", {static_cast<double>(c.device)}), c.guiX);
        EXPECT_EQ(Number("device_mouse_y_to_gui", {static_cast<double>(c.device)}), c.guiY);
    }
    // The GUI versions leave the result untouched for a device outside 0 to 9, while the raw and
    // room versions in the next test answer 0.
    for (const double device : {-1.0, 10.0}) {
        ExpectNoResult("device_mouse_x_to_gui", {Real(device)});
        ExpectNoResult("device_mouse_y_to_gui", {Real(device)});
    }
}

TEST_F(VurnFunctionsTest, EachDeviceHasItsOwnPositionAndDevicesOutsideTheRangeAnswerZero) {
    g_InputState.deviceX[0] = 12;
    g_InputState.deviceY[0] = 34;
    g_InputState.deviceX[9] = 56;
    g_InputState.deviceY[9] = 78;
    struct Case {
        double device, x, y;
    };
    // Without a running room the room position is the window position.
    const Case cases[] = {{0, 12, 34}, {9, 56, 78}, {1, 0, 0}, {10, 0, 0}, {-1, 0, 0}};
    // Device 1 is in range and answers 0 because nothing moved it; devices 10 and -1 answer 0
    // because they are out of range.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device);
        EXPECT_EQ(Number("device_mouse_raw_x", {c.device}), c.x);
        EXPECT_EQ(Number("device_mouse_raw_y", {c.device}), c.y);
        EXPECT_EQ(Number("device_mouse_x", {c.device}), c.x);
        EXPECT_EQ(Number("device_mouse_y", {c.device}), c.y);
    }
}

// The time FakeClock reports. It lives outside the test because the clock is a plain function
// named in a template argument and can capture nothing.
int64_t g_now = 0;
int64_t FakeClock() {
    return g_now;
}

TEST_F(VurnFunctionsTest, TheTimerCountsMicrosecondsAndTheMissingSensorsAnswerZero) {
    g_now = 5000;
    // The timer counts from the moment the source is installed, so g_now has to be 5000 before
    // this line: 6234 - 5000 = 1234.
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    g_now = 6234;
    EXPECT_EQ(Number("get_timer"), 1234.0);
    Timing_SetSource(nullptr);
    EXPECT_EQ(Number("code_is_compiled"), 1.0);
    for (const char* name : {"device_get_tilt_x", "device_get_tilt_y", "device_get_tilt_z",
                             "device_is_keypad_open", "Vurn_IsKeypadOpen"})
        EXPECT_EQ(Number(name), 0.0) << name;
}

TEST_F(VurnFunctionsTest, TheSwitchesTurnOnAboveOneHalf) {
    RoomDrawState& state = GetRoomDrawState();
    struct Case {
        RValue* value;
        bool on;
    };
    // The threshold itself is off: 0.5 stays off and 0.51 turns on. Bool and Int32 values are
    // judged by the same rule, so an Int32 of 2 is on.
    const Case cases[] = {
        {Real(0.5), false}, {Real(0.51), true}, {Bool(1), true}, {Int32(0), false}, {Int32(2), true}};
    for (const Case& c : cases) {
        ExpectNoResult("application_surface_enable", {c.value});
        EXPECT_EQ(state.surfaceEnabled, c.on);
        EXPECT_EQ(Number("application_surface_is_enabled"), c.on ? 1.0 : 0.0);
        ExpectNoResult("application_surface_draw_enable", {c.value});
        EXPECT_EQ(state.surfaceDrawEnabled, c.on);
    }
}

TEST_F(VurnFunctionsTest, DisablingRemembersTheSizeTheSurfaceHadWhileItWasEnabled) {
    RoomDrawState& state = GetRoomDrawState();
    ApplicationSurface().width = 320;
    ApplicationSurface().height = 200;
    Call("application_surface_enable", {0.0});
    EXPECT_EQ(state.rememberedWidth, 320);
    EXPECT_EQ(state.rememberedHeight, 200);
    // While disabled the tracked size follows the window; a second call
    // keeps the size to come back to.
    ApplicationSurface().width = 640;
    ApplicationSurface().height = 480;
    // This call finds the surface already disabled. If it recorded the size again, 640 by 480
    // would replace 320 by 200. The enabling call after it must leave the remembered size alone
    // too.
    Call("application_surface_enable", {0.0});
    Call("application_surface_enable", {1.0});
    EXPECT_EQ(state.rememberedWidth, 320);
    EXPECT_EQ(state.rememberedHeight, 200);
}

TEST_F(VurnFunctionsTest, ANewGamesDataStartsFromTheDefaultDisplaySettings) {
    RoomDrawState& state = GetRoomDrawState();
    Call("display_set_gui_maximise", {2, 3, 4, 5});
    // Written after the maximise call, which would otherwise set both back to -1 and leave nothing
    // for the clearing to prove.
    state.guiWidth = 10;
    state.guiHeight = 20;
    state.portScaleX = 2.0f;
    state.portScaleY = 3.0f;
    state.guiPassActive = true;
    state.currentView = 4;
    // Clearing the room table is the step under test: it is what puts the display settings back to
    // their defaults.
    ClearRoomTable();
    EXPECT_EQ(state.portScaleX, 1.0f);
    EXPECT_EQ(state.portScaleY, 1.0f);
    EXPECT_FALSE(state.guiPassActive);
    EXPECT_EQ(state.guiWidth, -1);
    EXPECT_EQ(state.guiHeight, -1);
    EXPECT_FALSE(state.guiMaximise);
    EXPECT_EQ(state.guiMaximiseScaleX, 1.0f);
    EXPECT_EQ(state.guiMaximiseScaleY, 1.0f);
    EXPECT_EQ(state.guiMaximiseOffsetX, kGuiOffsetUnset);
    EXPECT_EQ(state.guiMaximiseOffsetY, kGuiOffsetUnset);
    // The rest of the draw state is the run's, not the game data's.
    EXPECT_EQ(state.currentView, 4);
}

// The button rule through the built-ins themselves: button 0 is "no button
// in the state", -1 "any button", 1 to 5 that button, others never; a device
// outside 0 to 9 has no button in any state.
TEST_F(VurnFunctionsTest, DeviceMouseButtonsFollowTheButtonRule) {
    struct Case {
        const char* label;
        int32_t heldButton; // 0: nothing held
        int32_t device, button;
        double held, pressed;
    };
    const Case cases[] = {
        {"nothing held, button 0", 0, 0, 0, 1, 1},  {"nothing held, any", 0, 0, -1, 0, 0},
        {"button 2 held, button 0", 2, 0, 0, 0, 0}, {"button 2 held, any", 2, 0, -1, 1, 1},
        {"button 2 held, button 2", 2, 0, 2, 1, 1}, {"button 2 held, button 1", 2, 0, 1, 0, 0},
        {"button 2 held, button 6", 2, 0, 6, 0, 0}, {"button 2 held, button -2", 2, 0, -2, 0, 0},
        {"device 3 holds button 1", 0, 3, 1, 1, 1}, {"device 10, button 0", 2, 10, 0, 1, 1},
        {"device 10, any", 2, 10, -1, 0, 0},        {"device -1, button 2", 2, -1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetInputArea();
        // Button n is stored at index n - 1, and it is always device 0 that holds it. The rows for
        // devices 10 and -1 therefore run while a button is down elsewhere, which must not show in
        // their answers.
        if (c.heldButton != 0) {
            g_InputState.buttonHeld[0][c.heldButton - 1] = true;
            g_InputState.buttonPressed[0][c.heldButton - 1] = true;
        }
        // Here device 0 holds nothing, so the answer of 1 must come from device 3's own buttons.
        if (c.device == 3) {
            g_InputState.buttonHeld[3][0] = true;
            g_InputState.buttonPressed[3][0] = true;
        }
        EXPECT_EQ(Number("device_mouse_check_button", {double(c.device), double(c.button)}), c.held);
        EXPECT_EQ(Number("device_mouse_check_button_pressed", {double(c.device), double(c.button)}),
                  c.pressed);
        // Nothing was released: button 0 answers 1, every other 0.
        EXPECT_EQ(Number("device_mouse_check_button_released", {double(c.device), double(c.button)}),
                  c.button == 0 ? 1.0 : 0.0);
    }
}

TEST_F(VurnFunctionsTest, VirtualKeysTakeTheFirstFreeSlotAndRefuseBadHandles) {
    // Handles count from 1, so handle i is slot i - 1. Each key gets its own handle as its left
    // edge, which tells the slots apart.
    for (int32_t i = 1; i <= kVirtualKeyCount; ++i)
        ASSERT_EQ(Number("virtual_key_add", {double(i), 20, 30, 40, 65}), i);
    EXPECT_EQ(Number("virtual_key_add", {0, 0, 1, 1, 65}), -1) << "a full table answers -1";
    // The built-in takes left, top, width and height, but the slot keeps edges: right = 1 + 30 =
    // 31 and bottom = 20 + 40 = 60. A new key is in use but not yet visible.
    const VirtualKey& first = g_InputState.virtualKeys[0];
    EXPECT_EQ(first.left, 1);
    EXPECT_EQ(first.top, 20);
    EXPECT_EQ(first.right, 31);
    EXPECT_EQ(first.bottom, 60);
    EXPECT_EQ(first.keyCode, 65);
    EXPECT_EQ(first.flags, kVirtualKeyInUse);

    // The table is full, so deleting handle 5 leaves slot 4 as the one gap, and the next key must
    // be given handle 5 again.
    ExpectNoResult("virtual_key_delete", {Real(5)});
    EXPECT_EQ(Number("virtual_key_add", {7, 8, 9, 10, 66}), 5);
    Call("virtual_key_show", {5});
    EXPECT_EQ(g_InputState.virtualKeys[4].flags, kVirtualKeyInUse | kVirtualKeyVisible);
    Call("virtual_key_hide", {5});
    EXPECT_EQ(g_InputState.virtualKeys[4].flags, kVirtualKeyInUse);

    // Handle 0 is refused because handles start at 1. Unlike a full table, which answers -1, a bad
    // handle raises an error.
    for (const double handle : {0.0, 129.0, -3.0}) {
        for (const char* name : {"virtual_key_show", "virtual_key_hide", "virtual_key_delete"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(handle));
            const std::string raised = RaisedBy([&] { Call(name, {handle}); });
            EXPECT_NE(raised.find("Illegal virtual key handle"), std::string::npos) << raised;
        }
    }
    // A room's end frees every key.
    VirtualKey_DeleteAll();
    EXPECT_EQ(Number("virtual_key_add", {0, 0, 1, 1, 65}), 1);
}

// A pointer inside a key's rectangle (in GUI space) holds its key; leaving
// it releases the key in the next step.
TEST_F(VurnFunctionsTest, APointerOnAVirtualKeyPressesHoldsAndReleasesIt) {
    ASSERT_EQ(Number("virtual_key_add", {100, 50, 20, 10, 65}), 1);
    ASSERT_EQ(Number("virtual_key_add", {0, 0, 10, 10, 0}), 2);
    // Set directly in the slot, since the five arguments of virtual_key_add carry a key code but
    // no mouse button.
    g_InputState.virtualKeys[1].mouseButton = 2; // key code 0: the button instead
    PointerSlot& slot = g_InputState.pointers[3];
    struct Step {
        int32_t x, y; // -1: no pointer
        bool held, pressed, released;
    };
    // The steps depend on their order, because the held key carries over from one to the next. The
    // key spans x 100 to 119 and y 50 to 59, so 120 is the first x outside. The fourth step shows
    // that a release lasts for one step only.
    const Step steps[] = {
        {105, 55, true, true, false},  // inside
        {119, 59, true, false, false}, // still inside (right and bottom are outside)
        {120, 59, false, false, true}, // the right edge is outside
        {-1, -1, false, false, false}, // no pointer
        {100, 50, true, true, false},  // the top-left corner is inside
        {-1, -1, false, false, true},  // lifted
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
        // Pressed and released hold for a single step, so they are cleared before each update;
        // otherwise the press of the first step would still show in the second. The held state is
        // left alone because it has to carry over.
        std::memset(g_InputState.keyPressed, 0, sizeof g_InputState.keyPressed);
        std::memset(g_InputState.keyReleased, 0, sizeof g_InputState.keyReleased);
        // The slot is filled anew for every step, as the update sets its state to 0.
        slot = s.x < 0 ? PointerSlot{0, 0, 0, 0} : PointerSlot{kPointerHeld, s.x, s.y, 7};
        UpdateVirtualKeys();
        EXPECT_EQ(IO_KeyDown(65), s.held);
        EXPECT_EQ(IO_KeyPressed(65), s.pressed);
        EXPECT_EQ(IO_KeyReleased(65), s.released);
        EXPECT_EQ(slot.state, 0) << "the pointer is used up in this step's copy";
    }
    // The point (5, 5) lies in the second key only. The slot is filled again before the next
    // update, or that update would see no pointer and release the button instead of holding it.
    slot = PointerSlot{kPointerHeld, 5, 5, 7};
    UpdateVirtualKeys();
    EXPECT_TRUE(IsMouseButtonPressed(2, 0));
    slot = PointerSlot{kPointerHeld, 5, 5, 7};
    UpdateVirtualKeys();
    EXPECT_TRUE(IsMouseButtonDown(2, 0));
    slot = PointerSlot{0, 0, 0, 0};
    UpdateVirtualKeys();
    EXPECT_TRUE(IsMouseButtonReleased(2, 0));
}

// Keys past the 32nd respond too.
TEST_F(VurnFunctionsTest, EveryVirtualKeyOfTheTableResponds) {
    // The keys stand side by side, each 2 wide, so key i covers x 2i and 2i + 1. The pointer
    // below, at twice the last index, touches the last key alone, and only that key has code 90.
    for (int32_t i = 0; i < kVirtualKeyCount; ++i)
        ASSERT_EQ(Number("virtual_key_add", {double(i * 2), 0, 2, 2, 0}), i + 1);
    g_InputState.virtualKeys[kVirtualKeyCount - 1].keyCode = 90;
    g_InputState.pointers[0] = PointerSlot{kPointerHeld, (kVirtualKeyCount - 1) * 2, 1, 5};
    UpdateVirtualKeys();
    EXPECT_TRUE(IO_KeyPressed(90));
}

TEST_F(VurnFunctionsTest, ReleaseModeSwitchesTheGridAccessAndBack) {
    // Adds the grid built-ins to the registry, as the mode works by exchanging the routines of
    // their entries.
    RegisterBuiltinRows(kDataStructureBuiltins);
    // Reads the entry afresh on every call, so it shows which routine the name leads to after each
    // switch.
    const auto routineOf = [](const char* name) {
        BuiltinRoutine routine = nullptr;
        GetBuiltinFunctionEntry(BuiltinIndexOf(name), nullptr, &routine, nullptr);
        return routine;
    };
    ExpectNoResult("qxl_release_mode", {Real(1)});
    EXPECT_EQ(routineOf("ds_grid_get"), &DsGridGetUnchecked);
    EXPECT_EQ(routineOf("ds_grid_set"), &DsGridSetUnchecked);
    EXPECT_FALSE(GetDsGridRuntimeChecks());
    // 0.4 counts as off. This also puts the checked routines and the runtime checks back, so the
    // test does not end in release mode.
    ExpectNoResult("qxl_release_mode", {Real(0.4)});
    EXPECT_EQ(routineOf("ds_grid_get"), &F_DsGridGet);
    EXPECT_EQ(routineOf("ds_grid_set"), &F_DsGridSet);
    EXPECT_TRUE(GetDsGridRuntimeChecks());
}

} // namespace
