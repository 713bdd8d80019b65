// The instance's built-in variables (x, speed, alarm, solid, sprite_index,
// path_position, layer ...) as rows of accessors over the instance record,
// and the value conversions that every built-in variable accessor shares.
//
// This is the object area's interface for the built-in variable
// registration (Run/VariableBuiltIn.cpp), which puts these rows
// first, before every variable that is not per instance. Each accessor is
// called with the instance whose code runs as self. Main thread only.
#pragma once

#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Core/Variable.h"

#include <cmath>
#include <cstdint>
#include <span>

// ---------------------------------------------------------------------------
// Conversions of an assigned value.

// The value as a double (a number as it stands, other kinds converted).
inline double VariableNumber(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_REAL ? value->val : RValueToReal(value);
}
// The number narrowed to a 32-bit float.
inline float VariableSingle(const RValue* value) {
    return static_cast<float>(VariableNumber(value));
}
// Rounded to the nearest integer, ties to even; NaN and values outside
// int32 give -2147483648.
inline int32_t RoundToInt32(double number) {
    return DoubleToInt32Truncate(std::nearbyint(number));
}
inline int32_t VariableRounded(const RValue* value) {
    return RoundToInt32(VariableNumber(value));
}
// Narrowed to single and then rounded.
inline int32_t VariableSingleRounded(const RValue* value) {
    return RoundToInt32(static_cast<double>(VariableSingle(value)));
}
// Cut toward zero.
inline int32_t VariableTruncated(const RValue* value) {
    return DoubleToInt32Truncate(VariableNumber(value));
}
// True when narrowed and rounded it is not 0 (so -1 is true).
inline bool VariableNonZero(const RValue* value) {
    return VariableSingleRounded(value) != 0;
}
// True when rounded it is at least 1 (so -1 and 0.4 are false).
inline bool VariableAtLeastOne(const RValue* value) {
    return VariableRounded(value) > 0;
}
// An indexed variable's element: the index when below count (compared
// unsigned, so negative indices too), else 0.
inline int32_t VariableElement(int32_t index, int32_t count) {
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(count) ? index : 0;
}

// ---------------------------------------------------------------------------
// Results.

inline void SetVariableNumber(RValue* out, double number) {
    out->ReleaseIfCounted();
    *out = MakeRealValue(number);
}
// A reference value: the type id in the high 32 bits, the index in the low.
void SetVariableReference(RValue* out, int32_t typeId, int32_t index);

// ---------------------------------------------------------------------------
// The rows, in registration order.

// Position and motion, identity and flags, box, sprite and image, path and
// timeline, asynchronous data and physics (x .. phy_col_normal_y).
std::span<const BuiltinVariableRow> InstanceBuiltinVariableRows();
// layer, in_sequence, sequence_instance, drawn_by_sequence (registered after
// the display variables, display_aa .. webgl_enabled).
std::span<const BuiltinVariableRow> InstanceLayerVariableRows();
