/*
 * Gives scripts their gamepad functions on top of the pad table. A call turns its first argument
 * into a pad and, for button and axis reads, its second into a code that depends on the pad's
 * slot; the pad then answers from what the last Gamepad_Poll stored. An index outside the table
 * raises no error and gives a neutral answer such as 0, undefined or a short text. Settings are
 * written into the pad and act on later reads or polls. RegisterGamepadFunctions must run before
 * joysticks are polled, as it also loads the mappings they look up.
 */
#include "Input/GamepadBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/RValue.h"
#include "Input/Gamepad.h"
#include "Input/GamepadMapping.h"
#include "Platform/Console.h"
#include "Platform/Input/GamepadSource.h"

#include <array>
#include <string>

namespace {

// Handed back to the script as the answer of the mapping and GUID queries, not raised as an error.
constexpr const char* kIndexOutOfRange = "device index out of range";

// Releases what the result held before overwriting it, so a counted value already there is not
// lost. Functions can therefore call this at the start and set the result again later.
void SetReal(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

void SetText(RValue& result, const char* text) {
    SetStringValue(&result, text);
}

// The pad of argument 0, or null outside the table.
template <int Count>
CGamepad* PadArg(ArgsAtLeast<Count>& padded, int32_t* index = nullptr) {
    // The index is handed out as well because the constant mapping needs it: slots below 4 use
    // another button layout. It is set even when no pad is found, so check the returned pointer
    // and not the index.
    const int32_t pad = GetArgInt32(padded.Get(), 0);
    if (index != nullptr) *index = pad;
    return GetGamepad(pad);
}

// Tells whether the device layer has controller support, not whether a pad is attached.
void F_GamepadIsSupported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, IsGamepadSupportAvailable() ? 1.0 : 0.0);
}

// Counts the slots of the table, attached or not: 12, or 4 without the joystick pool.
void F_GamepadGetDeviceCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetGamepadCount());
}

void F_GamepadIsConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr && pad->Connected() ? 1.0 : 0.0);
}

// Gives the empty text for a pad that lost its device too, since disconnecting clears the
// description of a device that is no longer listed.
void F_GamepadGetDescription(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetText(result, pad != nullptr ? pad->Description().c_str() : "");
}

// The setting belongs to the pad and not to its device, so it stays when another device takes over
// the slot.
void F_GamepadGetButtonThreshold(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr ? pad->m_buttonThreshold : 0.0);
}

// A threshold or dead zone argument in 0..1, else the message raised.
bool UnitArg(ArgsAtLeast<2>& padded, const char* message, float* value) {
    *value = GetArgFloat(padded.Get(), 1);
    // Written as two positive tests so that a NaN, which fails every comparison, is refused as
    // well. The value is already stored by then, so callers must use it only when this returns
    // true.
    if (*value >= 0.0f && *value <= 1.0f) return true;
    RaiseRuntimeErrorText(message);
    return false;
}

// Changes what counts as down from the next read on, for the current and the previous values
// alike. A value outside 0 to 1 is an error only for an existing pad, since a missing one returns
// before the check.
void F_GamepadSetButtonThreshold(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<2> padded(argc, args);
    // Set before anything can return, so the answer is 0 on each path.
    SetReal(result, 0.0);
    CGamepad* pad = PadArg(padded);
    if (pad == nullptr) return;
    float value = 0.0f;
    if (UnitArg(padded, "Button threshold is outside the accepted range", &value))
        pad->m_buttonThreshold = value;
}

void F_GamepadGetAxisDeadzone(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr ? pad->m_axisDeadzone : 0.0);
}

// Goes through the same range check as the button threshold. Besides axis reads, the dead zone
// also affects button codes that stand for one half of an axis.
void F_GamepadSetAxisDeadzone(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<2> padded(argc, args);
    SetReal(result, 0.0);
    CGamepad* pad = PadArg(padded);
    if (pad == nullptr) return;
    float value = 0.0f;
    if (UnitArg(padded, "Axis dead zone is outside the accepted range", &value)) pad->m_axisDeadzone = value;
}

// For a mapped joystick this is at least 28, with the raw buttons its mapping leaves over added;
// for a controller it is the fixed count. A pad that is not connected gives 0.
void F_GamepadButtonCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr ? pad->ButtonCount() : 0);
}

void F_GamepadAxisCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr ? pad->AxisCount() : 0);
}

void F_GamepadHatCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr ? pad->HatCount() : 0);
}

// The button reads: the pad and its mapped button code, after the warning.
template <typename Read>
void ButtonRead(RValue& result, int argc, RValue* args, Read read) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<2> padded(argc, args);
    int32_t index = 0;
    const CGamepad* pad = PadArg(padded, &index);
    if (pad == nullptr) {
        SetReal(result, 0.0);
        return;
    }
    // The index decides the code, so it must be the one the pad was found with.
    SetReal(result, read(*pad, MapGamepadButtonConstant(index, GetArgInt32(padded.Get(), 1))));
}

