// The drawing primitives, read back from the vertices they leave in the open
// batch (no device: batches are dropped when the next one opens), and the
// draw state they share with sprite and texture drawing.
#include "Graphics/GraphicsPrimitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "GlRendererTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Platform/MainThread.h"

namespace {

// Well below the 0.01 that rectangles add to their far corner, so a missing hundredth fails the
// comparison.
constexpr float kEps = 1e-4f;

struct Point {
    float x, y;
};

// Starts each test from an empty batch, opaque white and depth 0, since the primitives read this
// shared state when they write vertices.
class PrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        Batch_ResetState();
        Primitives_ResetState();
        SetDrawColourWord(0xFFFFFFFFu);
        SetCurrentDrawDepth(0.0f);
    }
    void TearDown() override {
        Batch_ResetState();
        Primitives_ResetState();
        SetCurrentDrawDepth(0.0f);
        // The texture slots and groups are cleared as well, because the builder test creates a
        // texture that would otherwise stay for later tests.
        TextureSlots_ResetState();
        TextureGroups_ResetState();
    }
    // The open batch's vertices in the 16-byte or 24-byte layout.
    static std::vector<ColourVertex> Coloured() {
        // The vertex format is checked before the bytes are reinterpreted, as the two layouts
        // differ in size. The result is a copy, so it outlives the batch it was taken from.
        EXPECT_EQ(g_Batch.format, kVertexFormatColour);
        std::vector<ColourVertex> out(g_Batch.count);
        if (g_Batch.count != 0) std::memcpy(out.data(), g_Batch.block, out.size() * sizeof(ColourVertex));
        return out;
    }
    static std::vector<TexturedVertex> Textured() {
        EXPECT_EQ(g_Batch.format, kVertexFormatTextured);
        std::vector<TexturedVertex> out(g_Batch.count);
        if (g_Batch.count != 0) std::memcpy(out.data(), g_Batch.block, out.size() * sizeof(TexturedVertex));
        return out;
    }
    // Compares positions only, in order; colour, depth and texture coordinates are checked by the
    // tests themselves. The size check comes first so that the loop can't index past the expected
    // points.
    template <typename Vertex>
    static void ExpectPoints(const std::vector<Vertex>& v, const std::vector<Point>& expected) {
        ASSERT_EQ(v.size(), expected.size());
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_NEAR(v[i].x, expected[i].x, kEps) << "vertex " << i;
            EXPECT_NEAR(v[i].y, expected[i].y, kEps) << "vertex " << i;
        }
    }
};

TEST_F(PrimitivesTest, DrawStateKeepsTheAlphaAsAByteInTheColour) {
    SetDrawColour(0x123456);
    // 0.5 * 255 is 127.5, truncated to 127 (0x7F). The getter divides the byte again, so the
    // fraction that was set is not what comes back.
    SetDrawAlpha(0.5f);
    EXPECT_EQ(GetDrawAlpha(), 127.0f / 255.0f) << "the byte, not 0.5";
    EXPECT_EQ(GetDrawColour(), 0x7F123456u);
    SetDrawColour(0xFFFFFFFFu);
    EXPECT_EQ(GetDrawColour(), 0x7FFFFFFFu) << "the colour's own top byte is dropped";
    struct Case {
        float alpha;
        uint32_t byte;
    } const cases[] = {{-1.0f, 0}, {2.0f, 255}, {0.999f, 254}, {1.0f / 255.0f, 1}, {NAN, 0}};
    for (const Case& c : cases) {
        SetDrawAlpha(c.alpha);
        EXPECT_EQ(GetDrawAlphaByte(), c.byte) << c.alpha;
        EXPECT_EQ(GetDrawColour() >> 24, c.byte) << c.alpha;
        EXPECT_EQ(GetDrawAlpha(), static_cast<float>(c.byte) / 255.0f) << c.alpha;
    }
    // A whole word (the game's default colour) brings its alpha along.
    SetDefaultDrawColour(0x4000FF00u);
    ApplyDefaultDrawColour();
    EXPECT_EQ(GetDrawAlphaByte(), 0x40u);
    // Alpha 0 is set first so that the reset visibly brings it back to 255. The reset keeps the
    // default colour's lower three bytes and ignores its alpha of 0x40.
    SetDrawAlpha(0.0f);
    ResetDrawTextState();
    EXPECT_EQ(GetDrawColour(), 0xFF00FF00u) << "game end: the default colour at alpha 255";
    // The full reset goes further than the text state reset: the draw colour becomes opaque black,
    // the default colour white and the precision 24.
    Primitives_ResetState();
    EXPECT_EQ(GetDrawColour(), 0xFF000000u);
    EXPECT_EQ(GetDefaultDrawColour(), 0xFFFFFFFFu);
    EXPECT_EQ(GetCirclePrecision(), 24);
}

