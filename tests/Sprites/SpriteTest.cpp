// The sprite record, its masks and boxes, the sprite table and the reader of
// the sprite chunk.
#include "Graphics/Bitmap.h"
#include "Graphics/TextureServices.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonSpriteData.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Sprites/SpriteMask.h"

#include "../helpers/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Masks and boxes.

// A 10 x 10 frame with an opaque 4 x 3 block at (3, 2).
CSprite* BlockSprite() {
    // The callers delete the sprite themselves. The fixture only sets up the frame and the precise
    // kind; a test that needs the box or the masks asks for them in its own calls.
    CSprite* sprite = sprite_test::New({.collisionKind = kSpriteCollisionPrecise});
    CBitmap32* frame = sprite_test::ClearBitmap(10, 10);
    for (int32_t y = 2; y < 5; ++y)
        for (int32_t x = 3; x < 7; ++x)
            sprite_test::SetAlpha(*frame, x, y, 255);
    sprite_test::GiveFrames(*sprite, {frame});
    return sprite;
}

// Box edges are inclusive pixel positions: the block covers columns 3 to 6 and rows 2 to 4, so the
// far edges are 6 and 4, not 7 and 5. The mask covers only the box, which is why it has 3 rows of
// one byte although the frame is 10 pixels wide.
TEST(SpriteMaskTest, AnOpaqueBlockGivesItsBoxAndFullRows) {
    CSprite* sprite = BlockSprite();
    sprite->ComputeBoundingBox();
    EXPECT_EQ(sprite->bbox_left, 3.0f);
    EXPECT_EQ(sprite->bbox_top, 2.0f);
    EXPECT_EQ(sprite->bbox_right, 6.0f);
    EXPECT_EQ(sprite->bbox_bottom, 4.0f);
    sprite->BuildPreciseMasks();
    ASSERT_EQ(sprite->generated_mask_count, 1);
    ASSERT_EQ(sprite->MaskRows(), 3);
    ASSERT_EQ(sprite->MaskRowBytes(), 1);
    const uint8_t* mask = sprite->GetMaskForFrame(0);
    ASSERT_NE(mask, nullptr);
    // Mask columns count from the left edge of the box, with the highest bit first. The four
    // opaque columns fill the top four bits, giving 0xF0, and the low four bits are padding.
    for (int32_t row = 0; row < 3; ++row)
        EXPECT_EQ(mask[row], 0xF0) << "row " << row;
    // TestMaskBit takes frame coordinates and subtracts the box itself: (3, 2) is the first bit of
    // the mask, while column 7 lies past the right edge of 6.
    EXPECT_FALSE(sprite->TestMaskBit(7, 3, mask)); // right of the box
    EXPECT_TRUE(sprite->TestMaskBit(3, 2, mask));
    EXPECT_TRUE(sprite->TestMaskBit(7, 3, nullptr)); // no mask: everything hits
    delete sprite;
}

// Alpha must be greater than the tolerance to count as solid. The two pixels sit on either side of
// that limit: 128 equals the tolerance and misses, 129 hits.
TEST(SpriteMaskTest, TheToleranceIsExclusive) {
    CSprite* sprite = sprite_test::New({.collisionKind = kSpriteCollisionPrecise});
    CBitmap32* frame = sprite_test::ClearBitmap(2, 1);
    sprite_test::SetAlpha(*frame, 0, 0, 128);
    sprite_test::SetAlpha(*frame, 1, 0, 129);
    sprite_test::GiveFrames(*sprite, {frame});
    // The tolerance is passed with its alpha value in the top byte, hence the shift by 24. The
    // full image box keeps both columns in the mask, so the clear bit at column 0 comes from the
    // tolerance and not from the box.
    sprite->CreateCollisionMask(true, kBBoxModeFullImage, BitmapBounds{}, kMaskKindPrecise, 128u << 24);
    const uint8_t* mask = sprite->GetMaskForFrame(0);
    ASSERT_NE(mask, nullptr);
    EXPECT_FALSE(sprite->TestMaskBit(0, 0, mask));
    EXPECT_TRUE(sprite->TestMaskBit(1, 0, mask));
    // Automatic: the box shrinks to the pixels above the tolerance.
    sprite->CreateCollisionMask(true, kBBoxModeAutomatic, BitmapBounds{}, kMaskKindPrecise, 128u << 24);
    // Only column 1 passes, and with inclusive edges a box one pixel wide has the same left and
    // right.
    EXPECT_EQ(sprite->bbox_left, 1.0f);
    EXPECT_EQ(sprite->bbox_right, 1.0f);
    delete sprite;
}

