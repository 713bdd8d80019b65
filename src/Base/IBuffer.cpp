// Buffer operations. Typed accesses take a fast path of one bounds check and
// one small copy when the value lies inside the block; only a value that
// crosses the end of a wrap buffer is moved byte by byte. Positions are
// computed in 64 bits, so no offset or size a script passes wraps through
// int32 on the way to a bounds check.
#include "Base/IBuffer.h"

#include "Base/Digest.h"
#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Platform/Console.h"

#include <zlib.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Rounds the request up to a power of two from 1 to 1024: 5 gives 8, 0 gives 1 and 3000 gives
// 1024. The mask arithmetic in AlignedData, AlignPositionSlow and Fill holds only for powers of
// two.
int32_t NormaliseAlignment(int32_t requested) {
    int32_t alignment = 1;
    while (alignment < requested && alignment < 1024)
        alignment <<= 1;
    return alignment;
}

// Releases what the value held before overwriting it, so a caller may pass one that still owns a
// string.
void SetNumber(RValue* value, double number) {
    value->ReleaseIfCounted();
    value->flags = 0;
    value->val = number;
    value->kind = VALUE_REAL;
}

// Moves the pointer up to the next multiple of alignment, by at most alignment - 1 bytes: 0x1003
// with alignment 8 becomes 0x1008. The allocations that use it ask for alignment extra bytes, so
// the block still fits.
uint8_t* AlignedData(uint8_t* raw, int32_t alignment) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
    return raw + (((address + mask) & ~mask) - address);
}

// The % operator keeps the sign of the value: -3 % 10 is -3, which becomes 7 here. modulus must be
// above 0.
int64_t PositiveModulo(int64_t value, int64_t modulus) {
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// StoreBits and LoadBits copy the low bytes of an integer with memcpy, and those come first in
// memory only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "buffers store values in host order");

// Stores the low length bytes of bits (1, 2, 4 or 8): fixed-size copies, so
// the compiler makes each one a single store.
inline void StoreBits(uint8_t* out, uint64_t bits, int32_t length) {
    switch (length) {
    case 1:
        *out = static_cast<uint8_t>(bits);
        break;
    case 2: {
        const uint16_t half = static_cast<uint16_t>(bits);
        std::memcpy(out, &half, 2);
        break;
    }
    case 4: {
        const uint32_t word = static_cast<uint32_t>(bits);
        std::memcpy(out, &word, 4);
        break;
    }
    default:
        std::memcpy(out, &bits, 8);
        break;
    }
}

// The result is zero-extended; DecodeValue puts the sign back for the signed types. memcpy is used
// because the address need not be aligned for the wider type.
inline uint64_t LoadBits(const uint8_t* in, int32_t length) {
    switch (length) {
    case 1:
        return *in;
    case 2: {
        uint16_t half;
        std::memcpy(&half, in, 2);
        return half;
    }
    case 4: {
        uint32_t word;
        std::memcpy(&word, in, 4);
        return word;
    }
    default: {
        uint64_t bits;
        std::memcpy(&bits, in, 8);
        return bits;
    }
    }
}

// The stored bits of a value of a fixed-size type (BufferTypeSize(type) is
// not 0). With fillForm the 16- and 32-bit integer types are converted with
// the int32 reader (the fill's rule).
inline uint64_t NumberBits(int32_t type, const RValue* value, bool fillForm) {
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_S16:
    case BUFFER_S32:
        // StoreBits later keeps just the low bytes of this, so values are cut and not clamped: 300
        // stored as a u8 becomes 44, and -1 as an s8 becomes 0xFF.
        return static_cast<uint32_t>(GetArgInt32(value, 0));
    case BUFFER_U16:
    case BUFFER_U32:
        return fillForm ? static_cast<uint32_t>(GetArgInt32(value, 0)) : GetArgUInt32(value, 0);
    case BUFFER_F16:
        return FloatToHalf(GetArgReal(value, 0));
    case BUFFER_F32: {
        const float number = static_cast<float>(GetArgReal(value, 0));
        uint32_t word;
        std::memcpy(&word, &number, sizeof(word));
        return word;
    }
    case BUFFER_F64: {
        const double number = GetArgReal(value, 0);
        uint64_t bits;
        std::memcpy(&bits, &number, sizeof(bits));
        return bits;
    }
    case BUFFER_BOOL:
        return GetArgBool(value, 0) ? 1 : 0;
    default: // BUFFER_U64
        return static_cast<uint64_t>(GetArgInt64(value, 0));
    }
}

// The bytes a value is stored as: up to 8 in `bytes`, or the text of a
// string type (with its zero byte for buffer_string).
struct EncodedValue {
    uint8_t bytes[8];
    // Points into this same object unless EncodeValue redirects it to a text. A copied
    // EncodedValue would still point at the original's bytes, and a text is borrowed, so it must
    // be used before the value it came from changes.
    const uint8_t* data = bytes;
    int64_t length = 0;
};

// Converts the value for a data type. False for an unknown type or a string
// type whose value gives no text. With fillForm the 16- and 32-bit integer
// types are converted with the int32 reader (the fill's rule).
bool EncodeValue(int32_t type, const RValue* value, bool fillForm, EncodedValue* out) {
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const char* text;
        if ((value->kind & KIND_MASK) == VALUE_STRING)
            text = value->pString != nullptr ? value->pString->text : nullptr;
        else
            text = GetArgString(value, 0);
        if (text == nullptr) return false;
        // The terminator of buffer_string is the zero byte after the text.
        out->data = reinterpret_cast<const uint8_t*>(text);
        // The text "abc" has length 4 as buffer_string and 3 as buffer_text.
        out->length = static_cast<int64_t>(std::strlen(text)) + (type == BUFFER_STRING ? 1 : 0);
        return true;
    }
    out->length = BufferTypeSize(type);
    // A size of 0 marks a type that BufferTypeSize does not know; the string types were dealt with
    // above.
    if (out->length == 0) return false;
    StoreBits(out->bytes, NumberBits(type, value, fillForm), static_cast<int32_t>(out->length));
    return true;
}

