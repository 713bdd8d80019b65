// Drawing sprite frames: frame selection, culling against the view, the
// messages of frames that cannot be drawn, the paths by kind, and one frame
// drawn on a real GL context and read back.
#include "Core/Internal/LoadedGameData.h"
#include "DataWin.h"
#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureServices.h"
#include "Objects/Instance.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteMain.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Graphics/BatchTestSupport.h"
#include "../Graphics/GlRendererTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Sprites/SpriteDataNull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The matrices are stored as they would be with a device.
class StoringLink final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    void FlushBatch() override { ::FlushBatch(); }
    void MatricesChanged(const Matrix*) override {}
};
StoringLink s_link;

// Records what reaches the skeleton drawing.
class RecordingData final : public NullSpriteDataServices {
public:
    struct Call {
        std::string kind;
        float frame, xorigin, yorigin, x, y, xscale, yscale, angle;
        uint32_t colour;
        float alpha;
        CInstance* current;
    };
    void DrawSkeletonFrame(const CSprite&, float frame, float x, float y, float xscale, float yscale,
                           float angle, uint32_t colour, float alpha) override {
        calls.push_back(
            {"skeleton", frame, 0, 0, x, y, xscale, yscale, angle, colour, alpha, CurrentSkeletonInstance});
    }
    std::vector<Call> calls;
};

class SpriteDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        TextureSlots_ResetState();
        TextureGroups_ResetState();
        Batch_ResetState();
        Matrix_ResetState();
        SetTransformDeviceLink(&s_link);
        SetViewArea(0, 0, 64, 64, 0);
        SetCurrentDrawDepth(0.0f);
        SetSpriteDataServices(&m_data);
        const std::vector<uint32_t> pixels(64 * 16, 0xFFFFFFFFu);
        m_page = CreateTexture(64, 16, pixels.data(), 64 * 16 * 4, 6, false);
    }
    void TearDown() override {
        for (CInstance* instance : m_instances)
            delete instance;
        InitSprites();
        SetSpriteDataServices(nullptr);
        SetTransformDeviceLink(nullptr);
        Matrix_ResetState();
        Batch_ResetState();
        TextureSlots_ResetState();
        TextureGroups_ResetState();
    }
    // A bitmap sprite of `frames` 16 x 16 frames, frame i at page x 16 i;
    // origin (8, 8), cull radius 12, in slot 0 named "spr_box".
    CSprite& EntrySprite(int32_t frames = 4) {
        CSprite* sprite = sprite_test::New({.frames = frames});
        sprite->width = sprite->height = 16;
        sprite->xoffset = sprite->yoffset = 8;
        sprite->cull_radius = 12;
        sprite->entries = static_cast<TexturePageEntry**>(
            MEMORY_ALLOC_ZERO(static_cast<uint64_t>(frames) * sizeof(TexturePageEntry*)));
        sprite->entry_count = frames;
        m_entries.resize(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) {
            m_entries[static_cast<size_t>(i)] = TexturePageEntry{
                static_cast<int16_t>(16 * i), 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(m_page)};
            sprite->entries[i] = &m_entries[static_cast<size_t>(i)];
        }
        Sprite_SetEntry(0, sprite, "spr_box");
        return *sprite;
    }
    // A bitmap sprite whose one frame is a texture id that names nothing.
    CSprite& MissingTextureSprite() {
        CSprite* sprite = sprite_test::New();
        sprite->width = sprite->height = 16;
        sprite->frame_textures = static_cast<int32_t*>(MEMORY_ALLOC(sizeof(int32_t)));
        sprite->frame_textures[0] = 4321;
        sprite->texture_count = 1;
        Sprite_SetEntry(1, sprite, "spr_lost");
        return *sprite;
    }
    CInstance* Instance(float x, float y) {
        auto* instance = new CInstance(x, y, 100001 + static_cast<int32_t>(m_instances.size()), -1, false);
        m_instances.push_back(instance);
        return instance;
    }
    static std::vector<TexturedVertex> Vertices() { return OpenBatchTriangleVertices(); }
    // The page column (u x 64 / 16) of the first vertex drawn.
    static int FrameDrawn() {
        const std::vector<TexturedVertex> v = Vertices();
        return v.empty() ? -1 : static_cast<int>(std::lround(v[0].u * 64.0f / 16.0f));
    }
    template <typename F>
    static std::string Printed(F&& draw) {
        testing::internal::CaptureStdout();
        draw();
        return testing::internal::GetCapturedStdout();
    }

    RecordingData m_data;
    int32_t m_page = -1;
    std::vector<TexturePageEntry> m_entries;
    std::vector<CInstance*> m_instances;
};

