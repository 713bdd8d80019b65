// What scripts change and read of a skeleton rig: the lookup order of
// attachments, custom attachments made from sprite frames (replaced,
// destroyed, cropped), skins made by combining skins, bones through ds_maps,
// slot colours and lists, the asset's name lists, and copies of a rig.
#include "../Core/RuntimeTestSupport.h"
#include "Core/GC.h"
#include "Core/RunState.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureServices.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonRigState.h"
#include "Sprites/Skeleton/SkeletonSkin.h"
#include "Sprites/SpriteClass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// "arm" shows "hand" of the default skin; "red" and "blue" give it more
// (both a "glove"); "body" is red; "ten" lasts 10 frames at 60 fps.
const char* kJson = R"({
"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "y": 5, "length": 7}],
"slots": [{"name": "body", "bone": "root", "attachment": "body", "color": "ff0000ff"},
          {"name": "arm", "bone": "arm", "attachment": "hand"},
          {"name": "spare", "bone": "root"}],
"skins": [{"name": "default", "attachments": {"body": {"body": {"width": 4, "height": 4}},
                                              "arm": {"hand": {"width": 2, "height": 2}}}},
          {"name": "red", "attachments": {"arm": {"glove": {"width": 3, "height": 3},
                                                  "hand": {"width": 5, "height": 5},
                                                  "Hand": {"width": 5, "height": 5}}}},
          {"name": "blue", "attachments": {"arm": {"glove": {"width": 6, "height": 6},
                                                   "mitt": {"width": 6, "height": 6}}}}],
"animations": {
  "ten": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 0.16666667, "value": 100}]}}},
  "wave": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 60}]}}}
}
})";

// A region for every attachment name.
const char* kAtlas =
    "parts.png\nsize: 64, 64\nbody\n  xy: 0, 0\n  size: 4, 4\nhand\n  xy: 8, 0\n  size: 2, 2\n"
    "Hand\n  xy: 16, 0\n  size: 5, 5\nglove\n  xy: 24, 0\n  size: 3, 3\nmitt\n  xy: 32, 0\n"
    "  size: 6, 6\n";

// Default constructed and handed over as the colour of the attachments that AddCustom makes.
const skel::Color kWhite;

