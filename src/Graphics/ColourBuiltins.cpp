/*
 * Turns script calls that build, split and blend colours into calls on the colour helpers. Each
 * built-in reads its arguments into plain ints or floats, hands them to a helper and stores the
 * answer through SetNumber; the one-argument getters share ColourArg for the reading. No state is
 * kept between calls. The row table at the end binds each function to two names, and the header's
 * extern object exposes that table.
 */
#include "Graphics/ColourBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Graphics/GraphicsColour.h"

namespace {

// Releases what the result held before overwriting it, because a counted value replaced without
// that would keep its reference. The number is already computed when this runs, as it arrives by
// value.
void SetNumber(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

// The colour word of argument 0.
int32_t ColourArg(int argc, RValue* rawArgs) {
    // The argument is copied out as an int, so nothing refers to the padded arguments after the
    // return.
    ArgsAtLeast<1> padded(argc, rawArgs);
    return GetArgInt32(padded.Get(), 0);
}

// A signed sum: 256 red carries into green, negative inputs give negative
// results.
void F_MakeColourRgb(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t red = GetArgInt32(args, 0);
    const int32_t green = GetArgInt32(args, 1);
    const int32_t blue = GetArgInt32(args, 2);
    // The cast makes the word signed before it widens to double: a word with every bit set gives
    // -1, not 4294967295.
    SetNumber(result, static_cast<int32_t>(PackColour(red, green, blue)));
}

// The three components go through ClampHSV before the conversion, so HSVToColour sees only clamped
// input.
void F_MakeColourHsv(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const float hue = GetArgFloat(args, 0);
    const float saturation = GetArgFloat(args, 1);
    const float value = GetArgFloat(args, 2);
    SetNumber(result, HSVToColour(ClampHSV(hue, saturation, value)));
}

void F_ColourGetRed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, GetColourRed(ColourArg(argc, args)));
}

void F_ColourGetGreen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, GetColourGreen(ColourArg(argc, args)));
}

void F_ColourGetBlue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, GetColourBlue(ColourArg(argc, args)));
}

// Converts the whole colour and keeps one component; the saturation and value getters each repeat
// that conversion.
void F_ColourGetHue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, ColourToHSV(ColourArg(argc, args)).hue);
}

void F_ColourGetSaturation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, ColourToHSV(ColourArg(argc, args)).saturation);
}

void F_ColourGetValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, ColourToHSV(ColourArg(argc, args)).value);
}

// The amount is passed on exactly as read; this function does not limit it.
void F_MergeColour(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    RValue* args = padded.Get();
    const int32_t a = GetArgInt32(args, 0);
    const int32_t b = GetArgInt32(args, 1);
    const float amount = GetArgFloat(args, 2);
    SetNumber(result, MergeColour(a, b, amount));
}

// The number in each row equals the ArgsAtLeast count its function uses, so change both together.
constexpr BuiltinRow kColourRows[] = {
    {"make_color_rgb", F_MakeColourRgb, 3},
    {"make_colour_rgb", F_MakeColourRgb, 3},
    {"make_color_hsv", F_MakeColourHsv, 3},
    {"make_colour_hsv", F_MakeColourHsv, 3},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"merge_color", F_MergeColour, 3},
    {"merge_colour", F_MergeColour, 3},
};

} // namespace

// The header's extern declaration gives this constant external linkage; without that include it
// would be private to this translation unit.
constexpr BuiltinRows kColourBuiltins{kColourRows};
