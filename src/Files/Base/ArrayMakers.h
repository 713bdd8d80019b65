// Making the array a built-in returns: the interface the built-ins of every
// area (arrays, matrices, pixels, motion, layers ...) share. Main thread only.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Code/ValueArray.h"

// A new empty array written by CurrentArrayOwner becomes the result (the
// result's old value is released); returns the array.
ValueArray* NewResultArray(RValue& result);

// A new array of count reals, item i values[i], becomes the result (the
// result's old value is released).
void CreateRealArray(RValue& result, int count, const double* values);
