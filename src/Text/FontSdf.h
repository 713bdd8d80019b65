// The distance-field text passes that text drawing wraps around every draw
// of an SDF font. Part of the font area's interface.
//
// A text draw of an SDF font runs FontNeedsShadowPass; when true, the
// shadow pass (pen moved by the drop shadow offsets) is drawn first between
// BeginSDFTextPass(font, true, effects) and EndSDFTextPass, then the main
// pass between BeginSDFTextPass(font, false, effects) and EndSDFTextPass.
#pragma once

#include <cstdint>

class CFontQX;
struct FontEffects;

// After the game's shaders are loaded: finds the three SDF shaders and the
// uniforms of the effect and blur shaders (missing ones stay absent).
void LookupSDFShaders();
// True when no game shader is bound, the font is an SDF font, and effects
// and the drop shadow are enabled; null effects: the font's own.
bool FontNeedsShadowPass(const CFontQX* font, const FontEffects* effects);
// Sets FreeType's spread for a run-time font that needs another, then (with
// no game shader bound) selects the plain, effect or blur shader, sets its
// uniforms and linear filtering. Null effects: the font's own.
void BeginSDFTextPass(CFontQX* font, bool shadowPass, const FontEffects* effects);
void EndSDFTextPass();
// -1 between passes, else 0 plain, 1 effects, 2 drop-shadow blur.
int32_t GetActiveSDFPass();
