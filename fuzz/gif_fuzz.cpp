// Fuzz target: the GIF reader. The first frame is painted with and without
// bleed; a frame of any size or offset must stay inside its raster and the
// block.
#include "FuzzSupport.h"
#include "Graphics/ImageDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::ReadExactCopy(data, size, [](const uint8_t* blob, uint32_t length) {
        int32_t width = 0, height = 0;
        if (ReadGIFSize(blob, length, &width, &height) && int64_t{width} * height <= 1 << 20) {
            FreeDecodedPixels(ReadGIF(blob, length, &width, &height, false, true));
            FreeDecodedPixels(ReadGIF(blob, length, &width, &height, false, false));
        }
    });
}
