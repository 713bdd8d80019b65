#version 330 core
// Swaps the picture's colours through two palette sprites and, while a
// parallax layer is drawn, scrolls, wraps and inclines the layer.
//
// A palette sprite holds one column a colour entry: its first row is the
// colour the entry replaces, each further row one colour set; a clear
// texel in the first row ends the entries. u_indFst / u_indSnd give the row
// each entry is drawn with now. Palette 1 serves the rows above u_bound,
// palette 2 the rows from it down.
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
uniform int u_parallaxActive;
uniform vec2 u_pos;
uniform float u_width;
uniform float u_height;
uniform float u_scaleY;
uniform vec2 u_offset;
uniform float u_ilHeight;
uniform float u_ilStep;
uniform float u_mapSize;
out vec4 o_colour;

vec4 Swap(vec4 colour, sampler2D palette, vec2 texel, vec3 uvs, float rows[276]) {
    if (texel.x <= 0.0) return colour;
    for (int i = 0; i < 276; ++i) {
        vec2 at = vec2(uvs.x + float(i) * texel.x, uvs.y);
        vec4 source = texture(palette, at);
        if (source.a == 0.0) break;
        if (all(lessThan(abs(source.rgb - colour.rgb), vec3(0.002))))
            return vec4(texture(palette, vec2(at.x, uvs.y + rows[i] * texel.y)).rgb, colour.a);
    }
    return colour;
}

void main() {
    vec2 uv = v_texcoord;
    if (u_parallaxActive != 0 && u_mapSize > 0.0 && u_width > 0.0) {
        // The layer's quad starts at the surface's left edge: the fragment's
        // column is its place in the strip, shifted by the scroll and, on
        // an inclined layer, by the rows below the strip's top.
        // The layer's left edge may fall between two pixels of the view.
        float column = floor(gl_FragCoord.x + fract(u_pos.x));
        float shift = u_offset.x;
        if (u_ilHeight != 0.0) {
            // The incline's rows: the strip height when it is given, else the incline height.
            float rows = u_height > 0.0 ? u_height : abs(u_ilHeight);
            shift += u_ilStep * clamp(floor((gl_FragCoord.y - fract(u_pos.y)) * u_scaleY), 0.0, rows);
        }
        float left = uv.x * u_mapSize - column;
        uv.x = (left + mod(column + shift, u_width)) / u_mapSize;
    }
    vec4 colour = texture(qx_BaseTexture, uv);
    colour = gl_FragCoord.y < u_bound ? Swap(colour, u_texFst, u_texSizeFst, u_UVsFst, u_indFst)
                                      : Swap(colour, u_texSnd, u_texSizeSnd, u_UVsSnd, u_indSnd);
    o_colour = v_colour * colour;
}
