// Layer drawing: the tilemap's cells as they reach the batch (empty cells,
// animation frames, the masks, culling to the visible cells, the blocks),
// how a text element's frame, wrap and alignment reach the text drawing,
// and on a real GL context the pictures of tile orientations, plain and
// stretched backgrounds and the order of a room's layers.
#include "Core/RunState.h"
#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextDrawing.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureServices.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/Background.h"
#include "Room/CameraManager.h"
#include "Room/LayerMain.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomMain.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Graphics/GlRendererTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Graphics/TextDrawingNull.h"
#include "TileSetTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Colours hold red in the low byte, then green, then blue, without alpha. The image builders below
// add the opaque top byte themselves and At masks it off again, so these values can be compared
// directly with what is read back.
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// The tile image: 8 x 8 tiles in one row, tile 0 black, tile 1 in four
// quadrants (red top left, green top right, blue bottom left, white bottom
// right), tile 2 white.
constexpr int32_t kTile = 8;
// Needs at least two tiles, because tile 1 is written whatever the count. The buffer starts opaque
// black, which is how tile 0 and a fourth tile get their colour. With three tiles a row is 24
// pixels, so pixel (5, 6) of tile 1 lies at 6 x 24 + 8 + 5 = 157 and is white, being right and
// bottom.
std::vector<uint32_t> TileImage(int32_t tiles) {
    std::vector<uint32_t> pixels(static_cast<size_t>(tiles * kTile * kTile), 0xFF000000u);
    const int32_t width = tiles * kTile;
    for (int32_t y = 0; y < kTile; ++y) {
        for (int32_t x = 0; x < kTile; ++x) {
            const bool right = x >= kTile / 2;
            const bool bottom = y >= kTile / 2;
            const uint32_t quadrant = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
            pixels[static_cast<size_t>(y * width + kTile + x)] = 0xFF000000u | quadrant;
            // With only two tiles this index would fall into the next row, and on the last row
            // past the end of the buffer.
            if (tiles > 2) pixels[static_cast<size_t>(y * width + 2 * kTile + x)] = 0xFFFFFFFFu;
        }
    }
    return pixels;
}

// The size is passed in bytes, four for each pixel: the 32 x 8 image of the batch tests is 256
// pixels and 1,024 bytes.
int32_t MakeTexture(int32_t width, int32_t height, const std::vector<uint32_t>& pixels) {
    return CreateTexture(width, height, pixels.data(), static_cast<uint32_t>(pixels.size() * 4), 6, false);
}

// A map of w x h cells, all `cell`.
struct Map {
    // The vector owns the cells and the element only points into it. Tests may overwrite single
    // cells, but resizing the vector would leave the element with a dangling pointer.
    std::vector<TileCell> cells;
    CLayerTilemapElement element;
    Map(int32_t w, int32_t h, TileCell cell) : cells(static_cast<size_t>(w * h), cell) {
        element.tileSet = 0;
        element.width = w;
        element.height = h;
        element.cells = cells.data();
    }
    // Runs before the members are destroyed, so the element no longer refers to the cells when its
    // own turn comes; the vector frees them.
    ~Map() { element.cells = nullptr; }
};

// ---------------------------------------------------------------------------
// The batch: which cells become quads.

class TilemapBatchTest : public ::testing::Test {
protected:
    // The slots, groups, batch and matrices are globals shared between tests, so each test starts
    // by resetting them. Background 0 exists only once the tile set is loaded, which is why its
    // texture is assigned last.
    void SetUp() override {
        MarkMainThread();
        TextureSlots_ResetState();
        TextureGroups_ResetState();
        Batch_ResetState();
        Matrix_ResetState();
        InitLayerElementPools();
        SetCurrentDrawDepth(0.0f);
        // Tiles 0..3; tile 3 shows tile 1 in frame 0 and nothing in frame 1.
        tileset_test::LoadTileSetFrames(&m_bytes, kTile, kTile, 4, 4, 2, {0, 0, 1, 1, 2, 2, 1, 0});
        GetBackgroundByIndex(0)->m_textureId = MakeTexture(4 * kTile, kTile, TileImage(4));
    }
    void TearDown() override {
        // Tests may end with a changed mask, as the DrawTile test does with ~1u, and the mask
        // would otherwise carry over into the next test.
        g_GlobalTileMask = kDefaultTileMask;
        ClearBackgroundTable();
        Matrix_ResetState();
        Batch_ResetState();
        TextureSlots_ResetState();
        TextureGroups_ResetState();
    }
    // The quads one map draw adds to the open batch.
    static uint32_t QuadsOf(const CLayerTilemapElement& element, const CullRectangle& cull,
                            const CLayer* layer, float x = 0, float y = 0) {
        // Resetting first makes the vertex count belong to this draw alone. The count covers the
        // open batch, so this helper suits maps that fit in one block; the largest drawn through
        // it has 100 cells, or 600 vertices.
        Batch_ResetState();
        DrawTilemapElement(cull, layer, element, x, y, 0.0f);
        // A quad is two triangles of three vertices. A remainder here would mean that part of a
        // quad was left in the batch, and the division below would hide it.
        EXPECT_EQ(g_Batch.count % 6, 0u);
        return g_Batch.count / 6;
    }
    // A member, so the bytes the tile set was loaded from last until the background table has been
    // cleared in TearDown.
    tileset_test::TileSetBytes m_bytes;
};

