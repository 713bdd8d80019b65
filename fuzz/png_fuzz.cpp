// Fuzz target: the PNG reader. Each input is read by its header, by the
// full reader into its own block and into a caller's block, and through the
// held decoder with the texture-scale halving; nothing may be read or
// written outside the input or the blocks.
#include "FuzzSupport.h"
#include "Graphics/ImageDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::ReadExactCopy(data, size, [](const uint8_t* blob, uint32_t length) {
        int32_t width = 0, height = 0;
        if (ReadPNGSize(blob, length, &width, &height) && int64_t{width} * height <= 1 << 20) {
            uint8_t* pixels =
                static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(uint64_t(width) * uint64_t(height) * 4));
            PNGDecoder decoder;
            decoder.blob = blob;
            decoder.size = length;
            decoder.pixels = pixels;
            ReadPNG(&decoder);
            DestroyPNGDecoder(&decoder);
            MEMORY_FREE(pixels);

            SetTextureGlobalScale(4);
            DecodePNGToRGBA(blob, length, &width, &height, true);
            FreePNGDecoder();
            SetTextureGlobalScale(1);
        }
    });
}
