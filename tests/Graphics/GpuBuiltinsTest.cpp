// The gpu_* built-ins' argument-count messages (every built-in of the family
// called with a count it refuses; a refused call leaves a setter's result at
// -1 and the states as they were), the anisotropy range's console line and
// the state-map keys stage by stage.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "Base/ArrayMakers.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Run/InitFunctions.h"

namespace {

// Calls the gpu_* built-ins by name through the installed registry and checks what they do against
// the states held in g_RenderStateManager. Raised passes a number of plain ones and hands back the
// message text. Call passes chosen arguments, expects no message and gives the result as a number.
// Wanted copies the states into one flat vector, so that two moments of a test can be compared
// with a single EXPECT_EQ. The manager is global and outlives a test, which is why the states are
// reset both before and after each one.
class GpuBuiltinsTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        // The registry must be installed before the two Init functions run, as they supply the
        // built-ins that the tests then call by name.
        runtime_test::BeginRuntimeTest();
        m_registry.Install();
        // The state map test reads the map back with ds_map_size and ds_map_find_value and frees
        // it with ds_map_destroy, so the data structure functions are needed beside the 3D ones.
        InitDataStructureFunctions();
        Init3DFunctions();
        // Tests lean on the reset values: the anisotropy test expects 16 at every stage without
        // having set it.
        RenderState_ResetState();
        Matrix_ResetState();
    }
    void TearDown() override {
        // Undoes SetUp from the inside out: the states first, then the registry, and the runtime
        // last, since it was begun before everything else.
        RenderState_ResetState();
        Matrix_ResetState();
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }

    // Calls the built-in with `count` arguments of 1.
    std::string Raised(const char* name, int count, RValue& result) {
        // The values do not matter here, only how many there are. With a count of 0 the vector
        // stays empty and the built-in is called with no arguments at all.
        std::vector<RValue*> args;
        for (int i = 0; i < count; ++i)
            args.push_back(Real(1.0));
        // The text comes back to the caller, and it is empty when nothing was raised, which is
        // what Call relies on. The result is the caller's, so it can still be looked at after a
        // refused call.
        return runtime_test::RaisedBy([&] { runtime_test::CallBuiltin(result, name, args); });
    }

    // For calls that must succeed. A raised message fails the test under the built-in's name but
    // does not stop it, so later checks still run.
    double Call(const char* name, std::initializer_list<RValue*> args) {
        RValueHolder result;
        const std::string raised =
            runtime_test::RaisedBy([&] { runtime_test::CallBuiltin(result, name, args); });
        EXPECT_EQ(raised, "") << name;
        // Setters may leave the result undefined, and that is reported as 0.0 without a
        // conversion. A test that expects 0.0 therefore cannot tell a real zero from no result.
        // The kind is masked before the comparison so that other bits in it do not count.
        return (result.kind & KIND_MASK) == VALUE_UNDEFINED ? 0.0 : RValueToReal(&result);
    }

    // Every wanted render and sampler state.
    static std::vector<uint32_t> Wanted() {
        // The order is fixed, render states by index and then sampler states stage by stage, so
        // equal vectors mean that each state is equal.
        std::vector<uint32_t> values;
        for (int32_t i = 0; i < kRenderStateCount; ++i)
            values.push_back(g_RenderStateManager.GetRenderState(i));
        // One running index covers stage and state: n = 57 is state 7 of stage 5. The 10 written
        // here has to stay equal to the number of states per stage, or the wrong pairs would be
        // read.
        for (int32_t n = 0; n < kSamplerStateCount; ++n)
            values.push_back(g_RenderStateManager.GetSamplerState(n / 10, n % 10));
        return values;
    }

    // Installed in SetUp and removed in TearDown. GoogleTest makes a new fixture object for each
    // test, so no registration is carried over from one test to the next.
    runtime_test::EmptyBuiltinRegistry m_registry;
};

// One row of the table below. A built-in may have several rows, as gpu_set_blendmode_ext has with
// 3 arguments and with 1, to try a count on either side of the accepted one.
struct CountCase {
    const char* name;
    int count; // a count the built-in refuses
    // Compared as a whole, so wording and spelling both count. The name inside need not be the one
    // called: gpu_get_colorwriteenable answers as gpu_get_colorwriteenable_r().
    const char* message;
};

