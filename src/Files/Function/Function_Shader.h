// The shader family's first group: the shader_* built-ins with
// texture_set_stage and the texel-size queries.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kShaderBuiltins;
