// The binary buffer: a block of bytes with a seek position, a used size (the
// high-water mark of writes) and an alignment. A fixed buffer refuses writes
// and reads past its end; a grow buffer enlarges its block when a write goes
// past the end.
//
// Typed writes and reads move one value at the seek position in a buffer data
// type, little-endian. Every access is bounded by the buffer's size: a read
// that does not fit fails and touches no byte outside the block. The data
// type numbers and the value-stream interface (what the script runtime's
// value records write through) belong to the runtime: Code_ValueStream.h.
#pragma once

#include "Files/Code/Code_ValueStream.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

// Buffer kinds.
inline constexpr int32_t BUFFER_KIND_FIXED = 0;
inline constexpr int32_t BUFFER_KIND_GROW = 1;

// Bytes of a fixed-size data type; 0 for the string types and unknown types.
int32_t BufferTypeSize(int32_t type);

class IBuffer : public MemoryManaged, public IValueStream {
public:
    // A zero-filled block of size bytes. The alignment is raised to a power
    // of two between 1 and 1,024.
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    // Wraps existing memory (nothing copied); freed with the buffer when owns
    // is set (the memory must then come from the memory manager).
    IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns);
    // An empty grow buffer.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes value in the data type at the (aligned) position and advances.
    // 0 done, -1 unknown type or no string, -2 does not fit. A value of the
    // wrong kind raises the conversion's runtime error.
    int32_t Write(int32_t type, const RValue* value) override;
    // Reads a value of the data type at the (aligned) position and advances;
    // out is released first. 0 done; -1 failed (out the number -3 when the
    // value lies past the end, else the number 0). A string read takes the
    // bytes up to the first zero byte (or to the end of the block) and moves
    // the position past the terminator, even when there was none: a position
    // beyond the size afterwards means the terminator was missing.
    int32_t Read(int32_t type, RValue* out) override;
    // Moves the position: base 0 from the start, 1 relative, 2 back from the
    // end. Negative results become 0. Returns the new position.
    virtual int32_t Seek(int32_t base, int32_t offset);

    // fwrite-style: copies elementSize x count bytes at the position (a grow
    // buffer enlarges, a fixed one clips) and advances. Bytes written.
    int32_t WriteRaw(const void* source, int32_t elementSize, int32_t count);
    // fread-style: copies up to elementSize x count bytes from the position,
    // clipped at the end, and advances. Bytes read.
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
    // Sets the size (grow and shrink); the used size is clipped. The used
    // size afterwards.
    int32_t Resize(int32_t newSize);

    uint8_t* GetData() const { return m_pData; }
    int32_t GetSize() const { return m_size; }
    int32_t GetUsedSize() const { return m_usedSize; }
    int32_t GetPosition() const { return m_position; }
    int32_t GetAlignment() const { return m_alignment; }
    int32_t GetKind() const { return m_kind; }
    // Bytes from the position to the end of the block (0 past the end).
    int32_t GetRemaining() const { return m_position < m_size ? m_size - m_position : 0; }

    // The value-stream view that the script runtime's value records use.
    int32_t StreamWriteString(const char* text) override { return WriteString(text); }
    bool StreamReadInt32(int32_t* value) override { return TryReadInt32(value); }
    int32_t StreamPosition() const override { return GetPosition(); }
    int32_t StreamSize() const override { return GetSize(); }
    int32_t StreamRemaining() const override { return GetRemaining(); }

protected:
    void AlignPosition();
    void UpdateUsedSize(int64_t end);
    // Makes room for end bytes: a grow buffer doubles its size until end
    // fits (4, 8, 16 ... from 0). False when the buffer cannot hold end.
    bool EnsureSize(int64_t end);

    uint8_t* m_pRaw = nullptr;
    uint8_t* m_pData = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_kind = BUFFER_KIND_GROW;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;
    RValue m_scratch;
    bool m_ownsData = true;
};
