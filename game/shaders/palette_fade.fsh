#version 330 core
// Fades the picture towards black (mode 0) or white (mode 1): u_step runs
// from 0 (covered) to 756 (fully visible); u_colour picks which channels fade.
in vec4 v_colour;
in vec2 v_texcoord;
uniform sampler2D qx_BaseTexture;
uniform float u_step;
uniform int u_mode;
uniform int u_colour;
out vec4 o_colour;
void main() {
    vec4 picture = v_colour * texture(qx_BaseTexture, v_texcoord);
    float shown = clamp(u_step / 756.0, 0.0, 1.0);
    vec3 target = u_mode == 1 ? vec3(1.0) : vec3(0.0);
    vec3 faded = mix(target, picture.rgb, shown);
    vec3 channels = vec3(float(u_colour & 1) + float(u_colour == 0), float((u_colour >> 1) & 1) + float(u_colour == 0),
                         float((u_colour >> 2) & 1) + float(u_colour == 0));
    o_colour = vec4(mix(picture.rgb, faded, clamp(channels, 0.0, 1.0)), picture.a);
}
