#include "Files/Graphics/Graphics_Shader.h"

// Until game shaders are built, the built-in programs always draw.
ShaderRecord* GetCurrentShader() {
    return nullptr;
}

ShaderRecord* GetPendingShader() {
    return nullptr;
}

void SetPendingShader(ShaderRecord*) {}

bool IsShaderStateDirty() {
    return false;
}

void ApplyPendingShader() {}

int32_t GetBaseTextureStage() {
    return 0;
}
