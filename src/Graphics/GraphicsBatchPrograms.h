// The GLSL 3.30 text of the batcher's built-in programs, one vertex and one
// pixel body shared by the four families; a family is the body behind its
// feature lines (TEXTURED, NORMAL, LIT). Each family comes in four variants:
// with and without the alpha test (ALPHATEST) and fog (FOG). The draw picks
// the variant of the states in force, so a pixel pays only for the tests
// that are on; a variant without a feature computes what the full program
// computes while that feature is off. The textured family also comes without
// the vertex colour (WHITE), for batches whose vertices are all opaque white:
// the texture times white is the texture, and the pixel neither interpolates
// nor multiplies a colour.
//
// Uniform blocks (std140, member for member the constant buffer images of the
// device state cache): ModelViewProjectionConstantBuffer (vertex slot 0),
// VertexMaterialConstantBuffer (vertex slot 1), LightingConstantBuffer
// (vertex slot 2, lit family only), PixelMaterialConstantBuffer (pixel slot
// 0). The sampler simpleTexture reads texture slot 0.
#pragma once

#include <string>

// The families, in the order the batcher keeps their programs.
enum BuiltinProgramFamily : int {
    kProgramColour = 0,   // position and colour
    kProgramTextured = 1, // position, colour, texture
    kProgramNormal = 2,   // position, normal, colour, texture; unlit
    kProgramLit = 3,      // as kProgramNormal, lit by the eight plus eight lights
    kProgramFamilyCount = 4
};

// Variant bits.
inline constexpr int kProgramAlphaTest = 1;
inline constexpr int kProgramFog = 2;
inline constexpr int kProgramWhite = 4; // textured family only
inline constexpr int kProgramVariantCount = 8;

// Whether a family has the variant (the white variants are the textured
// family's only).
inline bool BuiltinProgramHasVariant(int family, int variant) {
    return (variant & kProgramWhite) == 0 || family == kProgramTextured;
}

// The feature lines of a family's variant (after the version line).
std::string BuiltinProgramFeatures(BuiltinProgramFamily family, int variant);
extern const char* const kBuiltinVertexBody;
extern const char* const kBuiltinPixelBody;
