/*
 * Builds the array that a built-in hands back; the result's old value is released first, so values
 * must not point into storage that only the result keeps alive.
 */
#include "Files/Base/ArrayMakers.h"

ValueArray* NewResultArray(RValue& result) {
    result.ReleaseIfCounted();
    ValueArray* array = CreateArray();
    array->writer = CurrentArrayOwner;
    result.pArray = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    return array;
}

void CreateRealArray(RValue& result, int count, const double* values) {
    ValueArray* array = NewResultArray(result);
    ResizeArray(array, count);
    for (int i = 0; i < count; ++i)
        array->items[i].val = values[i];
}
