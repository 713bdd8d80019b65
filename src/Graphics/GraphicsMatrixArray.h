// A matrix as the array a built-in returns: the matrix area's interface for
// the built-ins of every area that hand a matrix to scripts (the matrix
// built-ins, cameras).
#pragma once

#include "Core/RValue.h"

struct Matrix;

// The result becomes a new array of the matrix's 16 numbers, row by row.
void ReturnMatrixArray(RValue& result, const Matrix& matrix);
