// One pixel of each texture format as a script value: colour numbers with
// the 4-bit channels widened, single bytes and 16-bit values, arrays of four
// reals for the float formats (half precision included), and the refused
// formats and the missing pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsPixelValue.h"

namespace {

// Starts and ends the runtime around a test, since the float formats build script arrays.
class PixelToValueTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override { runtime_test::EndRuntimeTest(); }
};

TEST_F(PixelToValueTest, NumberFormatsGiveTheirNumbers) {
    struct Case {
        int32_t format;
        std::vector<uint8_t> bytes;
        double value;
    };
    // Format 11 is read as a little-endian 16-bit word with alpha, red, green and blue from the
    // top four bits down. The bytes 31 52 make 0x5231, and multiplying a channel by 17 widens it,
    // so alpha 5 becomes 0x55. The result puts alpha first, then blue, green and red: 0x55113322.
    const Case cases[] = {
        {11, {0x0F, 0xF0}, 0xFFFF0000u}, // rgba4 0xF00F: alpha and blue 15
        {11, {0x00, 0x08}, 0x00000088u}, // red 8 becomes 136
        {11, {0x31, 0x52}, 0x55113322u}, // red 2, green 3, blue 1, alpha 5
        {6, {0x11, 0x22, 0x33, 0xFF}, 0xFF332211u},
        {12, {0xC8}, 200.0},
        {13, {0x34, 0x12}, 0x1234},
    };
    for (const Case& c : cases) {
        RValueHolder out;
        ASSERT_EQ(PixelToValue(out, c.bytes.data(), c.format), 1) << c.format;
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.val, c.value) << c.format;
    }
}

TEST_F(PixelToValueTest, FloatFormatsGiveFourRealsWithMissingChannelsZero) {
    struct Case {
        int32_t format;
        std::vector<uint8_t> bytes;
        double values[4];
    };
    // Packs floats into raw bytes as they lie in memory, the form in which a pixel is handed over.
    auto floats = [](std::vector<float> values) {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };
    // The half-precision row covers a negative number, a fraction, the smallest subnormal (2 to
    // the power -24) and infinity, which take different paths in a conversion.
    const Case cases[] = {
        {9, {0x00, 0x3C}, {1.0, 0, 0, 0}}, // half 1.0
        {14, {0x00, 0xC0, 0x00, 0x38, 0x01, 0x00, 0x00, 0x7C}, {-2.0, 0.5, 5.9604644775390625e-8, INFINITY}},
        {10, floats({0.25f}), {0.25, 0, 0, 0}},
        {15, floats({1.5f, -3.0f, 0.0f, 100.0f}), {1.5, -3.0, 0.0, 100.0}},
    };
    for (const Case& c : cases) {
        RValueHolder out;
        ASSERT_EQ(PixelToValue(out, c.bytes.data(), c.format), 1) << c.format;
        ASSERT_EQ(out.kind, VALUE_ARRAY) << c.format;
        ASSERT_EQ(out.pArray->length, 4);
        // Equality is exact because each value tested fits a double without rounding.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out.pArray->items[i].val, c.values[i]) << c.format << " " << i;
    }
}

TEST_F(PixelToValueTest, OtherFormatsAndNoPixelLeaveTheRealZero) {
    const uint8_t bytes[16] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const void* pixel;
        int32_t format;
        int32_t result;
    };
    // The two failures differ in their return value: -1 for a format that is not converted, 0 for
    // a missing pixel even though its format, 6, is a supported one.
    const Case cases[] = {{bytes, 7, -1}, {bytes, 8, -1}, {bytes, 0, -1}, {bytes, 16, -1}, {nullptr, 6, 0}};
    for (const Case& c : cases) {
        RValueHolder out;
        // A non-zero start value, so the real 0 found afterwards must have been written by
        // PixelToValue.
        out.AssignInt(5);
        EXPECT_EQ(PixelToValue(out, c.pixel, c.format), c.result) << c.format;
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.val, 0.0);
    }
}

} // namespace
