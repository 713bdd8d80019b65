// The particle chunks: builder-made emitter templates and particle system
// assets loaded through the real loader read back as the template table
// (with one particle type per template) and the asset table; systems made
// from an asset and bursts of an asset; malformed chunks failing the load
// with their message.
#include "../Run/GameFileTestSupport.h"

#include "Base/Random.h"
#include "Particles/ParticleAssets.h"
#include "Particles/ParticleRooms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gamefile_test::GameFileFixture;
using gamefile_test::Put32;

// Templates 0, 4 and 7 (1..3, 5, 6 empty); template 4 is a burst of 5 at
// once, template 7 a stream with its colours carrying alphas, template 0 a
// burst of 2 after a one-frame delay. Assets: [4, 7], an empty record,
// then [0, 9] (9 names no template) with its name and origin.
const char* const kParticles = R"({"version": 15,
  "particle_emitters": {"entries": [
    {"name": "em_late", "mode": 1, "number": 2, "delay_min": 1, "delay_max": 1, "delay_unit": 1},
    null, null, null,
    {"name": "em_burst", "mode": 1, "number": 5, "x": 10, "y": 20, "width": 4, "height": 6,
     "region_shape": 1, "distribution": 2, "life_min": 30.9, "life_max": 40, "shape": 3},
    null, null,
    {"name": "em_stream", "mode": 0, "number": 3, "relative": true, "interval_min": 2, "interval_max": 4,
     "interval_unit": 0, "color1": "0x80FF0000", "color2": "0xFF00FF00", "color3": "0x000000FF",
     "additive": true, "sprite": 2, "frame": 3.7, "animate": false, "stretch": true, "random": true,
     "xscale": 2, "yscale": 3, "size_xmin": 0.5, "size_ywiggle": 0.25, "speed_min": 1, "speed_max": 2,
     "speed_incr": 0.5, "speed_wiggle": 0.1, "grav_amount": 0.2, "grav_dir": 90, "dir_min": 10,
     "dir_max": 20, "dir_incr": 1, "dir_wiggle": 2, "ang_min": 30, "ang_max": 40, "ang_incr": 3,
     "ang_wiggle": 4, "ang_relative": true, "death_type": 5, "death_number": -4, "step_type": 6,
     "step_number": 2}]},
  "particle_systems": {"entries": [
    {"emitters": [4, 7]},
    null,
    {"name": "ps_named", "xorigin": 12, "yorigin": -3, "draw_order": 1, "global_space": true,
     "emitters": [0, 9]}]}})";

// Particle tables, systems and the shared random generator outlive a single test, so the fixture
// resets the particle state on both sides of each test. The base fixture is set up first and torn
// down last, which keeps its loader support in place around the particle reset.
class GameFileParticlesTest : public GameFileFixture {
protected:
    void SetUp() override {
        GameFileFixture::SetUp();
        ParticleRooms_ResetState();
        // A fixed seed makes the rolled intervals and burst positions repeat from run to run.
        SeedRandom(11);
    }
    void TearDown() override {
        ParticleRooms_ResetState();
        GameFileFixture::TearDown();
    }
};

