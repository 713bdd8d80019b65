/*
 * Connects script calls to the fields of the one settings record that GetGestureSettings returns.
 * The table at the end pairs a script name with a handler and its argument count, and most
 * handlers are templates that take the field as a member pointer, so the row decides which field
 * is touched. Setters convert their argument and store it with no range check; getters write a
 * real into the result. The recognisers read the same record while they update, so a new value
 * also affects gestures already under way.
 */
#include "Objects/GestureBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Objects/GestureModule.h"

#include <array>

namespace {

// Releases what the slot still holds before overwriting it; storing the number first would lose a
// counted value's reference.
void SetReal(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

// A setting of the settings record: a time (seconds kept as microseconds),
// a number, or the tap-count switch.
template <auto Member>
void F_SetTime(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    // The cast drops any fraction of a microsecond: 0.25 is stored as 250000.
    GetGestureSettings().*Member = static_cast<int64_t>(GetArgReal(padded.Get(), 0) * 1000000.0);
}

template <auto Member>
void F_SetFloat(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    GetGestureSettings().*Member = GetArgFloat(padded.Get(), 0);
}

void F_SetTapCount(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ArgsAtLeast<1> padded(argc, args);
    GetGestureSettings().tapCount = GetArgBool(padded.Get(), 0);
}

template <auto Member>
void F_GetTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Divides in double so that the fraction survives: 250000 reads back as 0.25.
    SetReal(result, static_cast<double>(GetGestureSettings().*Member) / 1000000.0);
}

template <auto Member>
void F_GetFloat(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetGestureSettings().*Member);
}

void F_GetTapCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetGestureSettings().tapCount ? 1.0 : 0.0);
}

using S = GestureSettings;

// The two rows of a setting must name the same member and the same kind of handler: a time read
// through F_GetFloat would come back in microseconds.
constexpr std::array kGestureRows = {
    BuiltinRow{"gesture_drag_time", F_SetTime<&S::dragTime>, 1},
    BuiltinRow{"gesture_drag_distance", F_SetFloat<&S::dragDistance>, 1},
    BuiltinRow{"gesture_flick_speed", F_SetFloat<&S::flickSpeed>, 1},
    BuiltinRow{"gesture_double_tap_time", F_SetTime<&S::doubleTapTime>, 1},
    BuiltinRow{"gesture_double_tap_distance", F_SetFloat<&S::doubleTapDistance>, 1},
    BuiltinRow{"gesture_pinch_distance", F_SetFloat<&S::pinchDistance>, 1},
    BuiltinRow{"gesture_pinch_angle_towards", F_SetFloat<&S::pinchAngleTowards>, 1},
    BuiltinRow{"gesture_pinch_angle_away", F_SetFloat<&S::pinchAngleAway>, 1},
    BuiltinRow{"gesture_rotate_time", F_SetTime<&S::rotateTime>, 1},
    BuiltinRow{"gesture_rotate_angle", F_SetFloat<&S::rotateAngle>, 1},
    BuiltinRow{"gesture_tap_count", F_SetTapCount, 1},
    BuiltinRow{"gesture_get_drag_time", F_GetTime<&S::dragTime>, 0},
    BuiltinRow{"gesture_get_drag_distance", F_GetFloat<&S::dragDistance>, 0},
    BuiltinRow{"gesture_get_flick_speed", F_GetFloat<&S::flickSpeed>, 0},
    BuiltinRow{"gesture_get_double_tap_time", F_GetTime<&S::doubleTapTime>, 0},
    BuiltinRow{"gesture_get_double_tap_distance", F_GetFloat<&S::doubleTapDistance>, 0},
    BuiltinRow{"gesture_get_pinch_distance", F_GetFloat<&S::pinchDistance>, 0},
    BuiltinRow{"gesture_get_pinch_angle_towards", F_GetFloat<&S::pinchAngleTowards>, 0},
    BuiltinRow{"gesture_get_pinch_angle_away", F_GetFloat<&S::pinchAngleAway>, 0},
    BuiltinRow{"gesture_get_rotate_time", F_GetTime<&S::rotateTime>, 0},
    BuiltinRow{"gesture_get_rotate_angle", F_GetFloat<&S::rotateAngle>, 0},
    BuiltinRow{"gesture_get_tap_count", F_GetTapCount, 0},
};

} // namespace

const BuiltinRows kGestureBuiltins{kGestureRows};
