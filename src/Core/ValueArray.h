// Script arrays: the record behind an array value, copy-on-write sharing and
// element access for reading and writing.
//
// An array is shared by the values that hold it. While ArrayCopyOnWrite is on,
// the first write by code other than the array's recorded writer, while other
// values still share it, makes a private copy first. Arrays grow when an index
// past the end is written; new slots are the number 0 (16 zero bytes). The
// memory of every array belongs to its collector holder (GCArrayThing).
#pragma once

#include "Core/Conversion.h"
#include "Core/RValue.h"

#include <cstdint>

class GCArrayThing;

struct ValueArray {
    GCArrayThing* holder; // the collector object that owns this record
    RValue* items;        // null while the length is 0
    VVObjectBase* writer; // writes by any other object copy first (copy-on-write on)
    int32_t refCount;     // values sharing the array, kept while copy-on-write is on
    uint32_t flags;       // bit 0: immutable
    int32_t length;
    // Element slots the items block holds; 0 means exactly length. Growth
    // past the end reserves room ahead, so filling an array one element at a
    // time does not copy it every time.
    int32_t capacity;

    static constexpr uint32_t kImmutable = 1;
    bool IsImmutable() const { return (flags & kImmutable) != 0; }
};

// The whole value rather than one element (the most negative int32).
inline constexpr int kArrayNoIndex = static_cast<int>(0x80000000u);
// The element index a native property's getter (argument 0) or setter
// (argument 1) is given: kArrayNoIndex when the property is used without
// one.
inline int32_t PropertyIndexArgument(const RValue& arg) {
    switch (arg.kind & KIND_MASK) {
    case VALUE_INT64:
        return static_cast<int32_t>(arg.v64);
    case VALUE_INT32:
        return arg.v32;
    case VALUE_REAL:
        return DoubleToInt32Truncate(arg.val);
    default:
        return kArrayNoIndex;
    }
}
// Largest element count the interpreter's index check accepts.
inline constexpr int kMaxInterpreterArrayIndex = 32000;

// Set by failing element accesses; callers read it to report the index and
// length ("Variable Index [%d] out of range [%d]").
struct ArrayIndexError {
    uint8_t failed; // set to 1
    int32_t index;  // requested index
    int32_t index2; // second index, 0
    int32_t length; // the array's length, 0 when the value was no array
    int32_t extra;  // -1
};
extern ArrayIndexError g_ArrayIndexError;

// Holder of the last array whose element was handed out for writing; the
// following store keeps it protected from collection. Null when none.
extern GCArrayThing* g_pLastWriteHolder;

// A new empty array with its holder; with copy-on-write on, count 1 and no writer.
ValueArray* CreateArray();
// Releases what result held and makes it a new empty array whose writer is
// the current array owner (a built-in's array result).
ValueArray* MakeArrayResult(RValue& result);
// A new array of copies of count elements from start (0x7FFFFFFF: the
// source's length) with the given writer. With copy-on-write on, the new
// array's count is 1 and the source's count drops by 1. Null source: null.
ValueArray* CopyArrayRange(ValueArray* array, VVObjectBase* writer, int start, int count);
// Makes value a writable array (new, or a private copy) and returns the slot
// of index, growing the array past its end; null for a negative index.
// Raises "Unable to write to immutable array".
RValue* GetArrayElementForWrite(RValue* value, int index);
// Read-only element slot; null when value is no array, has no record, or the
// index is out of range ("ARRAY argument is unset" is reported for unset).
RValue* GetArrayElement(RValue* value, int index);
// General read access. index kArrayNoIndex reads the whole value. With write
// set, the element is made an array when it is none and out becomes a pointer
// value (kind 3) to the slot. False (out the number 0, index-error record
// set) when the index is outside the array.
bool GetValueAtIndex(RValue* out, RValue* value, VVObjectBase* self, int index, bool write, bool grow);
// General store (variable writes, interpreter). False for a negative index:
// nothing is stored and the index-error record (with the length) is set.
// Raises "Unable to write to immutable array".
bool SetValueAtIndex(RValue* value, const RValue* newValue, VVObjectBase* self, int index);
// Store into an existing array value: immutable check, growth, negative
// index, protected assignment. Returns as SetValueAtIndex; a value that is
// not an array with a record is stored through SetValueAtIndex.
bool SetArrayElement(RValue* arrayValue, const RValue* newValue, VVObjectBase* self, int index);

// Sets the array's length to n (below 0 counts as 0). Elements from n on are
// released and become undefined; new slots read as the number 0. The block
// is trimmed when it would be less than half used, so repeated shrinking by
// one element does not copy the array every time.
void ResizeArray(ValueArray* array, int n);

// Array operations of the interpreter. Each raises its error message.
// Index check: 0 <= index < 32000.
void InterpreterCheckArrayIndex(int index);
// Element read into out ("Variable Index [%d] out of range [%d]").
void InterpreterReadArrayElement(RValue* out, RValue* value, VVObjectBase* self, int index);
// Element write through target, which must be a pointer value to a variable.
void InterpreterWriteArrayElement(RValue* target, const RValue* newValue, VVObjectBase* self, int index);
// Element reference: target (followed through a pointer value) must be an
// array; the element slot (made an array when it is none) is written to out
// as a pointer value and its holder recorded. Makes no copy-on-write copy.
void InterpreterArrayElementRef(RValue* out, RValue* target, int index);
