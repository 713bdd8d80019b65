// The growable byte stream of the data-structure text format and its hex
// text form.
#include "Files/DS/DS_Stream.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for anything that is no hex digit, the terminating zero included, which is what ends
// the scan in ReadFromHexString. Lower case is read too, although kHexDigits writes upper case.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The low `count` bytes of bits, least significant first.
void StoreLittleEndian(uint8_t* at, uint64_t bits, int count) {
    // Shifting keeps the stored order independent of the host: 258 (0x0102) in 4 bytes becomes 02
    // 01 00 00.
    for (int i = 0; i < count; ++i)
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

uint64_t LoadLittleEndian(const uint8_t* at, int count) {
    uint64_t bits = 0;
    for (int i = 0; i < count; ++i)
        bits |= static_cast<uint64_t>(at[i]) << (8 * i);
    return bits;
}

} // namespace

CStream::CStream(int32_t capacity) {
    if (capacity > 0) {
        m_data = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(capacity)));
        m_capacity = capacity;
    }
}

CStream::~CStream() {
    if (m_ownsData && m_data != nullptr) MEMORY_FREE(m_data);
}

// Makes room for size bytes at the position. Capacity doubles, or grows to the exact need when
// doubling is too little: capacity 16 at position 14 asked for 4 becomes 32, while an empty stream
// asked for 4 becomes 4. After a failure capacity and position are unchanged and the writers skip
// their bytes.
bool CStream::Reserve(int64_t size) {
    if (m_capacity - m_position >= size) return true;
    int64_t grown = m_capacity * 2;
    if (grown < m_position + size) grown = m_position + size;
    if (m_ownsData) {
        if (!MEMORY_GROW(m_data, static_cast<uint64_t>(grown))) return false;
    } else {
        // Borrowed data is copied out before the stream writes to it.
        uint8_t* copy = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(grown)));
        if (copy == nullptr) return false; // reported by the allocator
        if (m_data != nullptr && m_capacity > 0) std::memcpy(copy, m_data, static_cast<size_t>(m_capacity));
        m_data = copy;
        m_ownsData = true;
    }
    m_capacity = grown;
    return true;
}

void CStream::WriteInteger(int32_t value) {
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
    // Stores the bit pattern, so the value comes back exactly: 1.0 is written as 00 00 00 00 00 00
    // F0 3F.
    std::memcpy(&bits, &value, sizeof(bits));
    WriteInt64(bits);
}

// A 4-byte length, then the bytes without a terminator: "abc" takes 7 bytes, 03 00 00 00 61 62 63.
// Null or a negative length writes the length 0 alone.
void CStream::WriteBytes(const char* bytes, int32_t length) {
    if (bytes == nullptr || length < 0) length = 0;
    WriteInteger(length);
    if (length == 0) return;
    if (!Reserve(length)) return;
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(length));
    m_position += length;
}

void CStream::WriteString(const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    WriteBytes(text, length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(length));
}

// The pointer leads into m_data itself, so it must be used before the stream grows or is refilled.
const uint8_t* CStream::Take(int64_t size) {
    if (m_position < 0 || m_position >= m_capacity || m_capacity - m_position < size) {
        // Too few bytes left: the read yields 0 and later reads stay at the end.
        if (m_position < m_capacity) m_position = m_capacity;
        return nullptr;
    }
    const uint8_t* at = m_data + m_position;
    m_position += size;
    return at;
}

int32_t CStream::ReadInteger() {
    const uint8_t* at = Take(4);
    return at != nullptr ? static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(at, 4))) : 0;
}

int64_t CStream::ReadInt64() {
    const uint8_t* at = Take(8);
    return at != nullptr ? static_cast<int64_t>(LoadLittleEndian(at, 8)) : 0;
}

double CStream::ReadReal() {
    const int64_t bits = ReadInt64();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// A length of 0 or less leaves *text null, so an empty text from WriteString reads back as null.
void CStream::ReadString(char** text) {
    *text = nullptr;
    const int32_t length = ReadInteger();
    if (length <= 0) return;
    int64_t count = GetRemaining();
    // A length beyond the data is cut to what is left: length 10 with 4 bytes remaining gives a
    // 4-character text.
    if (count > length) count = length;
    char* copy = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(count) + 1));
    if (count > 0) std::memcpy(copy, m_data + m_position, static_cast<size_t>(count));
    copy[count] = '\0';
    m_position += count;
    *text = copy;
}

void CStream::WriteToHexString(char** text) const {
    *text = nullptr;
    if (m_position <= 0 || m_data == nullptr) return;
    // Only the bytes before the position are put out, so spare room left by doubling stays out of
    // the text.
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
    // The second digit is looked at only after a valid first one, so the scan cannot pass the
    // terminator. An odd last digit is dropped: "0A1" gives the single byte 10.
    while (HexDigitValue(text[2 * pairs]) >= 0 && HexDigitValue(text[2 * pairs + 1]) >= 0)
        ++pairs;
    uint8_t* bytes = pairs > 0 ? static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(pairs))) : nullptr;
    for (int64_t i = 0; i < pairs; ++i)
        bytes[i] = static_cast<uint8_t>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    if (m_ownsData && m_data != nullptr) MEMORY_FREE(m_data);
    m_data = bytes;
    m_ownsData = true;
    m_capacity = pairs;
    // Reading starts at the first decoded byte, and the capacity is exactly the decoded length.
    m_position = 0;
}
