// Not decoded yet: every reader fails until the fioq reader lands.
#include "Files/Graphics_API/ImageDecoders.h"

uint8_t* DecodeFioqImage(const void*, uint32_t, int32_t*, int32_t*) {
    return nullptr;
}

bool ReadFioqSize(const void*, uint32_t, int32_t*, int32_t*) {
    return false;
}
