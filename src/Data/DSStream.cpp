// The growable byte stream of the data-structure text format and its hex
// text form.
#include "Data/DSStream.h"

#include "Platform/Console.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for every other character, the terminating zero included, which is how
// ReadFromHexString finds the end of the digits.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The low `count` bytes of bits, least significant first.
void StoreLittleEndian(uint8_t* at, uint64_t bits, int count) {
    // Shifting rather than copying makes the layout the same on any host: 0x01020304 is stored as
    // 04 03 02 01.
    for (int i = 0; i < count; ++i)
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Bytes beyond count stay zero in the result, so a value cut short loses its high part: 34 12 with
// count 2 gives 0x1234.
uint64_t LoadLittleEndian(const uint8_t* at, int count) {
    uint64_t bits = 0;
    for (int i = 0; i < count; ++i)
        bits |= static_cast<uint64_t>(at[i]) << (8 * i);
    return bits;
}

// zlib's allocations come from the memory manager, zero-filled.
voidpf StreamZAlloc(voidpf, uInt items, uInt size) {
    // The product is taken in 64 bits, since two uInt factors could wrap.
    return MEMORY_ALLOC_ZERO(static_cast<uint64_t>(items) * size);
}

void StreamZFree(voidpf, voidpf block) {
    MEMORY_FREE(block);
}

// The inflate loop's chunk, in and out.
constexpr uInt kInflateChunk = 16384;

} // namespace

// Borrows the bytes without copying them, so they must outlive their use here; the destructor
// leaves them alone. Null data or a size of zero or less gives an empty stream.
CStream::CStream(const uint8_t* data, int64_t size)
    : m_ownsData(false), m_capacity(data != nullptr && size > 0 ? size : 0),
      m_data(const_cast<uint8_t*>(data)) {}

// A capacity of zero or less allocates nothing; the first write then gets its buffer from Reserve.
CStream::CStream(int32_t capacity) {
    if (capacity > 0) {
        m_data = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(capacity)));
        m_capacity = capacity;
    }
}

CStream::~CStream() {
    if (m_ownsData && m_data != nullptr) MEMORY_FREE(m_data);
}

// Makes room for size bytes at the current position without moving it. The capacity doubles, or
// goes straight to the needed end when that is further: capacity 16 at position 14 needing 4 grows
// to 32, while capacity 4 at position 100 needing 8 grows to 108. The data may move, so writers
// form their address only after this call.
bool CStream::Reserve(int64_t size) {
    if (m_capacity - m_position >= size) return true;
    int64_t grown = m_capacity * 2;
    if (grown < m_position + size) grown = m_position + size;
    if (m_ownsData) {
        if (!MEMORY_GROW(m_data, static_cast<uint64_t>(grown))) return false;
        // The grown block keeps the old block's whole pool cell, whose bytes
        // past the stream's end were never written: a write after a seek past
        // the end must find zeros in the gap.
        std::memset(m_data + m_capacity, 0, static_cast<size_t>(grown - m_capacity));
    } else {
        // Borrowed data is copied out before the stream writes to it.
        uint8_t* copy = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(grown)));
        if (copy == nullptr) return false; // reported by the allocator
        // The whole capacity is copied, not just the part before the position, because the bytes
        // after it are still content.
        if (m_data != nullptr && m_capacity > 0) std::memcpy(copy, m_data, static_cast<size_t>(m_capacity));
        m_data = copy;
        m_ownsData = true;
    }
    // Reads take the capacity as the end of the data, so the zeroed room after the last write can
    // be read too.
    m_capacity = grown;
    return true;
}

void CStream::WriteInteger(int32_t value) {
    // When growth fails the value is dropped and the position stays where it was.
    if (!Reserve(4)) return;
    StoreLittleEndian(m_data + m_position, static_cast<uint32_t>(value), 4);
    m_position += 4;
}

void CStream::WriteInt64(int64_t value) {
    if (!Reserve(8)) return;
    StoreLittleEndian(m_data + m_position, static_cast<uint64_t>(value), 8);
    m_position += 8;
}

