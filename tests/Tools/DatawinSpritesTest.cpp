// The sprite chunk through the builder, the lister and the runner's reader:
// every member is listed back (absent ones with their defaults, frames as
// page entry indices, masks as hex rows), boxes and masks made from the
// frames' pixels, the three frame-count layouts and the extended versions
// read as written, and malformed members reported.
#include "DataWin.h"
#include "DatawinTestSupport.h"

#include "Graphics/TextureServices.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonSpriteData.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteMain.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using datawin_test::Json;

// Two page entries, a plain sprite with two frames and one mask, an empty
// slot, an extended sprite of version 3 with two masks and nine-slice
// settings, a version 2 sprite with a sequence offset and a sprite without
// frames.
constexpr const char* kManifest = R"({
  "page_entries": [{"width": 10, "height": 10}, {"x": 10, "width": 10, "height": 10}],
  "sprites": [
    {"name": "spr_block", "width": 10, "height": 10,
     "bbox": {"left": 3, "top": 2, "right": 6, "bottom": 4},
     "transparent": true, "smooth": false, "preload": true, "bbox_mode": 2, "collision_kind": 1,
     "origin": [5, 4], "frames": [0, 1], "masks": [["f0", "f0", "f0"]]},
    null,
    {"name": "spr_panel", "width": 16, "height": 8,
     "bbox": {"left": 0, "top": 0, "right": 8, "bottom": 1},
     "transparent": true, "collision_kind": 1, "origin": [-2, 3], "frames": [1, null],
     "masks": [["ff80", "0100"], ["0f00", "f080"]],
     "extended": {"version": 3, "kind": 0, "speed": 12.5, "speed_type": 1,
                  "nine_slice": {"left": 1, "top": 2, "right": 3, "bottom": 4, "enabled": true,
                                 "modes": [0, 1, 2, 3, 4]}}},
    {"name": "spr_seq", "width": 4, "height": 4, "bbox": {"left": 0, "top": 0, "right": 3, "bottom": 3},
     "frames": [0], "extended": {"version": 2, "speed": 0.5, "sequence": 0}},
    {"name": "spr_empty", "bbox": {}}
  ]
})";

Json Listed(const std::vector<uint8_t>& file, const char* tag) {
    return datawin_test::ListedContent(file, tag);
}

// Beyond the values given, this pins down the defaults. Flags left out are listed as false, sizes
// and origins as 0, and "extended" appears just for the sprites that have it. The sequence offset
// of 0 in spr_seq is not listed.
TEST(DatawinSprites, EveryMemberIsListedBack) {
    const std::vector<uint8_t> file = datawin::Build(kManifest, "");
    Json listed = Listed(file, "SPRT");
    Json expected(json_tokener_parse(R"({"sprites": [
      {"name": "spr_block", "width": 10, "height": 10,
       "bbox": {"left": 3, "right": 6, "bottom": 4, "top": 2},
       "transparent": true, "smooth": false, "preload": true, "bbox_mode": 2, "collision_kind": 1,
       "origin": [5, 4], "frames": [0, 1], "masks": [["f0", "f0", "f0"]]},
      null,
      {"name": "spr_panel", "width": 16, "height": 8,
       "bbox": {"left": 0, "right": 8, "bottom": 1, "top": 0},
       "transparent": true, "smooth": false, "preload": false, "bbox_mode": 0, "collision_kind": 1,
       "origin": [-2, 3],
       "extended": {"version": 3, "kind": 0, "speed": 12.5, "speed_type": 1,
                    "nine_slice": {"left": 1, "top": 2, "right": 3, "bottom": 4, "enabled": true,
                                   "modes": [0, 1, 2, 3, 4]}},
       "frames": [1, null], "masks": [["ff80", "0100"], ["0f00", "f080"]]},
      {"name": "spr_seq", "width": 4, "height": 4, "bbox": {"left": 0, "right": 3, "bottom": 3, "top": 0},
       "transparent": false, "smooth": false, "preload": false, "bbox_mode": 0, "collision_kind": 0,
       "origin": [0, 0], "extended": {"version": 2, "kind": 0, "speed": 0.5, "speed_type": 0},
       "frames": [0], "masks": []},
      {"name": "spr_empty", "width": 0, "height": 0, "bbox": {"left": 0, "right": 0, "bottom": 0, "top": 0},
       "transparent": false, "smooth": false, "preload": false, "bbox_mode": 0, "collision_kind": 0,
       "origin": [0, 0], "frames": [], "masks": []}]})"));
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(expected, nullptr);
    // Objects are compared without regard to member order, so it makes no difference that the
    // lister puts the box's sides in another order than the manifest.
    EXPECT_TRUE(json_object_equal(listed.get(), expected.get())) << json_object_to_json_string(listed.get());
}

