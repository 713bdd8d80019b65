/*
 * Turns a matrix into a script array by widening its 16 floats to doubles.
 */
#include "Graphics/GraphicsMatrixArray.h"

#include "Base/ArrayMakers.h"
#include "Graphics/GraphicsMatrix.h"

void ReturnMatrixArray(RValue& result, const Matrix& matrix) {
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = matrix.m[i];
    CreateRealArray(result, 16, values);
}
