#version 330 core
// Swaps the picture's colours through two palette textures (one column a
// colour entry, one row a palette row) and, when the parallax is active,
// shifts each line of the background by its line's offset.
in vec4 v_colour;
in vec2 v_texcoord;
uniform sampler2D qx_BaseTexture;
uniform float u_bound;
uniform vec2 u_texSizeFst;
uniform vec3 u_UVsFst;
uniform float u_indFst[276];
uniform sampler2D u_texFst;
uniform vec2 u_texSizeSnd;
uniform vec3 u_UVsSnd;
uniform float u_indSnd[276];
uniform sampler2D u_texSnd;
uniform float u_parallaxActive;
uniform vec2 u_pos;
uniform float u_width;
uniform float u_height;
uniform float u_scaleY;
uniform float u_offset;
uniform float u_ilHeight;
uniform float u_ilStep;
uniform vec2 u_mapSize;
out vec4 o_colour;

vec4 Swap(vec4 colour, sampler2D palette, vec2 texel, vec3 uvs, float rows[276]) {
    for (int i = 0; i < 276; ++i) {
        vec2 at = vec2(uvs.x + float(i) * texel.x, uvs.y);
        if (at.x > uvs.z) break;
        if (distance(texture(palette, at), colour) < 0.004)
            return texture(palette, vec2(at.x, uvs.y + rows[i] * texel.y));
    }
    return colour;
}

void main() {
    vec2 uv = v_texcoord;
    if (u_parallaxActive > 0.5) {
        float line = floor((uv.y * u_mapSize.y - u_pos.y) * u_scaleY);
        float lines = max(u_ilHeight, 1.0);
        float shift = u_offset + floor(line / lines) * u_ilStep;
        uv.x = mod(uv.x * u_mapSize.x + shift + u_pos.x, max(u_width, 1.0)) / u_mapSize.x;
        uv.y = clamp(uv.y, 0.0, u_height / u_mapSize.y);
    }
    vec4 colour = texture(qx_BaseTexture, uv);
    colour = gl_FragCoord.y < u_bound ? Swap(colour, u_texFst, u_texSizeFst, u_UVsFst, u_indFst)
                                      : Swap(colour, u_texSnd, u_texSizeSnd, u_UVsSnd, u_indSnd);
    o_colour = v_colour * colour;
}
