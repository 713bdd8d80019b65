// Vector sprites into the vertex batcher: a kind-1 sprite whose one shape is
// a 1,000-point polygon (998 triangles, a fringe of 1,000 edges) drawn with
// CSprite::Draw (display item matrix times the frame transform, the points
// transformed once, the colours worked out, the triangles and fringe written
// into the batch), against the same vertices copied into the same batch from
// one array built up front, the least any submission of those triangles can
// cost. One iteration draws kSprites sprites at fixed places into the open
// batch (no device: the batch is emptied, never drawn, between iterations),
// with and without anti-aliasing. Before timing, both sides' batches must
// hold the same bytes. The counter shapes_at_60fps is the sprites one 60 Hz
// frame holds at the measured rate; ratio is ours over the plain copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DataWin.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawDepth.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_TextureSlots.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kPoints = 1000;
// As many as one batch holds with the fringe (9,000 vertices a sprite).
constexpr int kSprites = 4;

// A 1,000-point circle of radius 30 px (twentieths of a pixel in the data),
// fan-tessellated, its fringe along the outline with outward offsets.
std::string CircleBlock() {
    std::string points, triangles, edges, offsets;
    for (int i = 0; i < kPoints; ++i) {
        const double a = 2 * 3.14159265358979 * i / kPoints;
        const double cx = std::cos(a), cy = std::sin(a);
        points += (i ? "," : "") + std::to_string(600 + 600 * cx) + "," + std::to_string(600 + 600 * cy);
        offsets += (i ? "," : "") + std::to_string(cx) + "," + std::to_string(cy);
        edges += (i ? "," : "") + std::to_string(i) + "," + std::to_string((i + 1) % kPoints);
        if (i >= 2)
            triangles +=
                (i > 2 ? "," : "") + std::string("0,") + std::to_string(i - 1) + "," + std::to_string(i);
    }
    return "{\"items\": [{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1, \"colour\": 4278255360}],"
           " \"subshapes\": [{\"fill\": 0, \"fill_points\": [" +
           points + "], \"fill_triangles\": [" + triangles + "], \"fill_edges\": [" + edges +
           "], \"fill_offsets\": [" + offsets +
           "]}]}]}], \"bounds\": [0, 1200, 0, 1200], \"frames\": [{\"items\": [{\"shape\": 0}]}]}";
}

struct Scene {
    Scene() {
        MarkMainThread();
        MemoryManager_InitLock();
        TextureSlots_ResetState();
        Batch_ResetState();
        Matrix_ResetState();
        SetCurrentDrawDepth(0.0f);
        // Every sprite is drawn (no view to cull against).
        GetViewState().spriteCulling = false;
        const std::vector<uint8_t> block = datawin::VectorBlockFromJson(CircleBlock(), false);
        sprite.type = kSpriteKindVector;
        ok = sprite.LoadSWFData(block.data(), block.size(), 30, 30);
    }
    ~Scene() {
        Batch_ResetState();
        sprite.FreeVectorData();
        TextureSlots_ResetState();
        VectorDrawSettings_ResetState();
    }
    static float X(int i) { return static_cast<float>(40 + (i * 37) % 560); }
    static float Y(int i) { return static_cast<float>(40 + (i * 53) % 400); }

