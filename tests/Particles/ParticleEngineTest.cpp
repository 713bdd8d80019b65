// The particle engine's records and simulation, driven update by update
// with the shared generator seeded.
#include "Particles/ParticleEngine.h"
#include "../Core/RuntimeTestSupport.h"

#include "../Graphics/BatchTestSupport.h"
#include "Base/Random.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsColour.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTexture.h"
#include "Platform/MainThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace runtime_test;

// Gives each test one system and one particle type in otherwise empty tables. The reset matters
// because tests compare indices and table sizes, and the seed makes the rolled values repeatable.
class ParticleEngineTest : public testing::Test {
protected:
    void SetUp() override {
        ParticleEngine_ResetState();
        SeedRandom(7);
        system = ParticleSystem_New(false);
        type = ParticleType_Create();
    }
    void TearDown() override { ParticleEngine_ResetState(); }

    // Looks the emitter up on each call, so no reference is held across calls that may change the
    // tables. Index 0 also works without adding an emitter: that is where CreateParticles puts its
    // particles in a fresh system.
    const CParticleEmitter& Emitter(int32_t index) { return *ParticleEmitter_Get(system, index); }

    int32_t system = -1;
    int32_t type = -1;
};

TEST_F(ParticleEngineTest, NewTypeHasDefaultsAndClearKeepsAdditive) {
    const CParticleType& t = *ParticleType_Get(type);
    EXPECT_EQ(t.sprite, -1);
    EXPECT_EQ(t.frame, 0);
    EXPECT_TRUE(t.animate);
    EXPECT_EQ(t.lifeMin, 100);
    EXPECT_EQ(t.lifeMax, 100);
    EXPECT_EQ(t.gravDir, 270.0f);
    EXPECT_EQ(t.colour[0], 0xFFFFFF);
    EXPECT_EQ(t.alpha3, 1.0f);
    EXPECT_FALSE(t.additive);
    ParticleType_SetBlend(type, true);
    ParticleType_SetLife(type, 5, 6);
    // Clearing returns the life to 100 but leaves the blend flag as it was, so a caller who wants
    // normal blending after a clear has to set it.
    ParticleType_Clear(type);
    EXPECT_TRUE(ParticleType_Get(type)->additive);
    EXPECT_EQ(ParticleType_Get(type)->lifeMin, 100);
}

TEST_F(ParticleEngineTest, AlphaTwoPutsTheMeanInTheMiddle) {
    ParticleType_SetAlpha2(type, 0.2f, 1.0f);
    const CParticleType& t = *ParticleType_Get(type);
    EXPECT_FLOAT_EQ(t.alpha1, 0.2f);
    // (0.2 + 1.0) / 2 = 0.6, so the three-point fade runs in a straight line between the two given
    // values.
    EXPECT_FLOAT_EQ(t.alpha2, 0.6f);
    EXPECT_FLOAT_EQ(t.alpha3, 1.0f);
}

TEST_F(ParticleEngineTest, SlotsAreReused) {
    ParticleType_Destroy(type);
    EXPECT_EQ(ParticleType_Create(), type);
    const int32_t second = ParticleSystem_New(true);
    ParticleSystem_Destroy(second);
    // Destroying a system empties its slot without shrinking the table; the size is therefore no
    // count of living systems, and Exists has to be asked.
    EXPECT_EQ(ParticleSystem_TableSize(), 2);
    EXPECT_FALSE(ParticleSystem_Exists(second));
}

TEST_F(ParticleEngineTest, LifeTenIsRemovedInTheTenthUpdateWithItsDeathSpawn) {
    ParticleType_SetLife(type, 10, 10);
    const int32_t debris = ParticleType_Create();
    ParticleType_SetLife(debris, 50, 50);
    ParticleType_SetSpeed(debris, 1, 1, 0, 0); // direction 0: one pixel right per update
    ParticleType_SetDeath(type, 3, debris);
    ParticleType_SetSpeed(type, 2, 2, 0, 0);
    ParticleSystem_CreateParticles(system, 10, 20, type, 1);
    // Nine updates bring the particle to age 9, one short of its life, so it must still be there
    // after each of them.
    for (int update = 1; update <= 9; ++update) {
        ParticleSystem_Update(system);
        ASSERT_EQ(ParticleSystem_CountParticles(system), 1) << update;
    }
    // Copied as a value, because the next update removes this particle and puts debris in its
    // place.
    const float dyingX = Emitter(0).particles[0].x;
    EXPECT_FLOAT_EQ(dyingX, 10 + 2 * 9);
    ParticleSystem_Update(system);
    ASSERT_EQ(ParticleSystem_CountParticles(system), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const CParticle& p = Emitter(0).particles[static_cast<size_t>(i)];
        EXPECT_EQ(p.type, debris);
        // Spawned at the dying position, then aged and moved in the same update.
        EXPECT_EQ(p.age, 1);
        EXPECT_FLOAT_EQ(p.previousX, dyingX);
        EXPECT_FLOAT_EQ(p.x, dyingX + 1);
        EXPECT_FLOAT_EQ(p.y, 20);
    }
}

