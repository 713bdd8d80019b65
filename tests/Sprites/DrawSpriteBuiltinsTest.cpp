// The text and sprite drawing built-ins and their direct calls, called
// through the registry on vector sprites (drawn into the batch) and skeleton
// sprites whose drawing a recording back end takes: which kinds each form refuses with which
// message, the sub-image rule, the current drawing instance around
// draw_self and draw_sprite_ext, and where the text arguments go.
#include "../Core/RuntimeTestSupport.h"
#include "Core/Function.h"
#include "Core/Main.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/TextDrawing.h"
#include "Objects/Instance.h"
#include "Run/InitFunctions.h"
#include "Sprites/DrawCalls.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteMain.h"

#include "../helpers/SpriteTestSupport.h"
#include "Graphics/TextDrawingNull.h"
#include "Sprites/SpriteDataNull.h"

#include <gtest/gtest.h>

#include "DataWin.h"
#include "Graphics/GraphicsBatch.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// These constants are indices in the sprite table. SetUp enters kinds[i] at index i, so their
// order must stay the same as in its kinds array.
constexpr int32_t kVector = 0;
constexpr int32_t kSkeleton = 1;
constexpr int32_t kSvg = 2;

// Records what reaches the skeleton drawing.
class RecordingData final : public NullSpriteDataServices {
public:
    // One skeleton draw. The current pointer is not owned and is only compared, never followed.
    struct Call {
        const char* kind;
        float frame;
        uint32_t colour;
        float alpha;
        CInstance* current;
    };
    // Keeps just the frame, colour and alpha. The five unnamed floats are dropped, so no test here
    // can tell where or how large a skeleton was drawn.
    void DrawSkeletonFrame(const CSprite&, float frame, float, float, float, float, float, uint32_t colour,
                           float alpha) override {
        // CurrentSkeletonInstance has to be read here, during the draw. By the time a test looks,
        // the built-in has already put back the earlier value.
        calls.push_back({"skeleton", frame, colour, alpha, CurrentSkeletonInstance});
    }
    std::vector<Call> calls;
};

// Records the text drawn: its form, text, separation, width, scales, angle,
// colours and alpha.
class RecordingText final : public NullTextDrawing {
public:
    // The members from xscale on have defaults, so the forms that carry fewer arguments can leave
    // them out. The member order matters because the overrides below fill the struct by position.
    struct Call {
        std::string form, text;
        float x, y;
        int32_t separation, width;
        float xscale = 1, yscale = 1, angle = 0;
        uint32_t colours[4] = {0, 0, 0, 0};
        // No test passes -1, so finding it in a record means that the form called had no alpha
        // argument.
        float alpha = -1;
    };
    // The text is copied into a std::string, so the record stays valid after the caller's buffer
    // is gone.
    void DrawText(float x, float y, const char* text, int32_t separation, int32_t width) override {
        calls.push_back({"plain", text, x, y, separation, width});
    }
    void DrawTextColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                          const uint32_t colours[4], float alpha) override {
        // The scales and angle stay at 1, 1 and 0 here, which is what the test expects of a form
        // that is not transformed.
        Call call{"coloured", text, x, y, separation, width};
        Colour(call, colours, alpha);
    }
    void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t width,
                             float xscale, float yscale, float angle) override {
        calls.push_back({"transformed", text, x, y, separation, width, xscale, yscale, angle});
    }
    void DrawTextTransformedColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                                     float xscale, float yscale, float angle, const uint32_t colours[4],
                                     float alpha) override {
        Call call{"transformed coloured", text, x, y, separation, width, xscale, yscale, angle};
        Colour(call, colours, alpha);
    }
    std::vector<Call> calls;

private:
    // Shared last step of the two coloured overrides: fills in the four corner colours and the
    // alpha, then appends the record. Until this runs the call is not in the list.
    void Colour(Call& call, const uint32_t colours[4], float alpha) {
        for (int i = 0; i < 4; ++i)
            call.colours[i] = colours[i];
        call.alpha = alpha;
        calls.push_back(call);
    }
};

