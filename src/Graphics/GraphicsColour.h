// Colour words and the colour helpers: channels, packing, hue/saturation/value
// conversions and the two blends (linear merge, channel multiply).
//
// This is the colour area's interface header: the drawing code, text effects
// and particles include it. A colour word is 32 bits: red in bits 0-7, green
// 8-15, blue 16-23 and, where one travels with the colour, alpha in 24-31;
// every helper here gives alpha 0. The conversions are exact down to their
// rounding (single-precision arithmetic throughout, as stated per helper),
// because scripts compare colours for equality. No state.
#pragma once

#include <cstdint>

// Hue, saturation and value, each on the scale 0..255 (hue 255 is 360
// degrees); not rounded.
struct HSVColour {
    float hue, saturation, value;
};

// A colour held channel-wise, in memory order blue, green, red.
struct RGBTriple {
    uint8_t blue, green, red;

    void Set(int32_t r, int32_t g, int32_t b) {
        blue = static_cast<uint8_t>(b);
        green = static_cast<uint8_t>(g);
        red = static_cast<uint8_t>(r);
    }
    uint32_t ToColour() const {
        return static_cast<uint32_t>(red) + static_cast<uint32_t>(green) * 256u +
               static_cast<uint32_t>(blue) * 65536u;
    }
};

inline int32_t GetColourRed(int32_t colour) {
    return colour & 0xFF;
}
inline int32_t GetColourGreen(int32_t colour) {
    return (colour >> 8) & 0xFF;
}
inline int32_t GetColourBlue(int32_t colour) {
    return (colour >> 16) & 0xFF;
}

// blue x 65536 + green x 256 + red in 32-bit arithmetic (wrapping), the
// inputs not masked: 256 red carries into green, negative inputs borrow.
inline uint32_t PackColour(int32_t red, int32_t green, int32_t blue) {
    return static_cast<uint32_t>(blue) * 65536u + static_cast<uint32_t>(green) * 256u +
           static_cast<uint32_t>(red);
}

HSVColour ColourToHSV(int32_t colour);
// Each component clamped to 0..255.
HSVColour ClampHSV(float hue, float saturation, float value);
// 0..16777215.
uint32_t HSVToColour(const HSVColour& hsv);
// Each channel a x (1 - amount) + b x amount, rounded to nearest (ties to
// even), low 8 bits kept; the amount is not clamped.
uint32_t MergeColour(int32_t a, int32_t b, float amount);
// Each channel a x b / 255, rounded down.
uint32_t MultiplyColours(int32_t a, int32_t b);