TEST_F(ParticleEngineTest, GravityPullsAStillParticleDown) {
    ParticleType_SetGravity(type, 0.5f, 270);
    ParticleSystem_CreateParticles(system, 0, 0, type, 1);
    ParticleSystem_Update(system);
    const CParticle& p = Emitter(0).particles[0];
    EXPECT_FLOAT_EQ(p.speed, 0.5f);
    // A particle at rest takes on the direction of the gravity vector. Directions run
    // counter-clockwise while y grows downwards, so 270 degrees moves it to y = +0.5. The
    // comparisons allow for rounding in the sine and cosine.
    EXPECT_NEAR(p.direction, 270.0f, 1e-3);
    EXPECT_NEAR(p.x, 0.0f, 1e-5);
    EXPECT_NEAR(p.y, 0.5f, 1e-5);
}

TEST_F(ParticleEngineTest, SpeedNeverGoesNegative) {
    // 0.5 - 1 would be -0.5, which would send the particle backwards; the speed stops at 0
    // instead.
    ParticleType_SetSpeed(type, 0.5f, 0.5f, -1, 0);
    ParticleSystem_CreateParticles(system, 0, 0, type, 1);
    ParticleSystem_Update(system);
    EXPECT_EQ(Emitter(0).particles[0].speed, 0.0f);
}

TEST_F(ParticleEngineTest, StreamIntervalOfThreeFramesEmitsEveryThirdUpdate) {
    const int32_t e = ParticleSystem_AddEmitter(system);
    // The long life keeps particles from dying within the nine updates, so the counts show the
    // emissions alone.
    ParticleType_SetLife(type, 1000, 1000);
    ParticleEmitter_Stream(system, e, type, 1);
    // Equal ends leave nothing to roll, which makes the emitting updates exact: the 3rd, 6th and
    // 9th.
    ParticleEmitter_SetInterval(system, e, 3, 3, kParticleUnitFrames);
    std::vector<int32_t> counts;
    for (int update = 0; update < 9; ++update) {
        ParticleSystem_Update(system);
        counts.push_back(ParticleSystem_CountParticles(system));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 1, 1, 1, 2, 2, 2, 3}));
}

TEST_F(ParticleEngineTest, UnsetIntervalEmitsEveryUpdate) {
    const int32_t e = ParticleSystem_AddEmitter(system);
    ParticleEmitter_Stream(system, e, type, 2);
    for (int update = 0; update < 4; ++update)
        ParticleSystem_Update(system);
    // 4 updates of 2 particles each, with the default life of 100 too long for one to expire.
    EXPECT_EQ(ParticleSystem_CountParticles(system), 8);
}

TEST_F(ParticleEngineTest, FractionalNumberAveragesOut) {
    const int32_t e = ParticleSystem_AddEmitter(system);
    int32_t total = 0;
    constexpr int kBursts = 4000;
    // No update runs in this loop, so nothing ages or dies and the growth in the count is exactly
    // what one burst made.
    for (int k = 0; k < kBursts; ++k) {
        const int32_t before = ParticleSystem_CountParticles(system);
        ParticleEmitter_Burst(system, e, type, 2.5f);
        const int32_t got = ParticleSystem_CountParticles(system) - before;
        ASSERT_TRUE(got == 2 || got == 3) << got;
        total += got;
    }
    // The extra particle comes in half the bursts, so the mean of 4000 has a standard error of
    // about 0.5 / 63 = 0.008; the tolerance of 0.05 is some six times that.
    EXPECT_NEAR(static_cast<double>(total) / kBursts, 2.5, 0.05);
}

