/*
 * Converts colour words to and from hue, saturation and value, and blends two words channel by
 * channel. Words are split by the header's channel getters, worked on as floats or integers, and
 * joined by PackColour. PackColour does not mask its inputs, so each path first brings its
 * channels into 0..255.
 */
#include "Graphics/GraphicsColour.h"

#include <cmath>

namespace {

// NaN fails both tests and is returned unchanged.
float Clamp255(float x) {
    if (x < 0.0f) return 0.0f;
    if (x >= 255.0f) return 255.0f;
    return x;
}

// A channel 0..1 as a byte: the integer part of c x 255 + 0.5, within 0..255.
int32_t ChannelByte(float c) {
    const float x = c * 255.0f + 0.5f;
    if (x >= 255.0f) return 255;
    // The negated test also catches NaN, which would otherwise reach the integer cast. As an
    // example, 0.5 gives 127.5 + 0.5 = 128.
    if (!(x >= 0.0f)) return 0;
    return static_cast<int32_t>(x);
}

// A merged channel: rounded to nearest with ties to even, low 8 bits kept.
// Values too large for an integer (and NaN) keep no low bits.
int32_t MergedByte(float x) {
    const double rounded = std::nearbyint(static_cast<double>(x));
    // The limit, 2 to the power 62, keeps the cast below within int64_t.
    if (!(std::fabs(rounded) < 4611686018427387904.0)) return 0;
    // The mask wraps instead of clamping: 300 becomes 44 and -1 becomes 255.
    return static_cast<int32_t>(static_cast<int64_t>(rounded) & 0xFF);
}

} // namespace

HSVColour ColourToHSV(int32_t colour) {
    const float r = static_cast<float>(GetColourRed(colour)) / 255.0f;
    const float g = static_cast<float>(GetColourGreen(colour)) / 255.0f;
    const float b = static_cast<float>(GetColourBlue(colour)) / 255.0f;
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    const float delta = max - min;
    float h = 0.0f;
    float s = 0.0f;
    // Black would divide by zero here, and a grey has delta 0 and would do so below; both keep hue
    // 0.
    if (max != 0.0f) {
        s = delta / max;
        if (s != 0.0f) {
            if (r == max)
                h = (g - b) * 60.0f / delta;
            else if (g == max)
                h = (b - r) * 60.0f / delta + 120.0f;
            else
                h = (r - g) * 60.0f / delta + 240.0f;
            // Only the red branch can go negative. Magenta gives -60, which becomes 300 degrees
            // and is returned as 212.5.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return {Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(max * 255.0f)};
}

HSVColour ClampHSV(float hue, float saturation, float value) {
    auto clamp = [](float x) { return x < 0.0f ? 0.0f : (x > 255.0f ? 255.0f : x); };
    return {clamp(hue), clamp(saturation), clamp(value)};
}

uint32_t HSVToColour(const HSVColour& hsv) {
    float h = hsv.hue * 360.0f / 255.0f;
    // A full turn is the same hue as 0 and would otherwise fall into sector 6.
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f;
    const float v = hsv.value / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        h = h / 60.0f;
        // The sector number picks the channel order, and f is the position within it. Hue 85 at
        // full saturation and value is 120 degrees, sector 2 with f 0, which gives pure green,
        // 65280.
        const int32_t i = static_cast<int32_t>(h);
        const float f = h - static_cast<float>(i);
        const float p = (1.0f - s) * v;
        const float q = (1.0f - f * s) * v;
        const float t = (1.0f - (1.0f - f) * s) * v;
        switch (i) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
        }
    }
    return PackColour(ChannelByte(r), ChannelByte(g), ChannelByte(b));
}

uint32_t MergeColour(int32_t a, int32_t b, float amount) {
    const float keep = 1.0f - amount;
    auto mix = [&](int32_t x, int32_t y) {
        // Halfway between 0 and 255 is 127.5, which rounds to 128.
        return MergedByte(static_cast<float>(x) * keep + static_cast<float>(y) * amount);
    };
    return PackColour(mix(GetColourRed(a), GetColourRed(b)), mix(GetColourGreen(a), GetColourGreen(b)),
                      mix(GetColourBlue(a), GetColourBlue(b)));
}

uint32_t MultiplyColours(int32_t a, int32_t b) {
    // Red is divided as a double, the others as integers; both drop the fraction of a non-negative
    // quotient, so they agree: 128 x 128 gives 64.
    const int32_t red = static_cast<int32_t>(static_cast<double>(GetColourRed(a) * GetColourRed(b)) / 255.0);
    const int32_t green = GetColourGreen(a) * GetColourGreen(b) / 255;
    const int32_t blue = GetColourBlue(a) * GetColourBlue(b) / 255;
    return PackColour(red, green, blue);
}