TEST_F(SpriteDrawTest, FramesAreFlooredAndWrappedIntoTheFrameCount) {
    CSprite& sprite = EntrySprite(4);
    struct Case {
        float frame;
        int drawn;
    };
    for (const Case& c : {Case{-1, 3}, Case{0, 0}, Case{2.999f, 2}, Case{4, 0}, Case{5.7f, 1}, Case{-0.5f, 3},
                          Case{-4, 0}, Case{-9, 3}}) {
        SCOPED_TRACE(c.frame);
        Batch_ResetState();
        sprite.Draw(c.frame, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(FrameDrawn(), c.drawn);
        Batch_ResetState();
        sprite.DrawSimple(c.frame, 32, 32);
        EXPECT_EQ(FrameDrawn(), c.drawn);
    }
    // The instance's simple draw truncates: -0.5 is frame 0.
    CInstance* instance = Instance(32, 32);
    instance->image_index = -0.5f;
    Batch_ResetState();
    sprite.DrawForInstanceSimple(instance);
    EXPECT_EQ(FrameDrawn(), 0);
    instance->image_index = -1.5f;
    Batch_ResetState();
    sprite.DrawForInstance(instance);
    EXPECT_EQ(FrameDrawn(), 2);
}

TEST_F(SpriteDrawTest, AnEmbeddedSequenceDrawsNothingForNegativeFrames) {
    CSprite& sprite = EntrySprite(4);
    alignas(8) static unsigned char stand_in[8];
    sprite.sequence = reinterpret_cast<CSequence*>(stand_in);
    sprite.Draw(-1, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
    sprite.DrawSimple(-1, 32, 32);
    sprite.DrawStretched(-1, 0, 0, 8, 8, 0xFFFFFF, 1);
    EXPECT_EQ(g_Batch.count, 0u);
    // The instance draws skip the sequence test.
    CInstance* instance = Instance(32, 32);
    instance->image_index = -1;
    sprite.DrawForInstance(instance);
    EXPECT_EQ(FrameDrawn(), 3);
    sprite.sequence = nullptr;
}

TEST_F(SpriteDrawTest, CullingDropsSpritesOutsideTheViewWhileOn) {
    CSprite& sprite = EntrySprite(1);
    struct Case {
        const char* name;
        float x, y, scale;
        bool culling;
        bool drawn;
    };
    const Case cases[] = {
        {"inside", 32, 32, 1, true, true},
        {"far away", 1000, 1000, 1, true, false},
        {"far away, culling off", 1000, 1000, 1, false, true},
        {"within the radius of the edge", 74, 32, 1, true, true},
        {"past the radius", 77, 32, 1, true, false},
        {"the radius scales", 77, 32, -2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetViewState().spriteCulling = c.culling;
        Batch_ResetState();
        sprite.Draw(0, c.x, c.y, c.scale, c.scale, 0, 0xFFFFFF, 1);
        EXPECT_EQ(Vertices().size(), c.drawn ? 6u : 0u);
        Batch_ResetState();
        sprite.DrawGeneral(0, 0, 0, 16, 16, c.x - 8 * c.scale, c.y - 8 * c.scale, c.scale, c.scale, 0,
                           0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
        EXPECT_EQ(Vertices().size(), c.drawn ? 6u : 0u);
    }
    // Part drawing never culls.
    GetViewState().spriteCulling = true;
    Batch_ResetState();
    sprite.DrawPart(0, 0, 0, 16, 16, 1000, 1000, 1, 1, 0xFFFFFF, 1);
    EXPECT_EQ(Vertices().size(), 6u);

    // The world matrix's scale widens the radius: a world that triples about
    // (77, 32) keeps the sprite there and draws it; back to identity it is
    // culled again, and a second scaled world is met with its own scale.
    const auto tripledAbout = [](float x, float y, float scale) {
        Matrix m;
        MatrixIdentity(m);
        m.m[0] = m.m[5] = scale;
        m.m[12] = x - scale * x;
        m.m[13] = y - scale * y;
        return m;
    };
    Matrix identity;
    MatrixIdentity(identity);
    const struct {
        const char* name;
        Matrix world;
        bool drawn;
    } worlds[] = {
        {"tripled", tripledAbout(77, 32, 3), true},
        {"identity", identity, false},
        {"tripled again", tripledAbout(77, 32, 3), true},
        {"a little larger", tripledAbout(77, 32, 1.01f), false},
    };
    for (const auto& w : worlds) {
        SCOPED_TRACE(w.name);
        SetMatrix(kMatrixWorld, w.world);
        Batch_ResetState();
        sprite.Draw(0, 77, 32, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(Vertices().size(), w.drawn ? 6u : 0u);
    }
    SetMatrix(kMatrixWorld, identity);
}

TEST_F(SpriteDrawTest, FramesThatCannotBeDrawnPrintTheirMessage) {
    CSprite& entries = EntrySprite(1);
    m_entries[0].texture = 999; // no such texture
    CSprite& textures = MissingTextureSprite();
    CInstance* instance = Instance(32, 32);
    struct Case {
        const char* name;
        void (*draw)(CSprite&, CInstance*);
        const char* fromEntries;
        const char* fromTextures;
    };
    const Case cases[] = {
        {"Draw", [](CSprite& s, CInstance*) { s.Draw(0, 32, 32, 1, 1, 0, 0xFFFFFF, 1); }, "", ""},
        {"DrawForInstance", [](CSprite& s, CInstance* i) { s.DrawForInstance(i); }, "(3) ", "(4) "},
        {"DrawSimple", [](CSprite& s, CInstance*) { s.DrawSimple(0, 32, 32); }, "(7) ", "(6) "},
        {"DrawForInstanceSimple", [](CSprite& s, CInstance* i) { s.DrawForInstanceSimple(i); }, "(9) ",
         "(8) "},
        {"DrawStretched", [](CSprite& s, CInstance*) { s.DrawStretched(0, 0, 0, 8, 8, 0xFFFFFF, 1); },
         "(10) ", "(11) "},
        {"DrawPart", [](CSprite& s, CInstance*) { s.DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1); },
         "(12) ", "(13) "},
        {"DrawGeneral",
         [](CSprite& s, CInstance*) { s.DrawGeneral(0, 0, 0, 8, 8, 20, 20, 1, 1, 0, 1, 2, 3, 4, 1); },
         "(14) ", "(15) "},
        {"DrawTiled",
         [](CSprite& s, CInstance*) { s.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1); },
         "(16) ", "(17) "},
        {"DrawPos", [](CSprite& s, CInstance*) { s.DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFFFFu, 1); },
         "(5) ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printed([&] { c.draw(entries, instance); }),
                  std::string("Error attempting to draw sprite ") + c.fromEntries + "spr_box\n");
        const std::string expected =
            c.fromTextures != nullptr
                ? std::string("Error attempting to draw sprite ") + c.fromTextures + "spr_lost\n"
                : "";
        EXPECT_EQ(Printed([&] { c.draw(textures, instance); }), expected);
    }
    EXPECT_EQ(g_Batch.count, 0u);
}

TEST_F(SpriteDrawTest, NineSliceSpritesRefusePartGeneralPosAndTiledDrawing) {
    CSprite& sprite = EntrySprite(1);
    auto* nine = new CNineSliceData();
    nine->enabled = true;
    sprite.SetNineSlice(nine);
    const char* refused = "This function can't be used to draw sprites that have nine-slice drawing enabled";
    EXPECT_NE(runtime_test::RaisedBy([&] {
                  sprite.DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1);
              }).find(refused),
              std::string::npos);
    EXPECT_NE(runtime_test::RaisedBy([&] {
                  sprite.DrawGeneral(0, 0, 0, 8, 8, 20, 20, 1, 1, 0, 1, 2, 3, 4, 1);
              }).find(refused),
              std::string::npos);
    EXPECT_NE(runtime_test::RaisedBy([&] {
                  sprite.DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 0xFFFFFFFFu, 1);
              }).find(refused),
              std::string::npos);
    EXPECT_NE(runtime_test::RaisedBy([&] {
                  sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1);
              }).find(refused),
              std::string::npos);
    // Plain drawing goes to the settings, which draw the nine cells.
    EXPECT_EQ(runtime_test::RaisedBy([&] { sprite.Draw(0, 32, 32, 1, 1, 0, 0xFFFFFF, 1); }), "");
    EXPECT_EQ(g_Batch.count, 54u);
}

