// The sprite built-ins called through the registry on sprites the test puts
// in the sprite table: the queries and how each reads its sprite (lenient
// or strict), the origin, box and mask settings, speed, deleting, saving,
// the texture coordinates of a frame, and the failures answered while
// making and copying sprites is not available.
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "Core/Function.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Objects/ObjectClass.h"
#include "Platform/MemoryManager.h"
#include "Run/InitFunctions.h"
#include "Run/ResourceBuiltins.h"
#include "Sprites/NineSlice.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Storage/SaveArea.h"

#include "../helpers/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// The fixture runs sprite built-ins by name against a small sprite table and checks what they
// return, raise, print or change. SetUp fills the table with a bitmap sprite at 0 and a skeleton
// sprite at 1. The helpers then pass argument values to one built-in at a time, and its answer
// lands in the shared `m_result`, which the next call overwrites. Tests read that answer, the
// raised text or the captured console, and often look the sprite up again to see its fields.
// SpriteUVsTest builds on the same set-up and adds a bitmap sprite with texture entries at 2.
class SpriteBuiltinsTest : public testing::Test, protected TestValues {
protected:
    // The runtime starts first and the empty registry is installed before the Init functions, so
    // that the built-ins they add land in it. The sprite table is initialised before the two
    // sprites are entered.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        InitGraphicsFunctions();
        InitResourceFunctions();
        InitSprites();
        // Sprite 0: 32 x 16, three frames, origin (4, 5), a manual box.
        CSprite& a = sprite_test::Enter(0, sprite_test::New({.frames = 3}));
        // Width, height, origin and the four box edges are all different (32, 16, 4, 5, 1, 2, 30,
        // 14), so a query that reads a neighbouring field among them gives a wrong number instead
        // of passing by chance.
        a.width = 32;
        a.height = 16;
        a.xoffset = 4;
        a.yoffset = 5;
        a.bbox_mode = kBBoxModeManual;
        sprite_test::SetBox(a, 1, 2, 30, 14);
        a.frame_speed = 15.0f;
        a.frame_type = 0;
        // The name goes in with the entry. sprite_get_name and FindSpriteByName are later checked
        // against it.
        Sprite_SetEntry(0, &a, "spr_a");
        // Sprite 1: a one-frame skeleton sprite.
        sprite_test::Enter(1, sprite_test::New({.type = kSpriteKindSkeleton}));
        Sprite_SetEntry(1, LookupSprite(1), "spr_rig");
    }
    // The argument values and the last result are dropped while the runtime still stands;
    // EndRuntimeTest has to stay last. The second InitSprites keeps sprites of one test out of the
    // next.
    void TearDown() override {
        InitSprites();
        TextureSlots_ResetState();
        m_registry.Remove();
        m_values.clear();
        SetUndefined(m_result);
        EndRuntimeTest();
    }

    // The returned reference is `m_result` itself, so a value needed after another call must be
    // copied first. `self` is the calling instance, which matters only to built-ins that read from
    // it, such as sprite_get_uvs with a negative frame.
    RValue& Call(const char* name, std::initializer_list<RValue*> args, CInstance* self = nullptr) {
        return CallBuiltin(m_result, name, args, self);
    }
    // Converts the answer to a real, so a test that also cares about the kind of the value has to
    // look at `m_result` as well.
    double Number(const char* name, std::initializer_list<RValue*> args) {
        return RValueToReal(&Call(name, args));
    }
    // Answers the text of the raised error, or an empty string when the call returns normally. The
    // value the call leaves in `m_result` is not looked at here.
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        return RaisedBy([&] { Call(name, args); });
    }
    // Makes a typed sprite reference without looking at the table, so it can also name a deleted
    // sprite or an index that was never used.
    RValue* Sprite(int32_t index) { return Ref(static_cast<int32_t>(kRefTypeSprite), index); }

    EmptyBuiltinRegistry m_registry;
    // Holds the latest answer for the whole fixture. Structs and arrays are read through it, so
    // their members have to be read before the next call replaces it.
    RValueHolder m_result;
};

