// The pad table over SDL's virtual joysticks (offscreen, no device of the
// machine is needed) and the gamepad built-ins on it.
#include "Input/Gamepad.h"
#include "../Core/RuntimeTestSupport.h"

#include "Core/Conversion.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Input/GamepadBuiltins.h"
#include "Input/GamepadMapping.h"
#include "Platform/Input/GamepadSource.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Drives the pad table with SDL virtual joysticks and reads it back through the gamepad built-ins,
// called by name. A test attaches a device, sets its raw inputs, calls Gamepad_Poll so that the
// table takes them over, and then compares what the built-ins answer. Connection changes arrive
// through the async event queue, which TakeEvents empties into this list as short strings. The two
// tests at the end need no device and check the constant mapping and CGamepad directly.
std::vector<std::string> g_events;

// A missing key gives "?", so a malformed event shows up in the comparison instead of crashing the
// test. Values that are not strings are cut to an integer, which turns a pad index of 4.0 into
// "4".
std::string MapText(CDS_Map* map, const char* name) {
    RValueHolder key;
    CreateStringValue(&key, name);
    DsMapEntry* entry = map->FindEntry(&key);
    if (entry == nullptr) return "?";
    if ((entry->value.kind & KIND_MASK) == VALUE_STRING) return GetArgString(&entry->value, 0);
    return std::to_string(static_cast<int>(entry->value.val));
}

class GamepadTest : public testing::Test, protected TestValues {
protected:
    // The source has to be set before it is asked whether it is available, and the mappings are
    // cleared before Gamepad_Init so that nothing from an earlier test remains.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        ClearGamepadMappings();
        SetGamepadSource(&GetSdlGamepadSource());
        ASSERT_TRUE(GetGamepadSource().Available()) << SDL_GetError();
        RegisterGamepadFunctions();
        Gamepad_Init(false);
        // Drops whatever the start queued, so the first TakeEvents of a test sees only its own
        // events.
        TakeEvents();
    }
    void TearDown() override {
        // Handles are closed before their devices are detached, and both lists hold only what
        // Unplug has not already removed.
        for (SDL_Joystick* joystick : m_open)
            SDL_JoystickClose(joystick);
        for (const SDL_JoystickID id : m_attached)
            Detach(id);
        Gamepad_Shutdown();
        // Empties the queue so that events left by this test do not reach the next one.
        TakeEvents();
        SetGamepadSource(nullptr);
        ClearGamepadMappings();
        m_registry.Remove();
        EndRuntimeTest();
    }

    // Attaches a virtual device and opens it for the test to move.
    SDL_Joystick* Attach(SDL_JoystickType type, uint16_t vendor, uint16_t product, int axes, int buttons,
                         int hats) {
        SDL_VirtualJoystickDesc desc;
        // Zeroing leaves the optional callbacks null; the version has to be filled in afterwards,
        // because SDL refuses a description whose version it does not know.
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.nhats = static_cast<Uint16>(hats);
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = "virtual pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
        // function that returns void.
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        EXPECT_NE(joystick, nullptr);
        // Keeps the instance id and not the device index, since indices shift when devices come
        // and go.
        m_attached.push_back(SDL_JoystickInstanceID(joystick));
        m_open.push_back(joystick);
        return joystick;
    }
    static void Detach(SDL_JoystickID id) {
        // Looks up the current index by instance id at the time of detaching. An id that is no
        // longer present matches nothing and the call has no effect.
        for (int index = 0; index < SDL_NumJoysticks(); ++index)
            if (SDL_JoystickGetDeviceInstanceID(index) == id) SDL_JoystickDetachVirtual(index);
    }
    // The id is read first, because the handle is invalid after the close. Taking both out of the
    // lists keeps TearDown from closing or detaching them a second time.
    void Unplug(SDL_Joystick* joystick) {
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        std::erase(m_open, joystick);
        std::erase(m_attached, id);
        SDL_JoystickClose(joystick);
        Detach(id);
    }

    // The queued connection events as "event_type:pad_index", taken out.
    std::vector<std::string> TakeEvents() {
        g_events.clear();
        // The callback captures nothing, so it passes its results out through g_events. Events of
        // other types, or without a map, are left out of the list.
        DispatchAsyncEvents([](int32_t type, int32_t index) {
            CDS_Map* map = GetDsMapByIndex(index);
            if (type != kAsyncSystemEvent || map == nullptr) return;
            g_events.push_back(MapText(map, "event_type") + ":" + MapText(map, "pad_index"));
        });
        return g_events;
    }

    double Number(const char* name, std::initializer_list<RValue*> args) {
        RValueHolder result;
        CallBuiltin(result, name, args);
        return RValueToReal(&result);
    }
    void Run(const char* name, std::initializer_list<RValue*> args) {
        RValueHolder result;
        CallBuiltin(result, name, args);
    }
    // A result of another kind gives a marker text, so the comparison fails visibly instead of
    // reading a number as a string.
    std::string Text(const char* name, std::initializer_list<RValue*> args) {
        RValueHolder result;
        CallBuiltin(result, name, args);
        return (result.kind & KIND_MASK) == VALUE_STRING ? GetArgString(&result, 0) : "<not a string>";
    }

    EmptyBuiltinRegistry m_registry;
    std::vector<SDL_Joystick*> m_open;
    std::vector<SDL_JoystickID> m_attached;
};