// Fixture with a registry of its own, three sprites and one instance. Skeleton draws land in
// m_data, text in m_text and vector sprites in g_Batch, so a test calls a built-in by name or
// directly and then looks at the one of these it should have reached.
class DrawSpriteBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // The registry is installed before the two Init calls, so that they run against this
        // fixture's empty registry and not the one that was there before.
        m_registry.Install();
        InitGraphicsFunctions();
        InitSprites();
        SetSpriteDataServices(&m_data);
        SetTextDrawing(&m_text);
        // Sprites 0 vector (four frames), 1 skeleton (four frames), 2 vector
        // of the second kind (one frame); 8 x 8, a white triangle.
        const int32_t kinds[] = {kSpriteKindVector, kSpriteKindSkeleton, kSpriteKindSvg};
        // One fill with colour 0xFFFFFFFF and one triangle over points 0, 1 and 2. This is why a
        // drawn vector sprite adds exactly three vertices to the batch, the count the tests look
        // for.
        const std::string subshape =
            "{\"fills\": [{\"type\": 1, \"colour\": 4294967295}], \"subshapes\": [{\"fill\": 0,"
            " \"fill_points\": [0,0, 80,0, 0,80], \"fill_triangles\": [0,1,2]}]}";
        const std::string frame = "{\"items\": [{\"shape\": 0}]}";
        // The same frame is repeated four times to match the .frames = 4 given below. The bounds
        // of 160 belong to a width of 8, twenty units to the pixel as SWF counts them.
        const std::vector<uint8_t> swf =
            datawin::VectorBlockFromJson("{\"items\": [{\"type\": 1, \"groups\": [" + subshape +
                                             "]}], \"bounds\": [0, 160, 0, 160],"
                                             " \"frames\": [" +
                                             frame + "," + frame + "," + frame + "," + frame + "]}",
                                         false);
        // The second kind has its groups at the top level, with no items or frames, and its bounds
        // are already 0 to 8. The last argument, true here and false above, picks between the two
        // layouts.
        const std::vector<uint8_t> svg =
            datawin::VectorBlockFromJson("{\"bounds\": [0, 8, 0, 8], \"groups\": [" + subshape + "]}", true);
        // The skeleton sprite at index 1 gets no data of its own. Its drawing goes to m_data,
        // which needs none.
        for (int32_t i = 0; i < 3; ++i) {
            CSprite& sprite = sprite_test::Enter(i, sprite_test::New({.type = kinds[i], .frames = 4}));
            sprite.width = sprite.height = 8;
            if (i == kVector) {
                EXPECT_TRUE(sprite.LoadSWFData(swf.data(), swf.size(), 0, 0));
            } else if (i == kSvg) {
                EXPECT_TRUE(sprite.LoadSVGData(svg.data(), svg.size(), 0, 0));
            }
        }
        // Loading is over, so the batch is emptied here and a test can compare g_Batch.count with
        // the vertices of its own draw.
        Batch_ResetState();
        // Owned by the fixture through a raw pointer and deleted in TearDown. Tests give it a
        // sprite_index and pass it as self.
        m_instance = new CInstance(10, 20, 100001, -1, false);
    }
    // Runs in a set order: the recorders are taken out while they still exist, and the values are
    // released before EndRuntimeTest ends the runtime they belong to.
    void TearDown() override {
        Batch_ResetState();
        delete m_instance;
        // Some tests leave this pointing at a local instance that was destroyed when the test body
        // ended, so it must not be carried into the next test.
        CurrentSkeletonInstance = nullptr;
        ResetTextDrawState();
        SetTextDrawing(nullptr);
        SetSpriteDataServices(nullptr);
        InitSprites();
        m_registry.Remove();
        // Held arguments and the last result have to go while the runtime is still up, hence
        // before EndRuntimeTest.
        m_values.clear();
        SetUndefined(m_result);
        EndRuntimeTest();
    }

    // Calls a built-in by name. Its result goes to m_result, where the next call overwrites it,
    // and self is null unless given.
    void Call(const char* name, std::initializer_list<RValue*> args, CInstance* self = nullptr) {
        CallBuiltin(m_result, name, args, self);
    }
    // Returns the text of the error the call raises, or an empty string if it raises none, so a
    // test for "no error" compares with "".
    std::string Raised(const char* name, std::initializer_list<RValue*> args, CInstance* self = nullptr) {
        return RaisedBy([&] { Call(name, args, self); });
    }
    // Makes a typed sprite reference without looking at the table, so a test can also build one
    // for an index that is not there, such as 7.
    RValue* Sprite(int32_t index) { return Ref(static_cast<int32_t>(kRefTypeSprite), index); }
    // The arguments of a sprite form: the sprite, then the numbers.
    std::vector<RValue*> SpriteArgs(int32_t sprite, std::initializer_list<double> numbers) {
        std::vector<RValue*> args{Sprite(sprite)};
        for (double n : numbers)
            args.push_back(Real(n));
        // The list has as many entries as the sprite plus the numbers given. Nothing compares that
        // with what the built-in expects.
        return args;
    }
    // The counterpart of Call for lists built at run time: an initializer_list cannot be made from
    // a vector, so a span over its elements is passed.
    void CallArgs(const char* name, const std::vector<RValue*>& args, CInstance* self = nullptr) {
        CallBuiltin(m_result, name, std::span<RValue* const>(args.data(), args.size()), self);
    }
    // Passes no self, so the built-ins run without an instance.
    std::string RaisedArgs(const char* name, const std::vector<RValue*>& args) {
        return RaisedBy([&] { CallArgs(name, args); });
    }

    EmptyBuiltinRegistry m_registry;
    RValueHolder m_result;
    // The services hold only the address of this member and of m_text, which is why TearDown
    // resets both to null before the fixture is destroyed.
    RecordingData m_data;
    RecordingText m_text;
    CInstance* m_instance = nullptr;
};