TEST_F(SpriteBuiltinsTest, QueriesAnswerTheFieldsOfAnExistingSpriteAndMinusOneForNone) {
    // The skeleton column is not simply zeros: its frame count is answered as 2147483647, the
    // largest int32, and its speed and speed type are both 1 although SetUp sets neither.
    const struct {
        const char* name;
        double existing; // of sprite 0
        double skeleton; // of sprite 1
    } cases[] = {
        {"sprite_get_number", 3, 2147483647.0},
        {"sprite_get_width", 32, 0},
        {"sprite_get_height", 16, 0},
        {"sprite_get_xoffset", 4, 0},
        {"sprite_get_yoffset", 5, 0},
        {"sprite_get_bbox_mode", 2, 0},
        {"sprite_get_bbox_left", 1, 0},
        {"sprite_get_bbox_top", 2, 0},
        {"sprite_get_bbox_right", 30, 0},
        {"sprite_get_bbox_bottom", 14, 0},
        {"sprite_get_speed", 15, 1},
        {"sprite_get_speed_type", 0, 1},
    };
    // Each query runs with a typed reference for sprite 0 and a bare number for sprite 1, so both
    // ways of naming a sprite are covered by every row.
    for (const auto& c : cases) {
        EXPECT_EQ(Number(c.name, {Sprite(0)}), c.existing) << c.name;
        // A plain number names the sprite as well.
        EXPECT_EQ(Number(c.name, {Real(1)}), c.skeleton) << c.name;
    }
    EXPECT_EQ(Number("sprite_set_cache_size", {Sprite(0), Real(9)}), 0.0);
    EXPECT_EQ(Number("sprite_set_cache_size_ext", {Sprite(0), Real(9), Real(9)}), 0.0);
    // The lenient readers answer -1 for anything that names no sprite.
    for (const char* name : {"sprite_get_number", "sprite_get_width"}) {
        // Only 0 and 1 are in the table, so 7 is past its end. The undefined value and the
        // negative index take the same quiet path: no error, just -1.
        EXPECT_EQ(Number(name, {Real(7)}), -1.0) << name;
        EXPECT_EQ(Number(name, {Undefined()}), -1.0) << name;
        EXPECT_EQ(Raised(name, {Real(-3)}), "") << name;
    }
    Call("sprite_get_name", {Sprite(0)});
    EXPECT_STREQ(RValueGetCString(&m_result), "spr_a");
    // A missing sprite gives the string "<undefined>", which is a real text and not an undefined
    // value.
    Call("sprite_get_name", {Real(9)});
    EXPECT_STREQ(RValueGetCString(&m_result), "<undefined>");
}

TEST_F(SpriteBuiltinsTest, ExistsNeverRaises) {
    // The struct is made up front and stays rooted while the cases run, as it is one of the
    // arguments.
    VVObjectBase* object = RootedStruct();
    const struct {
        RValue* argument;
        double answer;
    } cases[] = {
        {Sprite(0), 1},
        {Real(1), 1},
        {Sprite(2), 0},
        {Real(-1), 0},
        {Undefined(), 0},
        {Struct(object), 0},
        {Ref(static_cast<int32_t>(kRefTypeObject), 0), 0},
    };
    // The last case is the subtle one: it is a reference with index 0, and sprite 0 exists, but
    // its type is object, so the answer is still 0. The index counts only together with the type.
    for (const auto& c : cases) {
        std::string raised = RaisedBy([&] { Call("sprite_exists", {c.argument}); });
        EXPECT_EQ(raised, "");
        EXPECT_EQ(RValueToReal(&m_result), c.answer) << raised;
    }
}

TEST_F(SpriteBuiltinsTest, ADeletedSpriteHasNoWidthWhileItsHeightRaises) {
    // Deleting empties the entry and frees the name but does not shrink the table. That is why the
    // messages further down still say "max is 2" with one sprite left.
    EXPECT_EQ(Number("sprite_delete", {Sprite(0)}), 1.0);
    EXPECT_EQ(LookupSprite(0), nullptr);
    EXPECT_EQ(FindSpriteByName("spr_a"), -1);
    EXPECT_EQ(Number("sprite_get_width", {Sprite(0)}), -1.0);
    const std::string raised = Raised("sprite_get_height", {Sprite(0)});
    EXPECT_NE(
        raised.find("sprite_get_height argument 1 invalid reference to (sprite) - requested 0 max is 2"),
        std::string::npos)
        << raised;
    // The other strict readers raise the same; the table stays as it is.
    EXPECT_NE(Raised("sprite_delete", {Sprite(0)}).find("invalid reference to (sprite)"), std::string::npos);
    // A bare number is checked like a reference by the strict readers: 5 is reported with the same
    // limit of 2.
    EXPECT_NE(Raised("sprite_get_speed", {Real(5)}).find("requested 5 max is 2"), std::string::npos);
    // Only the skeleton sprite remains. The second, refused delete has not taken another one off
    // the count.
    EXPECT_EQ(CountSprites(), 1);
}