void CStream::WriteReal(double value) {
    int64_t bits;
    // The bit pattern is carried over unchanged, so ReadReal gets back exactly the same value.
    std::memcpy(&bits, &value, sizeof(bits));
    WriteInt64(bits);
}

// Writes all of count or nothing; Inflate compares the result with count to detect a failed write.
int32_t CStream::WriteBytes(const void* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0 || !Reserve(count)) return 0;
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(count));
    m_position += count;
    return count;
}

// Stored as a four-byte length and the characters without a terminator: "abc" becomes 03 00 00 00
// 61 62 63. Null and empty text both write just a zero length.
void CStream::WriteString(const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    const int32_t count = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(length);
    WriteInteger(count);
    WriteBytes(text, count);
}

uint64_t CStream::ReadLittleEndian(int32_t size) {
    if (m_position < 0 || m_position >= m_capacity) return 0;
    const int64_t present = std::min<int64_t>(size, m_capacity - m_position);
    const uint64_t bits = LoadLittleEndian(m_data + m_position, static_cast<int>(present));
    // Moves by the full size even when fewer bytes were present: at position 8 of 10, a four-byte
    // read uses two bytes and ends at 12. Later reads there give 0 and no longer move.
    m_position += size;
    return bits;
}

int32_t CStream::ReadInteger() {
    return static_cast<int32_t>(static_cast<uint32_t>(ReadLittleEndian(4)));
}

int64_t CStream::ReadInt64() {
    return static_cast<int64_t>(ReadLittleEndian(8));
}

double CStream::ReadReal() {
    const int64_t bits = ReadInt64();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The caller owns the new text and frees it with MEMORY_FREE. A length of zero or less gives null.
void CStream::ReadString(char** text) {
    *text = nullptr;
    // Only the bytes of the length that are there count, and the position
    // moves past just those.
    const int64_t lengthBytes = std::min<int64_t>(4, GetRemaining());
    const uint64_t lengthBits =
        lengthBytes > 0 ? LoadLittleEndian(m_data + m_position, static_cast<int>(lengthBytes)) : 0;
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(lengthBits));
    m_position += lengthBytes;
    if (length <= 0) return;
    // A length larger than what is left is cut: 10 with 4 bytes remaining gives a four-character
    // text.
    const int64_t count = std::min<int64_t>(length, GetRemaining());
    char* copy = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(count) + 1));
    if (count > 0) std::memcpy(copy, m_data + m_position, static_cast<size_t>(count));
    copy[count] = '\0';
    m_position += count;
    *text = copy;
}

int32_t CStream::ReadBytes(void* destination, int32_t count) {
    if (destination == nullptr) return 0;
    const int64_t n = std::min<int64_t>(count, GetRemaining());
    if (n <= 0) return 0;
    std::memcpy(destination, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    return static_cast<int32_t>(n);
}

// Base 0 counts from the start, 1 from the position, 2 from the end; another base leaves the
// position alone. Going past the end is allowed, and a later write fills the gap with zeros.
int32_t CStream::Seek(int64_t offset, int32_t base) {
    if (base == 0)
        m_position = offset;
    else if (base == 1)
        m_position += offset;
    else if (base == 2)
        m_position = m_capacity + offset;
    // A write at a position before the data would land outside it.
    if (m_position < 0) m_position = 0;
    return static_cast<int32_t>(m_position);
}

// Covers the bytes before the position, so the position must stand at the end of what was written;
// at position 0 the result is null.
void CStream::WriteToHexString(char** text) const {
    *text = nullptr;
    if (m_position <= 0 || m_data == nullptr) return;
    // The position can lie past the data after a seek or a short read.
    const int64_t count = m_position < m_capacity ? m_position : m_capacity;
    char* out = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(count) * 2 + 1));
    for (int64_t i = 0; i < count; ++i) {
        out[2 * i] = kHexDigits[m_data[i] >> 4];
        out[2 * i + 1] = kHexDigits[m_data[i] & 15];
    }
    out[count * 2] = '\0';
    *text = out;
}