void F_GamepadButtonCheck(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ButtonRead(result, argc, args,
               [](const CGamepad& pad, int32_t code) { return pad.ButtonDown(code) ? 1.0 : 0.0; });
}

// True for the one step in which the value rises to the threshold or above; a button that is held
// reads 0 from the next poll on.
void F_GamepadButtonCheckPressed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ButtonRead(result, argc, args,
               [](const CGamepad& pad, int32_t code) { return pad.ButtonPressed(code) ? 1.0 : 0.0; });
}

// A pad that disconnects has its previous values cleared as well, so losing it does not report its
// held buttons as released.
void F_GamepadButtonCheckReleased(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ButtonRead(result, argc, args,
               [](const CGamepad& pad, int32_t code) { return pad.ButtonReleased(code) ? 1.0 : 0.0; });
}

// Ignores the threshold: a trigger at 0.3 reads 0.3 here while the check functions, at the
// starting threshold of 0.5, still call it up.
void F_GamepadButtonValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ButtonRead(result, argc, args,
               [](const CGamepad& pad, int32_t code) { return static_cast<double>(pad.ButtonValue(code)); });
}

// The constant is mapped per slot and the pad applies its dead zone. On pad 0, constant 32786
// becomes axis 1 negated, so a raw -0.6 with a dead zone of 0.2 gives -0.5 and then 0.5 after the
// sign flip.
void F_GamepadAxisValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<2> padded(argc, args);
    int32_t index = 0;
    const CGamepad* pad = PadArg(padded, &index);
    SetReal(result, pad != nullptr
                        ? pad->AxisValue(MapGamepadAxisConstant(index, GetArgInt32(padded.Get(), 1)))
                        : 0.0);
}

// The hat number is used as a raw index: there are no constants for hats, so nothing is mapped.
void F_GamepadHatValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<2> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    SetReal(result, pad != nullptr ? pad->HatValue(GetArgInt32(padded.Get(), 1)) : 0);
}

// Leaves the result untouched. The pad falls back to its raw inputs at the next poll.
void F_GamepadRemoveMapping(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    if (CGamepad* pad = PadArg(padded)) pad->RemoveMapping();
}

// The parsed mapping applies to this pad alone and replaces the one it had. It shows in the values
// from the next poll on.
void F_GamepadTestMapping(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<2> padded(argc, args);
    if (CGamepad* pad = PadArg(padded)) pad->TestMapping(GetArgString(padded.Get(), 1));
}

// The three answers can be told apart: a message for a bad index, "no mapping" for a pad without
// one, else the mapping line.
void F_GamepadGetMapping(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    if (pad == nullptr) {
        SetText(result, kIndexOutOfRange);
        return;
    }
    // The temporary string lives until the end of this statement, so its text is still valid while
    // SetText reads it.
    SetText(result, pad->Mapping() != nullptr ? pad->GetMappingString().c_str() : "no mapping");
}

void F_GamepadGetGuid(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const CGamepad* pad = PadArg(padded);
    if (pad == nullptr) {
        SetText(result, kIndexOutOfRange);
        return;
    }
    // Pads in controller slots answer "none", because a GUID is stored only when a device takes a
    // pool pad.
    SetText(result, pad->GetGUID().empty() ? "none" : pad->GetGUID().c_str());
}

// Strengths outside 0 to 1 are held to that range and not refused, unlike thresholds and dead
// zones. They reach a controller at the next poll.
void F_GamepadSetVibration(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<3> padded(argc, args);
    SetReal(result, 0.0);
    if (CGamepad* pad = PadArg(padded))
        pad->SetVibration(GetArgFloat(padded.Get(), 1), GetArgFloat(padded.Get(), 2));
}

// Does nothing, as Gamepad_Poll asks for the device list itself each time it runs.
void F_GamepadEnumerate(RValue&, CInstance*, CInstance*, int, RValue*) {}

void F_GamepadAddHardwareMappingFromString(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    const char* line = GetArgString(padded.Get(), 0);
    if (GamepadMapping* mapping = ParseGamepadMappingLine(line)) {
        // The mapping is handed over to the shared list. A joystick looks there when its device is
        // given a pad, so add mappings before the joystick is first polled.
        ListGamepadMapping(mapping);
    } else {
        DebugConsole->Output("Unable to parse mapping string - %s\n", line);
    }
}

void F_GamepadAddHardwareMappingFromFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    SetReal(result, LoadGamepadMappingFile(GetArgString(padded.Get(), 0)));
}

