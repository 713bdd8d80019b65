#version 330 core
// Swaps the picture's colours through two palette sprites and, while a
// parallax layer is drawn, scrolls, wraps and inclines the layer.
//
// A palette sprite holds one column a colour entry: its first row is the
// colour the entry replaces, rows 1 and 2 its two colour sets; a clear texel
// in the first row ends the entries. u_indFst / u_indSnd give the row each
// entry is drawn with now. Palette 1 serves the rows above u_bound, palette 2
// the rows from it down.
//
// Under the colour sets the sprite holds a hash table that finds a colour's
// entry without searching the row: from row 3, kTableWidth buckets a row,
// kBuckets in all; bucket (73 r + 151 g + 37 b) mod kBuckets of a colour
// (channels 0..255) holds its entry number plus one in red + 256 green, or 0
// when empty, and a colour that collides goes to the next free bucket, so a
// search ends at its colour or at an empty bucket.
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

const int kTableWidth = 64;
const int kBuckets = 4096;

vec4 Swap(vec4 colour, sampler2D palette, vec2 texel, vec3 uvs, float rows[276]) {
    if (texel.x <= 0.0) return colour;
    ivec3 c = ivec3(colour.rgb * 255.0 + 0.5);
    int start = (c.r * 73 + c.g * 151 + c.b * 37) % kBuckets;
    for (int probe = 0; probe < 32; ++probe) {
        int bucket = (start + probe) % kBuckets;
        vec4 slot = texture(palette, vec2(uvs.x + float(bucket % kTableWidth) * texel.x,
                                          uvs.y + float(3 + bucket / kTableWidth) * texel.y));
        int entry = int(slot.r * 255.0 + 0.5) + 256 * int(slot.g * 255.0 + 0.5) - 1;
        if (entry < 0) return colour;
        vec2 at = vec2(uvs.x + float(entry) * texel.x, uvs.y);
        if (all(lessThan(abs(texture(palette, at).rgb - colour.rgb), vec3(0.002))))
            return vec4(texture(palette, vec2(at.x, uvs.y + rows[entry] * texel.y)).rgb, colour.a);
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
    // A clear texel is not drawn whatever its colour: it skips the palette search, which is most of
    // a fragment's work.
    if (colour.a > 0.0)
        colour = gl_FragCoord.y < u_bound ? Swap(colour, u_texFst, u_texSizeFst, u_UVsFst, u_indFst)
                                          : Swap(colour, u_texSnd, u_texSizeSnd, u_UVsSnd, u_indSnd);
    o_colour = v_colour * colour;
}
