// The drawing-state, clear, shape and primitive built-ins called by name:
// their argument rules, results and messages, and the draw state and flags
// they leave.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "../Objects/PathTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/TextDrawing.h"
#include "Objects/Path.h"
#include "Platform/MainThread.h"
#include "Run/DrawBuiltins.h"
#include "Run/InitFunctions.h"
#include "Sprites/SpriteVector.h"

namespace {

// Arguments come from the inherited value makers and results go to m_results, so both outlive the
// call that used them and are dropped in TearDown.
class DrawBuiltinsTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    // The registry is installed before InitGraphicsFunctions, so the built-ins have somewhere to
    // register and Call can find them by name. The three resets then give each test the default
    // batch, primitive and flag state, whatever ran before it.
    void SetUp() override {
        MarkMainThread();
        runtime_test::BeginRuntimeTest();
        m_registry.Install();
        InitGraphicsFunctions();
        Batch_ResetState();
        Primitives_ResetState();
        DrawingFlags_ResetState();
    }
    // The path services go first, because a test may have set them to a local object that is gone
    // by now. Results and argument values are cleared while the registry and the runtime still
    // stand, and the runtime ends last.
    void TearDown() override {
        SetPathServices(nullptr);
        Batch_ResetState();
        Primitives_ResetState();
        DrawingFlags_ResetState();
        ResetTextDrawState();
        m_results.clear();
        m_values.clear();
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }
    // Runs a built-in by name and hands back its result. The holder sits in a deque, where adding
    // at the end leaves references to earlier elements valid, so a test can keep one result while
    // making more calls.
    RValueHolder& Call(const char* name, std::vector<RValue*> args = {}) {
        RValueHolder& result = m_results.emplace_back();
        runtime_test::CallBuiltin(result, name, std::span<RValue* const>(args.data(), args.size()));
        return result;
    }
    // A result of another kind is reported but does not stop the test; the value is still
    // returned, so one wrong kind can give two failures.
    double Number(const char* name, std::vector<RValue*> args = {}) {
        const RValue& r = Call(name, std::move(args));
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        return r.val;
    }
    // Gives the message the call raised, or an empty string when it raised none. The lambda moves
    // the arguments out, so it can serve for one run only.
    std::string Raised(const char* name, std::vector<RValue*> args = {}) {
        return runtime_test::RaisedBy([&] { Call(name, std::move(args)); });
    }

    runtime_test::EmptyBuiltinRegistry m_registry;
    std::deque<RValueHolder> m_results;
};

TEST_F(DrawBuiltinsTest, StateSettersAndGetters) {
    Call("draw_set_alpha", {Real(0.5)});
    // 0.5 * 255 is 127.5 and is cut to 127, so the getter gives 127/255, not 0.5. The expected
    // value is divided in float and then widened, because the comparison is exact.
    EXPECT_EQ(Number("draw_get_alpha"), static_cast<double>(127.0f / 255.0f));
    Call("draw_set_colour", {Real(4294967295.0)});
    EXPECT_EQ(Number("draw_get_color"), 16777215.0) << "the alpha byte never shows";
    // The 0x7F is the 127 left by draw_set_alpha above, so this check depends on the order of the
    // calls.
    EXPECT_EQ(GetDrawColour(), 0x7FFFFFFFu) << "and the draw alpha stays";
    // Pairs of value set and value read back: 30 goes down to 28, a multiple of four, 2 comes up
    // to the least value 4, and 100 comes down to the greatest, 64.
    const int32_t precision[][2] = {{30, 28}, {2, 4}, {100, 64}};
    for (const auto& c : precision) {
        Call("draw_set_circle_precision", {Real(c[0])});
        EXPECT_EQ(Number("draw_get_circle_precision"), c[1]) << c[0];
    }
    // Alignments go to the text state; other values count as 0.
    Call("draw_set_halign", {Real(2)});
    Call("draw_set_valign", {Real(7)});
    EXPECT_EQ(Number("draw_get_halign"), 2.0);
    EXPECT_EQ(Number("draw_get_valign"), 0.0);
    // The default font is a font reference with every index bit set.
    const RValue& none = Call("draw_get_font");
    EXPECT_EQ(none.kind, VALUE_REF);
    // The reference type lies in the upper 32 bits and the index in the lower 32, so an index of
    // -1 shows as 0xFFFFFFFF.
    EXPECT_EQ(static_cast<uint64_t>(none.v64), (uint64_t{kRefTypeFont} << 32) | 0xFFFFFFFFu);
    // The setter takes a reference or a plain number; from the reference only the index 3 reaches
    // the text state.
    Call("draw_set_font", {Ref(kRefTypeFont, 3)});
    EXPECT_EQ(GetDrawFont(), 3);
    Call("draw_set_font", {Real(12)});
    EXPECT_EQ(GetDrawFont(), 12) << "a plain index, not range-checked";
}

