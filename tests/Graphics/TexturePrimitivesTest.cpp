// The texture drawing primitives, read back from the vertices they leave in
// the open batch.
#include "Graphics/GraphicsTexturePrimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureLoader.h"
#include "Graphics/TextureServices.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MainThread.h"

#include "BatchTestSupport.h"

namespace {

// Calls the drawing functions and compares the positions, texture coordinates, colours and depth
// of the vertices they append, with no pixels read. The fixture provides a 256 x 128 page; Entry
// describes a region on it, the draw adds quads to the global batch, and Vertices returns them as
// triangles for ExpectQuad and ExpectUVs. Vertices pile up in draw order until the batch is reset,
// so loops over cases reset it first, and tests with several draws find the second quad at index
// 6. Slots, groups, matrices, batch and draw depth are shared and reset around each test.
constexpr float kEps = 1e-4f;

class TexturePrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        // The slots are emptied before the page is created, so the id in m_page belongs to this
        // test alone.
        TextureSlots_ResetState();
        TextureGroups_ResetState();
        Batch_ResetState();
        SetCurrentDrawDepth(0.0f);
        // A 256 x 128 page.
        m_page = Texture(256, 128);
        // Kept to compare with the batch's texture, which is the device texture and not the slot
        // id.
        m_pageDevice = GetTextureRecord(m_page)->deviceTexture;
    }
    void TearDown() override {
        Matrix_ResetState();
        Batch_ResetState();
        Primitives_ResetState();
        SetCurrentDrawDepth(0.0f);
        TextureSlots_ResetState();
        TextureGroups_ResetState();
    }
    static int32_t Texture(int32_t width, int32_t height) {
        const std::vector<uint32_t> pixels(static_cast<size_t>(width * height), 0xFFFFFFFFu);
        // The length goes in bytes: the 256 x 128 page has 32768 words, so 131072 bytes.
        return CreateTexture(width, height, pixels.data(), static_cast<uint32_t>(pixels.size() * 4), 6,
                             false);
    }
    // An entry on the page: region (x, y, w, h), trimmed offsets, crop and
    // original size.
    TexturePageEntry Entry(int16_t x, int16_t y, int16_t w, int16_t h, int16_t xoff = 0, int16_t yoff = 0,
                           int16_t cropw = -1, int16_t croph = -1, int16_t origw = -1,
                           int16_t origh = -1) const {
        // A negative crop or original size stands for the region's own size. Zero is passed on as
        // zero, which the test of zero crop sizes relies on.
        return TexturePageEntry{x,
                                y,
                                w,
                                h,
                                xoff,
                                yoff,
                                cropw < 0 ? w : cropw,
                                croph < 0 ? h : croph,
                                origw < 0 ? w : origw,
                                origh < 0 ? h : origh,
                                static_cast<int16_t>(m_page)};
    }
    // A copy of the vertices in the open batch, so it stays valid after the batch is reset.
    static std::vector<TexturedVertex> Vertices() { return OpenBatchTriangleVertices(); }
    // Expects the six vertices of one quad: positions TL, TR, BR, BR, BL, TL.
    static void ExpectQuad(const TexturedVertex* v, const float x[4], const float y[4]) {
        // Maps the six vertices to the four corners: vertices 2 and 3 are both the bottom right, 0
        // and 5 both the top left.
        const int order[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(v[i].x, x[order[i]], kEps) << "vertex " << i;
            EXPECT_NEAR(v[i].y, y[order[i]], kEps) << "vertex " << i;
        }
    }
    static void ExpectUVs(const TexturedVertex* v, float u0, float v0, float u1, float v1) {
        // The same corner order as in ExpectQuad, written out per vertex: TL, TR, BR, BR, BL, TL.
        const float u[6] = {u0, u1, u1, u1, u0, u0};
        const float w[6] = {v0, v0, v1, v1, v1, v0};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(v[i].u, u[i], 1e-6f) << "vertex " << i;
            EXPECT_NEAR(v[i].v, w[i], 1e-6f) << "vertex " << i;
        }
    }
    int32_t m_page = -1;
    DeviceTexture* m_pageDevice = nullptr;
};

TEST_F(TexturePrimitivesTest, PageEntryExtWritesOneQuadInCornerOrderAtTheDepth) {
    SetCurrentDrawDepth(-42.0f);
    TexturePageEntry e = Entry(64, 32, 16, 8);
    // Origin 0 and scale 1 put the 16 x 8 region at (100, 50) to (116, 58). Its texture
    // coordinates are the region's edges divided by the page size, so 64 / 256 to 80 / 256 across.
    ASSERT_TRUE(DrawPageEntryExt(&e, 0, 0, 100, 50, 1, 1, 0, 0x00FF8040u, 0.5f));
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(g_Batch.type, kPrimQuadList);
    EXPECT_EQ(g_Batch.format, kVertexFormatTextured);
    EXPECT_EQ(g_Batch.texture, m_pageDevice);
    const float x[4] = {100, 116, 116, 100};
    const float y[4] = {50, 50, 58, 58};
    ExpectQuad(v.data(), x, y);
    ExpectUVs(v.data(), 64.0f / 256, 32.0f / 128, 80.0f / 256, 40.0f / 128);
    for (const TexturedVertex& vertex : v) {
        EXPECT_EQ(vertex.z, -42.0f);
        // 0.5 x 255 is 127.5, and dropping the fraction gives 0x7F.
        EXPECT_EQ(vertex.colour, 0x7FFF8040u) << "alpha 0.5 truncates to 127";
    }
}

