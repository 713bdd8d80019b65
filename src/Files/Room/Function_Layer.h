// The layer built-ins: choosing the room they work on, making, finding,
// moving, setting and destroying layers, the instances of a layer, the
// tilemap elements of a layer and drawing single tiles and tilemaps.
//
// Every one of them works on the target room and reads a layer argument as
// Layer_Target.h says. Layers are results as references of the "layer" type
// whose index is the layer id (-1 for none); tilemaps as references of the
// "tilemap" type whose index is the element id. Wrong argument counts are
// script errors; a missing room or layer is a console line or a default
// result. Main thread only, inside script code.
#pragma once

#include "Files/Code/Code_Function.h"

// layer_set_target_room .. layer_script_end, in registration order.
extern const BuiltinRows kLayerBuiltins;

// The tile and tilemap draws take this depth instead of the caller's while
// it is forced (layer_force_draw_depth).
bool IsLayerDrawDepthForced();
float GetLayerForcedDrawDepth();
