/*
 * Supplies the shader text for the batcher's built-in programs. BuiltinProgramFeatures turns a
 * family and its variant bits into six #define lines, and the two bodies below test those names
 * with #if, so the lines have to stand before the body. Both stages of one program need the same
 * lines: a pixel body with FOG 1 reads v_Fog, which the vertex body declares and writes only with
 * FOG 1, and TEXTURED ties v_TexCoord in the same way. WHITE changes the pixel body alone.
 */
#include "Graphics/GraphicsBatchPrograms.h"

std::string BuiltinProgramFeatures(BuiltinProgramFamily family, int variant) {
    // The starting text is that of the lit family, since kProgramLit has no case of its own; a
    // value outside the families ends up with it too.
    const char* lines = "#define TEXTURED 1\n#define NORMAL 1\n#define LIT 1\n";
    switch (family) {
    case kProgramColour:
        lines = "#define TEXTURED 0\n#define NORMAL 0\n#define LIT 0\n";
        break;
    case kProgramTextured:
        lines = "#define TEXTURED 1\n#define NORMAL 0\n#define LIT 0\n";
        break;
    case kProgramNormal:
        lines = "#define TEXTURED 1\n#define NORMAL 1\n#define LIT 0\n";
        break;
    default:
        break;
    }
    std::string features = lines;
    // Each bit is tested by itself and its name is written as 1 or 0, not left out, because GLSL
    // does not read an undefined name in #if as 0. kProgramTextured with variant 3 gives TEXTURED
    // 1, NORMAL 0, LIT 0, ALPHATEST 1, FOG 1, WHITE 0.
    features += (variant & kProgramAlphaTest) != 0 ? "#define ALPHATEST 1\n" : "#define ALPHATEST 0\n";
    features += (variant & kProgramFog) != 0 ? "#define FOG 1\n" : "#define FOG 0\n";
    // WHITE follows its bit for whatever family is passed. Together with TEXTURED 0 the pixel body
    // would sample a texture it has not declared, so a caller has to ask BuiltinProgramHasVariant
    // first.
    features += (variant & kProgramWhite) != 0 ? "#define WHITE 1\n" : "#define WHITE 0\n";
    return features;
}

// Matrices are stored row-major for row vectors; read as GLSL's column-major
// they are their transposes, so M * p here is the row vector p times M.
const char* const kBuiltinVertexBody = R"(
layout(std140) uniform ModelViewProjectionConstantBuffer {
    mat4 worldmat;
    mat4 worldviewmat;
    mat4 worldviewprojmat;
};
layout(std140) uniform VertexMaterialConstantBuffer {
    int lightingenable;
    int fogenable;
    float fogstart;
    float rcpfogrange;
};
#if LIT
struct Light {
    vec3 posdir;
    float range;
    vec4 diffusecol;
};
layout(std140) uniform LightingConstantBuffer {
    vec4 ambientcol;
    Light dirlights[8];
    Light pointlights[8];
};
#endif
in vec3 in_Position;
in vec4 in_Colour;
#if NORMAL
in vec3 in_Normal;
#endif
#if TEXTURED
in vec2 in_TexCoord;
out vec2 v_TexCoord;
#endif
out vec4 v_Colour;
#if FOG
out float v_Fog;
#endif
void main() {
    vec4 p = vec4(in_Position, 1.0);
    gl_Position = worldviewprojmat * p;
#if FOG
    v_Fog = fogenable != 0 ? ((worldviewmat * p).z - fogstart) * rcpfogrange : 0.0;
#endif
    vec4 colour = in_Colour;
#if LIT
    if (lightingenable != 0) {
        vec3 n = normalize(mat3(worldmat) * in_Normal);
        vec3 w = (worldmat * p).xyz;
        vec3 sum = vec3(0.0);
        for (int i = 0; i < 8; ++i)
            sum += max(-dot(n, dirlights[i].posdir), 0.0) * dirlights[i].diffusecol.rgb;
        for (int i = 0; i < 8; ++i) {
            vec3 d = w - pointlights[i].posdir;
            float dist = length(d);
            if (dist > 0.0 && dist < pointlights[i].range)
                sum += max(-dot(n, d) / dist, 0.0) * pointlights[i].diffusecol.rgb;
        }
        colour.rgb = min(sum * in_Colour.rgb + ambientcol.rgb, vec3(1.0));
    }
#endif
    v_Colour = colour;
#if TEXTURED
    v_TexCoord = in_TexCoord;
#endif
}
)";

// Alpha test: a pixel whose alpha is at or below the reference is dropped.
// Fog moves the colour toward the fog colour by the clamped fog value.
const char* const kBuiltinPixelBody = R"(
layout(std140) uniform PixelMaterialConstantBuffer {
    int fogenable;
    float fogcolr;
    float fogcolg;
    float fogcolb;
    int alphatestenable;
    float alpharef;
} pixel;
in vec4 v_Colour;
#if FOG
in float v_Fog;
#endif
#if TEXTURED
in vec2 v_TexCoord;
uniform sampler2D simpleTexture;
#endif
out vec4 o_Colour;
void main() {
#if WHITE
    vec4 c = texture(simpleTexture, v_TexCoord);
#else
    vec4 c = v_Colour;
#if TEXTURED
    c *= texture(simpleTexture, v_TexCoord);
#endif
#endif
#if ALPHATEST
    if (pixel.alphatestenable != 0 && c.a <= pixel.alpharef) discard;
#endif
#if FOG
    if (pixel.fogenable != 0)
        c.rgb += clamp(v_Fog, 0.0, 1.0) * (vec3(pixel.fogcolr, pixel.fogcolg, pixel.fogcolb) - c.rgb);
#endif
    o_Colour = c;
}
)";
