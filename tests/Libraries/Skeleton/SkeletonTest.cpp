// The skeletal animation runtime on its own: readers, world transforms,
// timelines, mixing, events and clipping, on small hand-made skeletons.
#include "Libraries/Skeleton/Skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace skel;

// The README's fixture: a chain of three bones, a region, a mesh, a bounding
// box, a clipping polygon and animations keyed on them.
const char* kAtlas = R"(hero.png
size: 64, 32
format: RGBA8888
filter: Linear, Linear
repeat: none
body
  rotate: false
  xy: 0, 0
  size: 32, 16
  orig: 32, 16
  offset: 0, 0
  index: -1
arm
bounds:32,0,16,32
rotate:90
)";

// Tests refer to bones and slots by position, so their order matters: bones root 0, upper 1, lower
// 2, tip 3; slots body 0, arm 1, hit 2, clip 3. Rotate keys are offsets from the setup rotation:
// upper stands at 90, so hold30's key of -60 poses it at 30 and hold90's key of 0 leaves it at 90.
const char* kJson = R"({
"skeleton": {"hash": "fixture", "spine": "4.0", "width": 40, "height": 40},
"bones": [
  {"name": "root", "x": 10, "y": 20},
  {"name": "upper", "parent": "root", "length": 10, "x": 10, "rotation": 90},
  {"name": "lower", "parent": "upper", "length": 5, "x": 10, "rotation": 90},
  {"name": "tip", "parent": "lower", "x": 5}
],
"slots": [
  {"name": "body", "bone": "root", "attachment": "body"},
  {"name": "arm", "bone": "upper", "attachment": "arm", "color": "ff000080", "blend": "additive"},
  {"name": "hit", "bone": "root", "attachment": "hit"},
  {"name": "clip", "bone": "root", "attachment": "clip"}
],
"skins": [
  {"name": "default", "attachments": {
    "body": {"body": {"width": 32, "height": 16}, "body2": {"name": "body", "width": 32, "height": 16, "x": 5}},
    "arm": {"arm": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
                    "vertices": [0, 0, 4, 0, 4, 4, 0, 4], "hull": 4, "width": 4, "height": 4}},
    "hit": {"hit": {"type": "boundingbox", "vertexCount": 4, "vertices": [-5, -5, 5, -5, 5, 5, -5, 5]}},
    "clip": {"clip": {"type": "clipping", "end": "clip", "vertexCount": 3, "vertices": [0, 0, 10, 0, 0, 10]}}
  }},
  {"name": "red", "attachments": {"body": {"body": {"name": "body", "width": 16, "height": 8}}}}
],
"events": {"step": {"int": 3, "float": 1.5, "string": "thud"}, "other": {}},
"animations": {
  "swing": {
    "bones": {"upper": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}},
    "events": [{"time": 0.5, "name": "step"}, {"time": 1, "name": "step", "int": 7}]
  },
  "hold30": {"bones": {"upper": {"rotate": [{"time": 0, "value": -60}, {"time": 1, "value": -60}]}}},
  "hold90": {"bones": {"upper": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 0}]}}},
  "stepped": {"bones": {"upper": {"rotate": [{"time": 0, "value": 10, "curve": "stepped"}, {"time": 1, "value": 50}]}}},
  "eased": {"bones": {"upper": {"rotate": [{"time": 0, "value": 0, "curve": [0.5, 0, 0.5, 90]}, {"time": 1, "value": 90}]}}},
  "moves": {
    "bones": {"root": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 2, "x": 20, "y": -10}],
                       "scale": [{"time": 0, "x": 1, "y": 1}, {"time": 2, "x": 3, "y": 0.5}],
                       "shear": [{"time": 0, "x": 0}, {"time": 2, "x": 10}]}},
    "slots": {"body": {"attachment": [{"time": 0, "name": "body"}, {"time": 1, "name": "body2"}, {"time": 1.5, "name": null}]},
              "arm": {"rgba": [{"time": 0, "color": "ffffffff"}, {"time": 2, "color": "00000000"}]}},
    "attachments": {"default": {"arm": {"arm": {"deform": [{"time": 0}, {"time": 2, "offset": 2, "vertices": [2, 2]}]}}}},
    "drawOrder": [{"time": 1, "offsets": [{"slot": "body", "offset": 2}]}]
  }
}
})";

// Owns both halves of a loaded skeleton. Region attachments in the data point at regions inside
// the atlas, so the two have to live together. Moving a Fixture moves only the owning pointers,
// which leaves those inner pointers valid.
struct Fixture {
    // Declared first so that it is destroyed last, after the data that points into it.
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<SkeletonData> data;
};

