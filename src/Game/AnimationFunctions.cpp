// Scripts of the script file animation_functions: starting, synchronising,
// restarting and freezing the animation of self. The sprite's frames do not
// advance by image_speed (the scripts set it to 0); the renderer controller
// steps image_index from Obj_AnimDuration, Obj_AnimTimer and
// Obj_AnimLoopframe.
#include "Core/Error.h"
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <cmath>

namespace game {

namespace {

constexpr int32_t kRendererObject = 3;
// The key in the renderer controller's AnimationTime map whose value serves as the shared clock of
// qxl_Script_animation_play_sync.
constexpr double kClockKey = -1;
constexpr int32_t kCreateEvent = 0;

bool IsArray(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_ARRAY;
}

// A duration's first (or only) entry, without its sign.
double FirstDuration(CInstance* self, RValue& duration) {
    // The sign is dropped for the timer alone: a duration of -6 starts the timer at 6, while
    // Obj_AnimDuration keeps -6.
    if (!IsArray(duration)) return std::fabs(Real(duration));
    RValueHolder first;
    Element(first, duration, self, 0);
    return std::fabs(Real(first));
}

// Whether self shows another sprite than this one, or runs its Create event:
// then an animation starts afresh.
bool StartsAfresh(CInstance* self, const RValue& sprite) {
    RValueHolder current;
    GetBuiltin(self, var_sprite_index, current);
    if (CompareValue(current, sprite) != 0) return true;
    RValueHolder event;
    GetBuiltin(self, var_event_type, event);
    // In its Create event an instance may already show the wanted sprite, so the sprite test alone
    // could leave its timer and duration unset.
    return Compare(Real(event), kCreateEvent) == 0;
}

} // namespace

// A fresh start writes the whole animation state and returns early. For a sprite already showing,
// only a changed duration or loop frame is taken over, so outside the Create event a script can
// repeat the same call every step without restarting the animation.
RValue& qxl_Script_animation_play(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_animation_play", 2);
    SetUndefined(result);
    const RValue& sprite = Arg(argc, args, 0);
    RValueHolder duration;
    duration.AssignFrom(Arg(argc, args, 1));
    const RValue& loopFrame = Arg(argc, args, 2);
    const RValue zero = MakeRealValue(0);
    if (StartsAfresh(self, sprite)) {
        scope.Line(4);
        // The timer starts with the first frame's duration: 5 for a plain 5, and also 5 for the
        // array [5, 8].
        SetSelf(self, var_Obj_AnimTimer, MakeRealValue(FirstDuration(self, duration)));
        SetSelf(self, var_Obj_AnimDuration, duration);
        SetSelf(self, var_Obj_AnimLoopframe, loopFrame);
        SetBuiltin(self, var_sprite_index, sprite);
        SetBuiltin(self, var_image_index, zero);
        SetBuiltin(self, var_image_speed, zero);
        return result;
    }
    scope.Line(12);
    RValueHolder stored;
    GetSelf(self, var_Obj_AnimDuration, stored);
    const bool array = IsArray(duration);
    // Numbers are compared by value, but an array counts as a change only when the stored duration
    // is not an array. An array passed over a stored array leaves both duration and timer alone.
    if ((!array && CompareValue(duration, stored) != 0) || (array && !IsArray(stored))) {
        RValueHolder timer;
        GetSelf(self, var_Obj_AnimTimer, timer);
        // A new number lets a running count finish: with 4 stored, the timer at 3 and 6 passed,
        // the timer stays 3 and 6 is stored. At timer 0, as qxl_Script_animation_set leaves it for
        // a new sprite, the count starts at 6. A change to an array restarts the timer in either
        // case.
        if (array || Compare(Real(timer), 0) == 0)
            SetSelf(self, var_Obj_AnimTimer, MakeRealValue(FirstDuration(self, duration)));
        SetSelf(self, var_Obj_AnimDuration, duration);
    }
    scope.Line(20);
    RValueHolder storedLoop;
    GetSelf(self, var_Obj_AnimLoopframe, storedLoop);
    if (CompareValue(storedLoop, loopFrame) != 0) SetSelf(self, var_Obj_AnimLoopframe, loopFrame);
    return result;
}

// Derives the frame from the shared clock instead of the instance's own timer, so instances with
// the same sprite and step count show the same frame whenever they began.
RValue& qxl_Script_animation_play_sync(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_animation_play_sync", 2);
    SetUndefined(result);
    const RValue& sprite = Arg(argc, args, 0);
    {
        RValueHolder current;
        GetBuiltin(self, var_sprite_index, current);
        if (CompareValue(current, sprite) != 0) {
            SetBuiltin(self, var_sprite_index, sprite);
            SetBuiltin(self, var_image_speed, MakeRealValue(0));
        }
    }
    scope.Line(6);
    RValueHolder clocks;
    GetOfObject(kRendererObject, var_AnimationTime, clocks);
    const RValue key = MakeRealValue(kClockKey);
    RValueHolder clock;
    CallBuiltin(self, other, clock, fn_ds_map_find_value, {&clocks, &key});
    const int64_t time = static_cast<int64_t>(Real(clock));
    // Clock and step count are cut to whole numbers, so a step count of 0.5 becomes 0 and raises
    // the error below.
    const int64_t steps = static_cast<int64_t>(Real(Arg(argc, args, 1)));
    RValueHolder count;
    GetBuiltin(self, var_image_number, count);
    const double images = Real(count);
    // Checked before the division, because an integer division by zero is undefined in C++. The
    // frame is then left as it was.
    if (steps == 0 || images == 0) {
        RaiseRuntimeErrorText("Divide by zero");
        return result;
    }
    // With the clock at 50, 8 steps a frame and 4 images, 50 / 8 gives 6 and 6 mod 4 shows frame
    // 2.
    SetBuiltin(self, var_image_index, MakeRealValue(Mod(static_cast<double>(time / steps), images)));
    return result;
}

RValue& qxl_Script_animation_reset(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_animation_reset", 2);
    SetUndefined(result);
    const RValue& frame = Arg(argc, args, 0);
    RValueHolder duration;
    GetSelf(self, var_Obj_AnimDuration, duration);
    RValueHolder entry;
    // An array holds one duration per frame and is indexed by the requested frame; a single number
    // applies to whichever frame is asked for.
    if (IsArray(duration))
        Element(entry, duration, self, Real(frame));
    else
        entry.AssignFrom(duration);
    // With durations [5, 8] and frame 1 the timer becomes 9.
    SetSelf(self, var_Obj_AnimTimer, MakeRealValue(Real(entry) + 1));
    SetBuiltin(self, var_image_index, frame);
    return result;
}

RValue& qxl_Script_animation_set(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_animation_set", 2);
    SetUndefined(result);
    const RValue& sprite = Arg(argc, args, 0);
    const RValue& frame = Arg(argc, args, 1);
    const RValue zero = MakeRealValue(0);
    if (StartsAfresh(self, sprite)) {
        scope.Line(4);
        SetSelf(self, var_Obj_AnimLoopframe, frame);
        SetSelf(self, var_Obj_AnimTimer, zero);
        SetBuiltin(self, var_image_speed, zero);
        SetBuiltin(self, var_sprite_index, sprite);
    }
    scope.Line(10);
    // Written on both paths, so a duration left by an earlier qxl_Script_animation_play is cleared
    // even when the sprite stays the same.
    SetSelf(self, var_Obj_AnimDuration, zero);
    SetBuiltin(self, var_image_index, frame);
    return result;
}

RValue& qxl_GlobalScript_animation_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_animation_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_animation_functions");
    return result;
}

} // namespace game