// The map has 4 x 3 cells holding the same value, so a case yields either 12 quads or none.
TEST_F(TilemapBatchTest, EmptyCellsFramesAndMasksDrawNothing) {
    GetViewState().spriteCulling = false;
    const CullRectangle all{-1000, -1000, 1000, 1000};
    struct Case {
        const char* name;
        TileCell cell;
        float frame;
        uint32_t globalMask;
        uint32_t quads;
    };
    // The set lists two frames for each tile, so tile 3 reads entries 6 and 7, which are 1 and 0:
    // visible in frame 0, empty in frame 1. The masks are ANDed with the cell: 1 & ~1 is 0 and
    // draws nothing, while 3 & ~4 is still 3. Frame 2 of a two-frame set draws nothing here,
    // whereas DrawTile wraps it.
    const Case cases[] = {
        {"tile 1", 1, 0, kDefaultTileMask, 12},
        {"index 0", 0, 0, kDefaultTileMask, 0},
        {"index 0 with orientation bits", kTileMirrorBit | kTileRotateBit, 0, kDefaultTileMask, 0},
        {"animated tile in frame 0", 3, 0, kDefaultTileMask, 12},
        {"animated tile whose frame 1 is tile id 0", 3, 1, kDefaultTileMask, 0},
        {"frame truncated", 3, 0.9f, kDefaultTileMask, 12},
        {"frame past the set's frames", 1, 2, kDefaultTileMask, 0},
        {"global mask clears the index bit", 1, 0, ~1u, 0},
        {"global mask keeps other bits", 3, 0, ~4u, 12},
        {"index past the tile count", 9, 0, kDefaultTileMask, 0},
    };
    for (const Case& c : cases) {
        Map map(4, 3, c.cell);
        map.element.frame = c.frame;
        g_GlobalTileMask = c.globalMask;
        EXPECT_EQ(QuadsOf(map.element, all, nullptr), c.quads) << c.name;
    }
    // With the global mask at its default, only the element's own mask can blank the cells: 1 & ~1
    // is 0.
    g_GlobalTileMask = kDefaultTileMask;
    Map masked(4, 3, 1);
    masked.element.mask = ~1u;
    EXPECT_EQ(QuadsOf(masked.element, all, nullptr), 0u) << "the map's own mask";
}

TEST_F(TilemapBatchTest, UnusedQuadsOfTheBlockAreGivenBack) {
    GetViewState().spriteCulling = false;
    Map map(4, 3, 1);
    // Empties the first cell, one in the middle (column 1, row 1) and the last, so the gaps fall
    // at both ends of the block as well as inside it.
    map.cells[0] = map.cells[5] = map.cells[11] = 0;
    // Space for 12 quads that was not given back would show as 72 vertices instead of 54. The tiny
    // rectangle has no effect because culling is off.
    EXPECT_EQ(QuadsOf(map.element, CullRectangle{0, 0, 1, 1}, nullptr), 9u);
    // The six vertices of the first drawn cell (column 1, row 0): TL, TR,
    // BL, BL, TR, BR at the tile's place.
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
    // Cell (1, 0) spans x 8 to 16 and y 0 to 8. Finding it at the very start of the block shows
    // that the empty cell before it left no hole.
    const float xs[6] = {8, 16, 8, 8, 16, 16};
    const float ys[6] = {0, 0, 8, 8, 0, 8};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, xs[i]) << i;
        EXPECT_EQ(v[i].y, ys[i]) << i;
        EXPECT_EQ(v[i].colour, 0xFFFFFFFFu) << i;
    }
}

TEST_F(TilemapBatchTest, CullingVisitsOnlyTheCellsUnderTheRectangle) {
    Map map(10, 10, 1);
    CLayer layer;
    // The far bound is exclusive and is clamped to the map. For the rectangle 0..8 it is (8 - 0 +
    // 8) / 8 = 2, so columns 0 and 1 are drawn, and with the rows that makes 4 quads. For 17..31
    // the range runs from 17 / 8 = 2 up to 39 / 8 = 4, so cells 2 and 3. With an offset of 40 the
    // first rectangle gives a negative bound and nothing is drawn.
    struct Case {
        const char* name;
        bool culling;
        CullRectangle cull;
        float layerX, layerY;
        uint32_t quads;
    };
    // A cell more than the rectangle on the far side: columns 0 .. (right -
    // x + 8) / 8.
    const Case cases[] = {
        {"culling off draws every cell", false, {0, 0, 8, 8}, 0, 0, 100},
        {"one cell's rectangle", true, {0, 0, 8, 8}, 0, 0, 4},
        {"inside cells 2..3", true, {17, 17, 31, 31}, 0, 0, 4},
        {"the whole map", true, {0, 0, 80, 80}, 0, 0, 100},
        {"wider than the map", true, {-100, -100, 500, 500}, 0, 0, 100},
        {"left of the map", true, {-100, 0, -50, 80}, 0, 0, 0},
        {"moved by the layer offset", true, {0, 0, 8, 8}, 40, 40, 0},
        {"offset brings cells under it", true, {40, 40, 48, 48}, 40, 40, 4},
    };
    for (const Case& c : cases) {
        GetViewState().spriteCulling = c.culling;
        layer.xOffset = c.layerX;
        layer.yOffset = c.layerY;
        EXPECT_EQ(QuadsOf(map.element, c.cull, &layer), c.quads) << c.name;
    }
    // A map drawn without a layer culls against the position given.
    GetViewState().spriteCulling = true;
    // The same sums as with the layer offset of 40, but the position now comes from the arguments,
    // since there is no layer to supply it.
    EXPECT_EQ(QuadsOf(map.element, CullRectangle{0, 0, 8, 8}, nullptr, 40, 40), 0u);
    EXPECT_EQ(QuadsOf(map.element, CullRectangle{40, 40, 48, 48}, nullptr, 40, 40), 4u);
}

