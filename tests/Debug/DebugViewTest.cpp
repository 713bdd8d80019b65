// The game's debug views: the dbg_* built-ins' views, sections and
// controls, and their drawing in overlay frames without a window.
#include "Debug/DebugView.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Base/DebugServices.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugRef.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Drives the dbg_* built-ins by their registered names and checks the views, sections and controls
// they leave through the DebugView_* queries. The controls are bound to debug references to
// members of one struct, so a test can see on the struct itself whether drawing, copying or
// pasting changed a value. Drawing runs between DebugOverlay_BeginFrame and DebugOverlay_EndFrame.
// The sprite tests extend the fixture with sprites and further members, and the function here only
// gives buttons something valid to hold.
void F_Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

class DebugViewTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest(4);
        Debug_ResetState();
        DebugRef_ResetState();
        // The tests expect view, control and hidden variable numbers that start from nothing, so
        // the state of all three modules is cleared before the built-ins are used.
        DebugView_ResetState();
        m_registry.Install();
        RegisterBuiltinRows(kDebugRefBuiltins);
        RegisterBuiltinRows(kDebugViewBuiltins);
        m_nothing = RegisterBuiltinFunction("dbg_test_nothing", F_Nothing, 0);
        m_object = RootedStruct();
        m_object->AddReal("hp", 0.5, 0);
        RValueHolder ref;
        // This reference takes table index 0, so the first one a test makes itself gets index 1.
        CallBuiltin(ref, "ref_create", {Struct(m_object), Str("hp")});
        // Rebuilt from the table index and copied into the fixture, so that &m_hp stays a valid
        // argument for the whole test.
        m_hp = *Ref(kRefTypeDebugRef, static_cast<int32_t>(ref.v64 & 0xFFFFFFFF));
    }
    void TearDown() override {
        // Views go before the reference table, because their controls refer to entries in it.
        DebugView_ResetState();
        DebugRef_ResetState();
        Debug_ResetState();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // The built-in's result; the error message in *error when it raised one.
    void Call(RValue& result, const char* name, std::initializer_list<RValue*> args,
              std::string* error = nullptr) {
        // An error raised by the built-in ends here, and without an error string it leaves no
        // trace. Tests that pass none therefore check the counts or the state afterwards.
        try {
            CallBuiltin(result, name, args);
        } catch (const VVQXLException& exception) {
            if (error != nullptr) *error = exception.what();
        }
    }

    EmptyBuiltinRegistry m_registry;
    VVObjectBase* m_object = nullptr;
    RValue m_hp{};
    int32_t m_nothing = -1;
};

TEST_F(DebugViewTest, AControlBeforeAnyViewMakesTheDefaultViewAndOpensTheOverlay) {
    RValueHolder result;
    Call(result, "dbg_watch", {&m_hp});
    // Stops the test when no view was made, as the label queries below need view 0.
    ASSERT_EQ(DebugView_Count(), 1);
    EXPECT_STREQ(DebugView_Label(0, -1), "Default");
    EXPECT_STREQ(DebugView_Label(0, 0), "Default");
    EXPECT_EQ(DebugView_ControlCount(), 1);
    // Comparing with the full mask requires both bits; a plain non-zero test would pass with just
    // one of them set.
    EXPECT_EQ(g_DebugOverlayState & 0x40000100u, 0x40000100u);
}

TEST_F(DebugViewTest, ViewsAndSectionsAreDeletedOnceAndThenDoNotExist) {
    RValueHolder view;
    Call(view, "dbg_view", {Str("Player"), Bool(1)});
    RValueHolder section;
    // The section goes into the view made just before, so deleting that view must end the section
    // too, as checked below.
    Call(section, "dbg_section", {Str("Speed")});
    RValueHolder exists;
    Call(exists, "dbg_section_exists", {&section});
    EXPECT_EQ(exists.val, 1.0);
    RValueHolder ignored;
    Call(ignored, "dbg_view_delete", {&view});
    // The handle is stale by now. A second delete must leave the counts right and the handle
    // answering that nothing exists.
    Call(ignored, "dbg_view_delete", {&view});
    Call(exists, "dbg_view_exists", {&view});
    EXPECT_EQ(exists.val, 0.0);
    // The answer is a bool false, not a real 0, which the value alone wouldn't show.
    EXPECT_EQ((exists.kind & KIND_MASK), static_cast<uint32_t>(VALUE_BOOL));
    Call(exists, "dbg_section_exists", {&section});
    EXPECT_EQ(exists.val, 0.0);
    EXPECT_EQ(DebugView_Count(), 0);
}