void CStream::ReadFromHexString(const char* text) {
    if (text == nullptr || text[0] == '\0') return;
    int64_t pairs = 0;
    // The first character that is not a digit ends the count, and an unpaired last digit is
    // ignored: "0A1F3" gives the two bytes 0A 1F. The && keeps the second test from looking past
    // the terminator.
    while (HexDigitValue(text[2 * pairs]) >= 0 && HexDigitValue(text[2 * pairs + 1]) >= 0)
        ++pairs;
    uint8_t* bytes = pairs > 0 ? static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(pairs))) : nullptr;
    for (int64_t i = 0; i < pairs; ++i)
        bytes[i] = static_cast<uint8_t>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    // Borrowed data is merely let go of, never freed.
    if (m_ownsData && m_data != nullptr) MEMORY_FREE(m_data);
    m_data = bytes;
    m_ownsData = true;
    m_capacity = pairs;
    m_position = 0;
}

// Decompresses from the position onward, writing at the destination's position. Gives 0 on
// success, a zlib code on bad data or lack of memory, and -1 when the destination cannot take the
// output; the destination may then hold partial output.
int32_t CStream::Inflate(CStream* destination) {
    z_stream zs{};
    zs.zalloc = StreamZAlloc;
    zs.zfree = StreamZFree;
    int result = inflateInit(&zs);
    if (result != Z_OK) return result;
    uint8_t out[kInflateChunk];
    do {
        const int64_t left = GetRemaining();
        if (left <= 0) break;
        const uInt chunk = static_cast<uInt>(std::min<int64_t>(left, kInflateChunk));
        zs.next_in = m_data + m_position;
        zs.avail_in = chunk;
        // The whole chunk counts as consumed, so the position may end up beyond the end of the
        // compressed data.
        m_position += chunk;
        do {
            zs.next_out = out;
            zs.avail_out = kInflateChunk;
            // A full output buffer may mean more is pending, so the same input is continued until
            // room is left over: 40000 bytes come out as 16384, 16384 and 7232.
            result = inflate(&zs, Z_NO_FLUSH);
            if (result == Z_NEED_DICT || result == Z_STREAM_ERROR) result = Z_DATA_ERROR;
            if (result == Z_DATA_ERROR || result == Z_MEM_ERROR) {
                inflateEnd(&zs);
                return result;
            }
            const int32_t produced = static_cast<int32_t>(kInflateChunk - zs.avail_out);
            if (produced > 0 && destination->WriteBytes(out, produced) != produced) {
                inflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    } while (result != Z_STREAM_END);
    inflateEnd(&zs);
    // Input that runs out before zlib's end marker is an error, even if every chunk inflated
    // cleanly.
    return result == Z_STREAM_END ? 0 : Z_DATA_ERROR;
}

// A nonzero leading length selects that many following bytes; a zero length, or a source already
// at its end, selects the source's whole data from byte 0. The caller deletes the returned stream,
// which is null when inflation fails.
CStream* ZDecompressStream(CStream* source) {
    const int32_t length = source->GetRemaining() > 0 ? source->ReadInteger() : 0;
    CStream* input = nullptr;
    if (length != 0) {
        // The next length bytes, as far as the source holds them.
        const int64_t count = std::clamp<int64_t>(length, 0, source->GetRemaining());
        // This input borrows the source's bytes, so the source must keep its data until the input
        // is deleted.
        input = new CStream(count > 0 ? source->GetData() + source->GetPosition() : nullptr, count);
        // The source moves past the compressed bytes whether or not they inflate.
        source->SetPosition(source->GetPosition() + count);
    } else {
        input = new CStream(source->GetData(), source->GetCapacity());
        source->SetPosition(source->GetCapacity());
    }
    DebugConsole->Output("ZDecompressStream %d\n", length);
    CStream* output = new CStream(0);
    const int32_t result = input->Inflate(output);
    delete input;
    if (result != 0) {
        delete output;
        return nullptr;
    }
    DebugConsole->Output("Done ZDecompressStream\n");
    // Writing left the position at the end; the caller reads from the start.
    output->SetPosition(0);
    return output;
}
