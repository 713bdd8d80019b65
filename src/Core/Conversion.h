// Value conversions and the argument getters of built-in functions.
//
// The conversions (RValueToBool, RValueToInt32, RValueToInt64, RValueToReal,
// RValueToPtr) serve expressions: conditions, arithmetic and indices. They
// accept almost every kind and raise a runtime error for the rest. The
// argument getters (GetArgReal, GetArgInt32, GetArgString ...) read argument
// n of a built-in call, accept a narrower set of kinds and name the running
// built-in and the 1-based argument position in their messages.
//
// Every error goes through RaiseRuntimeError. When that returns instead of
// throwing (after the unhandled-exception handler has run) the routine returns
// its fallback: 0, false, null or the empty text.
//
// Double-to-integer conversions never use an out-of-range C++ cast: values
// outside the target range and NaN give the most negative integer, the result
// of the processor's conversion instructions.
//
// Numbers, int32 and bools are converted inline; every other kind calls out.
#pragma once

#include "Core/RValue.h"

#include <cmath>
#include <cstdint>

class VVObjectBase;

// ---------------------------------------------------------------------------
// Saturating truncation toward zero.

// NaN and values outside the int32 range give -2147483648.
inline int32_t DoubleToInt32Truncate(double value) {
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
}
// NaN and values outside the int64 range give -9223372036854775808.
inline int64_t DoubleToInt64Truncate(double value) {
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) return static_cast<int64_t>(value);
    return INT64_MIN;
}
// The value conversion to int64: NaN gives 0, +infinity 9223372036854775807,
// -infinity and every other out-of-range value -9223372036854775808.
inline int64_t DoubleToInt64Value(double value) {
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) return static_cast<int64_t>(value);
    if (value != value) return 0;
    return value == HUGE_VAL ? INT64_MAX : INT64_MIN;
}
// fmod(a, b). Whole numbers of at most 2^53 in magnitude (which doubles hold
// exactly) take the integer remainder, 32-bit where both fit: it is exact, as
// fmod is, so the value is the same, and its sign is the dividend's, as
// fmod's is, also when it is zero (-4 mod 2 is -0). Everything else
// (fractions, larger magnitudes, infinities, NaN, a zero divisor) goes to
// fmod.
inline double RealRemainder(double a, double b) {
    constexpr double kWholeLimit = 9007199254740992.0; // 2^53
    if (std::fabs(a) <= kWholeLimit && std::fabs(b) <= kWholeLimit) {
        const auto whole = static_cast<int64_t>(a);
        const auto divisor = static_cast<int64_t>(b);
        if (static_cast<double>(whole) == a && static_cast<double>(divisor) == b && divisor != 0) [[likely]] {
            // No operand is the most negative int64, so no quotient overflows.
            const int64_t remainder = whole == static_cast<int32_t>(whole) &&
                                              divisor == static_cast<int32_t>(divisor) && divisor != -1
                                          ? static_cast<int32_t>(whole) % static_cast<int32_t>(divisor)
                                          : whole % divisor;
            return std::copysign(static_cast<double>(remainder), a);
        }
    }
    return std::fmod(a, b);
}
// The low 32 bits of an integer as a signed value.
inline int32_t LowWord(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
// The index of a reference value (low word, signed).
inline int32_t RefIndex(const RValue* value) {
    return LowWord(value->v64);
}

// ---------------------------------------------------------------------------
// The running built-in.

// The name of the running built-in (CurrentBuiltinEntry), "Unknown Function"
// when none runs.
const char* CurrentBuiltinName();

// ---------------------------------------------------------------------------
// Text conversions shared with comparison.

// When the text reads as a real, value = real > 0.5; else "true" and "false"
// in any letter case give 1 and 0; anything else fails (false).
bool StringToBool(const char* text, bool* value);
// Clear failed, convert; on failure set failed and, only when report is set,
// raise "unable to convert string \"%s\" to bool|float|int64". The converted
// value, 0 or false on failure.
bool StringToBoolChecked(const char* text, bool report, bool* failed);
double StringToDoubleChecked(const char* text, bool report, bool* failed);
int64_t StringToInt64Checked(const char* text, bool report, bool* failed);

// The number a text spells by the language's rule: the prototype layer's
// ToNumber of a string and the struct conversion of a text. White space
// (IsNumberWhitespace) around the number is skipped; an empty or blank text,
// or null, gives 0. "0x" or "0X" and hexadecimal digits give their value: an
// int64 when forceInt64 is set or the value is above the int32 range, else a
// number. "Infinity", "+Infinity" and "-Infinity" give the infinities;
// [+-] digits [. digits] or [+-] . digits with an optional exponent
// (e or E, optional sign, digits) gives the decimal number. Anything else, or
// more than white space after the number, gives NaN. The text is read before
// out is released and written, so out may hold the string the text belongs to.
void TextToNumber(RValue* out, const char* text, bool forceInt64);

// ---------------------------------------------------------------------------
// Conversions.

bool RValueToBoolSlow(const RValue* value);
int32_t RValueToInt32Slow(const RValue* value);
int64_t RValueToInt64Slow(const RValue* value);
double RValueToRealSlow(const RValue* value);

inline bool RValueToBool(const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) return value->val > 0.5;
    if (kind == VALUE_INT32) return value->v32 > 0;
    return RValueToBoolSlow(value);
}
bool RValueToBoolThunk(const RValue* value);

