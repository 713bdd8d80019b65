// The texture built-ins of the graphics family (for now the global texture
// scale), in their registration order.
#pragma once

#include "Files/Code/Code_Function.h"

// texture_global_scale (1 row).
extern const BuiltinRows kTextureBuiltins;