TEST_F(SpriteBuiltinsTest, SpeedIsSetOnTheSpriteAndAMissingSpriteOnlyPrints) {
    Call("sprite_set_speed", {Sprite(0), Real(7.5), Real(1)});
    // 7.5 has an exact float form, so the stored speed can be compared for equality both here and
    // after it is read back as a double.
    EXPECT_EQ(LookupSprite(0)->frame_speed, 7.5f);
    EXPECT_EQ(LookupSprite(0)->frame_type, 1);
    EXPECT_EQ(Number("sprite_get_speed", {Sprite(0)}), 7.5);
    EXPECT_EQ(Number("sprite_get_speed_type", {Sprite(0)}), 1.0);
    // In the state where errors return, the missing sprite reaches the
    // console message and the fallback answer.
    ErrorsReturn returning;
    CaptureConsole console;
    // With errors returning, the call runs on past its error report, so both the printed line and
    // the fallback -1 can be seen. In the normal state the same query raises, as the deletion test
    // shows with index 5.
    EXPECT_EQ(Number("sprite_get_speed", {Real(6)}), -1.0);
    Call("sprite_set_speed", {Real(6), Real(1), Real(1)});
    EXPECT_NE(console.text.find("Sprite id 6 not found\n"), std::string::npos) << console.text;
}

