/*
 * Makes arrays by installing an empty one in the result first, then sizing it and filling the
 * items in place. Appending grows the array by one through ResizeArray and copies into the new
 * last slot.
 */
#include "Base/ArrayMakers.h"

#include "Core/GC.h"
#include "Core/VVObjectKinds.h"

#include <climits>

ValueArray* NewResultArray(RValue& result) {
    // Released first, because the assignments below overwrite the old pointer.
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
    // Only val is written, so the kind that makes each item a real must come from ResizeArray.
    for (int i = 0; i < count; ++i)
        array->items[i].val = values[i];
}

void CreateMixedArray(RValue& result, int count, const MixedArrayItem* items) {
    ValueArray* array = NewResultArray(result);
    ResizeArray(array, count);
    for (int i = 0; i < count; ++i) {
        if (items[i].text != nullptr)
            CreateStringValue(&array->items[i], items[i].text);
        else
            array->items[i].val = items[i].number;
    }
}

void ValueArrayAppend(ValueArray* array, const RValue& value) {
    // At INT_MAX the length + 1 below would overflow.
    if (array == nullptr || array->length == INT_MAX) return;
    // Growing may move the items, the value among them: it is held first.
    const RValueHolder item(value);
    // The array survives a collection while the copy is made.
    GCRootScope protect(array->holder);
    ResizeArray(array, array->length + 1);
    // Items is read again after the resize; with 3 items before, this is items[3].
    RValue* last = &array->items[array->length - 1];
    CopyRValue(last, &item);
}

void ArrayAppendValue(RValue& arrayValue, const RValue& value) {
    if ((arrayValue.kind & KIND_MASK) != VALUE_ARRAY) return;
    ValueArrayAppend(arrayValue.pArray, value);
}

int32_t GetArrayLength(const RValue& value) {
    if ((value.kind & KIND_MASK) != VALUE_ARRAY || value.pArray == nullptr) return -1;
    return value.pArray->length;
}
