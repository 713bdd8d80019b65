// The layer element built-ins on a running room with one named layer and one
// auto-created layer: the not-found values of the getters, what the setters
// store (wrapped frames, alignment codes, raw colours), the count errors and
// their two spellings, removal of any kind by any family's destroy, the
// name lookups and the sequence members through a test sequence back end.
#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/Exception.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
#include "Platform/MainThread.h"
#include "Room/LayerElementsBuiltins.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/RoomMain.h"
#include "Sprites/Sequences.h"
#include "Sprites/SequencesNull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using misc_test::ConsoleCapture;
using namespace runtime_test;

// One sequence (index 3, 10 frames long) with one instance (index 0).
class TestSequences final : public NullSequenceServices {
public:
    // A sequence with fixed answers. EvaluateFrameIndex returns the head unchanged, so the frame a
    // built-in works out equals the position it passes in. The four keys start at 0, 1, 2 and 3
    // with length 1, covering 0 to 4, the same span as the fixture sprite's 4 frames.
    class Sequence final : public CSequence {
    public:
        bool HasFramesTrack() const override { return true; }
        int32_t GetKeyframeCount() const override { return 4; }
        void GetKey(int32_t k, float* start, float* length) const override {
            *start = static_cast<float>(k);
            *length = 1.0f;
        }
        float EvaluateFrameIndex(float head) const override { return head; }
        bool ApplyLoopMode(float*, float*) const override { return false; }
        bool HasMessageKeys() const override { return false; }
        void GatherKeyframeEvents(int32_t, float, float) override {}
    };
    // The length of 10 is the upper bound for the head position tests, and the index 3 ties the
    // instance to the one sequence that GetSequence knows.
    TestSequences() {
        sequence.m_length = 10.0f;
        instance.m_sequenceIndex = 3;
    }
    // Any argument other than 3 becomes -1, which is how the create test gets its unknown sequence
    // error by passing 4.
    int32_t SequenceFromArgument(const RValue* args, int n) override {
        return GetArgInt32(args, n) == 3 ? 3 : -1;
    }
    CSequence* GetSequence(int32_t index) override { return index == 3 ? &sequence : nullptr; }
    // Only index 0 has an instance. A new element does not point to it, so the sequence members
    // reach it only after a test sets sequenceInstance to 0 by hand.
    CSequenceInstance* GetInstance(int32_t index) override { return index == 0 ? &instance : nullptr; }
    // Keeps the kind of each event in order and drops the rest, so a test can compare the whole
    // vector and notice an extra event as well as a lost one.
    void InvokeInstanceEvent(CSequenceInstance*, int32_t kind, int32_t) override { events.push_back(kind); }

    Sequence sequence;
    CSequenceInstance instance;
    std::vector<int32_t> events;
};

class LayerElementsTest : public testing::Test {
protected:
    // The element pools are set up before the layers are made, and sprite 0 gets 4 frames because
    // the frame wrapping tests count on that number. "Assets" is a named layer that survives being
    // empty, while the layer at depth 200 is auto-created and goes with its last element.
    void SetUp() override {
        MarkMainThread();
        BeginRuntimeTest();
        InitLayerElementPools();
        m_sprite.num_subimages = 4;
        Sprite_SetEntry(0, &m_sprite);
        m_layer = m_room.CreateLayer(100, "Assets");
        m_auto = m_room.CreateLayerAtDepth(200);
        Run_Room = &m_room;
        SetSequenceServices(&m_sequences);
    }
    // The room is detached from Run_Room before its layers are destroyed, and the sprite table is
    // reset only after the elements that use sprite 0 are gone. The kept results are released
    // before the runtime they were made in ends.
    void TearDown() override {
        SetSequenceServices(nullptr);
        Run_Room = nullptr;
        m_room.DestroyAllLayers();
        InitSprites();
        for (RValue& value : m_results)
            value.ReleaseIfCounted();
        EndRuntimeTest();
    }