TEST_F(SpriteBuiltinsTest, NineSliceSettingsAreAttachedFetchedAndRemoved) {
    // A sprite without settings gets defaults on the first fetch; the second
    // fetch answers the same object.
    ASSERT_EQ(LookupSprite(0)->nine_slice, nullptr);
    // Copied out of `m_result`, because the second fetch below overwrites it and the two object
    // pointers are then compared. The sprite's own `nine_slice` field points at the same object.
    const RValue first = Call("sprite_get_nineslice", {Sprite(0)});
    ASSERT_EQ(first.kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_EQ(first.pObject, LookupSprite(0)->nine_slice);
    EXPECT_EQ(first.pObject->m_kind, kObjectKindNineSlice);
    EXPECT_EQ(Call("sprite_get_nineslice", {Sprite(0)}).pObject, first.pObject);
    // A new object attaches; -1 removes; any other value only prints.
    const RValue made = Call("sprite_nineslice_create", {});
    ASSERT_EQ(made.kind & KIND_MASK, VALUE_OBJECT);
    // The argument is made as an object value first and then pointed at the new settings object,
    // so the call gets the very object that the sprite must end up holding.
    RValue* settings = Make(VALUE_OBJECT, 0);
    settings->pObject = made.pObject;
    // The -1 here does not mean failure: the settings are attached all the same. Callers have to
    // look at the sprite to know the outcome.
    EXPECT_EQ(Number("sprite_set_nineslice", {Sprite(0), settings}), -1.0);
    EXPECT_EQ(LookupSprite(0)->nine_slice, made.pObject);
    {
        CaptureConsole console;
        // 0 is neither a settings object nor the -1 that removes, so the call prints its complaint
        // and the attached object stays, which is checked after this block.
        Call("sprite_set_nineslice", {Sprite(0), Real(0)});
        EXPECT_NE(console.text.find("Invalid second argument passed to sprite_set_nineslice() - should be a "
                                    "nineslice object\n"),
                  std::string::npos)
            << console.text;
    }
    EXPECT_EQ(LookupSprite(0)->nine_slice, made.pObject);
    Call("sprite_set_nineslice", {Sprite(0), Real(-1)});
    EXPECT_EQ(LookupSprite(0)->nine_slice, nullptr);
    // A wrong argument count raises, unlike the wrong argument value above, which only prints. The
    // full text is compared, not just a part.
    EXPECT_EQ(Raised("sprite_get_nineslice", {}),
              "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    EXPECT_EQ(Raised("sprite_set_nineslice", {Sprite(0)}),
              "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
}

TEST_F(SpriteBuiltinsTest, OffsetMovesTheOriginAndTheCullRadius) {
    CSprite& sprite = *LookupSprite(0);
    // A square makes the radius easy to check. It is the distance from the origin to the farthest
    // corner, rounded up: from (16, 16) that is the root of 512, about 22.6, so 23; from (0, 0) it
    // is the root of 2048, about 45.3, so 46. Rounding to the nearest would give 45.
    sprite.width = sprite.height = 32;
    Call("sprite_set_offset", {Sprite(0), Real(16), Real(16)});
    EXPECT_EQ(sprite.xoffset, 16);
    EXPECT_EQ(sprite.yoffset, 16);
    EXPECT_EQ(sprite.cull_radius, 23);
    // 0.9 loses its fraction and becomes 0; it is not rounded to 1.
    Call("sprite_set_offset", {Sprite(0), Real(0.9), Real(0)});
    EXPECT_EQ(sprite.xoffset, 0); // read as an integer
    EXPECT_EQ(sprite.cull_radius, 46);
}

TEST_F(SpriteBuiltinsTest, OffsetAndBoxChangesMarkTheInstancesShowingTheSprite) {
    room_test::BeginCollisionTest();
    CreateObjectResource(0, "obj_a", -1);
    PrepareObjectEvents();
    uint8_t entryBytes[16] = {};
    room_test::BeginEmptyRoom(entryBytes);
    ASSERT_NE(LookupSprite(0), nullptr);
    CInstance* user = room_test::MakeInstance(0, 0, 0);
    CInstance* other = room_test::MakeInstance(0, 0, 0);
    // Both instances are of the same object and differ only in the sprite they show, so a mark on
    // the second one would mean that the sprite index was not compared.
    user->sprite_index = 0;
    other->sprite_index = 1;
    const struct {
        const char* name;
        std::vector<RValue*> args;
    } calls[] = {
        {"sprite_set_offset", {Sprite(0), Real(3), Real(3)}},
        {"sprite_set_bbox_mode", {Sprite(0), Real(kBBoxModeManual)}},
        {"sprite_set_bbox", {Sprite(0), Real(0), Real(0), Real(2), Real(2)}},
    };
    for (const auto& c : calls) {
        // Both flags are cleared before every call. Otherwise a mark left by the first call, or by
        // creating the instance, would make the later checks pass without the call doing anything.
        user->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        other->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        // The arguments sit in a vector, while the fixture's Call takes an initializer list, so
        // the built-in is called directly with a span over them.
        CallBuiltin(m_result, c.name, std::span<RValue* const>(c.args.data(), c.args.size()));
        EXPECT_TRUE(user->IsBBoxDirty()) << c.name;
        EXPECT_FALSE(other->IsBBoxDirty()) << c.name;
    }
    // The box is set last, after the mode has become manual, so its right edge is the one found
    // here.
    EXPECT_EQ(LookupSprite(0)->bbox_right, 2.0f);
    room_test::EndCollisionTest();
}

TEST_F(SpriteBuiltinsTest, CollisionMaskChecksItsArgumentsAndSortsTheRectangle) {
    // The sprite gets a real 16 x 16 picture. The full-image box is worked out from that size, so
    // a sprite without one could not show it.
    CSprite& sprite = sprite_test::Enter(2, sprite_test::New());
    sprite_test::GiveFrames(sprite, {sprite_test::ClearBitmap(16, 16)});
    // Left 10 and right 2 (and bottom above top) are put in order.
    Call("sprite_collision_mask", {Sprite(2), Real(0), Real(kBBoxModeManual), Real(10), Real(12), Real(2),
                                   Real(3), Real(kMaskKindRectangle), Real(0)});
    // The box arguments run left, top, right, bottom. The call passes 10, 12, 2, 3, and the pairs
    // (10, 2) and (12, 3) are each swapped, giving 2 to 10 across and 3 to 12 down.
    EXPECT_EQ(sprite.bbox_left, 2.0f);
    EXPECT_EQ(sprite.bbox_right, 10.0f);
    EXPECT_EQ(sprite.bbox_top, 3.0f);
    EXPECT_EQ(sprite.bbox_bottom, 12.0f);
    EXPECT_EQ(sprite.collision_kind, kSpriteCollisionRectangle);
    Call("sprite_collision_mask", {Sprite(2), Real(0), Real(kBBoxModeFullImage), Real(0), Real(0), Real(0),
                                   Real(0), Real(kMaskKindEllipse), Real(0)});
    // An ellipse has no collision kind of its own here: it ends as precise, with the shape left to
    // the mask. The zeros passed as a box are ignored in full-image mode.
    EXPECT_EQ(sprite.collision_kind, kSpriteCollisionPrecise);
    // The right edge is the last pixel column and not the width: 16 columns run from 0 to 15.
    EXPECT_EQ(sprite.bbox_right, 15.0f);

    // Each row breaks one rule: a bitmap sprite may not take the skeleton kind, a skeleton sprite
    // may not use the automatic mode, and a skeleton sprite with an allowed mode may not use the
    // precise kind.
    const struct {
        int32_t sprite;
        int32_t mode;
        int32_t kind;
        const char* message;
    } errors[] = {
        {2, kBBoxModeFullImage, kMaskKindSkeleton,
         "sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites"},
        {1, kBBoxModeAutomatic, kMaskKindRectangle,
         "sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites"},
        {1, kBBoxModeManual, kMaskKindPrecise,
         "sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites"},
    };
    for (const auto& e : errors) {
        const std::string raised =
            Raised("sprite_collision_mask", {Sprite(e.sprite), Real(0), Real(e.mode), Real(0), Real(0),
                                             Real(4), Real(4), Real(e.kind), Real(0)});
        EXPECT_NE(raised.find(e.message), std::string::npos) << raised;
    }
    EXPECT_EQ(sprite.collision_kind, kSpriteCollisionPrecise); // unchanged by the refused calls
    // A skeleton sprite with a manual box and the skeleton kind.
    Call("sprite_collision_mask", {Sprite(1), Real(0), Real(kBBoxModeManual), Real(1), Real(2), Real(5),
                                   Real(6), Real(kMaskKindSkeleton), Real(0)});
    EXPECT_EQ(LookupSprite(1)->collision_kind, kSpriteCollisionSkeleton);
    EXPECT_EQ(LookupSprite(1)->bbox_right, 5.0f);
    // The vector sprite is refused for its type, with every argument after the sprite being zero.
    // It is entered inside the lambda, so an error raised while making it would show up in the
    // text too.
    const std::string vector = RaisedBy([&] {
        sprite_test::Enter(3, sprite_test::New({.type = kSpriteKindVector}));
        Call("sprite_collision_mask",
             {Sprite(3), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0)});
    });
    EXPECT_NE(vector.find("sprite_collision_mask: not supported for this sprite type"), std::string::npos);
}

// Sprite 2: four frames on one 64 x 32 texture, frame i at x = 8 i with its
// crop half its original width.
class SpriteUVsTest : public SpriteBuiltinsTest {
protected:
    // The base set-up runs first, because creating the texture and entering the sprite need the
    // runtime and an initialised table.
    void SetUp() override {
        SpriteBuiltinsTest::SetUp();
        CBitmap32 page(64, 32, 0);
        m_texture = CreateTextureFromBitmap(&page);
        ASSERT_GE(m_texture, 0);
        CSprite& sprite = sprite_test::Enter(2, sprite_test::New({.frames = 4}));
        // The pointer array and the entries come from the memory manager because `owns_entries`
        // hands them to the sprite; the test never frees them itself. Both counts are 4, so every
        // entry counts as owned.
        sprite.entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC_ZERO(4 * sizeof(TexturePageEntry*)));
        sprite.owns_entries = true;
        sprite.entry_count = sprite.owned_entry_count = 4;
        for (int16_t i = 0; i < 4; ++i) {
            // Entry i covers x = 8 i, y = 16, 8 wide and 16 high on the page. Its offset is (i,
            // 2), its crop 4 x 16 and its original size 8 x 16. The offset changes with i, so
            // frames cannot be mistaken for each other.
            auto* entry = static_cast<TexturePageEntry*>(MEMORY_ALLOC_ZERO(sizeof(TexturePageEntry)));
            *entry = TexturePageEntry{static_cast<int16_t>(8 * i),    16, 8, 16, i, 2, 4, 16, 8, 16,
                                      static_cast<int16_t>(m_texture)};
            sprite.entries[i] = entry;
        }
    }
    std::vector<double> UVs(RValue* frame, CInstance* self = nullptr) {
        Call("sprite_get_uvs", {Sprite(2), frame}, self);
        std::vector<double> out;
        EXPECT_EQ(m_result.kind & KIND_MASK, VALUE_ARRAY);
        for (int32_t i = 0; i < m_result.pArray->length; ++i)
            out.push_back(m_result.pArray->items[i].val);
        return out;
    }
    // Gives left, top, right and bottom as fractions of the 64 x 32 page, then the offset in
    // pixels, then crop over original size. Frame 3 gives 24/64 = 0.375, 16/32 = 0.5, 32/64 = 0.5,
    // 1, offset (3, 2), 4/8 = 0.5 and 16/16 = 1. The fractions are exact in binary, so the lists
    // can be compared for equality.
    static std::vector<double> FrameUVs(int32_t i) {
        return {8.0 * i / 64, 0.5, (8.0 * i + 8) / 64, 1.0, static_cast<double>(i), 2, 0.5, 1};
    }
    int32_t m_texture = -1;
};

