// The drawing built-ins of the graphics family: drawing state, clears,
// shapes, primitives, text and sprites (one span), and the two pixel reads
// that follow the surface drawing rows.
#pragma once

#include "Files/Code/Code_Function.h"

// draw_set_colour .. draw_vertex_texture_colour: drawing state and flags,
// clears, shapes and primitives (Function_Draw.cpp).
extern const BuiltinRows kDrawBuiltins;
// draw_text .. draw_sprite_tiled_ext (Function_DrawSprite.cpp).
extern const BuiltinRows kDrawTextSpriteBuiltins;
// draw_getpixel_ext, draw_getpixel (Function_DrawSprite.cpp).
extern const BuiltinRows kDrawPixelBuiltins;
