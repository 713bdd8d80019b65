// Collision hot paths on a field of 256 instances of a 32 x 32 sprite spread
// over a 256 x 256 room (dense enough that a few percent of the cases hit): recomputing a dirty box
// (unrotated and rotated), refreshing a clean box, the rectangle test against an axis-aligned and a
// rotated-rectangle instance, and the instance-against-instance test of
// neighbouring pairs. One iteration is one operation, so the time per
// iteration is the time per operation. Nothing here has a peer: the figures
// are absolute. Each shape benchmark checks that its hit count matches the
// count of an untimed pass over the same cases and that the cases mix hits
// and misses.
#include "../tests/helpers/SpriteTestSupport.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectMain.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kInstances = 256; // a power of two: indices wrap with a mask
constexpr int32_t kSpriteIndex = 0;
constexpr uint32_t kRoomSize = 256;

enum class Kind { kAxis, kRotated };

// The room and its instances for one benchmark run.
class Field {
public:
    Field(Kind kind, float angle) {
        MemoryManager_InitLock();
        MarkMainThread();
        CreateObjectResource(0, "obj_bench", -1);
        m_sprite.collision_kind = kind == Kind::kRotated ? 2 : 0;
        m_sprite.xoffset = 16;
        m_sprite.yoffset = 16;
        m_sprite.bbox_right = 31;
        m_sprite.bbox_bottom = 31;
        Sprite_SetEntry(kSpriteIndex, &m_sprite);
        uint32_t seed = 12345;
        for (int32_t i = 0; i < kInstances; ++i) {
            CInstance* instance = CreateInstance(0);
            instance->sprite_index = kSpriteIndex;
            instance->x = static_cast<float>(Next(seed) % kRoomSize) + 0.25f;
            instance->y = static_cast<float>(Next(seed) % kRoomSize) + 0.5f;
            instance->image_angle = angle;
            instance->MarkBBoxDirty();
            instance->RefreshBoundingBox(true);
            m_instances.push_back(instance);
        }
        // Query rectangles 48 x 48 around points of the room: some meet an
        // instance, most do not.
        for (int32_t i = 0; i < kInstances; ++i) {
            const float x = static_cast<float>(Next(seed) % kRoomSize);
            const float y = static_cast<float>(Next(seed) % kRoomSize);
            m_queries.push_back(CollisionRect{x, y, x + 48.0f, y + 48.0f});
        }
    }
    ~Field() {
        DestroyAllInstances();
        FreeObjectTable();
        InitSprites();
    }

    CInstance* Instance(int32_t i) const { return m_instances[static_cast<size_t>(i & (kInstances - 1))]; }
    const CollisionRect& Query(int32_t i) const {
        return m_queries[static_cast<size_t>(i & (kInstances - 1))];
    }

private:
    static uint32_t Next(uint32_t& seed) {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }

    CSprite& m_sprite = *sprite_test::New();
    std::vector<CInstance*> m_instances;
    std::vector<CollisionRect> m_queries;
};

void BoxCompute(benchmark::State& state, float angle) {
    Field field(Kind::kAxis, angle);
    int32_t i = 0;
    for (auto _ : state) {
        CInstance* instance = field.Instance(i++);
        instance->MarkBBoxDirty();
        instance->RefreshBoundingBox(true);
        benchmark::DoNotOptimize(instance->bbox_right);
    }
}

void BoxClean(benchmark::State& state) {
    Field field(Kind::kAxis, 0.0f);
    int32_t i = 0;
    for (auto _ : state) {
        CInstance* instance = field.Instance(i++);
        instance->RefreshBoundingBox(true);
        benchmark::DoNotOptimize(instance->bbox_right);
    }
}

// Runs one shape test per iteration over the cases 0 to kInstances - 1 in
// turn; the untimed pass first gives the hit count over all cases.
template <typename Test>
void ShapeBenchmark(benchmark::State& state, Kind kind, float angle, Test test) {
    Field field(kind, angle);
    int64_t expected = 0;
    for (int32_t i = 0; i < kInstances; ++i)
        expected += test(field, i) ? 1 : 0;
    if (expected == 0 || expected == kInstances) {
        state.SkipWithError("the cases do not mix hits and misses");
        return;
    }
    int64_t hits = 0;
    int32_t i = 0;
    for (auto _ : state) {
        hits += test(field, i & (kInstances - 1)) ? 1 : 0;
        ++i;
    }
    // Whole rounds over the cases give the same count as the untimed pass.
    const int64_t rounds = i / kInstances;
    int64_t tail = 0;
    for (int32_t j = 0; j < i % kInstances; ++j)
        tail += test(field, j) ? 1 : 0;
    if (hits != rounds * expected + tail)
        state.SkipWithError("the timed runs disagree with the untimed pass");
    state.counters["hit_rate"] = static_cast<double>(expected) / kInstances;
}

bool RectangleTest(const Field& field, int32_t i) {
    const CollisionRect& q = field.Query(i * 7);
    return field.Instance(i)->CollideRectangle(q.left, q.top, q.right, q.bottom, false);
}

bool PairTest(const Field& field, int32_t i) {
    // A partner one to five places further in the list: anywhere in the room.
    return Collision_Instance(field.Instance(i), field.Instance(i + (i % 5) + 1), false);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("BBoxCompute/Instance/axis", BoxCompute, 0.0f);
    benchmark::RegisterBenchmark("BBoxCompute/Instance/rotated", BoxCompute, 30.0f);
    benchmark::RegisterBenchmark("BBoxRefresh/Instance/clean", BoxClean);
    benchmark::RegisterBenchmark("CollideRectangle/Instance/axis", [](benchmark::State& state) {
        ShapeBenchmark(state, Kind::kAxis, 0.0f, RectangleTest);
    });
    benchmark::RegisterBenchmark("CollideRectangle/Instance/rotated", [](benchmark::State& state) {
        ShapeBenchmark(state, Kind::kRotated, 30.0f, RectangleTest);
    });
    benchmark::RegisterBenchmark("CollisionInstance/Instance/axis", [](benchmark::State& state) {
        ShapeBenchmark(state, Kind::kAxis, 0.0f, PairTest);
    });
    benchmark::RegisterBenchmark("CollisionInstance/Instance/rotated", [](benchmark::State& state) {
        ShapeBenchmark(state, Kind::kRotated, 30.0f, PairTest);
    });
}

const bool g_registered = (RegisterAll(), true);

} // namespace
