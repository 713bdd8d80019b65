// Fuzz target: the JPEG reader and its memory source, called as the texture
// loader calls it (the size first, then the decode), with nothing around
// them to catch: a library error must come back as a failure; nothing may
// be read outside the input, loop forever or leak.
#include "FuzzSupport.h"
#include "Graphics/ImageDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::ReadExactCopy(data, size, [](const uint8_t* blob, uint32_t length) {
        int32_t width = 0, height = 0;
        if (ReadJPEGSize(blob, length, &width, &height) && int64_t{width} * height <= 1 << 20)
            FreeDecodedPixels(ReadJPEG(blob, length, &width, &height));
    });
}
