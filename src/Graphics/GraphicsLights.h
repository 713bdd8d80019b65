// The eight lights, the ambient colour and the lighting switch.
//
// The state is kept twice. The script copy is what the draw_light_* getters
// read and what a bound game shader receives as its built-in light uniforms;
// the renderer copy (DeviceLights of the device state cache) is what the
// built-in lit programs receive as their light constants. Every renderer
// write marks the cache's lighting group dirty. Main thread only.
//
// This is the lights' interface: the drawing built-ins and the shader code
// call it.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

inline constexpr int32_t kLightCount = 8;

// The script copy. Every record starts at zero: each light directional,
// disabled and black.
struct ScriptLights {
    float direction[kLightCount][4]; // (-dx, -dy, -dz, 1) directional, zero point
    float posRange[kLightCount][4];  // (x, y, z, range) point, zero directional
    float colour[kLightCount][4];    // red, green, blue / 255, alpha 1
    float enabled[kLightCount];      // 1 or 0
    int32_t type[kLightCount];       // 0 directional, 1 point
    uint8_t lighting;                // the lighting switch
    uint32_t ambient;                // exactly as given, 0xFF000000 at start
};
const ScriptLights& GetScriptLights();

// Script-copy and renderer-copy writes of the built-ins. The light number
// must be in 0..kLightCount-1 (the built-ins check it). A zero direction has
// no direction to normalise: it is stored as zero rather than as the NaNs
// 1 / 0 would give.
void DefineScriptDirectionalLight(int32_t light, float dx, float dy, float dz, uint32_t colour);
void DefineScriptPointLight(int32_t light, float x, float y, float z, float range, uint32_t colour);
void EnableScriptLight(int32_t light, bool enable);
void SetScriptAmbientLight(uint32_t colour);
void SetScriptLighting(bool enable);

// The renderer copy. The two definitions ignore a light number outside
// 0..kLightCount-1; EnableLight relies on its caller's check.
void DefineDirectionalLight(int32_t light, float dx, float dy, float dz, uint32_t colour);
void DefinePointLight(int32_t light, float x, float y, float z, float range, uint32_t colour);
void EnableLight(int32_t light, bool enable);
void SetAmbientLight(uint32_t colour);

// The built-in light uniforms of a game shader from the script copy:
// 8 vectors each of direction (the fourth component 1 only for an enabled
// directional light), position and range (range 0 unless enabled), colour,
// and the ambient colour's bytes / 255 (low byte first).
struct LightUniforms {
    float direction[4 * kLightCount];
    float posRange[4 * kLightCount];
    float colour[4 * kLightCount];
    float ambient[4];
    int32_t lighting;
};
void GetLightUniforms(LightUniforms& out);

// Run-state reset: the script copy back to its start.
void Lights_ResetState();
extern const RunStateRow kLightsRunState;