TEST_F(DebugViewTest, DropDownSpecifiersNumberTheirItemsAndRefuseALabelArray) {
    RValueHolder result;
    Call(result, "dbg_drop_down", {&m_hp, Str("low,mid:10,high")});
    // An item without a number takes the one after its predecessor: low starts at 0, mid is set to
    // 10, and high follows with 11.
    EXPECT_EQ(DebugView_LastDropDownValues(), (std::vector<double>{0, 10, 11}));
    std::string error;
    Call(result, "dbg_drop_down", {&m_hp, Str("a,b"), Array()}, &error);
    EXPECT_EQ(error, "dbg_drop_down :: when value array is not provided, label array is not supported.");
}

TEST_F(DebugViewTest, ButtonsHoldTheirFunctionsInNumberedHiddenGlobals) {
    RValueHolder result;
    Call(result, "dbg_button", {Str("one"), Real(m_nothing)});
    Call(result, "dbg_button", {Str("two"), Real(m_nothing)});
    // Index 0 is the fixture's reference to hp, so the two functions sit at 1 and 2 while their
    // hidden names count from 0.
    EXPECT_STREQ(DebugRef_Name(1), "@@DbgRef0@@");
    EXPECT_STREQ(DebugRef_Name(2), "@@DbgRef1@@");
    std::string error;
    Call(result, "dbg_button", {Str("bad"), Str("not a function")}, &error);
    EXPECT_EQ(error, "argument 1 needs to be function");
    // The refused button left no control behind, so the count stays at the two valid ones.
    EXPECT_EQ(DebugView_ControlCount(), 2);
}

TEST_F(DebugViewTest, CopyWritesTheSectionsValuesAsJsonAndPasteTakesThemBack) {
    RValueHolder result;
    Call(result, "dbg_watch", {&m_hp});
    Call(result, "dbg_checkbox", {&m_hp});
    const std::string copied = DebugView_CopySection(0, 0);
    // The quotes make this match the member name, not some other text that contains hp.
    EXPECT_NE(copied.find("\"hp\""), std::string::npos) << copied;
    EXPECT_NE(copied.find("0.5"), std::string::npos) << copied;
    // The watch adds nothing: one member.
    EXPECT_EQ(copied.find("hp", copied.find("hp") + 1), std::string::npos) << copied;
    // An array and text that doesn't parse are both ignored without touching hp; only an object
    // can be matched to controls by name.
    DebugView_PasteSection(0, 0, "[1, 2]");
    DebugView_PasteSection(0, 0, "not json");
    EXPECT_EQ(m_object->FindProperty("hp")->val, 0.5);
    // "other" names no control in the section and is passed over, while hp is still taken from the
    // same object.
    DebugView_PasteSection(0, 0, "{ \"other\": 3, \"hp\": 2 }");
    EXPECT_EQ(m_object->FindProperty("hp")->val, 2.0);
}

TEST_F(DebugViewTest, EveryControlDrawsInAnOpenOverlayFrameEvenWithAZeroStep) {
    RValueHolder result;
    Call(result, "dbg_view", {Str("Panel"), Bool(1)});
    Call(result, "dbg_section", {Str("All")});
    Call(result, "dbg_watch", {&m_hp});
    Call(result, "dbg_text", {Str("plain text")});
    Call(result, "dbg_checkbox", {&m_hp});
    Call(result, "dbg_slider", {&m_hp, Real(0), Real(1), Str("stepped"), Real(0.25)});
    // With step 0 there is no grid to snap to, so the real and the integer slider must both draw
    // without depending on a positive step.
    Call(result, "dbg_slider", {&m_hp, Real(0), Real(1), Str("zero step"), Real(0)});
    Call(result, "dbg_slider_int", {&m_hp, Real(0), Real(10), Str("int zero step"), Real(0)});
    Call(result, "dbg_drop_down", {&m_hp, Str("a,b")});
    Call(result, "dbg_same_line", {});
    Call(result, "dbg_button", {Str("go"), Real(m_nothing)});
    Call(result, "dbg_text_separator", {Str("centred"), Real(1)});
    Call(result, "dbg_colour", {&m_hp});
    Call(result, "dbg_color", {&m_hp, Str("colour")});
    Call(result, "dbg_text_input", {&m_hp, Str("as real"), Str("r")});
    // Each of the thirteen calls after dbg_section adds one control, dbg_same_line included. Call
    // hides errors when given no error string, so this count is what shows that none was refused.
    EXPECT_EQ(DebugView_ControlCount(), 13);
    for (int frame = 0; frame < 3; ++frame) {
        DebugOverlay_BeginFrame();
        DebugOverlay_EndFrame();
    }
    // Vertices prove that something was drawn; frames that skipped the view would otherwise pass
    // as well.
    EXPECT_GT(DebugOverlay_RenderCounters().vertices, 0);
    // Drawing writes nothing by itself.
    EXPECT_EQ(m_object->FindProperty("hp")->val, 0.5);
}

