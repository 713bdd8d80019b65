// Vector sprites: the kind-1 and kind-3 readers on blocks the builder writes
// (and on every truncation and many mutations of one), gradient colours, the
// run-length masks, the shape renderer's limits and fringe, and the stencil
// states of a clipping mask, logged at each draw.
#include "DataWin.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Sprites/SpriteVector.h"

#include "../Core/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using runtime_test::CaptureConsole;

// A solid square of side `size` pixels at (x, y) (twentieths of a pixel in
// the data), as one subshape: four points, two triangles, a fringe of four
// edges with outward offsets.
std::string Square(float x, float y, float size, int fill = 0) {
    // The corners run left-top, right-top, right-bottom, left-bottom, so triangles 0,1,2 and 0,2,3
    // share the diagonal from corner 0 to corner 2, and offset i belongs to point i. Square(0, 0,
    // 8) gives r = b = 160, the value the first test finds in the loaded fill points.
    const float l = x * 20, t = y * 20, r = (x + size) * 20, b = (y + size) * 20;
    return "{\"fill\": " + std::to_string(fill) + ", \"fill_points\": [" + std::to_string(l) + "," +
           std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(t) + "," + std::to_string(r) +
           "," + std::to_string(b) + "," + std::to_string(l) + "," + std::to_string(b) +
           "], \"fill_triangles\": [0,1,2, 0,2,3], \"fill_edges\": [0,1, 1,2, 2,3, 3,0],"
           " \"fill_offsets\": [-1,-1, 1,-1, 1,1, -1,1]}";
}

// Wraps the subshapes in a single group with one solid fill, so a subshape here may use no fill
// index but 0. The argument can hold several subshapes joined by commas, as the truncation test
// passes it. The colour goes in as a decimal number because JSON has no hexadecimal literals.
std::string Shape(const std::string& subshapes, uint32_t colour) {
    return "{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1, \"colour\": " + std::to_string(colour) +
           "}], \"subshapes\": [" + subshapes + "]}]}";
}

// A one-frame kind-1 block: the items, then one frame of the display items.
std::string Block(const std::string& items, const std::string& shown, const std::string& extra = "") {
    // The bounds are in twentieths too: 320 / 20 makes the sprite 16 pixels wide. The extra text
    // lands straight after the frames array, so it has to begin with its own comma, as the masks
    // in the later tests do.
    return "{\"version\": 8, \"items\": [" + items +
           "], \"bounds\": [0, 320, 0, 320], \"frames\": [{\"bounds\": [0, 320, 0, 320], \"items\": [" +
           shown + "]}]" + extra + "}";
}

// Gives each test freshly reset drawing state and a way to put one sprite built from JSON into
// entry 0 of the sprite table. The batch, matrices, render states, texture slots and vector
// settings are globals shared by the whole program, so they are reset on both sides of a test.
class VectorSpriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        TextureSlots_ResetState();
        Batch_ResetState();
        Matrix_ResetState();
        RenderState_ResetState();
        VectorDrawSettings_ResetState();
        SetCurrentDrawDepth(0.0f);
        // Draws are never culled here.
        GetViewState().spriteCulling = false;
    }
    // The batch goes first and the sprites after it, the same order the looping tests use between
    // their cases. InitSprites here follows Load, which leaves its sprite in the global table
    // instead of owning it.
    void TearDown() override {
        Batch_ResetState();
        InitSprites();
        VectorDrawSettings_ResetState();
        RenderState_ResetState();
        Matrix_ResetState();
        TextureSlots_ResetState();
    }
    // Builds the block, registers a new sprite and runs the reader that matches the block. The
    // result of the read goes to loaded instead of being asserted, since some tests expect a
    // refusal. Each call writes entry 0 and replaces bytes, so a reference from an earlier call
    // should not be used after the next one.
    CSprite& Load(const std::string& json, bool svg = false) {
        bytes = datawin::VectorBlockFromJson(json, svg);
        auto* sprite = new CSprite();
        // The entry is set before the read so that a failing reader can already name the sprite:
        // BadIndicesAndCountsAreRefused looks for spr_vector in the console message.
        Sprite_SetEntry(0, sprite, "spr_vector");
        loaded = svg ? sprite->LoadSVGData(bytes.data(), bytes.size(), 0, 0)
                     : sprite->LoadSWFData(bytes.data(), bytes.size(), 0, 0);
        sprite->type = svg ? kSpriteKindSvg : kSpriteKindVector;
        return *sprite;
    }
    // Kept as a member so the block outlives Load; the version 4 test reads its first word from
    // here afterwards.
    std::vector<uint8_t> bytes;
    bool loaded = false;
};

