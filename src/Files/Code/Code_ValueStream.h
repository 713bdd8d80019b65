// The byte store that script values are saved to and loaded from: typed
// writes and reads of one value at a seek position, little-endian. The value
// records (Code_BufferValues) and the save-game pieces of the script runtime
// write through it; the Buffer area's binary buffer implements it, so the
// runtime needs no buffer of its own.
#pragma once

#include "Files/Code/RValue.h"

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
