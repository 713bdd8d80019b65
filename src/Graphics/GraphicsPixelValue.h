// One pixel of a texture format as a script value: the graphics area's
// interface for the pixel-reading built-ins and the pixel transfer.
#pragma once

#include <cstdint>

#include "Base/HalfFloat.h"
#include "Core/RValue.h"

// Sets `out` to the value of the pixel at `pixel` of a texture format: the
// colour number for rgba8 and rgba4 (red in the low byte, 4-bit channels
// widened to 8 bits), the byte for r8, the 16-bit value for rg8, an array of
// four reals for the float formats (missing channels 0). `out` is the real
// 0 first. 1 when converted, 0 without a pixel, -1 for another format.
int32_t PixelToValue(RValue& out, const void* pixel, int32_t format);