    // Finds the routine by its exact name in the table, so a test checks the table row together
    // with the routine: a row with a wrong name or a swapped routine fails too.
    static BuiltinRoutine Routine(const char* name) {
        for (const BuiltinRow& row : kLayerElementBuiltins)
            if (std::strcmp(row.name, name) == 0) return row.routine;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // Values hold counted references: every copy made here is released here
    // (the arguments when the call ends, the results and strings at the
    // end of the test), so the results are handed out by reference.
    const RValue& Call(const char* name, std::initializer_list<RValue> args) {
        // The arguments are this call's: released when it ends, thrown or not.
        struct Arguments {
            std::vector<RValue> values;
            std::initializer_list<RValue> given;
            // Copying an RValue takes a reference and nothing gives it back by itself, so both
            // sets must be released: the vector's copies and those inside the initializer list.
            // The list's elements are const, hence the cast; they live until the calling
            // expression ends, which is later than this destructor.
            ~Arguments() {
                for (RValue& value : values)
                    value.ReleaseIfCounted();
                for (const RValue& value : given)
                    const_cast<RValue&>(value).ReleaseIfCounted();
            }
        } copies{std::vector<RValue>(args), args};
        RValue result;
        Routine(name)(result, nullptr, nullptr, static_cast<int>(copies.values.size()), copies.values.data());
        // The stored copy takes its own reference before the local one is released, so a string or
        // array result never drops to zero references in between.
        m_results.push_back(result);
        result.ReleaseIfCounted();
        return m_results.back();
    }
    // A result of another kind fails the test but does not stop it. Getters that give other kinds
    // must go through Call: a stored text alignment is VALUE_INT32, although the value for a
    // missing text element is a real 0.
    double Number(const char* name, std::initializer_list<RValue> args) {
        const RValue& result = Call(name, args);
        EXPECT_EQ(result.kind, VALUE_REAL) << name;
        return result.val;
    }
    // Gives an empty text when nothing was thrown. The tests then search it for a message, find
    // nothing and fail, so a missing error cannot pass unnoticed.
    std::string Error(const char* name, std::initializer_list<RValue> args) {
        try {
            Call(name, args);
        } catch (const VVQXLException& error) {
            return error.what();
        }
        return "";
    }
    static RValue N(double number) { return MakeRealValue(number); }
    // The string stays in m_results until TearDown. Putting the returned reference in an argument
    // list makes a further counted copy, which Call releases, so one S value may be used in a call
    // without extra care.
    const RValue& S(const char* text) {
        RValue value;
        SetStringValue(&value, text);
        m_results.push_back(value);
        value.ReleaseIfCounted();
        return m_results.back();
    }
    // Makes an element of the family on the named layer, using sprite 0. The background case
    // passes "assets" in lower case, so it also depends on the layer lookup ignoring case.
    // Families other than these three give -1.
    int32_t Make(const char* family) {
        const std::string create = std::string("layer_") + family + "_create";
        if (std::strcmp(family, "background") == 0)
            return static_cast<int32_t>(Number(create.c_str(), {S("assets"), N(0)}));
        if (std::strcmp(family, "sprite") == 0)
            return static_cast<int32_t>(Number(create.c_str(), {S("Assets"), N(1), N(2), N(0)}));
        if (std::strcmp(family, "tile") == 0)
            return static_cast<int32_t>(
                Number(create.c_str(), {S("Assets"), N(1), N(2), N(0), N(0), N(0), N(8), N(8)}));
        return -1;
    }

    CRoom m_room;
    CLayer* m_layer = nullptr;
    CLayer* m_auto = nullptr;
    CSprite& m_sprite = *sprite_test::New();
    TestSequences m_sequences;
    // A deque, not a vector, because Call and S return references to elements and later calls
    // append more: push_back on a deque leaves references to existing elements valid.
    std::deque<RValue> m_results;
};

TEST_F(LayerElementsTest, GettersGiveTheirNotFoundValues) {
    const int32_t sprite = Make("sprite");
    struct Case {
        const char* name;
        double value;
    };
    // The defaults differ by family and must not be unified: a missing background counts as
    // visible and a missing tile does not, and sequence x is -1 where sprite x is 0. The text
    // blend 16777215 is 0xFFFFFF, while a missing background's blend is 0.
    const Case cases[] = {
        {"layer_background_get_visible", 1}, {"layer_background_get_htiled", 0},
        {"layer_background_get_xscale", 1},  {"layer_background_get_yscale", 1},
        {"layer_background_get_blend", 0},   {"layer_background_get_alpha", 0},
        {"layer_background_get_index", -1},  {"layer_background_get_sprite", -1},
        {"layer_background_get_speed", 0},   {"layer_sprite_get_xscale", 1},
        {"layer_sprite_get_index", -1},      {"layer_sprite_get_x", 0},
        {"layer_text_get_blend", 16777215},  {"layer_text_get_alpha", 1},
        {"layer_text_get_framew", -1},       {"layer_text_get_font", 0},
        {"layer_text_get_text", 0},          {"layer_text_get_halign", 0},
        {"layer_tile_get_yscale", 1},        {"layer_tile_get_sprite", -1},
        {"layer_tile_get_region", -1},       {"layer_tile_get_visible", 0},
        {"layer_sequence_get_headdir", 1},   {"layer_sequence_get_x", -1},
        {"layer_sequence_get_length", -1},   {"layer_sequence_is_paused", -1},
    };
    for (const Case& c : cases) {
        // An unknown id, and an element of another kind (the sprite's id;
        // the sprite family's getters are skipped for it).
        EXPECT_EQ(Number(c.name, {N(9999)}), c.value) << c.name;
        if (std::strncmp(c.name, "layer_sprite", 12) != 0) {
            EXPECT_EQ(Number(c.name, {N(sprite)}), c.value) << c.name << " on a sprite";
        }
    }
    // Without a room too.
    Run_Room = nullptr;
    EXPECT_EQ(Number("layer_text_get_blend", {N(sprite)}), 16777215);
    // Without a room the setter gives 0, the same value it gives on success, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(Number("layer_sprite_index", {N(sprite), N(1)}), 0);
}

TEST_F(LayerElementsTest, SettersStoreWhatTheirFieldsHold) {
    const int32_t background = Make("background");
    ASSERT_GE(background, 0);
    // The default blend is 0xFFFFFFFF and reads back as 4294967295, not -1, so the getter must
    // widen the colour as an unsigned number.
    EXPECT_EQ(Number("layer_background_get_blend", {N(background)}), 4294967295.0);
    // With 4 frames, 5 becomes 5 - 4 = 1 and -1 becomes -1 + 4 = 3, while 2.5 is in range and
    // keeps its fraction.
    struct Case {
        double given;
        double stored;
    };
    // A 4-frame sprite wraps the frame; a missing sprite keeps it.
    for (const Case c : {Case{5, 1}, Case{-1, 3}, Case{2.5, 2.5}}) {
        Call("layer_background_index", {N(background), N(c.given)});
        EXPECT_EQ(Number("layer_background_get_index", {N(background)}), c.stored) << c.given;
    }
    // Sprite 7 has no table entry, so there is no frame count to wrap by and the index 5 is stored
    // as given.
    Call("layer_background_sprite", {N(background), N(7)});
    Call("layer_background_index", {N(background), N(5)});
    EXPECT_EQ(Number("layer_background_get_index", {N(background)}), 5);
    Call("layer_background_blend", {N(background), N(-1)});
    EXPECT_EQ(Number("layer_background_get_blend", {N(background)}), 4294967295.0);
    Call("layer_background_visible", {N(background), N(0)});
    EXPECT_EQ(Number("layer_background_get_visible", {N(background)}), 0);

    // A setter given another kind's id changes nothing and reads no value.
    const int32_t sprite = Make("sprite");
    // Converting the text to a number would raise an error, so the plain -1 shows that the kind is
    // checked before the value is looked at.
    EXPECT_EQ(Number("layer_background_xscale", {N(sprite), S("not a number")}), -1);
    EXPECT_EQ(Number("layer_sprite_get_xscale", {N(sprite)}), 1);

    // Tiles: any number but 0 shows them.
    const int32_t tile = Make("tile");
    EXPECT_EQ(Number("layer_tile_get_visible", {N(tile)}), 1);
    // The test is "not equal to 0", without rounding or a threshold: 0.3 would be lost by a cast
    // to an integer, -2 by a "greater than" test, and NAN compares unequal to 0 and so shows the
    // tile.
    for (const Case c : {Case{0, 0}, Case{0.3, 1}, Case{-2, 1}, Case{NAN, 1}}) {
        Call("layer_tile_visible", {N(tile), N(c.given)});
        EXPECT_EQ(Number("layer_tile_get_visible", {N(tile)}), c.stored) << c.given;
    }
    Call("layer_tile_region", {N(tile), N(1), N(2), N(3), N(4)});
    const RValue& region = Call("layer_tile_get_region", {N(tile)});
    ASSERT_EQ(region.kind, VALUE_ARRAY);
    std::vector<double> values;
    for (int i = 0; i < 4; ++i)
        values.push_back(GetArrayElement(const_cast<RValue*>(&region), i)->val);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(LayerElementsTest, TextAlignmentKeepsLowBytesAndTextIsCopied) {
    auto* text = AllocElement<CLayerTextElement>();
    text->text = "from the room data";
    text->name = "caption";
    const int32_t id = m_room.AddLayerElement(m_layer, text, true);
    // 258 is 0x102, of which only the low byte 2 is kept.
    EXPECT_EQ(Number("layer_text_halign", {N(id), N(258)}), 0);
    const RValue& halign = Call("layer_text_get_halign", {N(id)});
    EXPECT_EQ(halign.kind, VALUE_INT32);
    EXPECT_EQ(halign.v32, 2);
    // Stray bits are set above the two alignment bytes to show that the next setter rebuilds the
    // whole word: 300 is 0x12C, its low byte 44 goes to bits 8 to 15, the horizontal 2 stays, and
    // 0xAB0000 is gone.
    text->alignment |= 0xAB0000u;
    Call("layer_text_valign", {N(id), N(300)});
    EXPECT_EQ(text->alignment, (44u << 8) | 2u);
    // The element started with a literal it does not own. The setter turns the number into the
    // text "12" and stores it as an owned copy, and ownsText has to tell the two cases apart.
    EXPECT_EQ(Number("layer_text_text", {N(id), N(12)}), 0);
    EXPECT_TRUE(text->ownsText);
    const RValue& copy = Call("layer_text_get_text", {N(id)});
    ASSERT_EQ(copy.kind, VALUE_STRING);
    EXPECT_STREQ(RValueGetCString(&copy), "12");
    // Both the layer name and the element name match without regard to case, but the kind must
    // match too: the sprite lookup does not find a text element of the same name.
    EXPECT_EQ(Number("layer_text_get_id", {S("ASSETS"), S("Caption")}), id);
    EXPECT_EQ(Number("layer_sprite_get_id", {S("Assets"), S("caption")}), -1);
}

TEST_F(LayerElementsTest, CountErrorsNameTheMember) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"layer_tile_x", "\"layer_tile_x\"() - wrong number of arguments"},
        {"layer_tile_get_alpha", "\"layer_tile_get_alpha\"() - wrong number of arguments"},
        {"layer_tile_region", "layer_tile_region() - wrong number of arguments"},
        {"layer_text_create", "layer_textitem_create() - wrong number of arguments"},
        {"layer_background_alpha", "layer_background_alpha() - wrong number of arguments"},
        {"layer_tile_exists", "layer_tile_exists() - takes one or two parameters"},
    };
    for (const Case& c : cases) {
        // An empty argument list means the count must be checked before any argument is read.
        const std::string message = Error(c.name, {});
        EXPECT_EQ(message.find(c.message) != std::string::npos, true) << c.name << ": " << message;
    }
    EXPECT_NE(Error("layer_text_create", {S("nowhere"), N(0), N(0), N(0), S("t")})
                  .find("layer_textitem_create() - could not find specified layer in current room\n"),
              std::string::npos);
    // NextLayerElementId uses up an id itself, so the later call giving next + 1 means that
    // nothing took one in between. The text and background creations raise an error for an unknown
    // layer, while the tile creation prints its message and gives -1.
    const int32_t next = NextLayerElementId();
    EXPECT_NE(Error("layer_background_create", {S("nowhere"), N(0)}).find("could not find specified layer"),
              std::string::npos);
    ConsoleCapture console;
    EXPECT_EQ(Number("layer_tile_create", {S("nowhere"), N(0), N(0), N(0), N(0), N(0), N(1), N(1)}), -1);
    EXPECT_NE(console.Joined().find("layer_tile_create() - could not find specified layer in current room\n"),
              std::string::npos);
    // No element id was used by the failed creations.
    EXPECT_EQ(NextLayerElementId(), next + 1);
}