TEST(SpriteMaskTest, ShapeMasks) {
    // An ellipse of a 1 x 1 box has radii 0.5 and sets its one bit.
    CSprite* sprite = sprite_test::New();
    // The frame is fully transparent. Shape masks are drawn from the box alone, so bits are set
    // even though no pixel is opaque.
    sprite_test::GiveFrames(*sprite, {sprite_test::ClearBitmap(1, 1)});
    sprite->CreateCollisionMask(true, kBBoxModeFullImage, BitmapBounds{}, kMaskKindEllipse, 0);
    ASSERT_NE(sprite->GetMaskForFrame(0), nullptr);
    EXPECT_EQ(sprite->GetMaskForFrame(0)[0] & 0x80, 0x80);
    // A rectangle kind has no mask.
    sprite->CreateCollisionMask(true, kBBoxModeFullImage, BitmapBounds{}, kMaskKindRectangle, 0);
    // The ellipse mask made just before must be gone too: building for a kind without a mask drops
    // what an earlier call left behind.
    EXPECT_EQ(sprite->GetMaskForFrame(0), nullptr);
    delete sprite;

    // A 5 x 5 diamond: the centre row is full, the corners are clear.
    sprite = sprite_test::New();
    sprite_test::GiveFrames(*sprite, {sprite_test::ClearBitmap(5, 5)});
    sprite->CreateCollisionMask(true, kBBoxModeFullImage, BitmapBounds{}, kMaskKindDiamond, 0);
    const uint8_t* mask = sprite->GetMaskForFrame(0);
    ASSERT_NE(mask, nullptr);
    // Five columns take the top five bits of the byte, 0xF8; the masking leaves the three padding
    // bits out of the comparison.
    EXPECT_EQ(mask[2] & 0xF8, 0xF8);
    EXPECT_FALSE(sprite->TestMaskBit(0, 0, mask));
    // The top row of the diamond is narrowest at its centre column, 2, which is set while the
    // corner at column 0 is not.
    EXPECT_TRUE(sprite->TestMaskBit(2, 0, mask));
    delete sprite;
}

// The radius reaches from the origin to the farthest corner, rounded up. With the origin in the
// middle of 32 x 32 that is sqrt(2) * 16 = 22.6, so 23; with the origin in a corner the whole
// diagonal counts.
TEST(SpriteMaskTest, CullRadius) {
    CSprite sprite;
    sprite.width = sprite.height = 32;
    sprite.xoffset = sprite.yoffset = 16;
    sprite.ComputeCullRadius();
    EXPECT_EQ(sprite.cull_radius, 23);
    sprite.xoffset = sprite.yoffset = 0;
    sprite.ComputeCullRadius();
    EXPECT_EQ(sprite.cull_radius, 46); // ceil(sqrt(2) * 32)
}

// Boxes and origins come from the game data and from scripts as any int32
// or float: the mask size and the cull radius stay in the int range.
TEST(SpriteMaskTest, BoxesAndOriginsOfAnySizeGiveSizesInTheIntRange) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kLow = -2147483648.0f, kHigh = 2147483520.0f; // the int32 ends as floats
    // A side is far edge - near edge + 1, cut to a whole number only after the subtraction: 8.2 -
    // 0.5 + 1 = 8.7 gives 8 columns and one byte. Row bytes round up to whole bytes, so 9 columns
    // need 2. When either side is unusable both sizes are 0, as in the empty case, whose height
    // alone would be 1.
    struct BoxCase {
        const char* name;
        float left, top, right, bottom;
        int32_t rowBytes, rows;
    } boxes[] = {
        {"8 x 3", 0, 0, 7, 2, 1, 3},
        {"9 x 1", 0, 0, 8, 0, 2, 1},
        {"fractional", 0.5f, 0, 8.2f, 0, 1, 1},
        {"empty", 5, 0, 3, 0, 0, 0},
        {"int32 wide", kLow, 0, kHigh, 0, 0, 0},
        {"int32 tall", 0, kLow, 0, kHigh, 0, 0},
        {"past int32", 3e9f, 0, 3e9f + 1024, 0, 0, 0},
        {"not finite", 0, kNaN, 0, 5, 0, 0},
        {"2 GiB a mask", 0, 0, 1048575, 16383, 0, 0},
        {"just under 2 GiB", 0, 0, 1048575, 16382, 131072, 16383},
    };
    // The last two boxes mark the limit on the whole mask. 1048576 columns are 131072 bytes a row;
    // times 16384 rows that is 2^31, one more than an int32 holds, so both sizes become 0. One row
    // fewer still fits.
    for (const BoxCase& c : boxes) {
        CSprite sprite;
        sprite.bbox_left = c.left;
        sprite.bbox_top = c.top;
        sprite.bbox_right = c.right;
        sprite.bbox_bottom = c.bottom;
        EXPECT_EQ(sprite.MaskRowBytes(), c.rowBytes) << c.name;
        EXPECT_EQ(sprite.MaskRows(), c.rows) << c.name;
    }
    // Distances are worked out in a wider range than int32 and the result is clamped. From an
    // origin of INT32_MIN to a far side of INT32_MAX is about 4.29e9, and the diagonal of the last
    // case is about 3.04e9; both end at INT32_MAX.
    struct RadiusCase {
        const char* name;
        int32_t width, height, xoffset, yoffset;
        int32_t radius;
    } radii[] = {
        {"centred", 32, 32, 16, 16, 23},
        {"origin past the far side", INT32_MAX, 1, INT32_MIN, 0, INT32_MAX},
        {"huge both ways", INT32_MAX, INT32_MAX, 0, 0, INT32_MAX},
    };
    for (const RadiusCase& c : radii) {
        CSprite sprite;
        sprite.width = c.width;
        sprite.height = c.height;
        sprite.xoffset = c.xoffset;
        sprite.yoffset = c.yoffset;
        sprite.ComputeCullRadius();
        EXPECT_EQ(sprite.cull_radius, c.radius) << c.name;
    }
}