TEST_F(ParticleEngineTest, RegionShapesAndRelativeNumbers) {
    const int32_t e = ParticleSystem_AddEmitter(system);
    // The bounds come as xmin, xmax, ymin, ymax. With equal pairs the region is the single point
    // (5, 7), so each position is exact.
    ParticleEmitter_SetRegion(system, e, 5, 5, 7, 7, 1, 0);
    ParticleEmitter_Burst(system, e, type, 10);
    ASSERT_EQ(ParticleSystem_CountParticles(system), 10);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(Emitter(e).particles[static_cast<size_t>(i)].x, 5.0f);
        EXPECT_EQ(Emitter(e).particles[static_cast<size_t>(i)].y, 7.0f);
    }
    ParticleSystem_ClearParticles(system);
    // In relative mode the number is weighed against the size of the region instead of being a
    // plain count: the same 10 that made ten particles above makes 3 in 100 by 100.
    ParticleEmitter_SetRegion(system, e, 0, 100, 0, 100, 0, 0);
    ParticleEmitter_SetRelative(system, e, true);
    ParticleEmitter_Burst(system, e, type, 10);
    EXPECT_EQ(ParticleSystem_CountParticles(system), 3);
}

TEST_F(ParticleEngineTest, ChanceBelowOneDrawsNothingInsteadOfDividingByZero) {
    // Relative mode shrinks -10 to about -0.003: no whole chance to draw from.
    const int32_t e = ParticleSystem_AddEmitter(system);
    ParticleEmitter_SetRegion(system, e, 0, 10, 0, 10, 0, 0);
    ParticleEmitter_SetRelative(system, e, true);
    // A negative number stands for a chance instead of a count. Once cut to a whole number this
    // one is 0, which must be caught before it is used as the divisor of a random draw.
    ParticleEmitter_Burst(system, e, type, -10);
    EXPECT_EQ(ParticleSystem_CountParticles(system), 0);
    // A frame range inside (0, 1) rolls the lower end.
    ParticleEmitter_SetDelay(system, e, 0.25, 0.75, kParticleUnitFrames);
    // Both ends cut to whole frames are 0, so the range has no width to draw from.
    EXPECT_DOUBLE_EQ(Emitter(e).delay, 0.25);
}

TEST_F(ParticleEngineTest, NumbersPastTheIntegerRangeMakeNoParticle) {
    // Numbers and ranges read from the game data may be anything a float
    // holds.
    const int32_t e = ParticleSystem_AddEmitter(system);
    // Converting a float outside the integer range, or a NaN, to an integer is undefined in C++,
    // so such numbers have to be caught before the conversion. NaN also fails ordinary range
    // comparisons, which is why it is listed beside the infinities.
    for (float number : {1e30f, -1e30f, std::nanf(""), INFINITY, -INFINITY}) {
        SCOPED_TRACE(number);
        ParticleEmitter_Burst(system, e, type, number);
        EXPECT_EQ(ParticleSystem_CountParticles(system), 0);
    }
    ParticleEmitter_SetDelay(system, e, 2, 1e30, kParticleUnitFrames);
    EXPECT_DOUBLE_EQ(Emitter(e).delay, 2.0) << "a range past the integers rolls its lower end";
}

TEST_F(ParticleEngineTest, AShapeParticleIsTwoTrianglesAboutItsTruncatedCentre) {
    MarkMainThread();
    Batch_ResetState();
    // An unusual depth shows that the vertices take the current draw depth and not a default of 0.
    SetCurrentDrawDepth(-7.0f);
    ParticleType_SetShape(type, 2);
    ParticleType_SetSize(type, 0.25f, 0.25f, 0, 0);
    ParticleType_SetScale(type, 1, 0.5f);
    ParticleSystem_CreateParticles(system, 10.7f, 20.3f, type, 1);
    ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
    // The vertices are copied out before the batch is reset, and the clean-up runs before the
    // first assertion, so a failure cannot leave textures, batch or depth behind for the next
    // test.
    const std::vector<TexturedVertex> v = OpenBatchTriangleVertices();
    ParticleShapes_FreeTextures();
    Batch_ResetState();
    SetCurrentDrawDepth(0.0f);
    ASSERT_EQ(v.size(), 6u);
    // Half extents 32 x 0.25 = 8 and 8 x 0.5 = 4 about (10, 20): top-left,
    // top-right, bottom-right, bottom-right, bottom-left, top-left.
    const float x[6] = {2, 18, 18, 18, 2, 2}, y[6] = {16, 16, 24, 24, 24, 16};
    const float u[6] = {0, 1, 1, 1, 0, 0}, w[6] = {0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[static_cast<size_t>(i)].x, x[i]);
        EXPECT_EQ(v[static_cast<size_t>(i)].y, y[i]);
        EXPECT_EQ(v[static_cast<size_t>(i)].u, u[i]);
        EXPECT_EQ(v[static_cast<size_t>(i)].v, w[i]);
        EXPECT_EQ(v[static_cast<size_t>(i)].z, -7.0f);
        // White with alpha 1 fills all four bytes of the packed colour.
        EXPECT_EQ(v[static_cast<size_t>(i)].colour, 0xFFFFFFFFu);
    }
}