TEST_F(SpriteDrawTest, StretchedFramesIgnoreTheOrigin) {
    CSprite& sprite = EntrySprite(1);
    sprite.DrawStretched(0, 10, 20, 32, 8, 0xFFFFFF, 1);
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[0].y, 20.0f);
    EXPECT_EQ(v[2].x, 42.0f);
    EXPECT_EQ(v[2].y, 28.0f);
    Batch_ResetState();
    sprite.DrawStretched(0, 10, 20, 0, 8, 0xFFFFFF, 1);
    EXPECT_EQ(g_Batch.count, 0u) << "no width";
}

TEST_F(SpriteDrawTest, InstancesDrawWithTheirPlaceScaleAngleAndBlend) {
    CSprite& sprite = EntrySprite(1);
    CInstance* instance = Instance(32, 30);
    instance->image_xscale = 2;
    instance->image_yscale = 0.5f;
    instance->image_angle = 90;
    instance->image_blend = 0x0000FF;
    instance->image_alpha = 0.5f;
    sprite.DrawForInstance(instance);
    const std::vector<TexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 6u);
    // Top-left corner (-16, -4) about the origin turned 90 degrees: (x - 4, y + 16).
    EXPECT_NEAR(v[0].x, 28.0f, 1e-4f);
    EXPECT_NEAR(v[0].y, 46.0f, 1e-4f);
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
}