// Vertices are asked for in blocks of at most GetMaxBatchVertices, each of
// whole quads.
TEST_F(TilemapBatchTest, ALargeMapIsDrawnInBlocksOfWholeQuads) {
    GetViewState().spriteCulling = false;
    Map map(100, 60, 1); // 6,000 cells: blocks of 2,730, 2,730 and 540 quads
    Batch_ResetState();
    DrawTilemapElement(CullRectangle{0, 0, 1, 1}, nullptr, map.element, 0, 0, 5.0f);
    // One allocation for each block: 2,730 + 2,730 + 540 = 6,000 quads.
    EXPECT_EQ(g_Batch.counters.allocCalls, 3u);
    EXPECT_EQ(g_Batch.count % 6, 0u);
    // A lower bound, because the test does not fix whether earlier blocks are still in the open
    // batch. The last block, 3,240 vertices, must be.
    EXPECT_GE(g_Batch.count, 540u * 6);
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
    // Checks one vertex of whichever block is open.
    EXPECT_EQ(v[0].z, 5.0f) << "the depth given without a layer";
}

TEST_F(TilemapBatchTest, ATileSetWithoutATextureDrawsNothing) {
    GetViewState().spriteCulling = false;
    // The cells still hold a drawable index, so only the missing texture can bring the count to 0.
    GetBackgroundByIndex(0)->m_textureId = -1;
    Map map(2, 2, 1);
    EXPECT_EQ(QuadsOf(map.element, CullRectangle{0, 0, 1, 1}, nullptr), 0u);
    // Only tile set 0 was loaded, so this index has no tile set behind it.
    map.element.tileSet = 5;
    EXPECT_EQ(QuadsOf(map.element, CullRectangle{0, 0, 1, 1}, nullptr), 0u) << "no such tile set";
}

TEST_F(TilemapBatchTest, DrawTileWrapsItsFrameAndUsesTheDrawColourAndAlpha) {
    const CBackground& set = *GetBackgroundByIndex(0);
    struct Case {
        uint32_t cell;
        int32_t frame;
        uint32_t quads;
    };
    // Tile 3 has two frames and only the first is visible. Frame 2 wraps to 0 and draws, frame 3
    // wraps to 1 and does not, and -1 draws nothing, just as frame 1 does. Tile 0 stays empty
    // whatever its frame.
    const Case cases[] = {{3, 0, 1}, {3, 1, 0}, {3, 2, 1}, {3, 3, 0}, {3, -1, 0}, {0, 0, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        Batch_ResetState();
        DrawTile(set, c.cell, c.frame, 3, 4, 7);
        EXPECT_EQ(g_Batch.count, c.quads * 6) << c.cell << " frame " << c.frame;
    }
    Batch_ResetState();
    SetDrawColour(0x203040u);
    SetDrawAlpha(0.5f);
    DrawTile(set, 1, 0, 3, 4, 7);
    const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.block);
    // Vertex 0 is the top left corner and vertex 5 the bottom right, so an 8 pixel tile at (3, 4)
    // ends at (11, 12).
    EXPECT_EQ(v[0].x, 3.0f);
    EXPECT_EQ(v[0].y, 4.0f);
    EXPECT_EQ(v[0].z, 7.0f);
    EXPECT_EQ(v[5].x, 11.0f);
    EXPECT_EQ(v[5].y, 12.0f);
    // The alpha goes in the top byte: 0.5 x 255 is 127.5, cut to 127, which is 0x7F.
    EXPECT_EQ(v[0].colour, 0x7F203040u) << "the draw colour and alpha";
    // Puts the draw colour and alpha back, which the fixture's TearDown does not reset by itself.
    Primitives_ResetState();
    g_GlobalTileMask = ~1u;
    Batch_ResetState();
    DrawTile(set, 1, 0, 0, 0, 0);
    EXPECT_EQ(g_Batch.count, 0u) << "the global mask";
}

// ---------------------------------------------------------------------------
// Text elements: how their frame, wrap and alignment reach the text drawing.

// Records what the layer drawing hands to the text drawing.
class RecordingTextDrawing : public NullTextDrawing {
public:
    // The text is kept as a string of its own, so a record stays readable after the caller's
    // pointer is gone.
    struct Call {
        int32_t frameWidth, frameHeight;
        uint32_t alignment;
        bool wrap;
        float charSpacing, lineSpacing;
        int32_t font;
        uint32_t colour;
        float alpha;
        std::string text;
    };
    // Font, colour and alpha are not parameters of this call, so they are read from the draw state
    // at the moment of the call. That shows what the layer drawing had set up for the text, before
    // it puts the old values back.
    void DrawTextElement(const char* text, int32_t frameWidth, int32_t frameHeight, uint32_t alignment,
                         bool wrap, float charSpacing, float lineSpacing, float,
                         TextElementFrame* frame) override {
        calls.push_back(Call{frameWidth, frameHeight, alignment, wrap, charSpacing, lineSpacing,
                             GetDrawFont(), GetDrawColour() & 0xFFFFFFu, GetDrawAlpha(), text});
        // Without a frame there is nothing to bracket: the call is recorded and whileDrawn keeps
        // its earlier values.
        if (frame == nullptr) return;
        // Plays the part of a real text drawing: it reports the laid-out size first, then reads
        // the states where the glyphs would be drawn, then ends the frame. Reading them after
        // AfterDraw would only show the restored values.
        frame->BeforeDraw(laidOut[0], laidOut[1]);
        for (int i = 0; i < 5; ++i)
            whileDrawn[i] = g_RenderStateManager.GetRenderState(kStencilStates[i]);
        frame->AfterDraw();
    }
    // The stencil test compares by position, so its before and drawn arrays must keep this order.
    static constexpr int32_t kStencilStates[5] = {RS_STENCILENABLE, RS_STENCILREF, RS_STENCILFUNC,
                                                  RS_STENCILPASS, RS_COLORWRITEENABLE};
    std::vector<Call> calls;
    float laidOut[2] = {0, 0}; // the width and height the layout reports
    uint32_t whileDrawn[5] = {};
};