// The file offset and length of the sprite chunk's body; 0 without one.
uint64_t SpriteChunkBody(const std::vector<uint8_t>& file, uint32_t* length) {
    // Starts after the file's own eight-byte header and steps from chunk to chunk: a chunk at 8
    // with a body of 100 bytes puts the next one at 8 + 8 + 100 = 116. The step is added in 64
    // bits, so a huge length ends the walk instead of wrapping round to an earlier offset.
    for (uint64_t at = 8; at + 8 <= file.size(); at += 8 + uint64_t{*length}) {
        // Read for each chunk, not just the wanted one, because the loop's step uses it. Copying
        // the bytes avoids any demand on the alignment of the word in the file.
        std::memcpy(length, file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, "SPRT", 4) == 0) return at + 8;
    }
    // *length now holds the length of some other chunk, so a caller has to look at the returned
    // offset first.
    return 0;
}

// The built file's sprite chunk read by the runner's reader.
class DatawinSpritesReadTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
    }
    // The sprite table is not part of the fixture; without this, one test's sprites would still be
    // there for the next.
    void TearDown() override { InitSprites(); }

    // Builds, finds the chunk and loads it. A failure is recorded here with its reason and also
    // returned, so that a test can stop with ASSERT_TRUE before it looks up sprites that were not
    // loaded.
    bool Read(const std::string& manifest) {
        m_file = datawin::Build(manifest, "");
        uint32_t length = 0;
        const uint64_t at = SpriteChunkBody(m_file, &length);
        if (at == 0) {
            ADD_FAILURE() << "no sprite chunk";
            return false;
        }
        // Two views of the same bytes: the chunk's body, bounded by its length, and the whole
        // file, because the sprite records are found by their offsets from the start of the file.
        GameDataCursor body(m_file.data() + at, length);
        GameDataCursor block(m_file.data(), m_file.size());
        const char* what = nullptr;
        const bool read = LoadSpriteChunk(body, block, &what);
        if (!read) ADD_FAILURE() << what;
        return read;
    }

    // A member rather than a local of Read, so the bytes stay in place while a test examines the
    // loaded sprites. TearDown runs before it is destroyed.
    std::vector<uint8_t> m_file;
};