// Shape masks over script-given boxes stay inside their blocks: a box with
// fractional sides reaches one column past its row bytes, a box past the
// int range gets no mask.
TEST(SpriteMaskTest, ShapeMasksOverScriptBoxesStayInsideTheirBlocks) {
    // The first box touches columns 0 to 8, nine in all, but 8.7 cuts to 8 columns and one byte a
    // row. The second does the same with rows: 2.2 - 0.5 + 1 = 2.7 gives 2 rows while y runs over
    // 0, 1 and 2. The shape loops must therefore stop at the mask size and not at the box edges.
    struct Case {
        const char* name;
        BitmapBounds box;
        bool masked;
    } cases[] = {
        {"fractional sides", {0.5f, 0.0f, 8.2f, 0.0f}, true},
        {"fractional, two rows", {0.5f, 0.5f, 16.9f, 2.2f}, true},
        {"past int32", {-3e9f, 0.0f, 3e9f, 4.0f}, false},
        {"not finite", {0.0f, 0.0f, std::numeric_limits<float>::infinity(), 4.0f}, false},
    };
    for (const Case& c : cases) {
        // Both shapes get the same boxes, as each has to respect the block limits by itself.
        for (const int32_t kind : {kMaskKindEllipse, kMaskKindDiamond}) {
            CSprite* sprite = sprite_test::New();
            sprite_test::GiveFrames(*sprite, {sprite_test::ClearBitmap(4, 4)});
            sprite->CreateCollisionMask(false, kBBoxModeManual, c.box, kind, 0);
            EXPECT_EQ(sprite->GetMaskForFrame(0) != nullptr, c.masked) << c.name;
            delete sprite;
        }
    }
}

TEST(SpriteMaskTest, TileRectangleTests) {
    // The rectangle is half open: x = 10 and y = 10 are already outside, so tiles that share an
    // edge do not both claim a point on it.
    const RectCorners rect = CornersOf(0, 0, 10, 10);
    struct Case {
        const char* name;
        float x1, y1, x2, y2;
        bool want;
    };
    // The vertical line has no x extent and runs from bottom to top, so the test must cope with a
    // zero difference and with swapped ends. A line whose two ends are equal acts as a point.
    const Case lines[] = {
        {"vertical line", 5, 10, 5, 0, true},           {"horizontal line across", -5, 5, 15, 5, true},
        {"line above", 0, -3, 10, -2, false},           {"point inside", 3, 3, 3, 3, true},
        {"point on the far edge", 10, 3, 10, 3, false},
    };
    for (const Case& c : lines) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestLineInRect(rect, c.x1, c.y1, c.x2, c.y2), c.want);
    }
    // The second ellipse has its centre at 14.75 and radii of 5.25. The nearest rectangle corner,
    // (10, 10), is 4.75 away on each axis, and 2 * (4.75 / 5.25)^2 = 1.64 is above 1, so the
    // corner lies outside the curve although the boxes overlap.
    const Case ellipses[] = {
        {"ellipse inside", 2, 2, 6, 6, true},
        {"ellipse whose box corner only overlaps", 9.5f, 9.5f, 20, 20, false},
        {"ellipse left of the rectangle", -20, 0, -12, 10, false},
    };
    for (const Case& c : ellipses) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestEllipseInRect(rect, c.x1, c.y1, c.x2, c.y2), c.want);
    }
}

// ---------------------------------------------------------------------------
// The record.

TEST(SpriteRecordTest, ClearGivesTheDefaults) {
    // Each field is first moved away from its default, and a mask is built, so that Clear has
    // something to undo.
    CSprite* sprite = BlockSprite();
    sprite->width = 40;
    sprite->type = kSpriteKindSvg;
    sprite->collision_kind = kSpriteCollisionRotated;
    sprite->BuildPreciseMasks();
    sprite->Clear();
    // A cleared sprite is 1 x 1 and not 0 x 0, although it has no frames.
    EXPECT_EQ(sprite->width, 1);
    EXPECT_EQ(sprite->height, 1);
    EXPECT_EQ(sprite->num_subimages, 0);
    EXPECT_EQ(sprite->collision_kind, kSpriteCollisionPrecise);
    EXPECT_EQ(sprite->type, kSpriteKindBitmap);
    EXPECT_EQ(sprite->bitmap_count, 0);
    EXPECT_EQ(sprite->generated_mask_count, 0);
    EXPECT_EQ(sprite->GetMaskForFrame(0), nullptr);
    delete sprite;
}