TEST_F(DrawBuiltinsTest, FlagsAndTheirResults) {
    Call("draw_enable_drawevent", {Bool(0)});
    EXPECT_FALSE(g_DrawingFlags.drawEvent);
    // Levels are held to 0..1: the svg call tries the upper end, where 2 reads back as 1, and the
    // swf call the lower end, where -1 reads back as 0.
    Call("draw_set_svg_aa_level", {Real(2)});
    EXPECT_EQ(Number("draw_get_svg_aa_level"), 1.0);
    Call("draw_set_swf_aa_level", {Real(-1)});
    EXPECT_EQ(Number("draw_get_swf_aa_level"), 0.0);
    Call("draw_enable_svg_aa", {Real(1)});
    EXPECT_TRUE(g_VectorDrawSettings.svgAntiAlias);
    // These two setters return numbers of their own, -1 and 0, which say nothing about the flag;
    // the getter shows that it was set.
    EXPECT_EQ(Number("draw_enable_skeleton_blendmodes", {Real(1)}), -1.0);
    EXPECT_EQ(Number("draw_get_enable_skeleton_blendmodes"), 1.0);
    EXPECT_EQ(Number("display_set_windows_alternate_sync", {Real(1)}), 0.0);
    DrawingFlags_ResetState();
    EXPECT_TRUE(g_DrawingFlags.drawEvent);
    // The vector settings have a reset of their own, apart from the drawing flags. The swf level
    // was 0 before it, so reading 1 shows that the default came back.
    VectorDrawSettings_ResetState();
    EXPECT_FALSE(g_VectorDrawSettings.svgAntiAlias);
    EXPECT_EQ(Number("draw_get_swf_aa_level"), 1.0);
}

TEST_F(DrawBuiltinsTest, CornerIdsMarkTheFourCorners) {
    Call("shader_enable_corner_id", {Real(1)});
    uint32_t colours[4];
    GetQuadColours(0x123456, 1.0f, colours);
    // Corner 1 sets bit 0, corner 2 sets bit 16 and corner 3 sets both. 0x123456 has both bits
    // clear, so each mark shows: 0x56 becomes 0x57 and 0x12 becomes 0x13. The top byte is the
    // alpha of 1.0.
    const uint32_t expected[4] = {0xFF123456u, 0xFF123457u, 0xFF133456u, 0xFF133457u};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(colours[i], expected[i]) << "corner " << i;
    Call("shader_enable_corner_id", {Real(0)});
    GetQuadColours(0x123456, 1.0f, colours);
    EXPECT_EQ(colours[1], 0xFF123456u);
}

TEST_F(DrawBuiltinsTest, ClearMessages) {
    const std::string single = " - should be passed a single parameter";
    EXPECT_EQ(Raised("draw_clear_depth"), "draw_clear_depth()" + single);
    EXPECT_EQ(Raised("draw_clear_depth", {Real(1), Real(2)}), "draw_clear_depth()" + single);
    EXPECT_EQ(Raised("draw_clear_stencil"), "draw_clear_stencil()" + single);
    EXPECT_EQ(Raised("draw_clear_depth", {Real(1)}), "");
    // Colour and alpha go together: giving one without the other raises a message naming the
    // missing one. Leaving out both is allowed, with or without a third argument.
    EXPECT_EQ(Raised("draw_clear_ext", {Real(255)}),
              "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    EXPECT_EQ(Raised("draw_clear_ext", {Undefined(), Real(0.5)}),
              "draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    EXPECT_EQ(Raised("draw_clear_ext", {Undefined(), Undefined(), Real(1.0)}), "");
    EXPECT_EQ(Raised("draw_clear_ext"), "");
}

TEST_F(DrawBuiltinsTest, OutlineArgumentsFollowTheirRules) {
    // 0.3 is an outline for the "number above 0" rows, a fill for the bools.
    struct Case {
        const char* name;
        int argc;
        int32_t type;
    } const cases[] = {
        {"draw_rectangle", 5, kPrimTriangleList},
        {"draw_triangle", 7, kPrimLineStrip},
        {"draw_roundrect_ext", 7, kPrimLineStrip},
        {"draw_roundrect", 5, kPrimTriangleList},
    };
    for (const Case& c : cases) {
        // Without this reset, the type left by the case before could let a call that drew nothing
        // pass.
        Batch_ResetState();
        std::vector<RValue*> args;
        // Fills every argument but the last with 0, 10, 20 and so on, so draw_rectangle gets 0,
        // 10, 20, 30 and then 0.3 as its outline.
        for (int i = 0; i < c.argc - 1; ++i)
            args.push_back(Real(i * 10));
        args.push_back(Real(0.3));
        Call(c.name, args);
        // The batch type tells the two apart: a line strip is an outline, a triangle list a fill.
        EXPECT_EQ(g_Batch.type, c.type) << c.name;
    }
    // All nine arguments of draw_roundrect_colour_ext: radii, colours, outline.
    Batch_ResetState();
    Call("draw_roundrect_colour_ext",
         {Real(0), Real(0), Real(40), Real(20), Real(4), Real(4), Real(0x0000FF), Real(0x00FF00), Real(0)});
    EXPECT_EQ(g_Batch.type, kPrimTriangleList);
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu) << "the centre colour";
    EXPECT_EQ(v[1].colour, 0xFF00FF00u) << "the edge colour";
}