// Checks that counts, coordinates, colours and matrices survive the trip from JSON through the
// block into the sprite's structures, and that size and collision box follow from the timeline's
// bounds.
TEST_F(VectorSpriteTest, ReadsTheBlockTheBuilderWrites) {
    CSprite& sprite = Load(Block(Shape(Square(0, 0, 8), 0xFF0000FFu),
                                 "{\"shape\": 0, \"depth\": 1, \"matrix\": [1,0,20, 0,1,40]}"));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(sprite.vector_item_count, 1);
    const VectorItem& item = sprite.vector_items[0];
    ASSERT_EQ(item.type, kVectorItemShape);
    ASSERT_EQ(item.groupCount, 1);
    const VectorSubshape& s = item.groups[0].subshapes[0];
    EXPECT_EQ(s.fillPointCount, 4);
    EXPECT_EQ(s.fillTriangleCount, 2);
    EXPECT_EQ(s.fillEdgeCount, 4);
    EXPECT_EQ(s.fillOffsetCount, 4);
    // Element 2 is the x of the second point, the right edge: 8 pixels times 20. The reader keeps
    // the data's units and does not convert the points to pixels.
    EXPECT_EQ(s.fillPoints[2], 160.0f);
    EXPECT_EQ(item.groups[0].fillStyles[0].colour, 0xFF0000FFu);
    ASSERT_EQ(sprite.num_subimages, 1);
    const VectorDisplayItem& shown = sprite.vector_timeline->frames[0].items[0];
    // The JSON matrix is two rows of three with the translation last, so 20 and 40 end up in
    // elements 12 and 13 of the 4x4 matrix, also still in twentieths.
    EXPECT_EQ(shown.matrix.m[12], 20.0f);
    EXPECT_EQ(shown.matrix.m[13], 40.0f);
    // The display item gives no colour transform, so the multiplier is the neutral one: values are
    // multiplied and shifted right by 8, which makes 256 stand for one.
    EXPECT_EQ(shown.multipliers[0], 256);
    // No masks and not from the game data: rectangle collision, the width
    // the timeline's max x (not max x - min x), the box the timeline's.
    EXPECT_EQ(sprite.collision_kind, kSpriteCollisionRectangle);
    EXPECT_EQ(sprite.width, 16);
    EXPECT_EQ(sprite.bbox_right, 16.0f);
    EXPECT_EQ(sprite.cull_radius, 22) << "trunc of the corner distance sqrt(16^2 + 16^2)";
}

TEST_F(VectorSpriteTest, LeadWordZeroMeansVersionFourWithEightCountWords) {
    // Lead 0, no tables: subshapes carry no edge or offset counts.
    CSprite& sprite = Load("{\"version\": 4, \"items\": [" + Shape(Square(0, 0, 4), 0xFFFFFFFFu) +
                           "], \"bounds\": [0, 80, 0, 80], \"frames\": [{\"items\": [{\"shape\": 0}]}]}");
    ASSERT_TRUE(loaded);
    uint32_t lead;
    // Copied out with memcpy because the block is a plain byte array, with no promise that it may
    // be read through a uint32_t pointer.
    std::memcpy(&lead, bytes.data(), 4);
    EXPECT_EQ(lead, 0u);
    const VectorSubshape& s = sprite.vector_items[0].groups[0].subshapes[0];
    EXPECT_EQ(s.fillPointCount, 4);
    EXPECT_EQ(s.fillTriangleCount, 2);
    // Square does supply four edges and four offsets in its JSON; they are zero here because the
    // version 4 layout has no room for them. Such a shape can therefore have no fringe.
    EXPECT_EQ(s.fillEdgeCount, 0);
    EXPECT_EQ(s.fillOffsetCount, 0);
}