TEST(SpriteRecordTest, WrapToRange) {
    struct Case {
        float value, range, want;
    };
    // The result lies in 0 up to but not including the range, also for negative values: -9 leaves
    // a remainder of -1, and adding 4 gives 3. A range of zero or less returns the value as it is,
    // which also avoids dividing by zero.
    const Case cases[] = {{-1, 4, 3}, {5, 0, 5}, {2, 4, 2}, {9, 4, 1}, {-9, 4, 3}, {3, -2, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(WrapToRange(c.value, c.range), c.want) << c.value << " in " << c.range;
}

TEST(SpriteRecordTest, ScaledBoxesMirrorAboutTheOrigin) {
    CSprite sprite;
    sprite.width = sprite.height = 16;
    sprite.bbox_left = 2;
    sprite.bbox_top = 1;
    sprite.bbox_right = 11;
    sprite.bbox_bottom = 13;
    sprite.xoffset = 4;
    sprite.yoffset = 5;
    BitmapBounds box;
    // Edges are taken relative to the origin and then scaled, with one added to the inclusive far
    // edge: (2 - 4) * 2 = -4 and (11 + 1 - 4) * 2 = 16.
    sprite.GetScaledBoundingBox(&box, 2, 1, false);
    EXPECT_EQ(box.left, -4.0f);
    EXPECT_EQ(box.right, 16.0f);
    // A negative scale turns the edges round, so they are swapped to keep left below right: -4 and
    // 16 become -16 and 4. The y scale is still 1, giving 1 - 5 = -4 and 13 + 1 - 5 = 9.
    sprite.GetScaledBoundingBox(&box, -2, 1, false);
    EXPECT_EQ(box.left, -16.0f);
    EXPECT_EQ(box.right, 4.0f);
    EXPECT_EQ(box.top, -4.0f);
    EXPECT_EQ(box.bottom, 9.0f);
    // Mirrored in y the edges are -9 and 4; the integer form then turns the bottom into the
    // inclusive 3 and leaves the top alone.
    sprite.GetScaledBoundingBox(&box, 1, -1, true); // integer boxes take one off the far edges
    EXPECT_EQ(box.top, -9.0f);
    EXPECT_EQ(box.bottom, 3.0f);
}

TEST(SpriteRecordTest, NineSliceBoxesMapThroughTheGuides) {
    // A 64 x 64 frame with guides of 16 and a box of the middle 32 x 32,
    // drawn 200 wide: the middle stretches from 16 to 184.
    CSprite sprite;
    // The box edges fall exactly on the guides: 16 and 47 + 1 = 48, which is 64 - 16. Drawn 200
    // wide, the borders keep their 16 pixels, so the right edge lands on 200 - 16 = 184. Plain
    // scaling by 3.125 would give 50 and 150 instead.
    sprite.width = sprite.height = 64;
    sprite.bbox_left = sprite.bbox_top = 16;
    sprite.bbox_right = sprite.bbox_bottom = 47;
    auto* settings = new CNineSliceData();
    settings->left = settings->top = settings->right = settings->bottom = 16;
    settings->enabled = true;
    sprite.SetNineSlice(settings);
    BitmapBounds box;
    sprite.GetScaledBoundingBox(&box, 200.0f / 64.0f, 1, false);
    EXPECT_FLOAT_EQ(box.left, 16.0f);
    EXPECT_FLOAT_EQ(box.right, 184.0f);
    EXPECT_FLOAT_EQ(box.top, 16.0f);
    EXPECT_FLOAT_EQ(box.bottom, 48.0f);
    // The full box is only scaled.
    sprite.bbox_left = sprite.bbox_top = 0;
    sprite.bbox_right = sprite.bbox_bottom = 63;
    sprite.GetScaledBoundingBox(&box, 2, 1, false);
    // 63 + 1 = 64 pixels at twice the size.
    EXPECT_FLOAT_EQ(box.right, 128.0f);
}

// A box set by hand is ignored while the mode works the box out itself, so the right edge stays at
// 6 from the opaque block. Switching the mode recomputes the box at once, which gives the full
// image edge of 9.
TEST(SpriteRecordTest, ManualBoxesOnlyInManualMode) {
    CSprite* sprite = BlockSprite();
    sprite->ComputeBoundingBox();
    sprite->SetBoundingBox(0, 0, 9, 9);
    EXPECT_EQ(sprite->bbox_right, 6.0f);
    sprite->SetBoundingBoxMode(kBBoxModeFullImage);
    EXPECT_EQ(sprite->bbox_right, 9.0f);
    sprite->SetBoundingBoxMode(kBBoxModeManual);
    sprite->SetBoundingBox(1, 1, 2, 2);
    EXPECT_EQ(sprite->bbox_left, 1.0f);
    ASSERT_NE(sprite->GetMaskForFrame(0), nullptr); // rebuilt for the new box
    // Rows 1 to 2 of the new box. It ends at column 2, just before the opaque block at column 3,
    // so a mask is kept even where no pixel is solid.
    EXPECT_EQ(sprite->MaskRows(), 2);
    delete sprite;
}

// ---------------------------------------------------------------------------
// The sprite chunk.

// A game data block built word by word.
class Block {
public:
    // Offsets count from the start of the block, as the records refer to names, page entries and
    // each other's data that way.
    uint32_t Here() const { return static_cast<uint32_t>(m_bytes.size()); }
    // Returns the offset of the new word. The value is copied in the byte order of the host.
    uint32_t Word(uint32_t value) {
        const uint32_t at = Here();
        m_bytes.resize(at + 4);
        std::memcpy(m_bytes.data() + at, &value, 4);
        return at;
    }
    uint32_t Words(std::initializer_list<int32_t> values) {
        const uint32_t at = Here();
        for (int32_t value : values)
            Word(static_cast<uint32_t>(value));
        return at;
    }
    uint32_t Float(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return Word(bits);
    }
    // Pads with zeros to a multiple of four, as Text does. Every append leaves the block at a
    // whole word, so the next word starts on one too.
    uint32_t Bytes(std::initializer_list<uint8_t> bytes) {
        const uint32_t at = Here();
        m_bytes.insert(m_bytes.end(), bytes);
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
        return at;
    }
    // Returns the offset of the first character, which is what a record's name word holds. The
    // closing zero is added before the padding.
    uint32_t Text(const std::string& text) {
        const uint32_t at = Here();
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
        return at;
    }
    void Patch(uint32_t at, uint32_t value) { std::memcpy(m_bytes.data() + at, &value, 4); }
    // A 22-byte page entry of the given size.
    uint32_t PageEntry(int16_t w, int16_t h) {
        // Eleven 16-bit fields take 22 bytes; the resize to 24 adds two zero bytes so that the
        // next word stays aligned.
        const uint32_t at = Here();
        const int16_t fields[11] = {0, 0, w, h, 0, 0, w, h, w, h, 0};
        m_bytes.resize(at + 24);
        std::memcpy(m_bytes.data() + at, fields, sizeof fields);
        return at;
    }
    // Appending may move the storage, so a cursor made from this is good only until the block next
    // grows.
    std::vector<uint8_t>& Data() { return m_bytes; }

private:
    // Starts with one zero word, so nothing appended ever gets offset 0, which the chunk and the
    // records use for "none".
    std::vector<uint8_t> m_bytes = std::vector<uint8_t>(4, 0);
};

// The 60-byte header: 8 x 4 frames, box 0..7 x 0..3, origin (1, 2).
uint32_t Header(Block& block, uint32_t name, int32_t count) {
    // Of the box, right (7) comes before bottom (3). The last word steers what follows: a positive
    // value is the frame count, 0 means that the count is the next word, and -1 announces an
    // extended header with a version.
    return block.Words({static_cast<int32_t>(name), 8, 4, 0, 7, 3, 0, 1, 0, 1, 0, 1, 1, 2, count});
}

class SpriteChunkTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        InitSprites();
    }
    // Runs before the fixture's members are destroyed, so sprites read from m_block are gone while
    // its bytes still exist.
    void TearDown() override { FreeAllSprites(); }

    // Reads a chunk of the records (0 for an empty slot); *what on failure.
    bool Load(std::initializer_list<uint32_t> records, const char** what = nullptr) {
        // The chunk is a count followed by one word for each record, so {record, 0} makes 12
        // bytes. The words are offsets into m_block, which is why the reader gets two cursors: one
        // over the list and one over the data.
        m_chunk.clear();
        const auto count = static_cast<uint32_t>(records.size());
        m_chunk.resize(4 + records.size() * 4);
        std::memcpy(m_chunk.data(), &count, 4);
        uint32_t i = 0;
        for (uint32_t record : records)
            std::memcpy(m_chunk.data() + 4 + 4 * i++, &record, 4);
        GameDataCursor body(m_chunk.data(), m_chunk.size());
        GameDataCursor data(m_block.Data().data(), m_block.Data().size());
        // Gives the reader a place for its message when the caller does not want it.
        const char* ignored = nullptr;
        return LoadSpriteChunk(body, data, what != nullptr ? what : &ignored);
    }

    // A plain record: header count word `count`, frames listed after it (or
    // after a count word when count is 0), then the masks.
    uint32_t Plain(const char* name, int32_t count, int32_t frames, int32_t masks) {
        // The name and the page entries go in first, because everything from the header on must be
        // contiguous: the reader carries on from the header into the frame offsets and the masks.
        const uint32_t text = m_block.Text(name);
        std::vector<uint32_t> entries;
        for (int32_t i = 0; i < frames; ++i)
            entries.push_back(m_block.PageEntry(8, 4));
        const uint32_t record = Header(m_block, text, count);
        if (count == 0) m_block.Word(static_cast<uint32_t>(frames));
        for (uint32_t entry : entries)
            m_block.Word(entry);
        m_block.Word(static_cast<uint32_t>(masks));
        // 4 rows of 1 byte each; mask i has rows of value i + 1.
        for (int32_t i = 0; i < masks; ++i) {
            // The header's box is 8 x 4, so one mask is 4 bytes. That is a whole word, so Bytes
            // adds no padding and the masks lie back to back.
            const auto v = static_cast<uint8_t>(i + 1);
            m_block.Bytes({v, v, v, v});
        }
        return record;
    }

    Block m_block;
    std::vector<uint8_t> m_chunk;
};