// Reads the atlas before the JSON, because attachments look up their regions while the skeleton is
// being read. The checks are EXPECT because ASSERT needs a function returning void, so a failed
// load still returns; callers assert on data before they use it.
Fixture Load() {
    Fixture f;
    std::string error;
    f.atlas = Atlas::Read(kAtlas, std::strlen(kAtlas), "", nullptr, nullptr, &error);
    EXPECT_TRUE(f.atlas) << error;
    SkeletonJson json(f.atlas.get());
    f.data = json.ReadSkeletonData(kJson, std::strlen(kJson));
    EXPECT_TRUE(f.data) << json.Error();
    return f;
}

// Runs one atlas with a loader that changes the page size, which makes the order visible: the
// texture coordinates come out right only if Load ran before they were computed. The malformed
// texts at the end use no loader.
TEST(SkeletonAtlas, ReadsBothRegionLayoutsAndAsksForEachPageBeforeItsRegions) {
    struct Loader : AtlasTextureLoader {
        std::vector<std::string> loaded;
        int unloaded = 0;
        void Load(Atlas&, AtlasPage& page, const std::string& path) override {
            loaded.push_back(path);
            page.width *= 2; // the decoded image is twice the size the text says
            // The address only has to be non-null and recognisable, so that the test can find it
            // again through a region's page.
            page.rendererObject = &loaded;
        }
        void Unload(Atlas&, AtlasPage& page) override {
            unloaded++;
            page.rendererObject = nullptr;
        }
    } loader;
    // The blank line ends the first page and lets a second begin. Its region, dot, has unindented
    // properties, while body's are indented.
    std::string text = std::string(kAtlas) + "\nsecond.png\nsize: 8,8\ndot\nxy: 4, 4\nsize: 4, 4\n";
    {
        std::string error;
        auto atlas = Atlas::Read(text.data(), text.size(), "dir/", &loader, nullptr, &error);
        ASSERT_TRUE(atlas) << error;
        ASSERT_EQ(atlas->pages.size(), 2u);
        EXPECT_EQ(loader.loaded, (std::vector<std::string>{"dir/hero.png", "dir/second.png"}));
        ASSERT_EQ(atlas->regions.size(), 3u);
        const AtlasRegion* body = atlas->FindRegion("body");
        ASSERT_TRUE(body);
        EXPECT_EQ(body->width, 32);
        EXPECT_FLOAT_EQ(body->u2, 32.0f / 128.0f); // divided by the loader's width
        EXPECT_FLOAT_EQ(body->v2, 16.0f / 32.0f);
        const AtlasRegion* arm = atlas->FindRegion("arm");
        ASSERT_TRUE(arm);
        EXPECT_EQ(arm->degrees, 90);
        EXPECT_EQ(arm->x, 32);
        EXPECT_EQ(arm->height, 32);
        // The text gives arm no original size, so the packed size from bounds stands in for it.
        EXPECT_EQ(arm->originalWidth, 16);
        EXPECT_FLOAT_EQ(arm->u2, (32.0f + 32.0f) / 128.0f); // packed rotated: its height runs along u
        const AtlasRegion* dot = atlas->FindRegion("dot");
        ASSERT_TRUE(dot);
        EXPECT_EQ(dot->page, 1);
        // The second page's width of 8 was doubled to 16 by the loader, so x 4 becomes 0.25.
        EXPECT_FLOAT_EQ(dot->u, 4.0f / 16.0f);
        // Each region reaches its own page (and its renderer object) directly.
        EXPECT_EQ(dot->atlasPage, &atlas->pages[1]);
        // These compare addresses, not contents. A pointer taken to the first page before the
        // second was added would fail here if the page list had moved in memory since.
        EXPECT_EQ(body->atlasPage, &atlas->pages[0]);
        EXPECT_EQ(body->atlasPage->rendererObject, &loader.loaded);
    }
    // The atlas went out of scope at the brace above, and its destruction unloads each of its two
    // pages once. The loader is declared outside that block because it has to outlive the atlas.
    EXPECT_EQ(loader.unloaded, 2);

    // In turn: a property where a page name belongs, a size that is not a number, and an xy with
    // one coordinate out of two.
    const char* bad[] = {"size: 4,4\n", "p.png\nsize: x\n", "p.png\nr\nxy: 1\n"};
    for (const char* b : bad) {
        std::string error;
        EXPECT_FALSE(Atlas::Read(b, std::strlen(b), "", nullptr, nullptr, &error)) << b;
        EXPECT_FALSE(error.empty());
    }
}