TEST_F(PrimitivesTest, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
    // Values are limited to 4..64 and rounded down to a multiple of four: 30 becomes 28, 63
    // becomes 60, 2 becomes 4 and 100 becomes 64.
    const int32_t cases[][2] = {{30, 28}, {2, 4}, {100, 64}, {-8, 4}, {4, 4}, {64, 64}, {63, 60}, {24, 24}};
    for (const auto& c : cases) {
        SetCirclePrecision(c[0]);
        EXPECT_EQ(GetCirclePrecision(), c[1]) << c[0];
        // With a multiple of four, entry n / 4 falls exactly on the quarter turn, where the sine
        // is 1. The tables also hold an entry n that repeats entry 0, which lets outlines close
        // without wrapping the index.
        const int32_t n = c[1];
        EXPECT_FLOAT_EQ(g_DrawState.cosTable[0], 1.0f);
        EXPECT_NEAR(g_DrawState.sinTable[n / 4], 1.0f, 1e-6f) << n;
        EXPECT_NEAR(g_DrawState.cosTable[n], 1.0f, 1e-6f) << n;
    }
}

TEST_F(PrimitivesTest, RectangleCoversItsFarCornerPlusOffsetAndHundredth) {
    struct Case {
        const char* name;
        float x1, y1, x2, y2;
        float l, t, r, b;
    } const cases[] = {
        {"whole", 0, 0, 10, 10, 0, 0, 11.01f, 11.01f},
        {"swapped", 10, 10, 0, 0, 0, 0, 11.01f, 11.01f},
        {"x swapped", 10, 0, 0, 10, 0, 0, 11.01f, 11.01f},
        {"fractions", 0.5f, 0.5f, 4.5f, 3.25f, 0.5f, 0.5f, 5.5f, 4.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch_ResetState();
        DrawRectangleColours(c.x1, c.y1, c.x2, c.y2, 1, 2, 3, 4, false);
        EXPECT_EQ(g_Batch.type, kPrimTriangleList);
        const std::vector<TexturedVertex> v = Textured();
        ExpectPoints(v, {{c.l, c.t}, {c.r, c.t}, {c.r, c.b}, {c.r, c.b}, {c.l, c.b}, {c.l, c.t}});
        // The four colours belong to top left, top right, bottom right and bottom left, whichever
        // way the corners were given. The two triangles share a diagonal, so colours 1 and 3
        // appear twice.
        const uint32_t colours[6] = {1, 2, 3, 3, 4, 1};
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].colour, 0xFF000000u | colours[i]) << i;
            EXPECT_EQ(v[i].u, 0.0f);
            EXPECT_EQ(v[i].z, 0.0f);
        }
        EXPECT_EQ(g_Batch.texture, GetWhiteTexture());
    }
    // The outline: a strip of five, then the four corners as points.
    Batch_ResetState();
    SetCurrentDrawDepth(7.0f);
    DrawRectangle(0, 0, 10, 10, true);
    // Opening the point batch dropped the strip, so only the corner points can be read here.
    EXPECT_EQ(g_Batch.type, kPrimPointList);
    const std::vector<TexturedVertex> corners = Textured();
    ExpectPoints(corners, {{0, 0}, {11.01f, 0}, {11.01f, 11.01f}, {0, 11.01f}});
    EXPECT_EQ(corners[0].z, 7.0f) << "the draw depth";
}