// Each test gets its own asset, parsed anew from the two texts above, so a test may change the
// shared bone data without touching the next one. The rig is a raw pointer because rigs are given
// back through Release and MEMORY_FREE, which Free does in that order.
class SkeletonRigPartsTest : public testing::Test {
protected:
    // The console and the game speed are saved before they are replaced, since TearDown puts the
    // saved values back. If the assertion near the end fails, m_rig is still null when TearDown
    // runs.
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        MemoryManager_InitLock();
        DS_ResetState();
        TextureSlots_ResetState();
        m_savedOutput = OutputConsole;
        OutputConsole = &m_console;
        m_savedSpeed = g_GameClock.GetSetFPS();
        // Frame numbers in the tests follow from this speed: 0.16666667 s times 60 is 10 frames
        // for "ten", and 1 s is 60 frames for "wave".
        g_GameClock.SetFPS(60.0);
        m_asset.atlas = skel::Atlas::Read(kAtlas, std::strlen(kAtlas), "", nullptr, nullptr, nullptr);
        // The reader takes a bare pointer to the atlas, so the atlas has to exist first and must
        // stay in place while the reader is used.
        m_asset.json_reader = std::make_unique<skel::SkeletonJson>(m_asset.atlas.get());
        m_asset.skeleton_data = m_asset.json_reader->ReadSkeletonData(kJson, std::strlen(kJson));
        ASSERT_TRUE(m_asset.IsValid()) << m_asset.json_reader->Error();
        m_rig = NewRig();
    }
    void TearDown() override {
        // The rig goes first, while its asset, the texture slots and the data structure tables it
        // may refer to are still there.
        Free(m_rig);
        g_GameClock.SetFPS(m_savedSpeed);
        OutputConsole = m_savedOutput;
        TextureSlots_ResetState();
        DS_ResetState();
        runtime_test::EndRuntimeTest();
    }
    CSkeletonRig* NewRig() { return new CSkeletonRig(&m_asset); }
    // Accepts null, which is what m_rig holds when SetUp stopped early.
    static void Free(CSkeletonRig* rig) {
        if (rig == nullptr) return;
        rig->Release();
        MEMORY_FREE(rig);
    }
    // Starts from a rig without an asset, so whatever the copy knows comes from CopyFrom. The
    // caller hands the result to Free.
    static CSkeletonRig* CopyOf(const CSkeletonRig& source) {
        auto* copy = new CSkeletonRig(nullptr);
        copy->CopyFrom(source);
        return copy;
    }
    // Gives the attachment object rather than its name, because "red", "blue" and a custom
    // attachment can all have a "glove" and only the pointer tells them apart. The slot must
    // exist, as the lookup is not checked for null.
    const skel::Attachment* Shown(const CSkeletonRig* rig, const char* slot) const {
        return rig->m_state->skeleton->FindSlot(slot)->GetAttachment();
    }
    // Looks in one named skin with no fallback to others, which makes it the expected value to
    // hold against Shown. The skin must exist.
    const skel::Attachment* SkinAttachment(const char* skin, const char* slot, const char* name) const {
        const skel::SkeletonData& d = *m_asset.skeleton_data;
        return d.FindSkin(skin)->GetAttachment(d.FindSlotIndex(slot), name);
    }
    // Keeps the order of the rig's list, so tests can check positions as well as names. On the way
    // it checks that there are as many custom atlases as custom attachments.
    std::vector<std::string> CustomNames(const CSkeletonRig* rig) const {
        std::vector<std::string> names;
        for (const auto& a : rig->m_state->customAttachments)
            names.push_back(a->name);
        EXPECT_EQ(rig->m_state->customAttachments.size(), rig->m_state->customAtlases.size());
        return names;
    }
    // Fixed values that tests read back: the width is 8, x is 1, the texture coordinates begin at
    // (0.25, 0.5), and the region's u2 is 0.75. By default no texture is given (-1), and a name
    // already in use is refused unless `replace` is set.
    void AddCustom(CSkeletonRig* rig, const char* name, int32_t texture = -1, bool replace = false) {
        rig->AddCustomAttachment(name, "page", texture, 8, 4, 0.25f, 0.5f, 0.75f, 1.0f, 1, 2, 1, 1, 0, kWhite,
                                 replace);
    }
    std::string Console() const { return m_console.GetText(); }
    // The index is taken first, because the new map is stored in the table slot which that index
    // names. Tests pass the index on as a script would.
    static int32_t NewMap() {
        const int32_t index = AllocDsMapIndex();
        g_DsMapTable.slots[index] = new CDS_Map();
        return index;
    }
    static int32_t NewList() {
        const int32_t index = AllocDsListIndex();
        g_DsListTable.slots[index] = new CDS_List();
        return index;
    }
    // A missing key fails the test and gives NAN, which equals nothing, so the caller's comparison
    // fails too instead of matching by chance.
    static double MapNumber(int32_t map, const char* key) {
        RValueHolder k;
        SetStringValue(&k, key);
        const DsMapEntry* e = GetDsMapByIndex(map)->FindEntry(&k);
        EXPECT_NE(e, nullptr) << key;
        return e != nullptr ? e->value.val : NAN;
    }
    static std::string MapText(int32_t map, const char* key) {
        RValueHolder k;
        SetStringValue(&k, key);
        const DsMapEntry* e = GetDsMapByIndex(map)->FindEntry(&k);
        if (e == nullptr || (e->value.kind & KIND_MASK) != VALUE_STRING) return "<none>";
        return GetArgString(&e->value, 0);
    }
    // For keys that may rightly be absent, where MapNumber would count the absence as a failure.
    static bool MapHas(int32_t map, const char* key) {
        RValueHolder k;
        SetStringValue(&k, key);
        return GetDsMapByIndex(map)->FindEntry(&k) != nullptr;
    }
    static void MapSet(int32_t map, const char* key, double value) { DsMapAddReal(map, key, value); }

    // Shared by m_rig and its copies. It is destroyed as a member after TearDown has run, so after
    // the rig is freed.
    CSkeleton m_asset;
    CSkeletonRig* m_rig = nullptr;
    // Collects what the rig prints. The text builds up over a whole test, so the searches look for
    // a message anywhere in it.
    TErrStreamConsole m_console;
    tagIConsole* m_savedOutput = nullptr;
    double m_savedSpeed = 0;
};

