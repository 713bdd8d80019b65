// The game's shader programs and the shader state the batcher draws with:
// the pending shader (what scripts selected) and the current one (what
// drawing uses). A null record means the built-in programs.
//
// This is the graphics area's interface for game shaders. Main thread only.
#pragma once

#include <cstdint>

struct ShaderRecord;

// The shader drawing uses; null for the built-in programs.
ShaderRecord* GetCurrentShader();
// The shader scripts selected last (shader_current); null for none.
ShaderRecord* GetPendingShader();
// Selects a shader (null: the built-in programs); the shader state becomes
// dirty exactly when it differs from the current one.
void SetPendingShader(ShaderRecord* record);
// The pending shader differs from the current one.
bool IsShaderStateDirty();
// Flushes the batch and makes the pending shader current (raising its
// compilation error, when it has one, and uploading the built-in uniforms).
void ApplyPendingShader();
// The texture stage the batch texture is bound to: 0 without a shader, the
// current shader's base-texture sampler stage otherwise (-1 when it has
// none, so no batch texture is bound).
int32_t GetBaseTextureStage();