inline int32_t RValueToInt32(const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) return DoubleToInt32Truncate(value->val);
    if (kind == VALUE_INT32) return value->v32;
    return RValueToInt32Slow(value);
}

// NaN gives 0 and the infinities the extreme values.
inline int64_t RValueToInt64(const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_INT64) return value->v64;
    if (kind == VALUE_INT32) return value->v32;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) return DoubleToInt64Value(value->val);
    return RValueToInt64Slow(value);
}

inline double RValueToReal(const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) return value->val;
    if (kind == VALUE_INT32) return static_cast<double>(value->v32);
    return RValueToRealSlow(value);
}
// The payload of a number directly, RValueToReal otherwise (extensions).
double RValueToRealFast(const RValue* value);

void* RValueToPtr(const RValue* value);

// ---------------------------------------------------------------------------
// Hash keys.

// String: CRC-32 of the text (0 without a record); undefined: 1; int32: the
// value sign-extended; unset raises "HASH argument is unset"; everything else
// the raw payload (numbers key by their bits).
int64_t GetRValueHashKey(const RValue* value);
// The 32-bit key handed to extensions.
uint32_t HashValueForExtension(const RValue* value);

// ---------------------------------------------------------------------------
// Argument getters. args is the built-in's argument array, n the 0-based
// position. The getters never change the argument.

double GetArgRealSlow(const RValue* args, int n);
inline double GetArgReal(const RValue* args, int n) {
    const RValue* value = &args[n];
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) return value->val;
    if (kind == VALUE_INT32) return static_cast<double>(value->v32);
    return GetArgRealSlow(args, n);
}
float GetArgFloat(const RValue* args, int n);

int32_t GetArgInt32Slow(const RValue* args, int n);
// Numbers are truncated to 64 bits and keep the low 32 bits (they wrap).
inline int32_t GetArgInt32(const RValue* args, int n) {
    const RValue* value = &args[n];
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_INT32) return value->v32;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) return LowWord(DoubleToInt64Truncate(value->val));
    return GetArgInt32Slow(args, n);
}
uint32_t GetArgUInt32(const RValue* args, int n);
int64_t GetArgInt64(const RValue* args, int n);
bool GetArgBool(const RValue* args, int n);
// The text (valid until the nursery's next reset for converted values).
const char* GetArgString(const RValue* args, int n);
void* GetArgPointer(const RValue* args, int n);
int64_t GetArgPointerOrNumber(const RValue* args, int n);
// A struct that is not an instance.
VVObjectBase* GetArgStruct(const RValue* args, int n);
// An array; with isMutable set an immutable array is rejected.
ValueArray* GetArgArray(const RValue* args, int n, bool isMutable);
// A method value: the argument itself, or a method made from a function id
// (a value in the nursery). Null when the argument is not callable.
const RValue* GetArgCallable(const RValue* args, int n, VVObjectBase* self, VVObjectBase* other);

// Typed references: a reference of typeId gives its payload; undefined, a
// struct or a reference of another type give -1 (with a message unless
// optional); any other kind is read as GetArgInt32.
int64_t GetArgRefValue(const RValue* args, int n, int32_t typeId, bool optional);
// The index from GetArgRefValue; unless unchecked, an index < 0, >= max or
// whose table entry is null (when a table is given) raises "%s argument %d
// invalid reference to (%s) - requested %d max is %d".
int32_t GetArgRefIndex(const RValue* args, int n, int32_t typeId, int32_t max, void* const* table,
                       bool unchecked, bool optional);
using RefValidator = bool (*)(int64_t value);
// The value from GetArgRefValue; unless unchecked or without a validator, a
// rejected value raises "%s argument %d invalid reference to (%s) - requested %d".
int64_t GetArgRefChecked(const RValue* args, int n, int32_t typeId, RefValidator validator, bool unchecked,
                         bool optional);

// Raises "%s() must be called in an instance context" unless the object is an
// instance (object kind 1).
void CheckInstanceContext(const VVObjectBase* object);
