// Precise collision against masks made from small test bitmaps: sprite pairs
// that overlap only on clear bits, each shape against a mask with hit, miss
// and edge cases, scaled, mirrored and rotated instances, the compatibility
// convention, and tiles against shapes and instances.
#include "../helpers/SpriteTestSupport.h"
#include "Graphics/SpriteServices.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPreciseKind = 1;

// A sprite whose one frame's mask is drawn with '#' for solid pixels; the box
// is the whole image.
struct TestMask {
    // Rows must hold at least one string, since rows.at(0) throws on an empty list, and each later
    // row must be as long as the first, because the pixel loop indexes it without a check. The
    // offsets move the origin that Place subtracts.
    TestMask(const std::vector<std::string>& rows, int32_t xoffset = 0, int32_t yoffset = 0)
        : sprite(*sprite_test::New({.collisionKind = kPreciseKind})) {
        const int32_t width = static_cast<int32_t>(rows.at(0).size());
        const int32_t height = static_cast<int32_t>(rows.size());
        sprite.width = width;
        sprite.height = height;
        sprite.xoffset = xoffset;
        sprite.yoffset = yoffset;
        // The sprite's own box counts its last pixel in, so a 9 x 5 image gets right 8 and bottom
        // 4. Place, in contrast, builds boxes that end one past the last pixel.
        sprite.bbox_right = static_cast<float>(width - 1);
        sprite.bbox_bottom = static_cast<float>(height - 1);
        // Rows are padded to whole bytes: 8 columns take 1 byte, 9 columns take 2, so a 9 x 5 mask
        // has 10 bytes.
        const int32_t stride = (width + 7) / 8;
        bits.assign(static_cast<size_t>(stride * height), 0);
        // The leftmost pixel of a byte is its highest bit. Pixel (8, 1) of a 9-wide mask goes to
        // byte 1 * 2 + 8 / 8 = 3 as 0x80. The block starts zeroed, so clear pixels need no write.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#')
                    bits[static_cast<size_t>(y * stride + x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
        sprite_test::GiveMask(sprite, bits.data(), static_cast<int32_t>(bits.size()));
    }
    // The destructor may delete the referenced sprite, so a copy sharing that reference would
    // delete it a second time.
    TestMask(const TestMask&) = delete;
    TestMask& operator=(const TestMask&) = delete;
    // The sprite table owns an entered sprite.
    ~TestMask() {
        // A mask local to a test is not entered in the sprite table and frees its sprite here. For
        // an entered one a delete here would free the table's sprite.
        if (!entered) delete &sprite;
    }
    CSprite& sprite;
    // The same bits that were handed to the sprite, kept so that the tile tests can pass them
    // straight into a Tile.
    std::vector<uint8_t> bits;
    // Set by SetUp right after Sprite_SetEntry; from then on the destructor leaves the sprite
    // alone.
    bool entered = false;
};

// 9 x 5: the last column sits in the second byte of each row.
const std::vector<std::string> kScatter = {
    "#........", //
    "........#", //
    "....#....", //
    ".........", //
    "#.......#", //
};

// Solid on the left half, and its twin solid on the right half.
const std::vector<std::string> kLeftHalf = {"####....", "####....", "####....", "####...."};
// Laid over kLeftHalf at the same position, the two share a box but no solid pixel, so a box test
// alone would report a hit where the masks have none.
const std::vector<std::string> kRightHalf = {"....####", "....####", "....####", "....####"};

// With 70 columns a row takes 9 bytes, and the solid pixel (69, 69) falls into byte 69 * 9 + 8 =
// 629, the last of the 630. A search that stops short in either direction misses it.
std::vector<std::string> FarRows() {
    std::vector<std::string> rows(70, std::string(70, '.'));
    rows.back().back() = '#';
    return rows;
}

// Tests reach the collision code by two ways. Make builds real instances, whose boxes the engine
// works out, for Collision_Instance and CInstance::CollidePoint; Place builds a placement by hand
// for direct calls through Precise(), where the test controls the box and the convention.
class PreciseCollisionTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        // Index 0 is the object Make creates its instances from, so the record has to exist before
        // the first Make.
        CreateObjectResource(0, "obj_mask", -1);
        Room_SetCurrent(true);
        for (TestMask* mask : {&m_scatter, &m_left, &m_right, &m_far, &m_dot, &m_tileSet}) {
            // The table index is the size of m_entries before the push, so a mask's position in
            // m_entries equals its sprite index. IndexOf depends on this, and the push must
            // therefore follow the entry.
            Sprite_SetEntry(static_cast<int32_t>(m_entries.size()), &mask->sprite);
            mask->entered = true;
            m_entries.push_back(mask);
        }
        SetPreciseCollision(&GetSpriteMaskCollision());
    }
    void TearDown() override {
        // The mode is a global that some tests leave switched on, for instance after a loop ending
        // with true, so it is put back for the next test.
        CollisionCompatibilityMode = false;
        SetSpriteServices(nullptr);
        SetPreciseCollision(nullptr);
        // Instances go before the object table because they refer to their object records. The
        // fixture's masks are destroyed after TearDown, so their bit vectors are still alive
        // during these calls.
        DestroyAllInstances();
        FreeObjectTable();
        InitSprites();
        Room_SetCurrent(false);
    }

