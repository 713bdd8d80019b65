// The input controller (object 4). Once a step, in its Begin Step, it turns
// the keyboard or one gamepad into twenty button variables on itself (ten
// held, ten pressed) that every other object reads. It picks the device by
// what was used last, lets opposite directions cancel, clears every button
// while another object freezes the input (IgnoreInput 1, then 2 once
// cleared), always handles the fullscreen key, and handles the developer
// keys while the DevMode option is on.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <cstdint>

namespace game {

namespace {

// Turns raw device state into button variables in a fixed sequence each step. The step event
// chooses the device, lets ReadGamepad or ReadKeyboard fill the variables through the shared
// button table, then handles the fullscreen and developer keys, and finally cancels opposite
// directions and applies the freeze. The last two must follow the reading, since they correct what
// it wrote. The held variables also carry over from one step to the next, because ReadGamepad
// compares the stick with them to find new presses.
constexpr int32_t kDebugObject = 25;
constexpr double kAnyKey = 1;
constexpr double kPadSlots[] = {0, 4};
constexpr double kDeadZone = 0.3;
constexpr double kStickHorizontal = 32785;
constexpr double kStickVertical = 32786;
constexpr double kFullscreenKey = 115;
constexpr double kNormalSpeed = 60;
constexpr double kSlowSpeed = 2;

const StringConstant kKeyboard{"Keyboard"};
const StringConstant kGamepad{"Gamepad"};

// The held and pressed variables of the nine buttons, in the order of the
// roles of the keyboard control array: up, down, left, right, A, B, C,
// Mode, Start; and the gamepad button of each (0: the stick gives it).
struct Button {
    NameRef* held;
    NameRef* pressed;
    double padButton;
};
// The order matters in three places: the first four entries are taken as the directions that the
// stick can give, the step event cancels entries 0 with 1 and 2 with 3, and the index is also the
// position in the keyboard control array.
const Button kButtons[] = {
    {&var_Up, &var_UpPress, 32781},       {&var_Down, &var_DownPress, 32782},
    {&var_Left, &var_LeftPress, 32783},   {&var_Right, &var_RightPress, 32784},
    {&var_A, &var_APress, 32769},         {&var_B, &var_BPress, 32770},
    {&var_C, &var_CPress, 32772},         {&var_Mode, &var_ModePress, 32777},
    {&var_Start, &var_StartPress, 32778},
};
constexpr int kDirections = 4;

// All twenty buttons in the order the freeze clears them.
NameRef* const kAllButtons[] = {
    &var_Up,     &var_Down,   &var_Left,   &var_Right,    &var_A,          &var_B,         &var_C,
    &var_ABC,    &var_Start,  &var_Mode,   &var_UpPress,  &var_DownPress,  &var_LeftPress, &var_RightPress,
    &var_APress, &var_BPress, &var_CPress, &var_ABCPress, &var_StartPress, &var_ModePress};

// Tells DeveloperAction what to do and which field of the key entry it needs: kBuiltin requires a
// builtin name and kDebugSwitch a variable. The fields that are not needed are null.
enum class Developer { kBuiltin, kRoomRestart, kToggleSpeed, kRoomPrevious, kDebugSwitch };
struct DeveloperKey {
    double key;
    Developer action;
    const char* builtin;  // kBuiltin: called without arguments
    NameRef* debugSwitch; // kDebugSwitch: the debug controller's variable
};
// Each chain acts on its first pressed key only.
const DeveloperKey kSystemChain[] = {{27, Developer::kBuiltin, "game_end", nullptr},
                                     {112, Developer::kBuiltin, "game_restart", nullptr},
                                     {113, Developer::kRoomRestart, nullptr, nullptr},
                                     {114, Developer::kToggleSpeed, nullptr, nullptr}};
const DeveloperKey kRoomChain[] = {{33, Developer::kBuiltin, "room_goto_next", nullptr},
                                   {34, Developer::kRoomPrevious, nullptr, nullptr}};
const DeveloperKey kDebugChain[] = {{116, Developer::kDebugSwitch, nullptr, &var_DebugPositions},
                                    {117, Developer::kDebugSwitch, nullptr, &var_DebugSolids},
                                    {118, Developer::kDebugSwitch, nullptr, &var_DebugHitboxes},
                                    {119, Developer::kDebugSwitch, nullptr, &var_DebugTriggers},
                                    {120, Developer::kDebugSwitch, nullptr, &var_DebugFPS},
                                    {121, Developer::kDebugSwitch, nullptr, &var_DebugVariables}};

class Input : public InstanceVars {
public:
    using InstanceVars::InstanceVars;

