// Values as text and text as numbers.
//
// FormatRValue writes the short text form of a value that argument strings,
// error messages and array printing use: numbers with two decimals unless
// integral, arrays between brackets with their elements, structs through
// their "toString" method. Strings nested inside arrays or structs are quoted.
// Recursion through arrays and structs is detected with a sorted set of the
// records being formatted and printed as a warning text instead of descending.
//
// The number readers accept decimal text, "0b" and "0x" prefixes with "_"
// digit separators, and (for reals) the text form of a reference. While
// StrictNumberParsing is on, the real and int64 readers need the whole text to
// be a number; the int32 reader always does.
//
// The formatter, its nesting depth and its visited set belong to the main
// thread. The readers are thread-safe.
#pragma once

#include "Core/RValue.h"

#include <cstddef>
#include <cstdint>

// On (1) until the game's options are read; then the inverse of bit 31 of the
// option flags.
extern uint8_t StrictNumberParsing;

// ---------------------------------------------------------------------------
// Value to text.
//
// A format buffer is {buffer, cursor, capacity}: *buffer is a block from the
// memory manager of *capacity bytes (or null with capacity 0), *cursor points
// at the end of the text inside it; the text is NUL-terminated at the cursor.
// Both routines grow the block as needed (to twice its capacity, or to the
// needed size plus 1 when that is larger) and move *buffer and *cursor.

// Appends the text form of value. Raises "STRING argument is unset" for an
// unset value (nothing appended); a struct's toString may raise as well.
void FormatRValue(char** cursor, char** buffer, int32_t* capacity, const RValue* value);
// Appends a NUL-terminated text (null appends nothing).
void AppendFormatText(char** cursor, char** buffer, int32_t* capacity, const char* text);
// Calls a method value (native, compiled or bytecode, through
// CallMethodValue) with the object as self and other and no arguments, as the
// text and number conversions call "toString" and "valueOf"; a bound method
// runs with its bound self. Routines get one undefined value to read.
void CallMethodOfObject(VVObjectBase* object, const RValue* method, RValue& result);

// A format buffer that frees its block. Start with 16 bytes for argument
// strings, 256 for messages.
class CFormatBuffer {
public:
    explicit CFormatBuffer(int32_t initialCapacity = 256);
    ~CFormatBuffer();
    CFormatBuffer(const CFormatBuffer&) = delete;
    CFormatBuffer& operator=(const CFormatBuffer&) = delete;

    void Append(const RValue* value) { FormatRValue(&m_cursor, &m_data, &m_capacity, value); }
    void Append(const char* text) { AppendFormatText(&m_cursor, &m_data, &m_capacity, text); }
    // Empties the text, keeping the block.
    void Clear();
    const char* Text() const { return m_data; }
    int32_t Length() const { return static_cast<int32_t>(m_cursor - m_data); }
    int32_t Capacity() const { return m_capacity; }

private:
    char* m_data = nullptr;
    char* m_cursor = nullptr;
    int32_t m_capacity = 0;
};

// Formats value into a fresh 256-byte format buffer and appends the text to
// the builder (the text builder's AppendValue).
void TextBuilderAppendValue(CTextBuilder* builder, const RValue* value);

// The set of records (arrays and structs) being formatted, kept sorted by
// address. Adding returns the position; removing an address that is not in
// the set prints "This should not happen\n" on the debug console.
int32_t AddVisitedObject(const void* address);
bool IsVisitedObject(const void* address);
void RemoveVisitedObject(const void* address);
// Number of entries (tests; 0 outside a formatting call).
int32_t GetVisitedObjectCount();
// Arrays and structs being formatted around the current value (tests).
int32_t GetFormatDepth();

// ---------------------------------------------------------------------------
// Text to number. Each reader returns whether the text was accepted and
// writes the value it read in every case (0 when nothing could be read).

// Decimal, hexadecimal or infinity/NaN text as strtod reads it, a "0b"/"0x"
// prefixed integer (its 64 bits taken as signed), or "ref " and a number.
bool ParseRealString(const char* text, double* value);
// Decimal text, or a prefixed integer. Always needs the whole text. Decimal
// values outside the 32-bit range saturate; prefixed texts keep their low 32
// bits (so 0xFFFFFFFF gives -1).
bool ParseInt32String(const char* text, int32_t* value);
// Decimal text or a prefixed integer; a number beyond the 64-bit range gives
// all bits set (-1).
bool ParseInt64String(const char* text, int64_t* value);

// True when c is one of the first `base` characters of
// "0123456789abcdefghijklmnopqrstuvwxyz" or of its upper-case form.
bool IsDigitInBase(int c, int base);
// White space around a number: U+0020, U+0009 to U+000D, U+00A0, U+2028, and
// above U+00A0 the code points of general category Mc, Zs, Zl, Zp, Cc, Cf, Cs
// or Co.
bool IsNumberWhitespace(uint32_t codePoint);
// True when the exponent bits of the value's double payload are all ones
// (infinity or NaN).
bool IsInfiniteBits(const RValue* value);
// Length of text up to its NUL, at most n.
size_t BoundedStrLen(const char* text, size_t n);
// Writes value into buffer in the given radix (2 to 36) and returns buffer.
// Radix 10 prints a sign; other radices print the 32 bits as unsigned. The
// buffer must hold 34 bytes. Any other radix gives the empty text.
char* IntToAscii(int32_t value, char* buffer, int radix);