// Trimmed entries place the trimmed region inside the untrimmed frame about
// the origin, scaled.
TEST_F(TexturePrimitivesTest, TrimmedEntriesPlaceTheirQuadInsideTheFrame) {
    // The first rows of fields are the inputs; left, top, right and bottom are the expected
    // corners. With a negative scale left is greater than right, because corner order follows the
    // texture and not the screen.
    struct Case {
        const char* name;
        int16_t xoff, yoff, cropw, croph;
        float xorigin, yorigin, x, y, xscale, yscale;
        float left, top, right, bottom;
    };
    const Case cases[] = {
        {"untrimmed at origin 0", 0, 0, 16, 8, 0, 0, 10, 20, 1, 1, 10, 20, 26, 28},
        {"offsets move the quad", 3, 2, 10, 5, 0, 0, 10, 20, 1, 1, 13, 22, 23, 27},
        {"origin pulls it back", 3, 2, 10, 5, 8, 4, 10, 20, 1, 1, 5, 18, 15, 23},
        {"scale doubles offsets and size", 3, 2, 10, 5, 8, 4, 10, 20, 2, 2, 0, 16, 20, 26},
        {"negative scale mirrors about x", 3, 2, 10, 5, 8, 4, 10, 20, -1, 1, 15, 18, 5, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch_ResetState();
        TexturePageEntry e = Entry(0, 0, c.cropw, c.croph, c.xoff, c.yoff, c.cropw, c.croph, 16, 8);
        // Left is x + (offset - origin) x scale. For the doubled case that is 10 + (3 - 8) x 2 =
        // 0, and the right edge is 0 + 10 x 2 = 20. With scale -1 it is 10 + 5 = 15, and the right
        // edge 15 - 10 = 5.
        ASSERT_TRUE(DrawPageEntryExt(&e, c.xorigin, c.yorigin, c.x, c.y, c.xscale, c.yscale, 0, 0xFFFFFF, 1));
        const std::vector<TexturedVertex> v = Vertices();
        ASSERT_EQ(v.size(), 6u);
        const float x[4] = {c.left, c.right, c.right, c.left};
        const float y[4] = {c.top, c.top, c.bottom, c.bottom};
        ExpectQuad(v.data(), x, y);
    }
}

TEST_F(TexturePrimitivesTest, ZeroCropSizesBecomeOneAndAreStored) {
    // The region is 4 x 4 but both crop sizes are 0. The quad is sized by the crop, so its
    // bottom-right corner lands at 1 and not at 4.
    TexturePageEntry e = Entry(0, 0, 4, 4, 0, 0, 0, 0);
    ASSERT_TRUE(DrawPageEntryExt(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    // The draw writes the corrected size into the caller's entry, so entries passed to it must be
    // writable.
    EXPECT_EQ(e.cropWidth, 1);
    EXPECT_EQ(e.cropHeight, 1);
    EXPECT_NEAR(Vertices()[2].x, 1.0f, kEps);
}

// Ext and Part tolerate angles below 0.001 as none; General only below
// 0.0001.
TEST_F(TexturePrimitivesTest, AngleThresholdsDifferBetweenExtAndGeneral) {
    struct Case {
        const char* name;
        float angle;
        bool extRotated, generalRotated;
    };
    // 0.0005 lies between the two thresholds, so it is the value that separates the two functions;
    // its negative shows that the size of the angle counts and not its sign.
    for (const Case& c : {Case{"0.0005", 0.0005f, false, true}, Case{"-0.0005", -0.0005f, false, true},
                          Case{"0.00005", 0.00005f, false, false}, Case{"0.002", 0.002f, true, true}}) {
        SCOPED_TRACE(c.name);
        // The region is 1000 wide so that a tiny angle still shows: sin(0.0005) x 1000 moves the
        // corner by half a pixel.
        TexturePageEntry e = Entry(0, 0, 1000, 100);
        Batch_ResetState();
        ASSERT_TRUE(DrawPageEntryExt(&e, 0, 0, 0, 0, 1, 1, c.angle, 0xFFFFFF, 1));
        // The top-right corner rises by sin(angle) x 1000 when rotated.
        EXPECT_EQ(Vertices()[1].y != 0.0f, c.extRotated);
        Batch_ResetState();
        ASSERT_TRUE(DrawPageEntryGeneral(&e, 0, 0, 1000, 100, 0, 0, 1, 1, c.angle, 0xFFFFFF, 0xFFFFFF,
                                         0xFFFFFF, 0xFFFFFF, 1));
        EXPECT_EQ(Vertices()[1].y != 0.0f, c.generalRotated);
        if (c.generalRotated) {
            // Screen y grows downwards, so a positive angle lifts the right-hand corner to a
            // negative y.
            EXPECT_NEAR(Vertices()[1].y, -std::sin(c.angle) * 1000.0f, 1e-3f);
        }
    }
}

TEST_F(TexturePrimitivesTest, RotationTurnsCornersCounterClockwiseOnScreen) {
    TexturePageEntry e = Entry(0, 0, 10, 20);
    const float quarter = 1.5707964f;
    // The top-right corner (10, 0) goes to (100, 90) and the bottom-right (10, 20) to (120, 90).
    ASSERT_TRUE(DrawPageEntryExt(&e, 0, 0, 100, 100, 1, 1, quarter, 0xFFFFFF, 1));
    // (lx, ly) -> (x + ly, y - lx) at 90 degrees.
    const float x[4] = {100, 100, 120, 120};
    const float y[4] = {100, 90, 90, 100};
    ExpectQuad(Vertices().data(), x, y);
}

TEST_F(TexturePrimitivesTest, TiledTextureColumnsStartAtTheAlignedPosition) {
    // Tiles 32 wide: 37 is 5 past a tile edge, so the columns begin one tile before that, at -27.
    const int32_t tile = Texture(32, 16);
    struct Case {
        const char* name;
        // x is the requested position, the bounds are the horizontal range to fill, and columns
        // holds the expected left edge of each tile drawn.
        float x, boundsLeft, boundsWidth;
        std::vector<float> columns;
    };
    // The start comes from x alone. Bounds from 1000 skip whole tiles, -27 + 32 x 32 = 997, the
    // last column that still reaches into them. Bounds from -50 add nothing on the left, and the
    // drawing begins at -27 as before. An x of -5 is already left of 0 and is kept.
    const Case cases[] = {
        {"x 37 in 0..100", 37, 0, 100, {-27, 5, 37, 69}},
        {"x 37 in 0..64", 37, 0, 64, {-27, 5, 37}},
        {"x -5", -5, 0, 60, {-5, 27, 59}},
        {"x 64 is aligned", 64, 0, 40, {0, 32}},
        {"bounds far right skip ahead", 37, 1000, 40, {997, 1029}},
        {"bounds left of the start", 37, -50, 70, {-27, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch_ResetState();
        ASSERT_TRUE(DrawTextureTiled(tile, 0, 0, c.x, 3, 1, 1, true, false, c.boundsLeft, 0, c.boundsWidth,
                                     16, 0xFFFFFF, 1));
        const std::vector<TexturedVertex> v = Vertices();
        // With vertical tiling off there is a single row, so the vertex count is six for each
        // column.
        ASSERT_EQ(v.size(), c.columns.size() * 6);
        for (size_t i = 0; i < c.columns.size(); ++i) {
            EXPECT_EQ(v[i * 6].x, c.columns[i]) << "column " << i;
            EXPECT_EQ(v[i * 6 + 1].x, c.columns[i] + 32) << "column " << i;
            EXPECT_EQ(v[i * 6].y, 3.0f) << "one row without vertical tiling";
        }
    }
}

TEST_F(TexturePrimitivesTest, TiledTextureFillsRowsAndRefusesSubPixelTiles) {
    const int32_t tile = Texture(32, 16);
    // Corner ids are a global switch, so the test turns it off again before its later draws.
    SetShaderCornerIds(true);
    // The fraction of 37.4 does not show in the result: the third column is at exactly 37. In y,
    // 10 is less than one 16-pixel tile, so the rows start one tile higher at -6.
    ASSERT_TRUE(DrawTextureTiled(tile, 0, 0, 37.4f, 10, 1, 1, true, true, 0, 0, 64, 32, 0x102030, 1));
    const std::vector<TexturedVertex> v = Vertices();
    // Columns -27, 5, 37 by rows -6, 10, 26.
    ASSERT_EQ(v.size(), 9u * 6u);
    EXPECT_EQ(v[0].y, -6.0f);
    // Tile n of this draw is column n / 3 and row n % 3, so tile 1 is the second row of the first
    // column and tile 8 the last of both.
    EXPECT_EQ(v[6 * 1].y, 10.0f) << "rows inside each column";
    EXPECT_EQ(v[6 * 8].x, 37.0f);
    EXPECT_EQ(v[6 * 8].y, 26.0f);
    // The fan's two triangles TL TR BR, TL BR BL with corner ids 0..3.
    const uint32_t corner[6] = {0, 1, 2, 0, 2, 3};
    // The draw clears the id bits from the colour before setting those of the corner, so the
    // expected value is built the same way.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[static_cast<size_t>(i)].colour,
                  (0xFF102030u & ~kCornerIdMask) | kCornerIdBits[corner[i]]);
    SetShaderCornerIds(false);

    Batch_ResetState();
    // 32 x 0.01 is 0.32 pixels across. The answer is false and the batch stays empty.
    EXPECT_FALSE(DrawTextureTiled(tile, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1))
        << "a tile under one pixel wide";
    EXPECT_EQ(g_Batch.count, 0u);
    // True here means that the request was valid, not that anything was drawn: the start at 100
    // lies beyond the bounds' right edge at 64.
    EXPECT_TRUE(DrawTextureTiled(tile, 0, 0, 100, 0, 1, 1, false, false, 0, 0, 64, 64, 0xFFFFFF, 1))
        << "start past the right edge draws nothing";
    EXPECT_EQ(g_Batch.count, 0u);
}

TEST_F(TexturePrimitivesTest, CornerIdsMarkEachCornerInColourBits) {
    struct Case {
        const char* name;
        bool cornerIds;
        uint32_t expected[4];
    };
    // The low bit of the corner number ends up in bit 0 of the colour and the high bit in bit 16.
    // Corner 1 therefore turns white into FEFFFF, corner 2 into FFFFFE, and corner 3 leaves it
    // white.
    const Case cases[] = {
        {"off", false, {0x80FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu}},
        {"on", true, {0x80FEFFFEu, 0x80FEFFFFu, 0x80FFFFFEu, 0x80FFFFFFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch_ResetState();
        SetShaderCornerIds(c.cornerIds);
        uint32_t colours[4];
        // The small addition keeps alpha x 255 from landing just under 128, which would become 127
        // when the fraction is dropped.
        GetQuadColours(0xFFFFFF, 128.0f / 255.0f + 1e-6f, colours);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(colours[i], c.expected[i]) << "corner " << i;
        // The four-colour forms give each corner its own colour and the same bits.
        TexturePageEntry e = Entry(0, 0, 8, 8);
        // No addition is needed here, since this form rounds alpha to the nearest value.
        ASSERT_TRUE(DrawPageEntryGeneral(&e, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                                         0xFFFFFF, 128.0f / 255.0f));
        const std::vector<TexturedVertex> v = Vertices();
        const int order[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(v[static_cast<size_t>(i)].colour, c.expected[order[i]]) << "vertex " << i;
    }
    SetShaderCornerIds(false);
    uint32_t colours[4];
    // A negative alpha and one that is not a number both come out as 0, so a caller's bad value
    // makes the quad fully transparent.
    for (const float alpha : {-1.0f, NAN}) {
        GetQuadColours(0x123456, alpha, colours);
        EXPECT_EQ(colours[0], 0x00123456u);
    }
    GetQuadColours(0xAB123456u, 2.0f, colours);
    EXPECT_EQ(colours[3], 0xFF123456u) << "alpha clamped, the colour's top byte dropped";
}

TEST_F(TexturePrimitivesTest, GeneralFormsGiveEachCornerItsColourAndRoundOrTruncateAlpha) {
    TexturePageEntry e = Entry(0, 0, 8, 8);
    // 0.999 x 255 = 254.7: rounded 255 for entries, truncated 254 for textures.
    ASSERT_TRUE(DrawPageEntryGeneral(&e, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0x1, 0x2, 0x3, 0x4, 0.999f));
    // Appended to the same batch as the entry's quad, so its vertices are numbers 6 to 11 and the
    // loop below can compare the two side by side.
    ASSERT_TRUE(DrawTextureGeneral(m_page, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0x1, 0x2, 0x3, 0x4, 0.999f));
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    // These are the corner colours themselves and not indices: 1 to 4 for TL, TR, BR and BL, in
    // the order of the six vertices.
    const uint32_t order[6] = {1, 2, 3, 3, 4, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[static_cast<size_t>(i)].colour, 0xFF000000u | order[i]) << i;
        EXPECT_EQ(v[static_cast<size_t>(i) + 6].colour, 0xFE000000u | order[i]) << i;
    }
}

TEST_F(TexturePrimitivesTest, PageEntryPartDrawsOnlyWhatThePageHolds) {
    struct Case {
        const char* name;
        TexturePageEntry entry;
        float left, top, width, height, xscale;
        size_t vertices;
        float x0, x1; // quad left and right
        float u0, u1; // texture left and right in texels
    };
    // A 20-pixel frame trimmed to 10 pixels at x offset 4 on the page at x 100.
    const TexturePageEntry trimmed = Entry(100, 0, 10, 10, 4, 0, 10, 10, 20, 10);
    // Five texels stand for a crop of ten pixels, so every frame pixel is half a texel.
    const TexturePageEntry half = Entry(100, 0, 5, 5, 0, 0, 10, 10, 10, 10);
    // The first rectangle spans 1 to 7 in the frame and the trimmed part 4 to 14, so 4 to 7 is
    // left. At scale 2 it starts at 10 + (4 - 1) x 2 = 16 and ends at 22, using texels 100 to 103.
    // The half-size case starts 2 pixels in, one texel, so it samples 101 to 104 and still draws 6
    // pixels wide.
    const Case cases[] = {
        {"left in the margin starts right of x", trimmed, 1, 0, 6, 10, 2, 6, 16, 22, 100, 103},
        {"rectangle wholly in the margin", trimmed, 0, 0, 3, 10, 1, 0, 0, 0, 0, 0},
        {"past the crop is cut", trimmed, 8, 0, 20, 10, 1, 6, 10, 16, 104, 110},
        {"inside", trimmed, 6, 0, 4, 10, 1, 6, 10, 14, 102, 106},
        {"half-size page keeps the size", half, 2, 0, 6, 10, 1, 6, 10, 16, 101, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch_ResetState();
        // A copy, because the draw takes a writable entry.
        TexturePageEntry e = c.entry;
        ASSERT_TRUE(
            DrawPageEntryPart(&e, c.left, c.top, c.width, c.height, 10, 0, c.xscale, 1, 0, 0xFFFFFF, 1));
        const std::vector<TexturedVertex> v = Vertices();
        ASSERT_EQ(v.size(), c.vertices);
        // A rectangle wholly in the trimmed margin still answers true but leaves no vertices, so
        // there is nothing to index.
        if (c.vertices == 0) continue;
        EXPECT_NEAR(v[0].x, c.x0, kEps);
        EXPECT_NEAR(v[1].x, c.x1, kEps);
        // Multiplying by the page width of 256 turns the coordinate back into texels.
        EXPECT_NEAR(v[0].u * 256, c.u0, 1e-3f);
        EXPECT_NEAR(v[1].u * 256, c.u1, 1e-3f);
    }
}

TEST_F(TexturePrimitivesTest, RotatedPartOfTheWholeFrameCoversWhatExtDraws) {
    // Trimmed on all sides: a 20 x 10 region at offset (3, 2) in a 30 x 16 frame.
    TexturePageEntry e = Entry(16, 8, 20, 10, 3, 2, 20, 10, 30, 16);
    const float angle = 0.7f;
    ASSERT_TRUE(DrawPageEntryExt(&e, 0, 0, 50, 60, 1.5f, 1.5f, angle, 0xFFFFFF, 1));
    // Asks for the whole 30 x 16 frame, so the clipping should cut back to the trimmed region and
    // rotate it about the same point. Its quad follows the one from the first draw, six vertices
    // later.
    ASSERT_TRUE(DrawPageEntryPart(&e, 0, 0, 30, 16, 50, 60, 1.5f, 1.5f, angle, 0xFFFFFF, 1));
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[static_cast<size_t>(i)].x, v[static_cast<size_t>(i) + 6].x, 1e-3f) << i;
        EXPECT_NEAR(v[static_cast<size_t>(i)].y, v[static_cast<size_t>(i) + 6].y, 1e-3f) << i;
        EXPECT_NEAR(v[static_cast<size_t>(i)].u, v[static_cast<size_t>(i) + 6].u, 1e-6f) << i;
        EXPECT_NEAR(v[static_cast<size_t>(i)].v, v[static_cast<size_t>(i) + 6].v, 1e-6f) << i;
    }
}

TEST_F(TexturePrimitivesTest, WholeTextureFormsUseTheImageRectangle) {
    const int32_t texture = Texture(20, 10);
    TextureRecord* record = GetTextureRecord(texture);
    // An image allocated larger than its size samples only its part.
    record->reciprocalWidth = 1.0f / 32;
    record->reciprocalHeight = 1.0f / 16;
    // DrawTextureSimple has no alpha argument and takes this one: 0.25 x 255 is 63.75, cut to
    // 0x3F. The two later draws pass their own.
    SetDrawAlpha(0.25f);
    ASSERT_TRUE(DrawTextureSimple(texture, 5, 6));
    ASSERT_TRUE(DrawTextureExt(texture, 10, 5, 100, 100, 2, 1, 0, 0x00FF00, 1));
    ASSERT_TRUE(DrawTexturePart(texture, 4, 2, 8, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 18u);
    const float sx[4] = {5, 25, 25, 5};
    const float sy[4] = {6, 6, 16, 16};
    ExpectQuad(&v[0], sx, sy);
    ExpectUVs(&v[0], 0, 0, 20.0f / 32, 10.0f / 16);
    EXPECT_EQ(v[0].colour, 0x3FFFFFFFu) << "white at the draw alpha";
    // The origin is scaled with the image: 100 - 10 x 2 = 80 on the left, and 20 x 2 further on,
    // 120 on the right.
    const float ex[4] = {80, 120, 120, 80};
    const float ey[4] = {95, 95, 105, 105};
    ExpectQuad(&v[6], ex, ey);
    EXPECT_EQ(v[6].colour, 0xFF00FF00u);
    // The part from (4, 2) of size 8 x 4 ends at (12, 6), again divided by the allocated size.
    ExpectUVs(&v[12], 4.0f / 32, 2.0f / 16, 12.0f / 32, 6.0f / 16);
}

TEST_F(TexturePrimitivesTest, ZeroSizeTextureDrawsAsEightByEight) {
    const int32_t texture = Texture(4, 4);
    TextureRecord* record = GetTextureRecord(texture);
    // Clears the size by hand to reach the case where the record has none.
    record->imageWidth = 0;
    record->imageHeight = 0;
    ASSERT_TRUE(DrawTextureExt(texture, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    // The draw stores the replacement size in the record, along with the matching allocation and
    // reciprocal. The far corner therefore samples 8 x 0.125 = 1.
    EXPECT_EQ(record->imageWidth, 8);
    EXPECT_EQ(record->allocatedHeight, 8);
    EXPECT_EQ(record->reciprocalWidth, 0.125f);
    const std::vector<TexturedVertex> v = Vertices();
    EXPECT_EQ(v[2].x, 8.0f);
    EXPECT_EQ(v[2].y, 8.0f);
    EXPECT_EQ(v[2].u, 1.0f);
}

TEST_F(TexturePrimitivesTest, PosStretchesTheTrimmedRegionOntoFourPoints) {
    // The offsets of 5 and the 20 x 20 frame differ from the region on purpose: neither may move
    // or shrink the quad, whose corners are the four points as given.
    TexturePageEntry e = Entry(32, 16, 8, 8, 5, 5, 8, 8, 20, 20);
    ASSERT_TRUE(DrawPageEntryPos(&e, 0, 0, 10, 1, 12, 9, -1, 11, 0xFFFFFFFFu, 1));
    const std::vector<TexturedVertex> v = Vertices();
    const float x[4] = {0, 10, 12, -1};
    const float y[4] = {0, 1, 9, 11};
    ExpectQuad(v.data(), x, y);
    ExpectUVs(v.data(), 32.0f / 256, 16.0f / 128, 40.0f / 256, 24.0f / 128);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
}

TEST_F(TexturePrimitivesTest, PageEntryTilingCoversTheViewInLargeRequests) {
    SetViewArea(0, 0, 300, 200, 0);
    const ViewBounds bounds = GetViewState().bounds;
    TexturePageEntry e = Entry(0, 0, 2, 2);
    // The counter keeps running over draws, so the test works with the difference.
    const uint64_t calls = g_Batch.counters.allocCalls;
    ASSERT_TRUE(DrawPageEntryTiled(&e, 0, 0, 1, 1, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    // Serves for both directions, because the tile is 2 x 2 at scale 1.
    const float tw = 2.0f;
    // Enough tiles to span the bounds plus two extra, whole tiles only. Bounds 300 wide give 301 /
    // 2 + 2 = 152.5, so 152 columns.
    const auto columns =
        static_cast<int64_t>((((bounds.right - bounds.left) + tw - 1.0f) / tw + 2.0f) * tw / tw);
    const auto rows =
        static_cast<int64_t>((((bounds.bottom - bounds.top) + tw - 1.0f) / tw + 2.0f) * tw / tw);
    const int64_t tiles = columns * rows;
    // Makes sure that the draw cannot fit into one request, or the count below would prove
    // nothing. A request of 16380 vertices holds 2730 quads, and 152 x 102 = 15504 tiles would
    // need six.
    ASSERT_GT(tiles, 2730);
    EXPECT_EQ(g_Batch.counters.allocCalls - calls, static_cast<uint64_t>((tiles + 2729) / 2730))
        << "chunks of at most 16380 vertices";
    // The last chunk holds the last tiles: the bottom-right one ends past
    // the view.
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size() % 6, 0u);
    // Four from the end is the third vertex of the last quad, its bottom-right corner.
    const TexturedVertex& last = v[v.size() - 4];
    EXPECT_GE(last.x, bounds.right);
    EXPECT_GE(last.y, bounds.bottom);
    // The first tile starts left of the view, aligned to x.
    SetViewArea(10, 20, 9, 5, 0);
    // This view needs few enough tiles for one request, so vertex 0 belongs to the first tile of
    // the draw.
    const ViewBounds small = GetViewState().bounds;
    Batch_ResetState();
    ASSERT_TRUE(DrawPageEntryTiled(&e, 0, 0, 1, 1, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    // With a left edge of 10, fmod(1 - 10, 2) is -1, so the first tile starts at -1 + 10 - 2 = 7.
    EXPECT_NEAR(Vertices()[0].x, std::fmod(1.0f - small.left, 2.0f) + small.left - 2.0f, kEps);
    EXPECT_NEAR(Vertices()[0].y, std::fmod(1.0f - small.top, 2.0f) + small.top - 2.0f, kEps);
    // x - left keeps its sign through fmod: the start lies up to two
    // pitches left of the view.
    EXPECT_LE(Vertices()[0].x, small.left);
    EXPECT_GT(Vertices()[0].x, small.left - 4.0f);
}

// A viewport far larger than its render target (the port of a huge view),
// or a room far larger than the view, tiles only the part that lands on the
// target, and still covers all of it: sprites from pages tile over the view,
// whole textures (surfaces) over the bounds they are given (here a room of
// 4000 x 4000), anchored at their origin.
TEST_F(TexturePrimitivesTest, TilingIsClippedToTheRenderTarget) {
    // Far more than the 64-pixel target shows: 500 tiles of 8 pixels along each side if nothing
    // were clipped.
    constexpr float kRoom = 4000;
    struct Case {
        const char* name;
        int32_t viewportX, viewportY, viewportSide;
        float origin;                  // both axes
        float coveredLeft, coveredTop; // world point at the target's top-left pixel
    } cases[] = {
        {"viewport from the target's corner", 0, 0, 4000, 0, 0, 0},
        {"viewport starting left of and above the target", -1000, -2000, 4000, 0, 1000, 2000},
        {"room far larger than the view", 0, 0, 64, 0, 0, 0},
        {"origin past the tile", 0, 0, 64, 20, 0, 0},
    };
    // The view's matrices reach the transform slots only through a device link.
    class AcceptingLink final : public ITransformDeviceLink {
    public:
        // Matrices are taken as if a device were there, while the other two calls do nothing, so
        // no real device is involved.
        bool DeviceExists() override { return true; }
        void FlushBatch() override {}
        void MatricesChanged(const Matrix*) override {}
    } link;
    SetTransformDeviceLink(&link);
    GraphicsDeviceState& device = GraphicsDevice();
    // The device state is global and several of its fields are overwritten below, so a whole copy
    // is kept and put back at the end.
    const GraphicsDeviceState saved = device;
    device.deviceReady = true;
    // The render target is 64 x 64 in every case; the viewport changes around it.
    device.backbufferWidth = device.backbufferHeight = 64;
    TexturePageEntry e = Entry(0, 0, 8, 8);
    const int32_t tile = Texture(8, 8);
    for (const Case& c : cases) {
        for (const bool wholeTexture : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (wholeTexture ? ", whole texture" : ", page entry"));
            device.viewportX = c.viewportX;
            device.viewportY = c.viewportY;
            // The viewport goes in before the view area and the draw, so both work from this
            // case's values.
            device.viewportW = device.viewportH = c.viewportSide;
            // The view maps 1:1 onto the viewport.
            SetViewArea(0, 0, static_cast<float>(c.viewportSide), static_cast<float>(c.viewportSide), 0);
            Batch_ResetState();
            const uint64_t calls = g_Batch.counters.allocCalls;
            if (wholeTexture)
                ASSERT_TRUE(DrawTextureTiled(tile, c.origin, c.origin, 0, 0, 1, 1, true, true, 0, 0, kRoom,
                                             kRoom, 0xFFFFFF, 1));
            else
                ASSERT_TRUE(DrawPageEntryTiled(&e, c.origin, c.origin, 0, 0, 1, 1, true, true, 0, 0, 0, 0,
                                               0xFFFFFF, 1));
            const std::vector<TexturedVertex> v = Vertices();
            ASSERT_FALSE(v.empty());
            // 64 pixels of 8-pixel tiles, with a tile or two of margin each way.
            EXPECT_LE(v.size() / 6, 13u * 13u);
            // Page tiles go in one request, whole-texture tiles one each,
            // all in the open batch.
            EXPECT_EQ(g_Batch.counters.allocCalls - calls, wholeTexture ? v.size() / 6 : 1u);
            // The bounding box of all vertices, compared below with the 64 x 64 world area on the
            // target. With the viewport at -1000 the target's left pixel shows world x 1000, so
            // the tiles must reach from there to 1064.
            float left = v[0].x, top = v[0].y, right = v[0].x, bottom = v[0].y;
            for (const TexturedVertex& vertex : v) {
                left = std::min(left, vertex.x);
                top = std::min(top, vertex.y);
                right = std::max(right, vertex.x);
                bottom = std::max(bottom, vertex.y);
            }
            EXPECT_LE(left, c.coveredLeft);
            EXPECT_LE(top, c.coveredTop);
            EXPECT_GE(right, c.coveredLeft + 64);
            EXPECT_GE(bottom, c.coveredTop + 64);
        }
    }
    device = saved;
    // The link is a local object, so the global pointer to it is cleared before the test returns.
    SetTransformDeviceLink(nullptr);
}

TEST_F(TexturePrimitivesTest, PageEntryTilingRefusesZeroScalesAndDrawsOnceWithoutTiling) {
    TexturePageEntry e = Entry(0, 0, 16, 16, 2, 2, 12, 12, 16, 16);
    EXPECT_FALSE(DrawPageEntryTiled(&e, 0, 0, 0, 0, 0, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    // 0.00005 is not zero but is refused like it, in y as well as in x.
    EXPECT_FALSE(DrawPageEntryTiled(&e, 0, 0, 0, 0, 1, 0.00005f, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_EQ(g_Batch.count, 0u);
    // Without tiling the entry is placed as in a plain draw: 50 + 2 - 8 = 44 on the left, and the
    // crop of 12 ends it at 56.
    ASSERT_TRUE(DrawPageEntryTiled(&e, 8, 8, 50, 60, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    const float x[4] = {44, 56, 56, 44};
    const float y[4] = {54, 54, 66, 66};
    ExpectQuad(v.data(), x, y);
}

TEST_F(TexturePrimitivesTest, TexturesThatCannotBeDrawnAnswerFalse) {
    TexturePageEntry missing = Entry(0, 0, 8, 8);
    // The entry itself is valid apart from its texture, so the refusal has to come from looking up
    // the slot.
    missing.texture = 99;
    const int32_t bad = 12345;
    EXPECT_FALSE(DrawTextureExt(bad, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    EXPECT_FALSE(DrawTexturePart(bad, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1));
    EXPECT_FALSE(DrawTextureGeneral(-1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1));
    EXPECT_FALSE(DrawTextureSimple(bad, 0, 0));
    EXPECT_FALSE(DrawTextureTiled(bad, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 10, 10, 0, 1));
    // Runs each entry form with a null entry and then with the one whose texture is missing.
    for (TexturePageEntry* e : {static_cast<TexturePageEntry*>(nullptr), &missing}) {
        EXPECT_FALSE(DrawPageEntryExt(e, 0, 0, 0, 0, 1, 1, 0, 0, 1));
        EXPECT_FALSE(DrawPageEntryPart(e, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1));
        EXPECT_FALSE(DrawPageEntryGeneral(e, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1));
        EXPECT_FALSE(DrawPageEntryPos(e, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1));
        EXPECT_FALSE(DrawPageEntrySimple(e, 0, 0));
        EXPECT_FALSE(DrawPageEntryTiled(e, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0, 1));
    }
    // A released texture cannot be drawn either.
    const int32_t texture = Texture(4, 4);
    ReleaseTextureHandle(texture);
    EXPECT_FALSE(DrawTextureExt(texture, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    // Covers all the calls above: a refused draw must not leave vertices behind.
    EXPECT_EQ(g_Batch.count, 0u);
}

// Counts the group loads that draws ask for.
class GroupLoadCounter final : public ITextureLoader {
public:
    bool ImplicitLoading() override { return true; }
    bool Asynchronous() override { return true; }
    int32_t FallbackSpriteTexture() override { return -1; }
    void LoadTexture(int32_t, bool) override {}
    // Counts the request and loads nothing, so the group stays unloaded and the next draw asks
    // again.
    void LoadGroup(int32_t, bool) override { ++groupLoads; }
    void Update() override {}
    int groupLoads = 0;
};

TEST_F(TexturePrimitivesTest, ATextureOfAnUnloadedDynamicGroupAsksForItsGroup) {
    // One dynamic group (entry at byte 20, every list empty).
    uint32_t words[13] = {0, 0, 1, 1, 20, 0, 0, 0, static_cast<uint32_t>(kTextureGroupDynamic), 0, 0, 0, 0};
    GameDataCursor whole(reinterpret_cast<uint8_t*>(words), sizeof words);
    // The body starts after the first two words, while the offset 20 counts from the start of the
    // whole buffer, which is why the reader gets both cursors.
    GameDataCursor body(reinterpret_cast<uint8_t*>(words) + 8, sizeof words - 8);
    ASSERT_TRUE(ReadTGINChunk(body, whole));
    // Ties the fixture's page to the one group just read, so a draw of the page has a group to ask
    // for.
    GetTextureRecord(m_page)->group = 0;
    GroupLoadCounter loader;
    SetTextureLoader(&loader);
    TexturePageEntry e = Entry(0, 0, 8, 8);
    EXPECT_TRUE(DrawPageEntryExt(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(DrawTextureSimple(m_page, 0, 0));
    // The whole-texture form asks twice (loading first, then fetching); the
    // page draws with its own texture meanwhile.
    EXPECT_EQ(loader.groupLoads, 3);
    // Both quads are there although the group never loaded: asking for it does not hold the draw
    // back.
    EXPECT_EQ(Vertices().size(), 12u);
    // Marked by hand, since the counting loader never does it.
    GetTextureGroup(0)->loaded = 1;
    EXPECT_TRUE(DrawPageEntryExt(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(DrawTextureSimple(m_page, 0, 0));
    EXPECT_EQ(loader.groupLoads, 3) << "a loaded group is not asked for";
    // The loader is local to the test, so the global pointer to it is cleared before it goes.
    SetTextureLoader(nullptr);
}

// Backgrounds and tile sets draw through the texture services.
TEST_F(TexturePrimitivesTest, TextureServicesDrawPartsThroughThePrimitives) {
    ITextureServices& services = GetTextureSlotServices();
    TexturePageEntry e = Entry(0, 0, 32, 32);
    // A 16 x 16 part from (8, 8), drawn at (100, 100) with scale 1, no rotation, one colour for
    // each corner and full alpha.
    const TexturePartDraw draw{8, 8, 16, 16, 100, 100, 1, 1, 0, {0xFF, 0xFF00, 0xFF0000, 0xFFFFFF}, 1};
    ASSERT_TRUE(services.DrawPageEntryGeneral(&e, draw));
    ASSERT_TRUE(services.DrawTextureGeneral(m_page, draw));
    // An id without a texture is refused through the service as well, and adds nothing to the 12
    // vertices counted below.
    EXPECT_FALSE(services.DrawTextureGeneral(777, draw));
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    // Vertex 4 is the bottom-left corner, so it carries the fourth colour.
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);
    EXPECT_EQ(v[2].x, 116.0f);
    EXPECT_NEAR(v[0].u, 8.0f / 256, 1e-6f);
}

} // namespace