TEST(SkeletonJson, ReadsTheFixtureAndRefusesBrokenTexts) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    const SkeletonData& d = *f.data;
    EXPECT_EQ(d.bones.size(), 4u);
    EXPECT_EQ(d.bones[2].parent, 1);
    EXPECT_EQ(d.slots[1].blend, BlendMode::Additive);
    EXPECT_FLOAT_EQ(d.slots[1].color.r, 1.0f);
    EXPECT_NEAR(d.slots[1].color.a, 128 / 255.0f, 1e-6);
    ASSERT_TRUE(d.defaultSkin);
    EXPECT_EQ(d.defaultSkin->name, "default");
    EXPECT_TRUE(d.FindSkin("red"));
    EXPECT_EQ(d.animations.size(), 6u);
    // The JSON states no duration; it comes from the latest key, which is at 2 s in moves.
    EXPECT_FLOAT_EQ(d.FindAnimation("moves")->duration, 2.0f);
    const EventData* step = d.FindEvent("step");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->intValue, 3);
    EXPECT_EQ(step->stringValue, "thud");
    Attachment* body = d.defaultSkin->GetAttachment(0, "body");
    ASSERT_TRUE(body);
    // The attachment has no path or name of its own, so its key in the skin, body, is what finds
    // the region.
    EXPECT_EQ(static_cast<RegionAttachment*>(body)->region, f.atlas->FindRegion("body"));

    // The reader stops at the end of the first value: trailing bytes are
    // not read.
    std::string trailing = std::string(kJson) + "\x01\x02 garbage";
    SkeletonJson json(f.atlas.get());
    EXPECT_TRUE(json.ReadSkeletonData(trailing));

    // The error is a fragment to be found in the reader's message, not the whole of it. In the
    // vertex bone case, five vertex numbers against six uvs mark the mesh as weighted: one bone,
    // index 9, then x, y and weight, while the skeleton has only bone 0.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json", "Invalid skeleton JSON"},
        {R"({"bones": [{"name": "a"}, {"name": "b", "parent": "zz"}]})", "Parent bone not found: zz"},
        {R"({"bones": []})", "at least one bone"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "q"}]})", "Slot bone not found: q"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0,0,1,0,1,1], "triangles": [0,1,7],
            "vertices": [0,0,1,0,1,1]}}}}]})",
         "missing vertex"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0,0,1,0,1,1], "triangles": [0,1,2],
            "vertices": [1, 9, 0, 0, 1]}}}}]})",
         "bad vertex bone"},
        // A hull of more vertices than the mesh has (2^30 would overflow the hull's length).
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0,0,1,0,1,1], "triangles": [0,1,2],
            "vertices": [0,0,1,0,1,1], "hull": 1073741824}}}}]})",
         "bad mesh hull"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0,0,1,0,1,1], "triangles": [0,1,2],
            "vertices": [0,0,1,0,1,1], "hull": -1}}}}]})",
         "bad mesh hull"},
        {R"({"bones": [{"name": "a"}], "animations": {"x": {"bones": {"a": {"rotate": [{"time": 1}, {"time": 0}]}}}}})",
         "backwards"},
        {R"({"bones": [{"name": "a"}], "animations": {"x": {"events": [{"time": 1, "name": "nope"}]}}})",
         "Event not found: nope"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a", "attachment": "r"}],
            "skins": [{"name": "default", "attachments": {"s": {"r": {"path": "missing"}}}}]})",
         "Region not found: missing"},
    };
    // A new reader for each case keeps an earlier message from satisfying a later check. It still
    // gets the atlas, so the mesh cases get past the lookup of body and fail on the mesh data
    // itself.
    for (const Case& c : cases) {
        SkeletonJson reader(f.atlas.get());
        EXPECT_FALSE(reader.ReadSkeletonData(c.text, std::strlen(c.text))) << c.text;
        EXPECT_NE(reader.Error().find(c.error), std::string::npos) << reader.Error();
    }
}

