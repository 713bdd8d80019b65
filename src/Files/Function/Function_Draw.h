// The drawing built-ins of the graphics family: drawing state, clears,
// shapes, primitives, text and sprites (one span), and the two pixel reads
// that follow the surface drawing rows.
#pragma once

#include "Files/Code/Code_Function.h"

// draw_set_colour .. draw_sprite_tiled_ext.
extern const BuiltinRows kDrawBuiltins;
// draw_getpixel_ext, draw_getpixel.
extern const BuiltinRows kDrawPixelBuiltins;