TEST_F(LayerElementsTest, AnyDestroyRemovesAnyKindAndAnEmptiedAutoLayer) {
    for (const char* destroy : {"layer_background_destroy", "layer_sprite_destroy", "layer_text_destroy",
                                "layer_tile_destroy", "layer_sequence_destroy"}) {
        const int32_t tile = Make("tile");
        EXPECT_EQ(Number("layer_tile_exists", {N(tile)}), 1);
        // The result is -1 even when the element was removed, so only the exists call afterwards
        // tells whether the destroy worked.
        EXPECT_EQ(Number(destroy, {N(tile)}), -1);
        EXPECT_EQ(Number("layer_tile_exists", {N(tile)}), 0) << destroy;
    }
    const int32_t autoLayer = m_auto->id;
    auto* sprite = AllocElement<CLayerSpriteElement>();
    // This is the auto layer's only element, so removing it takes the layer along. The named layer
    // is empty by now as well, its tiles having been destroyed above, yet it stays.
    const int32_t id = m_room.AddLayerElement(m_auto, sprite, true);
    Call("layer_text_destroy", {N(id)});
    EXPECT_EQ(m_room.FindLayer(autoLayer), nullptr);
    EXPECT_NE(m_room.FindLayer(m_layer->id), nullptr);
}