TEST_F(GamepadTest, TheTableHasTwelveSlotsOrFourWithoutThePool) {
    EXPECT_EQ(Number("gamepad_get_device_count", {}), 12);
    // Initialises again over the table SetUp made, and the count drops from 12 to 4.
    Gamepad_Init(true);
    EXPECT_EQ(Number("gamepad_get_device_count", {}), 4);
}

TEST_F(GamepadTest, AJoystickAttachedAndDetachedQueuesDiscoveredAndLost) {
    // A device of unknown type is expected in slot 4, while a game controller lands in slot 0.
    SDL_Joystick* stick = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x1234, 0x5678, 2, 4, 1);
    Gamepad_Poll();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"gamepad discovered:4"});
    EXPECT_EQ(Number("gamepad_is_connected", {Real(4)}), 1);
    EXPECT_EQ(Number("gamepad_button_count", {Real(4)}), 4);
    EXPECT_EQ(Number("gamepad_axis_count", {Real(4)}), 2);
    EXPECT_EQ(Number("gamepad_hat_count", {Real(4)}), 1);
    // Vendor and product appear low byte first: 0x1234 is written as 3412 and 0x5678 as 7856.
    EXPECT_EQ(Text("gamepad_get_guid", {Real(4)}), "03000000341200007856000000000000");
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(4)}), "no mapping");

    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualButton(stick, 2, 1);
    Gamepad_Poll();
    // The hat value is a bit mask: SDL's up is 1 and right is 2, together 3.
    EXPECT_EQ(Number("gamepad_hat_value", {Real(4), Real(0)}), 3);
    EXPECT_EQ(Number("gamepad_button_check", {Real(4), Real(2)}), 1);
    EXPECT_EQ(Number("gamepad_button_check_pressed", {Real(4), Real(2)}), 1);
    // Nothing changes before this poll, so the button is still down but no longer newly pressed;
    // the pressed state lasts for one poll.
    Gamepad_Poll();
    EXPECT_EQ(Number("gamepad_button_check_pressed", {Real(4), Real(2)}), 0);

    // A game restart hears of the pad again.
    PostGamepadDiscoveredEvents();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"gamepad discovered:4"});

    Unplug(stick);
    Gamepad_Poll();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"gamepad lost:4"});
    // With the pad gone there is nothing to announce, and the counts of its slot fall back to 0.
    PostGamepadDiscoveredEvents();
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(Number("gamepad_is_connected", {Real(4)}), 0);
    EXPECT_EQ(Number("gamepad_button_count", {Real(4)}), 0);
}