TEST_F(PrimitivesTest, LinesPointsAndArrowsTakeTheOffset) {
    // Half alpha gives a byte of 0x7F, which must turn up in the vertices although the given
    // colours carry no alpha.
    SetDrawAlpha(0.5f);
    DrawLineColour(0, 0, 10, 0, 0x0000FF, 0x00FF00);
    EXPECT_EQ(g_Batch.type, kPrimLineList);
    std::vector<ColourVertex> v = Coloured();
    ExpectPoints(v, {{1, 1}, {11, 1}});
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    EXPECT_EQ(v[1].colour, 0x7F00FF00u);

    Batch_ResetState();
    DrawLineWidth(0, 0, 10, 0, 4);
    EXPECT_EQ(g_Batch.type, kPrimTriangleList);
    // The width is spread evenly about the offset line at y 1: 4 / 2 on either side gives y 3 and
    // y -1.
    ExpectPoints(Coloured(), {{1, 3}, {11, 3}, {11, -1}, {11, -1}, {1, -1}, {1, 3}});
    Batch_ResetState();
    // With equal end points there is no direction from which to work out the sides or the arrow
    // head.
    DrawLineWidth(5, 5, 5, 5, 4);
    DrawArrow(5, 5, 5, 5, 4);
    EXPECT_EQ(g_Batch.count, 0u) << "zero length draws nothing";

    // The head after the line: size 3 along +x ends at (11, 1).
    DrawArrow(0, 0, 10, 0, 3);
    EXPECT_EQ(g_Batch.type, kPrimTriangleList);
    // The tip is the line's offset end point. The base lies 3 units back at x 8 and spans y 0..2,
    // one unit to each side of the line.
    ExpectPoints(Textured(), {{8, 2}, {11, 1}, {8, 0}});

    Batch_ResetState();
    DrawPoint(2, 3);
    DrawPointColour(4, 5, 0x123456);
    EXPECT_EQ(g_Batch.type, kPrimPointList);
    v = Coloured();
    ExpectPoints(v, {{3, 4}, {5, 6}});
    EXPECT_EQ(v[1].colour, 0x7F123456u) << "given colours take the draw alpha";
}

TEST_F(PrimitivesTest, EllipsesAndRoundRectsFollowThePrecision) {
    struct Case {
        int32_t precision;
        bool outline;
        bool round;
        uint32_t vertices;
    } const cases[] = {
        {24, true, false, 25}, {24, false, false, 72}, {8, true, false, 9},
        {24, true, true, 29},  {24, false, true, 84},  {4, true, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.precision) + (c.outline ? " outline" : " filled") +
                     (c.round ? " roundrect" : " ellipse"));
        Batch_ResetState();
        SetCirclePrecision(c.precision);
        if (c.round)
            DrawRoundRectColour(0, 0, 40, 20, 10, 10, 0x0000FF, 0x00FF00, c.outline);
        else
            DrawCircleColour(10, 10, 5, 0x0000FF, 0x00FF00, c.outline);
        EXPECT_EQ(g_Batch.type, c.outline ? kPrimLineStrip : kPrimTriangleList);
        // Round rectangles use the textured layout and circles the colour one, so the readers
        // below differ as well.
        EXPECT_EQ(g_Batch.format, c.round ? kVertexFormatTextured : kVertexFormatColour);
        ASSERT_EQ(g_Batch.count, c.vertices);
    }
    // A circle outline closes on its first point; the fill fans from the centre.
    Batch_ResetState();
    SetCirclePrecision(24);
    DrawCircleCurrentColour(10, 10, 5, true);
    std::vector<ColourVertex> v = Coloured();
    // The centre (10, 10) moves by the offset to (11, 11), and the first point lies one radius to
    // its right at (16, 11).
    EXPECT_NEAR(v[0].x, 16.0f, kEps);
    EXPECT_NEAR(v[0].y, 11.0f, kEps);
    EXPECT_NEAR(v[24].x, v[0].x, kEps);
    EXPECT_NEAR(v[24].y, v[0].y, kEps);
    // Point 6 of 24 is a quarter turn on. Since y grows downwards, a positive sine puts it below
    // the centre.
    EXPECT_NEAR(v[6].y, 16.0f, kEps) << "a quarter round: the bottom";
    Batch_ResetState();
    DrawEllipseColour(0, 0, 20, 10, 0x0000FF, 0x00FF00, false);
    v = Coloured();
    // The box 0..20 by 0..10 has its centre at (10, 5), offset to (11, 6). Each fill triangle
    // begins there with the first colour and takes the second at the rim, here 10 to the right.
    ExpectPoints(std::vector<ColourVertex>(v.begin(), v.begin() + 2), {{11, 6}, {21, 6}});
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
    // The round rectangle's ring starts at the right end of the lower arc
    // and closes on it: (41.01 - 5, 21.01 - 5) + (5, 0).
    Batch_ResetState();
    DrawRoundRect(0, 0, 40, 20, 10, 10, true);
    const std::vector<TexturedVertex> ring = Textured();
    ASSERT_EQ(ring.size(), 29u);
    EXPECT_NEAR(ring[0].x, 41.01f, kEps);
    EXPECT_NEAR(ring[0].y, 16.01f, kEps);
    EXPECT_NEAR(ring[28].x, ring[0].x, kEps);
    // At precision 24 a quarter has seven points, so indices 0..6 are the first arc, index 7 opens
    // the second and index 28 is the closing point.
    EXPECT_NEAR(ring[6].x, 36.01f, kEps) << "the quarter's end point is repeated";
    EXPECT_NEAR(ring[7].x, 6.0f, kEps) << "the next quarter starts at the left";
}