TEST(LayerTextTest, TheElementReachesTheTextDrawingWithItsFrameFontAndColour) {
    RecordingTextDrawing recorder;
    SetTextDrawing(&recorder);
    CLayer layer;
    CLayerTextElement element;
    element.text = "some words";
    // The fraction is there to show the cut: 40.7 must arrive as 40, where rounding would give 41.
    element.frameWidth = 40.7f;
    element.frameHeight = 20.0f;
    element.font = 3;
    element.blend = 0x123456;
    element.alpha = 0.5f;
    element.charSpacing = 2.0f;
    element.lineSpacing = 4.0f;
    struct Case {
        bool wrap;
        uint32_t alignment; // horizontal in the low byte, vertical in the next
    };
    const Case cases[] = {{true, 0x000}, {true, 0x101}, {true, 0x203}, {false, 0x100}};
    // These differ from the element's own font, colour and alpha, so the checks can tell apart
    // using the element's values during the draw and putting the old ones back after it.
    SetDrawFont(7);
    SetDrawColour(0xABCDEF);
    SetDrawAlpha(1.0f);
    for (const Case& c : cases) {
        recorder.calls.clear();
        element.wrap = c.wrap;
        element.alignment = c.alignment;
        DrawLayerTextElement(CullRectangle{0, 0, 100, 100}, layer, element);
        ASSERT_EQ(recorder.calls.size(), 1u) << c.alignment;
        const RecordingTextDrawing::Call& call = recorder.calls[0];
        EXPECT_EQ(call.text, "some words");
        EXPECT_EQ(call.frameWidth, 40) << "the frame width is truncated";
        EXPECT_EQ(call.frameHeight, 20);
        EXPECT_EQ(call.alignment, c.alignment);
        EXPECT_EQ(call.wrap, c.wrap);
        EXPECT_EQ(call.charSpacing, 2.0f);
        EXPECT_EQ(call.lineSpacing, 4.0f);
        EXPECT_EQ(call.font, 3);
        EXPECT_EQ(call.colour, 0x123456u);
        // Half alpha becomes 127 of 255, about 0.498, hence the tolerance of one step.
        EXPECT_NEAR(call.alpha, 0.5f, 1.0f / 255.0f); // kept as a byte
        EXPECT_EQ(GetDrawFont(), 7) << "the font, colour and alpha are put back";
        // The colour is returned with the alpha in its top byte, 0xFF for alpha 1. The recorder
        // strips that byte to compare the colour alone.
        EXPECT_EQ(GetDrawColour(), 0xFFABCDEFu);
        EXPECT_EQ(GetDrawAlpha(), 1.0f);
    }
    element.text = nullptr;
    recorder.calls.clear();
    DrawLayerTextElement(CullRectangle{0, 0, 100, 100}, layer, element);
    EXPECT_TRUE(recorder.calls.empty()) << "no text";
    // The recorder is a local variable, so it must be taken out of the global text drawing before
    // it goes out of scope.
    SetTextDrawing(nullptr);
    ResetTextDrawState();
    Primitives_ResetState();
}

// The recorder reports a made-up layout size for a 40 x 20 frame, which decides whether the frame
// clips. The five states are compared during the text and again after it.
TEST(LayerTextTest, WrappedTextThatOverflowsItsFrameIsDrawnThroughTheStencil) {
    RecordingTextDrawing recorder;
    SetTextDrawing(&recorder);
    RenderState_ResetState();
    CLayer layer;
    CLayerTextElement element;
    element.text = "words";
    element.frameWidth = 40.0f;
    element.frameHeight = 20.0f;
    // Read after the reset and before the first draw, as the reference for both the unclipped
    // cases and the restoring.
    const uint32_t before[5] = {g_RenderStateManager.GetRenderState(RS_STENCILENABLE),
                                g_RenderStateManager.GetRenderState(RS_STENCILREF),
                                g_RenderStateManager.GetRenderState(RS_STENCILFUNC),
                                g_RenderStateManager.GetRenderState(RS_STENCILPASS),
                                g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE)};
    // The limit is 2 pixels beyond the frame and is inclusive: 42 x 22 is not clipped, while 43
    // wide or 23 high is. One side over the limit is enough, even if the other is well inside.
    const struct {
        bool wrap;
        float width, height;
        bool clipped;
    } cases[] = {
        {true, 42.0f, 22.0f, false}, // within 2 pixels of the frame
        {true, 43.0f, 10.0f, true},
        {true, 10.0f, 23.0f, true},
        {false, 100.0f, 100.0f, false}, // only wrapped text is clipped
    };
    for (const auto& c : cases) {
        element.wrap = c.wrap;
        recorder.laidOut[0] = c.width;
        recorder.laidOut[1] = c.height;
        DrawLayerTextElement(CullRectangle{0, 0, 100, 100}, layer, element);
        // Four stencil states change for the text, but the colour write mask must already be back
        // at its old value, or the text would not be written as before.
        if (c.clipped) {
            // The text passes where the frame marked the stencil with 1.
            const uint32_t drawn[5] = {1, 1, 4, 7, before[4]};
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(recorder.whileDrawn[i], drawn[i]) << c.width << " x " << c.height << " state " << i;
        } else {
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(recorder.whileDrawn[i], before[i])
                    << c.width << " x " << c.height << " state " << i;
        }
        // Checked for clipped and unclipped cases alike, so a state left behind by one case fails
        // there and cannot pass as the next one's starting value.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(g_RenderStateManager.GetRenderState(RecordingTextDrawing::kStencilStates[i]), before[i])
                << "restored after the text, state " << i;
    }
    SetTextDrawing(nullptr);
    ResetTextDrawState();
    Batch_ResetState();
    RenderState_ResetState();
    Primitives_ResetState();
}