TEST_F(SkeletonRigPartsTest, AttachmentsComeFromTheSkinThenOtherSkinsThenCustomOnes) {
    // The current skin lacks "glove": the first other skin in data order has it.
    m_rig->SetAttachment("arm", "glove", false);
    // "red" stands before "blue" in the data and both have a "glove", so the pointer must be the
    // one from "red".
    EXPECT_EQ(Shown(m_rig, "arm"), SkinAttachment("red", "arm", "glove"));
    // A custom attachment of the same name is reached only by a custom-only
    // lookup, or when no skin has the name.
    AddCustom(m_rig, "glove");
    // Added second, so "glove" is custom attachment 0 and "claw" is 1, as the index checks below
    // expect.
    AddCustom(m_rig, "claw");
    m_rig->SetAttachment("arm", "glove", false);
    EXPECT_EQ(Shown(m_rig, "arm"), SkinAttachment("red", "arm", "glove"));
    m_rig->SetAttachment("arm", "glove", true);
    // With the last argument true the skins are passed over, and the custom "glove" wins although
    // "red" has one as well.
    EXPECT_EQ(Shown(m_rig, "arm"), m_rig->m_state->customAttachments[0].get());
    m_rig->SetAttachment("arm", "claw", false);
    EXPECT_EQ(Shown(m_rig, "arm"), m_rig->m_state->customAttachments[1].get());
    // The current skin comes before the others.
    m_rig->SetSkin("blue");
    m_rig->SetAttachment("arm", "glove", false);
    // "red" is still earlier in the data, but "blue" is now worn and is asked first.
    EXPECT_EQ(Shown(m_rig, "arm"), SkinAttachment("blue", "arm", "glove"));
    EXPECT_STREQ(m_rig->GetAttachmentName("arm"), "glove");
    // Unknown names and slots change nothing; a null name empties the slot.
    m_rig->SetAttachment("arm", "nope", false);
    m_rig->SetAttachment("nope", "body", false);
    // Neither failed call may empty the slot: a name that is not found differs from a null name.
    EXPECT_EQ(Shown(m_rig, "arm"), SkinAttachment("blue", "arm", "glove"));
    m_rig->SetAttachment("arm", nullptr, false);
    EXPECT_EQ(Shown(m_rig, "arm"), nullptr);
    // An empty slot and an unknown slot both give an empty string, not null, so the result can be
    // used as text without a check.
    EXPECT_STREQ(m_rig->GetAttachmentName("arm"), "");
    EXPECT_STREQ(m_rig->GetAttachmentName("nope"), "");

    // Finding: skins in data order, then the custom ones by name.
    EXPECT_STREQ(m_rig->FindAttachment("arm", "mitt", false), "mitt");
    // Skin entries belong to a slot. "mitt" exists under "arm" only, so asking for it under "body"
    // finds nothing, and here the answer is null rather than an empty string.
    EXPECT_EQ(m_rig->FindAttachment("body", "mitt", false), nullptr);
    // Without a slot the name can still be found among the custom attachments, which belong to no
    // slot.
    EXPECT_STREQ(m_rig->FindAttachment(nullptr, "claw", false), "claw");
    EXPECT_EQ(m_rig->FindAttachment(nullptr, "body", true), nullptr); // only in a skin
    EXPECT_STREQ(m_rig->FindAttachment(nullptr, "glove", true), "glove");
}

