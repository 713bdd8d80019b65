// The binary buffer: a block of bytes with a seek position, a used size (the
// high-water mark of writes), an alignment and a kind that decides what
// happens at the end of the block. This is the buffer area's interface; the
// buffer built-ins, file handles, save games, the network and debug code and
// the script runtime's value records all carry their bytes in it.
//
// Kinds: a fixed buffer (and a vertex-data buffer, which behaves the same)
// refuses writes and reads past its end; a grow buffer enlarges its block
// when a write goes past the end (doubling, so appends cost amortised
// constant time); a wrap buffer wraps positions round to the start; a fast
// buffer is fixed and takes typed access of unsigned bytes only.
//
// Typed writes and reads move one value at the seek position in a buffer
// data type, little-endian, after rounding the position up to the
// alignment. In a wrap buffer the alignment grid is kept relative to the
// logical stream: the wrap phase (0 .. alignment - 1) is where the stream
// restarts in the grid each time it wraps.
//
// What always holds: 0 <= used size <= size; every access is bounded by the
// size, so no operation touches a byte outside the block; the used size only
// grows except through Resize to a smaller size. Operations report through
// results (-1 bad type or nothing to write, -2 does not fit, -4 a fast
// buffer given another type than u8); only the value conversions raise
// script errors. A wrap buffer of size 0 holds nothing: every typed access
// fails at once.
#pragma once

#include "Base/HalfFloat.h"
#include "Core/RValue.h"
#include "Core/ValueStream.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

// Buffer kinds (what scripts pass).
inline constexpr int32_t BUFFER_KIND_FIXED = 0;
inline constexpr int32_t BUFFER_KIND_GROW = 1;
inline constexpr int32_t BUFFER_KIND_WRAP = 2;
inline constexpr int32_t BUFFER_KIND_FAST = 3;
inline constexpr int32_t BUFFER_KIND_VBUFFER = 4;

// The data types besides those of the value stream (Core/ValueStream.h).
inline constexpr int32_t BUFFER_U8 = 1;
inline constexpr int32_t BUFFER_S8 = 2;
inline constexpr int32_t BUFFER_U16 = 3;
inline constexpr int32_t BUFFER_S16 = 4;
inline constexpr int32_t BUFFER_F16 = 7;
inline constexpr int32_t BUFFER_BOOL = 10;

// Bytes of a fixed-size data type; 0 for the string types and unknown types.
inline constexpr int8_t kBufferTypeSizes[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
inline int32_t BufferTypeSize(int32_t type) {
    return static_cast<uint32_t>(type) < 14 ? kBufferTypeSizes[type] : 0;
}

class IBuffer : public MemoryManaged, public IValueStream {
public:
    // A zero-filled block of size bytes. The alignment is raised to a power
    // of two between 1 and 1,024.
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    // Wraps existing memory (nothing copied); freed with the buffer when owns
    // is set (the memory must then come from the memory manager).
    IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns);
    // An empty grow buffer, sized by what is loaded or decoded into it.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes value in the data type at the aligned position and advances.
    // 0 done, -1 unknown type or no string, -2 does not fit (also a grow
    // buffer that would pass 2^31 - 1 bytes). A value of the wrong kind
    // raises the conversion's runtime error.
    int32_t Write(int32_t type, const RValue* value) override;
    // Reads a value at the aligned position and advances. 0 done; -1 failed
    // (out the number -3 when the value lies past the end, else 0). A string
    // read takes the bytes up to the first zero byte (or the end of the
    // block) and moves past the terminator, even when there was none.
    int32_t Read(int32_t type, RValue* out) override;
    // The value at offset, without alignment or a position change; out is
    // left as it was for an offset outside the block.
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    // Stores the value at offset, without alignment or a position change and
    // never growing; nothing for an offset outside the block.
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);
    // Copies count bytes at the position as u8 data (type other than u8: -4)
    // and advances; a grow buffer enlarges to at least twice its size, any
    // other kind refuses a block that does not fit (-2).
    int32_t WriteBlock(int32_t type, const void* bytes, int32_t count);
    // Moves the position: base 0 from the start, 1 relative, 2 back from the
    // end of the block. Returns the new position.
    int32_t Seek(int32_t base, int32_t offset);

    // Writes the used bytes [offset, offset + size) to a save-area file
    // (size < 0: to the end of the used bytes). False when it was not written.
    // Save and Load are defined with the save area (Storage/BufferFiles.cpp).
    bool Save(const char* fileName, int32_t offset, int32_t size);
    // Reads size bytes from sourceOffset of a save-area file, else a bundle
    // file (size < 0: all), into the buffer at destinationOffset under the
    // buffer's rules. False when no such file could be read (names of http
    // and https addresses are never files).
    bool Load(const char* fileName, int32_t sourceOffset, int32_t size, int32_t destinationOffset);

    // Base64 text of the used bytes of the range, as a string in out.
    void Base64Encode(RValue* out, int32_t offset, int32_t size);
    // Decodes text into the buffer at offset (size bytes, -1 all); false for
    // a null text or one that decodes to nothing.
    bool Base64Decode(const char* text, int32_t offset, int32_t size);
    // Digests of a range of the block (not only the used bytes; size < 0: to
    // the end). In a wrap buffer the range may run round the end, as many
    // times as it asks. MD5 leaves out untouched for a buffer of size 0.
    void MD5(RValue* out, int32_t offset, int32_t size);
    void SHA1(RValue* out, int32_t offset, int32_t size);
    void CRC32(RValue* out, int32_t offset, int32_t size);

    // Sets the size (a negative size changes nothing); a position past the
    // new end goes to 0. The used size afterwards.
    int32_t Resize(int32_t newSize);
    // Copies size bytes from sourceOffset into destination at
    // destinationOffset under the destination's kind.
    void CopyTo(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset);
    // Fills size bytes from offset with copies of the value: every stride
    // bytes when stride > 0, else on the alignment grid; the gaps become 0
    // when zeroGaps is set. An empty value fills nothing.
    void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps);
    // A zlib stream (default level) of the used bytes of the range, in a new
    // memory-manager block; null for an empty range or when zlib fails.
    uint8_t* Compress(int32_t offset, int32_t size, int32_t* compressedSize);
    // The bytes of the zlib stream held in the used bytes, in a new block
    // (it may be larger than *size); null, with a console line, when the
    // bytes are no complete stream or inflate to 2^31 bytes or more.
    uint8_t* Decompress(int32_t* size);

    // fwrite-style: copies elementSize x count bytes at the position (a grow
    // buffer enlarges to exactly what it needs, a wrap buffer wraps, a fixed
    // one clips) and advances. Bytes written.
    int32_t WriteRaw(const void* source, int32_t elementSize, int32_t count);
    // fread-style: copies up to elementSize x count bytes from the position
    // (clipped at the end, or wrapping) and advances. Bytes read.
    int32_t ReadRaw(void* destination, int32_t elementSize, int32_t count);
    // Writes text as a string through the scratch value. A null text is
    // written as the one-character string "\x04". The Write result.
    int32_t WriteString(const char* text);
    // Reads a string through the scratch value: a copy from the memory
    // manager (the caller frees it), or null when the read failed.
    char* ReadString();
    // Reads a signed 32-bit value through the scratch value (the int32
    // argument conversion of what was read, -3 past the end).
    int32_t ReadInt32();
    // As ReadInt32, but false when the read failed (value then 0).
    bool TryReadInt32(int32_t* value);
    // used size = min(max(used size, end), size).
    void UpdateUsedSize(int64_t end) {
        if (end > m_usedSize) m_usedSize = static_cast<int32_t>(end < m_size ? end : m_size);
    }

    uint8_t* GetData() const { return m_pData; }
    int32_t GetSize() const { return m_size; }
    int32_t GetUsedSize() const { return m_usedSize; }
    int32_t GetPosition() const { return m_position; }
    int32_t GetAlignment() const { return m_alignment; }
    int32_t GetKind() const { return m_kind; }
    int32_t GetWrapPhase() const { return m_phase; }
    // Bytes from the position to the end of the block (0 past the end).
    int32_t GetRemaining() const { return m_position < m_size ? m_size - m_position : 0; }
    // Pending asynchronous loads that refer to the buffer; it is not deleted
    // while there are any.
    int32_t m_inUseCount = 0;

    // The value-stream view that the script runtime's value records use.
    int32_t StreamWriteString(const char* text) override { return WriteString(text); }
    bool StreamReadInt32(int32_t* value) override { return TryReadInt32(value); }
    int32_t StreamPosition() const override { return GetPosition(); }
    int32_t StreamSize() const override { return GetSize(); }
    int32_t StreamRemaining() const override { return GetRemaining(); }

