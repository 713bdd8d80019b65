// The byte stream behind the data-structure text format, and the value
// records written into it.
//
// CStream is a growable little-endian byte stream with one position for both
// reading and writing: a block of bytes (size = bytes allocated, for a stream
// being read the bytes that can be read), integers, 64-bit integers and
// doubles (as their IEEE 754 bits) least significant byte first, strings as
// an int32 byte length and the bytes without a terminator. Writes go at the
// position and grow the data. Reads never touch a byte past the data: past
// the end a read gives 0 and leaves the position; a value that runs past the
// end takes the bytes that are there as its low bytes (the rest read as 0)
// and moves the position past the end by the value's size. The text form of
// a stream is two upper-case hexadecimal digits per byte.
#pragma once

#include "Core/RValue.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

class CStream : public MemoryManaged {
public:
    // Position 0; data of `capacity` zero bytes when the capacity is above 0.
    explicit CStream(int32_t capacity = 0);
    // A stream that reads size bytes of data it does not own (the data must
    // outlive it; a write first copies them into data of its own).
    CStream(const uint8_t* data, int64_t size);
    // Frees the data unless the stream does not own it.
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Write 4 or 8 little-endian bytes at the position. When fewer bytes of
    // capacity remain, the capacity grows to the larger of twice the capacity
    // and position + size (the new bytes are zero).
    void WriteInteger(int32_t value);
    void WriteReal(double value);
    void WriteDouble(double value) { WriteReal(value); }
    void WriteInt64(int64_t value);
    // The int32 byte length (0 for null), then the bytes, no terminator.
    void WriteString(const char* text);
    // The count bytes at the position (grown as above); the count written:
    // 0 for no bytes, a count <= 0 or data that cannot grow.
    int32_t WriteBytes(const void* bytes, int32_t count);

    // The value at the position (see the reading rule above).
    int32_t ReadInteger();
    double ReadReal();
    double ReadDouble() { return ReadReal(); }
    int64_t ReadInt64();
    // The length (the bytes of it that remain, the rest 0), then at most
    // that many of the remaining bytes into a new NUL-terminated text from the
    // memory manager that the caller frees; null for a length <= 0. A
    // length larger than the data left never allocates more than is there.
    void ReadString(char** text);
    // Copies up to count of the remaining bytes to destination; the count
    // copied (0 for a null destination or count <= 0).
    int32_t ReadBytes(void* destination, int32_t count);

    // Moves the position: base 0 to offset, 1 by offset, 2 to size + offset;
    // any other base leaves it. A position below 0 becomes 0. The position.
    int32_t Seek(int64_t offset, int32_t base);
    int32_t GetSize() const { return static_cast<int32_t>(m_capacity); }

    // A new NUL-terminated text (memory manager; the caller frees it) of two
    // upper-case hexadecimal digits per byte written so far (0 to position -
    // 1); null when nothing was written.
    void WriteToHexString(char** text) const;
    // Replaces the contents by the bytes the text spells as pairs of
    // hexadecimal digits (either case), up to the first character that is not
    // a digit or a lone last digit. The capacity becomes that byte count and
    // the position 0. A null or empty text leaves the stream unchanged.
    void ReadFromHexString(const char* text);

    // zlib-inflates the bytes from the position to the end (the position
    // moves past what was taken, in chunks of 16 KB) and appends the output
    // at the destination's position. 0 at the end of the zlib stream; a
    // negative zlib code for bad data (-3 also for data that stops before the
    // end of the zlib stream), -1 when the destination cannot grow.
    int32_t Inflate(CStream* destination);

    int64_t GetCapacity() const { return m_capacity; }
    int64_t GetPosition() const { return m_position; }
    void SetPosition(int64_t position) {
        m_position = position < 0 ? 0 : (position > m_capacity ? m_capacity : position);
    }
    // Bytes between the position and the end of the data.
    int64_t GetRemaining() const { return m_position < m_capacity ? m_capacity - m_position : 0; }
    const uint8_t* GetData() const { return m_data; }

private:
    // Room for `size` bytes at the position; false, with the stream as it
    // was, when the memory is not there (reported as out of memory).
    bool Reserve(int64_t size);
    // The little-endian value of size bytes at the position (see the reading
    // rule).
    uint64_t ReadLittleEndian(int32_t size);

    bool m_ownsData = true;
    int64_t m_capacity = 0;
    int64_t m_position = 0;
    uint8_t* m_data = nullptr;
};

// A new stream holding the inflated data of a source: a u32 length L at the
// source's position, then L bytes of zlib data (the source moves past them);
// L = 0 inflates the whole source from its first byte (the source moves to
// its end). The result is at position 0; its size is its allocated size,
// which may be larger than the data inflated (the rest is zero). Null, and
// nothing made, when the data does not inflate. Logs "ZDecompressStream %d"
// and "Done ZDecompressStream".
CStream* ZDecompressStream(CStream* source);

// The layout of the value records of one stream: chosen by the last digit of
// the stream's marker (x03 current, x02, x01) or, for the readers that take
// it, by the caller's legacy flag.
enum DsValueLayout : int32_t {
    DS_LAYOUT_CURRENT = 3,
    DS_LAYOUT_LEGACY = 0,
    DS_LAYOUT_V1 = 1,
    DS_LAYOUT_V2 = 2,
};

// The markers (first word of a stream): kind x 100 + version; writers always
// use version 3, readers accept 1 to 3.
inline constexpr int32_t kDsStackMarker = 100;
inline constexpr int32_t kDsQueueMarker = 200;
inline constexpr int32_t kDsListMarker = 300;
inline constexpr int32_t kDsMapMarker = 400;
inline constexpr int32_t kDsPriorityMarker = 500;
inline constexpr int32_t kDsGridMarker = 600;
inline constexpr int32_t kDsTextVersion = 3;

// Arrays nested deeper than this are written and read as undefined, so a
// self-containing array or a hostile text cannot exhaust the stack.
inline constexpr int kMaxDsValueDepth = 256;

// Writes one value record in the current layout: the kind (low 24 bits),
// then the payload of numbers, strings, arrays (recursively), pointers,
// int32, int64, bools and references. Other kinds are written as the bare
// kind with "Attempting to WriteValue for unsupported type %d\n" on the debug
// console. A pointer's address is not disclosed: its payload is written as 0.
void WriteDsValue(CStream* stream, const RValue* value);

// Reads one value record into out (released first). Kinds without a rule in
// the layout read as undefined ("Attempting to ReadValue for unsupported type
// %d\n" for the current and x02 layouts); a pointer never reads back as one.
// Returns false when the record is malformed beyond truncation (an array
// count larger than the data left, or nesting deeper than kMaxDsValueDepth):
// out is then undefined and the stream is left at its end.
bool ReadDsValue(RValue* out, CStream* stream, DsValueLayout layout);

// The smallest number of bytes a value record of the layout can take, used to
// refuse counts read from a text that the remaining data cannot hold.
inline int64_t DsMinRecordSize(DsValueLayout layout) {
    return layout == DS_LAYOUT_LEGACY ? 16 : 4;
}

// The marker's layout when it is one of the three markers of `base`
// (kDsListMarker ...), else -1.
inline int32_t DsMarkerVersion(int32_t marker, int32_t base) {
    const int32_t version = marker - base;
    return version >= 1 && version <= kDsTextVersion ? version : -1;
}