TEST_F(SpriteChunkTest, TheTableAndItsNames) {
    const uint32_t record = Plain("spr_player", 2, 2, 0);
    // The 0 makes an empty slot: it keeps its place in the table but is not counted, and it looks
    // the same as an index out of range.
    ASSERT_TRUE(Load({record, 0}));
    EXPECT_EQ(CountSprites(), 1);
    EXPECT_STREQ(GetSpriteName(0), "spr_player");
    EXPECT_STREQ(GetSpriteName(1), "<undefined>");
    EXPECT_STREQ(GetSpriteName(-1), "<undefined>");
    EXPECT_EQ(LookupSprite(1), nullptr);
    EXPECT_FALSE(IsSpriteIndexValid(1));
    EXPECT_TRUE(IsSpriteIndexValid(0));
    EXPECT_EQ(FindSpriteByName("spr_player"), 0);
    EXPECT_EQ(FindSpriteByName("spr_enemy"), -1);
    std::vector<int32_t> indices;
    CollectSpriteIndices(&indices);
    EXPECT_EQ(indices, std::vector<int32_t>{0});

    const CSprite* sprite = LookupSprite(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->num_subimages, 2);
    EXPECT_EQ(sprite->width, 8);
    EXPECT_EQ(sprite->bbox_right, 7.0f);
    EXPECT_EQ(sprite->bbox_bottom, 3.0f);
    EXPECT_EQ(sprite->xoffset, 1);
    EXPECT_EQ(sprite->yoffset, 2);
    EXPECT_TRUE(sprite->from_game_data);
    EXPECT_FALSE(sprite->owns_entries);
    EXPECT_STREQ(sprite->name, "spr_player");
    int32_t texture = 0;
    ASSERT_NE(sprite->GetFrameEntry(-1, &texture), nullptr);
    EXPECT_EQ(sprite->GetFrameEntry(-1, &texture)->width, 8);

    // A second chunk replaces the table and its names.
    const uint32_t other = Plain("spr_other", 1, 1, 0);
    // The new sprite sits in slot 1 behind an empty slot 0, so a name lookup must return the slot
    // and not the number of the sprite among the loaded ones.
    ASSERT_TRUE(Load({0, other}));
    EXPECT_EQ(FindSpriteByName("spr_player"), -1);
    EXPECT_EQ(FindSpriteByName("spr_other"), 1);
}