TEST_F(DatawinSpritesReadTest, TheReaderTakesWhatTheBuilderWrote) {
    ASSERT_TRUE(Read(kManifest));
    // The manifest has five slots. The empty slot 1 is not counted, but it keeps its id, so the
    // last sprite is still number 4.
    EXPECT_EQ(CountSprites(), 4);
    EXPECT_EQ(LookupSprite(1), nullptr);
    EXPECT_EQ(FindSpriteByName("spr_panel"), 2);

    const CSprite* block = LookupSprite(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->num_subimages, 2);
    EXPECT_EQ(block->bbox_left, 3.0f);
    EXPECT_EQ(block->bbox_top, 2.0f);
    EXPECT_EQ(block->bbox_right, 6.0f);
    EXPECT_EQ(block->bbox_bottom, 4.0f);
    EXPECT_EQ(block->xoffset, 5);
    EXPECT_EQ(block->yoffset, 4);
    EXPECT_EQ(block->bbox_mode, 2);
    EXPECT_TRUE(block->transparent && block->preload && !block->smooth);
    // One mask for both frames.
    EXPECT_FALSE(block->separate_masks);
    ASSERT_NE(block->GetMaskForFrame(1), nullptr);
    // The same pointer, not just equal bytes: with a single mask the frame number makes no
    // difference.
    EXPECT_EQ(block->GetMaskForFrame(1), block->GetMaskForFrame(0));
    // Mask rows run from the highest bit down. The box spans columns 3 to 6, four pixels, so a row
    // of f0 has all of its pixels set and the low four bits are padding.
    EXPECT_TRUE(block->TestMaskBit(3, 2, block->GetMaskForFrame(0)));
    EXPECT_FALSE(block->TestMaskBit(7, 3, block->GetMaskForFrame(0)));
    int32_t texture = 0;
    const TexturePageEntry* second = block->GetFrameEntry(1, &texture);
    ASSERT_NE(second, nullptr);
    // Entry 0 leaves x out and entry 1 has x 10, so this value shows that frame 1 found its own
    // entry.
    EXPECT_EQ(second->x, 10);

    // A mask per frame, the second for frame -1; the nine-slice settings.
    const CSprite* panel = LookupSprite(2);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->num_subimages, 2);
    EXPECT_EQ(panel->frame_speed, 12.5f);
    EXPECT_EQ(panel->frame_type, 1);
    EXPECT_EQ(panel->xoffset, -2);
    EXPECT_TRUE(panel->separate_masks);
    // Negative frames wrap round: with two frames, -1 is frame 1, whose mask begins with 0f, while
    // frame 0's begins with ff.
    EXPECT_EQ(panel->GetMaskForFrame(-1)[0], 0x0F);
    EXPECT_EQ(panel->GetMaskForFrame(0)[0], 0xFF);
    // A null frame still counts as one of the two subimages but has no page entry to draw.
    EXPECT_EQ(panel->GetFrameEntry(1, &texture), nullptr);
    ASSERT_NE(panel->nine_slice, nullptr);
    EXPECT_EQ(panel->nine_slice->left, 1);
    EXPECT_EQ(panel->nine_slice->bottom, 4);
    EXPECT_TRUE(panel->nine_slice->enabled);
    // The modes were written as 0 to 4, so each equals its index, and checking the last shows that
    // the list was read to its end.
    EXPECT_EQ(panel->nine_slice->tile_modes[4], 4);

    const CSprite* sequenced = LookupSprite(3);
    ASSERT_NE(sequenced, nullptr);
    EXPECT_EQ(sequenced->num_subimages, 1);
    // A sequence offset of 0 means that the sprite has no sequence.
    EXPECT_EQ(sequenced->sequence, nullptr);
    // Without masks the lookup gives null rather than an empty mask, so a caller has to test for
    // it.
    EXPECT_EQ(sequenced->GetMaskForFrame(0), nullptr);

    // The count word 0: the count follows it.
    const CSprite* empty = LookupSprite(4);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->num_subimages, 0);
}

