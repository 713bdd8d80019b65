// Hand-made chunk bodies for the sequence-area reader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace chunk_bytes {

// A little-endian word writer for hand-made chunk bodies.
struct Bytes {
    std::vector<uint8_t> data;
    uint32_t Size() const { return static_cast<uint32_t>(data.size()); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    // A zero-terminated text padded to a word; its offset.
    uint32_t Text(const char* text) {
        const uint32_t at = Size();
        const size_t n = std::strlen(text) + 1;
        data.insert(data.end(), text, text + n);
        while (data.size() % 4 != 0)
            data.push_back(0);
        return at;
    }
    void Patch(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
};

} // namespace chunk_bytes