TEST_F(DrawSpriteBuiltinsTest, EachFormRefusesTheKindsItCannotDrawWithItsOwnMessage) {
    // (built-in, its arguments after the sprite, refuses vector sprites,
    // draws a skeleton sprite after its message)
    const struct {
        const char* name;
        std::initializer_list<double> rest;
        // Holds for both vector kinds, since the loop below runs each row with kVector and with
        // kSvg.
        bool refusesVector;
        // Matters only where an error can return to the code that raised it. There the form goes
        // on to draw the skeleton.
        bool drawsSkeletonAfterMessage;
    } cases[] = {
        {"draw_sprite_stretched", {0, 1, 2, 8, 8}, false, true},
        {"draw_sprite_stretched_ext", {0, 1, 2, 8, 8, 255, 1}, false, true},
        {"draw_sprite_part", {0, 0, 0, 4, 4, 1, 2}, true, false},
        {"draw_sprite_part_ext", {0, 0, 0, 4, 4, 1, 2, 1, 1, 255, 1}, true, false},
        {"draw_sprite_general", {0, 0, 0, 4, 4, 1, 2, 1, 1, 0, 1, 2, 3, 4, 1}, true, false},
        {"draw_sprite_pos", {0, 0, 0, 8, 0, 8, 8, 0, 8, 1}, true, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        // Both recorders are emptied for each kind, so the vertex count and the calls belong to
        // this one draw.
        for (const int32_t vector : {kVector, kSvg}) {
            m_data.calls.clear();
            Batch_ResetState();
            const std::string message = RaisedArgs(c.name, SpriteArgs(vector, c.rest));
            EXPECT_TRUE(m_data.calls.empty()) << name;
            if (c.refusesVector) {
                EXPECT_EQ(message, name + ": not supported for vector sprites") << name;
                // The refusal must come before anything is written, so the batch is still empty.
                EXPECT_EQ(g_Batch.count, 0u) << name;
            } else {
                // The stretched forms draw vector sprites: the triangle.
                EXPECT_EQ(message, "") << name;
                // Three vertices are the single triangle of the frame. Stretching moves them but
                // adds none.
                EXPECT_EQ(g_Batch.count, 3u) << name;
            }
        }
        m_data.calls.clear();
        EXPECT_EQ(RaisedArgs(c.name, SpriteArgs(kSkeleton, c.rest)),
                  name + ": not supported for skeleton based sprites");
        // The error does not come back here, so nothing is drawn after it.
        if (!kErrorsCanReturn || !c.drawsSkeletonAfterMessage) {
            // Left out only for a stretched form in a build where errors can return. For
            // draw_sprite_part the check is made in every build.
            EXPECT_TRUE(m_data.calls.empty()) << name;
        }
    }
}

// Without a room both forms leave before they look at the sprite. That is why neither the skeleton
// at 1 nor the missing index 9 raises anything, although each is an error elsewhere.
TEST_F(DrawSpriteBuiltinsTest, TiledFormsDrawNothingAndRaiseNothingWithoutARoom) {
    for (const char* name : {"draw_sprite_tiled", "draw_sprite_tiled_ext"}) {
        // A skeleton sprite would raise its message in a room; a bad sprite
        // the invalid-reference error.
        EXPECT_EQ(RaisedArgs(name, SpriteArgs(kSkeleton, {0, 1, 2, 1, 1, 255, 1})), "") << name;
        EXPECT_EQ(RaisedArgs(name, SpriteArgs(9, {0, 1, 2, 1, 1, 255, 1})), "") << name;
    }
    EXPECT_TRUE(m_data.calls.empty());
}

TEST_F(DrawSpriteBuiltinsTest, ASpriteOutsideTheTableIsAnInvalidReference) {
    // The registry form checks the reference first. The message counts arguments from 1 and gives
    // the table size as the maximum, so with three sprites the valid indices are 0 to 2.
    const std::string message = Raised("draw_sprite", {Sprite(7), Real(0), Real(0), Real(0)});
    EXPECT_NE(message.find("draw_sprite argument 1 invalid reference to (sprite) - requested 7 max is 3"),
              std::string::npos)
        << message;
    // The direct call is not range-checked: the sprite is looked up.
    EXPECT_EQ(RaisedBy([&] { CallDrawSprite(m_instance, 7, 0, 0, 0); }), "Unable to render sprite 7\n");
    // The direct calls raise the same text for a negative index as for one past the end.
    EXPECT_EQ(RaisedBy([&] { CallDrawSpriteExt(m_instance, -1, 0, 0, 0, 1, 1, 0, 0, 1); }),
              "Unable to render sprite -1\n");
    // Index 3 is the first one past the end, the edge case for a check that used <= in place of <.
    EXPECT_EQ(RaisedBy([&] { CallDrawSpritePart(m_instance, 3, 0, 0, 0, 1, 1, 0, 0); }),
              "Unable to render sprite 3\n");
    EXPECT_TRUE(m_data.calls.empty());
}

// A sub-image of -1 stands for image_index only when self is an instance. The frame arrives
// unrounded, so 2.5 stays 2.5, and both the built-in and the direct call follow the rule.
TEST_F(DrawSpriteBuiltinsTest, ANegativeSubImageOfAnInstanceIsItsImageIndex) {
    m_instance->image_index = 2.5f;
    // The struct is held by the root container and must be taken out again at the end of the test.
    VVObjectBase* method = RootedStruct();
    const struct {
        const char* label;
        CInstance* self;
        double subimage;
        float drawn;
    } cases[] = {
        {"instance, -1", m_instance, -1, 2.5f},
        {"instance, 1", m_instance, 1, 1.0f},
        // A struct's method passes the -1 on.
        {"struct, -1", reinterpret_cast<CInstance*>(method), -1, -1.0f},
        {"no self, -1", nullptr, -1, -1.0f},
    };
    for (const auto& c : cases) {
        m_data.calls.clear();
        Call("draw_sprite", {Sprite(kSkeleton), Real(c.subimage), Real(0), Real(0)}, c.self);
        // ASSERT rather than EXPECT, because the next line indexes the list and would read past
        // its end if nothing was drawn.
        ASSERT_EQ(m_data.calls.size(), 1u) << c.label;
        EXPECT_EQ(m_data.calls[0].frame, c.drawn) << c.label;
        m_data.calls.clear();
        // The same case through the direct call must give the same frame, so both entry points
        // have to change together.
        CallDrawSprite(c.self, kSkeleton, static_cast<float>(c.subimage), 0, 0);
        ASSERT_EQ(m_data.calls.size(), 1u) << c.label;
        EXPECT_EQ(m_data.calls[0].frame, c.drawn) << c.label;
    }
    RemoveFromRootContainer(method);
}

// For the time of the draw self becomes current, and a null self makes the current instance null
// instead of leaving the earlier one. Afterwards the earlier one is back, which is why each case
// checks both the recorded and the final pointer.
TEST_F(DrawSpriteBuiltinsTest, DrawSpriteExtMakesSelfCurrentOnlyForItsOwnSprite) {
    // Whatever was current before is put back.
    std::unique_ptr<CInstance> other(new CInstance(0, 0, 100002, -1, false));
    CurrentSkeletonInstance = other.get();
    // This match between the instance's sprite and the sprite drawn is what makes self current.
    // The next test draws a different sprite.
    m_instance->sprite_index = kSkeleton;
    const struct {
        const char* label;
        int32_t sprite;
        CInstance* self;
        CInstance* current;
    } cases[] = {
        {"own sprite", kSkeleton, m_instance, m_instance},
        {"no instance", kSkeleton, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        m_data.calls.clear();
        Call("draw_sprite_ext",
             {Sprite(c.sprite), Real(0), Real(0), Real(0), Real(1), Real(1), Real(0), Real(0x12345678),
              Real(0.5)},
             c.self);
        ASSERT_EQ(m_data.calls.size(), 1u) << c.label;
        EXPECT_EQ(m_data.calls[0].current, c.current) << c.label;
        // The built-in hands on all 32 bits of the colour, including the top byte 0x12.
        EXPECT_EQ(m_data.calls[0].colour, 0x12345678u) << c.label;
        EXPECT_EQ(CurrentSkeletonInstance, other.get()) << c.label;
        // The direct call keeps the colour's low 24 bits.
        m_data.calls.clear();
        CallDrawSpriteExt(c.self, c.sprite, 0, 0, 0, 1, 1, 0, 0x12345678u, 0.5f);
        ASSERT_EQ(m_data.calls.size(), 1u) << c.label;
        EXPECT_EQ(m_data.calls[0].current, c.current) << c.label;
        // 0x12345678 & 0xFFFFFF is 0x345678. The direct call differs from the built-in here on
        // purpose of the check, so the two must not share one expectation.
        EXPECT_EQ(m_data.calls[0].colour, 0x345678u) << c.label;
        EXPECT_EQ(CurrentSkeletonInstance, other.get()) << c.label;
    }
}

// Self has the skeleton sprite but sprite 0 is drawn, so the vertices go to the batch, the
// skeleton recorder stays empty and the current instance is not touched.
TEST_F(DrawSpriteBuiltinsTest, DrawSpriteExtOfAnotherSpriteLeavesTheCurrentInstance) {
    std::unique_ptr<CInstance> other(new CInstance(0, 0, 100002, -1, false));
    CurrentSkeletonInstance = other.get();
    m_instance->sprite_index = kSkeleton;
    Call("draw_sprite_ext",
         {Sprite(kVector), Real(0), Real(0), Real(0), Real(1), Real(1), Real(0), Real(0x12345678), Real(0.5)},
         m_instance);
    EXPECT_TRUE(m_data.calls.empty());
    ASSERT_EQ(g_Batch.count, 3u);
    // White through (0x78, 0x56, 0x34, alpha 127): each byte c x v >> 8.
    EXPECT_EQ(reinterpret_cast<const ColourVertex*>(g_Batch.block)[0].colour, 0x7E335577u);
    EXPECT_EQ(CurrentSkeletonInstance, other.get());
}

// The frame drawn is image_index plus m_skeletonFrameCarry, here 1.5 + 4 = 5.5. The draw then sets
// the carry to 0 and leaves image_index as it was.
TEST_F(DrawSpriteBuiltinsTest, DrawSelfDrawsTheWrappedFramesAsCurrentAndThenForgetsThem) {
    m_instance->sprite_index = kSkeleton;
    m_instance->image_index = 1.5f;
    m_instance->image_blend = 0x00FF00u;
    m_instance->image_alpha = 0.25f;
    for (const bool direct : {false, true}) {
        m_data.calls.clear();
        // Set again in each round because the draw before has cleared it. Without this the direct
        // call would draw frame 1.5.
        m_instance->m_skeletonFrameCarry = 4.0f;
        if (direct)
            CallDrawSelf(m_instance);
        else
            Call("draw_self", {}, m_instance);
        ASSERT_EQ(m_data.calls.size(), 1u) << direct;
        EXPECT_EQ(m_data.calls[0].frame, 5.5f) << direct;
        EXPECT_EQ(m_data.calls[0].current, m_instance) << direct;
        EXPECT_EQ(m_data.calls[0].colour, 0x00FF00u) << direct;
        EXPECT_EQ(m_data.calls[0].alpha, 0.25f) << direct;
        EXPECT_EQ(m_instance->m_skeletonFrameCarry, 0.0f) << direct;
        // Nothing was current before the draw, so null is also what a restored pointer would be.
        EXPECT_EQ(CurrentSkeletonInstance, nullptr) << direct;
    }
    // Nothing for a sprite_index that names no sprite, or a self that is no
    // instance.
    m_data.calls.clear();
    // Index 9 is past the three sprites. Unlike draw_sprite, draw_self raises nothing for it and
    // simply does not draw.
    m_instance->sprite_index = 9;
    Call("draw_self", {}, m_instance);
    VVObjectBase* method = RootedStruct();
    Call("draw_self", {}, reinterpret_cast<CInstance*>(method));
    // The direct call has to accept a null self.
    CallDrawSelf(nullptr);
    EXPECT_TRUE(m_data.calls.empty());
    RemoveFromRootContainer(method);
}

// Eight calls, one for each mix of plain or extended, coloured and transformed. The recorder keeps
// them in call order, so row i of the table below belongs to call i and the two lists must be
// changed together.
TEST_F(DrawSpriteBuiltinsTest, TextFormsPassTheirArgumentsAndTheDefaults) {
    Call("draw_text", {Real(1), Real(2), Real(42)});
    Call("draw_text_ext", {Real(1), Real(2), Str("a"), Real(16), Real(100)});
    // The corner colours are 1 to 4, all different, so a swapped corner shows up. The loop at the
    // end expects corner + 1.
    Call("draw_text_colour", {Real(1), Real(2), Str("b"), Real(1), Real(2), Real(3), Real(4), Real(0.5)});
    Call("draw_text_ext_color",
         {Real(1), Real(2), Str("c"), Real(16), Real(100), Real(1), Real(2), Real(3), Real(4), Real(0.5)});
    Call("draw_text_transformed", {Real(1), Real(2), Str("d"), Real(2), Real(3), Real(90)});
    Call("draw_text_ext_transformed",
         {Real(1), Real(2), Str("e"), Real(16), Real(100), Real(2), Real(3), Real(90)});
    Call("draw_text_transformed_color", {Real(1), Real(2), Str("f"), Real(2), Real(3), Real(90), Real(1),
                                         Real(2), Real(3), Real(4), Real(0.5)});
    Call("draw_text_ext_transformed_colour",
         {Real(1), Real(2), Str("g"), Real(16), Real(100), Real(2), Real(3), Real(90), Real(1), Real(2),
          Real(3), Real(4), Real(0.5)});
    const struct {
        const char* form;
        const char* text;
        // The forms without ext have no separation or width argument and must pass -1 for both.
        int32_t separation, width;
        bool transformed, coloured;
    } expected[] = {
        // A number is drawn as its text.
        {"plain", "42", -1, -1, false, false},
        {"plain", "a", 16, 100, false, false},
        {"coloured", "b", -1, -1, false, true},
        {"coloured", "c", 16, 100, false, true},
        {"transformed", "d", -1, -1, true, false},
        {"transformed", "e", 16, 100, true, false},
        {"transformed coloured", "f", -1, -1, true, true},
        {"transformed coloured", "g", 16, 100, true, true},
    };
    // The loop below indexes both lists, so a missing call has to stop the test here.
    ASSERT_EQ(m_text.calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const RecordingText::Call& call = m_text.calls[i];
        const auto& e = expected[i];
        EXPECT_EQ(call.form, e.form) << i;
        EXPECT_EQ(call.text, e.text) << i;
        EXPECT_EQ(call.x, 1.0f) << i;
        EXPECT_EQ(call.y, 2.0f) << i;
        EXPECT_EQ(call.separation, e.separation) << i;
        EXPECT_EQ(call.width, e.width) << i;
        EXPECT_EQ(call.xscale, e.transformed ? 2.0f : 1.0f) << i;
        EXPECT_EQ(call.yscale, e.transformed ? 3.0f : 1.0f) << i;
        EXPECT_EQ(call.angle, e.transformed ? 90.0f : 0.0f) << i;
        for (uint32_t corner = 0; corner < 4; ++corner)
            EXPECT_EQ(call.colours[corner], e.coloured ? corner + 1 : 0u) << i;
        // For forms without colours, 0 and -1 are the recorder's own defaults, which shows that
        // the coloured overrides were not reached.
        EXPECT_EQ(call.alpha, e.coloured ? 0.5f : -1.0f) << i;
    }
}

TEST_F(DrawSpriteBuiltinsTest, DirectCallsSetTheFontAlignmentCaptionAndReadTextures) {
    CallDrawSetFont(3);
    EXPECT_EQ(GetDrawFont(), 3);
    CallDrawSetHAlign(2);
    EXPECT_EQ(GetTextHAlign(), 2);
    // An alignment of 7 is not kept and falls back to 0. It is set after 2, so the 0 cannot be a
    // leftover.
    CallDrawSetHAlign(7);
    EXPECT_EQ(GetTextHAlign(), 0);
    CallWindowSetCaption("direct caption");
    EXPECT_STREQ(Window_GetCaption(), "direct caption");
    // The caption outlives the test, so it is put back here.
    Window_ResetState();

    RValueHolder out;
    // A marker value: when the sprite does not exist the call must leave its output alone, so 5 is
    // still there afterwards.
    SetReal(out, 5);
    EXPECT_EQ(RaisedBy([&] { CallSpriteGetTexture(out, 9, 0); }),
              "Trying to get texture from non-existing sprite.");
    EXPECT_EQ(out.val, 5.0);
    EXPECT_EQ(RaisedBy([&] { CallSpriteGetTexture(out, kVector, 0); }),
              "sprite_get_texture: not supported for vector sprites");
    EXPECT_EQ(RaisedBy([&] { CallSpriteGetTexture(out, kSkeleton, 0); }),
              "sprite_get_texture: not supported for skeleton based sprites");
}

} // namespace
