// The frame a graphic track draws from its frame position: truncated, then
// wrapped into the sprite's frames (negative positions count back from the
// end).
#include "Sequences/SequenceDraw.h"

#include <gtest/gtest.h>

namespace {

TEST(SequenceDrawTest, AFramePositionWrapsIntoTheSpritesFrames) {
    const struct {
        float position;
        int32_t count;
        int32_t frame;
    } cases[] = {
        {0.0f, 4, 0},  {2.9f, 4, 2},  {4.0f, 4, 0},  {9.5f, 4, 1}, {-1.0f, 4, 3},
        {-4.0f, 4, 0}, {-5.0f, 4, 3}, {-0.5f, 4, 0}, {3.0f, 1, 0}, {1e20f, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapSequenceFrame(c.position, c.count), c.frame) << c.position << " of " << c.count;
}

} // namespace