TEST(DatawinSprites, MalformedMembersAreReported) {
    struct Case {
        // One sprite's JSON, placed in a manifest that has two page entries. Frames 0 and 1
        // therefore exist, and 2 is the first that does not.
        const char* sprite;
        const char* message;
    };
    // Box sides left out are 0 and both edges are inclusive. "right": 7 is a box of 8 x 1, where
    // two rows are one too many; "right": 8 is 9 pixels wide and needs two bytes a row; "right":
    // -2 gives a width of -2 - 0 + 1 = -1, which is no box at all. The number 2 and the string "2"
    // as a frame fail with different messages, so both forms are tried.
    const Case cases[] = {
        {R"({"bbox": {}, "frames": [2]})", "sprites[0].frames[0]: no entry 2 in \"page_entries\""},
        {R"({"bbox": {}, "frames": ["2"]})", "sprites: no page entry 2"},
        {R"({"transparent": true, "frames": [0]})", "sprite 0: the frames' pixels need texture page 0"},
        {R"({"bbox": {"right": 7}, "masks": [["ff", "00"]]})",
         "sprite 0: a mask has one row per row of the box"},
        {R"({"bbox": {"right": 8}, "masks": [["ff"]]})", "sprite 0: a mask row has 2 bytes"},
        {R"({"bbox": {}, "masks": [["zz"]]})", "sprite 0: a mask row is not hex"},
        {R"({"bbox": {}, "frames": [0], "masks": "shared"})",
         "sprite 0: the frames' pixels need texture page 0"},
        {R"({"bbox": {"right": -2}, "masks": "per_frame"})", "sprite 0: masks need a box"},
        {R"({"bbox": {}, "masks": "some"})", "\"masks\" must be \"none\", \"shared\", \"per_frame\""},
        {R"({"bbox": {"right": -2}, "masks": [[]]})", "sprite 0: masks need a box"},
        {R"({"bbox": {}, "extended": {"kind": 4}})", "sprite 0: sprite kinds are 0 to 3"},
        {R"({"bbox": {}, "extended": {"kind": 2}})", "sprite 0: a skeleton sprite needs \"skeleton\""},
        {R"({"bbox": {}, "extended": {"kind": 2, "skeleton": {"atlas": "a"}}})",
         "sprite 0: a skeleton needs \"json\""},
        {R"({"bbox": {}, "extended": {"kind": 2, "skeleton": {"json": {}, "pages": [[1]]}}})",
         "sprite 0: a skeleton needs \"atlas\""},
        {R"({"bbox": {}, "extended": {"kind": 2, "skeleton": {"json": {}, "atlas": "", "pages": [[1]]}}})",
         "sprite 0: a skeleton page is [width, height]"},
        {R"({"bbox": {}, "extended": {"version": 2, "nine_slice": {}}})",
         "sprite 0: \"nine_slice\" needs version 3"},
        {R"({"bbox": {}, "extended": {"version": 3, "nine_slice": {"modes": [1]}}})",
         "sprite 0: \"modes\" lists the five tile modes"},
        {R"({"bbox": {}, "origin": [1]})", "sprite 0: \"origin\" is [x, y]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sprite);
        const std::string manifest =
            std::string(R"({"page_entries": [{}, {}], "sprites": [)") + c.sprite + "]}";
        try {
            datawin::Build(manifest, "");
            // Reached only when Build did not throw, which would mean that the fault went
            // unnoticed.
            ADD_FAILURE() << "built";
        } catch (const std::exception& e) {
            // The expected message needs to be only a part of the whole text, so the builder may
            // put more around it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The hex pixels of a w x h texture page, transparent but for the blocks
// {x, y, w, h, alpha} (colour white).
struct Block {
    // Positions on the whole page, not within a frame: x 17 lies in the right half of a page 20
    // pixels wide, which is column 7 of the frame that starts at x 10.
    int x, y, w, h;
    // From 0 to 255, since it is printed as two hex digits.
    int alpha;
};
// Fills a grid of alpha values row by row, then prints each as eight hex digits. Pixel (3, 2) of a
// page 20 wide is element 2 * 20 + 3 = 43. Where blocks overlap, the later one wins, and each must
// lie within the page.
std::string PageHex(int w, int h, std::initializer_list<Block> blocks) {
    std::vector<int> alpha(static_cast<size_t>(w * h), 0);
    for (const Block& b : blocks)
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x)
                alpha[static_cast<size_t>(y * w + x)] = b.alpha;
    std::string hex;
    for (const int a : alpha) {
        // Six digits of colour, two of alpha and the terminating zero.
        char pixel[9];
        std::snprintf(pixel, sizeof pixel, "ffffff%02x", a);
        hex += pixel;
    }
    return hex;
}

// Boxes are found in frame coordinates, after the page entry's position is taken off and its
// offset added: the faint block at page column 17 lands at 17 - 10 + 1 = 8. Its alpha of 1 still
// counts, so the slightest opacity is enough for the box and the mask.
TEST(DatawinSprites, BoxesAndMasksComeFromTheFramesPixels) {
    // A 20 x 10 page: frame 0 (left half) has an opaque 4 x 3 block at
    // (3, 2); frame 1 (right half) a faint 2 x 2 block at (7, 5), drawn at
    // offset (1, 0) into the frame.
    const std::string page = PageHex(20, 10, {{3, 2, 4, 3, 255}, {17, 5, 2, 2, 1}});
    struct Case {
        const char* name;
        const char* sprite;
        const char* listed; // bbox, then masks
    };
    // Frame 0 covers columns 3 to 6 and rows 2 to 4, frame 1 columns 8 to 9 and rows 5 to 6, so
    // together the box is 3 to 9 by 2 to 6. Columns 8 and 9 are bits 5 and 6 of a mask row counted
    // from the box's left edge, hence 06; a shared mask joins the rows of both frames. In the
    // given box, columns 5 to 8 of row 4, just 5 and 6 are opaque, hence c0. Without transparency,
    // or in mode 1, the box is the full 10 x 10 image whatever the pixels.
    const Case cases[] = {
        {"one frame", R"("transparent": true, "frames": [0], "masks": "per_frame")",
         R"({"left": 3, "right": 6, "bottom": 4, "top": 2}, [["f0", "f0", "f0"]])"},
        {"a mask per frame", R"("transparent": true, "frames": [0, 1], "masks": "per_frame")",
         R"({"left": 3, "right": 9, "bottom": 6, "top": 2},
            [["f0", "f0", "f0", "00", "00"], ["00", "00", "00", "06", "06"]])"},
        {"one mask for both", R"("transparent": true, "frames": [0, 1], "masks": "shared")",
         R"({"left": 3, "right": 9, "bottom": 6, "top": 2}, [["f0", "f0", "f0", "06", "06"]])"},
        {"a given box",
         R"("transparent": true, "frames": [0], "bbox": {"left": 5, "top": 4, "right": 8, "bottom": 4},
            "masks": "shared")",
         R"({"left": 5, "right": 8, "bottom": 4, "top": 4}, [["c0"]])"},
        {"full image mode", R"("transparent": true, "bbox_mode": 1, "frames": [0])",
         R"({"left": 0, "right": 9, "bottom": 9, "top": 0}, [])"},
        {"not transparent", R"("frames": [0], "masks": "none")",
         R"({"left": 0, "right": 9, "bottom": 9, "top": 0}, [])"},
        {"a null frame draws nothing", R"("transparent": true, "frames": [null])",
         R"({"left": 0, "right": 0, "bottom": 0, "top": 0}, [])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both page entries cut a 10 x 10 frame from the one page, and only the second has an
        // offset. The case's text supplies the rest of the sprite.
        const std::string manifest =
            std::string(R"({"textures": [{"format": "raw", "width": 20, "height": 10, "pixels": ")") + page +
            R"("}], "page_entries": [{"width": 10, "height": 10, "texture": 0},
                                     {"x": 10, "width": 10, "height": 10, "x_offset": 1, "texture": 0}],
               "sprites": [{"name": "s", "width": 10, "height": 10, )" +
            c.sprite + "}]}";
        Json listed = Listed(datawin::Build(manifest, ""), "SPRT");
        ASSERT_NE(listed, nullptr);
        json_object* sprites = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(listed.get(), "sprites", &sprites));
        json_object* sprite = json_object_array_get_idx(sprites, 0);
        json_object* box = nullptr;
        json_object* masks = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(sprite, "bbox", &box));
        ASSERT_TRUE(json_object_object_get_ex(sprite, "masks", &masks));
        // The case lists two JSON values side by side; the brackets turn them into one array, with
        // the box at 0 and the masks at 1.
        Json expected(json_tokener_parse((std::string("[") + c.listed + "]").c_str()));
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(json_object_equal(box, json_object_array_get_idx(expected.get(), 0)))
            << json_object_to_json_string(box);
        EXPECT_TRUE(json_object_equal(masks, json_object_array_get_idx(expected.get(), 1)))
            << json_object_to_json_string(masks);
    }
    // Frames whose texture page has no pixels in the file.
    try {
        // The page is named by the string "2" and the manifest has no "textures", so the builder
        // has no pixels from which to make the box and the mask.
        datawin::Build(R"({"page_entries": [{"texture": "2"}],
                           "sprites": [{"transparent": true, "frames": [0], "masks": "shared"}]})",
                       "");
        ADD_FAILURE() << "built";
    } catch (const std::exception& e) {
        EXPECT_NE(
            std::string(e.what()).find("sprite 0: the frames' pixels need texture page 2 in \"textures\""),
            std::string::npos)
            << e.what();
    }
}