TEST_F(GameFileParticlesTest, TemplatesAndAssetsReadBackAsTheTables) {
    ASSERT_TRUE(Build(kParticles)) << m_out;
    // The null records still take an index here: the last template is number 7, so the count is 8
    // although only three templates exist. The asset table checked further down behaves
    // differently.
    ASSERT_EQ(ParticleEmitterTemplate_Count(), 8);
    // 8 is one past the end and -1 lies before the start; both give null, just as the empty
    // records do.
    for (int32_t k : {1, 2, 3, 5, 6, 8, -1})
        EXPECT_EQ(ParticleEmitterTemplate_Get(k), nullptr) << k;
    EXPECT_EQ(ParticleType_TableSize(), 3) << "one type per template, in record order";

    const ParticleEmitterTemplate& burst = *ParticleEmitterTemplate_Get(4);
    EXPECT_EQ(burst.name, "em_burst");
    EXPECT_EQ(burst.emitter.mode, 1);
    EXPECT_EQ(burst.emitter.number, 5.0f);
    EXPECT_TRUE(burst.emitter.enabled);
    // Two JSON members speak of a shape: "region_shape" (1) ends up in the emitter, while "shape"
    // (3) goes to the particle type checked below.
    EXPECT_EQ(burst.emitter.shape, 1);
    EXPECT_EQ(burst.emitter.distribution, 2);
    // The region is given by its centre and size.
    EXPECT_EQ(burst.emitter.xmin, 8.0f);
    // x 10 with width 4 gives 10 - 2 = 8 to 10 + 2 = 12, and y 20 with height 6 gives 17 to 23.
    EXPECT_EQ(burst.emitter.xmax, 12.0f);
    EXPECT_EQ(burst.emitter.ymin, 17.0f);
    EXPECT_EQ(burst.emitter.ymax, 23.0f);
    const CParticleType& burstType = *ParticleType_Get(burst.emitter.type);
    // Types are numbered by the templates that exist, not by record index: template 0 makes type
    // 0, template 4 type 1 and template 7 type 2. An emitter must therefore be matched to its type
    // through this field.
    EXPECT_EQ(burst.emitter.type, 1);
    EXPECT_EQ(burstType.lifeMin, 30) << "truncated";
    EXPECT_EQ(burstType.shape, 3);
    // The record gives neither a sprite nor a gravity direction, so these two lines check the
    // values used when a member is left out.
    EXPECT_EQ(burstType.sprite, -1);
    EXPECT_EQ(burstType.gravDir, 270.0f);

    const ParticleEmitterTemplate& stream = *ParticleEmitterTemplate_Get(7);
    EXPECT_TRUE(stream.emitter.relative);
    EXPECT_EQ(stream.emitter.intervalMin, 2.0);
    EXPECT_EQ(stream.emitter.intervalMax, 4.0);
    EXPECT_EQ(stream.emitter.intervalUnit, kParticleUnitSeconds);
    const CParticleType& t = *ParticleType_Get(stream.emitter.type);
    // The colour word is kept whole; its high byte is the alpha.
    EXPECT_EQ(t.colourMode, 2);
    // The cast makes the comparison unsigned, because 0x80FF0000 has its top bit set and does not
    // fit a positive int32_t.
    EXPECT_EQ(static_cast<uint32_t>(t.colour[0]), 0x80FF0000u);
    EXPECT_EQ(t.colour[0] & 0xFFFFFF, 0xFF0000);
    // The high bytes 0x80, 0xFF and 0x00 are divided by 255, giving about 0.502, 1 and 0.
    EXPECT_FLOAT_EQ(t.alpha1, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(t.alpha2, 1.0f);
    EXPECT_FLOAT_EQ(t.alpha3, 0.0f);
    EXPECT_TRUE(t.additive);
    EXPECT_EQ(t.sprite, 2);
    // The 3.7 in the record loses its fraction, as the life of the burst template does.
    EXPECT_EQ(t.frame, 3);
    EXPECT_FALSE(t.animate);
    EXPECT_TRUE(t.stretch);
    EXPECT_TRUE(t.random);
    // Each pair holds the loaded value and the expected one, so two members read in the wrong
    // order show up as a failure with their row number. size_xmax is not in the record and must
    // come out as 1.
    const float floats[][2] = {
        {t.xscale, 2},   {t.yscale, 3},   {t.sizeXMin, 0.5f},  {t.sizeXMax, 1},       {t.sizeYWiggle, 0.25f},
        {t.speedMin, 1}, {t.speedMax, 2}, {t.speedIncr, 0.5f}, {t.speedWiggle, 0.1f}, {t.gravAmount, 0.2f},
        {t.gravDir, 90}, {t.dirMin, 10},  {t.dirMax, 20},      {t.dirIncr, 1},        {t.dirWiggle, 2},
        {t.angMin, 30},  {t.angMax, 40},  {t.angIncr, 3},      {t.angWiggle, 4}};
    for (size_t i = 0; i < std::size(floats); ++i)
        EXPECT_FLOAT_EQ(floats[i][0], floats[i][1]) << "field " << i;
    EXPECT_TRUE(t.angRelative);
    EXPECT_EQ(t.deathType, 5);
    // A negative number has to survive the load with its sign.
    EXPECT_EQ(t.deathNumber, -4);
    EXPECT_EQ(t.stepType, 6);
    EXPECT_EQ(t.stepNumber, 2);

    // An empty record takes no index: the third record is asset 1.
    ASSERT_EQ(ParticleSystemAsset_Count(), 2);
    EXPECT_EQ(ParticleSystemAsset_Get(0)->emitters, (std::vector<int32_t>{4, 7}));
    // An asset without a name holds a null pointer rather than an empty string, so code that
    // prints the name has to test it first.
    EXPECT_EQ(ParticleSystemAsset_Get(0)->name, nullptr);
    const ParticleSystemAsset& named = *ParticleSystemAsset_Get(1);
    EXPECT_STREQ(named.name, "ps_named");
    // The index is the position in the packed asset table, not the record position 2 in the file.
    EXPECT_EQ(named.index, 1);
    EXPECT_EQ(named.xorigin, 12);
    EXPECT_EQ(named.yorigin, -3);
    EXPECT_EQ(named.drawOrder, 1);
    EXPECT_TRUE(named.globalSpace);
    EXPECT_FALSE(ParticleSystemAsset_Exists(2));
}

// An asset lists its templates in one order and the system receives them in the other, so code
// that pairs emitter i with the asset's entry i picks the wrong template.
TEST_F(GameFileParticlesTest, SystemFromAnAssetTakesItsEmittersLastFirst) {
    ASSERT_TRUE(Build(kParticles)) << m_out;
    // On an element of its own (no room needed).
    const int32_t system = ParticleSystem_CreateFromAsset(0, -1, false, 77);
    ASSERT_GE(system, 0);
    const CParticleSystem& s = *ParticleSystem_Get(system);
    EXPECT_EQ(s.element, 77);
    EXPECT_EQ(s.asset, 0);
    // Asset 0 has no draw_order and draws old to new; asset 1 sets draw_order to 1, which turns
    // the flag off below.
    EXPECT_TRUE(s.oldToNew);
    ASSERT_EQ(s.emitters.size(), 2u);
    // [4, 7]: emitter 0 from template 7, emitter 1 from template 4.
    EXPECT_STREQ(s.emitters[0].name, "em_stream");
    // The emitter refers to the template's own particle type by index, so no second type is made
    // for the system.
    EXPECT_EQ(s.emitters[0].type, ParticleEmitterTemplate_Get(7)->emitter.type);
    EXPECT_EQ(s.emitters[0].mode, 0);
    EXPECT_EQ(s.emitters[0].count, 0) << "a stream waits for its interval";
    // The interval is rolled between the template's 2 and 4 and stays in seconds; it is not turned
    // into a number of frames here.
    EXPECT_GE(s.emitters[0].interval, 2.0);
    EXPECT_LT(s.emitters[0].interval, 4.0);
    EXPECT_STREQ(s.emitters[1].name, "em_burst");
    EXPECT_EQ(s.emitters[1].count, 5) << "a burst without delay emits while the system is made";

    // Template 0 bursts after its one-frame delay; 9 names no template.
    const int32_t late = ParticleSystem_CreateFromAsset(1, -1, true, 78);
    const CParticleSystem& l = *ParticleSystem_Get(late);
    EXPECT_FALSE(l.oldToNew);
    EXPECT_TRUE(l.globalSpace);
    // This system was made with true as the third argument, which exempts it from the clean-up at
    // the end of a room.
    EXPECT_FALSE(l.destroyAtRoomEnd);
    // An unknown template number is skipped without leaving a gap or failing the creation, so [0,
    // 9] gives one emitter.
    ASSERT_EQ(l.emitters.size(), 1u);
    EXPECT_STREQ(l.emitters[0].name, "em_late");
    EXPECT_EQ(l.emitters[0].count, 0);
    ParticleSystem_Update(late);
    EXPECT_EQ(l.emitters[0].count, 2) << "on the first update";

    // Asset 2 is one past the end of the table; a bad asset number gives -1 instead of a system.
    EXPECT_EQ(ParticleSystem_CreateFromAsset(2, -1, false, 79), -1);
    EXPECT_EQ(ParticleSystem_CreateFromAsset(-1, -1, false, 79), -1);
}

TEST_F(GameFileParticlesTest, BurstFillsNewEmittersInReverseAssetOrder) {
    ASSERT_TRUE(Build(kParticles)) << m_out;
    // The system starts without emitters, so the burst has to add the ones it needs.
    const int32_t system = ParticleSystem_New(false);
    ParticleSystem_Burst(system, 100, 200, 0);
    const CParticleSystem& s = *ParticleSystem_Get(system);
    ASSERT_EQ(s.emitters.size(), 2u) << "one emitter per template";
    // Emitter 0 takes template 7: its 3 particles, the receiving emitter's
    // relative flag (off) counting, at its empty region moved to (100,
    // 200); emitter 1 template 4: 5 particles in its region moved so.
    ASSERT_EQ(s.emitters[0].count, 3);
    EXPECT_EQ(s.emitters[0].particles[0].x, 100.0f);
    EXPECT_EQ(s.emitters[0].particles[0].y, 200.0f);
    ASSERT_EQ(s.emitters[1].count, 5);
    for (int32_t i = 0; i < 5; ++i) {
        const CParticle& p = s.emitters[1].particles[static_cast<size_t>(i)];
        // Template 4 covers 8 to 12 by 17 to 23, and the burst position (100, 200) is added to it:
        // x runs from 108 to 112 and y from 217 to 223.
        EXPECT_GE(p.x, 108.0f);
        EXPECT_LE(p.x, 112.0f);
        EXPECT_GE(p.y, 217.0f);
        EXPECT_LE(p.y, 223.0f);
        EXPECT_EQ(p.type, ParticleEmitterTemplate_Get(4)->emitter.type);
    }
    // A second burst reuses the two enabled emitters.
    ParticleSystem_Burst(system, 0, 0, 0);
    EXPECT_EQ(s.emitters.size(), 2u);
    // No update ran between the bursts, so the first 5 particles are still alive and 5 + 5 = 10.
    EXPECT_EQ(s.emitters[1].count, 10);

    // Both streams are captured and joined, so the check does not depend on which of them carries
    // the message. The two calls fail for different reasons: first an unknown system, then an
    // unknown asset.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ParticleSystem_Burst(system + 1, 0, 0, 0);
    ParticleSystem_Burst(system, 0, 0, 5);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("part_particles_burst :: particle system does not exist!"), std::string::npos) << out;
    EXPECT_NE(out.find("part_particles_burst :: particle system asset does not exist!"), std::string::npos)
        << out;
}