// The value of a fixed-size type from its stored bits.
inline void DecodeValue(int32_t type, uint64_t bits, RValue* out) {
    out->flags = 0;
    switch (type) {
    case BUFFER_U8:
    case BUFFER_BOOL:
    case BUFFER_U16:
        out->v64 = 0;
        out->v32 = static_cast<int32_t>(bits);
        out->kind = VALUE_INT32;
        break;
    case BUFFER_S8:
        out->v64 = 0;
        // The narrowing cast restores the sign: a stored 0xFF arrives as 255 and comes out as -1.
        out->v32 = static_cast<int8_t>(bits);
        out->kind = VALUE_INT32;
        break;
    case BUFFER_S16:
        out->v64 = 0;
        out->v32 = static_cast<int16_t>(bits);
        out->kind = VALUE_INT32;
        break;
    case BUFFER_S32:
        out->v64 = 0;
        out->v32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
        out->kind = VALUE_INT32;
        break;
    case BUFFER_U32:
    case BUFFER_U64:
        // A u32 above 2,147,483,647 would not fit VALUE_INT32, so both types use the 64-bit kind.
        // A u64 of 2^63 or more comes out negative.
        out->v64 = static_cast<int64_t>(bits);
        out->kind = VALUE_INT64;
        break;
    case BUFFER_F16:
        out->val = HalfToFloat(static_cast<uint16_t>(bits));
        out->kind = VALUE_REAL;
        break;
    case BUFFER_F32: {
        const uint32_t word = static_cast<uint32_t>(bits);
        float number;
        std::memcpy(&number, &word, sizeof(number));
        out->val = number;
        out->kind = VALUE_REAL;
        break;
    }
    default: // BUFFER_F64
        std::memcpy(&out->val, &bits, sizeof(bits));
        out->kind = VALUE_REAL;
        break;
    }
}

// A string value of the bytes at start up to the first zero byte within
// available bytes (all of them when there is none); the count in *length.
void ReadTextValue(const uint8_t* start, int64_t available, RValue* out, int64_t* length) {
    // The search is bounded by the bytes available, so a text without a terminator is not followed
    // past the block. With a terminator the bytes can be handed over where they lie.
    const void* zero = available > 0 ? std::memchr(start, 0, static_cast<size_t>(available)) : nullptr;
    const int64_t n = zero != nullptr ? static_cast<const uint8_t*>(zero) - start : available;
    out->ReleaseIfCounted();
    if (zero != nullptr) {
        CreateStringValue(out, reinterpret_cast<const char*>(start));
    } else {
        // The text runs to the end of the block: copy it to terminate it.
        char* text = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(n) + 1));
        if (n > 0) std::memcpy(text, start, static_cast<size_t>(n));
        text[n] = 0;
        CreateStringValue(out, text);
        MEMORY_FREE(text);
    }
    out->flags = 0;
    *length = n;
}

// Copies count bytes between plain blocks under the copy rules (see
// CopyMemoryToBuffer), raising the buffer's used size when one is given.
int32_t CopyPieces(uint8_t* destination, int32_t destinationSize, int64_t destinationOffset,
                   bool wrapDestination, const uint8_t* source, int32_t sourceLength, int64_t sourceOffset,
                   bool wrapSource, int64_t count, IBuffer* buffer) {
    // A wrap source can give more bytes than it holds, so its count is not clipped. Otherwise the
    // start is clamped into the source and the count cut to what follows: with a length of 10, an
    // offset of 12 becomes 9 and at most one byte is copied. sourceLength must be at least 1,
    // which the callers ensure.
    if (wrapSource) {
        sourceOffset = PositiveModulo(sourceOffset, sourceLength);
    } else {
        if (sourceOffset > sourceLength - 1) sourceOffset = sourceLength - 1;
        if (sourceOffset < 0) sourceOffset = 0;
        if (count > sourceLength - sourceOffset) count = sourceLength - sourceOffset;
    }
    // Must come before the modulo below, which would divide by zero for an empty destination.
    if (destinationSize <= 0) return -1;
    if (wrapDestination) {
        destinationOffset = PositiveModulo(destinationOffset, destinationSize);
    } else {
        if (destinationOffset < 0) destinationOffset = 0;
        if (destinationOffset >= destinationSize) return -1;
        if (count > destinationSize - destinationOffset) count = destinationSize - destinationOffset;
    }
    // Each pass copies up to the nearest of three limits: the count left, the end of the
    // destination and the end of the source. Copying 8 bytes to offset 7 of a 10-byte wrap block,
    // from a source that holds them in one run, takes pieces of 3 and 5 and returns 5.
    while (count > 0) {
        int64_t piece = count;
        if (piece > destinationSize - destinationOffset) piece = destinationSize - destinationOffset;
        if (piece > sourceLength - sourceOffset) piece = sourceLength - sourceOffset;
        // memmove, because the two ranges can overlap when they lie in the same block.
        std::memmove(destination + destinationOffset, source + sourceOffset, static_cast<size_t>(piece));
        destinationOffset += piece;
        sourceOffset += piece;
        count -= piece;
        // Done before the offset goes back to 0, so a copy that reaches the end of a wrap buffer
        // counts all of it as used.
        if (buffer != nullptr) buffer->UpdateUsedSize(destinationOffset);
        if (wrapDestination && destinationOffset == destinationSize) destinationOffset = 0;
        if (sourceOffset == sourceLength) sourceOffset = 0;
    }
    // The offset after the last byte copied, which WriteRaw stores as its new cursor. A wrap copy
    // that stops exactly at the end gives 0.
    return static_cast<int32_t>(destinationOffset);
}

} // namespace