// Goes from bone transforms to what is built on them: region corners, hit polygon, overall bounds
// and skins. Changes to the skeleton's position or scale reach the world values only through
// UpdateWorldTransform, so it is called again after each change.
TEST(SkeletonPose, ABoneChainAtKnownAnglesGivesAnalyticWorldPositions) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    Skeleton s(f.data.get());
    s.UpdateWorldTransform();
    // root at (10, 20); upper 10 along root's x, turned 90; lower 10 along
    // upper's x (+y), turned 180 in all; tip 5 along lower's x (-x).
    struct Expect {
        const char* bone;
        float x, y, rotation;
    } y_up[] = {{"root", 10, 20, 0}, {"upper", 20, 20, 90}, {"lower", 20, 30, 180}, {"tip", 15, 30, 180}};
    for (const Expect& e : y_up) {
        Bone* b = s.FindBone(e.bone);
        ASSERT_TRUE(b);
        EXPECT_NEAR(b->worldX, e.x, 1e-4) << e.bone;
        EXPECT_NEAR(b->worldY, e.y, 1e-4) << e.bone;
        // Half a turn may come out as 180 or -180, which are the same direction, so only the size
        // of the angle is compared.
        EXPECT_NEAR(std::fabs(b->WorldRotationX()), std::fabs(e.rotation), 1e-3) << e.bone;
        // Unsheared and unscaled, the y axis runs 90 degrees on from the x axis.
        EXPECT_NEAR(std::remainder(b->WorldRotationY() - b->WorldRotationX() - 90.0f, 360.0f), 0.0f, 1e-3)
            << e.bone;
    }
    // Placed, scaled and y-down: y mirrors, x scales by 2.
    s.x = 100, s.y = 50, s.scaleX = 2;
    // The direction is a global setting, so it is put back straight after the update to keep it
    // from leaking into other tests. The world values already computed stay as they are, which is
    // why tip can be read afterwards.
    SetYDown(true);
    s.UpdateWorldTransform();
    SetYDown(false);
    Bone* tip = s.FindBone("tip");
    EXPECT_NEAR(tip->worldX, 100 + 2 * 15, 1e-4);
    EXPECT_NEAR(tip->worldY, 50 - 30, 1e-4);

    // The region's corners: 32 x 16 centred on the root.
    s.x = 0, s.y = 0, s.scaleX = 1;
    s.UpdateWorldTransform();
    float v[8];
    auto* body = static_cast<RegionAttachment*>(s.slots[0].GetAttachment());
    ASSERT_TRUE(body);
    // Writes four x, y pairs from index 0 with a stride of 2. Half of 32 x 16 around the root at
    // (10, 20) gives x from -6 to 26 and y from 12 to 28.
    body->ComputeWorldVertices(s.bones[0], v, 0, 2);
    EXPECT_FLOAT_EQ(v[0], -6);
    EXPECT_FLOAT_EQ(v[1], 12); // bottom left
    EXPECT_FLOAT_EQ(v[4], 26);
    EXPECT_FLOAT_EQ(v[5], 28); // top right

    // The bounding box polygon and the skeleton's bounds.
    SkeletonBounds bounds;
    // Only the hit slot holds a bounding box, hence a count of 1; the clipping polygon is not
    // taken for one. The box reaches 5 to each side of (10, 20), so x runs from 5 to 15 and the
    // point at 16 lies just outside.
    bounds.Update(s, true);
    ASSERT_EQ(bounds.count, 1);
    EXPECT_FLOAT_EQ(bounds.minX, 5);
    EXPECT_FLOAT_EQ(bounds.maxY, 25);
    EXPECT_TRUE(bounds.ContainsPoint(10, 20));
    EXPECT_FALSE(bounds.ContainsPoint(16, 20));
    Bounds box;
    std::vector<float> scratch;
    ASSERT_TRUE(s.GetBounds(box, scratch));
    EXPECT_FLOAT_EQ(box.minX, -6);
    // The clipping polygon's corner (0, 10) lands at y 30, so a maximum of 28 also shows that
    // clipping attachments do not widen the bounds.
    EXPECT_FLOAT_EQ(box.maxY, 28);
    // The mesh on "upper" (turned 90 at (20, 20)): its (4, 4) corner lands at (16, 24).
    EXPECT_FLOAT_EQ(box.maxX, 26);

    // Skins: the red skin's body replaces the default's where it was set.
    Attachment* before = s.slots[0].GetAttachment();
    // Choosing a skin is followed by resetting the slots, which looks their setup attachment names
    // up again through the new skin. The width tells the two bodies apart: 16 in red, 32 in the
    // default.
    ASSERT_TRUE(s.SetSkinByName("red"));
    s.SetSlotsToSetupPose();
    EXPECT_NE(s.slots[0].GetAttachment(), before);
    EXPECT_FLOAT_EQ(static_cast<RegionAttachment*>(s.slots[0].GetAttachment())->width, 16);
    EXPECT_FALSE(s.SetSkinByName("blue"));
    // An empty name is a valid request that clears the slot, while a name found in no skin is
    // refused with false.
    EXPECT_TRUE(s.SetAttachment("body", ""));
    EXPECT_EQ(s.slots[0].GetAttachment(), nullptr);
    EXPECT_FALSE(s.SetAttachment("body", "nothing"));
}