TEST_F(DrawBuiltinsTest, HealthBarPassesTheEvenMixAsItsMiddleColour) {
    // An amount of 50 lands on the middle colour. Mixing 0x0000FF and 0xFF0000 evenly gives 127.5
    // in two channels, which rounds up to 0x80, hence 0x800080 under full alpha.
    Call("draw_healthbar", {Real(0), Real(0), Real(100), Real(10), Real(50), Real(0), Real(0x0000FF),
                            Real(0xFF0000), Real(0), Bool(0), Bool(0)});
    // Six vertices are two triangles, one rectangle. The count is asserted before the block is
    // read as vertices.
    ASSERT_EQ(g_Batch.count, 6u);
    EXPECT_EQ(reinterpret_cast<const TexturedVertex*>(g_Batch.block)[0].colour, 0xFF800080u);
}

TEST_F(DrawBuiltinsTest, PrimitiveRowsAndTheIllegalTexture) {
    EXPECT_EQ(Raised("draw_primitive_begin_texture", {Real(4), Real(100)}), "Illegal texture supplied.");
    // The three vertex calls take different argument lists but add to the same open primitive, one
    // vertex each, in call order.
    Call("draw_primitive_begin", {Real(kPrimPointList)});
    Call("draw_vertex", {Real(1), Real(2)});
    Call("draw_vertex_colour", {Real(3), Real(4), Real(0x123456), Real(0.5)});
    Call("draw_vertex_texture_color", {Real(5), Real(6), Real(0.5), Real(0.25), Real(0xFF), Real(1)});
    Call("draw_primitive_end");
    ASSERT_EQ(g_Batch.count, 3u);
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
    // An alpha of 0.5 becomes 0x7F, cut down as in draw_set_alpha.
    EXPECT_EQ(v[1].colour, 0x7F123456u);
    EXPECT_EQ(v[2].colour, 0xFF0000FFu);
    EXPECT_EQ(v[2].v, 0.25f);
}

TEST_F(DrawBuiltinsTest, DrawPathDrawsAnExistingPath) {
    // No path services are set yet, so even path 0 does not exist.
    EXPECT_EQ(Raised("draw_path", {Real(0), Real(5), Real(6), Bool(0)}),
              "Trying to drawn non-existing path.");
    path_test::OnePath paths;
    // The object is local to this test; TearDown takes the pointer back.
    SetPathServices(&paths);
    Call("draw_path", {Real(0), Real(5), Real(6), Bool(0)});
    EXPECT_EQ(paths.m_path.draws, 1);
    EXPECT_EQ(paths.m_path.drawX, 5.0f);
    EXPECT_EQ(paths.m_path.drawY, 6.0f);
    EXPECT_FALSE(paths.m_path.drawAbsolute);
    Call("draw_path", {Real(0), Real(5), Real(6), Bool(1)});
    // The given 5 and 6 are not used for an absolute draw; the path is asked to draw at offset 0.
    EXPECT_EQ(paths.m_path.drawX, 0.0f) << "absolute: where it lies";
    EXPECT_TRUE(paths.m_path.drawAbsolute);
}

} // namespace