TEST(DatawinSprites, AMalformedChunkIsListedWithItsError) {
    // The first sprite's frame count word made to run past the file.
    std::vector<uint8_t> file = datawin::Build(
        R"({"page_entries": [{}], "sprites": [{"name": "s", "bbox": {}, "frames": [0]}]})", "");
    uint32_t length = 0;
    const uint64_t body = SpriteChunkBody(file, &length);
    ASSERT_NE(body, 0u);
    uint32_t record = 0;
    // The body starts with the sprite count, so the word after it is the first record's offset,
    // counted from the start of the file and not of the chunk.
    std::memcpy(&record, file.data() + body + 4, 4);
    // At four bytes a frame, this count makes 0x100000000 bytes, which is 0 in 32 bits. A bounds
    // check that multiplied in 32 bits would let it pass.
    const uint32_t huge = 0x40000000;
    // The frame count follows fourteen words, 14 * 4 = 56 bytes: the name, two sizes, four box
    // sides, three flags, the box mode, the collision kind and two origin coordinates. This holds
    // only for a sprite without "extended".
    std::memcpy(file.data() + record + 56, &huge, 4);
    // The lister does not give up on a bad record: it still returns a listing, and the error is
    // part of that text.
    const std::string listed = datawin::Dump(file);
    EXPECT_NE(listed.find("sprite frames past the file"), std::string::npos) << listed;
}

