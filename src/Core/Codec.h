// CRC-32 and base64, shared by map keys, network packets, buffers and the
// base64 built-ins.
#pragma once

#include <cstdint>

// Start-up hook of the CRC table. The table is fixed at compile time, so this
// has nothing left to do; it stays so callers need not know that.
void InitCRC32Table();

// Reflected CRC-32 (polynomial 0xEDB88320), initial value 0xFFFFFFFF and no
// final inversion, so "abc" gives 0xCADBBE3D.
uint32_t CRC32(const void* bytes, uint64_t length);
// The value before any byte, and the CRC continued over more bytes: the CRC
// of a whole is the CRC of its pieces, each continuing from the one before.
inline constexpr uint32_t kCRC32Initial = 0xFFFFFFFFu;
uint32_t CRC32Continue(uint32_t value, const void* bytes, uint64_t length);
// The CRC of a NUL-terminated text; a null text gives 0xFFFFFFFF.
uint32_t CRC32String(const char* text);

// Writes the base64 text of the bytes and a terminating NUL. Raises a runtime
// error and writes nothing when the output cannot hold both.
void Base64EncodeBuffer(const void* bytes, uint64_t length, char* output, uint64_t capacity);
// The length of the base64 text of `length` bytes (without the NUL).
uint64_t Base64EncodedLength(uint64_t length);
// Decodes until the first "=", the first non-alphabet character or the end of
// the text. With terminate set at most capacity - 1 bytes are written and a
// NUL follows them; without it, at most capacity bytes and no NUL. Bytes past
// the limit are dropped. Returns the number of bytes written (NUL excluded).
int64_t Base64DecodeBuffer(const char* text, uint64_t capacity, void* output, bool terminate);
// The number of bytes Base64DecodeBuffer yields for a well-formed text.
int32_t Base64DecodedSize(const char* text);
