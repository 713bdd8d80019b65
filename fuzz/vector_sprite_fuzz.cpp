// Fuzz target: the vector sprite readers (a .vvs file is run-time input).
// The first byte picks kind 1 or kind 3 and the anti-aliasing; the rest is
// the block, held in a buffer of exactly its size. What loads is drawn into
// the batch (with and without the fringe) and its masks tested, so the
// indices the reader let through are used. No read may leave the input.
#include "FuzzSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteVector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    auto* bytes = static_cast<uint8_t*>(std::malloc(size - 1 != 0 ? size - 1 : 1));
    if (size > 1) std::memcpy(bytes, data + 1, size - 1);
    {
        CSprite sprite;
        const bool svg = (mode & 1) != 0;
        sprite.type = svg ? kSpriteKindSvg : kSpriteKindVector;
        const bool loaded =
            svg ? sprite.LoadSVGData(bytes, size - 1, 3, 4) : sprite.LoadSWFData(bytes, size - 1, 3, 4);
        std::free(bytes);
        if (loaded) {
            g_VectorDrawSettings.swfAntiAlias = g_VectorDrawSettings.svgAntiAlias = (mode & 2) != 0;
            for (int32_t frame = 0; frame < 3 && frame < sprite.num_subimages; ++frame) {
                sprite.Draw(static_cast<float>(frame), 10, 10, 1, 1, 30, 0xFFFFFF, 1);
                Batch_ResetState();
            }
            for (int32_t m = 0; m < sprite.generated_mask_count; ++m)
                (void)sprite.TestMaskBit(0, 0, sprite.generated_masks[m].bits);
        }
    }
    VectorDrawSettings_ResetState();
    return 0;
}