TEST_F(SkeletonRigPartsTest, CustomAttachmentsAreReplacedInTheirSlotsAndDestroyedInOrder) {
    // One opaque white pixel is four bytes, hence 32 * 16 * 4 bytes for the texture below.
    const std::vector<uint32_t> pixels(32 * 16, 0xFFFFFFFFu);
    const int32_t texture = CreateTexture(32, 16, pixels.data(), 32 * 16 * 4, kTextureFormatRGBA8, false);
    ASSERT_GE(texture, 0);
    AddCustom(m_rig, "a", texture);
    AddCustom(m_rig, "b");
    AddCustom(m_rig, "c");
    // This pointer is good only until "a" is replaced further down, so what is read through it
    // must be read before that.
    const skel::RegionAttachment* a = m_rig->m_state->customAttachments[0].get();
    EXPECT_FLOAT_EQ(a->width, 8);
    EXPECT_FLOAT_EQ(a->x, 1);
    EXPECT_FLOAT_EQ(a->uvs[2], 0.25f); // top left
    EXPECT_FLOAT_EQ(a->uvs[3], 0.5f);
    ASSERT_NE(a->region, nullptr);
    ASSERT_NE(a->region->atlasPage, nullptr);
    EXPECT_EQ(a->region->atlasPage->width, 32); // the texture's image size
    const auto* page = static_cast<const SkeletonPageTexture*>(a->region->atlasPage->rendererObject);
    EXPECT_EQ(page->TextureId(), texture);
    // The page uses a texture that belongs to someone else. The last check of this test relies on
    // it: destroying the attachment leaves the texture in place.
    EXPECT_TRUE(page->borrowed);

    // Without `replace` a taken name raises an error and adds nothing, which is why the list
    // further down still has three names.
    EXPECT_EQ(runtime_test::RaisedBy([&] { AddCustom(m_rig, "b"); }),
              "Custom attachment with name 'b' already exists");
    m_rig->SetAttachment("arm", "a", true);
    // A second slot shows the same attachment, so that the replacement has to reach every slot
    // showing it and not just the first one found.
    m_rig->SetAttachment("spare", "a", true);
    AddCustom(m_rig, "a", texture, true);
    // The replacement takes over index 0. Were it appended instead, the names would read b, c, a.
    EXPECT_EQ(CustomNames(m_rig), (std::vector<std::string>{"a", "b", "c"}));
    const skel::RegionAttachment* second = m_rig->m_state->customAttachments[0].get();
    EXPECT_EQ(Shown(m_rig, "arm"), second);
    EXPECT_EQ(Shown(m_rig, "spare"), second);

    EXPECT_TRUE(m_rig->DestroyCustomAttachment("a"));
    EXPECT_EQ(CustomNames(m_rig), (std::vector<std::string>{"b", "c"}));
    // Both slots are emptied along with the destruction, so neither is left pointing at an
    // attachment that is gone.
    EXPECT_EQ(Shown(m_rig, "arm"), nullptr);
    EXPECT_EQ(Shown(m_rig, "spare"), nullptr);
    // The name is no longer known, and a second attempt answers false without raising an error.
    EXPECT_FALSE(m_rig->DestroyCustomAttachment("a"));
    EXPECT_NE(GetTextureRecord(texture), nullptr); // borrowed, never released
}

TEST_F(SkeletonRigPartsTest, SpriteFramesBecomeAttachmentsEvenWhenCropped) {
    const std::vector<uint32_t> pixels(64 * 32, 0xFFFFFFFFu);
    const int32_t texture = CreateTexture(64, 32, pixels.data(), 64 * 32 * 4, kTextureFormatRGBA8, false);
    ASSERT_GE(texture, 0);
    // A 20 x 10 frame trimmed to 16 x 8 at (8, 4) of the page, 2 and 1 in.
    TexturePageEntry entry = {};
    entry.x = 8, entry.y = 4, entry.width = 16, entry.height = 8;
    entry.xOffset = 2, entry.yOffset = 1, entry.cropWidth = 16, entry.cropHeight = 8;
    entry.originalWidth = 20, entry.originalHeight = 10, entry.texture = static_cast<int16_t>(texture);
    // A frame table of one entry. It lives on the stack, as the entry does.
    TexturePageEntry* table[1] = {&entry};
    CSprite sprite;
    sprite.name = "spr_hat";
    sprite.entries = table;
    sprite.num_subimages = 1;
    // Index 3 lies beyond the sprite's single frame and still gives that frame. The trimmed frame
    // brings the warning checked next, but the attachment is made all the same.
    m_rig->CreateSpriteAttachment("hat", &sprite, 3, 10, 5, 2, 1, 45, 0x0000FF, 0.5f, false);
    EXPECT_NE(
        Console().find("WARNING: Sprite 'spr_hat' is cropped, sprites used by Spine must be uncropped\n"),
        std::string::npos);
    ASSERT_EQ(CustomNames(m_rig), (std::vector<std::string>{"hat"}));
    const skel::RegionAttachment& hat = *m_rig->m_state->customAttachments[0];
    // The region is the trimmed rectangle divided by the page size: from 8 / 64 = 0.125 to (8 +
    // 16) / 64 = 0.375 across, and from 4 / 32 to (4 + 8) / 32, the same two values, down.
    EXPECT_FLOAT_EQ(hat.region->u, 8.0f / 64);
    EXPECT_FLOAT_EQ(hat.region->v, 4.0f / 32);
    EXPECT_FLOAT_EQ(hat.region->u2, 24.0f / 64);
    EXPECT_FLOAT_EQ(hat.region->v2, 12.0f / 32);
    // The trimmed width of 16, not the original 20.
    EXPECT_FLOAT_EQ(hat.width, 16);
    // Across, 10 - 2 = 8; down, 5 - 1 = 4.
    EXPECT_FLOAT_EQ(hat.x, 8); // the origin less the trim
    EXPECT_FLOAT_EQ(hat.y, 4);
    EXPECT_FLOAT_EQ(hat.scaleX, 2);
    EXPECT_FLOAT_EQ(hat.rotation, 45);
    // The low byte of the colour number is red, so 0x0000FF becomes full red. The alpha of 0.5
    // comes from its own argument.
    EXPECT_EQ(hat.color, (skel::Color{1, 0, 0, 0.5f}));
    EXPECT_EQ(hat.region->atlasPage->name, "spr_hat");

    // A sprite without frames is an error on the console rather than a raised one, and it adds no
    // attachment.
    CSprite none;
    none.name = "spr_none";
    m_rig->CreateSpriteAttachment("none", &none, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false);
    EXPECT_NE(Console().find("ERROR: Sprite 'spr_none' is not valid for use as an attachment\n"),
              std::string::npos);
    EXPECT_EQ(CustomNames(m_rig).size(), 1u);
    // The frame table is on the stack and the names are string literals, so the pointers are
    // cleared before the sprites are destroyed.
    sprite.entries = nullptr;
    sprite.name = nullptr;
    none.name = nullptr;
}