TEST_F(VectorSpriteTest, GradientColoursAcrossTheRecords) {
    // The first gradient starts after 0 and ends before 255, so positions outside its records must
    // take the nearest record's colour. The second has two records at the same ratio, where
    // blending would divide by a gap of zero.
    VectorGradientRecord lateStart[] = {{40, 0xFF0000FFu}, {200, 0xFFFF0000u}};
    VectorGradientRecord sharp[] = {
        {0, 0x80000080u}, {128, 0x80000080u}, {128, 0x80008000u}, {255, 0x80008000u}};
    VectorFillStyle a{};
    a.records = lateStart;
    a.recordCount = 2;
    VectorFillStyle b{};
    b.records = sharp;
    b.recordCount = 4;
    // A style with no records at all gives colour 0, fully clear, instead of reading through a
    // null record pointer.
    VectorFillStyle none{};
    // For position 120 in the first gradient, t = (120 - 40) * 256 / (200 - 40) = 128. A byte
    // going from 255 to 0 or back gives 255 * 128 >> 8 = 127, and alpha adds two such halves: 127
    // + 127 = 254, hence 0xFE7F007F. At position 128 of the second gradient the earlier of the two
    // equal records wins, and the later one takes over from 129.
    struct Case {
        const VectorFillStyle* gradient;
        int32_t position;
        uint32_t colour;
    } cases[] = {
        {&a, 0, 0xFF0000FFu},
        {&a, 39, 0xFF0000FFu},
        {&a, 40, 0xFF0000FFu},
        {&a, 255, 0xFFFF0000u},
        {&a, -5, 0xFF0000FFu},
        {&a, 300, 0xFFFF0000u},
        // Half way: t = 128 of 256 on each byte, each half rounded down
        // (so two alphas of 255 give 254).
        {&a, 120, 0xFE7F007Fu},
        // Equal ratios switch without a blend.
        {&b, 127, 0x80000080u},
        {&b, 128, 0x80000080u},
        {&b, 129, 0x80008000u},
        {&none, 10, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GradientColourAt(*c.gradient, c.position), c.colour) << "position " << c.position;
}

// Each stream byte is one run: the top bit is the pixel value and the low seven bits are the
// length minus one. So 0x85 is 6 set bits, 0x01 is 2 clear and 0x87 is 8 set, which packs, highest
// bit first, into 0xFC 0xFF.
TEST_F(VectorSpriteTest, RunLengthMaskStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        // The box is inclusive, so right = 15 means 16 pixels and bottom = 0 means one row. In the
        // padding case each row is 10 pixels plus 6 padding bits: 0x89 and 0x05 fill the first
        // row, 0x81 sets two pixels of the second, and the last run of 15 clear bits is cut off
        // where the mask ends, after 14.
        float right; // the box is 0..right by 0..bottom
        float bottom;
        std::vector<uint8_t> mask;
    } cases[] = {
        {"0x85 starts with six set bits", {0x85, 0x01, 0x87}, 15, 0, {0xFC, 0xFF}},
        // Rows of 10 pixels take 2 bytes: the padding bits are in the stream.
        {"row padding", {0x89, 0x05, 0x81, 0x0E}, 9, 1, {0xFF, 0xC0, 0xC0, 0x00}},
        {"a stream that runs out leaves the rest clear", {0x83}, 15, 1, {0xF0, 0, 0, 0}},
        {"a 128-bit run", {0xFF}, 127, 0, std::vector<uint8_t>(16, 0xFF)},
    };
    for (const Case& c : cases) {
        CSprite sprite;
        // The collision kind and the box have to be in place before the decode: the kind decides
        // whether masks are kept, and the box gives the size of each one.
        sprite.collision_kind = kSpriteCollisionPrecise;
        sprite.bbox_right = c.right;
        sprite.bbox_bottom = c.bottom;
        const uint8_t* streams[] = {c.stream.data()};
        const int32_t lengths[] = {static_cast<int32_t>(c.stream.size())};
        sprite.DecodeVectorMasks(streams, lengths, 1);
        ASSERT_EQ(sprite.generated_mask_count, 1) << c.name;
        // The size is rows times whole bytes per row. A box of 0..9 by 0..1 needs 2 rows of 2
        // bytes, so 4 bytes for 20 pixels.
        ASSERT_EQ(sprite.generated_masks[0].size, static_cast<int32_t>(c.mask.size())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(sprite.generated_masks[0].bits,
                                       sprite.generated_masks[0].bits + c.mask.size()),
                  c.mask)
            << c.name;
    }
    // Rectangle collision keeps no masks.
    CSprite rectangle;
    rectangle.bbox_right = 7;
    const uint8_t stream[] = {0x87};
    const uint8_t* streams[] = {stream};
    const int32_t lengths[] = {1};
    rectangle.collision_kind = kSpriteCollisionRectangle;
    // The stream is valid and would fill a row of 8 pixels, so the zero count below comes from the
    // collision kind and not from bad input.
    rectangle.DecodeVectorMasks(streams, lengths, 1);
    EXPECT_EQ(rectangle.generated_mask_count, 0);
}