TEST_F(GamepadTest, AControllerTakesSlotZeroAndItsStickFollowsWithTheDeadZone) {
    SDL_Joystick* pad = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x045E, 0x028E, 6, 15, 0);
    Gamepad_Poll();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"gamepad discovered:0"});
    EXPECT_EQ(Text("gamepad_get_description", {Real(0)}), "XInput STANDARD GAMEPAD");
    EXPECT_EQ(Text("gamepad_get_guid", {Real(0)}), "none");

    // SDL's left stick pushed right and down: the vertical constant reads
    // down as positive.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(0.6 * 32767));
    // About half of 32767, hence 0.5 within the tolerance below.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 16384);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    Gamepad_Poll();
    EXPECT_NEAR(Number("gamepad_axis_value", {Real(0), Real(32785)}), 0.6, 1e-4);
    EXPECT_NEAR(Number("gamepad_axis_value", {Real(0), Real(32786)}), 0.5, 1e-4);
    EXPECT_EQ(Number("gamepad_button_check", {Real(0), Real(32769)}), 1);
    EXPECT_EQ(Number("gamepad_button_check", {Real(0), Real(32770)}), 0);
    // This constant has no button on pad 0, where MapGamepadButtonConstant gives -1, so the check
    // answers 0.
    EXPECT_EQ(Number("gamepad_button_check", {Real(0), Real(32799)}), 0);

    // The dead zone is applied when the value is read, so no poll is needed before the next check.
    // What lies beyond it is stretched to the full range: (0.6 - 0.2) / (1 - 0.2) = 0.5.
    Number("gamepad_set_axis_deadzone", {Real(0), Real(0.2)});
    EXPECT_NEAR(Number("gamepad_get_axis_deadzone", {Real(0)}), 0.2, 1e-6);
    EXPECT_NEAR(Number("gamepad_axis_value", {Real(0), Real(32785)}), 0.5, 1e-4);
    // A deflection of 0.1 is inside the dead zone of 0.2 and must read as exactly 0.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(-0.1 * 32767));
    Gamepad_Poll();
    EXPECT_EQ(Number("gamepad_axis_value", {Real(0), Real(32785)}), 0);

    // The trigger is an analogue button against the threshold (a virtual
    // device's trigger spans its whole raw axis).
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    Gamepad_Poll();
    EXPECT_EQ(Number("gamepad_button_value", {Real(0), Real(32775)}), 0);
    EXPECT_EQ(Number("gamepad_button_check", {Real(0), Real(32775)}), 0);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Gamepad_Poll();
    EXPECT_EQ(Number("gamepad_button_value", {Real(0), Real(32775)}), 1);
    // The poll before this one saw the trigger at 0, so crossing the threshold now counts as a
    // press.
    EXPECT_EQ(Number("gamepad_button_check_pressed", {Real(0), Real(32775)}), 1);
}

TEST_F(GamepadTest, AMappedJoystickReadsItsSlots) {
    SDL_Joystick* stick = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x2222, 0x3333, 3, 12, 1);
    const std::string line = "03000000222200003333000000000000,Mapped "
                             "stick,a:b3,b:b1,dpleft:-a0,dpup:h0.1,leftx:a0,lefty:a1,lefttrigger:a2,";
    // Added before the first poll, so the mapping is already listed when the table discovers the
    // stick. Its id is the one built from vendor 0x2222 and product 0x3333.
    Run("gamepad_add_hardware_mapping_from_string", {Str(line.c_str())});
    // New mappings go to the head of the list, so the text starts with the 32 digits of this one.
    EXPECT_EQ(Text("gamepad_get_hardware_mappings", {}).substr(0, 32), "03000000222200003333000000000000");
    Gamepad_Poll();
    EXPECT_EQ(Text("gamepad_get_description", {Real(4)}), "Mapped stick");
    // 28 mapped buttons and the 10 raw ones no slot uses; 4 axes and none left.
    EXPECT_EQ(Number("gamepad_button_count", {Real(4)}), 38);
    EXPECT_EQ(Number("gamepad_axis_count", {Real(4)}), 4);
    // At rest nothing is held: the negative half reads 0, the trigger -1..1 as 0.
    SDL_JoystickSetVirtualAxis(stick, 2, -32768);
    Gamepad_Poll();
    for (const int code : {32769, 32770, 32775, 32781, 32783})
        EXPECT_EQ(Number("gamepad_button_check", {Real(4), Real(code)}), 0) << code;
    SDL_JoystickSetVirtualButton(stick, 3, 1);
    SDL_JoystickSetVirtualAxis(stick, 0, -32768);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_UP);
    Gamepad_Poll();
    // Button 3 holds a, the hat holds dpup, and axis 0 at its low end holds dpleft. That axis also
    // feeds leftx in full, which is why the stick reads -1 below.
    for (const int code : {32769, 32781, 32783})
        EXPECT_EQ(Number("gamepad_button_check", {Real(4), Real(code)}), 1) << code;
    EXPECT_NEAR(Number("gamepad_axis_value", {Real(4), Real(32785)}), -1.0, 1e-6);
    // The added line named no platform, so the running one is written. The sign of "dpleft:-a0" is
    // lost, as the writer leaves signs out.
    EXPECT_EQ(
        Text("gamepad_get_mapping", {Real(4)}),
        "03000000222200003333000000000000,Mapped stick,platform:Windows,a:b3,b:b1,lefttrigger:a2,dpup:h0.1,"
        "dpleft:a0,leftx:a0,lefty:a1,");
    Run("gamepad_remove_mapping", {Real(4)});
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(4)}), "no mapping");
}

