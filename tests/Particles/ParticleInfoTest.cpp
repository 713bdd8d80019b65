// The particle info structs list their members in their fixed order: the
// system's head, then each emitter's members with its particle type's
// members last.
#include "Particles/ParticleInfo.h"

#include "Particles/ParticleEngine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes the keys as they come: "{" and "}" around structs, "[" and "]"
// around lists, "=0" after a number member that is 0.
class KeyOrder final : public ParticleInfoSink {
public:
    // Only zeros are marked, so the expected strings tell zero defaults from other values without
    // spelling the values out.
    void Number(const char* key, double value) override { Key(key, value == 0.0 ? "=0" : ""); }
    void Flag(const char* key, bool) override { Key(key, ""); }
    void Text(const char* key, const char*) override { Key(key, ""); }
    void BeginStruct(const char* key) override {
        // The outermost struct and the structs inside a list come without a key, so null has to be
        // accepted here.
        if (key != nullptr) Key(key, "");
        text += "{";
    }
    void EndStruct() override { text += "}"; }
    void BeginList(const char* key) override {
        Key(key, "");
        text += "[";
    }
    void EndList() override { text += "]"; }

    std::string text;

private:
    void Key(const char* key, const char* suffix) { text += std::string(key) + suffix + " "; }
};

// Stops before the emitters member because its form varies: the number 0 for a system without
// emitters, a list otherwise.
constexpr const char* kHead = "{name xorigin=0 yorigin=0 oldtonew global_space ";
constexpr const char* kEmitter = "{ind=0 name mode number=0 relative delay_min=0 delay_max=0 delay_unit "
                                 "interval_min=0 interval_max=0 interval_unit xmin=0 xmax=0 ymin=0 ymax=0 "
                                 "distribution=0 shape=0 enabled ";
// A number without "=0" has a default other than zero, such as life_min with its 100. A changed
// default can therefore break this string even when the order is right.
constexpr const char* kType =
    "parttype {ind=0 sprite frame=0 animate stretch random shape=0 size_xmin size_xmax size_ymin size_ymax "
    "size_xincr=0 size_yincr=0 size_xwiggle=0 size_ywiggle=0 xscale yscale life_min life_max death_type=0 "
    "death_number=0 step_type=0 step_number=0 speed_min=0 speed_max=0 speed_incr=0 speed_wiggle=0 dir_min=0 "
    "dir_max=0 dir_incr=0 dir_wiggle=0 grav_amount=0 grav_dir ang_min=0 ang_max=0 ang_incr=0 ang_wiggle=0 "
    "ang_relative color1 color2 color3 alpha1 alpha2 alpha3 additive }";

// Resetting the engine makes the first emitter and type get index 0, which the "ind=0" entries
// rely on.
class ParticleInfoTest : public testing::Test {
protected:
    void SetUp() override { ParticleEngine_ResetState(); }
    void TearDown() override { ParticleEngine_ResetState(); }
};

TEST_F(ParticleInfoTest, SystemInfoListsItsMembersInOrder) {
    const int32_t system = ParticleSystem_New(false);
    KeyOrder empty;
    ASSERT_TRUE(WriteParticleSystemInfo(empty, system));
    EXPECT_EQ(empty.text, std::string(kHead) + "emitters=0 }") << "no emitter: the number 0";

    // Created before writing so that the new emitter, which refers to type 0, has a type to list.
    ParticleType_Create();
    ParticleSystem_AddEmitter(system);
    KeyOrder one;
    ASSERT_TRUE(WriteParticleSystemInfo(one, system));
    // kType closes its own struct; the tail then closes the emitter, the list and the system.
    EXPECT_EQ(one.text, std::string(kHead) + "emitters [" + kEmitter + kType + "}]}");

    KeyOrder none;
    // A missing system or asset is reported by false before anything reaches the sink, so the
    // caller has no half-written struct to undo.
    EXPECT_FALSE(WriteParticleSystemInfo(none, system + 1));
    EXPECT_FALSE(WriteParticleAssetInfo(none, 0));
    EXPECT_EQ(none.text, "");
}

} // namespace
