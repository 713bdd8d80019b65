// Fuzz target: the engine's own images. Each input is decoded as it is and
// with each magic put in front of its bytes; no read may leave the input,
// no write the decoded block, and a decoded block has the header's size.
#include "FuzzSupport.h"
#include "Graphics/ImageDecoders.h"

#include <cstdlib>
#include <cstring>

namespace {

void DecodeExact(const uint8_t* data, size_t size) {
    // A block of exactly the input's size, so that a read past it is caught.
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(blob, data, size);
    int32_t width = -1, height = -1, headerWidth = -1, headerHeight = -1;
    uint8_t* pixels = DecodeFioqImage(blob, static_cast<uint32_t>(size), &width, &height);
    if (pixels != nullptr) {
        if (!ReadFioqSize(blob, static_cast<uint32_t>(size), &headerWidth, &headerHeight) ||
            headerWidth != width || headerHeight != height || width <= 0 || height <= 0)
            std::abort();
        // Every pixel of the block was written: reading it all is defined.
        uint32_t sum = 0;
        for (int64_t i = 0; i < int64_t{width} * height * 4; ++i)
            sum += pixels[i];
        [[maybe_unused]] volatile uint32_t seen = sum;
        FreeDecodedPixels(pixels);
    } else if (width != -1 || height != -1) {
        std::abort(); // a failure leaves the outputs untouched
    }
    std::free(blob);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    DecodeExact(data, size);
    // The same bytes behind each magic, so that mutations reach the stream.
    if (size >= 8 && size < (1u << 20)) {
        uint8_t* framed = static_cast<uint8_t*>(std::malloc(size));
        std::memcpy(framed, data, size);
        for (const uint32_t magic : {kImageMagicFioq, kImageMagicFioqBz2}) {
            std::memcpy(framed, &magic, 4);
            DecodeExact(framed, size);
        }
        std::free(framed);
    }
    return 0;
}