    // Compares addresses, not contents. A TestMask made inside a test is not in m_entries and
    // gives -1, so such masks are used through Place rather than Make.
    int32_t IndexOf(const TestMask& mask) const {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i] == &mask) return static_cast<int32_t>(i);
        return -1;
    }

    CInstance* Make(const TestMask& mask, float x, float y, float xscale = 1.0f, float yscale = 1.0f,
                    float angle = 0.0f) {
        CInstance* instance = CreateInstance(0);
        instance->sprite_index = IndexOf(mask);
        // With no mask sprite of its own the instance collides with the mask of its sprite_index.
        instance->mask_index = -1;
        instance->x = x;
        instance->y = y;
        instance->image_xscale = xscale;
        instance->image_yscale = yscale;
        instance->image_angle = angle;
        // The fields above are written directly, which does not by itself renew the cached box.
        // Tests that move an instance afterwards have to make this call again.
        instance->MarkBBoxDirty();
        return instance;
    }

    // The placement of the mask at (x, y) with its float box.
    static SpritePlacement Place(const TestMask& mask, float x, float y, float xscale = 1.0f,
                                 float yscale = 1.0f, float angle = 0.0f) {
        // A negative scale puts the far edge on the other side of the origin: a 1-pixel dot at x =
        // 15 with xscale -1 has left 15 and right 14, and the min and max below turn that into the
        // box 14..15. The angle is not applied to the box, so cases that need a turned box assign
        // their own.
        const float left = x - static_cast<float>(mask.sprite.xoffset) * xscale;
        const float top = y - static_cast<float>(mask.sprite.yoffset) * yscale;
        const float right = left + static_cast<float>(mask.sprite.width) * xscale;
        const float bottom = top + static_cast<float>(mask.sprite.height) * yscale;
        return SpritePlacement{&mask.sprite,
                               0,
                               CollisionRect{std::min(left, right), std::min(top, bottom),
                                             std::max(left, right), std::max(top, bottom)},
                               x,
                               y,
                               xscale,
                               yscale,
                               angle};
    }

    // Gives the implementation that SetUp installed, so the direct calls run the same code as the
    // instance tests.
    IPreciseCollision& Precise() { return GetPreciseCollision(); }

    TestMask m_scatter{kScatter};
    TestMask m_left{kLeftHalf};
    TestMask m_right{kRightHalf};
    // 70 x 70 with its one solid pixel in the last column and row (past the
    // first block of rows the sprite tests look ahead).
    TestMask m_far{FarRows()};
    // A one-pixel probe: placed on a mask without scale, it asks about a single mask pixel.
    TestMask m_dot{{"#"}};
    // A tile set image of 8 x 8 whose two left columns are solid.
    TestMask m_tileSet{std::vector<std::string>(8, "##......")};
    // Position in this list is the sprite table index. The pointers refer to the members above.
    std::vector<TestMask*> m_entries;
};

// The pairs are tested in both argument orders, since the answer must not depend on which instance
// asks.
TEST_F(PreciseCollisionTest, MasksMeetingOnlyOnClearBitsDoNotCollideUntilOnePixelMoves) {
    for (const bool compat : {false, true}) {
        SCOPED_TRACE(compat ? "compatibility" : "float");
        CollisionCompatibilityMode = compat;
        // The boxes coincide; left's solid half lies on right's clear half.
        CInstance* left = Make(m_left, 10, 10);
        // Left's solid columns are 10..13 and right's are 14..17. After the move to x = 9 right's
        // cover 13..16, so column 13 is the one they share.
        CInstance* right = Make(m_right, 10, 10);
        EXPECT_FALSE(Collision_Instance(left, right, true));
        EXPECT_FALSE(Collision_Instance(right, left, true));
        // One pixel to the left: right's first solid column meets left's last.
        right->x = 9;
        right->MarkBBoxDirty();
        EXPECT_TRUE(Collision_Instance(left, right, true));
        EXPECT_TRUE(Collision_Instance(right, left, true));
        // Clears this mode's pair, so the second pass starts with fresh instances whose boxes come
        // from the new mode.
        DestroyAllInstances();
    }
}