TEST_F(VectorSpriteTest, MasksOfTheBlockGivePreciseCollision) {
    // The mask starts with 6 set bits, followed by three runs of 128 clear ones, enough to cover
    // all 256 bits of a 16 by 16 mask. The first byte is therefore 11111100, or 0xFC.
    CSprite& sprite = Load(Block(Shape(Square(0, 0, 8), 0xFFFFFFFFu), "{\"shape\": 0}",
                                 ", \"masks\": [\"857f7f7f\"], \"mask_size\": [16, 16]"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(sprite.collision_kind, kSpriteCollisionPrecise);
    EXPECT_EQ(sprite.width, 16);
    ASSERT_EQ(sprite.generated_mask_count, 1);
    EXPECT_EQ(sprite.generated_masks[0].bits[0], 0xFC);
}

// A subshape of n fill points (one triangle uses three of them) with a
// one-triangle line.
std::string ManyPoints(int n) {
    // All the points have x = 0 and y cycling through 0..6, so the fill triangle has no area. That
    // does not matter, since the test counts triangles and does not look at pixels.
    std::string points;
    for (int i = 0; i < n; ++i)
        points += (i ? ",0," : "0,") + std::to_string(i % 7);
    return "{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1, \"colour\": 4294967295}], \"lines\": "
           "[4278190335],"
           " \"subshapes\": [{\"fill\": 0, \"line\": 0, \"fill_points\": [" +
           points +
           "], \"fill_triangles\": [0,1,2], \"line_points\": [0,0, 20,0, 0,20], \"line_triangles\": "
           "[0,1,2]}]}]}";
}

// 65536 points are still accepted and give two triangles, one from the fill and one from the line.
// One point more drops the whole subshape, its small line included, and prints the message; the
// result is then 0 and not 1.
TEST_F(VectorSpriteTest, SubshapePointLimit) {
    struct Case {
        int points;
        int triangles;
        bool message;
    } cases[] = {{65536, 2, false}, {65537, 0, true}};
    for (const Case& c : cases) {
        CSprite& sprite = Load(Block(ManyPoints(c.points), "{\"shape\": 0}"));
        ASSERT_TRUE(loaded) << c.points;
        CaptureConsole console(OutputConsole);
        VectorShapeDraw draw{};
        MatrixIdentity(draw.transform);
        draw.colour[0] = draw.colour[1] = draw.colour[2] = draw.colour[3] = 255;
        // Multipliers of 256 and adds of 0 leave colours as they are. The draw structure is handed
        // these arrays by address, so they have to stay alive until the render call has returned.
        const int32_t mult[4] = {256, 256, 256, 256}, adds[4] = {};
        draw.multipliers = mult;
        draw.fillAdds = draw.edgeAdds = adds;
        EXPECT_EQ(sprite.RenderVectorShape(sprite.vector_items[0], draw), c.triangles) << c.points;
        EXPECT_EQ(console.text.find("SWF/Vector subshape has too many verts!!") != std::string::npos,
                  c.message)
            << c.points;
        // The case that rendered leaves vertices in the batch and a sprite in entry 0; both are
        // cleared before the next Load.
        Batch_ResetState();
        InitSprites();
    }
}

// Renders the same square twice into one batch, first without and then with anti-aliasing. The
// returned number covers one call, while the batch's vertex count keeps growing, so the second
// count includes the first six vertices.
TEST_F(VectorSpriteTest, FringeEdgesOnlyWithAntiAliasing) {
    CSprite& sprite = Load(Block(Shape(Square(0, 0, 8), 0xFF00FF00u), "{\"shape\": 0}"));
    ASSERT_TRUE(loaded);
    VectorShapeDraw draw{};
    MatrixIdentity(draw.transform);
    for (int k = 0; k < 4; ++k)
        draw.colour[k] = draw.blend[k] = 255;
    // The colour vector applies to the inner vertices and the blend vector to the outer ones. An
    // alpha of 0 in the latter makes the fringe fade from the fill to fully clear.
    draw.blend[3] = 0;
    const int32_t mult[4] = {256, 256, 256, 256}, adds[4] = {};
    draw.multipliers = mult;
    draw.fillAdds = draw.edgeAdds = adds;
    draw.antiAliasWidth = 1;
    EXPECT_EQ(sprite.RenderVectorShape(sprite.vector_items[0], draw), 2);
    ASSERT_EQ(g_Batch.count, 6u);
    // This pointer is read again after the second render, so the test relies on that call
    // appending to the same block.
    const auto* v = reinterpret_cast<const ColourVertex*>(g_Batch.block);
    EXPECT_EQ(v[0].colour, 0xFE00FE00u) << "(255 x 255 >> 8) x 256 >> 8 per byte";
    draw.antiAlias = true;
    // Four edges give two fringe triangles each, 8 in all, on top of the 2 of the fill. In
    // vertices that is 24 for the fringe, written first, then 6 for the fill.
    EXPECT_EQ(sprite.RenderVectorShape(sprite.vector_items[0], draw), 2 + 8);
    ASSERT_EQ(g_Batch.count, 6u + 24u + 6u);
    // The fringe's outer vertices sit one offset out and take the edge alpha.
    const ColourVertex& outer = v[6 + 2];
    // Index 6 + 2 is the third vertex of the first edge, the outer copy of point 0. That point is
    // (0, 0), its offset (-1, -1) and the width 1, which under the identity transform puts it at
    // (-1, -1).
    EXPECT_EQ(outer.x, -1.0f);
    EXPECT_EQ(outer.y, -1.0f);
    EXPECT_EQ(outer.colour >> 24, 0u);
}

// A fan of n points with the first `offsets` of them on the fringe (edges
// i, i + 1 round those), filled with fill 0.
std::string Fan(int n, int offsets) {
    // The points step 0.9 radians round an ellipse and are also shifted right by i, so the outline
    // is irregular and a vertex taken from the wrong point shows up. From i = 2 on, each point
    // adds the triangle 0, i - 1, i, which gives n - 2 triangles.
    std::string points, fan, edges, outward;
    for (int i = 0; i < n; ++i) {
        const double a = 0.9 * i;
        points.append(i ? "," : "").append(std::to_string(30 * std::cos(a) + i));
        points.append(",").append(std::to_string(20 * std::sin(a)));
        if (i >= 2)
            fan.append(i > 2 ? ",0," : "0,")
                .append(std::to_string(i - 1))
                .append(",")
                .append(std::to_string(i));
    }
    // The offsets are unit vectors. The edges close into a ring over the points that have an
    // offset, by the modulo below: with 2 offsets they are (0, 1) and (1, 0).
    for (int i = 0; i < offsets; ++i) {
        outward.append(i ? "," : "").append(std::to_string(std::cos(0.9 * i)));
        outward.append(",").append(std::to_string(std::sin(0.9 * i)));
        edges.append(i ? "," : "")
            .append(std::to_string(i))
            .append(",")
            .append(std::to_string((i + 1) % offsets));
    }
    return "{\"fill\": 0, \"fill_points\": [" + points + "], \"fill_triangles\": [" + fan +
           "], \"fill_edges\": [" + edges + "], \"fill_offsets\": [" + outward + "]}";
}

// Every vertex of a fill, fringe included, is its point (or its point one
// width out along its offset) through the transform with the inner or the
// edge colour, for odd and even counts of points and of offsets (fewer
// offsets than points: edges name only points that have one), coloured or
// textured (a bitmap fill, whose coordinates are one affine map of the shape
// point, its outer points included).
TEST_F(VectorSpriteTest, EveryVertexIsItsPointThroughTheTransform) {
    struct Case {
        int points, offsets;
    } cases[] = {{3, 3}, {4, 4}, {5, 5}, {5, 4}, {6, 5}, {7, 3}, {8, 8}, {9, 2}};
    // Both off-diagonal terms are non-zero and all six differ, so swapped axes or a transposed
    // matrix would move the vertices. The values are exact in binary and add no rounding of their
    // own.
    const float a = 1.25f, b = 0.5f, c = -0.375f, d = 0.875f, e = 10.25f, f = -3.5f, width = 0.75f;
    for (const bool textured : {false, true})
        for (const Case& k : cases) {
            const std::string where = std::to_string(k.points) + " points, " + std::to_string(k.offsets) +
                                      " offsets" + (textured ? ", textured" : "");
            const std::string fill = textured ? "{\"type\": 3, \"kind\": 0, \"bitmap\": 5,"
                                                " \"matrix\": [20,0,0, 0,20,0]}"
                                              : "{\"type\": 1, \"colour\": 4278255360}";
            // The bitmap is item 0 and the shape item 1 in both variants, so the code below can
            // use one index. The bitmap has to come before the shape, because a fill finds only
            // bitmaps that precede it.
            CSprite& sprite =
                Load("{\"version\": 7, \"items\": [{\"type\": 2, \"id\": 5, \"kind\": 6, \"width\": 2, "
                     "\"height\": 1,"
                     " \"data\": \"1122334455667788\"}, {\"type\": 1, \"groups\": [{\"fills\": [" +
                     fill + "], \"subshapes\": [" + Fan(k.points, k.offsets) +
                     "]}]}], \"bounds\": [0, 40, 0, 40], \"frames\": [{\"items\": [{\"shape\": 1}]}]}");
            ASSERT_TRUE(loaded) << where;
            VectorShapeDraw draw{};
            MatrixIdentity(draw.transform);
            // In this layout x' = m[0] * x + m[4] * y + m[12] and y' = m[1] * x + m[5] * y +
            // m[13], the same formulas that wantX and wantY use below.
            draw.transform.m[0] = a, draw.transform.m[1] = b, draw.transform.m[4] = c;
            draw.transform.m[5] = d, draw.transform.m[12] = e, draw.transform.m[13] = f;
            for (int i = 0; i < 4; ++i)
                draw.colour[i] = draw.blend[i] = 255;
            draw.blend[3] = 0;
            const int32_t mult[4] = {256, 256, 256, 256}, adds[4] = {};
            draw.multipliers = mult;
            draw.fillAdds = draw.edgeAdds = adds;
            draw.antiAlias = true;
            draw.antiAliasWidth = width;
            // The expected positions start from the points as loaded, not from the text Fan wrote,
            // so rounding in the JSON or the block does not count as an error.
            const VectorSubshape& s = sprite.vector_items[1].groups[0].subshapes[0];
            // Nine points with two offsets give 2 * 2 + 9 - 2 = 11 triangles, and 6 * 2 + 3 * 7 =
            // 33 vertices.
            EXPECT_EQ(sprite.RenderVectorShape(sprite.vector_items[1], draw), 2 * k.offsets + k.points - 2)
                << where;
            ASSERT_EQ(g_Batch.count, static_cast<uint32_t>(6 * k.offsets + 3 * (k.points - 2))) << where;
            // The format decides the vertex layout, so it is asserted before the block is read as
            // one vertex type or the other.
            ASSERT_EQ(g_Batch.format, textured ? kVertexFormatTextured : kVertexFormatColour) << where;
            // The vertices in order: per edge (i, j) inner i, inner j, outer i,
            // outer i, inner j, outer j; then the fan's triangles.
            struct Want {
                int point;
                bool outer;
            };
            std::vector<Want> wants;
            for (int i = 0; i < k.offsets; ++i) {
                const int j = (i + 1) % k.offsets;
                for (const Want w : {Want{i, false}, Want{j, false}, Want{i, true}, Want{i, true},
                                     Want{j, false}, Want{j, true}})
                    wants.push_back(w);
            }
            for (int i = 2; i < k.points; ++i)
                for (const int p : {0, i - 1, i})
                    wants.push_back(Want{p, false});
            // The shape point a vertex stands for, and where it must land.
            auto shapePoint = [&](const Want& w, double* x, double* y) {
                *x = s.fillPoints[2 * w.point];
                *y = s.fillPoints[2 * w.point + 1];
                // The offset is applied in shape units before the transform, so the fringe is
                // scaled and sheared together with the shape.
                if (w.outer) {
                    *x += s.fillOffsets[2 * w.point] * width;
                    *y += s.fillOffsets[2 * w.point + 1] * width;
                }
            };
            // The solid fill loses one step per byte, 255 * 255 >> 8 = 254, hence the 0xFE bytes.
            // The textured vertices are expected to carry plain white. Outer vertices differ in
            // alpha alone, because the blend vector is 255 elsewhere and 0 there.
            const uint32_t innerColour = textured ? 0xFFFFFFFFu : 0xFE00FE00u;
            const uint32_t outerColour = innerColour & 0xFFFFFFu;
            // The texture map, solved from the fan's first triangle.
            double map[2][3] = {};
            if (textured) {
                // Skips the fringe, six vertices per edge, to reach the first triangle of the fan.
                const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block) + 6 * k.offsets;
                double p[3][2];
                for (int i = 0; i < 3; ++i)
                    shapePoint(wants[6 * k.offsets + i], &p[i][0], &p[i][1]);
                // Twice the signed area of that triangle. It must not be zero, or the divisions
                // below fail; the first three points of Fan are not in line.
                const double det =
                    (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
                for (int axis = 0; axis < 2; ++axis) {
                    const double q0 = axis ? v[0].v : v[0].u, q1 = axis ? v[1].v : v[1].u,
                                 q2 = axis ? v[2].v : v[2].u;
                    // Cramer's rule on the coordinate differences gives the two slopes for each
                    // axis, and the constant then follows from the first vertex. That triangle
                    // fits the map by construction; the real check is that the fringe and the
                    // other triangles fit it as well.
                    map[axis][0] = ((q1 - q0) * (p[2][1] - p[0][1]) - (q2 - q0) * (p[1][1] - p[0][1])) / det;
                    map[axis][1] = ((p[1][0] - p[0][0]) * (q2 - q0) - (p[2][0] - p[0][0]) * (q1 - q0)) / det;
                    map[axis][2] = q0 - map[axis][0] * p[0][0] - map[axis][1] * p[0][1];
                }
            }
            for (size_t n = 0; n < wants.size(); ++n) {
                double x, y;
                shapePoint(wants[n], &x, &y);
                const double wantX = a * x + c * y + e, wantY = b * x + d * y + f;
                const uint32_t wantColour = wants[n].outer ? outerColour : innerColour;
                float gotX, gotY, gotZ;
                uint32_t gotColour;
                if (textured) {
                    const TexturedVertex& v = reinterpret_cast<const TexturedVertex*>(g_Batch.block)[n];
                    gotX = v.x, gotY = v.y, gotZ = v.z, gotColour = v.colour;
                    EXPECT_NEAR(v.u, map[0][0] * x + map[0][1] * y + map[0][2], 1e-3)
                        << where << ", vertex " << n;
                    EXPECT_NEAR(v.v, map[1][0] * x + map[1][1] * y + map[1][2], 1e-3)
                        << where << ", vertex " << n;
                } else {
                    const ColourVertex& v = reinterpret_cast<const ColourVertex*>(g_Batch.block)[n];
                    gotX = v.x, gotY = v.y, gotZ = v.z, gotColour = v.colour;
                }
                EXPECT_NEAR(gotX, wantX, 1e-3) << where << ", vertex " << n;
                EXPECT_NEAR(gotY, wantY, 1e-3) << where << ", vertex " << n;
                EXPECT_EQ(gotZ, 0.0f) << where << ", vertex " << n;
                EXPECT_EQ(gotColour, wantColour) << where << ", vertex " << n;
            }
            // The next case asserts an exact vertex count, so it has to start from an empty batch.
            Batch_ResetState();
            InitSprites();
        }
}

TEST_F(VectorSpriteTest, FillsThatNameNothingDrawNothing) {
    // A bitmap fill naming an item that comes only later, and a kind-3
    // gradient without a page entry.
    const std::string laterBitmap = "{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 3, \"bitmap\": 7}],"
                                    " \"subshapes\": [" +
                                    Square(0, 0, 4) + "]}]}, {\"type\": 2, \"id\": 7, \"page_entry\": -1}";
    CSprite& sprite = Load(Block(laterBitmap, "{\"shape\": 0}"));
    ASSERT_TRUE(loaded);
    // A bitmap that cannot be resolved while the shape is read leaves index -1 and does not fail
    // the load; the draw then skips the fill.
    EXPECT_EQ(sprite.vector_items[0].groups[0].fillStyles[0].bitmapIndex, -1);
    sprite.Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(g_Batch.count, 0u);
    CSprite& svg = Load("{\"bounds\": [0, 8, 0, 8], \"groups\": [{\"fills\": [{\"type\": 2, \"kind\": 0,"
                        " \"page_entry\": -1, \"records\": [[0, 4294967295]]}], \"subshapes\": [" +
                            Square(0, 0, 8) + "]}]}",
                        true);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(svg.num_subimages, 1);
    // The bounds of this block are whole pixels: 8 gives a width of 8, although the fill points
    // still use twentieths.
    EXPECT_EQ(svg.width, 8);
    svg.Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(g_Batch.count, 0u);
}

TEST_F(VectorSpriteTest, BitmapItemsOfOldVersionsAreDecodedAtLoad) {
    // Version 7 keeps the pixels in the block: kind 6 is 4-byte pixels b
    // made into b3 << 24 | b0 << 16 | b1 << 8 | b2; kind 5 palette indices in
    // rows of 4 bytes, an index past the palette clear.
    const std::string fill =
        "{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 3, \"kind\": 0, \"bitmap\": 5,"
        " \"matrix\": [20,0,0, 0,20,0]}], \"subshapes\": [" +
        Square(0, 0, 2) + "]}]}";
    // The two bitmaps are items 0 and 1 and the shape item 2, which is why the frame names shape 2
    // while the fill refers to its bitmap by id 5.
    CSprite& sprite =
        Load("{\"version\": 7, \"items\": ["
             "{\"type\": 2, \"id\": 5, \"kind\": 6, \"width\": 2, \"height\": 1,"
             " \"data\": \"1122334455667788\"},"
             "{\"type\": 2, \"id\": 6, \"kind\": 5, \"width\": 2, \"height\": 1,"
             " \"data\": \"01090000\", \"palette\": \"0000000000aabbccdd\"}," +
             fill + "], \"bounds\": [0, 40, 0, 40], \"frames\": [{\"items\": [{\"shape\": 2}]}]}");
    ASSERT_TRUE(loaded);
    // For the first pixel, bytes 11 22 33 44 become 0x44112233: the fourth byte moves to the top
    // and the other three keep their order. The indexed bitmap has indices 1 and 9 followed by two
    // bytes of row padding.
    struct Case {
        int item;
        uint32_t pixels[2];
    } cases[] = {{0, {0x44112233u, 0x88556677u}}, {1, {0u, 0u}}};
    // The palette above is 9 bytes: entry 1 is its bytes 4..7 (00 aa bb cc),
    // entry 9 is past it.
    cases[1].pixels[0] = 0xCC00AABBu;
    for (const Case& c : cases) {
        const VectorItem& item = sprite.vector_items[c.item];
        // Nothing has been drawn yet, so a valid texture number here shows that the pixels were
        // decoded during the load.
        ASSERT_GE(item.texture, 0) << c.item;
        const DeviceTexture* texture = GetTextureRecord(item.texture)->deviceTexture;
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->pixels, nullptr);
        EXPECT_EQ(texture->pixels[0], c.pixels[0]) << c.item;
        EXPECT_EQ(texture->pixels[1], c.pixels[1]) << c.item;
    }
    // The bitmap fill names item 0 and draws textured, repeating (kind 0).
    EXPECT_EQ(sprite.vector_items[2].groups[0].fillStyles[0].bitmapIndex, 0);
    const uint32_t before = g_RenderStateManager.GetSamplerState(0, SS_ADDRESSU);
    sprite.Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(g_Batch.format, kVertexFormatTextured);
    // Two triangles and no fringe, although the square has edges: the reset vector settings leave
    // anti-aliasing off.
    EXPECT_EQ(g_Batch.count, 6u);
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, SS_ADDRESSU), before) << "restored after the frame";
}

