/*
 * Turns the raw bytes of one pixel into a script value. The integer formats become a single
 * number, the float formats an array of four reals. The result is set to 0 before anything is
 * checked, so it is a valid number on the failing paths too. The return code tells the cases
 * apart: 1 converted, 0 no pixel, -1 a format with no conversion here.
 */
#include "Graphics/GraphicsPixelValue.h"

#include <cstring>

#include "Base/ArrayMakers.h"
#include "Graphics/GraphicsTexture.h"

namespace {

void SetNumber(RValue& result, double value) {
    // The old value is released before the overwrite, while the reference it counts can still be
    // reached.
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

} // namespace

int32_t PixelToValue(RValue& out, const void* pixel, int32_t format) {
    SetNumber(out, 0.0);
    if (pixel == nullptr) return 0;
    const auto* bytes = static_cast<const uint8_t*>(pixel);
    double channels[4] = {0.0, 0.0, 0.0, 0.0};
    switch (format) {
    case kTextureFormatRGBA8: {
        uint32_t colour;
        std::memcpy(&colour, bytes, 4);
        SetNumber(out, static_cast<double>(colour));
        return 1;
    }
    case kTextureFormatRGBA4: {
        uint16_t texel;
        std::memcpy(&texel, bytes, 2);
        // v / 15 x 255 is exactly v x 17.
        const uint32_t red = ((texel >> 8) & 0xFu) * 17u;
        const uint32_t green = ((texel >> 4) & 0xFu) * 17u;
        const uint32_t blue = (texel & 0xFu) * 17u;
        const uint32_t alpha = ((texel >> 12) & 0xFu) * 17u;
        // Texel 0xF840 has alpha 15, red 8, green 4 and blue 0, which widen to 255, 136, 68 and 0
        // and pack as 0xFF004488.
        SetNumber(out, static_cast<double>(red | (green << 8) | (blue << 16) | (alpha << 24)));
        return 1;
    }
    case kTextureFormatR8:
        SetNumber(out, static_cast<double>(bytes[0]));
        return 1;
    case kTextureFormatRG8: {
        uint16_t value;
        std::memcpy(&value, bytes, 2);
        SetNumber(out, static_cast<double>(value));
        return 1;
    }
    case kTextureFormatR16Float:
    case kTextureFormatRGBA16Float:
    case kTextureFormatR32Float:
    case kTextureFormatRGBA32Float: {
        const bool half = format == kTextureFormatR16Float || format == kTextureFormatRGBA16Float;
        const bool single = format == kTextureFormatR16Float || format == kTextureFormatR32Float;
        const size_t size = half ? 2 : 4;
        for (size_t i = 0; i < (single ? 1u : 4u); ++i) {
            if (half) {
                uint16_t bits;
                std::memcpy(&bits, bytes + size * i, size);
                channels[i] = HalfToFloat(bits);
            } else {
                float value;
                std::memcpy(&value, bytes + size * i, size);
                channels[i] = value;
            }
        }
        break;
    }
    default:
        return -1;
    }
    // Channels the format lacks stay 0, alpha included: a one-channel pixel of 0.5 gives 0.5, 0,
    // 0, 0.
    CreateRealArray(out, 4, channels);
    return 1;
}
