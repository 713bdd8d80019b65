// Not decoded yet: every reader fails until the GIF, JPEG and DDS readers land.
#include "Files/Graphics_API/ImageDecoders.h"

// Null is the failure result and the two size outputs stay untouched, so a caller must test the
// pointer before using them.
uint8_t* ReadGIF(const void*, uint32_t, int32_t*, int32_t*, bool, bool) {
    return nullptr;
}

bool ReadGIFSize(const void*, uint32_t, int32_t*, int32_t*) {
    return false;
}

uint8_t* ReadJPEG(const void*, uint32_t, int32_t*, int32_t*) {
    return nullptr;
}

bool ReadJPEGSize(const void*, uint32_t, int32_t*, int32_t*) {
    return false;
}

bool ReadDDSHeader(const void*, uint32_t, int32_t*, int32_t*, int32_t*, int32_t*, uint32_t*) {
    return false;
}

// The size becomes 0 along with the null result, so a caller that looks at it finds an empty
// block; a null outSize is accepted.
uint8_t* CopyDDSPixelData(const void*, uint32_t, uint32_t* outSize) {
    if (outSize != nullptr) *outSize = 0;
    return nullptr;
}

// False means no job was queued: the callback is dropped uncalled, so a caller must not wait for
// it.
bool QueuePNGDecodeJob(const void*, uint32_t, ImageDecodeCallback, uint64_t, int32_t, bool) {
    return false;
}

bool QueueFioqDecodeJob(const void*, uint32_t, ImageDecodeCallback, uint64_t, int32_t, bool) {
    return false;
}

bool QueueGIFDecodeJob(const void*, uint32_t, ImageDecodeCallback, uint64_t, int32_t, bool) {
    return false;
}

bool QueueJPEGDecodeJob(const void*, uint32_t, ImageDecodeCallback, uint64_t, int32_t, bool) {
    return false;
}
