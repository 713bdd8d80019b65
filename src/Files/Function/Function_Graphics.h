// The display and window built-ins: thin routines over the window area
// (Files/Graphics/Graphics_Window.h), in their registration order; and the
// conversion of one pixel of a texture format into a script value, which
// the pixel-reading built-ins share.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kDisplayBuiltins;     // display_get_width .. display_get_sleep_margin
extern const BuiltinRows kWindowStateBuiltins; // window_set_fullscreen .. window_views_mouse_set

// Sets `out` to the value of the pixel at `pixel` of a texture format: the
// colour number for rgba8 and rgba4 (red in the low byte, 4-bit channels
// widened to 8 bits), the byte for r8, the 16-bit value for rg8, an array of
// four reals for the float formats (missing channels 0). `out` is the real
// 0 first. 1 when converted, 0 without a pixel, -1 for another format.
int32_t PixelToValue(RValue& out, const void* pixel, int32_t format);
// A half-precision number's value.
float HalfToFloat(uint16_t half);