// Clamps an offset and a size into the used bytes, in place. A negative size asks for everything,
// and an offset past the end moves back to the last used byte: with 10 bytes used, offset 12 and
// size -1 become 9 and 1. With nothing used both become 0.
void BufferUsedRange(int32_t used, int32_t* offset, int32_t* size) {
    int64_t start = *offset;
    if (start > used - 1) start = used - 1;
    if (start < 0) start = 0;
    int64_t count = *size < 0 ? used : *size;
    if (count > used - start) count = used - start;
    if (count < 0) count = 0;
    *offset = static_cast<int32_t>(start);
    *size = static_cast<int32_t>(count);
}

uint16_t FloatToHalf(double value) {
    const float narrowed = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &narrowed, sizeof(bits));
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) return static_cast<uint16_t>(sign | (mantissa != 0 ? 0x7E00u : 0x7C00u));
    // Changes the exponent bias from 127 to 15: 1.0 has the float exponent 127, which becomes 15
    // and gives 0x3C00.
    const int32_t halfExponent = exponent - 127 + 15;
    if (halfExponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    if (halfExponent <= 0) {
        // Subnormal: the 24-bit significand shifted down, truncated.
        const int32_t shift = 14 - halfExponent;
        // Values too small for any half bit keep just their sign; the test also holds the shift
        // below 32, where it would be undefined. 2^-15 has a half exponent of 0 and a shift of 14,
        // which gives 0x0200.
        if (exponent == 0 || shift > 24) return sign;
        return static_cast<uint16_t>(sign | ((mantissa | 0x800000u) >> shift));
    }
    // Drops the low 13 mantissa bits; the highest of them, 0x1000, decides the rounding below.
    uint32_t half = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    // Half up: a carry out of the mantissa moves into the exponent, up to
    // infinity (0x7C00) from 65,520 on.
    if ((mantissa & 0x1000u) != 0) ++half;
    return static_cast<uint16_t>(sign | half);
}

float HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13); // infinity or NaN
    } else if (exponent != 0) {
        // 112 is 127 - 15, the difference between the two biases: the exponent 15 of 0x3C00
        // becomes 127, which is 1.0.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign; // signed zero
    } else {
        // Subnormal: normalise the mantissa.
        uint32_t shift = 0;
        // Shifts until the leading one reaches bit 10, where it becomes the implicit bit and is
        // masked off. 0x0001 takes 10 shifts, and the exponent 113 - 10 = 103 stands for 2^-24.
        // The loop ends because the mantissa is not 0 here.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | ((113u - shift) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) {
    m_alignment = NormaliseAlignment(alignment);
    m_kind = kind;
    m_size = size > 0 ? size : 0;
    // The extra m_alignment bytes give AlignedData room to move the start up. m_pRaw keeps the
    // allocator's own address, since that is the one to free.
    m_pRaw = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(m_size) + m_alignment));
    m_pData = AlignedData(m_pRaw, m_alignment);
    m_scratch.val = 0.0;
    m_scratch.kind = VALUE_REAL;
}

// Uses the given block where it lies, without moving m_pData to the alignment. With owns set, the
// destructor or Resize frees it through MEMORY_FREE, so it must come from the matching allocator;
// otherwise the caller must keep it alive while the buffer uses it. A null block gives size 0.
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
    if (m_ownsData && m_pRaw != nullptr) MEMORY_FREE(m_pRaw);
    m_pRaw = nullptr;
    m_pData = nullptr;
    m_size = 0;
    m_usedSize = 0;
    m_scratch.ReleaseIfCounted();
}

// Takes a position at or past the end back into a wrap buffer and moves m_phase, so that position
// plus phase keeps the remainder the unwrapped position had. With size 10, alignment 4 and phase
// 0, position 12 becomes 2 with phase 2: their sum is a multiple of 4, as 12 was. m_size must not
// be 0.
int64_t IBuffer::WrapPosition(int64_t position) {
    if (position < m_size) return position;
    const int64_t turns = position / m_size;
    // Both factors are reduced by the alignment, which is at most 1024, so the product stays small
    // however many turns there were.
    m_phase = static_cast<int32_t>((m_phase + (turns % m_alignment) * (m_size % m_alignment)) % m_alignment);
    return position - turns * m_size;
}

// Rounds up the cursor plus the phase and then takes the phase off again: with alignment 4, phase
// 2 and cursor 3, the sum 5 rounds to 8 and the cursor becomes 6. In a wrap buffer the rounded
// position may pass the end and is then brought round.
void IBuffer::AlignPositionSlow() {
    const int64_t mask = m_alignment - 1;
    int64_t position = ((static_cast<int64_t>(m_position) + m_phase + mask) & ~mask) - m_phase;
    if (m_kind == BUFFER_KIND_WRAP && m_size > 0) position = WrapPosition(position);
    m_position = position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

// Doubles the size until end fits, so a run of small writes seldom reallocates: size 10 and end 45
// go through 20 and 40 to 80, and an empty buffer starts from 4. An end beyond int32 fails with
// nothing changed; a doubled size beyond it is capped, which still holds end.
bool IBuffer::GrowToHold(int64_t end) {
    if (end > INT32_MAX) return false;
    int64_t size = m_size > 0 ? static_cast<int64_t>(m_size) * 2 : 4;
    while (size < end)
        size *= 2;
    Resize(static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size));
    return true;
}

// Moves the contents to a new zeroed block and gives the used size; a negative size changes
// nothing. A borrowed block is left to its owner, and the buffer owns its storage from then on. A
// pointer into the old block no longer refers to the buffer's data.
int32_t IBuffer::Resize(int32_t newSize) {
    if (newSize < 0) return m_usedSize;
    uint8_t* raw = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(newSize) + m_alignment));
    uint8_t* data = AlignedData(raw, m_alignment);
    if (m_pData != nullptr)
        std::memcpy(data, m_pData, static_cast<size_t>(newSize < m_size ? newSize : m_size));
    if (m_ownsData && m_pRaw != nullptr) MEMORY_FREE(m_pRaw);
    m_pRaw = raw;
    m_pData = data;
    m_ownsData = true;
    m_size = newSize;
    // A cursor outside the new block goes back to the start, and so does one exactly at its end:
    // shrinking to 8 bytes with the cursor at 8 gives 0.
    if (m_position >= m_size) {
        m_position = 0;
        m_phase = 0;
    }
    if (m_usedSize > m_size) m_usedSize = m_size;
    UpdateUsedSize(m_position);
    return m_usedSize;
}

