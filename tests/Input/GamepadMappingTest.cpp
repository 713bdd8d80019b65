// The mapping line parser and writer, the lookup and the slot values.
#include "Input/GamepadMapping.h"
#include "../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Checks gamepad mappings as text and as values: lines are parsed into slots, found by device id,
// written back, and evaluated against raw axis, button and hat values. Tests of a single line go
// through Parse, which hands over ownership of the result. Tests of the list load a block of text
// and then ask FindGamepadMapping. That list is shared by the whole process, so the fixture clears
// it on both sides of each test.
constexpr const char* kGuid = "030000005e0400008e02000000000000";
// The same id as kGuid in binary, one byte for each pair of hex digits in text order, so "5e04"
// becomes 0x5e, 0x04. The two must be changed together, because list tests load the text and
// search with the bytes.
constexpr uint8_t kGuidBytes[16] = {3, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0, 0, 0, 0};

class GamepadMappingTest : public ::testing::Test {
protected:
    void SetUp() override { ClearGamepadMappings(); }
    void TearDown() override { ClearGamepadMappings(); }
};

// Owns the parsed mapping for the length of the test. A refused line comes back as null, so
// callers assert before they read a slot.
std::unique_ptr<GamepadMapping> Parse(const std::string& line) {
    return std::unique_ptr<GamepadMapping>(ParseGamepadMappingLine(line.c_str()));
}

TEST_F(GamepadMappingTest, ValuesParseIntoTheirSlots) {
    struct Case {
        const char* field;
        const char* slot;
        int32_t kind, index, mask, flags;
    };
    // In "h0.4" the digit before the dot is the hat index and the one after it the mask; buttons
    // and axes leave the mask at -1. A sign before the key selects a separate slot, "+leftx"
    // rather than "leftx", while a sign before the value only sets the half flag.
    const Case cases[] = {
        {"dpdown:h0.4", "dpdown", kGamepadInputHat, 0, 4, 0},
        {"dpleft:h1.8", "dpleft", kGamepadInputHat, 1, 8, 0},
        {"a:b12", "a", kGamepadInputButton, 12, -1, 0},
        {"leftx:a0~", "leftx", kGamepadInputAxis, 0, -1, kGamepadInputInverted},
        {"righty:a11~", "righty", kGamepadInputAxis, 11, -1, kGamepadInputInverted},
        {"+leftx:+a0", "+leftx", kGamepadInputAxis, 0, -1, kGamepadInputPositiveHalf},
        {"-lefty:-a1", "-lefty", kGamepadInputAxis, 1, -1, kGamepadInputNegativeHalf},
        {"LeftTrigger:a2", "lefttrigger", kGamepadInputAxis, 2, -1, 0},
    };
    for (const Case& c : cases) {
        const auto mapping = Parse(std::string(kGuid) + ",Pad," + c.field + ",");
        ASSERT_NE(mapping, nullptr) << c.field;
        const GamepadSlot& slot = mapping->slots[FindGamepadSlot(c.slot)];
        EXPECT_EQ(slot.kind, c.kind) << c.field;
        EXPECT_EQ(slot.index, c.index) << c.field;
        EXPECT_EQ(slot.hatMask, c.mask) << c.field;
        EXPECT_EQ(slot.flags, c.flags) << c.field;
    }
}

TEST_F(GamepadMappingTest, PlatformFieldsGiveTheirCodes) {
    // Key and value are both matched without regard to case. An unknown name such as Plan9 falls
    // back to Windows, but a line with no platform field takes the running platform.
    const std::pair<const char*, int32_t> cases[] = {
        {",platform:Linux,", kGamepadPlatformLinux},
        {",PLATFORM:linux,", kGamepadPlatformLinux},
        {",platform:Mac OS X,", kGamepadPlatformMac},
        {",platform:Android,", kGamepadPlatformAndroid},
        {",platform:Windows,", kGamepadPlatformWindows},
        {",platform:Plan9,", kGamepadPlatformWindows},
        {",", kGamepadRunningPlatform},
    };
    for (const auto& [field, code] : cases) {
        const auto mapping = Parse(std::string(kGuid) + ",Pad,a:b0" + field);
        ASSERT_NE(mapping, nullptr) << field;
        EXPECT_EQ(mapping->platform, code) << field;
    }
}

TEST_F(GamepadMappingTest, TheFirstFieldWithoutAColonEndsTheLineAndUnknownKeysArePassedOver) {
    // The hint value holds a second colon and is still skipped as one field. "stop" has no colon,
    // so b:b2 after it is not read and slot 1 stays empty.
    const auto mapping = Parse(std::string(kGuid) + ",Pad,hint:SDL_X:=1,a:b1,stop,b:b2");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->slots[0].index, 1);
    EXPECT_EQ(mapping->slots[1].kind, kGamepadInputNone);
}