// Every refusing built-in with its message; the second spellings share the
// first one's routine and message.
const CountCase kCountCases[] = {
    {"gpu_set_ztestenable", 0,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_ztestenable", 1, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_set_zwriteenable", 2,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_zwriteenable", 1, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_set_alphatestenable", 0,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_alphatestenable", 1, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_set_cullmode", 0, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_get_cullmode", 1, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_set_zfunc", 2, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_get_zfunc", 1, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_set_alphatestref", 0,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
    {"gpu_get_alphatestref", 1, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_set_blendenable", 0,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_blendenable", 1, "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_set_stencil_enable", 0, "gpu_set_stencil_enable() - should be passed a single parameter"},
    {"gpu_get_stencil_enable", 1, "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_set_stencil_fail", 0, "gpu_set_stencil_fail() - should be passed a single parameter"},
    {"gpu_get_stencil_fail", 1, "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_set_stencil_depth_fail", 0, "gpu_set_stencil_depth_fail() - should be passed a single parameter"},
    {"gpu_get_stencil_depth_fail", 1, "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_set_stencil_pass", 0, "gpu_set_stencil_pass() - should be passed a single parameter"},
    {"gpu_get_stencil_pass", 1, "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {"gpu_set_stencil_func", 0, "gpu_set_stencil_func() - should be given a single parameter"},
    {"gpu_get_stencil_func", 1, "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_set_stencil_ref", 0, "gpu_set_stencil_ref() - should be given a single parameter"},
    {"gpu_get_stencil_ref", 1, "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_set_stencil_read_mask", 0, "gpu_set_stencil_read_mask() - should be given a single parameter"},
    {"gpu_get_stencil_read_mask", 1, "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_set_stencil_write_mask", 0, "gpu_set_stencil_write_mask() - should be given a single parameter"},
    {"gpu_get_stencil_write_mask", 1, "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_set_blendmode", 0, "gpu_set_blendmode() - should be passed a single parameter"},
    {"gpu_set_blendmode_ext", 3, "gpu_set_blendmode_ext() - should be passed two parameters"},
    {"gpu_set_blendmode_ext", 1, "gpu_set_blendmode_ext() - should be passed two parameters"},
    {"gpu_set_blendmode_ext_sepalpha", 2,
     "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
    {"gpu_set_blendequation", 2, "gpu_set_blendequation() - should be passed a single parameter"},
    {"gpu_set_blendequation_sepalpha", 1,
     "gpu_set_blendequation_sepalpha() - should be passed two parameters"},
    {"gpu_get_blendmode", 1, "gpu_get_blendmode() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", 1, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", 1, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", 1, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", 1, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_ext", 1, "gpu_get_blendmode_ext() - shouldn't take any arguments"},
    {"gpu_get_blendmode_ext_sepalpha", 1, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments"},
    {"gpu_get_blendequation", 1, "gpu_get_blendequation() - shouldn't take any arguments"},
    {"gpu_get_blendequation_sepalpha", 1, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments"},
    {"gpu_set_colorwriteenable", 3, "gpu_set_colourwriteenable() - should be passed four parameters"},
    {"gpu_set_colourwriteenable", 0, "gpu_set_colourwriteenable() - should be passed four parameters"},
    {"gpu_get_colorwriteenable", 1, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
    {"gpu_get_colourwriteenable", 1, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
    {"gpu_set_fog", 3,
     "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
    {"gpu_set_depth", 0, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"},
    {"gpu_get_depth", 1, "gpu_get_depth() - shouldn't take any arguments"},
    {"gpu_set_sprite_cull", 2, "gpu_set_sprite_cull() - should be given a single parameter"},
    {"gpu_get_sprite_cull", 1, "gpu_get_sprite_cull() - shouldn't take any arguments"},
    {"gpu_set_texfilter", 0, "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_tex_filter", 2, "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_texfilter_ext", 1,
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_set_tex_filter_ext", 1,
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_get_texfilter", 1, "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_filter", 1, "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_texfilter_ext", 0,
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_filter_ext", 2,
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_texrepeat", 0, "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_tex_repeat", 0, "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_texrepeat_ext", 1,
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_set_tex_repeat_ext", 3,
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_get_texrepeat", 1, "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_tex_repeat", 1, "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_texrepeat_ext", 0,
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_repeat_ext", 0,
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_tex_mip_filter", 0, "gpu_set_texmipfilter() - should be passed a single parameter"},
    {"gpu_set_tex_mip_filter_ext", 1,
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {"gpu_get_tex_mip_filter", 1, "gpu_get_texmipfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_mip_filter_ext", 0,
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_min_mip", 0, "gpu_set_texminmip() - should be passed a single parameter"},
    {"gpu_set_tex_min_mip_ext", 1,
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {"gpu_get_tex_min_mip", 1, "gpu_get_texminmip() - shouldn't take any parameters"},
    {"gpu_get_tex_min_mip_ext", 0,
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_max_mip", 0, "gpu_set_texmaxmip() - should be passed a single parameter"},
    {"gpu_set_tex_max_mip_ext", 1,
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {"gpu_get_tex_max_mip", 1, "gpu_get_texmaxmip() - shouldn't take any parameters"},
    {"gpu_get_tex_max_mip_ext", 0, "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_set_tex_mip_bias", 0, "gpu_set_texmipbias() - should be passed a single parameter"},
    {"gpu_set_tex_mip_bias_ext", 1,
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {"gpu_get_tex_mip_bias", 1, "gpu_get_texmipbias() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_bias_ext", 0,
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_max_aniso", 0, "gpu_set_texmaxaniso() - should be passed a single parameter"},
    {"gpu_set_tex_max_aniso_ext", 1,
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {"gpu_get_tex_max_aniso", 1, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
    {"gpu_get_tex_max_aniso_ext", 0, "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_set_tex_mip_enable", 0, "gpu_set_texmipenable() - should be passed a single parameter"},
    {"gpu_set_tex_mip_enable_ext", 1,
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
    {"gpu_get_tex_mip_enable", 1, "gpu_get_texmipenable() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_enable_ext", 0, "gpu_get_texmipenable_ext() - should take stage index"},
    {"gpu_set_state", 0, "gpu_set_state() - wrong number of arguments - should take ds_map"},
};

// Walks the whole table from one snapshot. The states are compared after every row and not once at
// the end, so the first failure names the built-in that changed something; rows after it would
// then fail as well.
TEST_F(GpuBuiltinsTest, EveryWrongCountRaisesTheBuiltinsMessageAndChangesNothing) {
    const std::vector<uint32_t> defaults = Wanted();
    for (const CountCase& c : kCountCases) {
        // A new holder for each row keeps one call's result from reaching the next.
        RValueHolder result;
        EXPECT_EQ(Raised(c.name, c.count, result), c.message) << c.name << " with " << c.count;
        EXPECT_EQ(Wanted(), defaults) << c.name;
    }
    // The result of a refused setter is checked only where kErrorsCanReturn is true. This is not a
    // template, so the branch is still compiled when it is false, and the names used in it must
    // exist in both cases.
    if constexpr (runtime_test::kErrorsCanReturn) {
        // Has to be alive during the call below; it ends with this block.
        runtime_test::ErrorsReturn returning;
        RValueHolder result;
        // The returned message is ignored because the table already covers this call. Only the
        // result matters here.
        Raised("gpu_set_cullmode", 0, result);
        EXPECT_EQ(RValueToReal(&result), -1.0);
    }
}

// Here the argument count is accepted, a single array, and it is the array's length that is
// refused. The rows try both directions: 1 item where 2 are needed, 3 where 4 are needed, and 5
// where 4 are needed.
TEST_F(GpuBuiltinsTest, ArraysOfTheWrongLengthRaiseTheArrayMessage) {
    struct ArrayCase {
        const char* name;
        int items;
        const char* message;
    } const cases[] = {
        {"gpu_set_blendmode_ext", 1, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext_sepalpha", 5,
         "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {"gpu_set_colourwriteenable", 3, "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {"gpu_set_fog", 5, "gpu_set_fog() - invalid array (must be 4 values)"},
    };
    for (const ArrayCase& c : cases) {
        RValueHolder array;
        // Filled with ones, so that the length is the only thing wrong with the array.
        std::vector<double> items(static_cast<size_t>(c.items), 1.0);
        CreateRealArray(array, c.items, items.data());
        RValueHolder result;
        EXPECT_EQ(runtime_test::RaisedBy([&] { runtime_test::CallBuiltin(result, c.name, {&array}); }),
                  c.message);
    }
    // Two items and more are enough for the two-factor form: the first two count.
    RValueHolder array;
    // The 9 must have no effect. The factors 1 and 4 are stored as a pair, and gpu_get_blendmode
    // reports that pair as the single mode number 3.
    const double factors[] = {1, 4, 9};
    CreateRealArray(array, 3, factors);
    Call("gpu_set_blendmode_ext", {&array});
    EXPECT_EQ(Call("gpu_get_blendmode", {}), 3.0);
}

TEST_F(GpuBuiltinsTest, AnisotropyOutsideOneToSixteenIsRefusedWithAConsoleLine) {
    // Captures the console for the whole test. A value out of range raises no error, so Call
    // passes and the printed text is the only sign of the refusal.
    runtime_test::CaptureConsole console;
    // 17 and 0 are the nearest whole numbers outside the range, one tried on each form of the
    // setter.
    Call("gpu_set_tex_max_aniso", {Real(17)});
    Call("gpu_set_tex_max_aniso_ext", {Real(2), Real(0)});
    EXPECT_EQ(console.text, "gpu_set_tex_max_aniso() - value must be between 1 and 16\n"
                            "gpu_set_tex_max_aniso_ext() - value must be between 1 and 16\n");
    // Every stage still has its reset value, so neither refused call has written anything, stage 2
    // included.
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage)
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_MAXANISO), 16u);
    Call("gpu_set_tex_max_aniso_ext", {Real(2), Real(4)});
    // The form without a stage is checked at stage 7, to show that it writes more than the first
    // stage.
    Call("gpu_set_tex_max_aniso", {Real(1)});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(7, SS_MAXANISO), 1u);
    // Sets stage 2 apart from the others again, so the two getters below must give different
    // answers: 4 for stage 2, and 1 for the form without a stage.
    Call("gpu_set_tex_max_aniso_ext", {Real(2), Real(4)});
    EXPECT_EQ(Call("gpu_get_tex_max_aniso_ext", {Real(2)}), 4.0);
    EXPECT_EQ(Call("gpu_get_tex_max_aniso", {}), 1.0);
}

// Every stage of every sampler state goes out under its own key and comes
// back from it; floats as floats.
TEST_F(GpuBuiltinsTest, StateMapCarriesEverySamplerStageAndRenderState) {
    // Gives each stage and state a value of its own, so that a key written under the wrong stage
    // or name shows up as a wrong number and not as a lucky match.
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage)
        for (int32_t state = 0; state < kSamplerStatesPerStage; ++state) {
            // These three states hold the bits of a float and the others hold plain integers. The
            // added 0.25 is exact in binary, so the values can be compared with EXPECT_EQ, and it
            // would be lost if a float were carried as an integer.
            const bool isFloat = state == SS_MINMIP || state == SS_MAXMIP || state == SS_MIPBIAS;
            const float f = static_cast<float>(stage * 10 + state) + 0.25f;
            g_RenderStateManager.SetSamplerState(
                stage, state, isFloat ? std::bit_cast<uint32_t>(f) : 100u + stage * 10 + state);
        }
    g_RenderStateManager.SetRenderState(RS_FOGEND, std::bit_cast<uint32_t>(2.5f));
    // Too large for a signed 32-bit integer, and a 32-bit float would round it up to 4294967296.
    // It survives the map only if all 32 bits are kept.
    g_RenderStateManager.SetRenderState(RS_STENCILWRITEMASK, 0xFFFFFFF0u);
    const double map = Call("gpu_get_state", {});
    // Taken before the reset below; this is what gpu_set_state has to bring back.
    const std::vector<uint32_t> saved = Wanted();
    // Pins the number of keys, so adding a state to the map or dropping one means changing this
    // number.
    EXPECT_EQ(Call("ds_map_size", {Real(map)}), 106.0);
    // Stage 5 and state 7 give 5 * 10 + 7 + 0.25 = 57.25, read as a number and not as its bits.
    EXPECT_EQ(Call("ds_map_find_value", {Real(map), Str("mipbias5")}), 57.25);
    // Stage 6 and state 3 give 100 + 6 * 10 + 3 = 163.
    EXPECT_EQ(Call("ds_map_find_value", {Real(map), Str("addressv6")}), 163.0);
    EXPECT_EQ(Call("ds_map_find_value", {Real(map), Str("fogend")}), 2.5);

    // Without this reset the comparison below would hold even if gpu_set_state did nothing.
    RenderState_ResetState();
    Call("gpu_set_state", {Real(map)});
    // Render states 0, 36 and 37 are not in the map; Reset left them 0 as they were.
    EXPECT_EQ(Wanted(), saved);
    // gpu_set_state only reads the map, so the test still has to destroy it.
    Call("ds_map_destroy", {Real(map)});
}

} // namespace