// Each block breaks one reference by the smallest step: index 3 of three points, fill 1 of one
// fill, shape 1 of one item, page entry 0 in a sprite with none. Unlike a bitmap that is not
// found, these refuse the whole sprite.
TEST_F(VectorSpriteTest, BadIndicesAndCountsAreRefused) {
    struct Case {
        const char* name;
        std::string block;
    } cases[] = {
        {"triangle past its points",
         Block("{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1}], \"subshapes\": [{\"fill\": 0,"
               " \"fill_points\": [0,0, 1,0, 0,1], \"fill_triangles\": [0,1,3]}]}]}",
               "{\"shape\": 0}")},
        {"fill style past the group",
         Block("{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1}], \"subshapes\": [" +
                   Square(0, 0, 1, 1) + "]}]}",
               "{\"shape\": 0}")},
        {"display item past the items", Block(Shape(Square(0, 0, 1), 1), "{\"shape\": 1}")},
        {"gradient page entry the sprite lacks",
         Block("{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 2, \"page_entry\": 0}]}]}",
               "{\"shape\": 0}")},
    };
    for (const Case& c : cases) {
        CaptureConsole console(OutputConsole);
        CSprite& sprite = Load(c.block);
        EXPECT_FALSE(loaded) << c.name;
        // A refused load must leave no half-read items behind, so the pointer is back to null.
        EXPECT_EQ(sprite.vector_items, nullptr) << c.name;
        EXPECT_NE(console.text.find("Vector sprite spr_vector"), std::string::npos) << c.name;
    }
}