TEST_F(LayerElementsTest, ExistsChecksTheKindOnTheLayer) {
    const int32_t sprite = Make("sprite");
    EXPECT_EQ(Number("layer_sprite_exists", {S("assets"), N(sprite)}), 1);
    EXPECT_EQ(Number("layer_background_exists", {S("assets"), N(sprite)}), 0);
    // With one argument the tile check asks only whether some element has the id, so a sprite
    // passes. With a layer in front it checks the kind as well and gives 0.
    EXPECT_EQ(Number("layer_tile_exists", {N(sprite)}), 1);
    EXPECT_EQ(Number("layer_tile_exists", {S("assets"), N(sprite)}), 0);
    // A missing layer settles the answer before the second argument is converted, so the text
    // there raises no error.
    EXPECT_EQ(Number("layer_sprite_exists", {S("missing"), S("not read")}), 0);
    RValue undefined;
    SetUndefined(undefined);
    EXPECT_EQ(Number("layer_sequence_exists", {S("assets"), undefined}), 0);
}

TEST_F(LayerElementsTest, SpriteIndexFollowsTheFramesTrackOfItsSequence) {
    const int32_t id = Make("sprite");
    // Without a sequence the index is stored unwrapped, even though the sprite has 4 frames. With
    // one, 5.5 wraps to 5.5 - 4 = 1.5, and the position goes into sequencePosition as well as the
    // image index.
    Call("layer_sprite_index", {N(id), N(5.5)});
    EXPECT_EQ(Number("layer_sprite_get_index", {N(id)}), 5.5);
    m_sprite.sequence = &m_sequences.sequence;
    EXPECT_EQ(Number("layer_sprite_index", {N(id), N(5.5)}), 0);
    EXPECT_EQ(Number("layer_sprite_get_index", {N(id)}), 1.5);
    auto* element = static_cast<CLayerSpriteElement*>(m_room.FindElement(id, nullptr));
    EXPECT_EQ(element->sequencePosition, 1.5f);
    // The sequence is a member of the fixture and not the sprite's own, so the sprite lets go of
    // it before the sprite table is reset.
    m_sprite.sequence = nullptr;
}