// Joins the whole shared list in list order, with a line break after each mapping, the last one
// included. An empty list gives the empty text.
void F_GamepadGetHardwareMappings(RValue& result, CInstance*, CInstance*, int, RValue*) {
    std::string text;
    for (const GamepadMapping* m = GamepadMappingList(); m != nullptr; m = m->next) {
        text += m->ToString();
        text += '\n';
    }
    SetText(result, text.c_str());
}

// The colour is converted and then dropped, so nothing reaches the pad and the answer is 0 on each
// path.
void F_GamepadSetColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<2> padded(argc, args);
    SetReal(result, 0.0);
    if (PadArg(padded) != nullptr) GetArgInt32(padded.Get(), 1);
}

// The option name of argument 1 ("" when it is no string). No pad offers
// options on this platform, so every name is unknown.
const char* OptionName(RValue* args) {
    // The kind is masked before the comparison, so extra bits beside the type do not hide a
    // string. Other types are not converted but give the empty text.
    return (args[1].kind & KIND_MASK) == VALUE_STRING ? GetArgString(args, 1) : "";
}

// Answers false on each path. The result is set before the pad is looked up, so the early return
// needs no code of its own.
void F_GamepadSetOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<3> padded(argc, args);
    int32_t index = 0;
    result.ReleaseIfCounted();
    result.val = 0.0;
    result.kind = VALUE_BOOL;
    if (PadArg(padded, &index) == nullptr) return;
    DebugConsole->Output("Failed to set option '%s' for gamepad %d.\n", OptionName(padded.Get()), index);
}

// Answers undefined whether or not the pad exists; the message is printed only for an existing
// one.
void F_GamepadGetOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    WarnGamepadSupportMissing();
    ArgsAtLeast<2> padded(argc, args);
    int32_t index = 0;
    result.ReleaseIfCounted();
    result.kind = VALUE_UNDEFINED;
    if (PadArg(padded, &index) == nullptr) return;
    DebugConsole->Output("Could not get option '%s' for gamepad %d.\n", OptionName(padded.Get()), index);
}

// Ties the script names to the functions. The number in a row must agree with the ArgsAtLeast
// count its function uses, and is 0 where no arguments are read. Both spellings of colour lead to
// the same function.
constexpr std::array kGamepadRows = {
    BuiltinRow{"gamepad_is_supported", F_GamepadIsSupported, 0},
    BuiltinRow{"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    BuiltinRow{"gamepad_is_connected", F_GamepadIsConnected, 1},
    BuiltinRow{"gamepad_get_description", F_GamepadGetDescription, 1},
    BuiltinRow{"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    BuiltinRow{"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    BuiltinRow{"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    BuiltinRow{"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    BuiltinRow{"gamepad_button_count", F_GamepadButtonCount, 1},
    BuiltinRow{"gamepad_button_check", F_GamepadButtonCheck, 2},
    BuiltinRow{"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    BuiltinRow{"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    BuiltinRow{"gamepad_button_value", F_GamepadButtonValue, 2},
    BuiltinRow{"gamepad_axis_count", F_GamepadAxisCount, 1},
    BuiltinRow{"gamepad_axis_value", F_GamepadAxisValue, 2},
    BuiltinRow{"gamepad_hat_value", F_GamepadHatValue, 2},
    BuiltinRow{"gamepad_hat_count", F_GamepadHatCount, 1},
    BuiltinRow{"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    BuiltinRow{"gamepad_test_mapping", F_GamepadTestMapping, 2},
    BuiltinRow{"gamepad_get_mapping", F_GamepadGetMapping, 1},
    BuiltinRow{"gamepad_get_guid", F_GamepadGetGuid, 1},
    BuiltinRow{"gamepad_set_vibration", F_GamepadSetVibration, 3},
    BuiltinRow{"gamepad_enumerate", F_GamepadEnumerate, 0},
    BuiltinRow{"gamepad_add_hardware_mapping_from_string", F_GamepadAddHardwareMappingFromString, 1},
    BuiltinRow{"gamepad_add_hardware_mapping_from_file", F_GamepadAddHardwareMappingFromFile, 1},
    BuiltinRow{"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    BuiltinRow{"gamepad_set_color", F_GamepadSetColour, 2},
    BuiltinRow{"gamepad_set_colour", F_GamepadSetColour, 2},
    BuiltinRow{"gamepad_set_option", F_GamepadSetOption, 3},
    BuiltinRow{"gamepad_get_option", F_GamepadGetOption, 2},
};

} // namespace

const BuiltinRows kGamepadBuiltins{kGamepadRows};

void RegisterGamepadFunctions() {
    RegisterBuiltinRows(kGamepadBuiltins);
    // Puts the source's built-in mappings in place at registration, because a joystick looks up
    // its mapping just once, when it is given its pad.
    LoadGamepadMappingDatabase(GetGamepadSource().BuiltinMappings());
}