// Samples one animation on a fresh skeleton, so no pose carries over between calls. It reads the
// bone's local rotation, which needs no world transform update. The animation name must exist,
// because the lookup is used unchecked.
float UpperRotationAt(const SkeletonData& data, const char* animation, float time) {
    Skeleton s(&data);
    data.FindAnimation(animation)->Apply(s, -1, time, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    return s.FindBone("upper")->rotation;
}

TEST(SkeletonTimelines, RotateTimelineAtTimeT) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    const SkeletonData& d = *f.data;
    // Swing at 0.25 is 90 + 0.25 * 90 = 112.5, and at 5 it holds its last key. Stepped keeps 10
    // right up to its second key, so 0.9 gives 100 and 1 gives 90 + 50 = 140. The eased curve is
    // symmetric, so half time is half way: 90 + 45 = 135.
    struct Case {
        const char* animation;
        float time, rotation; // setup rotation 90 plus the keyed value
    } cases[] = {
        {"swing", 0, 90},       {"swing", 0.25f, 112.5f}, {"swing", 1, 180},    {"swing", 5, 180},
        {"stepped", 0.9f, 100}, {"stepped", 1, 140},      {"eased", 0.5f, 135},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(UpperRotationAt(d, c.animation, c.time), c.rotation, 1e-3)
            << c.animation << " at " << c.time;
    // The eased curve is slow at its ends: below the straight line early on.
    EXPECT_LT(UpperRotationAt(d, "eased", 0.1f), 90 + 9.0f);
    // With the check above, this pins the sample between the held value, 90, and the straight
    // line's 99.
    EXPECT_GT(UpperRotationAt(d, "eased", 0.1f), 90.0f);
}

TEST(SkeletonTimelines, TranslateScaleShearColourAttachmentDeformAndDrawOrder) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    Skeleton s(f.data.get());
    const Animation* moves = f.data->FindAnimation("moves");
    // Time 1 is half way through the 2 s keys, so each interpolated value should be the mean of
    // its two keys combined with the setup pose.
    moves->Apply(s, -1, 1, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    Bone& root = s.bones[0];
    // Translation and shear are added to the setup values, x being 10 + 20 / 2. Scale works on a
    // setup scale of 1, giving (1 + 3) / 2 = 2 and (1 + 0.5) / 2 = 0.75.
    EXPECT_FLOAT_EQ(root.x, 10 + 10);
    EXPECT_FLOAT_EQ(root.y, 20 - 5);
    EXPECT_FLOAT_EQ(root.scaleX, 2);
    EXPECT_FLOAT_EQ(root.scaleY, 0.75f);
    EXPECT_FLOAT_EQ(root.shearX, 5);
    // The slot's setup colour has no green, so 0.5 shows that the keyed colour replaces the setup
    // colour at full alpha instead of tinting it.
    EXPECT_FLOAT_EQ(s.slots[1].color.g, 0.5f);
    EXPECT_EQ(s.slots[0].GetAttachment(), f.data->defaultSkin->GetAttachment(0, "body2"));
    // Body moves two places later, from 0 to 2, and the other slots close up around it in their
    // own order.
    EXPECT_EQ(s.drawOrder, (std::vector<int>{1, 2, 0, 3}));
    // The deform halfway: vertex 1 moved by (1, 1).
    ASSERT_EQ(s.slots[1].deform.size(), 8u);
    // For this unweighted mesh the deform holds finished positions, not offsets. The key's offset
    // of 2 skips vertex 0's two numbers; half of (2, 2) added to vertex 1 at (4, 0) gives (5, 1).
    EXPECT_FLOAT_EQ(s.slots[1].deform[2], 5);
    EXPECT_FLOAT_EQ(s.slots[1].deform[3], 1);
    // At 1.6 the key with the null name, at 1.5, is in force, and it empties the slot.
    moves->Apply(s, 1, 1.6f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    EXPECT_EQ(s.slots[0].GetAttachment(), nullptr);
    // Before the first key the setup pose comes back.
    moves->Apply(s, -1, -1, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
    EXPECT_EQ(s.drawOrder, (std::vector<int>{0, 1, 2, 3}));
    // Half an alpha from the setup pose.
    s.SetToSetupPose();
    // The last key moves x by 20, and half of that on top of the setup value 10 gives 20.
    moves->Apply(s, -1, 2, false, nullptr, 0.5f, MixBlend::Setup, MixDirection::In);
    EXPECT_FLOAT_EQ(root.x, 10 + 10);
}

// Turns the state's callbacks into lines such as "event swing step 3", so that a test can compare
// the whole order at once. The listener captures this, so a Recorder must not be moved while
// attached.
struct Recorder {
    std::vector<std::string> log;
    void Attach(AnimationState& state) {
        state.listener = [this](AnimationState&, EventType type, TrackEntry* entry, const Event* e) {
            // Indexed by the numeric value of EventType, so the order here has to match the
            // enum's.
            static const char* names[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
            std::string line = std::string(names[static_cast<int>(type)]) + " " + entry->animation->name;
            if (e) line += " " + e->data->name + " " + std::to_string(e->intValue);
            log.push_back(line);
        };
    }
};

// Both animations hold a constant angle, 30 and 90, so whatever changes during the fade comes from
// the mix weight alone.
TEST(SkeletonAnimationState, AHalfSecondCrossfadeMixesLinearlyAndEndsTheOldEntry) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    Skeleton s(f.data.get());
    AnimationStateData stateData(f.data.get());
    ASSERT_TRUE(stateData.SetMixByName("hold30", "hold90", 0.5f));
    EXPECT_FALSE(stateData.SetMixByName("hold30", "nope", 0.5f));
    AnimationState state(&stateData);
    Recorder rec;
    rec.Attach(state);
    state.SetAnimationByName(0, "hold30", true);
    state.Update(0);
    state.Apply(s);
    EXPECT_NEAR(s.bones[1].rotation, 30, 1e-4);
    // The mix time is picked up from the state data's entry for this pair of animations when the
    // new entry is set.
    TrackEntry* to = state.SetAnimationByName(0, "hold90", true);
    ASSERT_TRUE(to);
    EXPECT_FLOAT_EQ(to->mixDuration, 0.5f);
    // Deltas add up, and the weight is the time mixed so far divided by 0.5. After 0.125 s it is
    // 0.25, giving 30 + 0.25 * 60 = 45; after 0.25 s it is 60, and after 0.5 s it is 90. The zero
    // step shows no jump at the start, and the last one that the pose stays put past the end.
    struct Step {
        float delta, rotation;
    } steps[] = {{0, 30}, {0.125f, 45}, {0.125f, 60}, {0.25f, 90}, {0.1f, 90}};
    for (const Step& st : steps) {
        state.Update(st.delta);
        state.Apply(s);
        EXPECT_NEAR(s.bones[1].rotation, st.rotation, 1e-3) << "after " << to->mixTime;
    }
    EXPECT_EQ(to->mixingFrom, nullptr);
    // The old entry is interrupted before the new one starts, but ends and is disposed of only
    // once the mix is over. The steps cover 0.6 s of animations 1 s long, so no complete appears.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"start hold30", "interrupt hold30", "start hold90",
                                                 "end hold30", "dispose hold30"}));
}

