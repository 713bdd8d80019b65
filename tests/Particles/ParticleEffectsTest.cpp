// The ready-made effects: their shared systems and types, the speed factor
// and the recipes' settings and particle counts.
#include "Particles/ParticleEffects.h"

#include "Base/Random.h"
#include "Core/RunState.h"
#include "Particles/ParticleEngine.h"
#include "Particles/ParticleRooms.h"
#include "Room/RoomMain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Read afresh each time the source is asked. The fixture does not reset it and SpeedFactor leaves
// 40 behind, so a test whose result depends on the rate sets it itself.
double g_rate = 60;

class ParticleEffectsTest : public testing::Test {
protected:
    // The state is emptied first because the tests count on absolute table sizes and on type ids
    // starting at 0. The fixed seed makes the random draws repeatable.
    void SetUp() override {
        ParticleRooms_ResetState();
        SeedRandom(3);
        g_GameClock.SetFPS(30);
        ParticleEffects_SetFrameRateSource([](void*) { return g_rate; }, nullptr);
    }
    void TearDown() override {
        ParticleRooms_ResetState();
        ParticleEffects_SetFrameRateSource(nullptr, nullptr);
        g_GameClock.SetFPS(30);
        Run_Room = nullptr;
    }
    // The particles of the system's first emitter.
    static const CParticleEmitter& Particles(int32_t system) { return *ParticleEmitter_Get(system, 0); }
};

TEST_F(ParticleEffectsTest, TheFirstEffectMakesBothSystemsAndTheTypesOnce) {
    ParticleEffect_Create(-1, 12, 0, 0, 0, 0); // a kind with no recipe still ensures
    const int32_t below = EffectSystem_Below(), above = EffectSystem_Above();
    EXPECT_TRUE(ParticleSystem_Exists(below));
    EXPECT_TRUE(ParticleSystem_Exists(above));
    EXPECT_EQ(ParticleSystem_Get(below)->depth, 50.0f);
    EXPECT_EQ(ParticleSystem_Get(above)->depth, -15000.0f);
    EXPECT_EQ(ParticleType_TableSize(), 35);
    EXPECT_EQ(ParticleSystem_CountParticles(above), 0);
    // The second effect must reuse what the first one made: still 35 types and two systems, with
    // one new particle as the only difference.
    ParticleEffect_Create(above, 1, 10, 10, 0, 0xFF);
    EXPECT_EQ(ParticleType_TableSize(), 35);
    EXPECT_EQ(ParticleSystem_TableSize(), 2);
    EXPECT_EQ(ParticleSystem_CountParticles(above), 1);
    ParticleEffects_Clear();
    EXPECT_EQ(ParticleSystem_CountParticles(above), 0);
}

TEST_F(ParticleEffectsTest, SpeedFactor) {
    struct Case {
        double speed, rate;
        // Each row fits 30 divided by the smaller of speed and rate: 60 and 40 give 30 / 40 =
        // 0.75, while 30 and 60 give 30 / 30 = 1.
        float factor;
    } cases[] = {{30, 60, 1.0f}, {60, 30, 1.0f}, {60, 60, 0.5f}, {60, 40, 0.75f}};
    for (const Case& c : cases) {
        g_GameClock.SetFPS(c.speed);
        g_rate = c.rate;
        EXPECT_FLOAT_EQ(ParticleEffect_SpeedFactor(), c.factor) << c.speed << " " << c.rate;
    }
}

// Speed and rate of 60 give the factor 0.5, so lives of 20 to 30 stand for 10 to 15 at factor 1.
TEST_F(ParticleEffectsTest, ASmallExplosionAtHalfSpeedLivesTwiceAsLong) {
    g_GameClock.SetFPS(60);
    g_rate = 60;
    EffectSystems_Ensure();
    ParticleEffect_Create(EffectSystem_Below(), 0, 100, 100, 0, 0xFF);
    const CParticleType& first = *ParticleType_Get(0);
    EXPECT_EQ(first.lifeMin, 20);
    EXPECT_EQ(first.lifeMax, 30);
    EXPECT_FLOAT_EQ(first.speedMin, 1.0f);
    EXPECT_FLOAT_EQ(first.speedIncr, -0.05f);
    // 20 particles of the first type, one black one of the second.
    const CParticleEmitter& e = Particles(EffectSystem_Below());
    // An ASSERT, since the checks below index the particles. Index 20 is the last of the 21, the
    // black one; index 0 carries the colour passed in, 0xFF.
    ASSERT_EQ(e.count, 21);
    EXPECT_EQ(e.particles[20].type, 1);
    EXPECT_EQ(e.particles[20].colourParams[0], 0);
    EXPECT_EQ(e.particles[0].colourParams[0], 0xFF);
}

TEST_F(ParticleEffectsTest, SizesOtherThanSmallAndLargeAreMedium) {
    EffectSystems_Ensure();
    const int32_t system = EffectSystem_Above();
    for (int32_t size : {1, 3, -1}) {
        // Particles add up from call to call, so without this the second size would count 300.
        ParticleSystem_ClearParticles(system);
        ParticleEffect_Create(system, 3, 0, 0, size, 0);
        EXPECT_EQ(ParticleSystem_CountParticles(system), 150) << size;
    }
}

TEST_F(ParticleEffectsTest, SmallSmokeScattersSixParticlesWithinFivePixels) {
    EffectSystems_Ensure();
    ParticleEffect_Create(EffectSystem_Above(), 4, 50, 80, 0, 0);
    const CParticleEmitter& e = Particles(EffectSystem_Above());
    ASSERT_EQ(e.count, 6);
    for (int32_t i = 0; i < 6; ++i) {
        const CParticle& p = e.particles[static_cast<size_t>(i)];
        // Around the point (50, 80) the offsets run from -5 to +4, so the upper bounds are 54 and
        // 84, not 55 and 85.
        EXPECT_GE(p.x, 45.0f);
        EXPECT_LE(p.x, 54.0f);
        EXPECT_GE(p.y, 75.0f);
        EXPECT_LE(p.y, 84.0f);
    }
}

TEST_F(ParticleEffectsTest, RainNeedsARoomAndLivesAFifthOfItsHeight) {
    EffectSystems_Ensure();
    const int32_t system = EffectSystem_Above();
    ParticleEffect_Create(system, 10, 0, 0, 0, 0);
    EXPECT_EQ(ParticleSystem_CountParticles(system), 0);
    // The room lives on this test's stack, so Run_Room is cleared right after the effect is made,
    // ahead of the ASSERT that could leave the test early.
    CRoom room;
    room.width = 640;
    room.height = 480;
    Run_Room = &room;
    ParticleEffect_Create(system, 10, 0, 0, 0, 0);
    Run_Room = nullptr;
    ASSERT_EQ(ParticleSystem_CountParticles(system), 2);
    // A fifth of the room's height: 480 / 5 = 96. The drop starts above the room's top edge, hence
    // the negative y.
    EXPECT_EQ(Particles(system).particles[0].lifetime, 96);
    EXPECT_LT(Particles(system).particles[0].y, -10.0f);
}

} // namespace
