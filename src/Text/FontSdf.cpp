// The distance-field text passes: which of the three SDF shaders draws a
// pass, its uniforms, and linear filtering while it is active.
//
// Passes nest never: BeginSDFTextPass and EndSDFTextPass come in pairs
// around one pass, and the active pass is -1 between text draws. A game
// shader bound by the scripts draws the glyphs as they are, so no pass then
// changes the shader. The shaders and their uniform handles are looked up
// on first use after a game's data is loaded.
#include "Text/FontSdf.h"

#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Platform/Console.h"
#include "Text/FontClass.h"
#include "Text/FontInternal.h"
#include "Text/FontMain.h"

namespace {

enum Uniform : int32_t {
    kDrawGlow,
    kGlowMinMax,
    kGlowCol,
    kDrawOutline,
    kOutlineThresh,
    kOutlineCol,
    kCoreThresh,
    kCoreCol,
    kBlurMinMax,
    kBlurCol,
    kUniformCount
};

constexpr const char* kUniformNames[kUniformCount] = {
    "qx_SDF_DrawGlow",       "qx_SDF_Glow_MinMax", "qx_SDF_Glow_Col",    "qx_SDF_DrawOutline",
    "qx_SDF_Outline_Thresh", "qx_SDF_Outline_Col", "qx_SDF_Core_Thresh", "qx_SDF_Core_Col",
    "qx_SDF_Blur_MinMax",    "qx_SDF_Blur_Col"};

constexpr const char* kShaderNames[3] = {"__vv_sdf_shader", "__vv_sdf_effect_shader", "__vv_sdf_blur_shader"};
// The sampler stage of the base texture the glyphs are drawn from.
constexpr int32_t kBaseStage = 0;
constexpr uint32_t kLinear = 1;

struct SdfState {
    bool lookedUp = false;
    ShaderRecord* shaders[3] = {};
    int32_t uniforms[kUniformCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t activePass = -1;
    uint32_t savedMag = 0;
    uint32_t savedMin = 0;
};
SdfState g_sdf;

void SetColour(int32_t handle, uint32_t colour, float alpha) {
    const float values[4] = {static_cast<float>(colour & 0xFF) / 255.0f,
                             static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                             static_cast<float>((colour >> 16) & 0xFF) / 255.0f, alpha};
    SetShaderUniformFloat(handle, 4, values);
}

void SetFloats(int32_t handle, float a) {
    SetShaderUniformFloat(handle, 1, &a);
}
void SetFloats(int32_t handle, float a, float b) {
    const float values[2] = {a, b};
    SetShaderUniformFloat(handle, 2, values);
}

} // namespace

void LookupSDFShaders() {
    g_sdf.lookedUp = true;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t index = FindShaderByName(kShaderNames[i]);
        g_sdf.shaders[i] = index >= 0 ? GetShader(index) : nullptr;
    }
    for (int32_t u = 0; u < kUniformCount; ++u) {
        ShaderRecord* owner = g_sdf.shaders[u < kBlurMinMax ? 1 : 2];
        g_sdf.uniforms[u] = owner != nullptr ? GetShaderUniformIndex(owner, kUniformNames[u]) : -1;
    }
}

bool FontNeedsShadowPass(const CFontQX* font, const FontEffects* effects) {
    if (font == nullptr) return false;
    if (effects == nullptr) effects = &font->effects;
    return GetPendingShader() == nullptr && font->IsSdfEnabled() && effects->enable &&
           effects->dropShadowEnable;
}

void BeginSDFTextPass(CFontQX* font, bool shadowPass, const FontEffects* effects) {
    if (font == nullptr) return;
    if (font->IsFreeType() && font->sdfSpread != font_internal::CurrentFreeTypeSpread() &&
        !font_internal::SetFreeTypeSpread(font->sdfSpread)) {
        const char* name = font->faceName != nullptr ? font->faceName : "unknown";
        OutputConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n",
                              font->sdfSpread, name);
    }
    if (effects == nullptr) effects = &font->effects;
    if (GetPendingShader() != nullptr) return;
    if (!g_sdf.lookedUp) LookupSDFShaders();
    const int32_t kind = !effects->enable ? 0 : (shadowPass && effects->dropShadowEnable ? 2 : 1);
    ShaderRecord* shader = g_sdf.shaders[kind];
    if (shader == nullptr || g_sdf.activePass != -1) return;
    SetPendingShader(shader);
    ApplyPendingShader();

    const int32_t spread = font->sdfSpread > 0 ? font->sdfSpread : 1;
    const float thickness = effects->thickness;
    const int32_t* u = g_sdf.uniforms;
    if (kind == 1) {
        SetFloats(u[kDrawGlow], effects->glowEnable ? 1.0f : 0.0f);
        SetFloats(u[kGlowMinMax], SdfThreshold(spread, thickness, effects->glowEnd),
                  SdfThreshold(spread, thickness, effects->glowStart));
        SetColour(u[kGlowCol], effects->glowColour, effects->glowAlpha);
        SetFloats(u[kDrawOutline], effects->outlineEnable ? 1.0f : 0.0f);
        SetFloats(u[kOutlineThresh], SdfThreshold(spread, thickness, effects->outlineDistance));
        SetColour(u[kOutlineCol], effects->outlineColour, effects->outlineAlpha);
        SetFloats(u[kCoreThresh], SdfThreshold(spread, thickness, 0.0f));
        SetColour(u[kCoreCol], effects->coreColour, effects->coreAlpha);
    } else if (kind == 2) {
        const float f = 1.0f / (2.0f * static_cast<float>(spread));
        const float half = effects->dropShadowSoftness / 2.0f;
        SetFloats(u[kBlurMinMax], SdfThreshold(spread, thickness, half),
                  1.0f - ((thickness - half) * f + 0.5f));
        SetColour(u[kBlurCol], effects->dropShadowColour, effects->dropShadowAlpha);
    }
    g_sdf.savedMag = g_RenderStateManager.GetSamplerState(kBaseStage, SS_MAGFILTER);
    g_sdf.savedMin = g_RenderStateManager.GetSamplerState(kBaseStage, SS_MINFILTER);
    g_RenderStateManager.SetSamplerState(kBaseStage, SS_MAGFILTER, kLinear);
    g_RenderStateManager.SetSamplerState(kBaseStage, SS_MINFILTER, kLinear);
    g_sdf.activePass = kind;
}

void EndSDFTextPass() {
    if (g_sdf.activePass == -1) return;
    g_RenderStateManager.SetSamplerState(kBaseStage, SS_MAGFILTER, g_sdf.savedMag);
    g_RenderStateManager.SetSamplerState(kBaseStage, SS_MINFILTER, g_sdf.savedMin);
    SetPendingShader(nullptr);
    ApplyPendingShader();
    g_sdf.activePass = -1;
}

int32_t GetActiveSDFPass() {
    return g_sdf.activePass;
}

namespace font_internal {

// The shaders belong to the game data; a new game looks them up again.
void ResetSdfState() {
    g_sdf = SdfState{};
}

} // namespace font_internal
