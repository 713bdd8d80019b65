// Test surfaces: a real surface of the table whose colour texture holds the
// given pixels (written to the installed device, which keeps them even when
// it is the null device).
#pragma once

#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"

#include <cstdint>

namespace surface_test {

// A width x height surface of the format; with pixels (width x height words
// of a 4-byte format) they are its content. Its id, or -1.
inline int32_t MakeSurface(int32_t width, int32_t height, int32_t format, const uint32_t* pixels) {
    const int32_t id = CreateSurface(width, height, -1, format);
    if (id < 0 || pixels == nullptr) return id;
    WriteTextureRegion(pixels, GetTextureHandle(GetSurfaceTexture(id)), 0, 0, width, height);
    return id;
}

// Frees every surface and then the texture slots they used.
inline void ResetSurfaces() {
    Surfaces_ResetState();
    TextureSlots_ResetState();
}

} // namespace surface_test
