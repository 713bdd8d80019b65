#include "Core/Codec.h"

#include "Core/Error.h"

#include <zlib.h>

#include <cstring>

namespace {

// The table depends on nothing at run time, so it is built by the compiler;
// any thread may compute CRCs from the first instruction on.
struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t value = n;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            entry[n] = value;
        }
    }
};
constexpr CrcTable kCrcTable;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each base64 character, or -1 for characters that end the
// input (padding, blanks, anything outside the alphabet, the NUL).
struct DecodeTable {
    int8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr DecodeTable kDecode;

inline int DecodeChar(char c) {
    return kDecode.value[static_cast<unsigned char>(c)];
}

} // namespace

void InitCRC32Table() {}

uint32_t CRC32Continue(uint32_t value, const void* bytes, uint64_t length) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Short inputs (map keys) stay on the table loop; long ones go to zlib's
    // word-at-a-time CRC, which computes the same function: its value is the
    // complement of ours at the start and the end of every call.
    if (length < 64) {
        for (uint64_t i = 0; i < length; ++i)
            value = (value >> 8) ^ kCrcTable.entry[(value ^ p[i]) & 0xFF];
        return value;
    }
    uLong standard = ~value;
    while (length > 0) {
        const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        standard = crc32(standard, p, piece);
        p += piece;
        length -= piece;
    }
    return ~static_cast<uint32_t>(standard);
}

uint32_t CRC32(const void* bytes, uint64_t length) {
    return CRC32Continue(kCRC32Initial, bytes, length);
}

uint32_t CRC32String(const char* text) {
    if (text == nullptr) return 0xFFFFFFFFu;
    return CRC32(text, std::strlen(text));
}

uint64_t Base64EncodedLength(uint64_t length) {
    return 4 * ((length + 2) / 3);
}

void Base64EncodeBuffer(const void* bytes, uint64_t length, char* output, uint64_t capacity) {
    uint64_t encoded = Base64EncodedLength(length);
    if (capacity < encoded + 1) {
        RaiseRuntimeError("base64_encode:: error too small a buffer passed in to base64_encode, encoded size "
                          "%d, buffer size %d\n",
                          static_cast<int>(encoded), static_cast<int>(capacity));
    }
    const auto* in = static_cast<const unsigned char*>(bytes);
    char* out = output;
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    uint64_t rest = length - i;
    if (rest == 1) {
        uint32_t group = uint32_t(in[i]) << 16;
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
}

int64_t Base64DecodeBuffer(const char* text, uint64_t capacity, void* output, bool terminate) {
    auto* out = static_cast<unsigned char*>(output);
    if (terminate && capacity == 0) return 0; // no room even for the NUL
    uint64_t limit = terminate ? capacity - 1 : capacity;
    uint64_t written = 0;
    auto put = [&](unsigned char byte) {
        if (written < limit) out[written++] = byte;
    };

    if (text != nullptr) {
        uint32_t group = 0;
        int count = 0;
        for (const char* p = text;; ++p) {
            int v = DecodeChar(*p);
            if (v < 0) break;
            group = (group << 6) | static_cast<uint32_t>(v);
            if (++count == 4) {
                put(static_cast<unsigned char>(group >> 16));
                put(static_cast<unsigned char>(group >> 8));
                put(static_cast<unsigned char>(group));
                group = 0;
                count = 0;
            }
        }
        // An incomplete final group yields one byte fewer than its characters.
        if (count > 1) {
            group <<= 6 * (4 - count);
            put(static_cast<unsigned char>(group >> 16));
            if (count == 3) put(static_cast<unsigned char>(group >> 8));
        }
    }
    if (terminate) out[written] = '\0';
    return static_cast<int64_t>(written);
}

int32_t Base64DecodedSize(const char* text) {
    if (text == nullptr) return 0;
    size_t length = std::strlen(text);
    if (length == 0) return 0;
    size_t lastGroup = ((length + 3) / 4) * 4 - 4;
    int32_t size = static_cast<int32_t>(3 * (lastGroup / 4));
    // Count the valid characters after the first one of the last group, up to
    // the first "=" or other character, at most three.
    for (size_t i = lastGroup + 1; i < length && i < lastGroup + 4; ++i) {
        if (DecodeChar(text[i]) < 0) break;
        ++size;
    }
    return size;
}
