// Grid route search and path following.
//
// MpGrid/PathVsAStar: 1,000 searches between random free cells of a
// 256 x 256 grid with 30% random walls (a fixed pseudo-random layout),
// through the motion-planning grid (mp_grid_path without diagonals),
// against a plain A* over the same cells written here with
// std::priority_queue and a Manhattan heuristic (the textbook baseline).
// Both sides are timed in the same iteration with the same clock; the row
// checks that both found the same routes (the same number of routes and the
// same total of route points) and prints the ratio (A* time / ours; the
// goal is 1.5 or more).
//
// Path/Follow/10000: 10,000 instances on a closed smooth path, each step
// advancing every instance along it (the per-step path following); the
// counter gives the time per instance per step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

#include "Motion/MotionPlanningMain.h"
#include "Motion/PathMain.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Platform/MainThread.h"

namespace {

constexpr int32_t kSide = 256;
constexpr int32_t kCell = 8;
constexpr int32_t kSearches = 1000;

struct Layout {
    std::vector<uint8_t> blocked; // index v + h * kSide, as the grid stores cells
    std::vector<int32_t> starts, goals;
};

const Layout& MakeLayout() {
    static Layout layout = [] {
        Layout l;
        std::mt19937 random(0x6A1Du);
        l.blocked.resize(static_cast<size_t>(kSide) * kSide);
        for (auto& cell : l.blocked)
            cell = random() % 100 < 30 ? 1 : 0;
        while (static_cast<int32_t>(l.starts.size()) < kSearches) {
            const int32_t a = static_cast<int32_t>(random() % l.blocked.size());
            const int32_t b = static_cast<int32_t>(random() % l.blocked.size());
            if (a == b || l.blocked[static_cast<size_t>(a)] || l.blocked[static_cast<size_t>(b)]) continue;
            l.starts.push_back(a);
            l.goals.push_back(b);
        }
        return l;
    }();
    return layout;
}

// The textbook A*: open set in a priority queue ordered by f = g + h, a
// best-g array and a closed flag per cell, 4-connected, unit steps. Returns
// the number of route points (cells on the route), 0 when unreachable.
class AStar {
public:
    explicit AStar(const Layout& layout) : m_layout(layout) {}
    int32_t Search(int32_t start, int32_t goal) {
        const size_t n = m_layout.blocked.size();
        m_g.assign(n, INT32_MAX);
        m_closed.assign(n, 0);
        using Entry = std::pair<int32_t, int32_t>; // f, cell
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        const int32_t gh = goal / kSide;
        const int32_t gv = goal % kSide;
        const auto heuristic = [&](int32_t cell) {
            return std::abs(cell / kSide - gh) + std::abs(cell % kSide - gv);
        };
        m_g[static_cast<size_t>(start)] = 0;
        open.emplace(heuristic(start), start);
        while (!open.empty()) {
            const int32_t cell = open.top().second;
            open.pop();
            if (m_closed[static_cast<size_t>(cell)]) continue;
            if (cell == goal) return m_g[static_cast<size_t>(cell)] + 1;
            m_closed[static_cast<size_t>(cell)] = 1;
            const int32_t h = cell / kSide;
            const int32_t v = cell % kSide;
            const int32_t around[4][2] = {{h - 1, v}, {h + 1, v}, {h, v - 1}, {h, v + 1}};
            for (const auto& next : around) {
                if (next[0] < 0 || next[0] >= kSide || next[1] < 0 || next[1] >= kSide) continue;
                const int32_t index = next[1] + next[0] * kSide;
                if (m_layout.blocked[static_cast<size_t>(index)]) continue;
                const int32_t g = m_g[static_cast<size_t>(cell)] + 1;
                if (g >= m_g[static_cast<size_t>(index)]) continue;
                m_g[static_cast<size_t>(index)] = g;
                open.emplace(g + heuristic(index), index);
            }
        }
        return 0;
    }

private:
    const Layout& m_layout;
    std::vector<int32_t> m_g;
    std::vector<uint8_t> m_closed;
};

int32_t CellX(int32_t cell) {
    return (cell / kSide) * kCell + kCell / 2;
}
int32_t CellY(int32_t cell) {
    return (cell % kSide) * kCell + kCell / 2;
}

void MpGridPathVsAStar(benchmark::State& state) {
    const Layout& layout = MakeLayout();
    IMotionPlanning& planning = GetMotionPlanningModule();
    Path_Init();
    const int32_t grid = planning.GridCreate(0, 0, kSide, kSide, kCell, kCell);
    for (int32_t i = 0; i < kSide * kSide; ++i)
        if (layout.blocked[static_cast<size_t>(i)]) planning.GridAddCell(grid, i / kSide, i % kSide);
    const int32_t path = Path_New();
    AStar astar(layout);
    using Clock = std::chrono::steady_clock;
    double ours = 0.0;
    double theirs = 0.0;
    for (auto _ : state) {
        int64_t ourFound = 0, ourPoints = 0, theirFound = 0, theirPoints = 0;
        auto t0 = Clock::now();
        for (int32_t i = 0; i < kSearches; ++i) {
            const int32_t s = layout.starts[static_cast<size_t>(i)];
            const int32_t g = layout.goals[static_cast<size_t>(i)];
            if (planning.GridPath(grid, path, CellX(s), CellY(s), CellX(g), CellY(g), false)) {
                ++ourFound;
                ourPoints += Path_GetShape(path)->GetPointCount();
            }
        }
        auto t1 = Clock::now();
        for (int32_t i = 0; i < kSearches; ++i) {
            const int32_t points =
                astar.Search(layout.starts[static_cast<size_t>(i)], layout.goals[static_cast<size_t>(i)]);
            if (points > 0) {
                ++theirFound;
                theirPoints += points;
            }
        }
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        if (ourFound != theirFound || ourPoints != theirPoints) {
            state.SkipWithError("the searches found different routes");
            break;
        }
        state.counters["routes"] = static_cast<double>(ourFound);
    }
    planning.GridDestroy(grid);
    Path_Shutdown();
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && ours > 0) {
        state.counters["ours_ms"] = ours / iterations * 1e3;
        state.counters["astar_ms"] = theirs / iterations * 1e3;
        state.counters["ratio"] = theirs / ours;
        state.counters["goal"] = 1.5;
    }
}
BENCHMARK(MpGridPathVsAStar)->Name("MpGrid/PathVsAStar")->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration is one step of every instance; the path restarts at its end.
void PathFollow(benchmark::State& state) {
    constexpr int32_t kInstances = 10000;
    MarkMainThread();
    Path_Init();
    SetPathServices(&GetPathTableServices());
    const int32_t path = Path_New();
    CPathShape* shape = Path_GetShape(path);
    shape->SetKind(1);
    for (int32_t i = 0; i < 12; ++i) {
        const float a = static_cast<float>(i) * 3.14159265f / 6.0f;
        shape->AddPoint(320.0f + 200.0f * std::cos(a), 240.0f + 150.0f * std::sin(a), 100.0f);
    }
    if (FindObjectByIndex(0) == nullptr) CreateObjectResource(0, "obj_follower", -1);
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < kInstances; ++i) {
        auto* instance = new CInstance(0.0f, 0.0f, 100000 + i, 0, false);
        instance->StartPath(path, 1.0f + static_cast<float>(i % 7), 1.0f, 0.0f, false, 1);
        instances.push_back(instance);
    }
    for (auto _ : state)
        for (CInstance* instance : instances)
            instance->AdvancePath();
    double sum = 0.0;
    for (CInstance* instance : instances)
        sum += instance->x;
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_instance_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInstances,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (CInstance* instance : instances)
        delete instance;
    SetPathServices(nullptr);
    Path_Shutdown();
}
BENCHMARK(PathFollow)->Name("Path/Follow/10000")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