    // The arguments live in locals because the builtin receives their addresses. The answer is
    // reduced to true or false, so this is no use for builtins that return a number, such as the
    // axis read.
    bool Call(const NameRef& builtin, double a) const {
        const RValue first = MakeRealValue(a);
        RValueHolder answer;
        CallBuiltin(self(), other(), answer, builtin, {&first});
        return IsTrue(answer);
    }
    bool Call(const NameRef& builtin, double a, double b) const {
        const RValue first = MakeRealValue(a);
        const RValue second = MakeRealValue(b);
        RValueHolder answer;
        CallBuiltin(self(), other(), answer, builtin, {&first, &second});
        return IsTrue(answer);
    }
    bool KeyHeld(double key) const {
        const RValue code = MakeRealValue(key);
        RValueHolder answer;
        CallBuiltinNamed(self(), other(), answer, "keyboard_check", {&code});
        return IsTrue(answer);
    }
    bool KeyPressed(double key) const { return Call(fn_keyboard_check_pressed, key); }
    bool PadConnected(double slot) const { return Call(fn_gamepad_is_connected, slot); }
    bool AnyPadConnected() const { return PadConnected(kPadSlots[0]) || PadConnected(kPadSlots[1]); }
    void SetText(const NameRef& name, const StringConstant& text) const {
        SetSelf(self(), name, text.Value());
    }
};

bool TypeIs(const Input& input, const StringConstant& type) {
    RValueHolder value;
    GetSelf(input.self(), var_Type, value);
    return CompareValue(value, type.Value()) == 0;
}

void ReadGamepad(const Input& input) {
    // Slot 0 wins when both pads are connected, and slot 4 is used otherwise without a further
    // check. The step event normally gets here only with a pad connected.
    const double pad = input.PadConnected(kPadSlots[0]) ? kPadSlots[0] : kPadSlots[1];
    const auto axis = [&](double which) {
        const RValue slot = MakeRealValue(pad);
        const RValue code = MakeRealValue(which);
        RValueHolder value;
        CallBuiltin(input.self(), input.other(), value, fn_gamepad_axis_value, {&slot, &code});
        return Real(value);
    };
    const double v = axis(kStickVertical);
    const double h = axis(kStickHorizontal);
    // The stick's direction of each of up, down, left, right.
    const bool stick[kDirections] = {v<0, v> 0, h<0, h> 0};
    // Presses are worked out before the held variables are refreshed, because a stick has no press
    // event of its own. Pushing left gives a press while Left still holds last step's false; on
    // the next step Left is true and the press ends. With the loops swapped, the stick would never
    // give a press.
    for (int i = 0; i < 9; ++i) {
        bool pressed = input.Call(fn_gamepad_button_check_pressed, pad, kButtons[i].padButton);
        if (i < kDirections) pressed = (stick[i] && !input.Is(*kButtons[i].held)) || pressed;
        input.Flag(*kButtons[i].pressed, pressed);
    }
    // The combined flags are built from the variables just written, so each has to follow its
    // loop.
    input.Flag(var_ABCPress, input.Is(var_APress) || input.Is(var_BPress) || input.Is(var_CPress));
    for (int i = 0; i < 9; ++i) {
        bool held = input.Call(fn_gamepad_button_check, pad, kButtons[i].padButton);
        if (i < kDirections) held = stick[i] || held;
        input.Flag(*kButtons[i].held, held);
    }
    input.Flag(var_ABC, input.Is(var_A) || input.Is(var_B) || input.Is(var_C));
}

void ReadKeyboard(const Input& input) {
    RValueHolder keys;
    // The key codes are fetched on every call, so a changed control array applies from the next
    // read. It must hold at least nine numbers, in the order of kButtons.
    GetGlobal(var_KeyboardControl, keys);
    double codes[9];
    for (int i = 0; i < 9; ++i) {
        RValueHolder code;
        Element(code, keys, input.self(), i);
        codes[i] = Real(code);
    }
    for (int i = 0; i < 9; ++i)
        input.Flag(*kButtons[i].pressed, input.KeyPressed(codes[i]));
    input.Flag(var_ABCPress, input.Is(var_APress) || input.Is(var_BPress) || input.Is(var_CPress));
    for (int i = 0; i < 9; ++i)
        input.Flag(*kButtons[i].held, input.KeyHeld(codes[i]));
    input.Flag(var_ABC, input.Is(var_A) || input.Is(var_B) || input.Is(var_C));
}

void DeveloperAction(const Input& input, const DeveloperKey& key) {
    RValueHolder ignored;
    switch (key.action) {
    case Developer::kBuiltin:
        CallBuiltinNamed(input.self(), input.other(), ignored, key.builtin, {});
        break;
    case Developer::kRoomRestart:
        CallBuiltin(input.self(), input.other(), ignored, fn_room_restart, {});
        break;
    case Developer::kToggleSpeed: {
        // The 0 selects frames per second as the unit in both the get and the set call.
        const RValue framesPerSecond = MakeRealValue(0);
        RValueHolder speed;
        CallBuiltin(input.self(), input.other(), speed, fn_game_get_speed, {&framesPerSecond});
        // Only a speed of 60 switches to 2. Any other speed, 30 for instance, goes back to 60.
        const RValue next =
            MakeRealValue(Compare(Real(speed), kNormalSpeed) == 0 ? kSlowSpeed : kNormalSpeed);
        CallBuiltin(input.self(), input.other(), ignored, fn_game_set_speed, {&next, &framesPerSecond});
        break;
    }
    case Developer::kRoomPrevious:
        CallBuiltin(input.self(), input.other(), ignored, fn_room_goto_previous, {});
        break;
    case Developer::kDebugSwitch: {
        RValueHolder old;
        GetOfObject(kDebugObject, *key.debugSwitch, old);
        SetOfObject(kDebugObject, *key.debugSwitch, Bool(!IsTrue(old)));
        break;
    }
    }
}

template <size_t N>
void Chain(const Input& input, const DeveloperKey (&keys)[N]) {
    // Array order decides priority: with keys 27 and 112 pressed in the same step, only 27 acts.
    // The chains are separate, so one key from each can still act in one step.
    for (const DeveloperKey& key : keys) {
        if (!input.KeyPressed(key.key)) continue;
        DeveloperAction(input, key);
        return;
    }
}

// Both of a pair held: neither counts, nor its press.
void Cancel(const Input& input, const Button& a, const Button& b) {
    // One direction held alone keeps its press. Clearing the held variables has an effect on the
    // stick: with left on the stick and right on the pad buttons, letting go of right makes left a
    // new press in the next step, because Left was stored as false. The keyboard takes its presses
    // from the builtin and gives no such press.
    if (!input.Is(*a.held) || !input.Is(*b.held)) return;
    input.Flag(*a.held, false);
    input.Flag(*a.pressed, false);
    input.Flag(*b.held, false);
    input.Flag(*b.pressed, false);
}

} // namespace

void qxl_Object___3_____8__Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object___3_____8__Create_0", 2);
    const Input input(self, other);
    for (NameRef* button : kAllButtons)
        SetSelf(self, *button, MakeRealValue(0));
    SetSelf(self, var_IgnoreInput, MakeRealValue(0));
    scope.Line(24);
    // This is only the first choice; the step event decides again each time it runs.
    input.SetText(var_Type, input.AnyPadConnected() ? kGamepad : kKeyboard);
    // The dead zone is set for both slots whether or not a pad is connected to them at this point.
    for (double slot : kPadSlots)
        input.Call(fn_gamepad_set_axis_deadzone, slot, kDeadZone);
}

