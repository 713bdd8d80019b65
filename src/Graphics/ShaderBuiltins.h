// The shader family's first group: the shader_* built-ins with
// texture_set_stage and the texel-size queries, and the direct calls that
// compiled game code makes in place of the most used of them (the same
// rules without the argument conversion).
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kShaderBuiltins;

// shader_set_uniform_f(...) and shader_set_uniform_i(...) for compiled code
// (shader_set and shader_reset are CallShaderSet and CallShaderReset of
// Graphics/GraphicsShader.h).
void CallShaderSetUniformF(int argc, RValue* args);
void CallShaderSetUniformI(int argc, RValue* args);