TEST_F(PreciseCollisionTest, BitsOnTheLastColumnAndBeyondTheFirstRowBlockAreFound) {
    for (const bool compat : {false, true}) {
        SCOPED_TRACE(compat ? "compatibility" : "float");
        CollisionCompatibilityMode = compat;
        CInstance* far = Make(m_far, 0, 0);
        // The dot starts on (68, 69), inside the far mask's box but on the clear neighbour of its
        // solid pixel, so the first answer must come from the bits and not from the boxes.
        CInstance* dot = Make(m_dot, 68, 69);
        EXPECT_FALSE(Collision_Instance(far, dot, true));
        dot->x = 69;
        dot->MarkBBoxDirty();
        EXPECT_TRUE(Collision_Instance(far, dot, true));
        EXPECT_TRUE(Collision_Instance(dot, far, true));
        DestroyAllInstances();
    }
}

TEST_F(PreciseCollisionTest, SpritePairsScaledMirroredAndRotated) {
    struct Case {
        const char* name;
        bool compat;
        // Place maps the dot at (x, y) to mask pixel (x - 10, y - 20): (14, 22) asks for (4, 2).
        // With xscale 3 the dot at x = 15 covers 15..18, which is columns 5, 6 and 7.
        float x, y, xscale, yscale, angle; // the dot's
        bool want;
    };
    // The scatter mask at (10, 20): solid pixels (0, 0), (8, 1), (4, 2),
    // (0, 4) and (8, 4).
    const Case cases[] = {
        {"on (4, 2)", false, 14, 22, 1, 1, 0, true},
        {"on the clear (3, 2)", false, 13, 22, 1, 1, 0, false},
        {"on (8, 1), the last column", false, 18, 21, 1, 1, 0, true},
        {"scaled to cover (5..7, 2)", false, 15, 22, 3, 1, 0, false},
        {"scaled to cover (3..5, 2)", false, 13, 22, 3, 1, 0, true},
        {"mirrored onto (4, 2)", false, 15, 22, -1, 1, 0, true},
        {"mirrored onto (3, 2)", false, 14, 22, -1, 1, 0, false},
        {"zero scale", false, 14, 22, 0, 1, 0, false},
        {"rotated by less than the epsilon", false, 14, 22, 1, 1, 0.000001f, true},
        {"compatibility, on (4, 2)", true, 14, 22, 1, 1, 0, true},
        {"compatibility, on (3, 2)", true, 13, 22, 1, 1, 0, false},
        {"compatibility, rounded onto (4, 2)", true, 13.6f, 21.6f, 1, 1, 0, true},
        {"compatibility, mirrored about x - 1 onto (4, 2)", true, 15, 22, -1, 1, 0, true},
        {"compatibility, mirrored about x - 1 onto (5, 2)", true, 16, 22, -1, 1, 0, false},
        {"compatibility, zero scale", true, 14, 22, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The compatibility rows use whole pixels: (13.6, 21.6) rounds to (14, 22), which is (4,
        // 2). A zero scale leaves a box without width, and that must miss in both conventions.
        EXPECT_EQ(Precise().CollideSprite(Place(m_dot, c.x, c.y, c.xscale, c.yscale, c.angle),
                                          Place(m_scatter, 10, 20), c.compat),
                  c.want);
        // The same pair with the arguments exchanged must give the same answer, which exercises
        // scale and mirroring on either side of the call.
        EXPECT_EQ(Precise().CollideSprite(Place(m_scatter, 10, 20),
                                          Place(m_dot, c.x, c.y, c.xscale, c.yscale, c.angle), c.compat),
                  c.want);
    }
}

TEST_F(PreciseCollisionTest, RotatedInstancesAreSampledThroughTheInverseTransform) {
    // Turned by 90 degrees (counter-clockwise on screen), image pixel (u, v)
    // lies at (x + v, y - u - 1): (8, 1) at (11, 11), (4, 2) at (12, 15).
    CInstance* turned = Make(m_scatter, 10, 20, 1, 1, 90);
    CInstance* dot = Make(m_dot, 11, 11);
    EXPECT_TRUE(Collision_Instance(turned, dot, true));
    // By the mapping above, (11, 12) is image pixel u = 20 - 12 - 1 = 7, v = 1, the clear
    // neighbour of (8, 1).
    dot->y = 12;
    dot->MarkBBoxDirty();
    EXPECT_FALSE(Collision_Instance(turned, dot, true));
    dot->x = 12;
    dot->y = 15;
    dot->MarkBBoxDirty();
    EXPECT_TRUE(Collision_Instance(turned, dot, true));
    EXPECT_TRUE(turned->CollidePoint(12.5f, 15.5f, true));
    // The point (12.5, 14.5) falls into image pixel (5, 2), one past the solid (4, 2) that the
    // line before finds.
    EXPECT_FALSE(turned->CollidePoint(12.5f, 14.5f, true));
}

TEST_F(PreciseCollisionTest, PointsAgainstAMask) {
    struct Case {
        const char* name;
        bool compat;
        // In the float convention a pixel owns its left and top edge but not its right and bottom
        // one: x = 18.9 is still column 8, while x = 19 would be column 9 and is outside.
        float px, py;
        float xscale, angle;
        bool want;
    };
    // The scatter mask at (10, 20).
    const Case cases[] = {
        {"inside (0, 0)", false, 10.5f, 20.5f, 1, 0, true},
        {"on the corner of (0, 0)", false, 10, 20, 1, 0, true},
        {"on the clear (1, 0)", false, 11, 20, 1, 0, false},
        {"on (8, 1), the last column", false, 18.9f, 21.2f, 1, 0, true},
        {"just past the last column", false, 19, 21, 1, 0, false},
        {"just before the first column", false, 9.99f, 20, 1, 0, false},
        {"on (4, 2)", false, 14.5f, 22.5f, 1, 0, true},
        {"scaled 2: (8, 1) at 26..28", false, 27, 21.5f, 2, 0, true},
        {"scaled 2: (7, 1)", false, 25.9f, 21.5f, 2, 0, false},
        {"mirrored: (8, 1) at 1..2", false, 1.5f, 21.5f, -1, 0, true},
        {"mirrored: (0, 0) at 9..10", false, 9.5f, 20.5f, -1, 0, true},
        {"mirrored: nothing at 10..11", false, 10.5f, 20.5f, -1, 0, false},
        {"rotated 90: (8, 1)", false, 11.5f, 11.5f, 1, 90, true},
        {"rotated 90: (7, 1)", false, 11.5f, 12.5f, 1, 90, false},
        {"compatibility: (4, 2)", true, 14, 22, 1, 0, true},
        {"compatibility: (0, 0)", true, 10, 20, 1, 0, true},
        {"compatibility: (8, 1)", true, 18, 21, 1, 0, true},
        {"compatibility: past the last column", true, 19, 21, 1, 0, false},
        {"compatibility: the clear (3, 2)", true, 13, 22, 1, 0, false},
    };
    // The test undoes the scale before it picks a column. At scale 2, x = 25.9 gives 15.9 / 2 =
    // 7.95, column 7 and clear, while 27 gives 8.5, column 8. Mirrored, 1.5 gives 10 - 1.5 = 8.5,
    // column 8, and 10.5 gives a negative column, which is outside.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Place leaves the box unturned for the 90 degree rows, so (11.5, 11.5) lies outside it
        // and a hit is still expected: the float point test has to go by the transform.
        EXPECT_EQ(
            Precise().CollidePoint(Place(m_scatter, 10, 20, c.xscale, 1, c.angle), c.px, c.py, c.compat),
            c.want);
    }
}

TEST_F(PreciseCollisionTest, SegmentsAgainstAMask) {
    struct Case {
        const char* name;
        bool compat;
        // The float rows run through pixel centres, such as y = 22.5 for row 2, while the
        // compatibility rows name whole pixels, such as y = 22.
        float x1, y1, x2, y2;
        bool want;
    };
    // The clear float diagonal from (11, 20) to (14, 23) passes (1, 0), (2, 1) and (3, 2), just
    // beside the solid (4, 2). The compatibility one from (12, 20) passes (2, 0) and (3, 1) and
    // then meets (4, 2).
    const Case cases[] = {
        {"across row 2", false, 0, 22.5f, 30, 22.5f, true},
        {"across the clear row 3", false, 0, 23.5f, 30, 23.5f, false},
        {"reversed across row 2", false, 30, 22.5f, 0, 22.5f, true},
        {"down column 8", false, 18.5f, 0, 18.5f, 40, true},
        {"down the clear column 7", false, 17.5f, 0, 17.5f, 40, false},
        {"a point on (4, 2)", false, 14.5f, 22.5f, 14.5f, 22.5f, true},
        {"a point on the clear (3, 2)", false, 13.5f, 22.5f, 13.5f, 22.5f, false},
        {"diagonal through (0, 0) and on", false, 10, 20, 14, 24, true},
        {"diagonal through clear pixels", false, 11, 20, 14, 23, false},
        {"compatibility: across row 2", true, 0, 22, 30, 22, true},
        {"compatibility: across row 3", true, 0, 23, 30, 23, false},
        {"compatibility: down column 8", true, 18, 0, 18, 40, true},
        {"compatibility: down column 7", true, 17, 0, 17, 40, false},
        {"compatibility: diagonal onto (4, 2)", true, 12, 20, 16, 24, true},
        {"compatibility: diagonal over clear pixels", true, 11, 20, 14, 23, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpritePlacement placed = Place(m_scatter, 10, 20);
        // Boxes in the compatibility convention include their last pixel, so the 9 x 5 mask at
        // (10, 20) ends at 18 and 24 instead of the 19 and 25 that Place computes.
        if (c.compat) placed.box = CollisionRect{10, 20, 18, 24};
        EXPECT_EQ(Precise().CollideLine(placed, c.x1, c.y1, c.x2, c.y2, c.compat), c.want);
    }
}

TEST_F(PreciseCollisionTest, RectanglesAgainstAMask) {
    struct Case {
        const char* name;
        bool compat;
        CollisionRect rect;
        float angle;
        bool want;
    };
    // A float rectangle hits when it contains the centre of a solid pixel, ends included. The
    // centre of (4, 2) is (14.5, 22.5), so a rectangle shrunk to that point hits, and one starting
    // at x = 14.6 misses although it overlaps the pixel.
    const Case cases[] = {
        {"around the centre of (4, 2)", false, {14.2f, 22.2f, 14.8f, 22.8f}, 0, true},
        {"the centre of (4, 2) only, ends included", false, {14.5f, 22.5f, 14.5f, 22.5f}, 0, true},
        {"short of the centre of (4, 2)", false, {14.6f, 22, 15, 23}, 0, false},
        {"the clear block (1..3, 0..2)", false, {11, 20, 14, 23}, 0, false},
        {"row 3 only", false, {10, 23, 19, 24}, 0, false},
        {"the whole sprite", false, {0, 0, 100, 100}, 0, true},
        {"rotated 90: (4, 2) at 12..13 x 15..16", false, {12, 15, 13, 16}, 90, true},
        {"rotated 90: clear at 12..13 x 14..15", false, {12, 14, 13, 15}, 90, false},
        {"compatibility: (4, 2)", true, {14, 22, 14, 22}, 0, true},
        {"compatibility: (1..3, 0..2)", true, {11, 20, 13, 22}, 0, false},
        {"compatibility: (8, 4), the corner", true, {18, 24, 30, 30}, 0, true},
        {"compatibility: row 3", true, {10, 23, 18, 23}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpritePlacement placed = Place(m_scatter, 10, 20, 1, 1, c.angle);
        // Turned by 90 degrees the mask's 5 rows run across and its 9 columns run upwards from the
        // origin: x from 10 to 15, y from 20 - 9 = 11 to 20. Place does not turn the box, so it is
        // given here.
        if (c.angle == 90) placed.box = CollisionRect{10, 11, 15, 20};
        // The rectangles of these rows include their ends too: {14, 22, 14, 22} is the single
        // pixel (4, 2), and {18, 24, 30, 30} shares just the corner pixel (8, 4) with the mask.
        if (c.compat) placed.box = CollisionRect{10, 20, 18, 24};
        EXPECT_EQ(Precise().CollideRectangle(placed, c.rect, c.compat), c.want);
    }
}

TEST_F(PreciseCollisionTest, EllipsesAgainstAMask) {
    struct Case {
        const char* name;
        CollisionRect rect;
        float xscale;
        bool want;
    };
    // The corner case has centre (17, 23) and radius 1. Solid (8, 4) begins at (18, 24), the
    // rectangle's corner, at a squared distance of 1 + 1 = 2 from the centre, so the ellipse does
    // not reach it and a plain rectangle test would not be enough.
    const Case cases[] = {
        {"centred on (4, 2)", {13, 21, 15, 23}, 1, true},
        {"reaching (8, 1) with its top", {16, 20, 20, 24}, 1, true},
        {"centred on (0, 0) beyond the corner", {8, 18, 12, 22}, 1, true},
        {"over clear pixels", {11, 23, 13, 25}, 1, false},
        {"with the solid (8, 4) only in its rectangle's corner", {16, 22, 18, 24}, 1, false},
        {"scaled 2: (4, 2) at 18..20", {18, 21, 20, 23}, 2, true},
        {"scaled 2: clear at 12..14", {12, 21, 14, 23}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Precise().CollideEllipse(Place(m_scatter, 10, 20, c.xscale), c.rect), c.want);
    }
}

TEST_F(PreciseCollisionTest, AMissingMaskIsSolidAndMissingSpritesOrFramesNeverHit) {
    // The rows are clear on purpose: if the mask were still read, the queries below would miss, so
    // their hits show that a sprite without a mask counts as solid.
    TestMask plain{{"...."}};
    plain.sprite.collision_kind = kPreciseKind;
    plain.sprite.FreeMasks(); // no mask
    const SpritePlacement placed = Place(plain, 0, 0);
    EXPECT_TRUE(Precise().CollidePoint(placed, 2, 0.5f, false));
    EXPECT_TRUE(Precise().CollideLine(placed, 0, 0.5f, 4, 0.5f, false));
    EXPECT_TRUE(Precise().CollideRectangle(placed, CollisionRect{1, 0, 2, 1}, false));
    EXPECT_TRUE(Precise().CollideEllipse(placed, CollisionRect{0, 0, 2, 2}));
    // Sprite pairs still need a sample inside both boxes.
    EXPECT_TRUE(Precise().CollideSprite(placed, Place(plain, 3, 0), false));
    // The boxes 0..4 and 3.6..7.6 overlap in 3.6..4, which holds no pixel centre: 3.5 lies before
    // it and 4.5 after it. At x = 3 the overlap contains 3.5 and the pair hits.
    EXPECT_FALSE(Precise().CollideSprite(placed, Place(plain, 3.6f, 0), false));

    SpritePlacement none = placed;
    // A null sprite must be tolerated on either side of the call, and in both conventions.
    none.sprite = nullptr;
    EXPECT_FALSE(Precise().CollideSprite(placed, none, false));
    EXPECT_FALSE(Precise().CollideSprite(none, placed, true));
    // Having no frame differs from having no mask: there is nothing to be solid, so even a point
    // on a formerly solid pixel misses. The fixture is built anew for each test, so the change
    // stays in this one.
    m_scatter.sprite.num_subimages = 0;
    const SpritePlacement frameless = Place(m_scatter, 10, 20);
    EXPECT_FALSE(Precise().CollidePoint(frameless, 10.5f, 20.5f, false));
    EXPECT_FALSE(Precise().CollideRectangle(frameless, CollisionRect{0, 0, 100, 100}, true));
    EXPECT_FALSE(Precise().CollideSprite(frameless, Place(m_dot, 10, 20), true));
}

// A sprite box may hold any float a script gives: one wider than the int
// range is sampled without overflow (without a mask it is solid).
TEST_F(PreciseCollisionTest, BoxesWiderThanTheIntRangeAreSampledWithoutOverflow) {
    struct Case {
        const char* name;
        float left, top, right, bottom;
    } cases[] = {
        {"wide", -3e9f, 0, 3e9f, 0},
        {"wide and tall", -3e9f, -3e9f, 3e9f, 3e9f},
    };
    for (const Case& c : cases) {
        TestMask plain{{"...."}};
        // The mask goes before the box is widened, so no 4 x 1 bit block stays attached to a box
        // billions of pixels wide.
        plain.sprite.FreeMasks();
        plain.sprite.bbox_left = c.left;
        plain.sprite.bbox_top = c.top;
        plain.sprite.bbox_right = c.right;
        plain.sprite.bbox_bottom = c.bottom;
        // Place takes its box from width and height, so the placement stays 4 x 1 and the huge
        // values reach the code through the sprite's bbox fields alone. 3e9 is already beyond the
        // largest int32_t, 2147483647.
        EXPECT_TRUE(Precise().CollidePoint(Place(plain, 0, 0), 2, 0.5f, false)) << c.name;
    }
}

// A box with fractional sides spans one more whole pixel than its mask has
// columns or rows for (the mask holds trunc(right - left + 1) of them). That
// pixel is outside the mask for every reader, even where the mask block ends
// right after the last row (here the mask lies in a block of its own size).
TEST_F(PreciseCollisionTest, MaskReadsOfFractionalBoxesStayInsideTheMask) {
    // First box: trunc(8 - 0.5 + 1) = 8 columns, 0 to 7, in one byte per row, while the box still
    // reaches pixel 8. Second box: trunc(2 - 0.5 + 1) = 2 rows, 0 and 1, while the box still
    // reaches row 2.
    struct Box {
        const char* name;
        float left, top, right, bottom;
        int32_t lastX, lastY;   // the mask's last pixel
        int32_t extraX, extraY; // the pixel past it that the box still reaches
    } boxes[] = {
        {"left at a half pixel: 8 columns in one byte", 0.5f, 0, 8, 0, 7, 0, 8, 0},
        {"top at a half pixel: 2 rows", 0, 0.5f, 7, 2, 3, 1, 3, 2},
    };
    using Query = bool (*)(IPreciseCollision&, const CSprite&, const uint8_t*, int32_t, int32_t);
    // Each reader asks the same question, whether mask pixel (x, y) is solid, through a different
    // entry point. The lambdas capture nothing, so they convert to the plain function pointer type
    // and share one signature, with unused parameters left unnamed.
    struct Reader {
        const char* name;
        Query hit;
    } readers[] = {
        {"sprite mask bit", [](IPreciseCollision&, const CSprite& sprite, const uint8_t* bits, int32_t x,
                               int32_t y) { return sprite.TestMaskBit(x, y, bits); }},
        {"point",
         [](IPreciseCollision& precise, const CSprite& sprite, const uint8_t*, int32_t x, int32_t y) {
             // The placement box spans the full 9 x 3 image, so it admits the extra pixels (8, 0)
             // and (3, 2). A miss there can come only from the mask's own bounds.
             const SpritePlacement self{&sprite, 0, CollisionRect{0, 0, 9, 3}, 0, 0, 1, 1, 0};
             return precise.CollidePoint(self, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
                                         false);
         }},
        {"solid one-pixel sprite",
         [](IPreciseCollision& precise, const CSprite& sprite, const uint8_t*, int32_t x, int32_t y) {
             const SpritePlacement self{&sprite, 0, CollisionRect{0, 0, 9, 3}, 0, 0, 1, 1, 0};
             CSprite& dot = *sprite_test::New({.collisionKind = kPreciseKind});
             dot.width = dot.height = 1;
             const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
             // The dot's box is exactly pixel (x, y), so the one sample the two boxes share is
             // that pixel's centre.
             const SpritePlacement other{&dot, 0, CollisionRect{fx, fy, fx + 1, fy + 1}, fx, fy, 1, 1, 0};
             const bool hit = precise.CollideSprite(self, other, false);
             delete &dot;
             return hit;
         }},
        {"tile mask bit",
         [](IPreciseCollision& precise, const CSprite& sprite, const uint8_t* bits, int32_t x, int32_t y) {
             // The room and texture quads are the same, so a room point maps to the mask pixel of
             // the same coordinates.
             const IPreciseCollision::Tile tile{OrientedBox::FromRectangle(0, 0, 9, 3),
                                                OrientedBox::FromRectangle(0, 0, 9, 3), &sprite, bits};
             return precise.TileMaskBit(tile, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
         }},
    };
    for (const Box& b : boxes) {
        CSprite& sprite = *sprite_test::New({.collisionKind = kPreciseKind});
        sprite.width = 9;
        sprite.height = 3;
        sprite.bbox_left = b.left;
        sprite.bbox_top = b.top;
        sprite.bbox_right = b.right;
        sprite.bbox_bottom = b.bottom;
        // A solid mask in a block of exactly the mask's size.
        std::vector<uint8_t> bits(static_cast<size_t>(sprite.MaskRowBytes()) * sprite.MaskRows(), 0xFF);
        // The sprite borrows the vector's storage. Its bits are all set, so a miss on the extra
        // pixel cannot come from a clear bit, and the block has no spare bytes behind the last
        // row.
        sprite.data_masks = bits.data();
        sprite.data_mask_count = 1;
        for (const Reader& r : readers) {
            SCOPED_TRACE(std::string(b.name) + ", " + r.name);
            EXPECT_TRUE(r.hit(Precise(), sprite, bits.data(), b.lastX, b.lastY)) << "the mask's last pixel";
            EXPECT_FALSE(r.hit(Precise(), sprite, bits.data(), b.extraX, b.extraY))
                << "the pixel past the mask";
        }
        // The vector owns the block, so the sprite is detached from it before it is deleted.
        sprite.data_masks = nullptr;
        delete &sprite;
    }
}

// The tile set image (two solid columns on the left) drawn at
// (100, 100)-(108, 108), as it is and mirrored.
OrientedBox TileRoom() {
    return OrientedBox::FromRectangle(100, 100, 108, 108);
}
// Corners are paired with those of TileRoom in order, starting at the top left and going
// clockwise. Mirrored, the room's left edge takes texture x = 8 and its right edge x = 0, so room
// x maps to 8 - (x - 100) and the solid columns appear at 106..108.
OrientedBox TileTexture(bool mirrored) {
    return mirrored ? OrientedBox{{{8, 0}, {0, 0}, {0, 8}, {8, 8}}} : OrientedBox::FromRectangle(0, 0, 8, 8);
}

TEST_F(PreciseCollisionTest, TilesAgainstShapes) {
    enum Shape { kRectangle, kEllipse, kLine };
    struct Case {
        const char* name;
        Shape shape;
        bool mirrored;
        // Bounds for the rectangle and the ellipse, the two end points for the line.
        float x1, y1, x2, y2;
        bool want;
    };
    // The edge rows follow from the mapping: room x = 100 is texture 0, a solid column, so a line
    // ending there hits. Room x = 108 is texture 8, past the image, and misses, but mirrored it is
    // texture 0 and hits.
    const Case cases[] = {
        {"rectangle over the solid columns", kRectangle, false, 100, 100, 101.9f, 108, true},
        {"rectangle over the clear columns", kRectangle, false, 102, 100, 108, 108, false},
        {"rectangle outside the tile", kRectangle, false, 90, 90, 99, 99, false},
        {"mirrored: rectangle on the left", kRectangle, true, 100, 100, 102, 108, false},
        {"mirrored: rectangle on the right", kRectangle, true, 106.5f, 100, 108, 108, true},
        {"ellipse reaching the solid columns", kEllipse, false, 100, 100, 104, 104, true},
        {"ellipse over the clear columns", kEllipse, false, 102, 100, 108, 108, false},
        {"vertical line on the solid columns", kLine, false, 100.5f, 90, 100.5f, 120, true},
        {"vertical line on the clear columns", kLine, false, 104, 90, 104, 120, false},
        {"line ending on the tile's left edge", kLine, false, 90, 104, 100, 104, true},
        {"line starting on the tile's right edge", kLine, false, 108, 104, 120, 104, false},
        {"mirrored: line starting on the right edge", kLine, true, 108, 104, 120, 104, true},
        {"a point on the solid columns", kLine, false, 101, 101, 101, 101, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IPreciseCollision::Tile tile{TileRoom(), TileTexture(c.mirrored), &m_tileSet.sprite,
                                           m_tileSet.bits.data()};
        bool got = false;
        switch (c.shape) {
        case kRectangle:
            got = Precise().TileCollideRectangle(tile, c.x1, c.y1, c.x2, c.y2);
            break;
        case kEllipse:
            got = Precise().TileCollideEllipse(tile, c.x1, c.y1, c.x2, c.y2);
            break;
        case kLine:
            got = Precise().TileCollideLine(tile, c.x1, c.y1, c.x2, c.y2);
            break;
        }
        EXPECT_EQ(got, c.want);
    }
    // Without a tile set mask the whole quad is solid.
    const IPreciseCollision::Tile bare{TileRoom(), TileTexture(false), &m_tileSet.sprite, nullptr};
    // The same rectangle misses in the table above, where the mask's clear columns count. With
    // null mask bits it hits, and a rectangle outside the quad still misses.
    EXPECT_TRUE(Precise().TileCollideRectangle(bare, 102, 100, 108, 108));
    EXPECT_FALSE(Precise().TileCollideRectangle(bare, 90, 90, 99, 99));
}

TEST_F(PreciseCollisionTest, InstancesAgainstTiles) {
    struct Case {
        const char* name;
        bool mirrored;
        float x, y, angle;
        bool want;
    };
    // The scatter mask's (0, 0), (0, 4) and (4, 2) against the tile.
    const Case cases[] = {
        {"(0, 0) on a solid column", false, 100, 100, 0, true},
        {"every solid pixel on clear columns", false, 102, 100, 0, false},
        {"mirrored: (8, 1) on the right", true, 99, 100, 0, true},
        {"mirrored: every solid pixel clear", true, 96, 100, 0, false},
        {"beside the tile", false, 80, 100, 0, false},
        {"rotated 90: (8, 1) lies at (101, 100)", false, 100, 109, 90, true},
    };
    // At x = 102 the solid columns 0, 4 and 8 land on room x 102, 106 and 110: two clear tile
    // columns and one position outside. Mirrored at x = 99, (8, 1) covers 107..108, which is
    // texture 0..1 and solid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IPreciseCollision::Tile tile{TileRoom(), TileTexture(c.mirrored), &m_tileSet.sprite,
                                           m_tileSet.bits.data()};
        SpritePlacement placed = Place(m_scatter, c.x, c.y, 1, 1, c.angle);
        // The turned mask is 5 wide and 9 high and lies above its origin. For (100, 109) the box
        // is 100..105 by 100..109, which includes (8, 1) at (101, 100).
        if (c.angle == 90) placed.box = CollisionRect{c.x, c.y - 9, c.x + 5, c.y};
        EXPECT_EQ(Precise().CollideTile(placed, tile), c.want);
    }
}

} // namespace