// Sprite controls: debug references to new members of the fixture's struct.
class DebugSpriteTest : public DebugViewTest {
protected:
    // The views go first, while the sprites their controls draw still exist. The base teardown
    // then resets the views once more and ends the runtime.
    void TearDown() override {
        DebugView_ResetState();
        InitSprites();
        DebugViewTest::TearDown();
    }
    // Adds the member before referring to it. The reference is returned by value, so a caller must
    // keep it in a variable to pass its address to a built-in.
    RValue MemberRef(const char* name, double value) {
        m_object->AddReal(name, value, 0);
        RValueHolder ref;
        CallBuiltin(ref, "ref_create", {Struct(m_object), Str(name)});
        return *Ref(kRefTypeDebugRef, static_cast<int32_t>(ref.v64 & 0xFFFFFFFF));
    }
    RValue* RefArray(std::initializer_list<RValue*> items) {
        RValue* array = Array();
        int index = 0;
        for (RValue* item : items)
            SetArrayElement(array, item, nullptr, index++);
        return array;
    }
};

TEST(DebugViewFrames, FrameNumbersWrapIntoTheFrameCountAndNeverGoNegative) {
    struct Case {
        int64_t frame;
        int32_t count;
        int32_t wrapped;
    };
    // C++ remainders keep the sign of the frame, so negative ones need the count added: -7 % 3 is
    // -1, which becomes 2. The smallest int64 leaves -2 for 3 and becomes 1; the largest is a
    // multiple of 7 and gives 0. A count of zero or less gives 0.
    const Case cases[] = {
        {0, 3, 0},
        {4, 3, 1},
        {-1, 3, 2},
        {-3, 3, 0},
        {-7, 3, 2},
        {std::numeric_limits<int64_t>::min(), 3, 1},
        {std::numeric_limits<int64_t>::max(), 7, 0},
        {5, 0, 0}, // no frames: no division
        {-5, -2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebugView_WrapFrame(c.frame, c.count), c.wrapped) << c.frame << " of " << c.count;
}

TEST_F(DebugSpriteTest, SpriteControlsDrawNegativeFramesAndSpritesWithoutFrames) {
    sprite_test::Settings three;
    three.frames = 3;
    sprite_test::Enter(0, sprite_test::New(three));
    sprite_test::Settings none;
    none.frames = 0;
    sprite_test::Enter(1, sprite_test::New(none));
    RValue sprite = MemberRef("spr", 0);
    RValue empty = MemberRef("spr_empty", 1);
    // One frame member serves both sprites: -1 wraps to frame 2 of the sprite with three frames,
    // while the other sprite has no frame to wrap to.
    RValue frame = MemberRef("frame", -1);
    RValueHolder result;
    Call(result, "dbg_sprite", {&sprite, &frame});
    Call(result, "dbg_sprite", {&empty, &frame, Str("no frames"), Real(32), Real(0)});
    // Arrays pair up to the shorter one.
    Call(result, "dbg_sprite", {RefArray({&sprite, &empty}), RefArray({&frame})});
    Call(result, "dbg_sprite_button", {Real(m_nothing), &sprite, &frame});
    Call(result, "dbg_sprite_button",
         {Real(m_nothing), &empty, &frame, Real(0), Real(0), Real(-4), Real(99), Real(0), Real(-1)});
    EXPECT_EQ(DebugView_ControlCount(), 5);
    // The button's function went into the next hidden global.
    EXPECT_STREQ(DebugRef_Name(DebugRef_Count() - 2), "@@DbgRef0@@");
    for (int step = 0; step < 3; ++step) {
        DebugOverlay_BeginFrame();
        DebugOverlay_EndFrame();
    }
    // Wrapping affects only what is drawn; the member itself keeps -1.
    EXPECT_EQ(m_object->FindProperty("frame")->val, -1.0);

    // Copy takes both the sprite and the frame; Paste writes both back.
    const std::string copied = DebugView_CopySection(0, 0);
    EXPECT_NE(copied.find("\"spr\""), std::string::npos) << copied;
    EXPECT_NE(copied.find("\"frame\""), std::string::npos) << copied;
    DebugView_PasteSection(0, 0, "{ \"spr\": 1, \"frame\": 2 }");
    EXPECT_EQ(m_object->FindProperty("spr")->val, 1.0);
    EXPECT_EQ(m_object->FindProperty("frame")->val, 2.0);

    std::string error;
    // The function comes first for a sprite button but second for dbg_button, so the message names
    // argument 0 here.
    Call(result, "dbg_sprite_button", {Str("not a function"), &sprite, &frame}, &error);
    EXPECT_EQ(error, "argument 0 needs to be function");
    EXPECT_EQ(DebugView_ControlCount(), 5);
}

} // namespace
