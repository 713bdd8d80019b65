// The engine's own compressed images. A "fioq" image is a 12-byte header
// (magic, u16 width, u16 height, a reserved word) and a code stream of
// operations on a current pixel and a 64-entry table of recent pixels; a
// "2zoq" image wraps a whole "fioq" image in a bzip2 stream (its header's
// third word is the unpacked size).
//
// The decoder runs on the page-load path, so it works on whole 32-bit pixels
// (R in the low byte): channel additions are done on all four bytes at once
// without carries between them, and the stream is read without per-byte
// checks while at least a whole operation's bytes remain; the last few bytes
// go through the checked path. A run is cut at the end of the image; a
// stream that ends before the image is complete fails.
#include "Graphics/ImageDecoders.h"

#include "Platform/MemoryManager.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kHeaderSize = 12;
// The longest operation: a code byte and four literal channels.
constexpr uint32_t kLongestOperation = 5;
// The most stream bytes a pixel can take (a literal of all four channels),
// which bounds the unpacked size of a "2zoq" image.
constexpr uint64_t kMostBytesPerPixel = 5;

inline uint32_t Read32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value; // the formats are little-endian, as is every target
}

inline uint32_t Read16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8);
}

// Per-byte addition modulo 256 of two packed pixels.
inline uint32_t AddBytes(uint32_t a, uint32_t b) {
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

// A signed field as a byte of a packed delta.
constexpr uint32_t SignedByte(uint32_t value, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    return ((value ^ sign) - sign) & 0xFFu;
}

// The packed delta of each small-difference code (its low six bits).
constexpr auto kSmallDifferences = [] {
    std::array<uint32_t, 64> deltas{};
    for (uint32_t bits = 0; bits < 64; ++bits)
        deltas[bits] = SignedByte(bits >> 4 & 3u, 2) | SignedByte(bits >> 2 & 3u, 2) << 8 |
                       SignedByte(bits & 3u, 2) << 16;
    return deltas;
}();

inline uint32_t TableSlot(uint32_t p) {
    uint32_t x = p ^ (p >> 16);
    x ^= x >> 8;
    return x & 63u;
}

// The extra bytes that follow a code byte.
inline uint32_t ExtraBytes(uint32_t code) {
    if (code < 0x60) return 0;
    if (code < 0x80) return 1;
    if (code < 0xC0) return 0;
    if (code < 0xE0) return 1;
    if (code < 0xF0) return 2;
    return static_cast<uint32_t>(__builtin_popcount(code & 15u));
}

// One operation whose extra bytes are all there: reads them, writes its
// pixels (a run cut at outEnd) and returns the next code byte's place.
[[gnu::always_inline]] inline const uint8_t* Operation(uint32_t code, const uint8_t* in, uint32_t*& out,
                                                       uint32_t* outEnd, uint32_t* table, uint32_t& p) {
    if (code < 0x40) {
        p = table[code];
        *out++ = p;
        return in;
    }
    if (code < 0x80) {
        uint64_t run = code < 0x60 ? (code & 31u) + 1 : (((code & 31u) << 8) | *in++) + 33;
        run = std::min<uint64_t>(run, static_cast<uint64_t>(outEnd - out));
        std::fill_n(out, run, p);
        out += run;
        return in;
    }
    if (code < 0xC0) {
        p = AddBytes(p, kSmallDifferences[code & 63u]);
    } else if (code < 0xE0) {
        const uint32_t b = *in++;
        p = AddBytes(p,
                     SignedByte(code & 31u, 5) | SignedByte(b >> 4, 4) << 8 | SignedByte(b & 15u, 4) << 16);
    } else if (code < 0xF0) {
        const uint32_t b1 = in[0];
        const uint32_t b2 = in[1];
        in += 2;
        p = AddBytes(p, SignedByte((code & 15u) << 1 | b1 >> 7, 5) | SignedByte(b1 >> 2 & 31u, 5) << 8 |
                            SignedByte((b1 & 3u) << 3 | b2 >> 5, 5) << 16 | SignedByte(b2 & 31u, 5) << 24);
    } else {
        if (code & 8u) p = (p & 0xFFFFFF00u) | *in++;
        if (code & 4u) p = (p & 0xFFFF00FFu) | static_cast<uint32_t>(*in++) << 8;
        if (code & 2u) p = (p & 0xFF00FFFFu) | static_cast<uint32_t>(*in++) << 16;
        if (code & 1u) p = (p & 0x00FFFFFFu) | static_cast<uint32_t>(*in++) << 24;
    }
    table[TableSlot(p)] = p;
    *out++ = p;
    return in;
}

// Decodes the code stream [in, end) into count pixels; false when the stream
// ends first.
bool DecodeStream(const uint8_t* in, const uint8_t* end, uint32_t* out, uint64_t count) {
    uint32_t table[64] = {};
    uint32_t p = 0xFF000000u;
    uint32_t* const outEnd = out + count;
    // Before this point every operation's bytes are there.
    const uint8_t* const safeEnd = end - std::min<ptrdiff_t>(end - in, kLongestOperation - 1);
    while (in < safeEnd) {
        if (out == outEnd) return true;
        const uint32_t code = *in++;
        in = Operation(code, in, out, outEnd, table, p);
    }
    // The last bytes: each operation is checked before it is read.
    while (out < outEnd) {
        if (in >= end) return false;
        const uint32_t code = *in++;
        if (static_cast<ptrdiff_t>(ExtraBytes(code)) > end - in) return false;
        in = Operation(code, in, out, outEnd, table, p);
    }
    return true;
}

struct FreeBlock {
    void operator()(void* block) const { MEMORY_FREE(block); }
};
// A memory-manager block freed unless released.
using Block = std::unique_ptr<void, FreeBlock>;

} // namespace