// A skeleton sprite: its page entries, then the skeleton's JSON (given as
// the object itself, with keys of its own), the atlas and one page record;
// listed back as written and read by the runner into a skeleton whose page
// draws from the sprite's page entry.
constexpr const char* kSkeletonManifest = R"({
  "page_entries": [{"width": 16, "height": 16}],
  "sprites": [{"name": "spr_rig", "width": 40, "height": 40, "bbox": {"right": 39, "bottom": 39},
    "frames": [0],
    "extended": {"version": 1, "kind": 2, "speed": 30,
      "skeleton": {"json": {"bones": [{"name": "root"}],
                            "slots": [{"name": "s", "bone": "root", "attachment": "quad"}],
                            "skins": [{"name": "default", "attachments": {"s": {"quad": {"width": 4}}}}]},
                   "atlas": "page.png\nsize: 16, 16\nquad\n  bounds: 0, 0, 16, 16\n",
                   "pages": [[16, 16]]}}}]
})";

// The json_object pointers taken below are borrowed from the listing and stay valid only as long
// as it does.
TEST(DatawinSprites, ASkeletonSpriteIsListedBackWithItsTexts) {
    const std::vector<uint8_t> file = datawin::Build(kSkeletonManifest, "");
    Json listed = Listed(file, "SPRT");
    ASSERT_NE(listed, nullptr);
    json_object* sprite = json_object_array_get_idx(json_object_object_get(listed.get(), "sprites"), 0);
    json_object* extended = json_object_object_get(sprite, "extended");
    EXPECT_EQ(json_object_get_int(json_object_object_get(extended, "kind")), 2);
    // json-c's default output puts spaces inside the brackets, and the expected text has to match
    // them.
    EXPECT_STREQ(json_object_to_json_string(json_object_object_get(sprite, "frames")), "[ 0 ]");
    json_object* skeleton = json_object_object_get(extended, "skeleton");
    // The manifest gives the skeleton no version, so this 2 is the builder's choice. It is
    // separate from the version 1 of "extended".
    EXPECT_EQ(json_object_get_int(json_object_object_get(skeleton, "version")), 2);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(skeleton, "atlas")),
                 "page.png\nsize: 16, 16\nquad\n  bounds: 0, 0, 16, 16\n");
    // The skeleton's JSON was given as an object but is stored, and so listed, as text, which has
    // to be parsed again before its members can be checked.
    Json text(json_tokener_parse(json_object_get_string(json_object_object_get(skeleton, "json"))));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(json_object_object_get(text.get(), "bones"), nullptr);
    EXPECT_STREQ(json_object_to_json_string(json_object_object_get(skeleton, "pages")), "[ [ 16, 16 ] ]");
}

TEST_F(DatawinSpritesReadTest, TheReaderBuildsTheSkeletonOfASkeletonSprite) {
    // The services are process-wide, so the ones in place are remembered and put back at the end.
    // The skeleton services must be set before Read, because the skeleton is built while the chunk
    // loads.
    ISpriteDataServices& previous = GetSpriteDataServices();
    SetSpriteDataServices(&GetSkeletonSpriteDataServices());
    ASSERT_TRUE(Read(kSkeletonManifest));
    const CSprite* sprite = LookupSprite(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->type, kSpriteKindSkeleton);
    ASSERT_NE(sprite->skeleton, nullptr);
    EXPECT_TRUE(sprite->skeleton->IsValid()) << sprite->skeleton->ErrorText();
    ASSERT_EQ(sprite->skeleton->GetAtlasPageCount(), 1);
    ASSERT_NE(sprite->entries, nullptr);
    // The skeleton's page has no texture of its own in the manifest: it takes the one of the
    // sprite's page entry with the same index.
    EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(0), sprite->entries[0]->texture);
    EXPECT_EQ(sprite->skeleton->atlas->pages[0].width, 16);
    // The sprites are cleared while the skeleton services are still in place, since those services
    // made the skeleton. Only then do the previous ones return; the second InitSprites in TearDown
    // finds the table already reset.
    InitSprites();
    SetSpriteDataServices(&previous);
}

} // namespace