TEST_F(PrimitivesTest, TrianglesAndButtons) {
    DrawTriangleColour(0, 0, 10, 0, 0, 10, 1, 2, 3, true);
    EXPECT_EQ(g_Batch.type, kPrimLineStrip);
    const std::vector<TexturedVertex> v = Textured();
    // An outline is a strip of four points: the first corner comes again, with its own colour, to
    // close the last side.
    ExpectPoints(v, {{1, 1}, {11, 1}, {1, 11}, {1, 1}});
    EXPECT_EQ(v[3].colour, 0xFF000001u);
    // Two shaded triangles, then the face in the draw colour.
    Batch_ResetState();
    SetDrawColour(0x00FF00);
    DrawButton(0, 0, 20, 20, true);
    const std::vector<TexturedVertex> b = Textured();
    // The two shading triangles take vertices 0..5 and the face the six from 6 on. A change of
    // batch between them would have dropped the shading from this readback.
    ASSERT_EQ(b.size(), 12u) << "all three in one triangle batch";
    EXPECT_EQ(b[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(b[3].colour, 0xFF808080u);
    EXPECT_EQ(b[6].colour, 0xFF00FF00u);
    // The face is inset by 2 on each side: its left edge is at 2 and its right at 18 + 1.01 =
    // 19.01.
    EXPECT_NEAR(b[6].x, 2.0f, kEps);
    EXPECT_NEAR(b[8].x, 19.01f, kEps);
}

TEST_F(PrimitivesTest, HealthBarMixesItsColoursByAmount) {
    struct Case {
        float amount;
        int32_t direction;
        uint32_t colour; // 0: nothing drawn
        float l, t, r, b;
    } const cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {-5, 0, 0, 0, 0, 0, 0},
        {50, 0, 0x00FF00, 0, 0, 51.01f, 11.01f},
        {100, 0, 0xFF0000, 0, 0, 101.01f, 11.01f},
        {150, 0, 0xFF0000, 0, 0, 101.01f, 11.01f},
        {25, 0, 0x008080, 0, 0, 26.01f, 11.01f},
        {50, 1, 0x00FF00, 50, 0, 101.01f, 11.01f},
        {50, 2, 0x00FF00, 0, 0, 101.01f, 6.01f},
        {50, 3, 0x00FF00, 0, 5, 101.01f, 11.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " dir " + std::to_string(c.direction));
        Batch_ResetState();
        // Back and border are off, so the bar itself is what the open batch holds.
        DrawHealthbar(0, 0, 100, 10, c.amount, 0x111111, 0x0000FF, 0x00FF00, 0xFF0000, c.direction, false,
                      false);
        if (c.colour == 0) {
            EXPECT_EQ(g_Batch.count, 0u);
            continue;
        }
        const std::vector<TexturedVertex> v = Textured();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].colour, 0xFF000000u | c.colour);
        ExpectPoints(v, {{c.l, c.t}, {c.r, c.t}, {c.r, c.b}, {c.r, c.b}, {c.l, c.b}, {c.l, c.t}});
    }
    // Amount 0 with back and border: the back, then the black outline.
    Batch_ResetState();
    DrawHealthbar(0, 0, 100, 10, 0, 0x111111, 0x0000FF, 0x00FF00, 0xFF0000, 0, true, true);
    // The outline ends with its corner points, which are all that is left in the batch; their
    // black tells them from the back colour 0x111111.
    EXPECT_EQ(g_Batch.type, kPrimPointList);
    EXPECT_EQ(Textured()[0].colour, 0xFF000000u);
}