int32_t IBuffer::Write(int32_t type, const RValue* value) {
    AlignPosition();
    // The common case: a fixed-size value that lies inside the block.
    const int32_t size = BufferTypeSize(type);
    // A size of 0 stands for the string types and unknown ones, which take the slower path
    // together with values that reach past the end.
    if (size != 0 && static_cast<int64_t>(m_position) + size <= m_size) {
        StoreBits(m_pData + m_position, NumberBits(type, value, false), size);
        m_position += size;
        if (m_position > m_usedSize) m_usedSize = m_position;
        return 0;
    }
    return WriteOutsideFastPath(type, value);
}

// Gives 0, -1 when the value can't be encoded, or -2 when there is no room. A refused write stores
// nothing and leaves the cursor where the alignment step in Write put it.
int32_t IBuffer::WriteOutsideFastPath(int32_t type, const RValue* value) {
    const bool wrap = m_kind == BUFFER_KIND_WRAP;
    if (m_position >= m_size && !wrap && m_kind != BUFFER_KIND_GROW) return -2;
    if (wrap && m_size == 0) return -2;
    EncodedValue encoded;
    if (!EncodeValue(type, value, false, &encoded)) return -1;
    const int64_t end = static_cast<int64_t>(m_position) + encoded.length;
    if (end <= m_size) {
        std::memcpy(m_pData + m_position, encoded.data, static_cast<size_t>(encoded.length));
        m_position = static_cast<int32_t>(end);
        UpdateUsedSize(end);
        return 0;
    }
    if (!wrap) {
        // A buffer that neither wraps nor grows refuses the whole value and stores no part of it.
        // Growing replaces m_pData, so the target address must be computed after this line.
        if (m_kind != BUFFER_KIND_GROW || !GrowToHold(end)) return -2;
        std::memcpy(m_pData + m_position, encoded.data, static_cast<size_t>(encoded.length));
        m_position = static_cast<int32_t>(end);
        UpdateUsedSize(end);
        return 0;
    }
    // Wrap: byte by byte round the end, the phase moving at each turn.
    int64_t position = m_position;
    // A 4-byte value at position 8 of a 10-byte buffer fills 8, 9, 0 and 1 and leaves the cursor
    // at 2. A text longer than the buffer overwrites its own beginning.
    for (int64_t i = 0; i < encoded.length; ++i) {
        m_pData[position++] = encoded.data[i];
        if (position == m_size) {
            UpdateUsedSize(position);
            position = 0;
            m_phase = static_cast<int32_t>((m_phase + m_size) % m_alignment);
        }
    }
    m_position = static_cast<int32_t>(position);
    UpdateUsedSize(position);
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
    // Makes out a plain number first: the failure paths then need to set just val, an unknown type
    // leaves 0, and DecodeValue can overwrite it with nothing left to release.
    SetNumber(out, 0.0);
    AlignPosition();
    // The common case: a fixed-size value that lies inside the block.
    const int32_t size = BufferTypeSize(type);
    if (size != 0 && static_cast<int64_t>(m_position) + size <= m_size) {
        DecodeValue(type, LoadBits(m_pData + m_position, size), out);
        m_position += size;
        return 0;
    }
    return ReadOutsideFastPath(type, out);
}

int32_t IBuffer::ReadOutsideFastPath(int32_t type, RValue* out) {
    const bool wrap = m_kind == BUFFER_KIND_WRAP;
    // -3.0 in out marks a read past the end, beside the result -1. An empty wrap buffer also stops
    // here.
    if ((m_position >= m_size && !wrap) || m_size == 0) {
        out->val = -3.0;
        return -1;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        int64_t n = 0;
        // A text does not continue round the end of a wrap buffer; without a zero byte it stops at
        // the last byte of the block.
        ReadTextValue(m_pData + m_position, m_size - m_position, out, &n);
        // The cursor also passes the zero byte: a text of 3 characters at position 4 moves it to
        // 8.
        const int64_t next = static_cast<int64_t>(m_position) + n + 1;
        m_position = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
        return 0;
    }
    const int32_t length = BufferTypeSize(type);
    if (length == 0) return -1;
    const int64_t end = static_cast<int64_t>(m_position) + length;
    uint8_t gathered[8];
    const uint8_t* bytes = m_pData + m_position;
    if (end <= m_size) {
        DecodeValue(type, LoadBits(bytes, length), out);
        m_position = static_cast<int32_t>(end);
        return 0;
    }
    if (!wrap) {
        out->val = -3.0;
        return -1;
    } else {
        int64_t position = m_position;
        // Collects the bytes in the order a wrapping write stored them: 4 bytes at position 8 of
        // 10 come from 8, 9, 0 and 1.
        for (int32_t i = 0; i < length; ++i) {
            gathered[i] = m_pData[position++];
            if (position == m_size) {
                position = 0;
                m_phase = static_cast<int32_t>((m_phase + m_size) % m_alignment);
            }
        }
        m_position = static_cast<int32_t>(position);
        bytes = gathered;
    }
    DecodeValue(type, LoadBits(bytes, length), out);
    return 0;
}