TEST(SkeletonAnimationState, EventsFireOnceEachInLoopsAndTracksLayer) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    Skeleton s(f.data.get());
    AnimationStateData stateData(f.data.get());
    AnimationState state(&stateData);
    Recorder rec;
    rec.Attach(state);
    state.SetAnimationByName(0, "swing", true);
    for (int i = 0; i < 9; ++i) { // 0 .. 2.25 s in quarters
        // The first pass advances by nothing, to apply the pose at time 0. The eight after it
        // reach 2.0 s, exactly the end of the second loop.
        state.Update(i == 0 ? 0 : 0.25f);
        state.Apply(s);
    }
    // The key at the very end of the animation fires before the loop's complete, and neither is
    // repeated when the next loop begins. The second key carries its own int, 7, over the event's
    // default of 3.
    std::vector<std::string> expected = {"start swing",    "event swing step 3", "event swing step 7",
                                         "complete swing", "event swing step 3", "event swing step 7",
                                         "complete swing"};
    EXPECT_EQ(rec.log, expected);

    // A track above adds nothing where it keys nothing; an empty animation
    // mixes it out and then the track ends.
    rec.log.clear();
    state.SetAnimationByName(1, "hold30", false);
    state.Update(0);
    state.Apply(s);
    // Swing keeps the bone between 90 and 180, so 30 can only come from the upper track, applied
    // after it.
    EXPECT_NEAR(s.bones[1].rotation, 30, 1e-3); // track 1 replaces
    state.SetEmptyAnimation(1, 0.5f);
    state.Update(0.25f);
    state.Apply(s);
    state.Update(0.5f);
    state.Apply(s);
    // The two updates before this add up to 0.75 s, past the 0.5 s mix. These further rounds let
    // the empty entry end, which leaves the track without a current one.
    for (int i = 0; i < 2; ++i) {
        state.Update(0.1f);
        state.Apply(s);
    }
    EXPECT_EQ(state.GetCurrent(1), nullptr);
    state.ClearTrack(0);
    EXPECT_EQ(state.GetCurrent(0), nullptr);
    // With no track left there is nothing to pose, and Apply reports that with false. The two
    // calls below show that an unknown name and a negative track index yield null.
    EXPECT_FALSE(state.Apply(s));
    EXPECT_EQ(state.SetAnimationByName(0, "nope", true), nullptr);
    EXPECT_EQ(state.SetAnimation(-1, f.data->FindAnimation("swing"), true), nullptr);
}

