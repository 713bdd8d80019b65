// Effect definitions from their JSON texts: kinds and targets, parameter
// values by type (array defaults zero-filled to (array size or 1) x
// elements, a single value only for one element), sampler options, and the
// default definitions a lookup of an unknown name makes.
#include <gtest/gtest.h>

#include "Graphics/EffectDefinitions.h"

namespace {

class EffectDefinitionsTest : public ::testing::Test {
protected:
    // Looking up an unknown name stores a definition, so without this clearing a later test could
    // find names it expects to be missing.
    void TearDown() override { ClearEffectDefinitions(); }
};

TEST_F(EffectDefinitionsTest, KindsAndTargets) {
    struct Case {
        const char* json;
        int32_t kind;
        const char* target;
    };
    // Only the effect type keeps its bare name as target; a filter, an unknown type and a missing
    // type all get "_shader" added.
    const Case cases[] = {
        {R"({"name":"invert","type":"filter"})", kEffectFilter, "invert_shader"},
        {R"({"name":"effect_glow","type":"effect"})", kEffectScript, "effect_glow"},
        {R"({"name":"odd","type":"shiny"})", kEffectUnknown, "odd_shader"},
        {R"({"name":"untyped"})", kEffectUnknown, "untyped_shader"},
    };
    for (const Case& c : cases) {
        EffectDefinition d;
        ASSERT_TRUE(ParseEffectInfo(d, c.json)) << c.json;
        EXPECT_EQ(d.kind, c.kind) << c.json;
        EXPECT_EQ(d.target, c.target) << c.json;
    }
    EffectDefinition d;
    EXPECT_FALSE(ParseEffectInfo(d, "{oops"));
    // Only text that is not valid JSON makes the parse fail. A valid array has no fields to read,
    // so it succeeds and leaves the kind unknown.
    EXPECT_TRUE(ParseEffectInfo(d, "[1, 2]"));
    EXPECT_EQ(d.kind, kEffectUnknown);
}

TEST_F(EffectDefinitionsTest, ParameterValuesByType) {
    EffectDefinition d;
    // Both "defaults" and "default" are read. Parameter a needs 3 x 1 values and gets two, so the
    // third is zero; b needs 1 x 2 and gets both, with 7.9 cut to 7.
    ASSERT_TRUE(ParseEffectInfo(d, R"({"name":"f","type":"filter","parameters":[
        {"name":"a","type":"float","elements":3,"defaults":[0.25,2]},
        {"name":"b","type":"int","elements":1,"arraysize":2,"default":[7.9,-3]},
        {"name":"c","type":"bool","elements":1,"default":true},
        {"name":"s","type":"sampler","elements":1,"default":"spr_noise","options":"repeat|other"},
        {"name":"t","type":"float","elements":2,"default":1.0,"convertValueToTimeModulated":2}]})"));
    // The count is asserted because the checks below index the list directly.
    ASSERT_EQ(d.parameters.size(), 5u);
    const EffectParameter& a = d.parameters[0];
    ASSERT_EQ(a.defaults.size(), 3u);
    EXPECT_EQ(a.defaults[0].f, 0.25f);
    EXPECT_EQ(a.defaults[1].f, 2.0f);
    EXPECT_EQ(a.defaults[2].f, 0.0f);
    const EffectParameter& b = d.parameters[1];
    ASSERT_EQ(b.defaults.size(), 2u);
    EXPECT_EQ(b.defaults[0].i, 7);
    EXPECT_EQ(b.defaults[1].i, -3);
    EXPECT_TRUE(d.parameters[2].defaults.at(0).b);
    const EffectParameter& s = d.parameters[3];
    EXPECT_EQ(s.type, kEffectParamSampler);
    EXPECT_EQ(s.defaults.at(0).text, "spr_noise");
    // The options are split at the bar: "repeat" sets its flag, and "other" sets nothing.
    EXPECT_TRUE(s.repeat);
    EXPECT_FALSE(s.filter);
    // Two elements take no single value.
    EXPECT_FALSE(d.parameters[4].hasDefaults);
    // The period is read from convertValueToTimeModulated even though the default was refused.
    EXPECT_EQ(d.parameters[4].timePeriod, 2.0f);
}

TEST_F(EffectDefinitionsTest, UnknownNamesGetDefaultDefinitions) {
    struct Case {
        const char* name;
        int32_t kind;
        const char* target;
    };
    const Case cases[] = {
        {"_filter_x", kEffectFilter, "_filter_x_shader"},
        {"effect_a", kEffectScript, "effect_a"},
        {"_effect_b", kEffectScript, "_effect_b"},
    };
    for (const Case& c : cases) {
        // The find must come first: it makes nothing, while the get below stores a definition
        // under the name. The last check compares addresses, so it shows that the find gives the
        // stored object itself and not an equal one.
        EXPECT_EQ(FindEffectDefinition(c.name), nullptr);
        const EffectDefinition& d = GetEffectDefinition(c.name);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.target, c.target) << c.name;
        EXPECT_EQ(FindEffectDefinition(c.name), &d) << c.name;
    }
}

TEST_F(EffectDefinitionsTest, TimeModulation) {
    struct Case {
        float value, period;
        double seconds;
        float want;
    };
    // The cycle P is the period divided by the size of the value: 2 / 0.5 = 4, and 5 seconds is 1
    // into its second cycle, giving 0.25. In the last row P is 2 / 2 = 1, and 3.5 leaves 0.5.
    const Case cases[] = {
        {0.5f, 2.0f, 5.0, 0.25f},   // P = 4: (5 mod 4) / 4
        {-0.5f, 2.0f, 5.0, -0.25f}, // negated for a negative value
        {0.5f, 0.0f, 5.0, 0.5f},    // no period: the value itself
        {0.0f, 2.0f, 5.0, 0.0f},    // a zero value has no cycle
        {2.0f, 2.0f, 3.5, 0.5f},    // P = 1
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(TimeModulatedValue(c.value, c.period, c.seconds), c.want)
            << c.value << " " << c.seconds;
}

} // namespace
