// The matrix built-ins: reading and writing the view, projection and world
// matrices, building, combining and applying matrices, and the script matrix
// stack, over the transform state of Graphics/GraphicsMatrix.h.
//
// Matrices travel as arrays of 16 numbers (each narrowed to a float on the
// way in, widened back to a real on the way out). Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"

#include <cstdint>

struct Matrix;

// The core of matrix_set: kind 0 view, 1 projection, 2 world; the view area
// follows a new view or projection. Raises "Illegal matrix type",
// "Illegal argument type, expecting matrix" and "Illegal matrix".
void SetMatrixFromArray(int32_t kind, const RValue& value);

// matrix_get .. matrix_stack_is_empty.
extern const BuiltinRows kMatrixBuiltins;