// A builder-made vector sprite of three frames, 10 x 20, origin (2, 4):
// frame f shows one white triangle whose first corner is at (10 f, 0).
CSprite& MarkerVectorSprite() {
    std::string frames;
    for (int f = 0; f < 3; ++f)
        frames += std::string(f ? "," : "") + "{\"items\": [{\"shape\": 0, \"matrix\": [1,0," +
                  std::to_string(200 * f) + ", 0,1,0]}]}";
    const std::vector<uint8_t> block = datawin::VectorBlockFromJson(
        "{\"items\": [{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1, \"colour\": 4294967295}],"
        " \"subshapes\": [{\"fill\": 0, \"fill_points\": [0,0, 20,0, 0,20], \"fill_triangles\": "
        "[0,1,2]}]}]}],"
        " \"bounds\": [0, 200, 0, 400], \"frames\": [" +
            frames + "]}",
        false);
    auto* sprite = new CSprite();
    sprite->type = kSpriteKindVector;
    EXPECT_TRUE(sprite->LoadSWFData(block.data(), block.size(), 2, 4));
    Sprite_SetEntry(2, sprite, "spr_shape");
    return *sprite;
}

// The first corners of the triangles in the open (untextured) batch.
std::vector<std::pair<float, float>> TriangleCorners() {
    std::vector<std::pair<float, float>> corners;
    const auto* v = reinterpret_cast<const ColourVertex*>(g_Batch.block);
    for (uint32_t i = 0; i + 3 <= g_Batch.count; i += 3)
        corners.emplace_back(v[i].x, v[i].y);
    return corners;
}

