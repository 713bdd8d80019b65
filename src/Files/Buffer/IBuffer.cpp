/*
 * Stores typed values, strings and raw bytes in one memory block and reads them back at a moving
 * position. Typed access first aligns the position, then checks the range and converts between a
 * script value and little-endian bytes; raw access copies at the position as it stands. Writes go
 * through EnsureSize, which may replace the block through Resize, so a pointer from GetData must
 * not be kept across a write or resize. The string and int32 helpers share one scratch value, and
 * each use overwrites what the last one left there.
 */
#include "Files/Buffer/IBuffer.h"

#include "Files/Code/Code_Conversion.h"

#include <cstring>

namespace {

// Doubles from 1, so 5 gives 8, zero or a negative gives 1, and 2000 stops at 1024. The masks used
// for rounding need this power of two.
int32_t NormaliseAlignment(int32_t requested) {
    int32_t alignment = 1;
    while (alignment < requested && alignment < 1024)
        alignment <<= 1;
    return alignment;
}

// Releases the old value first, since overwriting it would lose a counted reference.
void SetNumber(RValue* value, double number) {
    value->ReleaseIfCounted();
    value->flags = 0;
    value->val = number;
    value->kind = VALUE_REAL;
}

// Shifts bytes out lowest first, so the stored order does not depend on the machine's own.
void StoreLittleEndian(uint8_t* out, uint64_t bits, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(bits & 0xFF);
        bits >>= 8;
    }
}

// Runs from the last byte down, so the first byte ends lowest: 34 12 in hex loads as 1234.
uint64_t LoadLittleEndian(const uint8_t* in, int32_t length) {
    uint64_t bits = 0;
    for (int32_t i = length - 1; i >= 0; --i)
        bits = (bits << 8) | in[i];
    return bits;
}

} // namespace

int32_t BufferTypeSize(int32_t type) {
    switch (type) {
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32:
        return 4;
    case BUFFER_F64:
    case BUFFER_U64:
        return 8;
    default:
        return 0;
    }
}

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) {
    m_alignment = NormaliseAlignment(alignment);
    m_kind = kind;
    m_size = size > 0 ? size : 0;
    // The extra alignment bytes leave room to move the start forward without losing any of the
    // size.
    m_pRaw = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(m_size) + m_alignment));
    const uintptr_t raw = reinterpret_cast<uintptr_t>(m_pRaw);
    const uintptr_t mask = static_cast<uintptr_t>(m_alignment) - 1;
    // With an address ending in 8 and alignment 16, the mask is 15, 8 rounds up to 16 and the data
    // starts 8 bytes into the block.
    m_pData = m_pRaw + (((raw + mask) & ~mask) - raw);
    m_scratch.val = 0.0;
    m_scratch.kind = VALUE_REAL;
}

// The data starts exactly at the given memory, so the alignment applies to positions and not to
// the address. The used size starts at 0 even when the memory already holds content.
IBuffer::IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns) {
    m_alignment = NormaliseAlignment(alignment);
    m_kind = kind;
    m_pRaw = static_cast<uint8_t*>(memory);
    m_pData = m_pRaw;
    m_size = memory != nullptr && size > 0 ? size : 0;
    m_ownsData = owns;
    m_scratch.val = 0.0;
    m_scratch.kind = VALUE_REAL;
}

IBuffer::IBuffer() {
    m_scratch.val = 0.0;
    m_scratch.kind = VALUE_REAL;
}

IBuffer::~IBuffer() {
    // The raw pointer is the one that was allocated; the data pointer may lie a few bytes further
    // on.
    if (m_ownsData && m_pRaw != nullptr) MEMORY_FREE(m_pRaw);
    m_pRaw = nullptr;
    m_pData = nullptr;
    m_size = 0;
    m_usedSize = 0;
    m_scratch.ReleaseIfCounted();
}

// Rounds up to the next multiple: position 5 with alignment 4 becomes 8. The sum is made in 64
// bits so that a position near INT32_MAX cannot overflow, and the result is capped there.
void IBuffer::AlignPosition() {
    const int64_t mask = m_alignment - 1;
    const int64_t aligned = (static_cast<int64_t>(m_position) + mask) & ~mask;
    m_position = aligned > INT32_MAX ? INT32_MAX : static_cast<int32_t>(aligned);
}

void IBuffer::UpdateUsedSize(int64_t end) {
    if (end > m_usedSize) m_usedSize = static_cast<int32_t>(end < m_size ? end : m_size);
}

bool IBuffer::EnsureSize(int64_t end) {
    if (end <= m_size) return true;
    if (m_kind != BUFFER_KIND_GROW || end > INT32_MAX) return false;
    // Size 10 with end 45 goes 20, 40, 80. The 64-bit size can pass INT32_MAX while doubling and
    // is then cut back to it, which still covers end.
    int64_t size = m_size > 0 ? static_cast<int64_t>(m_size) * 2 : 4;
    while (size < end)
        size *= 2;
    if (size > INT32_MAX) size = INT32_MAX;
    Resize(static_cast<int32_t>(size));
    return true;
}

