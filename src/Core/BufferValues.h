// Script values stored in binary buffers (save games keep the global and
// instance variables this way).
//
// One record: the value's whole 32-bit kind word (written as u32, read back as
// s32), then by kind: number and bool the double (f64); string the text with
// a terminating zero; array the length (s32) and one record per element;
// int64 and ref the 64-bit payload (u64); ptr a u64 field written as 0 (an
// address is never stored); int32 the value (s32). Every
// other kind word (undefined, struct, method, unset, words with marks in the
// top 8 bits ...) ends the record after the kind.
//
// Loading never restores an address: a pointer value comes back null with
// its flags cleared. Structs and methods come back as their kind with no
// object.
#pragma once

#include "Core/RValue.h"

class IValueStream;

// Arrays nested deeper than this are written as empty arrays, and deeper
// records are refused when read, so neither side can exhaust the stack.
inline constexpr int kMaxValueRecordDepth = 4096;

// Writes the record of value at the buffer's position. An array that contains
// itself (directly or further down) is written as an empty array where it
// recurs. False when the buffer refused a write (a full fixed buffer); the
// record is then incomplete.
bool WriteRValueToBuffer(const RValue* value, IValueStream* buffer);

// Reads one record into out, which the caller provides uninitialised (nothing
// is released; the flags are kept, except that a pointer value gets flags 0).
// False for a truncated or malformed record (a read past the end, a missing
// string terminator, a negative array length or one that the remaining bytes
// cannot hold, nesting beyond kMaxValueRecordDepth): a message goes to the
// debug console and out is undefined.
bool ReadRValueFromBuffer(RValue* out, IValueStream* buffer);