TEST(SkeletonAnimationState, QueuedAnimationsStartAfterTheirDelay) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    Skeleton s(f.data.get());
    AnimationStateData stateData(f.data.get());
    AnimationState state(&stateData);
    state.SetAnimationByName(0, "swing", false);
    // A delay of 0 does not mean at once: it queues the animation for the end of the one before
    // it, here at 1 s.
    state.AddAnimation(0, f.data->FindAnimation("hold30"), true, 0);
    state.Update(0.5f);
    state.Apply(s);
    EXPECT_EQ(state.GetCurrent(0)->animation->name, "swing");
    state.Update(0.75f);
    state.Apply(s);
    EXPECT_EQ(state.GetCurrent(0)->animation->name, "swing");
    // The switch comes with the update after the one that passed the delay.
    state.Update(0.1f);
    state.Apply(s);
    EXPECT_EQ(state.GetCurrent(0)->animation->name, "hold30");
    // No mix was set for this pair, so the new pose is there in full at the first apply.
    EXPECT_NEAR(s.bones[1].rotation, 30, 1e-3);
}

// Adds up the triangles' areas without regard to winding. Overlapping pieces count twice, so a sum
// equal to the expected area also speaks against overlaps in the clipper's output.
float PolygonArea(const std::vector<float>& v, const std::vector<uint16_t>& tris) {
    float area = 0;
    // Written as t + 2 < size because size() - 2 would wrap around on an empty list.
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        float ax = v[tris[t] * 2], ay = v[tris[t] * 2 + 1];
        float bx = v[tris[t + 1] * 2], by = v[tris[t + 1] * 2 + 1];
        float cx = v[tris[t + 2] * 2], cy = v[tris[t + 2] * 2 + 1];
        // The cross product is twice the signed area; (0, 0), (20, 0), (0, 20) gives 400 / 2 =
        // 200.
        area += std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / 2;
    }
    return area;
}