TEST_F(ParticleEngineTest, FrameDelayRangeGivesWholeFrames) {
    const int32_t e = ParticleSystem_AddEmitter(system);
    std::set<double> seen;
    for (int k = 0; k < 200; ++k) {
        ParticleEmitter_SetDelay(system, e, 2, 5, kParticleUnitFrames);
        seen.insert(Emitter(e).delay);
    }
    // The upper end is excluded: 2 to 5 yields 2, 3 and 4. With 200 rolls, missing one of the
    // three is practically impossible.
    EXPECT_EQ(seen, (std::set<double>{2, 3, 4}));
}

TEST_F(ParticleEngineTest, SelfSteppingTypeRaisesOnceAndStopsSpawning) {
    // A type that spawns itself on each step would multiply without end, so the engine raises an
    // error for it instead.
    ParticleType_SetStep(type, 1, type);
    ParticleSystem_CreateParticles(system, 0, 0, type, 2);
    EXPECT_EQ(RaisedBy([&] { ParticleSystem_Update(system); }),
              "Error: a particle cannot spawn another of the same type");
    EXPECT_EQ(ParticleSystem_CountParticles(system), 2);
    // The update still finishes after the error: the particle has aged as usual.
    EXPECT_EQ(Emitter(0).particles[0].age, 1);
    // The second update is silent, so the error does not come back on each frame.
    EXPECT_EQ(RaisedBy([&] { ParticleSystem_Update(system); }), "");
    EXPECT_EQ(ParticleSystem_CountParticles(system), 2);
}

TEST_F(ParticleEngineTest, DrainingEmitterSlotIsFreedOnceEmpty) {
    const int32_t e = ParticleSystem_AddEmitter(system);
    ParticleType_SetLife(type, 2, 2);
    ParticleEmitter_Burst(system, e, type, 1);
    // The emitter still has a living particle, so destroying it only starts the draining. Its slot
    // stays taken, which is why the next emitter gets another index.
    ParticleEmitter_Destroy(system, e);
    EXPECT_NE(ParticleSystem_AddEmitter(system), e);
    ParticleSystem_Update(system);
    ParticleSystem_Update(system);
    // The life of 2 ends in the second update, and with the last particle gone the slot can be
    // handed out again.
    EXPECT_EQ(ParticleSystem_AddEmitter(system), e);
}

TEST_F(ParticleEngineTest, ColourOverLife) {
    ParticleType_SetColour2(type, 0x0000FF, 0xFF0000);
    ParticleType_SetLife(type, 4, 4);
    ParticleType_SetAlpha2(type, 1.0f, 0.0f);
    ParticleSystem_CreateParticles(system, 0, 0, type, 1);
    EXPECT_EQ(Emitter(0).particles[0].colour, 0x0000FFu);
    ParticleSystem_Update(system);
    ParticleSystem_Update(system);
    const CParticle& p = Emitter(0).particles[0];
    // Two colours blend over the whole life, so age 2 of 4 gives 0.5, whereas three alphas take
    // half a life for each stretch.
    EXPECT_EQ(p.colour, MergeColour(0x0000FF, 0xFF0000, 0.5f));
    // t = 2 * 2 / 4 = 1: alpha 2, halfway from 1 to 0.
    EXPECT_FLOAT_EQ(p.alpha, 0.5f);
}

} // namespace
