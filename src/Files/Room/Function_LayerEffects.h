// The layer built-ins of layer effects: layer_get_fx .. layer_fx_is_enabled.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kLayerEffectBuiltins;