protected:
    // Rounds the position up on the alignment grid (shifted by the phase)
    // and, in a wrap buffer, brings it back inside the block.
    void AlignPosition() {
        if (m_alignment > 1 || m_kind == BUFFER_KIND_WRAP) AlignPositionSlow();
    }
    void AlignPositionSlow();
    // Reduces a non-negative offset of a wrap buffer into [0, size), moving
    // the phase as the stream does; size must be above 0.
    int64_t WrapPosition(int64_t position);
    // Write and Read past the end, of strings and of bad types (kept out of
    // line so the common case stays small).
    [[gnu::noinline]] int32_t WriteOutsideFastPath(int32_t type, const RValue* value);
    [[gnu::noinline]] int32_t ReadOutsideFastPath(int32_t type, RValue* out);
    // Enlarges a grow buffer (size x 2, x 4 ... from 4) until end fits.
    bool GrowToHold(int64_t end);
    // Calls visit(bytes, count) over the range of a digest, in pieces.
    template <typename Visit>
    bool VisitDigestRange(int32_t offset, int32_t size, Visit visit);

    uint8_t* m_pRaw = nullptr;
    uint8_t* m_pData = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_kind = BUFFER_KIND_GROW;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;
    int32_t m_phase = 0;
    RValue m_scratch;
    bool m_ownsData = true;
};

// The buffer of kinds 0, 1, 2 and 4.
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
};

// Kind 3: fixed size, typed access of u8 only, without alignment; reads
// give the byte as a real.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    int32_t Write(int32_t type, const RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// The used-byte range rule of save, base64 and compression: offset clamped
// into the used bytes, size < 0 meaning to their end, clipped to them.
void BufferUsedRange(int32_t used, int32_t* offset, int32_t* size);

// Copies count bytes (count < 0: all) of a memory block from sourceOffset
// into the buffer at destinationOffset: a grow buffer given grow enlarges to
// exactly what it needs, wrapDestination wraps round the buffer's end, else
// the copy is clipped at it; wrapSource wraps round the block's end, else
// the source range is clipped. The destination offset just past the copy
// (after wrapping), or -1 when nothing could be copied. The position stays.
int32_t CopyMemoryToBuffer(IBuffer* buffer, const void* source, int32_t sourceLength, int32_t sourceOffset,
                           int32_t count, int32_t destinationOffset, bool grow, bool wrapDestination,
                           bool wrapSource);
// The same clipping and wrapping between two plain memory blocks.
int32_t CopyBufferToMemory(void* destination, int32_t destinationLength, const void* source,
                           int32_t sourceLength, int32_t sourceOffset, int32_t count,
                           int32_t destinationOffset, bool wrapDestination, bool wrapSource);
