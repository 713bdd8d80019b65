// UTF-8 text helpers used wherever text is walked character by character.
//
// All script text is UTF-8. The length of a sequence is decided by its lead
// byte alone (UTF8SequenceLength); continuation bytes are not checked, and a
// sequence cut short by the terminating NUL never steps past the NUL.
// Positions and counts given to these helpers are byte pointers and byte
// lengths. Only FormatPlaceholders and ReplaceSubstring allocate: their
// results come from the memory manager and belong to the caller
// (MemoryManager::Free).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the sequence that starts with lead byte b: 0x00-0x7F one,
// 0xF0-0xF7 four, others with bit 0x20 set three, the rest two.
inline int32_t UTF8SequenceLength(uint8_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xF8) == 0xF0) return 4;
    return (b & 0x20) != 0 ? 3 : 2;
}

inline bool UTF8IsContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Writes the 1-4 byte encoding of codePoint at *cursor and advances it. The
// caller guarantees room for 4 bytes.
void UTF8PutChar(char** cursor, uint32_t codePoint);
// Decodes the code point at *cursor and advances past its sequence. At the
// terminator it gives 0 and moves the cursor one past the NUL. A sequence
// cut by the NUL decodes its present bytes and leaves the cursor on the NUL.
uint32_t UTF8GetChar(const char** cursor);
inline uint32_t UTF8GetChar(char** cursor) {
    return UTF8GetChar(const_cast<const char**>(cursor));
}
// The code point at text, without moving.
uint32_t UTF8PeekChar(const char* text);
// Moves from a character forward past one sequence, never past the NUL
// (a cursor on the NUL stays there).
const char* UTF8Next(const char* text);
// Code points before the terminating NUL (bytes that are not 0x80-0xBF).
// Null text counts 0.
int32_t UTF8Length(const char* text);
// Code points (bytes that are not 0x80-0xBF) among the first `bytes` bytes.
int32_t UTF8LengthN(const char* text, size_t bytes);
// Decodes both texts in step and gives a - b of the first pair that differs,
// or of the n-th pair when none earlier differs; 0 when both end together
// first. An n below 2 compares only the first pair.
int32_t UTF8CompareN(const char* a, const char* b, int32_t n);
// As UTF8CompareN over the whole texts, a pair being equal when the lower-case
// forms (16-bit wide-character mapping) are equal. The sign of a non-zero
// result is that of the stored code points, not of a case-insensitive order.
int32_t UTF8CompareNoCase(const char* a, const char* b);
// Scans back from the terminating NUL and gives the last code point equal to
// c1 or c2 (ASCII; 0 finds the terminator), or null.
const char* UTF8FindLastOf(const char* text, uint32_t c1, uint32_t c2);
inline char* UTF8FindLastOf(char* text, uint32_t c1, uint32_t c2) {
    return const_cast<char*>(UTF8FindLastOf(const_cast<const char*>(text), c1, c2));
}
// The white-space set of the trim functions: U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+180E, U+2000-U+200D, U+2028, U+2029, U+202F, U+205F,
// U+2060, U+3000, U+FEFF.
bool IsUnicodeCodePointWhiteSpace(uint32_t codePoint);
// True when the code point at position is white space (set above).
bool IsUnicodeWhiteSpace(const char* position);

// The format with each placeholder "{i}" (i in decimal, 0 <= i < valueCount)
// replaced by values[i]; other braces stay, inserted texts are not scanned
// again. With no values, a copy of the format. A null value counts as empty
// text. *outLength (when given) receives the byte length. Null when the
// result would pass 2^31 - 2 bytes (the longest string a value can hold).
char* FormatPlaceholders(const char* format, const char* const* values, int32_t valueCount,
                         uint32_t* outLength = nullptr);
// A copy of text with the first (all false) or every non-overlapping (all
// true) occurrence of search replaced by replacement; an empty search gives a
// plain copy. *outLength (when given) receives the byte length. Null when
// the result would pass 2^31 - 2 bytes.
char* ReplaceSubstring(const char* text, const char* search, const char* replacement, bool all,
                       uint32_t* outLength = nullptr);