    void Vector() {
        for (int i = 0; i < kSprites; ++i)
            sprite.Draw(0, X(i), Y(i), 1, 1, 15, 0xFFFFFF, 1);
    }
    void Plain() {
        const int32_t per = GetMaxBatchVertices() / 3 * 3;
        for (int i = 0; i < kSprites; ++i) {
            const ColourVertex* from = plain[static_cast<size_t>(i)].data();
            int32_t left = static_cast<int32_t>(plain[static_cast<size_t>(i)].size());
            while (left > 0) {
                const int32_t n = std::min(left, per);
                void* to = AllocBatchVertices(kPrimTriangleList, nullptr, kVertexFormatColour, n);
                std::memcpy(to, from, static_cast<size_t>(n) * sizeof(ColourVertex));
                from += n;
                left -= n;
            }
        }
    }
    // The vertices of one frame, per sprite, worked out here: the circle's
    // points through the frame transform, the fringe one offset out, the
    // fill's green through the white colour vector (254) and alpha 0 outside.
    void BuildPlain(bool antiAlias) {
        plain.clear();
        for (int i = 0; i < kSprites; ++i) {
            Matrix turn, a, b, t;
            MatrixBuildRotationZ(turn, 15);
            const Matrix origin{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -30 / 0.05f, -30 / 0.05f, 0, 1}};
            const Matrix scale{{0.05f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
            const Matrix place{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, X(i), Y(i), 0, 1}};
            MatrixMultiply(a, origin, scale);
            MatrixMultiply(b, a, turn);
            MatrixMultiply(t, b, place);
            std::vector<float> in(2 * kPoints), out(2 * kPoints), rim(2 * kPoints);
            const VectorSubshape& s = sprite.vector_items[0].groups[0].subshapes[0];
            for (int p = 0; p < kPoints; ++p) {
                const float x = s.fillPoints[2 * p], y = s.fillPoints[2 * p + 1];
                out[2 * p] = t.m[0] * x + t.m[4] * y + t.m[12];
                out[2 * p + 1] = t.m[1] * x + t.m[5] * y + t.m[13];
                const float ox = s.fillOffsets[2 * p], oy = s.fillOffsets[2 * p + 1];
                rim[2 * p] = out[2 * p] + t.m[0] * ox + t.m[4] * oy;
                rim[2 * p + 1] = out[2 * p + 1] + t.m[1] * ox + t.m[5] * oy;
            }
            std::vector<ColourVertex> v;
            auto at = [&](const std::vector<float>& p, int k, uint32_t colour) {
                v.push_back(ColourVertex{p[2 * k], p[2 * k + 1], 0.0f, colour});
            };
            constexpr uint32_t kInner = 0xFE00FE00u, kOuter = 0x0000FE00u;
            if (antiAlias)
                for (int e = 0; e < kPoints; ++e) {
                    const int j = (e + 1) % kPoints;
                    at(out, e, kInner), at(out, j, kInner), at(rim, e, kOuter);
                    at(rim, e, kOuter), at(out, j, kInner), at(rim, j, kOuter);
                }
            for (int k = 2; k < kPoints; ++k)
                at(out, 0, kInner), at(out, k - 1, kInner), at(out, k, kInner);
            plain.push_back(std::move(v));
        }
    }
    CSprite sprite;
    bool ok = false;
    std::vector<std::vector<ColourVertex>> plain;
};

// Each iteration times one frame of ours and one of the plain copy in turn
// with the same clock; the row's time is ours.
template <bool kAntiAlias>
void Run(benchmark::State& state) {
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("the vector block did not load");
        return;
    }
    g_VectorDrawSettings.swfAntiAlias = kAntiAlias;
    scene.BuildPlain(kAntiAlias);
    // Both sides must give every sprite the same vertices (one sprite fits
    // a batch; positions to a thousandth of a pixel).
    for (int i = 0; i < kSprites; ++i) {
        Batch_ResetState();
        scene.sprite.Draw(0, Scene::X(i), Scene::Y(i), 1, 1, 15, 0xFFFFFF, 1);
        const auto& want = scene.plain[static_cast<size_t>(i)];
        const auto* got = reinterpret_cast<const ColourVertex*>(g_Batch.block);
        bool same = g_Batch.count == want.size();
        for (size_t k = 0; same && k < want.size(); ++k)
            same = std::fabs(got[k].x - want[k].x) < 1e-3f && std::fabs(got[k].y - want[k].y) < 1e-3f &&
                   got[k].colour == want[k].colour;
        if (!same) {
            state.SkipWithError("the two sides wrote different vertices");
            return;
        }
    }
    Batch_ResetState();
    using Clock = std::chrono::steady_clock;
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        scene.Vector();
        benchmark::DoNotOptimize(g_Batch.block);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        Batch_ResetState();
        state.PauseTiming();
        const auto t2 = Clock::now();
        scene.Plain();
        benchmark::DoNotOptimize(g_Batch.block);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        Batch_ResetState();
        state.ResumeTiming();
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t3 - t2).count();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    if (ours > 0) {
        const double perSprite = ours / static_cast<double>(state.iterations() * kSprites);
        state.counters["shapes_at_60fps"] = 1.0 / 60.0 / perSprite;
        state.counters["ratio"] = plain / ours;
        state.SetLabel("ratio " + std::to_string(plain / ours).substr(0, 4) +
                       "x of the plain vertex copy (goal 0.7x)");
    }
    VectorDrawSettings_ResetState();
}

BENCHMARK(Run<false>)->Name("VectorSprites/Draw/1000pt")->UseRealTime();
BENCHMARK(Run<true>)->Name("VectorSprites/DrawAntiAliased/1000pt")->UseRealTime();

} // namespace
