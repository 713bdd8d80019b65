// The byte store that script values are saved to and loaded from: typed
// writes and reads of one value at a seek position, little-endian, and the
// records of whole script values written through it. The save-game pieces of
// the script runtime and of the areas write through it; the binary buffer
// (Base/IBuffer.h) implements it, so the runtime needs no buffer of its own.
//
// This is a public face of the core.
#pragma once

#include "Core/RValue.h"

#include <cstdint>

// Data types of a typed write or read (the buffer data type numbers).
inline constexpr int32_t BUFFER_U32 = 5;     // written from the unsigned 32-bit conversion, read as int64
inline constexpr int32_t BUFFER_S32 = 6;     // int32 conversion, read as int32
inline constexpr int32_t BUFFER_F32 = 8;     // single-precision real conversion, read as a number
inline constexpr int32_t BUFFER_F64 = 9;     // real conversion, read as a number
inline constexpr int32_t BUFFER_STRING = 11; // the text and a zero byte, read as a string
inline constexpr int32_t BUFFER_U64 = 12;    // int64 conversion, read as int64
inline constexpr int32_t BUFFER_TEXT = 13;   // the text without a terminator, read as a string

class IValueStream {
public:
    // Writes value in the data type at the position and advances. 0 done,
    // -1 unknown type or no string, -2 does not fit.
    virtual int32_t Write(int32_t type, const RValue* value) = 0;
    // Reads a value of the data type at the position and advances; out is
    // released first. 0 done, -1 failed. A string read moves the position
    // past the terminator even when there was none.
    virtual int32_t Read(int32_t type, RValue* out) = 0;
    // Writes text as a string (a null text as "\x04"). The Write result.
    virtual int32_t StreamWriteString(const char* text) = 0;
    // Reads a signed 32-bit value; false when the read failed (value then 0).
    virtual bool StreamReadInt32(int32_t* value) = 0;
    // The seek position, the size of the store and the bytes from the
    // position to its end (0 past the end).
    virtual int32_t StreamPosition() const = 0;
    virtual int32_t StreamSize() const = 0;
    virtual int32_t StreamRemaining() const = 0;

protected:
    ~IValueStream() = default;
};

// Typed writes of numbers to a stream; ok turns false at the first write the
// stream refuses (later writes still go through and are ignored by callers
// that check ok once at the end).
struct ValueStreamWriter {
    IValueStream* stream;
    bool ok = true;

    void Put(int32_t type, double value) {
        const RValue held = MakeRealValue(value);
        if (stream->Write(type, &held) != 0) ok = false;
    }
    // The s32 conversion truncates toward zero.
    void S32(double value) { Put(BUFFER_S32, value); }
    void U32(uint32_t value) { Put(BUFFER_U32, value); }
    void F32(float value) { Put(BUFFER_F32, value); }
    void String(const char* text) {
        if (stream->StreamWriteString(text) != 0) ok = false;
    }
};

// Typed reads of numbers from a stream; once a read fails, ok is false and
// every later read gives 0 without touching the stream.
struct ValueStreamReader {
    IValueStream* stream;
    bool ok = true;

    RValue Get(int32_t type) {
        RValue value = MakeRealValue(0.0);
        if (!ok || stream->Read(type, &value) != 0) {
            ok = false;
            return MakeRealValue(0.0);
        }
        return value;
    }
    int32_t S32() { return Get(BUFFER_S32).v32; }
    uint32_t U32() { return static_cast<uint32_t>(Get(BUFFER_U32).v64); }
    float F32() { return static_cast<float>(Get(BUFFER_F32).val); }
};

// ---------------------------------------------------------------------------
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