TEST_F(SpriteChunkTest, ACountWordOfZeroReadsTheCountAfterTheHeader) {
    // The header says 0 and the word after it says 3.
    ASSERT_TRUE(Load({Plain("spr_a", 0, 3, 0)}));
    ASSERT_NE(LookupSprite(0), nullptr);
    EXPECT_EQ(LookupSprite(0)->num_subimages, 3);
}

TEST_F(SpriteChunkTest, SharedAndPerFrameMasks) {
    // One mask for three frames is shared by all; three masks for three frames are kept one for
    // each frame. In between, the mask bytes tell which mask was returned, as mask i is filled
    // with i + 1.
    ASSERT_TRUE(Load({Plain("spr_shared", 3, 3, 1), Plain("spr_each", 3, 3, 3)}));
    const CSprite* shared = LookupSprite(0);
    const CSprite* each = LookupSprite(1);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(each, nullptr);
    EXPECT_FALSE(shared->separate_masks);
    EXPECT_TRUE(each->separate_masks);
    for (int32_t frame : {0, 1, 2, -1})
        EXPECT_EQ(shared->GetMaskForFrame(frame)[0], 1) << frame;
    EXPECT_EQ(each->GetMaskForFrame(0)[0], 1);
    EXPECT_EQ(each->GetMaskForFrame(1)[0], 2);
    EXPECT_EQ(each->GetMaskForFrame(-1)[0], 3); // the last
    // Frame numbers wrap round the three masks: 4 becomes 1, and mask 1 holds the value 2.
    EXPECT_EQ(each->GetMaskForFrame(4)[0], 2);
}

