// The light built-ins' refusals (a light number outside 0..7 raises the
// range message and changes nothing) and a zero direction, which has no
// direction to normalise: it is stored as zero in both copies, never as the
// NaNs a division by its length would give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../Core/RuntimeTestSupport.h"
#include "Graphics/GraphicsLights.h"
#include "Graphics/GraphicsStateCache.h"
#include "Run/InitFunctions.h"

namespace {

// Gives the tests an otherwise empty registry with the 3D functions in it. Light state and state
// cache are global, so both are reset before and after a test.
class LightBuiltinsTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        // Installed before Init3DFunctions, so that the built-ins are registered where CallBuiltin
        // will look for them.
        m_registry.Install();
        Init3DFunctions();
        Lights_ResetState();
        StateCache_ResetState();
    }
    void TearDown() override {
        Lights_ResetState();
        StateCache_ResetState();
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }

    // Calls a built-in by name and returns the message it raised, or an empty string if it raised
    // none. The call's own result is dropped.
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        RValueHolder result;
        return runtime_test::RaisedBy([&] { runtime_test::CallBuiltin(result, name, args); });
    }

    runtime_test::EmptyBuiltinRegistry m_registry;
};

constexpr const char* kRange = "Light index out of range - must be between 0 and 7 (inclusive)";

TEST_F(LightBuiltinsTest, LightNumbersOutsideTheEightRaiseAndChangeNothing) {
    // 8 is the first number past the end and -1 the last before the start. The other arguments are
    // valid, so only the light number can cause the refusal.
    for (double light : {8.0, -1.0, 100.0}) {
        EXPECT_EQ(Raised("draw_light_define_direction", {Real(light), Real(1), Real(0), Real(0), Real(255)}),
                  kRange)
            << light;
        EXPECT_EQ(
            Raised("draw_light_define_point", {Real(light), Real(1), Real(2), Real(3), Real(4), Real(255)}),
            kRange)
            << light;
        EXPECT_EQ(Raised("draw_light_enable", {Real(light), Real(1)}), kRange) << light;
        // The getter words its refusal differently from the three calls above.
        EXPECT_EQ(Raised("draw_light_get", {Real(light)}), "draw_light_get() - light index out of range")
            << light;
    }
    // 7.9 is light 7.
    EXPECT_EQ(Raised("draw_light_enable", {Real(7.9), Real(1)}), "");
    const ScriptLights& lights = GetScriptLights();
    // A refused enable that was clamped or wrapped to another light would show here as a 1.
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(lights.enabled[i], 0.0f) << i;
    EXPECT_EQ(lights.enabled[7], 1.0f);
    EXPECT_EQ(Raised("draw_light_get", {}),
              "draw_light_get() - wrong number of arguments - should take light index");
}

TEST_F(LightBuiltinsTest, AZeroDirectionIsStoredAsZeroNotNaN) {
    // The colour is white, which the last check of this test expects as a red of 1.0.
    EXPECT_EQ(Raised("draw_light_define_direction", {Real(3), Real(0), Real(0), Real(0), Real(0xFFFFFF)}),
              "");
    EXPECT_EQ(Raised("draw_light_enable", {Real(3), Real(1)}), "");
    LightUniforms uniforms;
    GetLightUniforms(uniforms);
    // A light takes four floats in the uniforms, so light 3 starts at element 12. Its fourth
    // component is 1 even though the direction is zero.
    const float want[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(uniforms.direction[12 + k], want[k]) << k;
    // The device keeps a copy of its own, which needs its own check for NaN.
    const DeviceLight& device = GetDeviceLights().lights[3];
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_FALSE(std::isnan(device.posdir[k])) << k;
    EXPECT_EQ(device.type, 0);
    EXPECT_EQ(device.colour[0], 1.0f);
}

} // namespace