TEST_F(GameFileParticlesTest, MalformedParticleChunksFailTheLoad) {
    // Each edit spoils one word of a well-formed file. In the chunk body the record count sits at
    // +4 and the offset of the first record at +8.
    const gamefile_test::MalformedEdit templates[] = {
        {"count", [](std::vector<uint8_t>& bytes, size_t body) { Put32(bytes, body + 4, 0x10000000); },
         "record offsets past the chunk"},
        {"record offset",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // This offset still lies inside the file, so a check of the record's start against
             // the file size alone would let it through.
             Put32(bytes, body + 8, static_cast<uint32_t>(bytes.size() - 100));
         },
         "an emitter record outside the data"},
        {"name offset",
         [](std::vector<uint8_t>& bytes, size_t body) {
             const uint32_t record = gamefile_test::Get32(bytes, body + 8);
             // The first word of a template record is the offset of its name; here it points 10
             // bytes past the end of the file.
             Put32(bytes, record, static_cast<uint32_t>(bytes.size() + 10));
         },
         "an emitter record outside the data"},
    };
    // The empty type table shows that a record is checked before its particle type is made, so a
    // failed load leaves no types behind.
    ExpectEachEditMalformed(kParticles, "PSEM", templates, [] {
        EXPECT_EQ(ParticleType_TableSize(), 0) << "no type made from a bad chunk";
    });
    const gamefile_test::MalformedEdit systems[] = {
        {"count", [](std::vector<uint8_t>& bytes, size_t body) { Put32(bytes, body + 4, 0xFFFFFFFF); },
         "record offsets past the chunk"},
        {"emitter count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             const uint32_t record = gamefile_test::Get32(bytes, body + 8);
             // The emitter count is at +20 in the record. Four bytes for each of 0x40000000
             // entries make 0x100000000, which wraps to 0 in 32 bits, so a size computed that
             // narrowly would seem to fit.
             Put32(bytes, record + 20, 0x40000000);
         },
         "a particle system record outside the data"},
        {"negative emitter count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             const uint32_t record = gamefile_test::Get32(bytes, body + 8);
             // Read as a signed number this is -1, which an upper bound alone would accept.
             Put32(bytes, record + 20, 0xFFFFFFFF);
         },
         "a particle system record outside the data"},
    };
    ExpectEachEditMalformed(kParticles, "PSYS", systems);
}

} // namespace