TEST_F(SpriteUVsTest, FramesWrapAndANegativeFrameIsTheCallersImageIndex) {
    EXPECT_EQ(UVs(Real(1)), FrameUVs(1));
    EXPECT_EQ(UVs(Real(7)), FrameUVs(3)); // 7 mod 4
    // The frame number is cut to an integer before it wraps, so 2.9 is frame 2 and not frame 3.
    EXPECT_EQ(UVs(Real(2.9)), FrameUVs(2));
    CInstance self(NextInstanceId++, nullptr);
    // The image index is cut in the same way: 2.7 gives frame 2. A wrapped -1 would have been
    // frame 3, so the result shows that the instance was read.
    self.image_index = 2.7f;
    EXPECT_EQ(UVs(Real(-1), &self), FrameUVs(2));
    // Without frame entries: the whole texture.
    LookupSprite(0)->num_subimages = 1;
    Call("sprite_get_uvs", {Sprite(0), Real(0)});
    std::vector<double> whole;
    for (int32_t i = 0; i < 8; ++i)
        whole.push_back(m_result.pArray->items[i].val);
    EXPECT_EQ(whole, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
}

TEST_F(SpriteUVsTest, TextureAndUVsRaiseForMissingAndOtherKinds) {
    Call("sprite_get_texture", {Sprite(2), Real(1)});
    EXPECT_EQ(m_result.kind & KIND_MASK, VALUE_PTR);
    EXPECT_EQ(m_result.v64, m_texture); // a run-time entry covers its texture
    // Index 9 holds no sprite and index 1 is the skeleton sprite. For the latter the two built-ins
    // word their refusals differently: one speaks of vector sprites, the other of skeleton based
    // sprites.
    const struct {
        const char* name;
        int32_t sprite;
        const char* message;
    } cases[] = {
        {"sprite_get_uvs", 9, "Trying to get texture from non-existing sprite."},
        {"sprite_get_texture", 9, "Trying to get texture from non-existing sprite."},
        {"sprite_get_uvs", 1, "sprite_get_uvs: not supported for vector sprites"},
        {"sprite_get_texture", 1, "sprite_get_texture: not supported for skeleton based sprites"},
    };
    for (const auto& c : cases) {
        const std::string raised = Raised(c.name, {Sprite(c.sprite), Real(0)});
        EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << ": " << raised;
    }
}

TEST_F(SpriteUVsTest, InfoDescribesTheSpriteAndEveryFrame) {
    // Reads one member of a result struct. The tests tell two kinds of nothing apart: VALUE_UNSET
    // for a member the struct does not have, and VALUE_UNDEFINED for one that is there without a
    // value.
    const auto member = [](const RValue& value, const char* name) {
        RValue out{};
        GetOwnPropertyByName(value.pObject, &out, name);
        return out;
    };
    Call("sprite_get_info", {Sprite(0)});
    ASSERT_EQ(m_result.kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_EQ(member(m_result, "width").val, 32.0);
    EXPECT_EQ(member(m_result, "xoffset").val, 4.0);
    EXPECT_EQ(member(m_result, "bbox_right").val, 30.0);
    EXPECT_EQ(member(m_result, "frame_speed").val, 15.0);
    // The info counts frames differently from sprite_get_number, which answers 3 for this same
    // sprite: without texture entries it reports 0.
    EXPECT_EQ(member(m_result, "num_subimages").val, 0.0) << "a bitmap sprite without its first entry";
    EXPECT_EQ(member(m_result, "use_mask").kind & KIND_MASK, VALUE_BOOL);
    EXPECT_EQ(member(m_result, "nineslice").kind & KIND_MASK, VALUE_UNDEFINED);
    EXPECT_EQ(member(m_result, "frame_info").kind & KIND_MASK, VALUE_UNDEFINED);
    Call("sprite_get_info", {Sprite(2)});
    EXPECT_EQ(member(m_result, "num_subimages").val, 4.0);
    const RValue frames = member(m_result, "frames");
    ASSERT_EQ(frames.kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(frames.pArray->length, 4);
    // Frame 2 shows that the members come from its own entry: x is 8 * 2 = 16 and the horizontal
    // offset is 2, while the crop width is 4 as in every frame.
    const RValue third = frames.pArray->items[2];
    EXPECT_EQ(member(third, "x").val, 16.0);
    EXPECT_EQ(member(third, "x_offset").val, 2.0);
    EXPECT_EQ(member(third, "crop_width").val, 4.0);
    EXPECT_EQ(member(third, "texture").val, m_texture);
    // A skeleton sprite has no frames; a missing sprite gives nothing.
    Call("sprite_get_info", {Sprite(1)});
    EXPECT_EQ(member(m_result, "frames").kind & KIND_MASK, VALUE_UNSET);
    // Drops the struct of the call before, so the check below cannot be looking at an old answer.
    SetUndefined(m_result);
    Call("sprite_get_info", {Sprite(9)});
    EXPECT_EQ(m_result.kind & KIND_MASK, VALUE_UNDEFINED);
}

TEST_F(SpriteUVsTest, InfoOfASkeletonSpriteDescribesItsAtlasBonesAndSlots) {
    const auto member = [](const RValue& value, const char* name) {
        RValue out{};
        GetOwnPropertyByName(value.pObject, &out, name);
        return out;
    };
    const std::string atlasText = "hero.png\nsize: 16, 16\nbody\n  xy: 0, 0\n  size: 8, 8\n";
    // The data is built to set edge cases apart. "body" is in both skins and must be listed once;
    // "Body" is only in the default skin and comes first, as 'B' is byte 66 and 'b' is 98. The arm
    // slot has no attachment and no dark colour, and the animations are not in alphabetical order.
    const std::string json =
        R"({"bones":[{"name":"root"},{"name":"arm","parent":"root","x":3,"length":4,"transform":"noScale"}],)"
        R"("slots":[{"name":"body","bone":"root","attachment":"body","color":"ff000080","dark":"00ff00"},)"
        R"({"name":"arm","bone":"arm","blend":"additive"}],)"
        R"("skins":[{"name":"default","attachments":{"body":{"body":{"width":8,"height":8},)"
        R"("Body":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,1,0,0,1]}}}},)"
        R"({"name":"gold","attachments":{"body":{"body":{"width":8,"height":8}}}}],)"
        R"("animations":{"walk":{},"idle":{}}})";
    auto asset = std::make_unique<CSkeletonAsset>();
    ASSERT_TRUE(asset->Build(atlasText.data(), atlasText.size(), json.data(), json.size(), "", nullptr))
        << asset->ErrorText();
    // The asset is only lent to the sprite; the unique pointer keeps owning it. It is taken back
    // right after the call and before any ASSERT, since a failed one leaves the test and destroys
    // the asset while TearDown still has the sprite table to deal with.
    LookupSprite(1)->skeleton = asset.get();
    Call("sprite_get_info", {Sprite(1)});
    LookupSprite(1)->skeleton = nullptr;
    ASSERT_EQ(m_result.kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_EQ(member(m_result, "frames").kind & KIND_MASK, VALUE_UNSET);
    EXPECT_EQ(member(m_result, "num_atlas").val, 1.0);
    const RValue textures = member(m_result, "atlas_textures");
    ASSERT_EQ(textures.kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(textures.pArray->length, 1);
    EXPECT_EQ(textures.pArray->items[0].val, -1.0) << "a page without texture";
    const auto texts = [](const RValue& array) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < array.pArray->length; ++i)
            out.push_back(array.pArray->items[i].pString->text);
        return out;
    };
    // The names keep the order of the skeleton text: sorting would have put "idle" before "walk".
    EXPECT_EQ(texts(member(m_result, "animation_names")), (std::vector<std::string>{"walk", "idle"}));
    EXPECT_EQ(texts(member(m_result, "skin_names")), (std::vector<std::string>{"default", "gold"}));

    const RValue bones = member(m_result, "bones");
    ASSERT_EQ(bones.pArray->length, 2);
    EXPECT_EQ(member(bones.pArray->items[0], "parent").kind & KIND_MASK, VALUE_UNDEFINED) << "the root";
    const RValue arm = bones.pArray->items[1];
    EXPECT_STREQ(member(arm, "parent").pString->text, "root");
    EXPECT_STREQ(member(arm, "name").pString->text, "arm");
    EXPECT_EQ(member(arm, "index").val, 1.0);
    EXPECT_EQ(member(arm, "x").val, 3.0);
    EXPECT_EQ(member(arm, "length").val, 4.0);
    // The text gives the arm no scale, so this is the default 1.
    EXPECT_EQ(member(arm, "scale_x").val, 1.0);
    // The "noScale" of the text comes out as a number, its place in the skeleton library's list of
    // transform modes, counted from 0.
    EXPECT_EQ(member(arm, "transform_mode").val, 3.0);

    const RValue slots = member(m_result, "slots");
    ASSERT_EQ(slots.pArray->length, 2);
    const RValue body = slots.pArray->items[0];
    EXPECT_STREQ(member(body, "bone").pString->text, "root");
    EXPECT_STREQ(member(body, "attachment").pString->text, "body");
    EXPECT_EQ(member(body, "red").val, 1.0);
    // The last two hex digits of "ff000080" are the alpha: 0x80 is 128, so 128/255, about 0.502.
    // That has no exact float form, hence the tolerance, while the full channels are exactly 1.
    EXPECT_NEAR(member(body, "alpha").val, 128.0 / 255, 1e-6);
    EXPECT_EQ(member(body, "dark_green").val, 1.0);
    // Every skin's names for the slot, once each, in byte order.
    EXPECT_EQ(texts(member(body, "attachments")), (std::vector<std::string>{"Body", "body"}));
    const RValue armSlot = slots.pArray->items[1];
    EXPECT_EQ(member(armSlot, "blend_mode").val, 1.0);
    EXPECT_EQ(member(armSlot, "dark_red").kind & KIND_MASK, VALUE_UNSET) << "no dark colour";
    // No skin has anything for this slot, and the member is still there as an empty array.
    EXPECT_TRUE(texts(member(armSlot, "attachments")).empty());
}

TEST_F(SpriteBuiltinsTest, SavingWritesKeptFramesAndRefusesSpritesWithout) {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "sprite_save_test";
    // Clears what an interrupted earlier run may have left; an old picture would let the existence
    // checks pass without anything being saved.
    std::filesystem::remove_all(folder);
    SetSaveAreaFolder(folder.c_str());
    CSprite& sprite = sprite_test::Enter(2, sprite_test::New());
    sprite_test::GiveFrames(sprite, {sprite_test::ClearBitmap(4, 3), sprite_test::ClearBitmap(4, 3)});
    Call("sprite_save", {Sprite(2), Real(1), Str("one.png")});
    Call("sprite_save_strip", {Sprite(2), Str("strip.png")});
    EXPECT_TRUE(std::filesystem::exists(folder / "one.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "strip.png"));
    {
        // Sprite 0 keeps no frame pictures.
        CaptureConsole console;
        Call("sprite_save", {Sprite(0), Real(0), Str("none.png")});
        Call("sprite_save_strip", {Sprite(0), Str("none.png")});
        EXPECT_EQ(console.text, "sprite_save() failed - no bitmap data available\n"
                                "sprite_save_strip() failed - Missing bitmap data\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "none.png"));
    }
    EXPECT_NE(Raised("sprite_save", {Sprite(1), Real(0), Str("x.png")})
                  .find("sprite_save: not supported for vector sprites"),
              std::string::npos);
    // The save folder is a global setting, so it is put back before the folder is removed and
    // before other tests run.
    SetSaveAreaFolder(nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(SpriteBuiltinsTest, MakingAndCopyingAnswerFailureWithoutTheLoaders) {
    // A reference value packs its type into the upper 32 bits and the index into the lower 32.
    // Going through unsigned types keeps the sign of a negative index out of the type: -1 is
    // stored as 0xFFFFFFFF below and read back as -1.
    const auto IndexOf = [](const RValue& value) {
        EXPECT_EQ(value.kind & KIND_MASK, VALUE_REF);
        EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(value.v64) >> 32), kRefTypeSprite);
        return static_cast<int32_t>(static_cast<uint32_t>(value.v64));
    };
    EXPECT_EQ(IndexOf(Call("sprite_add", {Str("a.png"), Real(1), Real(0), Real(0), Real(0), Real(0)})), -1);
    EXPECT_EQ(IndexOf(Call("sprite_create_from_surface", {Real(0), Real(0), Real(0), Real(0), Real(8),
                                                          Real(0), Real(0), Real(0), Real(0)})),
              -1);
    // Replacing answers the index it was given, 0, even though nothing was loaded, while the
    // built-ins that make a new sprite answer -1.
    EXPECT_EQ(IndexOf(Call("sprite_replace",
                           {Sprite(0), Str("a.png"), Real(1), Real(0), Real(0), Real(0), Real(0)})),
              0);
    EXPECT_EQ(IndexOf(Call("sprite_duplicate", {Sprite(0)})), -1);
    EXPECT_EQ(CountSprites(), 2);
    const struct {
        const char* name;
        int32_t destination;
        int32_t source;
        const char* message;
    } refusals[] = {
        {"sprite_assign", 0, 0, "Error assigning a sprite."},
        {"sprite_assign", 1, 0,
         "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {"sprite_merge", 0, 1,
         "sprite_merge: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
        {"sprite_duplicate", 1, 1, "sprite_duplicate: not supported for skeleton based sprites"},
    };
    for (const auto& r : refusals) {
        // Every refusal is called with two sprites. sprite_duplicate is refused for the sprite it
        // copies, so its row names the skeleton sprite in both columns.
        const std::string raised = Raised(r.name, {Sprite(r.destination), Sprite(r.source)});
        EXPECT_NE(raised.find(r.message), std::string::npos) << r.name << ": " << raised;
    }
}

TEST_F(SpriteBuiltinsTest, ResidencyOfMissingAndSkeletonSprites) {
    // The console is captured from the start and compared as a whole at the end, which also proves
    // that the calls on sprite 0 print nothing.
    CaptureConsole console;
    EXPECT_EQ(Number("sprite_prefetch", {Sprite(0)}), 0.0);
    EXPECT_EQ(Number("sprite_flush", {Sprite(1)}), -1.0);
    RValue* list = Array();
    // The skeleton sprite stands between two entries for sprite 0. One bad sprite is enough to
    // make the whole list answer -1, and it is reported once.
    const RValue items[] = {MakeRealValue(0), MakeRealValue(1), MakeRealValue(0)};
    for (int32_t i = 0; i < 3; ++i)
        SetValueAtIndex(list, &items[i], nullptr, i);
    EXPECT_EQ(Number("sprite_flush_multi", {list}), -1.0);
    EXPECT_EQ(Number("sprite_prefetch_multi", {Real(3)}), -1.0);
    EXPECT_EQ(console.text, "sprite_flush: spine sprite does not have skeleton (sprite id 1)\n"
                            "sprite_flush_multi: spine sprite does not have skeleton (sprite id 1)\n"
                            "sprite_prefetch_multi: parameter should be array of sprite indices\n");
}

} // namespace
