// Making the array a built-in returns, and extending arrays from native
// code: the interface the built-ins of every area (arrays, matrices, pixels,
// motion, layers ...) share. Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Core/ValueArray.h"

#include <cstdint>

// A new empty array written by CurrentArrayOwner becomes the result (the
// result's old value is released); returns the array.
ValueArray* NewResultArray(RValue& result);

// A new array of count reals, item i values[i], becomes the result (the
// result's old value is released).
void CreateRealArray(RValue& result, int count, const double* values);

// One item of a mixed array: the text when it is not null, else the number.
struct MixedArrayItem {
    double number;
    const char* text;
};
// A new array of count items, item i a string copy of items[i].text or the
// real items[i].number, becomes the result (its old value released).
void CreateMixedArray(RValue& result, int count, const MixedArrayItem* items);

// Appends a copy of the value (sharing a string, array or struct) as the
// array's last item; nothing for a null array or one at the largest length.
// The value may be an item of the same array.
void ValueArrayAppend(ValueArray* array, const RValue& value);
// The same on an array value; nothing when it is no array with a record.
void ArrayAppendValue(RValue& arrayValue, const RValue& value);
// The length of an array value's array; -1 for any other value.
int32_t GetArrayLength(const RValue& value);