TEST_F(GamepadMappingTest, AValueOfAnotherKindIsReportedAndTheRestStillParses) {
    runtime_test::CaptureConsole console;
    const auto mapping = Parse(std::string(kGuid) + ",Pad,a:z3,b:b1,");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->slots[0].kind, kGamepadInputNone);
    EXPECT_EQ(mapping->slots[1].kind, kGamepadInputButton);
    // The message quotes the value without its key and ends without a line break, unlike the one
    // for a refused line.
    EXPECT_EQ(console.text, "Unable to parse gamepad mapping value - z3");
}

TEST_F(GamepadMappingTest, ALineWithFewerThanTwoCommasIsReportedAndNotListed) {
    // Runs before the capture starts, so nothing this call prints ends up in the text compared
    // below.
    EXPECT_EQ(Parse("030000005e04,Pad only"), nullptr);
    runtime_test::CaptureConsole console;
    // The '#' line and the empty line must pass silently: the exact comparison leaves room for one
    // report, and the returned count covers just the accepted line.
    const std::string text = "# Windows\r\nnot a mapping\n\n" + std::string(kGuid) + ",Pad,a:b0,\n";
    EXPECT_EQ(ParseGamepadMapping(text.data(), static_cast<int32_t>(text.size())), 1);
    EXPECT_EQ(console.text, "Unable to parse mapping string - not a mapping\n");
}

TEST_F(GamepadMappingTest, LookupIgnoresCaseFindsTheNewestAndOnlyTheRunningPlatform) {
    // The newest mapping heads the list, so "Linux pad" comes first there. The lookup passes over
    // it because of its platform and takes "New" ahead of "Old".
    const std::string text = "030000005E0400008E02000000000000,Old,a:b0,\n"
                             "030000005E0400008E02000000000000,New,a:b1,\n"
                             "030000005e0400008e02000000000000,Linux pad,a:b2,platform:Linux,\n";
    ASSERT_EQ(ParseGamepadMapping(text.data(), static_cast<int32_t>(text.size())), 3);
    const GamepadMapping* found = FindGamepadMapping(kGuidBytes);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "New");
    EXPECT_EQ(GamepadMappingList()->name, "Linux pad");
    // Shares just its first byte with the loaded id, so a partial match is not enough.
    const uint8_t other[16] = {3};
    EXPECT_EQ(FindGamepadMapping(other), nullptr);
    EXPECT_EQ(GamepadGuidText(kGuidBytes), kGuid);
}

TEST_F(GamepadMappingTest, TheEnvironmentVariableOverridesTheBuiltinText) {
    ::setenv("SDL_GAMECONTROLLERCONFIG", "030000005e0400008e02000000000000,From env,a:b5", 1);
    // Reads the variable during this call, which is why it can be unset straight afterwards. Both
    // texts name the same id and the one from the environment has to win, even without a closing
    // comma or line break.
    LoadGamepadMappingDatabase(std::string(kGuid) + ",Built in,a:b0,\n");
    ::unsetenv("SDL_GAMECONTROLLERCONFIG");
    const GamepadMapping* found = FindGamepadMapping(kGuidBytes);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "From env");
    EXPECT_EQ(found->slots[0].index, 5);
    EXPECT_TRUE(found->listed);
}

TEST_F(GamepadMappingTest, TheWriterLeavesOutSignsAndEmptySlots) {
    // Fields come out in slot order, not line order, with the platform in lower case after the
    // name. Since "+a0" is written as "a0" and "a3~" as "a3", parsing the output again would lose
    // the half and inverted flags.
    const auto mapping =
        Parse(std::string(kGuid) + ",Pad,+leftx:+a0,dpup:h0.1,x:b2,a:,leftx:a3~,platform:Linux,");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->ToString(),
              std::string(kGuid) + ",Pad,platform:linux,x:b2,dpup:h0.1,leftx:a3,+leftx:a0,");
}