// ---------------------------------------------------------------------------
// Pictures on a real GL context.

class LayerDrawGlTest : public GlRendererTest {
protected:
    // The base class comes first because the target below is made on its device. The view area has
    // the size of the target, so one room unit is one pixel and the tests can use room coordinates
    // as pixel coordinates.
    void SetUp() override {
        GlRendererTest::SetUp();
        MemoryManager_InitLock();
        runtime_test::BeginRuntimeTest();
        TextureSlots_ResetState();
        Matrix_ResetState();
        InitLayerElementPools();
        SetTransformDeviceLink(&m_link);
        SetTextureServices(&GetTextureSlotServices());
        const float black[4] = {0, 0, 0, 1};
        m_target = BindClearedTarget(kSize, kSize, black);
        SetViewArea(0, 0, kSize, kSize, 0);
        SetCurrentDrawDepth(0.0f);
        GetViewState().spriteCulling = false;
    }
    // Undoes SetUp from the inside out. Queued quads are flushed while their textures still exist,
    // Run_Room is cleared before the room it may point to loses its layers, and the target is
    // released while the base class still has its device.
    void TearDown() override {
        FlushBatch();
        Run_Room = nullptr;
        m_room.DestroyAllLayers();
        ClearBackgroundTable();
        InitSprites();
        RoomDrawState_Reset();
        Camera_ResetState();
        TextureSlots_ResetState();
        SetTextureServices(nullptr);
        // GoogleTest calls TearDown even when SetUp failed, so the target may never have been
        // made.
        if (m_target) m_device->ReleaseTexture(m_target);
        SetTransformDeviceLink(nullptr);
        Matrix_ResetState();
        runtime_test::EndRuntimeTest();
        GlRendererTest::TearDown();
    }
    // Tests call this straight after drawing, with no flush of their own.
    std::vector<uint32_t> Read() { return ReadPixels(m_target, kSize, kSize); }
    // Pixels are stored row by row, so (13, 18) is at 18 x 32 + 13 = 589. The alpha byte is
    // dropped to match the colour constants.
    static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<size_t>(y * kSize + x)] & 0xFFFFFFu;
    }
    // Flushing comes first, since quads still queued from the previous case would otherwise be
    // drawn onto the cleared picture.
    void Clear() {
        FlushBatch();
        const float black[4] = {0, 0, 0, 1};
        m_device->ClearRenderTarget(m_target, black);
    }
    // A sprite of one w x h frame of one colour in slot `index`.
    static CSprite& SolidSprite(int32_t index, int32_t w, int32_t h, uint32_t colour) {
        // The order matters: the frame is filled before textures are made from it, and the sprite
        // enters the table only when complete. Slots share one name, which does not matter here
        // because the elements refer to sprites by index.
        CSprite* sprite = sprite_test::New();
        auto* frame = new CBitmap32(w, h, 0);
        for (int32_t i = 0; i < w * h; ++i)
            frame->GetPixelData().pixels[i] = 0xFF000000u | colour;
        sprite_test::GiveFrames(*sprite, {frame});
        sprite->preload = true;
        sprite->CreateFrameTextures(false);
        sprite->CreateFrameEntries();
        sprite->ComputeCullRadius();
        Sprite_SetEntry(index, sprite, "spr_solid");
        return *sprite;
    }
    // A sprite element of the sprite at (x, y) at the end of the layer.
    void AddSprite(CLayer* layer, int32_t sprite, float x, float y) {
        // Comes from the element pools, so InitLayerElementPools in SetUp must have run. The
        // room's layers, and the elements with them, are taken down in TearDown.
        auto* element = AllocElement<CLayerSpriteElement>();
        element->spriteIndex = sprite;
        element->x = x;
        element->y = y;
        m_room.AddLayerElement(layer, element, false);
    }
    static constexpr int32_t kSize = 32;
    StateCacheLink m_link;
    GpuTexture m_target;
    CRoom m_room;
    tileset_test::TileSetBytes m_bytes;
};