TEST_F(LayerElementsTest, SequenceMembersReachTheInstance) {
    EXPECT_NE(Error("layer_sequence_create", {S("assets"), N(0), N(0), N(4)})
                  .find("layer_sequence_create() - couldn't find specified sequence\n"),
              std::string::npos);
    const int32_t id = static_cast<int32_t>(Number("layer_sequence_create", {S("assets"), N(5), N(6), N(3)}));
    auto* element = static_cast<CLayerSequenceElement*>(m_room.FindElement(id, nullptr));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->sequenceIndex, 3);
    EXPECT_EQ(Number("layer_sequence_get_headpos", {N(id)}), -1); // no instance yet
    element->sequenceInstance = 0;
    CSequenceInstance& instance = m_sequences.instance;
    struct Case {
        double given;
        float head;
    };
    // The head is clamped to the range from 0 to the length: -5 gives 0, and 50 gives 10, the end
    // itself included.
    for (const Case c : {Case{-5, 0}, Case{4, 4}, Case{50, 10}}) {
        Call("layer_sequence_headpos", {N(id), N(c.given)});
        EXPECT_EQ(instance.m_headPosition, c.head) << c.given;
    }
    EXPECT_EQ(element->changeMarks, uint64_t{1} << 48);
    // The head already stands at 10 from the last case, so setting 10 again must leave the marks
    // clear: only a real change is marked.
    element->changeMarks = 0;
    Call("layer_sequence_headpos", {N(id), N(10)});
    EXPECT_EQ(element->changeMarks, 0u);
    // The order of the cases matters, because 0 keeps the current direction: the first 0 leaves
    // the initial 1, and the 0 after -7 leaves -1. Other values give just their sign, however
    // small.
    for (const Case c : {Case{0, 1}, Case{-7, -1}, Case{0, -1}, Case{0.001, 1}, Case{-0.5, -1}}) {
        Call("layer_sequence_headdir", {N(id), N(c.given)});
        EXPECT_EQ(instance.m_headDirection, c.head) << c.given;
    }
    // The direction is -1 from the last case and the head is at 10. Playing the finished instance
    // puts the head at 9, one below the length, and clears m_finished.
    instance.m_finished = true;
    Call("layer_sequence_play", {N(id)});
    EXPECT_EQ(instance.m_headPosition, 9.0f);
    EXPECT_FALSE(instance.m_finished);
    Call("layer_sequence_pause", {N(id)});
    EXPECT_EQ(Number("layer_sequence_is_paused", {N(id)}), 1);
    EXPECT_EQ(Number("layer_sequence_get_length", {N(id)}), 10);
    Call("layer_sequence_x", {N(id), N(12)});
    EXPECT_EQ(Number("layer_sequence_get_x", {N(id)}), 12);
    // The marks were cleared before the direction, play and pause calls, so bit 14 alone shows
    // that x is marked and that those calls left no mark here.
    EXPECT_EQ(element->changeMarks, uint64_t{1} << 14);
    {
        ConsoleCapture console;
        EXPECT_EQ(Number("layer_sequence_x", {N(9999), N(1)}), -1);
        EXPECT_EQ(console.Joined(), "layer_sequence_x() - invalid sequence element specified");
    }
    Call("layer_sequence_destroy", {N(id)});
    // Comparing the whole vector shows that the destroy event is the only event raised during the
    // test, and that it came once.
    EXPECT_EQ(m_sequences.events, std::vector<int32_t>{kSequenceEventDestroy});
    EXPECT_EQ(m_room.FindElement(id, nullptr), nullptr);
}

} // namespace
