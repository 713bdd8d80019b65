// Not decoded yet: every reader fails until the PNG reader lands.
#include "Files/Graphics_API/ImageDecoders.h"

// Failure is reported both by the return value and by the decoder's failed flag; a null decoder
// gets only the return value.
bool ReadPNG(PNGDecoder* decoder) {
    if (decoder != nullptr) decoder->failed = true;
    return false;
}

bool ReadPNGHeader(PNGDecoder* decoder) {
    return ReadPNG(decoder);
}

void DestroyPNGDecoder(PNGDecoder*) {}

// Width and height must point to storage, since both are set to -1 although the read fails.
bool ReadPNGSize(const void*, uint32_t, int32_t* width, int32_t* height) {
    *width = -1;
    *height = -1;
    return false;
}

uint8_t* DecodePNGToRGBA(const void*, uint32_t, int32_t* width, int32_t* height, bool) {
    *width = -1;
    *height = -1;
    return nullptr;
}

void FreePNGDecoder() {}

bool write_png_file(const char*, const uint8_t*, int32_t, int32_t) {
    return false;
}