TEST_F(PrimitivesTest, PrimitiveBuilderCollectsUpToItsLimit) {
    SetCurrentDrawDepth(3.0f);
    // -1 stands for no texture, for which the batch ends up with the white texture.
    PrimitiveBegin(kPrimLineList, -1);
    PrimitiveVertex(1, 2);
    PrimitiveVertexColour(3, 4, 0x123456, 0.5f);
    // The alpha of 2.0 is clamped to 1, so the top byte is 0xFF where the vertex before it has
    // 0x7F.
    PrimitiveVertexTextureColour(5, 6, 0.25f, 0.75f, 0xABCDEF, 2.0f);
    PrimitiveEnd();
    EXPECT_EQ(g_Batch.type, kPrimLineList);
    const std::vector<TexturedVertex> v = Textured();
    // Three vertices make one line and a half; the builder passes them on without trimming to
    // whole primitives.
    ASSERT_EQ(v.size(), 3u) << "the incomplete last line goes too";
    ExpectPoints(v, {{1, 2}, {3, 4}, {5, 6}});
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(v[1].colour, 0x7F123456u);
    EXPECT_EQ(v[2].colour, 0xFFABCDEFu);
    EXPECT_EQ(v[2].u, 0.25f) << "no page entry: u and v kept";
    EXPECT_EQ(v[2].z, 3.0f);
    EXPECT_EQ(g_Batch.texture, GetWhiteTexture());
    EXPECT_EQ(GetPrimitiveVertexCount(), 3) << "the end keeps the vertices";

    Batch_ResetState();
    PrimitiveBegin(kPrimTriangleStrip, -1);
    // One vertex more than the limit is offered. The surplus one is dropped without ending the
    // primitive, and PrimitiveEnd still submits the rest.
    for (int i = 0; i < kMaxPrimitiveVertices + 1; ++i)
        PrimitiveVertex(static_cast<float>(i), 0);
    EXPECT_EQ(GetPrimitiveVertexCount(), kMaxPrimitiveVertices) << "the 1002nd is ignored";
    PrimitiveEnd();
    EXPECT_EQ(g_Batch.count, static_cast<uint32_t>(kMaxPrimitiveVertices));

    // Too few vertices for one primitive, or an unknown type: nothing.
    const int32_t nothing[][2] = {
        {kPrimTriangleList, 2}, {kPrimLineStrip, 1}, {kPrimTriangleFan, 2}, {7, 9}, {0, 9}};
    for (const auto& c : nothing) {
        Batch_ResetState();
        PrimitiveBegin(c[0], -1);
        for (int i = 0; i < c[1]; ++i)
            PrimitiveVertex(0, 0);
        PrimitiveEnd();
        EXPECT_EQ(g_Batch.count, 0u) << "type " << c[0] << " with " << c[1];
    }
}

