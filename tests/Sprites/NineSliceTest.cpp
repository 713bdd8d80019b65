// Nine-slice settings: the script properties and their messages, the slice
// geometry of the direct path (corners keep their size, short targets,
// mirroring, trimmed frames, origin and rotation), the tiled cells of the
// cached path (repeat, mirror, once, hidden, modes outside the range) and
// when the vertex cache is rebuilt. Vertices are read from the open batch.
#include "Sprites/NineSlice.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteGCProxy.h"

#include "../Core/RuntimeTestSupport.h"
#include "Core/Variable.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureGroups.h"
#include "Platform/Graphics/GpuDeviceRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using runtime_test::CaptureConsole;
using runtime_test::RaisedBy;

// Must match the batch's vertex layout byte for byte, since the draw helpers cast g_Batch.block to
// it: 8 bytes of texture coordinates, 4 of colour and 12 of position make 24.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// One quad as the batch holds it: TL, TR, BL, BL, TR, BR (or, mirrored on
// one axis, BL, TR, TL, BR, TR, BL).
struct Quad {
    // Opposite corners only. For a mirrored draw x0 may be greater than x1, because 0 means the
    // frame's left or top and not the smaller value.
    float x0, x1, y0, y1;
    float u0, u1, v0, v1;
};

// Wide enough for rounding in float sums, and far below one texel, which is 1/128 in u.
constexpr float kEps = 1e-4f;

// Fixture with a recording device, one 128 x 64 texture and a nine-slice object with 16 px guides
// over a 64 x 64 frame. The source columns and rows are therefore 0 to 16, 16 to 48 and 48 to 64,
// the numbers behind most expectations below.
class NineSliceTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    // The device is set first because the resets, the programs and the texture that follow work on
    // it. The ASSERTs end the setup early if one of these cannot be made.
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        SetGpuDevice(&m_device);
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        TextureSlots_ResetState();
        TextureGroups_ResetState();
        std::string error;
        ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
        g_RenderStateManager.ApplyAll();
        // One test changes the depth to -7, so each test starts by setting it back to 0.
        SetCurrentDrawDepth(0.0f);
        // A 128 x 64 page; the frame is its right half.
        const std::vector<uint32_t> pixels(128 * 64, 0xFFFFFFFFu);
        m_texture = CreateTexture(128, 64, pixels.data(), 128 * 64 * 4, kTextureFormatRGBA8, false);
        ASSERT_GE(m_texture, 0);
        // U and V below divide by 128 and 64. If the texture were allocated larger than asked,
        // every expected coordinate would be off, so the setup stops here instead.
        ASSERT_EQ(GetTextureRecord(m_texture)->allocatedWidth, 128);
        ASSERT_EQ(GetTextureRecord(m_texture)->allocatedHeight, 64);
        // The frame starts at page column 64 and is not trimmed: its offsets are 0 and its size on
        // the page equals its full size of 64 x 64.
        m_entry = TexturePageEntry{64, 0, 64, 64, 0, 0, 64, 64, 64, 64, static_cast<int16_t>(m_texture)};
        m_frame = NineSliceFrame{&m_entry, -1, 64, 64, 0.0f, 0.0f, 3, 0};
        m_slice = new CNineSliceData();
        // The object belongs to the garbage collector. The root container keeps it alive, which is
        // why TearDown has no delete for it.
        AddToRootContainer(m_slice);
        m_slice->left = m_slice->top = m_slice->right = m_slice->bottom = 16;
    }
    // The batch is flushed and the device objects are released while the device is still set. Only
    // then is the device taken away and the state reset.
    void TearDown() override {
        FlushBatch();
        TextureSlots_ResetState();
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        SetGpuDevice(nullptr);
        Batch_ResetState();
        StateCache_ResetState();
        RenderState_ResetState();
        m_values.clear();
        runtime_test::EndRuntimeTest();
    }

    // The vertices one draw writes (the batch is emptied first).
    std::vector<Vertex24> Draw(float x, float y, float width, float height, bool stretched = true,
                               float angle = 0.0f, uint32_t colour = 0xFFFFFF, float alpha = 1.0f) {
        // Starts from an empty batch, so the vertices read back come from this draw alone.
        FlushBatch();
        m_slice->DrawFrame(m_frame, x, y, width, height, angle, colour, alpha, stretched);
        const auto* begin = reinterpret_cast<const Vertex24*>(g_Batch.block);
        // A negative type means that no batch is open, so the result is empty whatever the count
        // says. The vertices are copied out because the next draw reuses the block. A draw that
        // fills several batches would show just its last one.
        return std::vector<Vertex24>(begin, begin + (g_Batch.type < 0 ? 0 : g_Batch.count));
    }
    // Takes six vertices at a time and keeps two opposite corners. Top left and bottom right are
    // vertices 0 and 5 of a plain quad and 2 and 3 of one mirrored on a single axis, so the caller
    // has to say which order was used.
    static std::vector<Quad> Quads(const std::vector<Vertex24>& v, bool mirrored = false) {
        std::vector<Quad> quads;
        for (size_t i = 0; i + 6 <= v.size(); i += 6) {
            const Vertex24& tl = mirrored ? v[i + 2] : v[i];
            const Vertex24& br = mirrored ? v[i + 3] : v[i + 5];
            quads.push_back({tl.x, br.x, tl.y, br.y, tl.u, br.u, tl.v, br.v});
        }
        return quads;
    }
    // The distinct values of one member, ascending. They are compared exactly, so two neighbouring
    // cells that differ by a rounding error on their shared edge would count as two lines and fail
    // the test.
    static std::vector<float> Lines(const std::vector<Vertex24>& v, float Vertex24::*axis) {
        std::set<float> lines;
        for (const Vertex24& vertex : v)
            lines.insert(vertex.*axis);
        return {lines.begin(), lines.end()};
    }
    // Texture coordinate of a frame pixel column / row.
    static float U(float e) { return (64.0f + e) / 128.0f; }
    static float V(float e) { return e / 64.0f; }

    // Script-side access to a property.
    void Read(const char* name, int32_t index, RValueHolder& out) {
        // Goes through the general variable access, as a script would, so the property's own
        // checks and messages run.
        GetObjectVariable(m_slice, FindOrAddVariableSlot(name), index, &out, false, false);
    }
    // For reads that are expected to raise an error, where no value is wanted.
    void Discard(const char* name, int32_t index) {
        RValueHolder out;
        Read(name, index, out);
    }
    // A number property.
    double Get(const char* name, int32_t index = kArrayNoIndex) {
        RValueHolder out;
        Read(name, index, out);
        // Checks the kind before the value is used, because val means nothing for an array or
        // undefined.
        EXPECT_EQ(out.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REAL)) << name;
        return out.val;
    }
    // Without an index the whole property is written. With one, a single element is, and only
    // tilemode allows that.
    void Set(const char* name, const RValue* value, int32_t index = kArrayNoIndex) {
        SetObjectVariable(m_slice, FindOrAddVariableSlot(name), index, value);
    }
    // Builds a script array with one number for each mode. The length is not fixed, as some tests
    // need too few or too many.
    RValue* Modes(std::initializer_list<double> modes) {
        RValue* value = Array();
        int i = 0;
        for (const double mode : modes) {
            RValueHolder element;
            element.val = mode;
            element.kind = VALUE_REAL;
            SetArrayElement(value, &element, nullptr, i++);
        }
        return value;
    }
    // Writes the modes straight into the object, past the property and its checks, so even 9 is
    // stored. It takes at most five values; index 0 is the left edge and index 4 the centre.
    void SetModes(std::initializer_list<int32_t> modes) {
        int i = 0;
        for (const int32_t mode : modes)
            m_slice->tile_modes[i++] = mode;
        // The property would mark the cache as stale, so this shortcut has to do it itself.
        // Otherwise the next draw could reuse vertices made for the old modes.
        m_slice->dirty = true;
    }

    GpuDeviceRecording m_device;
    int32_t m_texture = -1;
    TexturePageEntry m_entry{};
    NineSliceFrame m_frame{};
    CNineSliceData* m_slice = nullptr;
};

