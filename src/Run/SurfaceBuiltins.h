// The surface built-ins of the graphics family: the draw_surface rows (they
// sit between the sprite and the pixel-reading drawing rows), the surface_*
// rows and the screen captures to PNG.
#pragma once

#include "Core/Function.h"

// draw_surface .. draw_surface_tiled_ext.
extern const BuiltinRows kDrawSurfaceBuiltins;
// surface_create .. surface_save_part.
extern const BuiltinRows kSurfaceBuiltins;
// screen_save, screen_save_part.
extern const BuiltinRows kScreenSaveBuiltins;