TEST_F(PrimitivesTest, PrimitiveBuilderTakesTexturesAndRefusesOtherValues) {
    // The runtime must be up before the refused values below, since RaisedBy hands back the
    // message of the error each one raises.
    runtime_test::BeginRuntimeTest();
    const std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    const int32_t texture = CreateTexture(4, 4, pixels.data(), 64, 6, false);
    ASSERT_GE(texture, 0);
    PrimitiveBegin(kPrimTriangleList, texture);
    PrimitiveVertexTexture(0, 0, 0.5f, 0.5f);
    PrimitiveVertex(1, 0);
    PrimitiveVertex(0, 1);
    PrimitiveEnd();
    // The builder takes a texture index but the batch holds the device texture behind it, which is
    // why the record is looked up.
    EXPECT_EQ(g_Batch.texture, GetTextureRecord(texture)->deviceTexture);
    EXPECT_EQ(Textured()[0].u, 0.5f);
    // Each of these values must be refused when the primitive begins, with the same message,
    // before any vertex is added.
    for (const int64_t value : {int64_t{100}, int64_t{16384}, kPageEntryHandleBase + 5}) {
        EXPECT_EQ(runtime_test::RaisedBy([&] { PrimitiveBegin(kPrimTriangleList, value); }),
                  "Illegal texture supplied.")
            << value;
    }
    runtime_test::EndRuntimeTest();
}

// Shapes drawn on a real GL context into a 16 x 16 target under the 2D
// view of that rectangle, read back by pixel.
class PrimitivesGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        Matrix_ResetState();
        Primitives_ResetState();
        SetTransformDeviceLink(&m_link);
        const float black[4] = {0, 0, 0, 1};
        m_target = BindClearedTarget(16, 16, black);
        // A view of the target's own size makes one unit one pixel, so the pixel tests can use
        // drawing coordinates directly.
        SetViewArea(0, 0, 16, 16, 0);
    }
    void TearDown() override {
        // Draws still pending are aimed at the target, so they are flushed before it is released.
        FlushBatch();
        m_device->ReleaseTexture(m_target);
        SetTransformDeviceLink(nullptr);
        GlRendererTest::TearDown();
        Matrix_ResetState();
        Primitives_ResetState();
    }
    // Pixel (x, y), top row first.
    uint32_t Pixel(const std::vector<uint32_t>& pixels, int x, int y) const {
        return pixels[static_cast<size_t>(y) * 16 + static_cast<size_t>(x)];
    }
    std::vector<uint32_t> Read() {
        // Shapes wait in the batch until it is flushed; a read before that would miss the latest
        // ones. The fill value 0xDEADBEEF is neither colour used in the test, so pixels the read
        // failed to write stand out.
        FlushBatch();
        std::vector<uint32_t> pixels(256, 0xDEADBEEFu);
        EXPECT_EQ(m_device->ReadTexture(m_target, 0, 0, 16, 16, pixels.data(), 64), kGpuOk);
        return pixels;
    }

    MatricesToDevice m_link;
    GpuTexture m_target;
};

// (0, 0, 10, 10) reaches 11.01: filled, the pixels whose centres lie inside
// are 0..10; the outline's corner points at 11.01 light pixel 11.
TEST_F(PrimitivesGlTest, RectangleReachesItsFarCornerPlusOne) {
    const uint32_t kRed = 0xFF0000FFu;
    const uint32_t kBlack = 0xFF000000u;
    SetDrawColourWord(kRed);
    DrawRectangle(0, 0, 10, 10, false);
    std::vector<uint32_t> pixels = Read();
    EXPECT_EQ(Pixel(pixels, 0, 0), kRed);
    // Pixel 10 has its centre at 10.5, inside the edge at 11.01; pixel 11 has it at 11.5 and stays
    // black.
    EXPECT_EQ(Pixel(pixels, 10, 10), kRed);
    EXPECT_EQ(Pixel(pixels, 11, 11), kBlack);
    EXPECT_EQ(Pixel(pixels, 11, 0), kBlack);

    const float black[4] = {0, 0, 0, 1};
    // The filled rectangle has to be wiped first, or the check for an empty middle at (5, 5) would
    // find its red.
    m_device->ClearRenderTarget(m_target, black);
    DrawRectangle(0, 0, 10, 10, true);
    pixels = Read();
    EXPECT_EQ(Pixel(pixels, 11, 11), kRed);
    EXPECT_EQ(Pixel(pixels, 12, 12), kBlack);
    EXPECT_EQ(Pixel(pixels, 5, 5), kBlack) << "only the outline";
    EXPECT_EQ(Pixel(pixels, 11, 5), kRed) << "the right side";
}

} // namespace