void ExpectLines(const std::vector<float>& got, const std::vector<float>& want) {
    // Ends only this helper, not the calling test, but keeps the loop from reading past the
    // shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], kEps) << "line " << i;
}

// All modes are stretch, so the draw takes the direct path and always writes nine cells of six
// vertices, 54 in all. When the target is too short, left and top take their size first, right and
// bottom get the rest, and the cells without room stay as quads of no size.
TEST_F(NineSliceTest, StretchedSlicesKeepTheirCornersAndShareShortTargets) {
    struct Case {
        const char* name;
        float width, height;
        std::vector<float> xs, ys; // distinct target lines, ascending
        // For 10 x 10 the left part is cut to 10 px. The middle source starts there and is 32
        // wide, so the right one starts at 42 and shows nothing. For 20 x 20 the right part shows
        // 48 to 52.
        std::vector<float> us;     // distinct source columns
    };
    const Case cases[] = {
        {"200 x 100: edges 168 and 68", 200, 100, {0, 16, 184, 200}, {0, 16, 84, 100}, {0, 16, 48, 64}},
        {"20 x 20: right and bottom parts 4", 20, 20, {0, 16, 20}, {0, 16, 20}, {0, 16, 48, 52}},
        {"10 x 10: only left and top, 10 each", 10, 10, {0, 10}, {0, 10}, {0, 10, 42}},
        {"64 x 64: the frame as it is", 64, 64, {0, 16, 48, 64}, {0, 16, 48, 64}, {0, 16, 48, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Vertex24> v = Draw(0, 0, c.width, c.height);
        // Cells of no size are not left out: the 10 x 10 case has 54 vertices too.
        ASSERT_EQ(v.size(), 54u);
        ExpectLines(Lines(v, &Vertex24::x), c.xs);
        ExpectLines(Lines(v, &Vertex24::y), c.ys);
        std::vector<float> us;
        for (const float e : c.us)
            us.push_back(U(e));
        ExpectLines(Lines(v, &Vertex24::u), us);
        // The top-left corner cell shows the frame's top-left 16 x 16 (or
        // what fits) one to one.
        const Quad corner = Quads(v)[0];
        // A 10 px target holds only 10 px of the 16 px corner. The corner is cut, not squeezed, so
        // its u range shrinks along with it.
        const float part = std::min(16.0f, c.width);
        EXPECT_NEAR(corner.x1 - corner.x0, part, kEps);
        EXPECT_NEAR(corner.u1 - corner.u0, part / 128.0f, kEps);
    }
}

float SignedArea(const Vertex24& a, const Vertex24& b, const Vertex24& c) {
    // Twice the area of the triangle, with a sign that changes when the vertices run the other way
    // round. Only the sign is used for the winding.
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Mirroring one axis would turn every triangle over, so the draw swaps the vertex order to keep
// them facing the same way. Mirroring both is a half turn, which keeps the winding, and the plain
// order is used.
TEST_F(NineSliceTest, NegativeSizesMirrorAndKeepTheWinding) {
    const std::vector<Vertex24> plain = Draw(0, 0, 200, 100);
    struct Case {
        const char* name;
        float width, height;
        bool mirrored; // exactly one axis negative
    };
    for (const Case& c : {Case{"width -200", -200, 100, true}, Case{"height -100", 200, -100, true},
                          Case{"both", -200, -100, false}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Vertex24> v = Draw(0, 0, c.width, c.height);
        ASSERT_EQ(v.size(), 54u);
        for (size_t i = 0; i < v.size(); i += 3) {
            const float area = SignedArea(v[i], v[i + 1], v[i + 2]);
            if (std::fabs(area) < kEps) continue;
            // The product of the two areas is positive only if both triangles run the same way
            // round. Triangles without area have no winding and are skipped above.
            EXPECT_GT(area * SignedArea(plain[i], plain[i + 1], plain[i + 2]), 0.0f) << "triangle " << i / 3;
        }
        // The frame's left edge is drawn at the far side: every vertex is
        // the plain draw's mirrored about the origin.
        const std::vector<Quad> quads = Quads(v, c.mirrored);
        const std::vector<Quad> plainQuads = Quads(plain);
        for (size_t q = 0; q < quads.size(); ++q) {
            // Only the positions change sign. With a width of -200 the first corner's right edge
            // at 16 moves to -16, while its texture coordinates stay as in the plain draw.
            EXPECT_NEAR(quads[q].x0, plainQuads[q].x0 * (c.width < 0 ? -1.0f : 1.0f), kEps);
            EXPECT_NEAR(quads[q].x1, plainQuads[q].x1 * (c.width < 0 ? -1.0f : 1.0f), kEps);
            EXPECT_NEAR(quads[q].y1, plainQuads[q].y1 * (c.height < 0 ? -1.0f : 1.0f), kEps);
            EXPECT_NEAR(quads[q].u0, plainQuads[q].u0, kEps);
            EXPECT_NEAR(quads[q].v1, plainQuads[q].v1, kEps);
        }
    }
    // Not stretched: the mirror axis is the scaled origin, which stays at x.
    m_frame.xorigin = 16;
    const std::vector<Vertex24> v = Draw(300, 0, -200, 100, false);
    ExpectLines(Lines(v, &Vertex24::x), {300 - 200 + 50, 300 - 184 + 50, 300 - 16 + 50, 300 + 50});
}

TEST_F(NineSliceTest, OriginScalesWithTheTargetAndRotationTurnsAboutIt) {
    // Half of the 64 px frame, so the scaled origin is half of the target: 100 across and 50 down.
    m_frame.xorigin = 32;
    m_frame.yorigin = 32;
    // Scaled origin (100, 50) lands on (500, 300).
    std::vector<Vertex24> v = Draw(500, 300, 200, 100, false);
    ExpectLines(Lines(v, &Vertex24::x), {400, 416, 584, 600});
    ExpectLines(Lines(v, &Vertex24::y), {250, 266, 334, 350});
    // A quarter turn: frame x runs up the screen, about the origin.
    v = Draw(500, 300, 200, 100, false, 90.0f);
    const Vertex24& topLeft = v[0];
    // The tolerance is wider than kEps because the sine and cosine of 90 degrees are not exact and
    // are multiplied by the distance from the origin.
    EXPECT_NEAR(topLeft.x, 500 - 50, 1e-3f);
    EXPECT_NEAR(topLeft.y, 300 + 100, 1e-3f);
    // Stretched draws turn about the frame's top-left corner.
    v = Draw(500, 300, 200, 100, true, 90.0f);
    EXPECT_NEAR(v[0].x, 500, 1e-3f);
    EXPECT_NEAR(v[0].y, 300, 1e-3f);
    EXPECT_NEAR(v[1].x, 500, 1e-3f); // top-right: 16 along frame x
    EXPECT_NEAR(v[1].y, 300 - 16, 1e-3f);
}

// The alpha is clamped to 0 to 1, scaled to 255 and cut off, so 0.5 gives 127.5 and then 0x7F. It
// replaces the colour's own top byte: the 0x12 of 0x12345678 is lost and 0xFF takes its place.
TEST_F(NineSliceTest, ColourTakesTheAlphaByteAndTheDepth) {
    struct Case {
        float alpha;
        uint32_t colour, packed;
    };
    SetCurrentDrawDepth(-7.0f);
    for (const Case& c : {Case{1.0f, 0x12345678u, 0xFF345678u}, Case{0.5f, 0x0000FFu, 0x7F0000FFu},
                          Case{2.0f, 0xFFFFFFu, 0xFFFFFFFFu}, Case{-1.0f, 0xFFFFFFu, 0x00FFFFFFu}}) {
        const std::vector<Vertex24> v = Draw(0, 0, 100, 100, true, 0.0f, c.colour, c.alpha);
        // An alpha of 0 does not skip the draw. The -1 case still writes all nine cells.
        ASSERT_EQ(v.size(), 54u);
        for (const Vertex24& vertex : v) {
            EXPECT_EQ(vertex.colour, c.packed) << c.alpha;
            EXPECT_EQ(vertex.z, -7.0f);
        }
    }
}

// The guides count from the untrimmed frame, so they stay at 16 and 48 while the outer lines move
// in to the trimmed region.
TEST_F(NineSliceTest, TrimmedFramesLeaveTheirMarginsEmpty) {
    // The frame's pixels 4 .. 60 across and 8 .. 64 down are on the page at
    // (64, 0), one to one.
    m_entry = TexturePageEntry{64, 0, 56, 56, 4, 8, 56, 56, 64, 64, static_cast<int16_t>(m_texture)};
    std::vector<Vertex24> v = Draw(0, 0, 64, 64);
    ExpectLines(Lines(v, &Vertex24::x), {4, 16, 48, 60});
    ExpectLines(Lines(v, &Vertex24::y), {8, 16, 48, 64});
    // Page columns start at the trimmed edge: frame column 16 is 16 - 4 = 12 columns into the
    // entry, and frame row 16 is 16 - 8 = 8 rows into it.
    ExpectLines(Lines(v, &Vertex24::u), {U(0), U(12), U(44), U(56)});
    ExpectLines(Lines(v, &Vertex24::v), {V(0), V(8), V(40), V(56)});
    // Tiled: the cells are clipped to the trimmed region too.
    SetModes({0, 0, 0, 0, 3});
    v = Draw(0, 0, 64, 64);
    const std::vector<Quad> quads = Quads(v);
    ASSERT_EQ(quads.size(), 9u);
    EXPECT_NEAR(quads[0].x0, 4, kEps);
    EXPECT_NEAR(quads[0].y0, 8, kEps);
    EXPECT_NEAR(quads[2].x1, 60, kEps);
}

// The centre cell runs from 16 to size - 16. At 132 it is 100 px wide, so a 32 px source fits
// three times with 4 px over; at 40 it is only 8 px wide and a single tile is cut to that.
TEST_F(NineSliceTest, TiledCellsRepeatMirrorAppearOnceOrHide) {
    // Centre source 32 x 32 in a 100 x 100 centre cell (target 132 x 132).
    struct Case {
        const char* name;
        int32_t centre;
        float size;
        // Lists the edges, one more than there are tiles. The targets are square, so the same
        // numbers serve for the rows.
        std::vector<float> columns; // centre tiles' target columns, left edges then the last right edge
        bool flipsOddTiles;
    };
    const Case cases[] = {
        {"repeat: 4 tiles, the last 4 px", kNineSliceRepeat, 132, {16, 48, 80, 112, 116}, false},
        {"mirror: every second tile flipped", kNineSliceMirror, 132, {16, 48, 80, 112, 116}, true},
        {"once: one tile at its own size", kNineSliceOnce, 132, {16, 48}, false},
        {"once clipped to the cell", kNineSliceOnce, 40, {16, 24}, false},
        {"a mode outside the range draws once", 9, 132, {16, 48}, false},
        {"hidden: nothing", kNineSliceHidden, 132, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetModes({0, 0, 0, 0, c.centre});
        const std::vector<Quad> quads = Quads(Draw(0, 0, c.size, c.size));
        const float centreEnd = c.size - 16;
        std::vector<Quad> centre;
        // Picks the quads that lie wholly inside the centre cell. The corners and edges each reach
        // outside it on at least one axis.
        for (const Quad& q : quads)
            if (q.x0 >= 16 - kEps && q.x1 <= centreEnd + kEps && q.y0 >= 16 - kEps &&
                q.y1 <= centreEnd + kEps)
                centre.push_back(q);
        const size_t columns = c.columns.empty() ? 0 : c.columns.size() - 1;
        // The eight outer cells are stretched and stay one quad each. Repeating gives 8 + 4 x 4 =
        // 24 quads, and a hidden centre leaves just the 8.
        EXPECT_EQ(quads.size(), 8 + columns * columns);
        ASSERT_EQ(centre.size(), columns * columns);
        for (size_t k = 0; k < columns; ++k) {
            // Tiles of the first row, left to right.
            const Quad& q = centre[k];
            EXPECT_NEAR(q.x0, c.columns[k], kEps);
            EXPECT_NEAR(q.x1, c.columns[k + 1], kEps);
            EXPECT_NEAR(q.y0, 16, kEps);
            const float width = q.x1 - q.x0;
            const bool flipped = c.flipsOddTiles && (k % 2) == 1;
            // Texture coordinates cut in proportion to the target.
            EXPECT_NEAR(q.u0, flipped ? U(48) : U(16), kEps);
            EXPECT_NEAR(q.u1, flipped ? U(48) - width / 128 : U(16) + width / 128, kEps);
        }
        if (c.flipsOddTiles) {
            // The second row is flipped vertically.
            const Quad& below = centre[columns];
            EXPECT_NEAR(below.y0, 48, kEps);
            EXPECT_NEAR(below.v0, V(48), kEps);
            EXPECT_NEAR(below.v1, V(16), kEps);
        }
    }
}

// The cell is 100 - 32 = 68 px high, which holds two whole tiles of 32 px and one of 4. Across,
// the edge is not tiled and stays as wide as its guide.
TEST_F(NineSliceTest, TiledEdgesRunAlongTheirSideOnly) {
    // Left edge repeated: its 32 px source runs down a 68 px cell.
    SetModes({kNineSliceRepeat, 0, 0, 0, 0});
    const std::vector<Quad> quads = Quads(Draw(0, 0, 200, 100));
    std::vector<Quad> edge;
    // The left corners also end at x = 16. The two tests on y keep them out.
    for (const Quad& q : quads)
        if (q.x1 <= 16 + kEps && q.y0 >= 16 - kEps && q.y1 <= 84 + kEps) edge.push_back(q);
    ASSERT_EQ(edge.size(), 3u);
    EXPECT_NEAR(edge[0].y1, 48, kEps);
    EXPECT_NEAR(edge[2].y0, 80, kEps);
    EXPECT_NEAR(edge[2].y1, 84, kEps);
    EXPECT_NEAR(edge[2].v1 - edge[2].v0, 4.0f / 64, kEps);
    EXPECT_NEAR(edge[0].x1 - edge[0].x0, 16, kEps) << "the edge keeps its width";
    // The untiled cells stay one quad each.
    EXPECT_EQ(quads.size(), 8u + 3u);
}

// A draw reuses the cached vertices when the size, the frame, the sprite and the settings are
// those of the last build. Each check depends on what the draws before it left in the cache, so
// their order must be kept.
TEST_F(NineSliceTest, TheCacheIsRebuiltOnlyWhenStale) {
    SetModes({0, 0, 0, 0, kNineSliceRepeat});
    // A rebuilt cache replaces a marked first position; a reused one keeps it.
    auto reused = [&](float width, float height) {
        // Needs a cache that already holds a vertex, hence the plain draw before the first use.
        // The draw is at (0, 0) without rotation, so a marker still in the cache comes out as the
        // first vertex's x.
        m_slice->positions[0] = 12345.0f;
        const std::vector<Vertex24> v = Draw(0, 0, width, height);
        return !v.empty() && v[0].x == 12345.0f;
    };
    Draw(0, 0, 132, 132);
    EXPECT_FALSE(m_slice->dirty);
    const int32_t count = m_slice->vertex_count;
    EXPECT_TRUE(reused(132, 132)) << "same size, frame and sprite";
    EXPECT_EQ(m_slice->vertex_count, count);
    EXPECT_FALSE(reused(100, 132)) << "another width";
    EXPECT_FALSE(reused(100, 90)) << "another height";
    EXPECT_TRUE(reused(100, 90));
    // The cache remembers the frame and the sprite as separate keys, so each is changed alone
    // here.
    m_frame.frame = 1;
    EXPECT_FALSE(reused(100, 90)) << "another frame";
    m_frame.spriteIndex = 4;
    EXPECT_FALSE(reused(100, 90)) << "another sprite";
    RValueHolder value;
    value.val = 1;
    value.kind = VALUE_REAL;
    // Enabling changes no geometry, so it does not mark the cache as stale.
    Set("enabled", &value);
    EXPECT_TRUE(reused(100, 90)) << "enabling keeps the cache";
    value.val = 8;
    Set("left", &value);
    // The write only sets the flag. The rebuild waits for the next draw.
    EXPECT_TRUE(m_slice->dirty);
    EXPECT_FALSE(reused(100, 90)) << "a guide change rebuilds it";
    Set("tilemode", &value, 2);
    EXPECT_FALSE(reused(100, 90)) << "a mode change rebuilds it";
    // The direct path neither reads nor changes the cache.
    SetModes({0, 0, 0, 0, 0});
    // SetModes has just raised the flag. It is lowered by hand so that a direct draw which raised
    // it again would be noticed.
    m_slice->dirty = false;
    m_slice->positions[0] = 12345.0f;
    const std::vector<Vertex24> v = Draw(0, 0, 100, 90);
    EXPECT_EQ(v.size(), 54u);
    EXPECT_FALSE(m_slice->dirty);
    EXPECT_EQ(m_slice->positions[0], 12345.0f);
}

TEST_F(NineSliceTest, LargeCachesGoOutInSeveralBatches) {
    // 1 px guides and every edge and the centre repeated: 60 x 60 centre
    // tiles of 62 px, 60 tiles along each edge and the four corners, 23,064
    // vertices, more than one batch holds.
    m_slice->left = m_slice->top = m_slice->right = m_slice->bottom = 1;
    SetModes({kNineSliceRepeat, kNineSliceRepeat, kNineSliceRepeat, kNineSliceRepeat, kNineSliceRepeat});
    const float size = 2 + 62 * 60;
    FlushBatch();
    // Read after the flush and around a bare DrawFrame, so that the difference counts only the
    // allocations of this draw.
    const uint64_t before = GetBatchCounters().allocCalls;
    m_slice->DrawFrame(m_frame, 0, 0, size, size, 0.0f, 0xFFFFFF, 1.0f, true);
    const int32_t vertices = m_slice->vertex_count;
    EXPECT_EQ(vertices, (60 * 60 + 4 + 4 * 60) * 6);
    // Batches are filled with whole triangles, so the limit is rounded down to a multiple of
    // three. The division below rounds up, since the last batch may be partly full.
    const int32_t perBatch = GetMaxBatchVertices() / 3 * 3;
    EXPECT_EQ(GetBatchCounters().allocCalls - before,
              static_cast<uint64_t>((vertices + perBatch - 1) / perBatch));
    EXPECT_GE(m_slice->vertex_capacity, vertices);
    // Doubling stops at the first capacity that is large enough, so it never reaches twice the
    // need.
    EXPECT_LT(m_slice->vertex_capacity, 2 * vertices) << "the arrays grow by doubling";
}

TEST_F(NineSliceTest, NothingIsDrawnWithoutATexture) {
    // No texture has this number. Both paths have to check for that, so the draw is repeated with
    // a tiled centre.
    m_entry.texture = 999;
    EXPECT_TRUE(Draw(0, 0, 100, 100).empty());
    SetModes({0, 0, 0, 0, kNineSliceRepeat});
    EXPECT_TRUE(Draw(0, 0, 100, 100).empty());
    // A whole-texture frame maps the sprite size onto the texture.
    m_frame.entry = nullptr;
    m_frame.texture = m_texture;
    SetModes({0, 0, 0, 0, 0});
    const std::vector<Vertex24> v = Draw(0, 0, 64, 64);
    ExpectLines(Lines(v, &Vertex24::u), {0, 16.0f / 128, 48.0f / 128, 64.0f / 128});
}

TEST_F(NineSliceTest, NewSettingsAreCollectedObjectsWithTheirClass) {
    EXPECT_EQ(m_slice->m_kind, kObjectKindNineSlice);
    EXPECT_STREQ(m_slice->m_class, "NineSlice");
    ASSERT_NE(m_slice->m_prototype, nullptr);
    EXPECT_STREQ(m_slice->m_prototype->m_class, "NineSlicePrototype");
    // Not put into the root container, so nothing holds it and the collection at the end may free
    // it. It must not be used after that.
    CNineSliceData* other = new CNineSliceData();
    EXPECT_EQ(other->m_prototype, m_slice->m_prototype) << "one shared prototype";
    EXPECT_TRUE(other->dirty);
    EXPECT_FALSE(other->enabled);
    EXPECT_EQ(other->left, 0);
    for (const int32_t mode : other->tile_modes)
        EXPECT_EQ(mode, kNineSliceStretch);
    // Unreachable settings are freed with their cache.
    other->AddCacheVertex(1, 2, 3, 4);
    other->AddCacheVertex(5, 6, 7, 8);
    other->AddCacheVertex(9, 10, 11, 12);
    // Each vertex adds two positions and two texture coordinates. The third one therefore starts
    // at index 4, and its second texture coordinate is at index 5.
    EXPECT_EQ(other->vertex_capacity, 4);
    EXPECT_EQ(other->positions[4], 9.0f);
    EXPECT_EQ(other->texcoords[5], 12.0f);
    GCCollectAll();
}

TEST_F(NineSliceTest, ThePrototypeIsMadeAgainAfterTheRootsAreDropped) {
    // The shared prototype lives only through the root container; a game
    // restart drops it, and later settings must not reuse the freed one.
    runtime_test::EndRuntimeTest();
    runtime_test::BeginRuntimeTest();
    m_slice = new CNineSliceData();
    AddToRootContainer(m_slice);
    ASSERT_NE(m_slice->m_prototype, nullptr);
    EXPECT_NE(g_pRootContainer->m_pMembers->Find(m_slice->m_prototype), nullptr);
    EXPECT_STREQ(m_slice->m_prototype->m_class, "NineSlicePrototype");
    RValueHolder value;
    value.val = 5;
    value.kind = VALUE_REAL;
    // A property write must work on the new object too, not only the creation of its prototype.
    Set("bottom", &value);
    EXPECT_EQ(m_slice->bottom, 5);
}

TEST_F(NineSliceTest, PropertiesReadAndWriteTheSettings) {
    // Guides are whole pixels and the fraction is cut off, so 7.9 becomes 7.
    Set("top", Real(7.9));
    EXPECT_EQ(m_slice->top, 7);
    EXPECT_EQ(Get("top"), 7.0);
    m_slice->dirty = false;
    Set("enabled", Real(1));
    EXPECT_TRUE(m_slice->enabled);
    EXPECT_FALSE(m_slice->dirty);
    EXPECT_EQ(Get("enabled"), 1.0);
    // Six values are given, but only the first five are used. The 9 at the end is dropped, and
    // reading the property gives back an array of five.
    Set("tilemode", Modes({0, 1, 2, 3, 4, 9}));
    EXPECT_TRUE(m_slice->dirty);
    RValueHolder modes;
    Read("tilemode", kArrayNoIndex, modes);
    ASSERT_EQ(modes.kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(modes.pArray->length, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(modes.pArray->items[i].val, i);
    EXPECT_EQ(Get("tilemode", 3), 3.0);
    // An index stores any value; a value that is not an array changes nothing.
    Set("tilemode", Real(9), 4);
    EXPECT_EQ(m_slice->tile_modes[4], 9);
    Set("tilemode", Real(2));
    EXPECT_EQ(m_slice->tile_modes[0], 0);
}

TEST_F(NineSliceTest, TileModeArraysAndIndicesAreChecked) {
    {
        // A bad mode in an array is a console message and not an error: the other four values are
        // still stored and the 7 becomes 0.
        CaptureConsole console;
        Set("tilemode", Modes({0, 1, 0, 1, 7}));
        EXPECT_EQ(console.text,
                  "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n");
        const int32_t want[5] = {0, 1, 0, 1, 0};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(m_slice->tile_modes[i], want[i]);
    }
    // An array header that claims two elements but has none. It gets the invalid-array message and
    // not the one for short arrays, so the missing items are noticed before the length is
    // compared.
    ValueArray broken{};
    broken.length = 2;
    RValue* noItems = Array();
    ValueArray* kept = noItems->pArray;
    broken.holder = kept->holder;
    // Swapped in for the test only. The header lives on the stack, so the real array must be put
    // back before the value is released.
    noItems->pArray = &broken;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"a short array",
         [&] {
             Set("tilemode", Modes({1, 1, 1}));
         },
         "Array passed to tilemode property is too small - should have 5 elements"},
        {"an empty array", [&] { Set("tilemode", Array()); },
         "Array passed to tilemode property is too small - should have 5 elements"},
        {"an array without items", [&] { Set("tilemode", noItems); },
         "Invalid array passed to tilemode property"},
        {"reading index 5", [&] { Discard("tilemode", 5); },
         "trying to access index 5 from an array with 5 elements"},
        {"writing index 5", [&] { Set("tilemode", Real(1), 5); },
         "trying to access index 5 from an array with 5 elements"},
        {"a negative index", [&] { Discard("tilemode", -1); },
         "trying to access index -1 from an array with 5 elements"},
        {"indexing a guide", [&] { Discard("left", 0); }, "trying to index a property which is not an array"},
        {"writing a guide by index", [&] { Set("right", Real(3), 1); },
         "trying to index a property which is not an array"},
        {"indexing enabled", [&] { Discard("enabled", 2); },
         "trying to index a property which is not an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The raised text may hold more than this message, so only a part of it is looked for. The
        // second RaisedBy runs only if the check fails, to show what was raised.
        EXPECT_NE(RaisedBy(c.call).find(c.message), std::string::npos) << RaisedBy(c.call);
    }
    noItems->pArray = kept;
    EXPECT_EQ(m_slice->right, 16) << "a refused write stores nothing";
    if constexpr (runtime_test::kErrorsCanReturn) {
        // Where errors can return, the code after the raise keeps running. It must then leave
        // without storing or reading anything outside the five modes.
        runtime_test::ErrorsReturn errorsReturn;
        Set("tilemode", Modes({3, 3, 3}));
        EXPECT_EQ(m_slice->tile_modes[0], 0) << "a short array stores nothing";
        Discard("tilemode", 7);
        Set("tilemode", Real(3), -2);
        EXPECT_EQ(m_slice->tile_modes[0], 0);
    }
}

// A four-frame bitmap sprite whose frames are the page entry, with the
// settings given the way the game data reader gives them.
class NineSliceSpriteTest : public NineSliceTest {
protected:
    // The base setup runs first, because it fills in m_entry, which the frames below point to and
    // m_other is copied from.
    void SetUp() override {
        NineSliceTest::SetUp();
        m_sprite.width = m_sprite.height = 64;
        m_sprite.num_subimages = 4;
        m_sprite.index = 7;
        // Holds only pointers. The entries themselves are members of the fixture, and several
        // frames share one.
        m_sprite.entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC(4 * sizeof(TexturePageEntry*)));
        m_sprite.entry_count = 4;
        for (int i = 0; i < 4; ++i)
            m_sprite.entries[i] = i == 3 ? &m_entry : &m_other;
        m_other = m_entry;
        m_other.x = 0;
    }
    void TearDown() override {
        // The sprite lets go of its settings while the runtime is still up, so this comes before
        // the base teardown.
        m_sprite.Clear();
        NineSliceTest::TearDown();
    }
    std::vector<Vertex24> DrawSprite(int32_t frame) {
        FlushBatch();
        // Unlike Draw in the base class, this goes in through the sprite, so the frame number is
        // wrapped and the sprite checked before any cell is made.
        m_slice->Draw(0, 0, 100, 100, 0.0f, 0xFFFFFF, 1.0f, frame, &m_sprite, true);
        const auto* begin = reinterpret_cast<const Vertex24*>(g_Batch.block);
        return std::vector<Vertex24>(begin, begin + (g_Batch.type < 0 ? 0 : g_Batch.count));
    }

    TexturePageEntry m_other{};
    CSprite m_sprite;
};

// Frame numbers wrap at the sprite's count of 4 in both directions: -1 becomes 3 and 6 becomes 2.
// The cache stores the wrapped number.
TEST_F(NineSliceSpriteTest, SpriteDrawsWrapTheFrameAndSkipWhatIsNoBitmap) {
    // Frame -1 of 4 is frame 3, the right half of the page.
    std::vector<Vertex24> v = DrawSprite(-1);
    ASSERT_EQ(v.size(), 54u);
    EXPECT_NEAR(v[0].u, U(0), kEps);
    SetModes({0, 0, 0, 0, kNineSliceRepeat});
    DrawSprite(-1);
    EXPECT_EQ(m_slice->cached_frame, 3);
    EXPECT_EQ(m_slice->cached_sprite, 7);
    EXPECT_NEAR(DrawSprite(6)[0].u, 0.0f, kEps) << "frame 6 is frame 2, the left half";
    EXPECT_EQ(m_slice->cached_frame, 2);
    m_sprite.type = kSpriteKindVector;
    EXPECT_TRUE(DrawSprite(0).empty());
    m_sprite.type = kSpriteKindBitmap;
    // A sprite without frames has nothing to wrap by, so it must be turned away before the frame
    // number is divided by the count.
    m_sprite.num_subimages = 0;
    EXPECT_TRUE(DrawSprite(0).empty());
    m_sprite.num_subimages = 4;
    FlushBatch();
    m_slice->Draw(0, 0, 100, 100, 0.0f, 0xFFFFFF, 1.0f, 0, nullptr, true);
    EXPECT_EQ(g_Batch.type, -1) << "no sprite, no batch";
}

TEST_F(NineSliceSpriteTest, TheSpriteKeepsItsSettingsAliveUntilItLetsThemGo) {
    CNineSliceData* settings = new CNineSliceData();
    // A weak reference does not keep its target alive and reads null once the target is collected,
    // so it shows what the collector did without touching freed memory.
    CWeakRef* watch = runtime_test::WatchObject(settings);
    m_sprite.SetNineSlice(settings);
    ASSERT_NE(m_sprite.proxy, nullptr);
    // Nothing here roots the settings. They survive this collection only because the sprite's
    // proxy refers to them.
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, settings) << "held through the sprite's proxy";
    EXPECT_EQ(m_sprite.nine_slice, settings);
    // New settings replace the old, which the collector then frees.
    CNineSliceData* next = new CNineSliceData();
    CWeakRef* watchNext = runtime_test::WatchObject(next);
    Sprite_GCProxy* proxy = m_sprite.proxy;
    m_sprite.SetNineSlice(next);
    // The proxy is kept and pointed at the new settings, which leaves the old ones unreachable.
    EXPECT_EQ(m_sprite.proxy, proxy) << "one proxy per sprite";
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr);
    EXPECT_EQ(watchNext->m_pTarget, next);
    // Clearing the sprite lets go of the settings and of the proxy.
    m_sprite.Clear();
    EXPECT_EQ(m_sprite.proxy, nullptr);
    EXPECT_EQ(m_sprite.nine_slice, nullptr);
    GCCollectAll();
    EXPECT_EQ(watchNext->m_pTarget, nullptr);
}

} // namespace