TEST_F(LayerDrawGlTest, TileOrientationsTurnTheTileImage) {
    tileset_test::LoadTileSet(&m_bytes, kTile, kTile, 3, -1);
    GetBackgroundByIndex(0)->m_textureId = MakeTexture(3 * kTile, kTile, TileImage(3));
    struct Case {
        const char* name;
        TileCell bits;
        uint32_t topLeft, topRight, bottomLeft, bottomRight;
    };
    // A clockwise quarter turn moves the bottom left corner to the top left: red, green, blue,
    // white becomes blue, red, white, green. The combined case fixes the order. Mirroring first
    // gives green, red, white, blue, and turning that gives white, green, blue, red; turning first
    // would give red, blue, green, white.
    const Case cases[] = {
        {"as stored", 0, kRed, kGreen, kBlue, kWhite},
        {"mirrored left to right", kTileMirrorBit, kGreen, kRed, kWhite, kBlue},
        {"flipped top to bottom", kTileFlipBit, kBlue, kWhite, kRed, kGreen},
        {"rotated a quarter clockwise", kTileRotateBit, kBlue, kRed, kWhite, kGreen},
        {"mirrored, then rotated", kTileMirrorBit | kTileRotateBit, kWhite, kGreen, kBlue, kRed},
        {"flipped and mirrored", kTileMirrorBit | kTileFlipBit, kWhite, kBlue, kGreen, kRed},
    };
    for (const Case& c : cases) {
        Clear();
        // Cell (1, 1) of a 2 x 2 map at (4, 4): the tile covers 12..20.
        Map map(2, 2, 0);
        // Cell 3 is row 1, column 1 of the two-column map. The orientation bits sit beside the
        // index in the same value.
        map.cells[3] = 1 | c.bits;
        DrawTilemapElement(CullRectangle{0, 0, kSize, kSize}, nullptr, map.element, 4, 4, 0);
        const std::vector<uint32_t> pixels = Read();
        // The tile's quadrants meet at 16, so 13 and 18 lie well inside them and do not depend on
        // how edges are sampled.
        EXPECT_EQ(At(pixels, 13, 13), c.topLeft) << c.name;
        EXPECT_EQ(At(pixels, 18, 13), c.topRight) << c.name;
        EXPECT_EQ(At(pixels, 13, 18), c.bottomLeft) << c.name;
        EXPECT_EQ(At(pixels, 18, 18), c.bottomRight) << c.name;
        // Empty cells leave the target as it was; the tile ends at its edge.
        EXPECT_EQ(At(pixels, 8, 8), kBlack) << c.name;
        // Pixels 11 and 20 are the first ones outside the tile, which covers 12 to 19.
        EXPECT_EQ(At(pixels, 11, 15), kBlack) << c.name;
        EXPECT_EQ(At(pixels, 20, 15), kBlack) << c.name;
    }
}

// A page entry that does not cover its whole frame is drawn tile by tile;
// the picture is the same as the batched one.
TEST_F(LayerDrawGlTest, TrimmedPageEntriesDrawTileByTile) {
    tileset_test::LoadTileSet(&m_bytes, kTile, kTile, 3, -1);
    CBackground& set = *GetBackgroundByIndex(0);
    // The entry below covers 23 of the image's 24 columns. The lost column belongs to tile 2, so
    // tile 1, the one drawn here, is still whole.
    const int32_t texture = MakeTexture(3 * kTile, kTile, TileImage(3));
    // The image's right column of pixels trimmed away.
    const TexturePageEntry entry{0,
                                 0,
                                 3 * kTile - 1,
                                 kTile,
                                 0,
                                 0,
                                 3 * kTile - 1,
                                 kTile,
                                 3 * kTile,
                                 kTile,
                                 static_cast<int16_t>(texture)};
    // The entry is a local variable while the background lives in a global table, so the pointer
    // is taken out again at the end of the test.
    set.m_pPageEntry = &entry;
    for (const TileCell bits : {TileCell{0}, kTileMirrorBit, kTileRotateBit}) {
        Clear();
        Map map(1, 1, 1 | bits);
        DrawTilemapElement(CullRectangle{0, 0, kSize, kSize}, nullptr, map.element, 4, 4, 0);
        const std::vector<uint32_t> pixels = Read();
        // Pixel (5, 5) is pixel (1, 1) of the tile, in its top left quadrant, so the expected
        // colours are the top left ones of the orientation test.
        const uint32_t expected = bits == 0 ? kRed : bits == kTileMirrorBit ? kGreen : kBlue;
        EXPECT_EQ(At(pixels, 5, 5), expected) << bits;
        EXPECT_EQ(At(pixels, 3, 5), kBlack) << bits;
    }
    set.m_pPageEntry = nullptr;
}

TEST_F(LayerDrawGlTest, ABackgroundWithoutASpriteFillsTheTargetWithItsColourAndAlpha) {
    CLayer layer;
    CLayerBackgroundData data;
    data.spriteIndex = -1;
    data.blend = 0x4000FF00u; // only the low 24 bits count
    data.alpha = 0.5f;
    CLayerBackgroundElement element;
    element.data = &data;
    // Whatever the view, the whole target.
    SetViewArea(1000, 1000, 5, 5, 30);
    DrawBackgroundElement(CullRectangle{1000, 1000, 1005, 1005}, layer, element);
    // The data is a local variable, so the element must let go of it before either is destroyed.
    element.data = nullptr;
    const std::vector<uint32_t> pixels = Read();
    // Samples the four corners and the middle of the top and bottom edges. A fill that followed
    // the distant, turned view would miss them.
    for (const int p : {0, kSize / 2, kSize - 1}) {
        for (const int q : {0, kSize - 1}) {
            const uint32_t pixel = At(pixels, p, q);
            EXPECT_EQ(pixel & 0xFF00FFu, 0u) << p << ", " << q;
            // Half of full green over black is about 127.
            EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 127, 1) << p << ", " << q;
        }
    }
    // The matrices are back as they were.
    EXPECT_EQ(GetViewState().area.x, 1000.0f);
    // The view at (1000, 1000) turned by 30 degrees cannot be the identity, so an identity matrix
    // here would mean the fill had left its own behind.
    Matrix view;
    GetMatrix(kMatrixView, view);
    Matrix identity;
    MatrixIdentity(identity);
    EXPECT_NE(std::memcmp(view.m, identity.m, sizeof view.m), 0);
}