TEST_F(SpriteDrawTest, VectorAndSkeletonFramesGoToTheirDrawing) {
    CSprite& vector = MarkerVectorSprite();
    ASSERT_EQ(vector.num_subimages, 3);
    EXPECT_EQ(vector.width, 10);
    EXPECT_EQ(vector.height, 20);
    // Frame 4 of 3 is frame 1: its corner (10, 0) about the origin (2, 4),
    // scaled (2, 3), turned 45 degrees and placed at (30, 31).
    vector.Draw(4, 30, 31, 2, 3, 45, 0x123456, 0.5f);
    vector.DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1);
    // Frame 7 is frame 1 again, stretched to 20 x 10 from (5, 6): scales
    // (2, 0.5), no origin.
    vector.DrawStretched(7, 5, 6, 20, 10, 0xFFFFFF, 1);
    ASSERT_EQ(g_Batch.format, kVertexFormatColour);
    const std::vector<std::pair<float, float>> drawn = TriangleCorners();
    ASSERT_EQ(drawn.size(), 2u) << "part drawing draws nothing for vector sprites";
    Matrix turn;
    MatrixBuildRotationZ(turn, 45);
    const float px = (10 - 2) * 2, py = (0 - 4) * 3;
    EXPECT_NEAR(drawn[0].first, px * turn.m[0] + py * turn.m[4] + 30, 1e-3f);
    EXPECT_NEAR(drawn[0].second, px * turn.m[1] + py * turn.m[5] + 31, 1e-3f);
    // White through (0x56, 0x34, 0x12, alpha 127) over 256: each byte c x v >> 8.
    EXPECT_EQ(reinterpret_cast<const ColourVertex*>(g_Batch.block)[0].colour, 0x7E113355u);
    EXPECT_NEAR(drawn[1].first, 25.0f, 1e-4f);
    EXPECT_NEAR(drawn[1].second, 6.0f, 1e-4f);

    // Tiling only across: one row at y, copies from left of the bounds.
    Batch_ResetState();
    vector.DrawTiled(0, 37, 50, 1, 1, true, false, 0, 0, 35, 64, 0xFFFFFF, 1);
    const std::vector<std::pair<float, float>> tiles = TriangleCorners();
    ASSERT_EQ(tiles.size(), 5u) << "ceil(35 / 10) + 1 copies";
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Drawn about origin 2 at -3, 7, 17, ...: images from -5, in step
        // with the one at x 37.
        EXPECT_NEAR(tiles[i].first, -5.0f + 10.0f * static_cast<float>(i), 1e-4f) << i;
        EXPECT_NEAR(tiles[i].second, 46.0f, 1e-4f) << i;
    }
    Batch_ResetState();

    CSprite* skeleton = sprite_test::New({.type = kSpriteKindSkeleton, .frames = kSkeletonFrameCount});
    Sprite_SetEntry(3, skeleton, "spr_rig");
    CInstance* instance = Instance(1000, 1000); // skeletons are never culled
    instance->image_index = 5;
    instance->m_skeletonFrameCarry = 2;
    m_data.calls.clear();
    skeleton->DrawForInstance(instance);
    ASSERT_EQ(m_data.calls.size(), 1u);
    EXPECT_EQ(m_data.calls[0].kind, "skeleton");
    EXPECT_EQ(m_data.calls[0].frame, 7.0f) << "the pending advance added";
    EXPECT_EQ(m_data.calls[0].current, instance);
    EXPECT_EQ(instance->m_skeletonFrameCarry, 0.0f);
    EXPECT_EQ(CurrentSkeletonInstance, nullptr);
}

// ---------------------------------------------------------------------------
// On a real GL context: a sprite made from a bitmap (its own frame texture
// and page entry) drawn into a 64 x 64 target and read back.

class SpriteDrawGlTest : public GlRendererTest {
protected:
    void SetUp() override {
        GlRendererTest::SetUp();
        MemoryManager_InitLock();
        TextureSlots_ResetState();
        Matrix_ResetState();
        SetTransformDeviceLink(&m_link);
        SetTextureServices(&GetTextureSlotServices());
        const float black[4] = {0, 0, 0, 1};
        m_target = BindClearedTarget(kSize, kSize, black);
        SetViewArea(0, 0, kSize, kSize, 0);
    }
    void TearDown() override {
        FlushBatch();
        InitSprites();
        TextureSlots_ResetState();
        SetTextureServices(nullptr);
        if (m_target) m_device->ReleaseTexture(m_target);
        SetTransformDeviceLink(nullptr);
        Matrix_ResetState();
        GlRendererTest::TearDown();
    }
    // The picture, rows top first.
    std::vector<uint32_t> Read() { return ReadPixels(m_target, kSize, kSize); }

    static constexpr int32_t kSize = 64;
    StateCacheLink m_link;
    GpuTexture m_target;
};