TEST_F(SkeletonRigPartsTest, ScriptSkinsCombineNamedSkinsAndAreHeldWhileWorn) {
    CSkeletonSkin* skin = nullptr;
    const char* names[] = {"red", "green", "blue"};
    // "green" exists in no skin list. It is reported and skipped, and the skins on both sides of
    // it are still combined.
    skin = m_rig->CreateSkin("mix", names, 3);
    EXPECT_NE(Console().find("Skin green not found in skeleton\n"), std::string::npos);
    ASSERT_NE(skin, nullptr);
    EXPECT_TRUE(skin->owns_skin);
    // Making a skin does not put it on: the rig counts as a holder only after SetSkinObject.
    EXPECT_EQ(skin->holder_count, 0);
    const int arm = m_asset.skeleton_data->FindSlotIndex("arm");
    // Later skins replace the same keys.
    EXPECT_EQ(skin->spine_skin->GetAttachment(arm, "glove"), SkinAttachment("blue", "arm", "glove"));
    // "Hand" is in "red" alone, so adding "blue" afterwards leaves it as it was.
    EXPECT_EQ(skin->spine_skin->GetAttachment(arm, "Hand"), SkinAttachment("red", "arm", "Hand"));

    m_rig->SetSkinObject(skin);
    EXPECT_EQ(skin->holder_count, 1);
    EXPECT_STREQ(m_rig->GetSkinName(), "mix");
    m_rig->SetSkinObject(skin); // already worn: nothing
    // Counting the same rig twice would leave the count above zero after it let go, and the object
    // could not be collected at the end of this test.
    EXPECT_EQ(skin->holder_count, 1);
    // A copy shares the object.
    CSkeletonRig* copy = CopyOf(*m_rig);
    EXPECT_EQ(copy->m_skinObject, skin);
    EXPECT_EQ(skin->holder_count, 2);
    // Releasing the copy gives back its hold and no more, so the source still wears the skin.
    Free(copy);
    EXPECT_EQ(skin->holder_count, 1);
    // A skin set by name lets the object go.
    m_rig->SetSkin("red");
    EXPECT_EQ(m_rig->m_skinObject, nullptr);
    EXPECT_EQ(skin->holder_count, 0);
    EXPECT_STREQ(m_rig->GetSkinName(), "red");
    // The weak reference shows when the object is gone. After the collection `skin` itself must
    // not be used, so the check goes through the reference.
    CWeakRef* watch = runtime_test::WatchObject(skin);
    GCCollectAll(); // worn by nobody, the object goes
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

TEST_F(SkeletonRigPartsTest, BoneDataAndStateThroughMaps) {
    const int32_t map = NewMap();
    EXPECT_FALSE(m_rig->GetBoneData("nope", map));
    // An index with no map behind it is answered with false, just as an unknown bone is.
    EXPECT_FALSE(m_rig->GetBoneData("arm", map + 10));
    ASSERT_TRUE(m_rig->GetBoneData("arm", map));
    EXPECT_EQ(MapNumber(map, "length"), 7);
    EXPECT_EQ(MapNumber(map, "x"), 10);
    // The skeleton text gives no scale, so this is the default of 1.
    EXPECT_EQ(MapNumber(map, "yscale"), 1);
    EXPECT_EQ(MapText(map, "parent"), "root");
    // The same map is filled again. The root writes an empty "parent" over the earlier "root", so
    // no answer from the previous bone is left behind.
    ASSERT_TRUE(m_rig->GetBoneData("root", map));
    EXPECT_EQ(MapText(map, "parent"), "");
    // Setting data changes only the keys given.
    GetDsMapByIndex(map)->Clear();
    MapSet(map, "length", 9);
    ASSERT_TRUE(m_rig->SetBoneData("arm", map));
    const skel::BoneData* arm = m_asset.skeleton_data->FindBone("arm");
    // The change lands in the asset's bone data and not in the rig's own pose. The x of 10 stays,
    // because the map had no such key.
    EXPECT_EQ(arm->length, 9);
    EXPECT_EQ(arm->x, 10);

    // State: at (100, 50), posed, the instance turned by 90 degrees.
    m_rig->Update(0, 100, 50, 1, 1, 0, nullptr, nullptr);
    // The instance stands at (0, 0) and lends only its angle. The turn is about the rig's own
    // place, (100, 50).
    std::unique_ptr<CInstance> owner(new CInstance(0, 0, 100001, -1, false));
    CInstance& instance = *owner;
    instance.image_angle = 90;
    ASSERT_TRUE(m_rig->GetBoneState(&instance, "arm", map));
    EXPECT_EQ(MapNumber(map, "x"), 10);
    // World (110, 45) (y grows downwards) turned 90 degrees anticlockwise on
    // screen about (100, 50).
    EXPECT_NEAR(MapNumber(map, "worldX"), 95, 1e-4);
    EXPECT_NEAR(MapNumber(map, "worldY"), 40, 1e-4);
    // With y growing downwards an anticlockwise turn of 90 degrees is reported as -90.
    EXPECT_NEAR(MapNumber(map, "worldAngleX"), -90, 1e-3);
    EXPECT_NEAR(MapNumber(map, "worldScaleX"), 1, 1e-5);
    EXPECT_EQ(MapText(map, "parent"), "root");
    ASSERT_TRUE(m_rig->GetBoneState(&instance, "root", map));
    // Bone state leaves the key out for the root, whereas bone data stores an empty string.
    EXPECT_FALSE(MapHas(map, "parent"));
    EXPECT_TRUE(MapHas(map, "appliedAngle"));

    // Without worldX and worldY, x and y set the local place.
    GetDsMapByIndex(map)->Clear();
    MapSet(map, "x", 3);
    MapSet(map, "y", 4);
    MapSet(map, "angle", 30);
    skel::Bone* bone = m_rig->m_state->skeleton->FindBone("arm");
    ASSERT_TRUE(m_rig->SetBoneState(&instance, "arm", map));
    EXPECT_EQ(bone->x, 3);
    EXPECT_EQ(bone->y, 4);
    EXPECT_EQ(bone->rotation, 30);
    // A new world place wins over x and y: it goes back through the angle
    // into the parent's space. (105, 30) on screen is (120, 55) unturned.
    MapSet(map, "worldX", 105);
    MapSet(map, "worldY", 30);
    // The map still holds x = 3 and y = 4. The place (120, 55) is 20 right of and 5 below the root
    // at (100, 50), which gives (20, -5) for the bone.
    ASSERT_TRUE(m_rig->SetBoneState(&instance, "arm", map));
    EXPECT_NEAR(bone->x, 20, 1e-3);
    EXPECT_NEAR(bone->y, -5, 1e-3); // y-down world, y-up bone space
}

TEST_F(SkeletonRigPartsTest, SlotColoursAlphaAndLists) {
    // As hexadecimal this is 0xFF0000FF, with alpha in the top byte and red in the lowest.
    EXPECT_EQ(m_rig->GetSlotColour("body"), 4278190335u); // pure red
    // An unknown slot reads as opaque white, with an alpha of 1, and raises no error.
    EXPECT_EQ(m_rig->GetSlotColour("nope"), 4294967295u);
    EXPECT_FLOAT_EQ(m_rig->GetSlotAlpha("nope"), 1);
    m_rig->SetSlotAlpha("body", 0.25f);
    m_rig->SetSlotColour("body", 0x00FF00); // green, alpha kept
    // The top byte is FF although the alpha is 0.25: the colour query reports the slot as opaque,
    // and the real alpha comes from GetSlotAlpha.
    EXPECT_EQ(m_rig->GetSlotColour("body"), 0xFF00FF00u);
    EXPECT_FLOAT_EQ(m_rig->GetSlotAlpha("body"), 0.25f);
    m_rig->SetSlotAlpha("body", 3);
    // Values above 1 are cut to 1.
    EXPECT_FLOAT_EQ(m_rig->GetSlotAlpha("body"), 1);

    const int32_t list = NewList();
    // Gives the rig another attachment than the asset's setup, so that the two listings differ in
    // the row for "arm".
    m_rig->SetAttachment("arm", "glove", false);
    m_rig->ListSlotStates(g_DsListTable.Get(list));
    m_asset.ListSlotData(g_DsListTable.Get(list)); // appends
    const CDS_List* l = g_DsListTable.Get(list);
    // Three slots from each of the two calls. The loop below reads six items, so a wrong count has
    // to stop the test here.
    ASSERT_EQ(l->GetCount(), 6);
    struct Row {
        // The first three rows describe the rig as it is now, with "glove" on the arm; the last
        // three describe the asset's setup, with "hand". A slot showing nothing is listed as
        // "(none)".
        const char *name, *bone, *attachment;
    } rows[] = {{"body", "root", "body"}, {"arm", "arm", "glove"}, {"spare", "root", "(none)"},
                {"body", "root", "body"}, {"arm", "arm", "hand"},  {"spare", "root", "(none)"}};
    for (int32_t i = 0; i < 6; ++i) {
        // A list item holds the index of a map, and each map describes one slot.
        const int32_t map = static_cast<int32_t>(l->GetItem(i)->val);
        EXPECT_EQ(MapText(map, "name"), rows[i].name) << i;
        EXPECT_EQ(MapText(map, "bone"), rows[i].bone) << i;
        EXPECT_EQ(MapText(map, "attachment"), rows[i].attachment) << i;
    }
}

TEST_F(SkeletonRigPartsTest, TheAssetListsNamesInDataOrderAndSlotAttachmentsInByteOrder) {
    const int32_t list = NewList();
    CDS_List* l = g_DsListTable.Get(list);
    // A marker put in first, to show that the listing calls add to a list and do not clear it.
    RValue first;
    first.val = 42;
    first.flags = 0;
    first.kind = VALUE_REAL;
    l->Add(&first);
    m_asset.ListAnimations(l);
    m_asset.ListSkins(l);
    m_asset.ListBones(l);
    m_asset.ListSlots(l);
    std::vector<std::string> got;
    for (int32_t i = 1; i < l->GetCount(); ++i)
        got.push_back(GetArgString(l->GetItem(i), 0));
    EXPECT_EQ(l->GetItem(0)->val, 42); // appended after what the list held
    // Two animations, three skins, two bones and three slots in the order of the calls. "arm"
    // comes twice because it names both a bone and a slot.
    EXPECT_EQ(got, (std::vector<std::string>{"ten", "wave", "default", "red", "blue", "root", "arm", "body",
                                             "arm", "spare"}));
    // "hand" from two skins once; upper case before lower case.
    EXPECT_EQ(m_asset.GetSlotAttachmentNames("arm"),
              (std::vector<std::string>{"Hand", "glove", "hand", "mitt"}));
    // An unknown slot gives an empty list and no error.
    EXPECT_TRUE(m_asset.GetSlotAttachmentNames("nope").empty());
}

TEST_F(SkeletonRigPartsTest, ACopyAtFrameTwelveShowsFrameTwelveAndDrawsFromTheSameTextures) {
    const std::vector<uint32_t> pixels(16 * 16, 0xFFFFFFFFu);
    const int32_t texture = CreateTexture(16, 16, pixels.data(), 16 * 16 * 4, kTextureFormatRGBA8, false);
    m_rig->SetAnimation("wave", true, nullptr);
    // The mix is set only so that the copy can be checked for it at the end; "ten" is not played
    // here.
    m_rig->SetMix("wave", "ten", 0.5f);
    m_rig->m_drawCollision = true;
    m_rig->Update(0, 30, 40, 1, 1, 15, nullptr, nullptr);
    // Single steps bring the animation to frame 12, that is 0.2 s of "wave". Its keys run from 0
    // to 60 degrees in one second, so the arm has turned 12 degrees.
    for (float f = 1; f <= 12; ++f)
        m_rig->Update(f, 30, 40, 1, 1, 15, nullptr, nullptr);
    m_rig->SetSkin("red");
    AddCustom(m_rig, "patch", texture);
    m_rig->SetAttachment("spare", "patch", false);
    // "mitt" belongs to "blue" while "red" is worn, so the copy must also keep an attachment that
    // its own skin does not have.
    m_rig->SetAttachment("arm", "mitt", false);

    CSkeletonRig* copy = CopyOf(*m_rig);
    EXPECT_STREQ(copy->GetTrackAnimationName(0), "wave");
    EXPECT_NEAR(copy->GetTrackFrame(0), 12, 1e-3);
    EXPECT_NEAR(copy->m_frame, 12, 1e-4);
    // The direction of the last step is not carried over: the source has just stepped forward, and
    // the copy starts with none.
    EXPECT_EQ(copy->m_stepDirection, 0);
    // The copy is already posed and does not wait for an update.
    EXPECT_FALSE(copy->m_dirty);
    EXPECT_TRUE(copy->m_drawCollision);
    EXPECT_FLOAT_EQ(copy->m_lastAngle, 15);
    EXPECT_STREQ(copy->GetSkinName(), "red");
    EXPECT_STREQ(copy->GetAttachmentName("spare"), "patch");
    EXPECT_STREQ(copy->GetAttachmentName("arm"), "mitt");
    // The same pose: the arm's rotation at frame 12.
    EXPECT_NEAR(copy->m_state->skeleton->FindBone("arm")->rotation,
                m_rig->m_state->skeleton->FindBone("arm")->rotation, 1e-3);
    EXPECT_EQ(copy->m_state->skeleton->x, 30);
    // Its own custom attachment over the source's texture.
    ASSERT_EQ(CustomNames(copy), (std::vector<std::string>{"patch"}));
    const skel::RegionAttachment* mine = copy->m_state->customAttachments[0].get();
    // The copy must have its own object, because freeing one rig would otherwise take the
    // attachment from the other.
    EXPECT_NE(mine, m_rig->m_state->customAttachments[0].get());
    EXPECT_EQ(Shown(copy, "spare"), mine);
    EXPECT_EQ(static_cast<const SkeletonPageTexture*>(mine->region->atlasPage->rendererObject)->TextureId(),
              texture);
    // The texture coordinates given to AddCustom came along as well.
    EXPECT_FLOAT_EQ(mine->region->u2, 0.75f);
    // The mixes came along.
    EXPECT_FLOAT_EQ(copy->m_state->stateData->GetMix(m_asset.skeleton_data->FindAnimation("wave"),
                                                     m_asset.skeleton_data->FindAnimation("ten")),
                    0.5f);
    Free(copy);
    EXPECT_STREQ(m_rig->GetAttachmentName("spare"), "patch"); // the source keeps its own
}

TEST_F(SkeletonRigPartsTest, AnEmptyRigReportsAttachmentsItCannotSet) {
    CSkeleton empty;
    // An asset without skeleton data gives a rig without a state, and each call below has to cope
    // with that.
    CSkeletonRig* none = new CSkeletonRig(&empty);
    none->SetAttachment("arm", "glove", false);
    EXPECT_NE(Console().find(
                  "Skeleton instance invalid - attempting to set attachment \"glove\" on slot \"arm\"\n"),
              std::string::npos);
    EXPECT_STREQ(none->GetAttachmentName("arm"), "");
    EXPECT_EQ(none->FindAttachment("arm", "arm", false), nullptr);
    EXPECT_FALSE(none->DestroyCustomAttachment("a"));
    CSkeletonRig* copy = CopyOf(*none);
    // Copying an empty rig gives another empty one.
    EXPECT_EQ(copy->m_state, nullptr);
    Free(copy);
    Free(none);
    // A skeleton without skins wears none.
    const char* bare = R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}]})";
    CSkeleton asset;
    // An empty atlas is enough here, as no attachment asks for a region.
    asset.atlas = skel::Atlas::Read("", 0, "", nullptr, nullptr, nullptr);
    asset.json_reader = std::make_unique<skel::SkeletonJson>(asset.atlas.get());
    asset.skeleton_data = asset.json_reader->ReadSkeletonData(bare, std::strlen(bare));
    ASSERT_TRUE(asset.IsValid());
    CSkeletonRig* skinless = new CSkeletonRig(&asset);
    // The rig has a state this time but no skin, which brings a different message. The null name
    // is printed as an empty string.
    skinless->SetAttachment("s", nullptr, false);
    EXPECT_NE(
        Console().find("Skeleton instance has no skin set so cannot set attachment \"\" on slot \"s\"\n"),
        std::string::npos);
    // Freed before the end of the block, where its asset is destroyed.
    Free(skinless);
}

} // namespace