// Reuses one clipper for several polygons and triangles, which also shows that each call replaces
// the previous output instead of adding to it.
TEST(SkeletonClipping, ATriangleClippedByASquare) {
    SkeletonClipping clipper;
    clipper.SetPolygon({5, 5, 15, 5, 15, 15, 5, 15});
    ASSERT_TRUE(clipper.IsClipping());
    const float verts[] = {0, 0, 20, 0, 0, 20};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    const uint16_t tris[] = {0, 1, 2};
    // The arguments are 3 vertices at a stride of 2 floats, then 3 indices. The line x + y = 20
    // runs through the square's corners (5, 15) and (15, 5), so half of its 100 remains.
    clipper.ClipTriangles(verts, 3, 2, tris, 3, uvs);
    // The square less its corner beyond x + y = 20.
    EXPECT_NEAR(PolygonArea(clipper.clippedVertices, clipper.clippedTriangles), 50, 1e-3);
    ASSERT_EQ(clipper.clippedUVs.size(), clipper.clippedVertices.size());
    for (size_t i = 0; i < clipper.clippedVertices.size(); i += 2) {
        float x = clipper.clippedVertices[i], y = clipper.clippedVertices[i + 1];
        EXPECT_GE(x, 5 - 1e-4f);
        EXPECT_LE(x, 15 + 1e-4f);
        EXPECT_GE(y, 5 - 1e-4f);
        EXPECT_LE(y, 15 + 1e-4f);
        // The input maps u to x / 20 and v to y / 20 at each corner. Interpolation keeps that
        // relation, so it must hold for vertices made by cutting too.
        EXPECT_NEAR(clipper.clippedUVs[i], x / 20, 1e-5);
        EXPECT_NEAR(clipper.clippedUVs[i + 1], y / 20, 1e-5);
    }
    // A triangle wholly outside leaves nothing; clockwise squares clip alike.
    const float far[] = {30, 30, 40, 30, 30, 40};
    clipper.ClipTriangles(far, 3, 2, tris, 3, nullptr);
    EXPECT_TRUE(clipper.clippedTriangles.empty());
    clipper.SetPolygon({5, 15, 15, 15, 15, 5, 5, 5});
    clipper.ClipTriangles(verts, 3, 2, tris, 3, uvs);
    EXPECT_NEAR(PolygonArea(clipper.clippedVertices, clipper.clippedTriangles), 50, 1e-3);
    // A concave L of area 300 over a triangle that covers it whole.
    clipper.SetPolygon({0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20});
    // The L is a 20 x 20 square less a 10 x 10 notch, hence 300. The triangle's long side is x + y
    // = 59, far beyond the L's outermost corners, where x + y is 30.
    const float big[] = {-1, -1, 60, -1, -1, 60};
    clipper.ClipTriangles(big, 3, 2, tris, 3, nullptr);
    EXPECT_NEAR(PolygonArea(clipper.clippedVertices, clipper.clippedTriangles), 300, 1e-2);
    // Without a slot argument clipping stops unconditionally.
    clipper.ClipEnd();
    EXPECT_FALSE(clipper.IsClipping());
}

TEST(SkeletonClipping, StartsAtTheClippingSlotAndEndsAtItsEndSlot) {
    Fixture f = Load();
    ASSERT_TRUE(f.data);
    Skeleton s(f.data.get());
    // The clip polygon is placed through its bone, so the world transforms have to be there before
    // ClipStart.
    s.UpdateWorldTransform();
    SkeletonClipping clipper;
    Slot& clipSlot = s.slots[3];
    auto* clip = static_cast<ClippingAttachment*>(clipSlot.GetAttachment());
    ASSERT_TRUE(clip);
    EXPECT_EQ(clipper.ClipStart(s, clipSlot, *clip), 1);
    EXPECT_TRUE(clipper.IsClipping());
    // A renderer can call this after each slot: it does nothing until the slot is the attachment's
    // end slot. In the fixture that is the clip slot itself, so body leaves clipping on.
    clipper.ClipEnd(s.slots[0]);
    EXPECT_TRUE(clipper.IsClipping());
    clipper.ClipEnd(clipSlot);
    EXPECT_FALSE(clipper.IsClipping());
}

// The test is about edges, not containment, so a segment wholly inside reports false. Touching is
// enough: (5, 15) to (15, 5) meets the square only at its corner (10, 10). The L's notch lies
// above y 10 and right of x 10, and the last segment leaves it through the edge at (15, 10).
TEST(SkeletonBoundsSegments, ASegmentMeetsAPolygonOnlyWhereItCrossesAnEdge) {
    // A 10 x 10 square; an L-shaped concave polygon.
    const std::vector<float> square = {0, 0, 10, 0, 10, 10, 0, 10};
    const std::vector<float> ell = {0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20};
    struct Case {
        const std::vector<float>* polygon;
        float x1, y1, x2, y2;
        bool meets;
    } cases[] = {
        {&square, -5, 5, 5, 5, true},     // enters through the left edge
        {&square, 2, 2, 8, 8, false},     // wholly inside
        {&square, -5, -5, -1, 20, false}, // outside
        {&square, 10, -5, 10, 15, true},  // along the right edge
        {&square, 5, 15, 15, 5, true},    // crosses the corner region
        {&square, -5, 12, 15, 12, false}, // parallel, above
        {&ell, 15, 15, 18, 18, false},    // in the notch
        {&ell, 15, 15, 15, 5, true},      // from the notch into the arm
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkeletonBounds::PolygonIntersectsSegment(*c.polygon, c.x1, c.y1, c.x2, c.y2), c.meets)
            << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
    // A single point has no edge to cross.
    EXPECT_FALSE(SkeletonBounds::PolygonIntersectsSegment({1, 1}, 0, 0, 5, 5));
    // Never updated from a skeleton, so it holds no polygons and finds none.
    SkeletonBounds bounds;
    EXPECT_EQ(bounds.IntersectsSegment(-5, 5, 5, 5), nullptr);
}

} // namespace