// Reads at an absolute offset, without alignment and without moving the cursor. An offset that
// can't be served leaves out unchanged, while an unknown type that passes the range test gives 0.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    if (offset < 0) return;
    const bool wrap = m_kind == BUFFER_KIND_WRAP;
    // This is 0 for the text types, so in a buffer that does not wrap an offset equal to m_size
    // still passes the test below and reads an empty text.
    const int32_t length = BufferTypeSize(type);
    int64_t at = offset;
    if (wrap) {
        if (m_size == 0) return;
        at %= m_size;
    } else if (at > static_cast<int64_t>(m_size) - length) {
        return;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        int64_t n = 0;
        ReadTextValue(m_pData + at, m_size - at, out, &n);
        return;
    }
    SetNumber(out, 0.0);
    if (length == 0) return;
    uint8_t bytes[8];
    for (int32_t i = 0; i < length; ++i) {
        bytes[i] = m_pData[at++];
        if (at == m_size) at = 0;
    }
    DecodeValue(type, LoadBits(bytes, length), out);
}

// Stores at an absolute offset and leaves the cursor alone. The value is encoded before the range
// test because the length of a text is known only then. In a buffer that does not wrap, a value
// that would pass the end is dropped whole; a grow buffer is not enlarged here.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (offset < 0 || type < BUFFER_U8 || type > BUFFER_TEXT) return;
    EncodedValue encoded;
    if (!EncodeValue(type, value, false, &encoded)) return;
    int64_t at = offset;
    if (m_kind == BUFFER_KIND_WRAP) {
        if (m_size == 0) return;
        at %= m_size;
    } else if (at > static_cast<int64_t>(m_size) - encoded.length) {
        return;
    }
    UpdateUsedSize(at + encoded.length);
    if (at + encoded.length <= m_size) {
        std::memcpy(m_pData + at, encoded.data, static_cast<size_t>(encoded.length));
        return;
    }
    // Just a wrap buffer gets here, as the others returned above when the value passed the end.
    for (int64_t i = 0; i < encoded.length; ++i) {
        m_pData[at++] = encoded.data[i];
        if (at == m_size) at = 0;
    }
}

// Copies raw bytes to the cursor without aligning it, for BUFFER_U8 alone; another type gives -4.
// A grow buffer takes the larger of double its size and the exact need: size 10 with 25 bytes at
// cursor 5 becomes 30. The other kinds, wrap included, refuse a block that passes the end with -2.
int32_t IBuffer::WriteBlock(int32_t type, const void* bytes, int32_t count) {
    if (type != BUFFER_U8) return -4;
    if (count <= 0) return 0;
    const int64_t end = static_cast<int64_t>(m_position) + count;
    if (end > m_size) {
        if (m_kind != BUFFER_KIND_GROW || end > INT32_MAX) return -2;
        const int64_t doubled = static_cast<int64_t>(m_size) * 2;
        Resize(static_cast<int32_t>(doubled > end ? (doubled > INT32_MAX ? INT32_MAX : doubled) : end));
    }
    std::memcpy(m_pData + m_position, bytes, static_cast<size_t>(count));
    m_position = static_cast<int32_t>(end);
    UpdateUsedSize(end);
    return 0;
}

// Moves the cursor from the start (0), from where it stands (1) or back from the end (2) and gives
// the new position; another base changes nothing. Base 2 counts offset backwards, so 3 in a buffer
// of 10 gives 7. Outside wrap buffers bases 0 and 1 can leave the cursor past the end, which reads
// and writes test for.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    int64_t position;
    switch (base) {
    case 0:
        m_phase = 0;
        position = offset > 0 ? offset : 0;
        break;
    case 1:
        position = static_cast<int64_t>(m_position) + offset;
        if (m_kind == BUFFER_KIND_WRAP) {
            if (m_size == 0) {
                position = 0;
                m_phase = 0;
            } else if (position < 0) {
                // Counts the turns needed to reach 0 or more and takes their phase back, the
                // reverse of WrapPosition. With size 10, alignment 4 and phase 0, position -3
                // needs one turn: the cursor becomes 7 and the phase 2, and 9 has the same
                // remainder by 4 as -3.
                const int64_t turns = (-position + m_size - 1) / m_size;
                const int64_t step = m_size % m_alignment;
                m_phase =
                    static_cast<int32_t>(PositiveModulo(m_phase - (turns % m_alignment) * step, m_alignment));
                position += turns * m_size;
            } else {
                position = WrapPosition(position);
            }
        } else if (position < 0) {
            position = 0;
        }
        break;
    case 2:
        m_phase = 0;
        position = static_cast<int64_t>(m_size) - (offset > 0 ? (offset < m_size ? offset : m_size) : 0);
        break;
    default:
        return m_position;
    }
    m_position = position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
    return m_position;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size) {
    // Limits the range to the used bytes, so the unused tail of the block is not encoded.
    BufferUsedRange(m_usedSize, &offset, &size);
    const uint64_t capacity = Base64EncodedLength(static_cast<uint64_t>(size)) + 1;
    char* text = static_cast<char*>(MEMORY_ALLOC(capacity));
    Base64EncodeBuffer(m_pData != nullptr ? m_pData + offset : nullptr, static_cast<uint64_t>(size), text,
                       capacity);
    SetStringValue(out, text);
    MEMORY_FREE(text);
}

// Decodes into a temporary block and then stores it under the rules of CopyMemoryToBuffer, so a
// grow buffer is enlarged and a wrap buffer written round its end. A negative size takes all
// decoded bytes. The result tells whether the text gave at least one byte, not how many were
// stored.
bool IBuffer::Base64Decode(const char* text, int32_t offset, int32_t size) {
    if (text == nullptr) return false;
    const int32_t capacity = Base64DecodedSize(text);
    if (capacity <= 0) return false;
    uint8_t* bytes = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(capacity)));
    const int64_t decoded = Base64DecodeBuffer(text, static_cast<uint64_t>(capacity), bytes, false);
    if (decoded > 0)
        CopyMemoryToBuffer(this, bytes, static_cast<int32_t>(decoded), 0, size, offset,
                           m_kind == BUFFER_KIND_GROW || m_size == 0, m_kind == BUFFER_KIND_WRAP, false);
    MEMORY_FREE(bytes);
    return decoded > 0;
}