TEST_F(LayerDrawGlTest, AStretchedBackgroundFillsTheRoomExactly) {
    m_room.width = 20;
    m_room.height = 12;
    Run_Room = &m_room;
    // An 8 x 8 sprite has to be scaled by 2.5 and 1.5 to fill 20 x 12. If the origin of 3 were
    // kept, the picture would shift by 7.5 and 4.5 pixels; with the scale of 0.25 it would be only
    // 2 pixels wide.
    CSprite& sprite = SolidSprite(0, 8, 8, kRed);
    sprite.xoffset = sprite.yoffset = 3; // set to 0 for the draw, then back
    CLayer layer;
    CLayerBackgroundData data;
    data.spriteIndex = 0;
    data.stretch = true;
    data.xscale = data.yscale = 0.25f; // ignored while stretching
    CLayerBackgroundElement element;
    element.data = &data;
    DrawBackgroundElement(CullRectangle{0, 0, kSize, kSize}, layer, element);
    element.data = nullptr;
    const std::vector<uint32_t> pixels = Read();
    int red = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (At(pixels, x, y) == kRed) {
                ++red;
                EXPECT_TRUE(x < 20 && y < 12) << x << ", " << y;
            }
    // The loop has shown that no red pixel lies outside the room, so a count of 240 means that
    // each room pixel is covered.
    EXPECT_EQ(red, 20 * 12);
    EXPECT_EQ(sprite.xoffset, 3);
    EXPECT_EQ(sprite.yoffset, 3);
}

TEST_F(LayerDrawGlTest, ABackgroundWithANineSliceSpriteRaisesAndKeepsTheOrigin) {
    m_room.width = m_room.height = 16;
    Run_Room = &m_room;
    CSprite& sprite = SolidSprite(0, 8, 8, kRed);
    // An origin other than 0, so that a draw which zeroed it and then raised without putting it
    // back would be noticed.
    sprite.xoffset = 2;
    CNineSliceData* slices = new CNineSliceData();
    slices->enabled = true;
    sprite.SetNineSlice(slices);
    CLayer layer;
    CLayerBackgroundData data;
    data.spriteIndex = 0;
    CLayerBackgroundElement element;
    element.data = &data;
    const std::string message = runtime_test::RaisedBy([&] {
        DrawBackgroundElement(CullRectangle{0, 0, kSize, kSize}, layer, element);
    });
    element.data = nullptr;
    EXPECT_NE(message.find("Background can't draw sprites that have nine-slice drawing enabled"),
              std::string::npos)
        << message;
    EXPECT_EQ(sprite.xoffset, 2);
}

// Layers draw from the greatest depth to the smallest, each with its offset;
// invisible layers and layers of other passes are passed over; the draw
// depth is the layer's or the forced one.
TEST_F(LayerDrawGlTest, LayersDrawFromTheGreatestDepthWithTheirOffsets) {
    m_room.width = m_room.height = kSize;
    Run_Room = &m_room;
    SolidSprite(0, 8, 8, kRed);
    SolidSprite(1, 8, 8, kGreen);
    SolidSprite(2, 8, 8, kBlue);
    CLayer* back = m_room.CreateLayer(100, "back");
    CLayer* front = m_room.CreateLayer(-50, "front");
    CLayer* hidden = m_room.CreateLayer(-100, "hidden");
    CLayer* gui = m_room.CreateLayer(-200, "gui");
    // The squares overlap on purpose. Back covers 0 to 7, front with its offset 4 to 11, and gui
    // 10 to 17. So (1, 1) shows back alone, (5, 5) decides between back and front, (11, 11)
    // between front and gui, and (13, 13) belongs to gui alone.
    AddSprite(back, 0, 0, 0);
    AddSprite(front, 1, 0, 0);
    front->xOffset = 4;
    front->yOffset = 4;
    AddSprite(hidden, 2, 0, 0);
    hidden->visible = false;
    AddSprite(gui, 2, 10, 10);
    gui->pass = kLayerPassGui;

    DrawLayers(CullRectangle{0, 0, kSize, kSize}, kLayerPassRoom | kLayerPassPort);
    std::vector<uint32_t> pixels = Read();
    EXPECT_EQ(At(pixels, 1, 1), kRed);
    EXPECT_EQ(At(pixels, 5, 5), kGreen) << "the nearer layer on top";
    EXPECT_EQ(At(pixels, 11, 11), kGreen);
    EXPECT_EQ(At(pixels, 13, 13), kBlack) << "the GUI-pass layer is not drawn";
    // Neither the hidden layer at -100 nor the GUI layer at -200 may touch the draw depth,
    // although both come later in the order.
    EXPECT_FLOAT_EQ(GetCurrentDrawDepth(), -50.0f) << "the last layer's depth";

    Clear();
    // The forced depth replaces the GUI layer's own -200. TearDown resets this state.
    GetRoomDrawState().drawDepthForced = true;
    GetRoomDrawState().forcedDrawDepth = 7.0f;
    DrawLayers(CullRectangle{0, 0, kSize, kSize}, kLayerPassGui);
    pixels = Read();
    EXPECT_EQ(At(pixels, 13, 13), kBlue);
    EXPECT_EQ(At(pixels, 1, 1), kBlack);
    EXPECT_FLOAT_EQ(GetCurrentDrawDepth(), 7.0f);
}

