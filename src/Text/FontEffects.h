// The signed-distance-field effect parameters every font carries, and their
// script keys. Part of the font area's interface.
#pragma once

#include <cstdint>

// Colours are packed red in the low byte (0xBBGGRR); the shaders receive
// red, green and blue as byte / 255 and the alpha from its own field.
struct FontEffects {
    bool enable = false;
    float thickness = 0.0f; // -32 .. 32
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f; // 0 .. 1
    bool glowEnable = false;
    float glowStart = 0.0f; // 0 .. 64
    float glowEnd = 32.0f;  // 0 .. 64
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f; // 0 .. 1
    bool outlineEnable = false;
    float outlineDistance = 1.0f; // 0 .. 64
    uint32_t outlineColour = 0xFF000000u;
    float outlineAlpha = 1.0f; // 0 .. 1
    bool dropShadowEnable = false;
    float dropShadowSoftness = 0.0f; // 0 .. 64
    float dropShadowOffsetX = 0.0f;
    float dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f; // 0 .. 1
};

// The threshold on the distance value (0.5 at the glyph edge) of a band
// `distance` pixels outside the edge of a glyph drawn `thickness` thicker:
// clamp(1 - ((thickness + distance) / (2 * spread) + 0.5), 0.001, 0.9999).
float SdfThreshold(int32_t spread, float thickness, float distance);

struct RValue;

// font_enable_effects: reads every effect key the struct has ("...Colour"
// before "...Color"); reals are clamped to their ranges (a value that is
// not a number takes the upper bound), booleans by truthiness, colours as
// unsigned 32-bit numbers. Absent keys leave their field unchanged.
void ApplyEffectsStruct(FontEffects& effects, const RValue& structValue);
// A new plain struct with the 18 effect keys.
void GetEffectsStruct(const FontEffects& effects, RValue* out);
