// What the image readers share and nobody else needs: the sequential
// bounds-checked reader the library callbacks copy from, the size check that
// comes before every pixel-block allocation, and the texture-scale halving
// of the PNG paths. Private to Graphics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A cursor over a blob that hands out bytes in order and never past its end.
struct ImageByteCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    size_t Left() const { return size - position; }
    // Copies count bytes and advances; false (nothing copied) when fewer are left.
    bool Take(void* out, size_t count) {
        if (count > Left()) return false;
        if (count != 0) std::memcpy(out, data + position, count);
        position += count;
        return true;
    }
};

// Whether a width x height image may be decoded: both sides positive and
// width x height (in 64 bits) within kMaxImagePixels.
bool ImageSizeAllowed(int64_t width, int64_t height);
// A zero-filled width x height x 4 block from the memory manager, or null
// when ImageSizeAllowed refuses the size.
uint8_t* AllocDecodedPixels(int64_t width, int64_t height);

// Halves an RGBA block in place while the global texture scale still has a
// factor of two left and both sides are at least 2; updates the sizes.
void ReducePixelsByTextureScale(uint8_t* pixels, int32_t* width, int32_t* height);