TEST_F(GamepadMappingTest, SlotValuesFollowTheirInputs) {
    struct Case {
        const char* field;
        const char* slot;
        float axis0, axis1, axis2;
        float expected;
    };
    // A trigger on a full axis is rescaled as (v + 1) / 2, so -1, 0 and 1 give 0, 0.5 and 1. A
    // missing axis must give a trigger 0, not the 0.5 that rescaling a resting 0 would produce.
    const Case cases[] = {
        {"lefttrigger:a2", "lefttrigger", 0, 0, -1, 0.0f},
        {"lefttrigger:a2", "lefttrigger", 0, 0, 0, 0.5f},
        {"lefttrigger:a2", "lefttrigger", 0, 0, 1, 1.0f},
        {"dpright:+a0", "dpright", -0.5f, 0, 0, 0.0f},
        {"dpright:+a0", "dpright", 0.7f, 0, 0, 0.7f},
        // A negative half on a button or trigger reads its deflection: 0 at rest.
        {"dpleft:-a0", "dpleft", 0, 0, 0, 0.0f},
        {"dpleft:-a0", "dpleft", -1, 0, 0, 1.0f},
        {"dpleft:-a0", "dpleft", 0.5f, 0, 0, 0.0f},
        {"righttrigger:-a2", "righttrigger", 0, 0, 0, 0.0f},
        {"dpup:-a1", "dpup", 0, -0.25f, 0, 0.25f},
        // A full stick axis passes the raw value; '~' turns it over.
        {"leftx:a0", "leftx", -0.3f, 0, 0, -0.3f},
        {"leftx:a0~", "leftx", -0.3f, 0, 0, 0.3f},
        {"lefty:a1", "lefty", 0, 0.6f, 0, 0.6f},
        // An axis the device does not have reads 0.
        {"leftx:a9", "leftx", 0, 0, 0, 0.0f},
        {"lefttrigger:a9", "lefttrigger", 0, 0, 1, 0.0f},
    };
    const float buttons[2] = {0, 1};
    const int32_t hats[1] = {0};
    for (const Case& c : cases) {
        const auto mapping = Parse(std::string(kGuid) + ",Pad," + c.field + ",");
        ASSERT_NE(mapping, nullptr);
        const float axes[3] = {c.axis0, c.axis1, c.axis2};
        EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, FindGamepadSlot(c.slot), axes, 3, buttons, 2, hats, 1),
                        c.expected)
            << c.field << " at " << c.axis0 << "," << c.axis1 << "," << c.axis2;
    }
}

TEST_F(GamepadMappingTest, ASplitStickReadsFromTheHalfItIsOn) {
    // Plain "leftx" has no field here, so its value has to come from the two signed slots: at -0.4
    // the "-leftx" half supplies the deflection and the result is negative again.
    const auto mapping = Parse(std::string(kGuid) + ",Pad,+leftx:+a0,-leftx:-a0,dpup:h0.1,a:b1,b:b7,");
    ASSERT_NE(mapping, nullptr);
    const float buttons[2] = {0, 1};
    // Two hat directions at once: dpup tests mask 1 against 3 and still reads as held.
    const int32_t hats[1] = {1 | 2};
    const int32_t leftx = FindGamepadSlot("leftx");
    for (const float v : {-1.0f, -0.4f, 0.0f, 0.4f, 1.0f}) {
        const float axes[1] = {v};
        EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, leftx, axes, 1, buttons, 2, hats, 1), v);
    }
    const float axes[1] = {0};
    EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, FindGamepadSlot("dpup"), axes, 1, buttons, 2, hats, 1),
                    1.0f);
    // The same hat array with a count of 0 reads as no hat, so the count decides and not the
    // pointer.
    EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, FindGamepadSlot("dpup"), axes, 1, buttons, 2, hats, 0),
                    0.0f);
    EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, 0, axes, 1, buttons, 2, hats, 1), 1.0f);
    // b7 lies beyond the two buttons passed in and reads 0.
    EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, 1, axes, 1, buttons, 2, hats, 1), 0.0f);
    EXPECT_FLOAT_EQ(GamepadMappedValue(*mapping, FindGamepadSlot("x"), axes, 1, buttons, 2, hats, 1), 0.0f);
}

TEST_F(GamepadMappingTest, UsedInputsAreMarkedWithinTheSize) {
    const auto mapping = Parse(std::string(kGuid) + ",Pad,a:b0,b:b3,x:b40,leftx:a1,dpup:h0.1,");
    ASSERT_NE(mapping, nullptr);
    // Filled with 9 to show that the call writes unused entries as 0 as well as used ones as 1.
    // Button 40 is past the size and must leave the array alone.
    uint8_t buttons[5] = {9, 9, 9, 9, 9};
    mapping->MarkUsedButtons(buttons, 5);
    EXPECT_EQ(std::string(buttons, buttons + 5), std::string("\1\0\0\1\0", 5));
    uint8_t axes[3] = {9, 9, 9};
    mapping->MarkUsedAxes(axes, 3);
    EXPECT_EQ(std::string(axes, axes + 3), std::string("\0\1\0", 3));
}

} // namespace
