// The light built-ins. The definitions and the enable switch check the light
// number first and change nothing when it is outside 0..7; draw_light_get
// reads the script copy back as [enabled, type, a, b, c, d, colour].
#include "Graphics/LightBuiltins.h"

#include "Base/ArrayMakers.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Graphics/GraphicsLights.h"

#include <cmath>

namespace {

// Shared by the three built-ins that go through LightArg; draw_light_get words its own messages.
constexpr const char* kRangeError = "Light index out of range - must be between 0 and 7 (inclusive)";

// The light number of argument 0; raises the range error outside 0..7.
int32_t LightArg(const RValue* args) {
    // Truncating first means 7.9 counts as light 7 and -0.5 as light 0.
    const double light = std::trunc(GetArgReal(args, 0));
    // The in-range test is negated so that NaN, which fails both comparisons, is refused too. It
    // must come before the cast, because converting NaN or a number too large for int32_t is
    // undefined.
    if (!(light >= 0.0 && light < kLightCount)) {
        RaiseRuntimeError("%s", kRangeError);
        // No light has a negative number, so the callers stop on light < 0 before they touch any
        // light.
        return -1;
    }
    return static_cast<int32_t>(light);
}

uint32_t ColourArg(const RValue* args, int n) {
    // The cast keeps the bit pattern: -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(GetArgInt32(args, n));
}

void F_DrawLightDefineDirection(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t light = LightArg(args);
    if (light < 0) return;
    DefineScriptDirectionalLight(light, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                                 ColourArg(args, 4));
}

void F_DrawLightDefinePoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t light = LightArg(args);
    if (light < 0) return;
    // This takes one float more than the directional form, so the colour moves to argument 5.
    DefineScriptPointLight(light, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                           GetArgFloat(args, 4), ColourArg(args, 5));
}

void F_DrawLightEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t light = LightArg(args);
    if (light < 0) return;
    EnableScriptLight(light, GetArgBool(args, 1));
}

void F_DrawLightDefineAmbient(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetScriptAmbientLight(ColourArg(args, 0));
}

void F_DrawSetLighting(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetScriptLighting(GetArgBool(args, 0));
}

void F_DrawLightGetAmbient(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, static_cast<double>(GetScriptLights().ambient));
}

void F_DrawGetLighting(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetScriptLights().lighting != 0 ? 1.0 : 0.0);
}

// A colour float of the script copy as its byte: times 255, truncated.
uint32_t ColourByte(float value) {
    // Nothing is clamped; the mask only keeps a channel from spilling into its neighbour. 0.5
    // gives 127.5 and so 127, while 2.0 gives 510 and so 254.
    return static_cast<uint32_t>(static_cast<int32_t>(value * 255.0f)) & 0xFFu;
}

void F_DrawLightGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        RaiseRuntimeError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const double number = std::trunc(GetArgReal(args, 0));
    if (!(number >= 0.0 && number < kLightCount)) {
        RaiseRuntimeError("draw_light_get() - light index out of range");
        return;
    }
    const auto light = static_cast<int32_t>(number);
    const ScriptLights& lights = GetScriptLights();
    double values[7];
    values[0] = lights.enabled[light];
    values[1] = lights.type[light];
    // Both branches fill slots 2 to 5, so no slot stays unset. A type other than 1 is reported as
    // a direction.
    if (lights.type[light] == 1) {
        for (int32_t k = 0; k < 4; ++k)
            values[2 + k] = lights.posRange[light][k];
    } else {
        // Only the first three numbers change sign: a stored (1, 2, -3, 4) is returned as (-1, -2,
        // 3, 4).
        for (int32_t k = 0; k < 3; ++k)
            values[2 + k] = -lights.direction[light][k];
        values[5] = lights.direction[light][3];
    }
    const float* colour = lights.colour[light];
    // The first channel lands in the lowest byte: (1.0, 0.5, 0.0, 1.0) packs to 0xFF007FFF.
    const uint32_t packed = ColourByte(colour[0]) | ColourByte(colour[1]) << 8 | ColourByte(colour[2]) << 16 |
                            ColourByte(colour[3]) << 24;
    // Converting from unsigned keeps the result positive when the top byte is 128 or more.
    values[6] = static_cast<double>(packed);
    CreateRealArray(result, 7, values);
}

// The number in each row must match the arguments its function reads, since most of them index
// args without looking at argc.
constexpr BuiltinRow kLightRows[] = {
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_get_lighting", F_DrawGetLighting, 0},
    {"draw_light_get", F_DrawLightGet, 1},
};

} // namespace

const BuiltinRows kLightBuiltins = kLightRows;
