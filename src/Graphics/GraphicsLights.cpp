// The lights' two copies (see GraphicsLights.h). The script copy keeps the
// direction negated and the ambient colour as given; the renderer copy keeps
// the direction as normalised and the ambient colour split into floats.
#include "Graphics/GraphicsLights.h"

#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"

#include <cmath>
#include <cstring>

namespace {

// The public setters below write this copy first and then pass the same change on to the renderer
// copy, so the two stay in step only while writes go through them.
ScriptLights s_lights;

// Zeroing leaves each light's colour alpha at 0 too; it becomes 1 when the light is first defined.
void StartValues(ScriptLights& lights) {
    std::memset(&lights, 0, sizeof lights);
    lights.ambient = 0xFF000000u;
}

// Runs during static initialisation, after s_lights above it in the same file, so the ambient
// colour is opaque black even before the first reset.
struct StartAtLoad {
    StartAtLoad() { StartValues(s_lights); }
} s_startAtLoad;

// Red, green and blue of the low three bytes / 255; alpha 1.
void SplitColour(uint32_t colour, float out[4]) {
    // Byte k lands in out[k]: 0x0080FF gives 1.0, 128 / 255 = 0.502 and 0.0. The top byte is never
    // read.
    for (int32_t k = 0; k < 3; ++k)
        out[k] = static_cast<float>((colour >> (8 * k)) & 0xFFu) / 255.0f;
    out[3] = 1.0f;
}

// The direction scaled to length 1 in single precision; a zero direction
// stays zero.
void Normalise(float& dx, float& dy, float& dz) {
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negated comparison so that a NaN length also takes this branch; a plain "length
    // <= 0" would let it through.
    if (!(length > 0.0f)) {
        dx = dy = dz = 0.0f;
        return;
    }
    const float inverse = 1.0f / length;
    dx *= inverse;
    dy *= inverse;
    dz *= inverse;
}

bool InRange(int32_t light) {
    return light >= 0 && light < kLightCount;
}

void MarkLightsDirty() {
    MarkDeviceStateDirty(kCacheGroupLighting);
}

} // namespace

const ScriptLights& GetScriptLights() {
    return s_lights;
}

void DefineScriptDirectionalLight(int32_t light, float dx, float dy, float dz, uint32_t colour) {
    // Works on the by-value parameters, so both copies below start from the same unit vector. A
    // direction of (0, 3, 4) becomes (0, 0.6, 0.8): the script copy holds (0, -0.6, -0.8, 1) and
    // the renderer copy gets (0, 0.6, 0.8).
    Normalise(dx, dy, dz);
    float* direction = s_lights.direction[light];
    direction[0] = -dx;
    direction[1] = -dy;
    direction[2] = -dz;
    direction[3] = 1.0f;
    // Clears what an earlier point definition of this light left, so its range is 0 again.
    std::memset(s_lights.posRange[light], 0, sizeof s_lights.posRange[light]);
    SplitColour(colour, s_lights.colour[light]);
    s_lights.type[light] = 0;
    DefineDirectionalLight(light, dx, dy, dz, colour | 0xFF000000u);
}

void DefineScriptPointLight(int32_t light, float x, float y, float z, float range, uint32_t colour) {
    // The zero fourth component is what marks the light as not directional in the uniforms. The
    // enabled value is left alone: redefining a light does not switch it on or off.
    std::memset(s_lights.direction[light], 0, sizeof s_lights.direction[light]);
    float* posRange = s_lights.posRange[light];
    posRange[0] = x;
    posRange[1] = y;
    posRange[2] = z;
    posRange[3] = range;
    SplitColour(colour, s_lights.colour[light]);
    s_lights.type[light] = 1;
    DefinePointLight(light, x, y, z, range, colour | 0xFF000000u);
}

void EnableScriptLight(int32_t light, bool enable) {
    // Kept as a float because GetLightUniforms multiplies by it.
    s_lights.enabled[light] = enable ? 1.0f : 0.0f;
    EnableLight(light, enable);
}

void SetScriptAmbientLight(uint32_t colour) {
    s_lights.ambient = colour;
    SetAmbientLight(colour);
}

void SetScriptLighting(bool enable) {
    s_lights.lighting = enable ? 1 : 0;
    SetLightingEnabled(enable);
}

namespace {

// The renderer copy's record of a definition: type, colour and the three
// floats of the direction or position; null for a number outside 0..7.
DeviceLight* DefineDeviceLight(int32_t light, int32_t type, float x, float y, float z, uint32_t colour) {
    // The null return also tells the callers to skip the dirty mark, since nothing was written.
    if (!InRange(light)) return nullptr;
    DeviceLight& entry = GetDeviceLights().lights[light];
    entry.type = type;
    SplitColour(colour, entry.colour);
    entry.posdir[0] = x;
    entry.posdir[1] = y;
    entry.posdir[2] = z;
    return &entry;
}

} // namespace

void DefineDirectionalLight(int32_t light, float dx, float dy, float dz, uint32_t colour) {
    if (DefineDeviceLight(light, 0, dx, dy, dz, colour) != nullptr) MarkLightsDirty();
}

void DefinePointLight(int32_t light, float x, float y, float z, float range, uint32_t colour) {
    DeviceLight* entry = DefineDeviceLight(light, 1, x, y, z, colour);
    if (entry == nullptr) return;
    entry->range = range;
    MarkLightsDirty();
}

void EnableLight(int32_t light, bool enable) {
    GetDeviceLights().lights[light].enabled = enable ? 1 : 0;
    MarkLightsDirty();
}

void SetAmbientLight(uint32_t colour) {
    SplitColour(colour, GetDeviceLights().ambient);
    MarkLightsDirty();
}

void GetLightUniforms(LightUniforms& out) {
    for (int32_t i = 0; i < kLightCount; ++i) {
        const float enabled = s_lights.enabled[i];
        float* direction = out.direction + 4 * i;
        float* posRange = out.posRange + 4 * i;
        for (int32_t k = 0; k < 3; ++k) {
            direction[k] = s_lights.direction[i][k];
            posRange[k] = s_lights.posRange[i][k];
        }
        // Only the fourth components carry the switch; a disabled light still hands over its
        // direction, position and colour. An enabled point light of range 200 gives direction w 0
        // and range 200, and a disabled one gives 0 for both.
        direction[3] = enabled * s_lights.direction[i][3];
        posRange[3] = enabled * s_lights.posRange[i][3];
        std::memcpy(out.colour + 4 * i, s_lights.colour[i], sizeof s_lights.colour[i]);
    }
    // Unlike SplitColour this converts the top byte as well, so the start value 0xFF000000 gives
    // (0, 0, 0, 1).
    for (int32_t k = 0; k < 4; ++k)
        out.ambient[k] = static_cast<float>((s_lights.ambient >> (8 * k)) & 0xFFu) / 255.0f;
    out.lighting = s_lights.lighting;
}

void Lights_ResetState() {
    StartValues(s_lights);
}

const RunStateRow kLightsRunState{"lights", nullptr, &Lights_ResetState};
