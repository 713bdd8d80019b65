// IEEE 754 binary16 numbers: the buffer area's interface for the f16 data
// type, also used by the pixel reads of half-float textures.
#pragma once

#include <cstdint>

// The binary16 pattern of a double narrowed to float: NaN keeps its sign as
// 0x7E00, magnitudes that round to 65,520 or more become infinity, normal
// results round half away from zero, subnormals truncate.
uint16_t FloatToHalf(double value);
// The exact widening of a binary16 pattern: subnormals normalised,
// infinities kept, NaN payloads moved into the top of the float mantissa.
float HalfToFloat(uint16_t half);