TEST_F(VectorSpriteTest, TruncatedAndMutatedBlocksStayInBounds) {
    // The block combines two shapes, a gradient, a line style, a clipping item and a mask, so that
    // cuts and changed words reach many different parts of the readers.
    const std::string json = Block(Shape(Square(0, 0, 8) + "," + Square(4, 4, 8), 0xFF00FF00u) + "," +
                                       "{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 2, \"kind\": 1,"
                                       " \"records\": [[0, 4278190335], [255, 4294901760]]}], \"lines\": [1],"
                                       " \"subshapes\": [" +
                                       Square(2, 2, 4) + "]}]}",
                                   "{\"shape\": 0, \"clip_depth\": 2}, {\"shape\": 1, \"depth\": 2}",
                                   ", \"masks\": [\"857f7f7f\"], \"mask_size\": [16, 16]");
    const std::vector<uint8_t> whole = datawin::VectorBlockFromJson(json, false);
    CaptureConsole console(OutputConsole);
    // Every truncation is refused; the whole block loads.
    for (size_t n = 0; n <= whole.size(); ++n) {
        // The copy has exactly n bytes, so a read past the end leaves its allocation, where a
        // memory checker can notice it.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        CSprite sprite;
        sprite.type = kSpriteKindVector;
        EXPECT_EQ(sprite.LoadSWFData(cut.data(), cut.size(), 0, 0), n == whole.size()) << n;
        // Draw also runs after a refusal, so a sprite whose load failed has to tolerate being
        // drawn.
        sprite.Draw(0, 5, 5, 1, 1, 0, 0xFFFFFF, 1);
    }
    // Words set to values that break counts and indices load or are refused,
    // and what loads draws.
    const uint32_t values[] = {0, 1, 2, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (size_t at = 0; at + 4 <= whole.size(); at += 4)
        for (const uint32_t value : values) {
            std::vector<uint8_t> bad = whole;
            std::memcpy(bad.data() + at, &value, 4);
            CSprite sprite;
            sprite.type = kSpriteKindVector;
            // Anti-aliasing alternates from word to word, so altered data goes through the
            // renderer both with and without the fringe.
            g_VectorDrawSettings.swfAntiAlias = (at / 4) % 2 == 0;
            // The result is not compared with anything, because some values leave the block valid
            // or even unchanged. The test passes as long as nothing is read or written out of
            // bounds.
            if (sprite.LoadSWFData(bad.data(), bad.size(), 0, 0)) sprite.Draw(0, 5, 5, 1, 1, 0, 0xFFFFFF, 1);
            Batch_ResetState();
        }
}

// The stencil states of every draw the batcher makes, with the red byte of
// the draw's first vertex naming the item drawn.
class StencilLog : public GpuDeviceRecording {
public:
    // Remembers the memory of the latest successful map so that Draw can look at vertices. This
    // relies on the vertex buffer being the last buffer mapped before a draw, and on the recording
    // device keeping that memory readable.
    GpuResult Map(GpuBuffer buffer, GpuMap mode, void** out) override {
        const GpuResult r = GpuDeviceRecording::Map(buffer, mode, out);
        if (r == kGpuOk) mapped = static_cast<const uint8_t*>(*out);
        return r;
    }
    void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) override {
        GpuDeviceRecording::SetVertexBuffer(buffer, stride, offset);
        // The offset is in bytes, while the first argument of Draw counts vertices; Draw adds the
        // two after scaling the latter. The fixed ColourVertex size suits the solid fills this log
        // is used with.
        bound = offset;
    }
    void Draw(GpuTopology topology, uint32_t count, uint32_t first) override {
        GpuDeviceRecording::Draw(topology, count, first);
        ColourVertex v;
        std::memcpy(&v, mapped + bound + static_cast<size_t>(first) * sizeof v, sizeof v);
        const RenderStateManager& rs = g_RenderStateManager;
        char line[160];
        // Logs the applied states, those that have reached the device, and not values that are
        // merely set and still pending.
        std::snprintf(line, sizeof line, "item %u: stencil %u func %u pass %u ref %u colour %u depth %u",
                      v.colour & 0xFF, rs.GetAppliedRenderState(RS_STENCILENABLE),
                      rs.GetAppliedRenderState(RS_STENCILFUNC), rs.GetAppliedRenderState(RS_STENCILPASS),
                      rs.GetAppliedRenderState(RS_STENCILREF), rs.GetAppliedRenderState(RS_COLORWRITEENABLE),
                      rs.GetAppliedRenderState(RS_ZWRITEENABLE));
        draws.emplace_back(line);
    }
    const uint8_t* mapped = nullptr;
    uint32_t bound = 0;
    std::vector<std::string> draws;
};

