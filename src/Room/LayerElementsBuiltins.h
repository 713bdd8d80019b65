// The layer element built-ins: background, sprite, text, tile and sequence
// elements made on, changed on, read from and removed from the layers of the
// layer target room.
//
// Every member checks its argument count exactly, then works on the target
// room; an element argument is an element id, a layer argument a layer name
// or a layer reference or number. A missing room, layer or element is no
// error: setters do nothing and each getter gives its own not-found value.
// Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

// layer_background_create .. layer_sequence_get_length, in registration
// order.
extern const BuiltinRows kLayerElementBuiltins;