// While a view is drawn, a port-space layer draws in the port's pixels: its
// elements do not move with the view. Outside the drawing of a view (the
// passes after the views) it draws like any other layer.
TEST_F(LayerDrawGlTest, PortSpaceLayersDrawInPortPixels) {
    m_room.width = m_room.height = 1000;
    m_room.views[0].portX = 0;
    m_room.views[0].portY = 0;
    // The port is as large as the target and starts at its corner, so port pixels are target
    // pixels.
    m_room.views[0].portWidth = kSize;
    m_room.views[0].portHeight = kSize;
    Run_Room = &m_room;
    SolidSprite(0, 8, 8, kRed);
    CLayer* port = m_room.CreateLayer(0, "hud");
    port->pass = kLayerPassPort;
    AddSprite(port, 0, 2, 2);
    // The view looks far away; the port layer still draws at (2, 2).
    GetRoomDrawState().viewDrawing = true;
    SetViewArea(500, 500, kSize, kSize, 0);
    DrawLayers(CullRectangle{500, 500, 500 + kSize, 500 + kSize}, kLayerPassRoom | kLayerPassPort);
    std::vector<uint32_t> pixels = Read();
    // The sprite covers 2 to 9 in port pixels. Drawn through the view it would start at 2 - 500 =
    // -498, far outside the target.
    EXPECT_EQ(At(pixels, 3, 3), kRed);
    EXPECT_EQ(At(pixels, 11, 11), kBlack);
    EXPECT_EQ(GetViewState().area.x, 500.0f) << "the view is back";

    // Outside a view the layer draws through the view area in force.
    Clear();
    GetRoomDrawState().viewDrawing = false;
    SetViewArea(-4, -4, kSize, kSize, 0);
    DrawLayers(CullRectangle{-4, -4, kSize - 4, kSize - 4}, kLayerPassRoom | kLayerPassPort);
    pixels = Read();
    EXPECT_EQ(At(pixels, 3, 3), kBlack);
    // The view now starts at -4, so the sprite at 2 appears at pixel 6 and covers 6 to 13: (7, 7)
    // is red and (3, 3) stays black.
    EXPECT_EQ(At(pixels, 7, 7), kRed);
    EXPECT_EQ(GetViewState().area.x, -4.0f);
}

// With a camera active, port space points that camera at the port and gives
// it back its own rectangle and matrices afterwards; a camera destroyed in
// between leaves no camera active and the view area as it was.
TEST_F(LayerDrawGlTest, PortSpaceGivesTheActiveCameraBackItsRectangle) {
    m_room.width = m_room.height = 1000;
    m_room.views[0].portWidth = kSize;
    m_room.views[0].portHeight = kSize;
    Run_Room = &m_room;
    SolidSprite(0, 8, 8, kRed);
    SolidSprite(1, 8, 8, kGreen);
    CLayer* room = m_room.CreateLayer(0, "room");
    // The greater depth makes this layer draw first, so the room layer after it depends on the
    // camera having been put back.
    CLayer* port = m_room.CreateLayer(10, "hud");
    port->pass = kLayerPassPort;
    AddSprite(port, 0, 2, 2);
    // Drawn after the port-space layer, through the camera again.
    AddSprite(room, 1, 516, 516);
    CCamera* camera = GetCameraManager().CreateCamera();
    camera->viewX = camera->viewY = 500;
    camera->viewWidth = camera->viewHeight = kSize;
    // The centre is (516, 516), the middle of the 32 pixel rectangle that starts at 500.
    camera->BuildOrthoFromRect(500 + kSize / 2.0f, 500 + kSize / 2.0f);
    Matrix view;
    camera->GetViewMatrix(view);
    SetActiveCamera(camera->id);
    camera->Apply();
    GetRoomDrawState().viewDrawing = true;

    DrawLayers(CullRectangle{500, 500, 500 + kSize, 500 + kSize}, kLayerPassRoom | kLayerPassPort);
    const std::vector<uint32_t> pixels = Read();
    EXPECT_EQ(At(pixels, 3, 3), kRed);
    // The sprite at 516 lands on pixel 516 - 500 = 16. With the camera still pointed at the port
    // it would be far off the target.
    EXPECT_EQ(At(pixels, 17, 17), kGreen) << "the later layer is drawn through the camera's own rectangle";
    EXPECT_EQ(GetCameraManager().GetActiveCamera(), camera);
    EXPECT_EQ(camera->GetViewX(), 500.0f);
    EXPECT_EQ(camera->GetViewWidth(), static_cast<float>(kSize));
    Matrix after;
    camera->GetViewMatrix(after);
    // Compared bit for bit, so a matrix that was merely close to the old one would fail.
    EXPECT_EQ(std::memcmp(view.m, after.m, sizeof view.m), 0);

    // Port space is entered and left by hand here, because the camera has to disappear between the
    // two calls. The camera pointer must not be used after the destroy.
    port->BeginPortSpace();
    GetCameraManager().DestroyCamera(camera->id);
    port->EndPortSpace();
    EXPECT_EQ(GetCameraManager().GetActiveCamera(), nullptr);
    // The camera can no longer supply these values, so they show that the view area itself was put
    // back.
    EXPECT_EQ(GetViewState().area.x, 500.0f);
    EXPECT_EQ(GetViewState().area.w, static_cast<float>(kSize));
}

} // namespace
