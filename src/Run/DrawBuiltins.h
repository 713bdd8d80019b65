// The drawing built-ins of the graphics family: drawing state, clears,
// shapes, primitives, text and sprites (one span), and the two pixel reads
// that follow the surface drawing rows; and the drawing flags those
// built-ins set and other areas read.
//
// This header is the drawing built-ins' interface. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

// draw_set_color .. draw_vertex_texture_colour: drawing state and flags,
// clears, shapes and primitives (DrawBuiltins.cpp).
extern const BuiltinRows kDrawBuiltins;
// draw_text .. draw_sprite_tiled_ext (DrawSpriteBuiltins.cpp).
extern const BuiltinRows kDrawTextSpriteBuiltins;
// draw_getpixel_ext, draw_getpixel (DrawSpriteBuiltins.cpp).
extern const BuiltinRows kDrawPixelBuiltins;

// The flags the drawing built-ins set. The frame skips the room drawing
// while drawEvent is false. (The vector anti-aliasing settings live with the
// vector sprites: g_VectorDrawSettings; the skeleton blend modes flag with
// the skeleton drawing: g_SkeletonDrawState.)
struct DrawingFlags {
    bool drawEvent;
};
extern DrawingFlags g_DrawingFlags;
// Run-state reset: draw events on.
void DrawingFlags_ResetState();
extern const RunStateRow kDrawingFlagsRunState;
