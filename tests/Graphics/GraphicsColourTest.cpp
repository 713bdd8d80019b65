// The colour helpers the built-ins do not reach directly: the channel
// multiply, the channel-wise record, packing without masks, and the
// hue/saturation/value conversions both ways.
#include <gtest/gtest.h>

#include "Graphics/GraphicsColour.h"

namespace {

// Checks the colour arithmetic on fixed inputs, with no device and no runtime behind it. A colour
// is an integer with red in the lowest byte, then green, then blue. The tests share no state and
// can run in any order.
TEST(GraphicsColourTest, MultiplyColours) {
    struct Case {
        int32_t a, b;
        uint32_t expected;
    };
    const Case cases[] = {
        {16777215, 8421504, 8421504},
        {0x00FFFFFF, 0x00000000, 0},
        {0x00FF8040, 0x00808080, 0x00804020}, // 255*128/255, 128*128/255 = 64, 64*128/255 = 32
        {0x00010101, 0x00FEFEFE, 0},          // rounded down
        {static_cast<int32_t>(0xFF112233), 0x00FFFFFF, 0x00112233}, // alpha is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultiplyColours(c.a, c.b), c.expected) << std::hex << c.a << " x " << c.b;
}

TEST(GraphicsColourTest, PackingAndTheChannelRecord) {
    // Nothing is cut to a byte: a red of 256 lands in green's place, and -1 sets all the bits.
    EXPECT_EQ(PackColour(256, 0, 0), 256u);
    EXPECT_EQ(PackColour(-1, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PackColour(1, 2, 3), 0x030201u);
    RGBTriple triple;
    // The record does cut to a byte, so 0x133 is kept as 0x33.
    triple.Set(0x11, 0x22, 0x133);
    EXPECT_EQ(triple.blue, 0x33);
    EXPECT_EQ(triple.green, 0x22);
    EXPECT_EQ(triple.red, 0x11);
    EXPECT_EQ(triple.ToColour(), 0x332211u);
    static_assert(sizeof(RGBTriple) == 3);
}

TEST(GraphicsColourTest, HueSaturationValueBothWays) {
    struct Case {
        int32_t colour;
        HSVColour hsv;
    };
    // Hue runs over 255 and not 360 degrees, so a sixth of the circle is 42.5.
    const Case cases[] = {
        {0x0000FF, {0, 255, 255}},      // red
        {0x00FFFF, {42.5f, 255, 255}},  // yellow
        {0x00FF00, {85, 255, 255}},     // green
        {0xFFFF00, {127.5f, 255, 255}}, // cyan
        {0xFF0000, {170, 255, 255}},    // blue
        {0xFF00FF, {212.5f, 255, 255}}, // magenta
        {0x808080, {0, 0, 128}},        // grey
        {0x000000, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const HSVColour hsv = ColourToHSV(c.colour);
        EXPECT_FLOAT_EQ(hsv.hue, c.hsv.hue) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.saturation, c.hsv.saturation) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.value, c.hsv.value) << std::hex << c.colour;
        // Converts back from the table's values, so an error in one direction cannot cancel one in
        // the other.
        EXPECT_EQ(HSVToColour(c.hsv), static_cast<uint32_t>(c.colour)) << std::hex << c.colour;
    }
    const HSVColour clamped = ClampHSV(-10, 300, 128);
    EXPECT_EQ(clamped.hue, 0.0f);
    EXPECT_EQ(clamped.saturation, 255.0f);
    EXPECT_EQ(clamped.value, 128.0f);
}

TEST(GraphicsColourTest, MergeRoundsTiesToEvenAndWraps) {
    // Each channel comes to 127.5 and goes to the even 128, while 126.5 below goes down to 126.
    EXPECT_EQ(MergeColour(0, 16777215, 0.5f), 8421504u);
    EXPECT_EQ(MergeColour(0, 253, 0.5f), 126u); // 126.5
    EXPECT_EQ(MergeColour(0, 255, 2.0f), 254u); // 510 wraps
    EXPECT_EQ(MergeColour(0, 255, 1e30f), 0u);  // too large to keep low bits
    EXPECT_EQ(MergeColour(static_cast<int32_t>(0xFF000000), 0, 0.0f), 0u);
}

} // namespace
