// Not decoded yet: every reader fails until the image readers land.
#include "Files/Graphics_API/ImageDecoders.h"

#include "Platform/MemoryManager.h"

ImageKind ImageKindOf(const void*, size_t) {
    return ImageKind::Unknown;
}

void FreeDecodedPixels(void* block) {
    if (block != nullptr) MEMORY_FREE(block);
}

namespace {
int32_t g_textureGlobalScale = 1;
}

int32_t GetTextureGlobalScale() {
    return g_textureGlobalScale;
}

void SetTextureGlobalScale(int32_t scale) {
    g_textureGlobalScale = scale;
}

void ResizePixelsFixedPoint(int32_t, int32_t, uint32_t*, int32_t, int32_t, const uint32_t*) {}