// Hands visit each contiguous piece of a range, so the digests need no copy of a range that wraps.
// The range is measured against m_size, not the used size, and a negative size means m_size bytes.
// In a wrap buffer of 10, offset 7 and size 15 give pieces of 3, 10 and 2. False, with no visit,
// when the buffer has no bytes.
template <typename Visit>
bool IBuffer::VisitDigestRange(int32_t offset, int32_t size, Visit visit) {
    if (m_size == 0) return false;
    int64_t count = size < 0 ? m_size : size;
    int64_t at = offset;
    if (m_kind == BUFFER_KIND_WRAP) {
        at = PositiveModulo(at, m_size);
    } else {
        if (at > m_size - 1) at = m_size - 1;
        if (at < 0) at = 0;
        if (count > m_size - at) count = m_size - at;
    }
    while (count > 0) {
        const int64_t piece = count < m_size - at ? count : m_size - at;
        visit(m_pData + at, static_cast<uint32_t>(piece));
        count -= piece;
        at = 0;
    }
    return true;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size) {
    MD5Context context;
    MD5Init(&context);
    // An empty buffer leaves out untouched here, whereas SHA1 and CRC32 ignore this result and
    // give their value for no input.
    if (!VisitDigestRange(offset, size,
                          [&](const uint8_t* bytes, uint32_t count) { MD5Update(&context, bytes, count); }))
        return;
    MD5Final(&context);
    char text[33];
    MD5DigestText(&context, text);
    SetStringValue(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size) {
    SHA1Context context;
    SHA1Reset(&context);
    VisitDigestRange(offset, size,
                     [&](const uint8_t* bytes, uint32_t count) { SHA1Input(&context, bytes, count); });
    SHA1Result(&context);
    char text[41];
    SHA1DigestText(&context, text);
    SetStringValue(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size) {
    uint32_t crc = kCRC32Initial;
    VisitDigestRange(offset, size,
                     [&](const uint8_t* bytes, uint32_t count) { crc = CRC32Continue(crc, bytes, count); });
    // A double holds any 32-bit unsigned number exactly, so the checksum stays positive and loses
    // nothing.
    SetNumber(out, static_cast<double>(crc));
}

void IBuffer::CopyTo(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset) {
    // Just the start is tested against the used size; the length of the copy is limited by m_size,
    // which goes along as the source length.
    if (destination == nullptr || size == 0 || m_usedSize <= sourceOffset) return;
    const int32_t kind = destination->GetKind();
    CopyMemoryToBuffer(destination, m_pData, m_size, sourceOffset, size, destinationOffset,
                       kind == BUFFER_KIND_GROW || destination->GetSize() == 0, kind == BUFFER_KIND_WRAP,
                       m_kind == BUFFER_KIND_WRAP);
}

// Repeats one encoded value over a range. With a stride above 0 the copies start that many bytes
// apart; otherwise each starts at the next aligned position. Only whole copies are written: a u16
// over 5 bytes with alignment 1 is stored twice and the fifth byte stays as it was.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride,
                   bool zeroGaps) {
    if (m_size == 0 || type < BUFFER_U8 || type > BUFFER_TEXT) return;
    EncodedValue encoded;
    if (!EncodeValue(type, value, true, &encoded)) return;
    int64_t length = encoded.length;
    // A value longer than the stride is cut so that copies don't overlap: a u32 with stride 3
    // stores its low three bytes.
    if (stride > 0 && length > stride) length = stride;
    // An empty value (an empty text) would make no progress: nothing to do.
    if (length == 0) return;
    const bool wrap = m_kind == BUFFER_KIND_WRAP;
    int64_t start = offset;
    int64_t count = size < 0 ? m_size : size;
    if (wrap) {
        start = PositiveModulo(start, m_size);
    } else {
        // A start outside the block drops the whole fill, where the copy functions would clamp a
        // negative offset to 0.
        if (start < 0 || start >= m_size) return;
        if (count > m_size - start) count = m_size - start;
    }
    // In a wrap buffer this may lie past m_size: size 10, start 8 and count 5 run from 8 to 13,
    // and physical maps 12 to 2.
    const int64_t end = start + count;
    // Logical offsets run from start to end; a wrap buffer maps them round.
    auto physical = [&](int64_t at) { return wrap ? at % m_size : at; };
    auto nextStart = [&](int64_t copyStart, int64_t at) {
        if (stride > 0) return copyStart + stride;
        const int64_t mask = m_alignment - 1;
        // Adds the distance to the next aligned place in the block, which is 0 when at is there
        // already: with alignment 4, physical position 6 adds 2.
        return at + ((m_alignment - (physical(at) & mask)) & mask);
    };
    // With a stride the first copy goes exactly at start. Without one the start is aligned first:
    // offset 5 with alignment 4 begins at 8.
    int64_t at = stride > 0 ? start : nextStart(start, start);
    while (end - at >= length) {
        const int64_t copyStart = at;
        const int64_t first = physical(at);
        if (first + length <= m_size) {
            std::memcpy(m_pData + first, encoded.data, static_cast<size_t>(length));
            UpdateUsedSize(first + length);
        } else {
            for (int64_t i = 0; i < length; ++i) {
                const int64_t p = physical(at + i);
                m_pData[p] = encoded.data[i];
                UpdateUsedSize(p + 1);
            }
        }
        at += length;
        int64_t gapEnd = nextStart(copyStart, at);
        if (gapEnd > end) gapEnd = end;
        // Gap bytes count as used even when zeroGaps is off and their contents stay. A u8 with
        // stride 4 writes byte 0 and passes over 1 to 3 here.
        for (; at < gapEnd; ++at) {
            const int64_t p = physical(at);
            if (zeroGaps) m_pData[p] = 0;
            UpdateUsedSize(p + 1);
        }
    }
}

// Compresses the chosen part of the used bytes into a new block that the caller must free with
// MEMORY_FREE. Gives null and a compressed size of 0 when the range is empty or zlib fails.
uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* compressedSize) {
    *compressedSize = 0;
    BufferUsedRange(m_usedSize, &offset, &size);
    if (size <= 0) return nullptr;
    uLongf capacity = compressBound(static_cast<uLong>(size));
    const uLongf stated = static_cast<uLongf>(size) / 100 + static_cast<uLongf>(size) + 12;
    if (stated > capacity) capacity = stated;
    uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(capacity));
    // On success compress replaces capacity with the length it wrote, so the reallocation below
    // trims the block to the real size.
    if (compress(block, &capacity, m_pData + offset, static_cast<uLong>(size)) != Z_OK ||
        capacity > INT32_MAX) {
        MEMORY_FREE(block);
        return nullptr;
    }
    block = static_cast<uint8_t*>(MEMORY_REALLOC(block, capacity));
    *compressedSize = static_cast<int32_t>(capacity);
    return block;
}