TEST_F(SpriteChunkTest, ExtendedHeaders) {
    // Version 1: no sequence or nine-slice offsets; the speed and its type.
    const uint32_t name1 = m_block.Text("spr_v1");
    const uint32_t entry = m_block.PageEntry(8, 4);
    const uint32_t v1 = Header(m_block, name1, -1);
    // After the version and the kind come the speed as a float, its type, the frame count, the one
    // frame offset and a mask count of 0.
    m_block.Words({1, kSpriteKindBitmap});
    m_block.Float(12.5f);
    m_block.Words({1, 1, static_cast<int32_t>(entry), 0});

    // Version 2 with a sequence whose origin wins: (5, 6).
    const uint32_t sequence = m_block.Words({0, 0, 0, 0, 0, 0, 5, 6, 0});
    const uint32_t name2 = m_block.Text("spr_v2");
    const uint32_t v2 = Header(m_block, name2, -1);
    // Version 2 puts the sequence offset between the speed type and the frame count. The header
    // still says (1, 2), so an origin of (5, 6) can only come from the sequence.
    m_block.Words(
        {2, kSpriteKindBitmap, 0, 0, static_cast<int32_t>(sequence), 1, static_cast<int32_t>(entry), 0});

    // Version 3 with nine-slice settings.
    const uint32_t nine = m_block.Words({3, 4, 5, 6, 1, 0, 1, 2, 1, 0});
    const uint32_t name3 = m_block.Text("spr_v3");
    const uint32_t v3 = Header(m_block, name3, -1);
    // Version 3 adds the nine-slice offset after the sequence offset, here 0 for none. The frame
    // and mask counts are both 0, and a sprite without frames is still a valid record.
    m_block.Words({3, kSpriteKindBitmap, 0, 0, 0, static_cast<int32_t>(nine), 0, 0});

    ASSERT_TRUE(Load({v1, v2, v3}));
    const CSprite* first = LookupSprite(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frame_speed, 12.5f);
    EXPECT_EQ(first->frame_type, 1);
    EXPECT_EQ(first->num_subimages, 1);
    EXPECT_EQ(first->xoffset, 1);

    const CSprite* second = LookupSprite(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->num_subimages, 1);
    EXPECT_EQ(second->xoffset, 5);
    EXPECT_EQ(second->yoffset, 6);
    EXPECT_EQ(second->nine_slice, nullptr);

    const CSprite* third = LookupSprite(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->num_subimages, 0);
    ASSERT_NE(third->nine_slice, nullptr);
    EXPECT_TRUE(third->HasEnabledNineSlice());
    EXPECT_EQ(third->nine_slice->left, 3);
    EXPECT_EQ(third->nine_slice->bottom, 6);
    EXPECT_EQ(third->nine_slice->tile_modes[2], 2);
}

