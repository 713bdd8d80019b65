// Array built-ins: length queries, element access by call (the get/set, 2D
// and owner forms compiled code uses), creation, copying, insertion and
// deletion, sorting and shuffling, searching, the higher-order operations
// that call a script function per element, and set operations. Also the
// helpers other subsystems call: ArrayGetElement, CompareArrayContents and
// the sort comparators. (The array makers and argument padding every area's
// built-ins share are in Base/ArrayMakers.h and Base/ArgsAtLeast.h.)
//
// Every routine has the built-in signature and leaves its result undefined
// unless it writes it. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/Prototype.h"
#include "Core/RValue.h"
#include "Core/ValueArray.h"

#include <cstdint>
#include <vector>

void F_ArrayLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayLength2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayHeight2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGet2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayEquals(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayResize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayPush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayPop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShift(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySort(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShuffle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShuffleExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayLast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayContains(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayContainsExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayUnique(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayUniqueExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayReverse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayReverseExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayConcat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayUnion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayIntersection(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetOwner(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Reads a[index] for compiled code: a pointer value is followed to its
// variable; an array with a record is read with GetValueAtIndex (no self, no
// growth) and a failed read raises "array_get :: Index [%d] out of range
// [%d]"; any other value gives undefined.
void ArrayGetElement(RValue& result, RValue* arrayValue, int index, bool forWrite);

// Content comparison of two arrays: 0 when they have the same length and
// every pair of elements is equal (nested arrays by content, other values by
// CompareValues within MathEpsilon); non-zero otherwise.
int CompareArrayContents(const ValueArray* a, const ValueArray* b);

// The comparators of array_sort over two elements: negative orders a first.
int SortCompareAscending(const RValue* a, const RValue* b);
int SortCompareDescending(const RValue* a, const RValue* b);
// Calls the comparator on top of SortComparatorStack with copies of a and b.
int SortCompareWithFunction(const RValue* a, const RValue* b);

// One running sort with a script comparator: the comparator and the self
// and other it is called with.
struct SortComparatorRecord {
    RValue method;
    CInstance* self;
    CInstance* other;
    // A method object of a script or native routine: its calls, found once
    // for the sort.
    bool prepared;
    ScriptFunctionCall call;
};
// The running script-comparator sorts, innermost last; a comparator that
// sorts again pushes above its own sort. SortCompareWithFunction calls the
// top record. Each sort pops its record when it ends, also when it unwinds.
extern std::vector<SortComparatorRecord> SortComparatorStack;

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// array_length .. @@array_set_owner@@ (48 rows).
extern const BuiltinRows kArrayBuiltins;