// Allocates afresh because the new address may need a different shift to be aligned. Bytes beyond
// the copied ones are zero. The position is left alone, so after shrinking it may lie past the
// end.
int32_t IBuffer::Resize(int32_t newSize) {
    if (newSize < 0) newSize = 0;
    uint8_t* raw = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(newSize) + m_alignment));
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t mask = static_cast<uintptr_t>(m_alignment) - 1;
    uint8_t* data = raw + (((address + mask) & ~mask) - address);
    if (m_pData != nullptr)
        std::memcpy(data, m_pData, static_cast<size_t>(newSize < m_size ? newSize : m_size));
    if (m_ownsData && m_pRaw != nullptr) MEMORY_FREE(m_pRaw);
    m_pRaw = raw;
    m_pData = data;
    // Wrapped memory that was not owned stays with its owner; from here on the buffer uses its own
    // copy.
    m_ownsData = true;
    m_size = newSize;
    if (m_usedSize > m_size) m_usedSize = m_size;
    return m_usedSize;
}

int32_t IBuffer::Write(int32_t type, const RValue* value) {
    // The alignment step stays in effect even if the write then fails.
    AlignPosition();
    if (m_position >= m_size && m_kind != BUFFER_KIND_GROW) return -2;
    uint8_t bytes[8];
    const uint8_t* source = bytes;
    int32_t length = BufferTypeSize(type);
    switch (type) {
    case BUFFER_U32:
        StoreLittleEndian(bytes, GetArgUInt32(value, 0), 4);
        break;
    case BUFFER_S32:
        StoreLittleEndian(bytes, static_cast<uint32_t>(GetArgInt32(value, 0)), 4);
        break;
    case BUFFER_F32: {
        const float number = static_cast<float>(GetArgReal(value, 0));
        uint32_t bits;
        // Copies the bit pattern of the float, not its numeric value.
        std::memcpy(&bits, &number, sizeof(bits));
        StoreLittleEndian(bytes, bits, 4);
        break;
    }
    case BUFFER_F64: {
        const double number = GetArgReal(value, 0);
        uint64_t bits;
        std::memcpy(&bits, &number, sizeof(bits));
        StoreLittleEndian(bytes, bits, 8);
        break;
    }
    case BUFFER_U64:
        StoreLittleEndian(bytes, static_cast<uint64_t>(GetArgInt64(value, 0)), 8);
        break;
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        const char* text;
        // A string value is used directly, so a null text reaches the -1 below; other kinds are
        // converted by GetArgString.
        if ((value->kind & KIND_MASK) == VALUE_STRING)
            text = value->pString != nullptr ? value->pString->text : nullptr;
        else
            text = GetArgString(value, 0);
        if (text == nullptr) return -1;
        const size_t textLength = std::strlen(text);
        // Keeps the length plus its terminator within an int32.
        if (textLength >= INT32_MAX) return -2;
        length = static_cast<int32_t>(textLength) + (type == BUFFER_STRING ? 1 : 0);
        source = reinterpret_cast<const uint8_t*>(text);
        break;
    }
    default:
        return -1;
    }
    const int64_t end = static_cast<int64_t>(m_position) + length;
    // Must come before the copy, since growing replaces m_pData.
    if (!EnsureSize(end)) return -2;
    // The terminator of a string type is the zero byte after the text.
    std::memcpy(m_pData + m_position, source, static_cast<size_t>(length));
    m_position = static_cast<int32_t>(end);
    UpdateUsedSize(end);
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
    // Gives out a plain number before anything can fail, so every failure path leaves a valid
    // value.
    SetNumber(out, 0.0);
    AlignPosition();
    if (m_position >= m_size) {
        out->val = -3.0;
        return -1;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const uint8_t* start = m_pData + m_position;
        const size_t available = static_cast<size_t>(m_size - m_position);
        // The search is limited to the bytes left in the block, so a missing terminator cannot
        // lead it past the end.
        const void* zero = std::memchr(start, 0, available);
        const size_t n =
            zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : available;
        if (zero != nullptr) {
            CreateStringValue(out, reinterpret_cast<const char*>(start));
        } else {
            // The text runs to the end of the block: copy it to terminate it.
            char* text = static_cast<char*>(MEMORY_ALLOC(n + 1));
            std::memcpy(text, start, n);
            text[n] = 0;
            CreateStringValue(out, text);
            MEMORY_FREE(text);
        }
        out->flags = 0;
        // Three characters at position 4 give 4 + 3 + 1 = 8, with or without a terminator; in a
        // block of 7 bytes that 8 lies past the end.
        const int64_t next = static_cast<int64_t>(m_position) + static_cast<int64_t>(n) + 1;
        m_position = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
        return 0;
    }
    const int32_t length = BufferTypeSize(type);
    if (length == 0) return -1;
    if (static_cast<int64_t>(m_position) + length > m_size) {
        out->val = -3.0;
        return -1;
    }
    const uint64_t bits = LoadLittleEndian(m_pData + m_position, length);
    m_position += length;
    switch (type) {
    case BUFFER_U32:
        // Held as an int64, so values above INT32_MAX stay positive.
        out->v64 = static_cast<int64_t>(bits);
        out->kind = VALUE_INT64;
        break;
    case BUFFER_S32:
        // Clears the upper half, which the 32-bit store does not touch.
        out->v64 = 0;
        out->v32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
        out->kind = VALUE_INT32;
        break;
    case BUFFER_F32: {
        const uint32_t low = static_cast<uint32_t>(bits);
        float number;
        std::memcpy(&number, &low, sizeof(number));
        out->val = number;
        break;
    }
    case BUFFER_F64:
        std::memcpy(&out->val, &bits, sizeof(bits));
        break;
    default: // BUFFER_U64
        out->v64 = static_cast<int64_t>(bits);
        out->kind = VALUE_INT64;
        break;
    }
    return 0;
}

