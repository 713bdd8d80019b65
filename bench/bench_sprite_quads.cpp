// Sprite quads into the vertex batcher: the texture-page primitive that every
// sprite frame goes through (DrawPageEntryExt: the entry's texture looked up,
// corners placed about the origin, colours packed, the quad's four corners
// written to the batch's quad list) against the same four corners written by
// hand into the same quad list with everything known up front, the least any
// sprite draw can cost. One iteration draws kSprites sprites
// of one 32 x 32 page entry at fixed places into one open batch (no device:
// the batch is emptied, never drawn, between iterations). Before timing,
// both sides' batches must hold the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/MainThread.h"

namespace {

// As many sprites as one batch holds.
constexpr int kSprites = 4000;

struct Scene {
    Scene() {
        MarkMainThread();
        TextureSlots_ResetState();
        Batch_ResetState();
        SetCurrentDrawDepth(0.0f);
        const std::vector<uint32_t> pixels(32 * 32, 0xFFFFFFFFu);
        texture = CreateTexture(32, 32, pixels.data(), 32 * 32 * 4, 6, false);
        entry = TexturePageEntry{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(texture)};
        device = GetTextureRecord(texture)->deviceTexture;
    }
    ~Scene() {
        Batch_ResetState();
        TextureSlots_ResetState();
    }
    static float X(int i) { return static_cast<float>((i * 37) % 608); }
    static float Y(int i) { return static_cast<float>((i * 53) % 448); }

    void Primitive() {
        for (int i = 0; i < kSprites; ++i)
            DrawPageEntryExt(&entry, 0, 0, X(i), Y(i), 1, 1, 0, 0xFFFFFF, 1);
    }
    void HandWritten() {
        const float z = GetCurrentDrawDepth();
        for (int i = 0; i < kSprites; ++i) {
            const float x = X(i);
            const float y = Y(i);
            auto* v = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimQuadList, device, kVertexFormatTextured, 4));
            v[0] = {0, 0, 0xFFFFFFFFu, x, y, z};
            v[1] = {1, 0, 0xFFFFFFFFu, x + 32, y, z};
            v[2] = {1, 1, 0xFFFFFFFFu, x + 32, y + 32, z};
            v[3] = {0, 1, 0xFFFFFFFFu, x, y + 32, z};
        }
    }
    // The bytes of the batch after one frame.
    template <typename Draw>
    std::string Batch(Draw draw) {
        Batch_ResetState();
        draw();
        std::string bytes(reinterpret_cast<const char*>(g_Batch.block),
                          static_cast<size_t>(g_Batch.count) * sizeof(TexturedVertex));
        Batch_ResetState();
        return bytes;
    }

    int32_t texture = -1;
    TexturePageEntry entry{};
    DeviceTexture* device = nullptr;
};

template <bool kPrimitive>
void Run(benchmark::State& state) {
    Scene scene;
    const std::string ours = scene.Batch([&] { scene.Primitive(); });
    const std::string theirs = scene.Batch([&] { scene.HandWritten(); });
    if (ours.size() != kSprites * 4 * sizeof(TexturedVertex) || ours != theirs) {
        state.SkipWithError("the two sides wrote different vertices");
        return;
    }
    for (auto _ : state) {
        if (kPrimitive)
            scene.Primitive();
        else
            scene.HandWritten();
        benchmark::DoNotOptimize(g_Batch.block);
        benchmark::ClobberMemory();
        // Emptied without drawing.
        Batch_ResetState();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}

BENCHMARK(Run<true>)->Name("SpriteQuads/PageEntryExt/4000");
BENCHMARK(Run<false>)->Name("SpriteQuads/HandWritten/4000");

} // namespace