uint8_t* DecodeFioqImage(const void* blob, uint32_t size, int32_t* width, int32_t* height) {
    if (blob == nullptr || size < kHeaderSize) return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    const uint32_t magic = Read32(bytes);
    if (magic != kImageMagicFioq && magic != kImageMagicFioqBz2) return nullptr;
    const uint32_t w = Read16(bytes + 4);
    const uint32_t h = Read16(bytes + 6);
    const uint64_t pixels = uint64_t{w} * h;
    if (pixels == 0 || pixels > static_cast<uint64_t>(kMaxImagePixels)) return nullptr;

    Block output(MEMORY_ALLOC(pixels * 4));
    if (output == nullptr) return nullptr;

    Block unpacked;
    if (magic == kImageMagicFioqBz2) {
        // The unpacked image can be no longer than a header and the largest
        // operation for every pixel; a larger claim is refused unallocated.
        uint32_t unpackedSize = Read32(bytes + 8);
        if (unpackedSize < kHeaderSize || unpackedSize > kHeaderSize + kMostBytesPerPixel * pixels)
            return nullptr;
        unpacked.reset(MEMORY_ALLOC(unpackedSize));
        if (unpacked == nullptr) return nullptr;
        const int result = BZ2_bzBuffToBuffDecompress(
            static_cast<char*>(unpacked.get()), &unpackedSize,
            const_cast<char*>(reinterpret_cast<const char*>(bytes + kHeaderSize)), size - kHeaderSize, 1, 0);
        if (result != BZ_OK || unpackedSize < kHeaderSize) return nullptr;
        bytes = static_cast<const uint8_t*>(unpacked.get());
        size = unpackedSize;
        // The block was made for the outer header's size: the wrapped image
        // must be the same size.
        if (Read32(bytes) != kImageMagicFioq || Read16(bytes + 4) != w || Read16(bytes + 6) != h)
            return nullptr;
    }

    if (!DecodeStream(bytes + kHeaderSize, bytes + size, static_cast<uint32_t*>(output.get()), pixels))
        return nullptr;
    if (width != nullptr) *width = static_cast<int32_t>(w);
    if (height != nullptr) *height = static_cast<int32_t>(h);
    return static_cast<uint8_t*>(output.release());
}

bool ReadFioqSize(const void* blob, uint32_t size, int32_t* width, int32_t* height) {
    if (blob == nullptr || size < 8) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    if (width != nullptr) *width = static_cast<int32_t>(Read16(bytes + 4));
    if (height != nullptr) *height = static_cast<int32_t>(Read16(bytes + 6));
    return true;
}
