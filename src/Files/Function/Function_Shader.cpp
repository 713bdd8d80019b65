/*
 * Supplies the shader row table as an empty set, so it adds no built-ins.
 */
#include "Files/Function/Function_Shader.h"

constexpr BuiltinRows kShaderBuiltins{};