TEST_F(SpriteDrawGlTest, AFrameLandsAtItsPlaceScaleAndRotation) {
    // An 8 x 4 frame: red left half, green right half; origin (2, 1).
    CSprite* sprite = sprite_test::New();
    auto* frame = new CBitmap32(8, 4, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
            frame->GetPixelData().pixels[y * 8 + x] = x < 4 ? 0xFF0000FFu : 0xFF00FF00u;
    sprite_test::GiveFrames(*sprite, {frame});
    sprite->xoffset = 2;
    sprite->yoffset = 1;
    sprite->preload = true;
    sprite->CreateFrameTextures(false);
    sprite->CreateFrameEntries();
    sprite->ComputeCullRadius();
    Sprite_SetEntry(0, sprite, "spr_flag");

    // Scale 2 and a quarter turn at (30, 40): the frame's x axis points up
    // the screen, so the red half lies below the green one.
    sprite->Draw(0, 30, 40, 2, 2, 90, 0xFFFFFF, 1);
    const std::vector<uint32_t> pixels = Read();
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * kSize + x)] & 0xFFFFFFu; };
    // Local (lx, ly) lands at (30 + ly, 40 - lx); lx spans -4..12, ly -2..6.
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {31, 41, 0x0000FF}, // lx -1: red
        {33, 38, 0x0000FF}, // lx 2
        {31, 34, 0x00FF00}, // lx 6: green
        {34, 30, 0x00FF00}, // lx 10
        {27, 38, 0x000000}, // ly -2 .. 6 only: left of the image
        {37, 38, 0x000000}, // right of it
        {32, 26, 0x000000}, // above lx 12
        {32, 46, 0x000000}, // below lx -4
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << ", " << p.y;
    // The image covers 16 x 8 pixels (give or take its edges).
    int covered = 0;
    for (const uint32_t pixel : pixels)
        covered += (pixel & 0xFFFFFFu) != 0 ? 1 : 0;
    EXPECT_NEAR(covered, 16 * 8, 8);
}

// The body of the file's chunk with the tag (length in *length); empty
// cursor without one.
GameDataCursor ChunkBody(std::vector<uint8_t>& file, const char* tag) {
    uint32_t length = 0;
    for (uint64_t at = 8; at + 8 <= file.size(); at += 8 + uint64_t{length}) {
        std::memcpy(&length, file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, tag, 4) == 0) return GameDataCursor(file.data() + at + 8, length);
    }
    ADD_FAILURE() << "no " << tag << " chunk";
    return GameDataCursor(nullptr, 0);
}

TEST_F(SpriteDrawGlTest, ABuilderMadeSpriteLandsAtItsPlaceScaleAndRotation) {
    // The same 8 x 4 flag as above, written by the builder as a PNG page, a
    // page entry and a sprite, and read by the runner's own chunk readers.
    std::string pixels;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
            pixels += x < 4 ? "ff0000ff" : "00ff00ff";
    const std::string manifest =
        R"({"textures": [{"pixels": ")" + pixels + R"(", "width": 8, "height": 4, "format": "png"}],
            "page_entries": [{"x": 0, "y": 0, "width": 8, "height": 4, "x_offset": 0, "y_offset": 0,
                              "crop_width": 8, "crop_height": 4, "original_width": 8,
                              "original_height": 4, "texture": 0}],
            "sprites": [{"name": "spr_flag", "width": 8, "height": 4, "transparent": true, "smooth": false,
                         "preload": true, "bbox_mode": 1, "collision_kind": 0, "origin": [2, 1],
                         "frames": [0], "masks": "none"}]})";
    std::vector<uint8_t> file = datawin::Build(manifest, "");
    GameData_SetBlock(file.data(), file.size());
    GameDataCursor block(file.data(), file.size());
    GameDataCursor pages = ChunkBody(file, "TPAG");
    GameDataCursor textures = ChunkBody(file, "TXTR");
    GameDataCursor sprites = ChunkBody(file, "SPRT");
    ASSERT_TRUE(ReadTPAGChunk(pages, block));
    ASSERT_TRUE(ReadTXTRChunk(textures, block));
    const char* what = nullptr;
    ASSERT_TRUE(LoadSpriteChunk(sprites, block, &what)) << what;
    CSprite* sprite = LookupSprite(FindSpriteByName("spr_flag"));
    ASSERT_NE(sprite, nullptr);

    sprite->Draw(0, 30, 40, 2, 2, 90, 0xFFFFFF, 1);
    const std::vector<uint32_t> picture = Read();
    const auto at = [&](int x, int y) { return picture[static_cast<size_t>(y * kSize + x)] & 0xFFFFFFu; };
    EXPECT_EQ(at(31, 41), 0x0000FFu); // red, below
    EXPECT_EQ(at(33, 38), 0x0000FFu);
    EXPECT_EQ(at(31, 34), 0x00FF00u); // green, above
    EXPECT_EQ(at(34, 30), 0x00FF00u);
    EXPECT_EQ(at(27, 38), 0u);
    EXPECT_EQ(at(32, 46), 0u);
    InitSprites();
    TextureSlots_ResetState();
    GameData_SetBlock(nullptr, 0);
}

} // namespace