TEST_F(SpriteChunkTest, MalformedRecordsFailAndEmptyTheTable) {
    // Each maker appends one broken record to the block and returns its offset. The lambdas
    // capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        uint32_t (*make)(Block&);
    };
    const Case cases[] = {
        {"record past the file", [](Block& b) { return b.Here() + 8; }},
        {"frame count past the file",
         [](Block& b) {
             const uint32_t text = b.Text("x");
             // Promises 1000 frame offsets, but the block ends right after the header.
             return Header(b, text, 1000);
         }},
        {"page entry outside the file",
         [](Block& b) {
             const uint32_t text = b.Text("x");
             const uint32_t record = Header(b, text, 1);
             b.Words({0x7FFFFFF0, 0});
             return record;
         }},
        {"masks past the file",
         [](Block& b) {
             const uint32_t text = b.Text("x");
             const uint32_t record = Header(b, text, 1);
             // One frame word, then a count of 5 masks. They would take 5 * 4 = 20 bytes, and none
             // follow.
             b.Words({0, 5});
             return record;
         }},
        {"unknown kind",
         [](Block& b) {
             const uint32_t text = b.Text("x");
             const uint32_t record = Header(b, text, -1);
             // Version 1 with a kind of 9, which the reader does not know.
             b.Words({1, 9, 0, 0});
             return record;
         }},
        {"sequence outside the file",
         [](Block& b) {
             const uint32_t text = b.Text("x");
             const uint32_t record = Header(b, text, -1);
             b.Words({2, 0, 0, 0, 0x7FFFFFF0, 0, 0});
             return record;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_block = Block();
        // The good record comes first, so the failure strikes after one sprite has been read. The
        // load must then take back that sprite and its name and not leave half a table.
        const uint32_t good = Plain("spr_good", 1, 1, 0);
        const uint32_t bad = c.make(m_block);
        const char* what = nullptr;
        EXPECT_FALSE(Load({good, bad}, &what));
        EXPECT_NE(what, nullptr);
        EXPECT_EQ(CountSprites(), 0);
        EXPECT_EQ(FindSpriteByName("spr_good"), -1);
    }
    // A count beyond the chunk.
    m_chunk = {0xFF, 0xFF, 0, 0};
    // The count reads as 65535 on a little-endian machine with no offset behind it. Load writes a
    // count that matches its list, so this chunk is built by hand.
    GameDataCursor body(m_chunk.data(), m_chunk.size());
    GameDataCursor data(m_block.Data().data(), m_block.Data().size());
    const char* what = nullptr;
    EXPECT_FALSE(LoadSpriteChunk(body, data, &what));
}

TEST_F(SpriteChunkTest, SkeletonSpritesWithoutAnAssetAreReportedAndKept) {
    const uint32_t text = m_block.Text("spr_rig");
    const uint32_t record = Header(m_block, text, -1);
    // Version 1, kind 2; no pages; skeleton version 2, 3 bytes of JSON, 2 of
    // atlas, one page record.
    m_block.Words({1, kSpriteKindSkeleton, 0, 0, 0, 2, 0, 3, 2, 1});
    // The 3 bytes of JSON and 2 of atlas run together, split only by their lengths. They are
    // padded from 5 to 8 bytes, and the page record starts on the next whole word.
    m_block.Bytes({'{', '}', ' ', 'a', 'b'});
    m_block.Words({1, 1, 0});
    testing::internal::CaptureStdout();
    const bool loaded = Load({record});
    const std::string out = testing::internal::GetCapturedStdout();
    // Checked only after the output has been taken back: a failed ASSERT returns at once and would
    // leave stdout captured. The load itself succeeds, since a skeleton that cannot be read is
    // reported and the sprite stays in the table.
    ASSERT_TRUE(loaded);
    ASSERT_NE(LookupSprite(0), nullptr);
    // The record lists no page entries; a skeleton sprite gets this fixed count instead.
    EXPECT_EQ(LookupSprite(0)->num_subimages, kSkeletonFrameCount);
    EXPECT_NE(out.find("Spine Error Detected: spr_rig - "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(77, '!') + "\n" + std::string(77, '!') + "\nSpine"), std::string::npos);
}

TEST_F(SpriteChunkTest, SkeletonSpritesReadThroughTheRuntimeOrReportItsError) {
    // The services are shared by the whole program, so they stay in force for every load below
    // until the reset at the end.
    SetSpriteDataServices(&GetSkeletonSpriteDataServices());
    const std::string atlas = "p.png\nsize: 4,4\n";
    struct Case {
        std::string json;
        bool valid;
        const char* error;
    } cases[] = {
        {R"({"bones": [{"name": "root"}]})", true, ""},
        {R"({"bones": [{"name": "root"}, {"name": "b", "parent": "zz"}]})", false,
         "Parent bone not found: zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        m_block = Block();
        const uint32_t text = m_block.Text("spr_rig");
        const uint32_t record = Header(m_block, text, -1);
        // Skeleton version 1: one page of 16 x 8.
        m_block.Words({1, kSpriteKindSkeleton, 0, 0, 0, 1, 0, static_cast<int32_t>(c.json.size()),
                       static_cast<int32_t>(atlas.size()), 0, 16, 8});
        // The lengths in the record separate the JSON from the atlas, so no zero stands between
        // them; Text closes only the joined string.
        m_block.Text(c.json + atlas);
        testing::internal::CaptureStdout();
        const bool loaded = Load({record});
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded);
        const CSprite* sprite = LookupSprite(0);
        ASSERT_NE(sprite, nullptr);
        // Both cases load and keep their sprite; only the validity of the skeleton and the printed
        // report tell them apart.
        EXPECT_EQ(GetSpriteDataServices().IsSkeletonValid(sprite->skeleton), c.valid);
        if (c.valid) {
            EXPECT_EQ(out.find("Spine Error"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(std::string("Spine Error Detected: spr_rig - ") + c.error), std::string::npos)
                << out;
            EXPECT_NE(out.find(std::string(77, '!') + "\n" + std::string(77, '!') + "\nSpine"),
                      std::string::npos);
        }
        FreeAllSprites(); // the assets go back through the runtime's services
    }
    // Comes after the last FreeAllSprites, so no asset made by these services outlives them in the
    // table, and later tests start without them.
    SetSpriteDataServices(nullptr);
}

TEST_F(SpriteChunkTest, SetEntryOwnsAndRenames) {
    // The table takes the sprite over, so the test never deletes it.
    CSprite* sprite = sprite_test::New();
    // The table is empty at this point, so setting slot 2 also has to make room for the slots
    // before it.
    Sprite_SetEntry(2, sprite, "spr_made");
    EXPECT_EQ(LookupSprite(2), sprite);
    EXPECT_EQ(sprite->index, 2);
    EXPECT_EQ(FindSpriteByName("spr_made"), 2);
    // Passing the sprite already in the slot must not free it as a replaced one. Only the name
    // changes, and the old name stops being found.
    Sprite_SetEntry(2, sprite, "spr_renamed"); // the same sprite stays
    EXPECT_EQ(LookupSprite(2), sprite);
    EXPECT_EQ(FindSpriteByName("spr_made"), -1);
    EXPECT_EQ(FindSpriteByName("spr_renamed"), 2);
    // A null sprite empties the slot and removes its name. The sprite belonged to the table, so
    // the pointer is not used after this.
    Sprite_SetEntry(2, nullptr);
    EXPECT_EQ(CountSprites(), 0);
    EXPECT_EQ(FindSpriteByName("spr_renamed"), -1);
}

} // namespace