TEST_F(GamepadTest, BadIndicesAndRangesAnswerTheirDefaults) {
    EXPECT_EQ(Text("gamepad_get_guid", {Real(99)}), "device index out of range");
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(-1)}), "device index out of range");
    // Twelve slots end at index 11, so 12 is the first index out of range.
    EXPECT_EQ(Number("gamepad_is_connected", {Real(12)}), 0);
    EXPECT_EQ(Number("gamepad_axis_value", {Real(99), Real(32785)}), 0);
    // RaisedBy gives the text of the raised error, or an empty string when there was none. No pad
    // is attached here, and the range is checked all the same.
    EXPECT_EQ(RaisedBy([&] {
                  Number("gamepad_set_axis_deadzone", {Real(0), Real(1.5)});
              }),
              "Axis dead zone is outside the accepted range");
    EXPECT_EQ(RaisedBy([&] {
                  Number("gamepad_set_button_threshold", {Real(0), Real(-0.1)});
              }),
              "Button threshold is outside the accepted range");
    // The refused 1.5 must not have been stored. The limit of 1 itself is accepted below.
    EXPECT_EQ(Number("gamepad_get_axis_deadzone", {Real(0)}), 0);
    EXPECT_EQ(RaisedBy([&] { Number("gamepad_set_axis_deadzone", {Real(0), Real(1)}); }), "");
    EXPECT_EQ(Number("gamepad_get_button_threshold", {Real(0)}), 0.5);
}

TEST_F(GamepadTest, TheDeviceGuidOfAVendorAndProduct) {
    uint8_t guid[16];
    // Vendor and product go in low byte first, at bytes 4 and 8, so the digits read 5e04 and 8e02.
    MakeGamepadGuid(0x045E, 0x028E, guid);
    EXPECT_EQ(GamepadGuidText(guid), "030000005e0400008e02000000000000");
}

TEST_F(GamepadTest, TheBuiltinMappingsComeFromSdlInTheRunnersForm) {
    const std::string text = GetSdlGamepadSource().BuiltinMappings();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("hint:"), std::string::npos);
    EXPECT_EQ(text.find("platform:Linux"), std::string::npos);
    EXPECT_NE(text.find(",platform:Windows,\n"), std::string::npos);
    uint8_t guid[16];
    MakeGamepadGuid(0x045E, 0x028E, guid);
    // Nothing is loaded in this test, so the mapping must have entered the list during SetUp,
    // after the list was cleared.
    EXPECT_NE(FindGamepadMapping(guid), nullptr);
}

TEST(GamepadConstantTest, ConstantsMapByKindOfPad) {
    // Pad 0 turns a constant into its own button number or an axis number with 0x8000 set, and
    // answers -1 or 0 when there is none. Pads 4 and 7 pass on unchanged what they do not map:
    // 32786 becomes axis 1 but stays 32786 as a button, and a plain 5 stays 5.
    const struct {
        int32_t pad, code, button, axis;
    } cases[] = {
        {0, 32769, 12, 0},      {0, 32781, 0, 0},       {0, 32799, -1, 0},     {0, 32786, -1, 0x8001},
        {0, 32788, -1, 0x8003}, {4, 32769, 0, 32769},   {4, 32799, 16, 32799}, {4, 32810, 27, 32810},
        {4, 32786, 32786, 1},   {0, 32786, -1, 0x8001}, {7, 5, 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapGamepadButtonConstant(c.pad, c.code), c.button) << c.code;
        EXPECT_EQ(MapGamepadAxisConstant(c.pad, c.code), c.axis) << c.code;
    }
}

TEST(GamepadValueTest, DeadZonesAndAxisHalvesAsButtons) {
    CGamepad pad(2, 2);
    // Just above and just below the default threshold of 0.5, so only the first counts as down.
    const float buttons[2] = {0.50196f, 0.49804f};
    const float axes[2] = {0.6f, -1.0f};
    pad.Update(buttons, axes);
    EXPECT_TRUE(pad.ButtonDown(0));
    EXPECT_FALSE(pad.ButtonDown(1));
    // At a dead zone of 1 the stretch would divide by 1 - 1 = 0. Full deflection still has to read
    // as -1, and anything less as 0.
    pad.m_axisDeadzone = 1.0f;
    EXPECT_EQ(pad.AxisValue(0), 0.0f);
    EXPECT_EQ(pad.AxisValue(1), -1.0f);
    pad.m_axisDeadzone = 0.2f;
    // 0x1000 reads an axis as a button, and 0x2000 selects its negative half. Axis 1 is at -1, so
    // the negative half gives 1 and the positive half 0.
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 1), 1.0f);
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 1), 0.0f);
    // The raw 0.6 is expected although the dead zone is 0.2; with the stretch it would be 0.5.
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0), 0.6f);
    // For AxisValue the same bit works the other way round and reads button 1.
    EXPECT_FLOAT_EQ(pad.AxisValue(0x1000 | 1), 0.49804f);
    // -1 is what the constant mapping gives for no button, so it has to read as 0.
    EXPECT_EQ(pad.ButtonValue(-1), 0.0f);
}

} // namespace