// Bases 0 and 1 may land past the end; typed reads then fail and a grow buffer enlarges at the
// next write. An unknown base leaves the position where it was.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    int64_t position = m_position;
    switch (base) {
    case 0:
        position = offset > 0 ? offset : 0;
        break;
    case 1:
        position = static_cast<int64_t>(m_position) + offset;
        break;
    case 2:
        // In a block of 100, offset 10 gives 90, offset 200 gives 0 and a negative offset gives
        // 100.
        position = static_cast<int64_t>(m_size) - (offset > 0 ? (offset < m_size ? offset : m_size) : 0);
        break;
    default:
        return m_position;
    }
    if (position < 0) position = 0;
    if (position > INT32_MAX) position = INT32_MAX;
    m_position = static_cast<int32_t>(position);
    return m_position;
}

int32_t IBuffer::WriteRaw(const void* source, int32_t elementSize, int32_t count) {
    if (elementSize <= 0 || count <= 0 || source == nullptr) return 0;
    int64_t total = static_cast<int64_t>(elementSize) * count;
    const int64_t end = static_cast<int64_t>(m_position) + total;
    // A fixed block of 10 at position 6 takes 4 of 8 bytes. A grow buffer also clips when the end
    // would pass INT32_MAX.
    if (!EnsureSize(end)) {
        // A fixed buffer takes what fits.
        total = m_position < m_size ? m_size - m_position : 0;
    }
    if (total <= 0) return 0;
    std::memcpy(m_pData + m_position, source, static_cast<size_t>(total));
    m_position += static_cast<int32_t>(total);
    UpdateUsedSize(m_position);
    return static_cast<int32_t>(total);
}

int32_t IBuffer::ReadRaw(void* destination, int32_t elementSize, int32_t count) {
    if (elementSize <= 0 || count <= 0 || destination == nullptr) return 0;
    int64_t total = static_cast<int64_t>(elementSize) * count;
    const int64_t remaining = GetRemaining();
    if (total > remaining) total = remaining;
    if (total <= 0) return 0;
    std::memcpy(destination, m_pData + m_position, static_cast<size_t>(total));
    m_position += static_cast<int32_t>(total);
    return static_cast<int32_t>(total);
}

int32_t IBuffer::WriteString(const char* text) {
    // A null text is written as the one-character string "\x04".
    SetStringValue(&m_scratch, text != nullptr ? text : "\x04");
    const int32_t result = Write(BUFFER_STRING, &m_scratch);
    // Drops the text at once, so the buffer does not keep a long string alive between calls.
    m_scratch.ReleaseIfCounted();
    m_scratch.v64 = 0;
    m_scratch.kind = VALUE_UNDEFINED;
    return result;
}

char* IBuffer::ReadString() {
    char* copy = nullptr;
    // The copy is made before the scratch value is released, because that release may free the
    // text.
    if (Read(BUFFER_STRING, &m_scratch) == 0 && (m_scratch.kind & KIND_MASK) == VALUE_STRING &&
        m_scratch.pString != nullptr && m_scratch.pString->text != nullptr)
        copy = DuplicateString(m_scratch.pString->text);
    m_scratch.ReleaseIfCounted();
    m_scratch.v64 = 0;
    m_scratch.kind = VALUE_UNDEFINED;
    return copy;
}

// A failed read yields the same -3 as a stored -3; TryReadInt32 tells the two apart.
int32_t IBuffer::ReadInt32() {
    Read(BUFFER_S32, &m_scratch);
    return GetArgInt32(&m_scratch, 0);
}

bool IBuffer::TryReadInt32(int32_t* value) {
    if (Read(BUFFER_S32, &m_scratch) != 0) {
        *value = 0;
        return false;
    }
    *value = GetArgInt32(&m_scratch, 0);
    return true;
}