// Inflates the used bytes from the start of the block, wherever the cursor stands. On success the
// caller owns the block and must free it with MEMORY_FREE; on failure the result is null and the
// size 0.
uint8_t* IBuffer::Decompress(int32_t* size) {
    *size = 0;
    if (m_pData == nullptr || m_usedSize <= 0) return nullptr;
    // The zeroed fields matter: zlib reads its allocator hooks from them in inflateInit, and null
    // selects the default ones.
    z_stream stream{};
    const int init = inflateInit(&stream);
    if (init != Z_OK) {
        OutputConsole->Output("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    stream.next_in = m_pData;
    stream.avail_in = static_cast<uInt>(m_usedSize);
    const int64_t step = m_usedSize * 2 > 8192 ? static_cast<int64_t>(m_usedSize) * 2 : 8192;
    int64_t capacity = step;
    uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(capacity)));
    stream.next_out = block;
    stream.avail_out = static_cast<uInt>(capacity);
    for (;;) {
        if (stream.avail_out == 0) {
            // The output is held in an int32-sized buffer: a stream that
            // inflates past that is refused rather than cut.
            if (capacity + step > INT32_MAX) {
                OutputConsole->Output("inflate failed with error:%d %s\n", Z_MEM_ERROR, "output too large");
                break;
            }
            // The block may move, so next_out is set again from the new address. capacity still
            // holds the old size at that point, which is the offset of the first free byte, and so
            // must be raised last.
            block = static_cast<uint8_t*>(MEMORY_REALLOC(block, static_cast<uint64_t>(capacity + step)));
            stream.next_out = block + capacity;
            stream.avail_out = static_cast<uInt>(step);
            capacity += step;
        }
        // A stream that is cut short uses up its input, and a later call then gives Z_BUF_ERROR,
        // so the loop ends in failure and does not spin.
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            inflateEnd(&stream);
            *size = static_cast<int32_t>(stream.total_out);
            return block;
        }
        if (result != Z_OK) {
            OutputConsole->Output("inflate failed with error:%d %s\n", result,
                                  stream.msg != nullptr ? stream.msg : "");
            break;
        }
    }
    inflateEnd(&stream);
    MEMORY_FREE(block);
    return nullptr;
}

