// The input built-in variables over the input state's accessors.
#include "Input/InputVariables.h"

#include "Base/UTF8.h"
#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Core/Variable.h"
#include "Input/InputState.h"

#include <cstdint>
#include <limits>

namespace {

// Releases whatever counted value the slot still holds before the overwrite, since a plain
// assignment would drop that reference without giving it back. Numbers reach scripts as reals, so
// key code 65 is stored as 65.0.
void SetNumber(RValue* out, int32_t number) {
    out->ReleaseIfCounted();
    *out = MakeRealValue(static_cast<double>(number));
}

// The whole-number part of a value; false when it lies outside int32.
bool ToInt32(const RValue* value, int32_t* out) {
    const double number = RValueToReal(value);
    // The range test is written as a negated "inside" check so that NaN, which fails every
    // comparison, is rejected too. It has to come before the cast, because converting an
    // out-of-range double to int32_t is undefined behaviour.
    if (!(number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())) {
        return false;
    }
    *out = static_cast<int32_t>(number);
    return true;
}

// Masks the kind first, so bits outside KIND_MASK do not affect the comparison.
bool IsString(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_STRING;
}

bool GetKeyboardKey(CInstance*, int32_t, RValue* out) {
    SetNumber(out, GetCurrentKey());
    return true;
}
// A number ToInt32 rejects leaves the current key unchanged, yet the setter still returns true.
// The other numeric setters here follow the same pattern.
bool SetKeyboardKey(CInstance*, int32_t, const RValue* value) {
    int32_t key;
    if (ToInt32(value, &key)) SetCurrentKey(key);
    return true;
}
bool GetKeyboardLastKey(CInstance*, int32_t, RValue* out) {
    SetNumber(out, GetLastKey());
    return true;
}
bool SetKeyboardLastKey(CInstance*, int32_t, const RValue* value) {
    int32_t key;
    if (ToInt32(value, &key)) SetLastKey(key);
    return true;
}
bool GetKeyboardLastChar(CInstance*, int32_t, RValue* out) {
    // Room for the longest UTF-8 sequence, four bytes, plus a terminator that the zero fill
    // supplies.
    char text[5] = {};
    char* cursor = text;
    const int32_t character = GetLastChar();
    // Zero, negative values and anything above the last Unicode code point are not encoded, so the
    // text stays empty.
    if (character > 0 && character <= 0x10FFFF) UTF8PutChar(&cursor, static_cast<uint32_t>(character));
    SetStringValue(out, text);
    return true;
}
// A value that is not a string is ignored here, whereas SetKeyboardStringVariable still calls its
// setter for one.
bool SetKeyboardLastChar(CInstance*, int32_t, const RValue* value) {
    if (IsString(value)) SetLastChar(RValueGetCString(value));
    return true;
}
bool GetKeyboardStringVariable(CInstance*, int32_t, RValue* out) {
    SetStringValue(out, GetKeyboardString());
    return true;
}
bool SetKeyboardStringVariable(CInstance*, int32_t, const RValue* value) {
    SetKeyboardString(IsString(value) ? RValueGetCString(value) : "");
    return true;
}
// Reads device 0, as do the other mouse variables; touches on devices 1 to 9 are not visible
// through them.
bool GetMouseButtonVariable(CInstance*, int32_t, RValue* out) {
    SetNumber(out, GetMouseButton(0));
    return true;
}
bool SetMouseButtonVariable(CInstance*, int32_t, const RValue* value) {
    int32_t button;
    if (ToInt32(value, &button)) SetMouseButton(button, 0);
    return true;
}
bool GetMouseLastButtonVariable(CInstance*, int32_t, RValue* out) {
    SetNumber(out, GetMouseLastButton(0));
    return true;
}
bool SetMouseLastButtonVariable(CInstance*, int32_t, const RValue* value) {
    int32_t button;
    if (ToInt32(value, &button)) SetMouseLastButton(button, 0);
    return true;
}

bool GetMouseXVariable(CInstance*, int32_t, RValue* out) {
    SetNumber(out, IO_MouseX(0));
    return true;
}
bool GetMouseYVariable(CInstance*, int32_t, RValue* out) {
    SetNumber(out, IO_MouseY(0));
    return true;
}

} // namespace

void RegisterInputBuiltinVariables() {
    // One name stands for the whole set, because all eight are registered together below.
    if (FindBuiltinVariable("keyboard_key") >= 0) return;
    // The null setter is what makes mouse_x and mouse_y read-only.
    RegisterBuiltinVariable("mouse_x", GetMouseXVariable, nullptr);
    RegisterBuiltinVariable("mouse_y", GetMouseYVariable, nullptr);
    RegisterBuiltinVariable("mouse_button", GetMouseButtonVariable, SetMouseButtonVariable);
    RegisterBuiltinVariable("mouse_lastbutton", GetMouseLastButtonVariable, SetMouseLastButtonVariable);
    RegisterBuiltinVariable("keyboard_key", GetKeyboardKey, SetKeyboardKey);
    RegisterBuiltinVariable("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
    RegisterBuiltinVariable("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
    RegisterBuiltinVariable("keyboard_string", GetKeyboardStringVariable, SetKeyboardStringVariable);
}
