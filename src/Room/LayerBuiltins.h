// The layer built-ins: choosing the room they work on, making, finding,
// moving, setting and destroying layers, the instances of a layer, the
// tilemap elements of a layer and drawing single tiles and tilemaps.
//
// Every one of them works on the target room and reads a layer argument as
// LayerTarget.h says. Layers are results as references of the "layer" type
// whose index is the layer id (-1 for none); tilemaps as references of the
// "tilemap" type whose index is the element id. Wrong argument counts are
// script errors; a missing room or layer is a console line or a default
// result. Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

// layer_set_target_room .. layer_script_end, in registration order.
extern const BuiltinRows kLayerBuiltins;

// The layer script instance runs the begin and end scripts given as script
// indices; made the first time a layer gets one (or a layer script runs).
void EnsureLayerScriptInstance();
