// The sprite-fetch frame cutter over small strips: each frame's entry
// trimmed to its opaque pixels, the bounds over all frames, frames without
// an opaque pixel, and columns past the last whole frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Graphics/TextureLoadManager.h"

namespace {

struct Opaque {
    int32_t x, y;
};

struct CutCase {
    const char* name;
    int32_t width, height, frames;
    std::vector<Opaque> opaque;
    // Per frame: x, y, width, height, x offset, y offset of its entry.
    std::vector<std::vector<int32_t>> entries;
    std::vector<int32_t> bounds;
};

TEST(CutFetchedFramesTest, EntriesCoverEachFramesOpaquePixels) {
    const CutCase cases[] = {
        {"one pixel per frame",
         6,
         2,
         3,
         {{0, 0}, {3, 1}, {5, 0}},
         {{0, 0, 1, 1, 0, 0}, {3, 1, 1, 1, 1, 1}, {5, 0, 1, 1, 1, 0}},
         {0, 1, 0, 1}},
        {"an empty middle frame keeps a 0 x 0 entry at its edge",
         6,
         2,
         3,
         {{1, 1}, {4, 0}, {5, 1}},
         {{1, 1, 1, 1, 1, 1}, {2, 0, 0, 0, 0, 0}, {4, 0, 2, 2, 0, 0}},
         {0, 1, 0, 1}},
        {"nothing opaque anywhere", 4, 4, 2, {}, {{0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}, {0, 0, 0, 0}},
        // 7 columns in 3 frames of 2: the last column belongs to no frame.
        {"columns past the last frame",
         7,
         1,
         3,
         {{6, 0}, {2, 0}},
         {{0, 0, 0, 0, 0, 0}, {2, 0, 1, 1, 0, 0}, {4, 0, 0, 0, 0, 0}},
         {0, 0, 0, 0}},
        {"a box across rows", 3, 4, 1, {{1, 1}, {2, 3}}, {{1, 1, 2, 3, 1, 1}}, {1, 2, 1, 3}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height, 0x00FFFFFFu);
        for (const Opaque& p : c.opaque)
            pixels[static_cast<size_t>(p.y) * c.width + p.x] = 0xFF000000u;
        std::vector<TexturePageEntry> entries(static_cast<size_t>(c.frames));
        int32_t bounds[4] = {-9, -9, -9, -9};
        CutFetchedFrames(reinterpret_cast<const uint8_t*>(pixels.data()), c.width, c.height, c.frames,
                         entries.data(), bounds);
        for (int32_t f = 0; f < c.frames; ++f) {
            const TexturePageEntry& e = entries[static_cast<size_t>(f)];
            EXPECT_EQ((std::vector<int32_t>{e.x, e.y, e.cropWidth, e.cropHeight, e.xOffset, e.yOffset}),
                      c.entries[static_cast<size_t>(f)])
                << "frame " << f;
            EXPECT_EQ(e.width, e.cropWidth);
            EXPECT_EQ(e.originalWidth, c.width / c.frames);
            EXPECT_EQ(e.originalHeight, c.height);
            EXPECT_EQ(e.texture, -1);
        }
        EXPECT_EQ(std::vector<int32_t>(bounds, bounds + 4), c.bounds);
    }
}

} // namespace