// Writes elementSize * count bytes at the cursor without aligning it and gives the number of bytes
// stored, not elements. A grow buffer stores all or nothing, a wrap buffer goes round its end, and
// the other kinds cut the data at the end of the block.
int32_t IBuffer::WriteRaw(const void* source, int32_t elementSize, int32_t count) {
    int64_t total = static_cast<int64_t>(elementSize) * count;
    if (total <= 0 || source == nullptr) {
        // Even with nothing to write, the bytes before the cursor count as used.
        UpdateUsedSize(m_position);
        return 0;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    if (m_kind == BUFFER_KIND_GROW) {
        const int64_t start = m_position > 0 ? m_position : 0;
        if (start + total > INT32_MAX) return 0;
        // Grows to the exact need, without doubling. total is at least 1, so the new size lies
        // above the cursor and Resize does not send it back to 0.
        if (start + total > m_size) Resize(static_cast<int32_t>(start + total));
        std::memcpy(m_pData + start, bytes, static_cast<size_t>(total));
        m_position = static_cast<int32_t>(start + total);
        UpdateUsedSize(m_position);
        return static_cast<int32_t>(total);
    }
    if (m_size < 1) return 0;
    if (total > INT32_MAX) total = INT32_MAX;
    if (m_kind == BUFFER_KIND_WRAP) {
        // More bytes than the buffer holds go round several times, and the last ones remain: 25
        // bytes from position 0 of a 10-byte buffer leave the cursor at 5.
        const int32_t end = CopyPieces(m_pData, m_size, WrapPosition(m_position), true, bytes,
                                       static_cast<int32_t>(total), 0, false, total, this);
        m_position = end;
        return static_cast<int32_t>(total);
    }
    const int64_t start = m_position > 0 ? m_position : 0;
    if (start >= m_size) return 0;
    if (total > m_size - start) total = m_size - start;
    std::memcpy(m_pData + start, bytes, static_cast<size_t>(total));
    m_position = static_cast<int32_t>(start + total);
    UpdateUsedSize(m_position);
    return static_cast<int32_t>(total);
}

// The counterpart of WriteRaw, also counting its result in bytes. A wrap buffer delivers the full
// total, repeating its contents when asked for more than it holds; the others stop at m_size, not
// at the used size.
int32_t IBuffer::ReadRaw(void* destination, int32_t elementSize, int32_t count) {
    int64_t total = static_cast<int64_t>(elementSize) * count;
    if (total <= 0 || destination == nullptr) return 0;
    if (total > INT32_MAX) total = INT32_MAX;
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (m_kind == BUFFER_KIND_WRAP) {
        if (m_size == 0) return 0;
        int64_t at = WrapPosition(m_position);
        for (int64_t left = total; left > 0;) {
            const int64_t piece = left < m_size - at ? left : m_size - at;
            std::memcpy(out, m_pData + at, static_cast<size_t>(piece));
            out += piece;
            left -= piece;
            at += piece;
            if (at == m_size) at = 0;
        }
        m_position = static_cast<int32_t>(at);
        return static_cast<int32_t>(total);
    }
    const int64_t start = m_position > 0 ? m_position : 0;
    if (start >= m_size) return 0;
    if (total > m_size - start) total = m_size - start;
    std::memcpy(out, m_pData + start, static_cast<size_t>(total));
    m_position = static_cast<int32_t>(start + total);
    return static_cast<int32_t>(total);
}

int32_t IBuffer::WriteString(const char* text) {
    // A null text is written as the one-character string "\x04".
    SetStringValue(&m_scratch, text != nullptr ? text : "\x04");
    const int32_t result = Write(BUFFER_STRING, &m_scratch);
    // m_scratch must not keep naming the released string, because the destructor and later calls
    // release whatever it holds.
    m_scratch.ReleaseIfCounted();
    m_scratch.v64 = 0;
    m_scratch.kind = VALUE_UNDEFINED;
    return result;
}

// Gives a copy that the caller owns, or null when the read fails. The copy is needed because the
// text in m_scratch is released before the return.
char* IBuffer::ReadString() {
    char* copy = nullptr;
    if (Read(BUFFER_STRING, &m_scratch) == 0 && (m_scratch.kind & KIND_MASK) == VALUE_STRING &&
        m_scratch.pString != nullptr && m_scratch.pString->text != nullptr)
        copy = DuplicateString(m_scratch.pString->text);
    m_scratch.ReleaseIfCounted();
    m_scratch.v64 = 0;
    m_scratch.kind = VALUE_UNDEFINED;
    return copy;
}

// Gives no sign of failure: past the end, Read leaves -3.0 in m_scratch and that number is
// converted and returned. TryReadInt32 tells the two cases apart.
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

// Handles single bytes with no alignment, wrapping or growing: -4 refuses a type other than
// BUFFER_U8 and -2 means the cursor is at the end.
int32_t Buffer_Fast::Write(int32_t type, const RValue* value) {
    if (type != BUFFER_U8) return -4;
    if (m_position >= m_size) return -2;
    // Runs before the cursor moves, so m_position + 1 is the end of the byte about to be written.
    if (m_position >= m_usedSize) m_usedSize = m_position + 1;
    m_pData[m_position++] = static_cast<uint8_t>(GetArgInt32(value, 0));
    return 0;
}

// The codes differ from IBuffer::Read: a refused type gives -4 and the end -2, and out holds 0 in
// both cases, not -3.0.
int32_t Buffer_Fast::Read(int32_t type, RValue* out) {
    SetNumber(out, 0.0);
    if (type != BUFFER_U8) return -4;
    if (m_position >= m_size) return -2;
    out->val = m_pData[m_position++];
    return 0;
}

// Unlike IBuffer::Peek, this sets out to 0 even when the offset or the type is refused.
void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* out) {
    SetNumber(out, 0.0);
    if (type == BUFFER_U8 && offset >= 0 && offset < m_size) out->val = m_pData[offset];
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (type != BUFFER_U8 || offset < 0 || offset >= m_size) return;
    if (offset >= m_usedSize) m_usedSize = offset + 1;
    m_pData[offset] = static_cast<uint8_t>(GetArgInt32(value, 0));
}

// Copies plain memory into a buffer and gives the offset after the last byte, or -1 when nothing
// can be copied. A negative count takes sourceLength bytes. The buffer is enlarged only when grow
// is set and its kind is BUFFER_KIND_GROW.
int32_t CopyMemoryToBuffer(IBuffer* buffer, const void* source, int32_t sourceLength, int32_t sourceOffset,
                           int32_t count, int32_t destinationOffset, bool grow, bool wrapDestination,
                           bool wrapSource) {
    if (buffer == nullptr || source == nullptr || sourceLength < 1) return -1;
    int64_t total = count < 0 ? sourceLength : count;
    int64_t destination = destinationOffset;
    if (grow && buffer->GetKind() == BUFFER_KIND_GROW) {
        // The grown size is what the clipped copy needs.
        int64_t clipped = total;
        // Repeats the source clipping of CopyPieces in advance, and the two must stay in step.
        // With 10 source bytes, offset 8 and count 5, two bytes remain, so a destination offset of
        // 20 needs a size of 22 and not 25.
        if (!wrapSource) {
            int64_t from = sourceOffset;
            if (from > sourceLength - 1) from = sourceLength - 1;
            if (from < 0) from = 0;
            if (clipped > sourceLength - from) clipped = sourceLength - from;
        }
        if (destination < 0) destination = 0;
        if (destination + clipped > INT32_MAX) return -1;
        if (destination + clipped > buffer->GetSize())
            buffer->Resize(static_cast<int32_t>(destination + clipped));
        wrapDestination = false;
    }
    return CopyPieces(buffer->GetData(), buffer->GetSize(), destination, wrapDestination,
                      static_cast<const uint8_t*>(source), sourceLength, sourceOffset, wrapSource, total,
                      buffer);
}

// The same copy rules with a plain block as the destination: it can't grow, and the null buffer
// argument means no used size is raised. A null pointer, an empty source or an empty destination
// gives -1.
int32_t CopyBufferToMemory(void* destination, int32_t destinationLength, const void* source,
                           int32_t sourceLength, int32_t sourceOffset, int32_t count,
                           int32_t destinationOffset, bool wrapDestination, bool wrapSource) {
    if (destination == nullptr || source == nullptr || sourceLength < 1) return -1;
    return CopyPieces(static_cast<uint8_t*>(destination), destinationLength, destinationOffset,
                      wrapDestination, static_cast<const uint8_t*>(source), sourceLength, sourceOffset,
                      wrapSource, count < 0 ? sourceLength : count, nullptr);
}
