// The effect built-ins: fx_create .. fx_set_single_layer, layer_set_fx ..
// layer_fx_is_enabled.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kLayerEffectBuiltins;