void qxl_Object___3_____8__Step_1(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object___3_____8__Step_1", 2);
    const Input input(self, other);
    // A held key always selects the keyboard. With no key held, a connected pad takes over at
    // once, even if nothing on it is touched. With neither, the previous type stays. This goes on
    // during a freeze.
    if (input.KeyHeld(kAnyKey))
        input.SetText(var_Type, kKeyboard);
    else if (input.AnyPadConnected())
        input.SetText(var_Type, kGamepad);
    scope.Line(6);
    RValueHolder ignore;
    GetSelf(self, var_IgnoreInput, ignore);
    // Both 1 and 2 count as true, so either stops the reading. The variables then keep their last
    // values until the block at the end clears them.
    const bool reading = !IsTrue(ignore);
    if (reading && TypeIs(input, kGamepad)) ReadGamepad(input);
    scope.Line(30);
    if (reading && TypeIs(input, kKeyboard)) ReadKeyboard(input);
    scope.Line(44);
    // Reads the key directly instead of through a button variable, so it works during a freeze as
    // well. The same holds for the developer keys below.
    if (input.KeyPressed(kFullscreenKey)) {
        RValueHolder fullscreen;
        CallBuiltin(self, other, fullscreen, fn_window_get_fullscreen, {});
        const RValue toggled = Bool(!IsTrue(fullscreen));
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_window_set_fullscreen, {&toggled});
    }
    scope.Line(46);
    if (TrueOfGlobal(var_DevMode)) {
        Chain(input, kSystemChain);
        Chain(input, kRoomChain);
        // The debug switches are read from and written to that object, so the chain is skipped in
        // rooms where it does not exist.
        if (InstanceExists(self, other, kDebugObject)) Chain(input, kDebugChain);
    }
    scope.Line(74);
    Cancel(input, kButtons[2], kButtons[3]);
    Cancel(input, kButtons[0], kButtons[1]);
    scope.Line(86);
    // Read a second time so that a change made earlier in this step is seen.
    GetSelf(self, var_IgnoreInput, ignore);
    // Coming last, this also wipes anything read before the freeze was noticed. Moving on to 2
    // means the clearing happens once per freeze, while reading stays off until someone sets the
    // variable to false. A stick held through the freeze then counts as a new press, as its held
    // variable was cleared.
    if (CompareValue(ignore, MakeRealValue(1)) == 0) {
        for (NameRef* button : kAllButtons)
            SetSelf(self, *button, Bool(false));
        SetSelf(self, var_IgnoreInput, MakeRealValue(2));
    }
}

} // namespace game