// Item depth 1 clips up to and including depth 3, so depths 2 and 3 are masked and depth 4 is not.
// The mask shape is drawn twice, once to raise the stencil and once to lower it again, so the
// buffer is back at its old values before depth 4.
TEST_F(VectorSpriteTest, ClipDepthMaskOverDepthsTwoThreeAndFour) {
    StencilLog device;
    SetGpuDevice(&device);
    // SetUp did its resets before this device was set. The state cache and the batch are reset
    // again so that they start out with it, and the programs are created after that.
    StateCache_ResetState();
    Batch_ResetState();
    std::string error;
    ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
    // Items 1..4 are squares of red 16, 32, 48 and 64, drawn (through the
    // colour vector's 255) as red 15, 31, 47 and 63.
    std::string items;
    // Scaling by 255 >> 8 lowers each red by one: 16 * 255 >> 8 = 15 and 64 * 255 >> 8 = 63. The
    // reds stay distinct, so the first vertex of a draw identifies its item.
    for (uint32_t i = 1; i <= 4; ++i)
        items.append(i > 1 ? "," : "").append(Shape(Square(0, 0, 8), 0xFF000000u | (16 * i)));
    CSprite& sprite = Load(Block(items, "{\"shape\": 0, \"depth\": 1, \"clip_depth\": 3},"
                                        "{\"shape\": 1, \"depth\": 2}, {\"shape\": 2, \"depth\": 3},"
                                        "{\"shape\": 3, \"depth\": 4}"));
    ASSERT_TRUE(loaded);
    RenderStateManager& rs = g_RenderStateManager;
    // Colour and depth writes are on beforehand and the mask turns both off, so a state that is
    // not restored shows up in the comparison with the saved values at the end.
    rs.SetRenderState(RS_COLORWRITEENABLE, 15);
    rs.SetRenderState(RS_ZWRITEENABLE, 1);
    rs.SetRenderState(RS_STENCILFUNC, 8);
    rs.SetRenderState(RS_STENCILPASS, 1);
    rs.ApplyAll();
    uint32_t before[kRenderStateCount];
    for (int32_t i = 0; i < kRenderStateCount; ++i)
        before[i] = rs.GetRenderState(i);
    sprite.Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // Drawing the sprite may leave its last vertices queued in the batch; the flush sends them to
    // the device so that they appear in the log.
    FlushBatch();
    // Depths 2 and 3 share their states, so one draw takes both.
    const std::vector<std::string> expected = {
        "item 15: stencil 1 func 8 pass 7 ref 0 colour 0 depth 0",  // the mask writes, incrementing
        "item 31: stencil 1 func 3 pass 1 ref 1 colour 15 depth 1", // depths 2 and 3 clipped
        "item 15: stencil 1 func 8 pass 8 ref 1 colour 0 depth 0",  // the mask taken out before depth 4
        "item 63: stencil 0 func 3 pass 1 ref 0 colour 15 depth 1", // depth 4 unclipped
    };
    EXPECT_EQ(device.draws, expected) << device.Text();
    for (int32_t i = 0; i < kRenderStateCount; ++i)
        EXPECT_EQ(rs.GetRenderState(i), before[i]) << "render state " << i;
    // The batcher and the state cache release their device objects while the device is still set.
    // It is a local of this test, so the global pointer is cleared before it goes out of scope.
    ReleaseBatcherDeviceObjects();
    ReleaseDeviceStateCache();
    SetGpuDevice(nullptr);
    StateCache_ResetState();
}

} // namespace
