#version 330 core
// The screen fade: u_step runs from 0 (fully faded) to 756 (the picture as
// drawn). u_colour picks the kind of fade: 0 towards black, 1 towards
// white, 2 a stepped fade towards black over a third of the range (0 to
// 252) in which red, green and blue come back one after the other (in
// that order when fading in, u_mode 1, the other way round when fading out).
in vec4 v_colour;
in vec2 v_texcoord;
uniform sampler2D qx_BaseTexture;
uniform float u_step;
uniform int u_mode;
uniform int u_colour;
out vec4 o_colour;
void main() {
    vec4 picture = v_colour * texture(qx_BaseTexture, v_texcoord);
    vec3 shown;
    if (u_colour == 2) {
        float third = clamp(u_step / 84.0, 0.0, 3.0);
        vec3 order = u_mode == 1 ? vec3(0.0, 1.0, 2.0) : vec3(2.0, 1.0, 0.0);
        vec3 level = clamp(vec3(third) - order, 0.0, 1.0);
        shown = picture.rgb * (floor(level * 4.0) / 4.0);
    } else {
        float amount = clamp(u_step / 756.0, 0.0, 1.0);
        vec3 target = u_colour == 1 ? vec3(1.0) : vec3(0.0);
        shown = mix(target, picture.rgb, amount);
    }
    o_colour = vec4(shown, picture.a);
}
