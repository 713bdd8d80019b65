// Fuzz target: the DDS header check and the copy of the data after it.
#include "FuzzSupport.h"
#include "Graphics/ImageDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::ReadExactCopy(data, size, [](const uint8_t* blob, uint32_t length) {
        int32_t width = 0, height = 0, mips = 0, format = 0;
        uint32_t reserved[2];
        if (ReadDDSHeader(blob, length, &width, &height, &mips, &format, reserved)) {
            uint32_t count = 0;
            FreeDecodedPixels(CopyDDSPixelData(blob, length, &count));
        }
    });
}
