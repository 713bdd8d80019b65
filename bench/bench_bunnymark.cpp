// Bunnymark: sprites a frame while every sprite moves and bounces, against
// LOVE 11.4's bunnymark (bench/bunnymark/love) with the same 32 x 32 sprite
// (draw_rows::Texel) in a 640 x 480 picture.
//
// Our side is a whole game run in this process through the runner's own
// start-up: the game data file is made by the project's builder (datawin)
// from a manifest of one 32 x 32 sprite, one object and one 640 x 480 room
// whose instance layer holds N instances of it; the launch (RunnerMain)
// reads that file, opens the offscreen window and the GL device, prepares
// the game and starts the room, whose instances' Create events run. Each
// frame is the main loop's frame: the graphics frame opened, the frame body
// (DoAStep: the update phases with the Step events and the movement, the
// room draw through the application surface, the layer walk and each
// instance's sprite through the batcher, the copy onto the window, the
// collector's step) and the graphics frame closed, then one pixel of the
// window read back so that the GPU has finished the frame. Only the pacing
// and the present of the main loop are left out, as the peer leaves out its
// own.
//
// The objects' events are compiled code: this file is runner_bench's game
// module (GetCompiledGameInfo), whose function table serves the game data's
// two code entries the way the game's compiled C++ is served. Create places
// the instance and gives it its speed from the minimal standard generator;
// Step turns a speed back when the next move would leave the room (the
// top-left corner stays within 0 .. 608 x 0 .. 448); the movement phase then
// moves the instance by its speed. Every position and speed is a small
// integer, exact in float and in double, so the peer, which draws from the
// same generator and moves the same way in Lua, must end with the same sum
// of x + y over its bunnies after the same frames; the peer row checks it.
//
// The peer and the plain GL loop of the device's limit run beside it as
// DrawRows.h says, which also says what the rows check: besides the picture,
// the peer must end with our sum of positions.
#include "DataWin.h"
#include "DrawRows.h"
#include "RunnerSession.h"

#include <benchmark/benchmark.h>

#include <stdlib.h> // mkdtemp, setenv

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/DebugServices.h"
#include "Core/CompiledGame.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/Profiler.h"
#include "Debug/DebugOverlay.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Backends.h"
#include "Run/CommandLine.h"
#include "Run/Launch.h"
#include "Run/RunServices.h"
#include "Run/RunState.h"
#include "Run/Start.h"
#include "Run/Step.h"
#include "Run/Transitions.h"

namespace {

using namespace draw_rows;

// The right and bottom edges an instance's top-left corner stays within.
constexpr int kRight = kWidth - kSprite;
constexpr int kBottom = kHeight - kSprite;
const int kBunnyCounts[] = {5000, 20000};

// --- The game's compiled code ----------------------------------------------

// The minimal standard generator (state * 16807 mod 2^31 - 1, seed 1); the
// peer computes the same in doubles, where every product is exact.
uint64_t g_generator = 1;

uint64_t Draw() {
    g_generator = g_generator * 16807 % 2147483647;
    return g_generator;
}

// A speed of -4 .. -1 or 1 .. 4.
float Speed() {
    const auto v = static_cast<int>(Draw() % 8);
    return static_cast<float>(v < 4 ? v - 4 : v - 3);
}

void qxl_Object_obj_bunny_Create_0(CInstance* self, CInstance*) {
    const auto x = static_cast<float>(Draw() % (kRight + 1));
    const auto y = static_cast<float>(Draw() % (kBottom + 1));
    self->SetPosition(x, y);
    const float h = Speed();
    self->SetHSpeed(h);
    const float v = Speed();
    self->SetVSpeed(v);
}

void qxl_Object_obj_bunny_Step_0(CInstance* self, CInstance*) {
    const float h = self->hspeed;
    if (self->x + h < 0.0f || self->x + h > static_cast<float>(kRight)) self->SetHSpeed(-h);
    const float v = self->vspeed;
    if (self->y + v < 0.0f || self->y + v > static_cast<float>(kBottom)) self->SetVSpeed(-v);
}

// Code entry i of the game data runs entry i.
CompiledFunction g_functions[] = {
    {"qxl_Object_obj_bunny_Create_0", EventFunction(&qxl_Object_obj_bunny_Create_0), nullptr},
    {"qxl_Object_obj_bunny_Step_0", EventFunction(&qxl_Object_obj_bunny_Step_0), nullptr},
};
NameRef* g_noNames[] = {nullptr};

// --- The game data -----------------------------------------------------------

// The manifest of the game: the 32 x 32 texels as sprite 0, the
// object with its two events, and the room of `bunnies` instances on one
// instance layer.
std::string Manifest(int bunnies) {
    std::string texels;
    char pixel[16];
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            const uint32_t t = Texel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            std::snprintf(pixel, sizeof pixel, "%02x%02x%02x%02x", t & 0xFF, t >> 8 & 0xFF, t >> 16 & 0xFF,
                          t >> 24);
            texels += pixel;
        }
    std::string instances;
    std::string ids;
    for (int i = 0; i < bunnies; ++i) {
        const std::string id = std::to_string(100001 + i);
        instances += std::string(i > 0 ? "," : "") + "{\"x\":0,\"y\":0,\"object\":0,\"id\":" + id + "}";
        ids += std::string(i > 0 ? "," : "") + id;
    }
    const std::string size = std::to_string(kSprite);
    return "{\"version\":15,"
           "\"header\":{\"project\":\"Bunnymark\",\"room_order\":[0],\"window_width\":" +
           std::to_string(kWidth) + ",\"window_height\":" + std::to_string(kHeight) +
           ",\"game_speed\":60,\"last_instance_id\":" + std::to_string(100000 + bunnies) +
           "},"
           "\"code\":[{\"name\":\"qxl_Object_obj_bunny_Create_0\"},{\"name\":\"qxl_Object_obj_bunny_Step_0\"}"
           "],"
           "\"textures\":[{\"pixels\":\"" +
           texels + "\",\"width\":" + size + ",\"height\":" + size +
           ",\"format\":\"raw\"}],"
           "\"page_entries\":[{\"x\":0,\"y\":0,\"width\":" +
           size + ",\"height\":" + size + ",\"crop_width\":" + size + ",\"crop_height\":" + size +
           ",\"original_width\":" + size + ",\"original_height\":" + size +
           ",\"texture\":0}],"
           "\"sprites\":[{\"name\":\"spr_bunny\",\"width\":" +
           size + ",\"height\":" + size +
           ",\"transparent\":false,\"frames\":[0]}],"
           "\"objects\":[{\"name\":\"obj_bunny\",\"sprite\":0,\"events\":["
           "{\"type\":0,\"number\":0,\"code\":\"qxl_Object_obj_bunny_Create_0\"},"
           "{\"type\":3,\"number\":0,\"code\":\"qxl_Object_obj_bunny_Step_0\"}]}],"
           "\"rooms\":[{\"name\":\"rm_bunnies\",\"width\":" +
           std::to_string(kWidth) + ",\"height\":" + std::to_string(kHeight) +
           ",\"speed\":60,\"colour\":0,\"instances\":[" + instances +
           "],\"layers\":[{\"name\":\"Instances\",\"id\":1,\"type\":2,\"depth\":0,\"instances\":[" + ids +
           "]}]}]}";
}

bench_runner::Folder& TempFolder() {
    static bench_runner::Folder folder("bunnymark");
    return folder;
}

// The game file of `bunnies` (built on first use); "" with *error when the
// builder refused the manifest.
std::string GameFile(int bunnies, std::string* error) {
    if (TempFolder().Path().empty()) {
        *error = "no temporary folder";
        return "";
    }
    const std::string path = TempFolder().Path() + "/bunnies" + std::to_string(bunnies) + ".win";
    if (std::filesystem::exists(path)) return path;
    try {
        const std::vector<uint8_t> bytes = datawin::Build(Manifest(bunnies), TempFolder().Path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            *error = "cannot write " + path;
            return "";
        }
    } catch (const datawin::BuildError& thrown) {
        *error = thrown.what();
        return "";
    }
    return path;
}

// --- Our side ----------------------------------------------------------------

// One run of the game (the shared runner session), with the frame and the
// positions the benchmark reads.
class Game {
public:
    bool Start(int bunnies, std::string* error) {
        const std::string path = GameFile(bunnies, error);
        if (path.empty()) return false;
        g_generator = 1;
        return m_session.Start("runner_bench", path, TempFolder().Path(), error);
    }

    // The main loop's frame without its pacing and present: the graphics
    // frame opened, the frame body, the graphics frame closed (the batch
    // drawn, the batcher's frame ended).
    static void Frame() {
        Start_Frame();
        DoAStep();
        EndGraphicsFrame();
        void* pixel = ReadScreenRegion(0, 0, 1, 1, nullptr);
        if (pixel != nullptr) MEMORY_FREE(pixel);
    }

    // The sum of x + y over the room's instances.
    static double SumOfPositions() {
        double sum = 0;
        for (CInstance* i = Room_GetFirstActive(); i != nullptr; i = i->m_pNextActive)
            sum += static_cast<double>(i->x) + static_cast<double>(i->y);
        return sum;
    }

private:
    bench_runner::Session m_session;
};

// Our side: one run of the game.
class BunnyScene final : public Scene {
public:
    bool Start(int sprites, std::string* error) override { return m_game.Start(sprites, error); }
    void Frame() override { Game::Frame(); }
    double Picture() override {
        void* pixels = ReadScreenRegion(0, 0, kWidth, kHeight, nullptr);
        if (pixels == nullptr) return -1;
        const double sum = Checksum({static_cast<const uint32_t*>(pixels), size_t{kWidth} * kHeight});
        MEMORY_FREE(pixels);
        return sum;
    }
    double Positions() override { return Game::SumOfPositions(); }
    std::vector<Corner> Corners() override {
        std::vector<Corner> corners;
        for (CInstance* i = Room_GetFirstActive(); i != nullptr; i = i->m_pNextActive)
            corners.push_back({i->x, i->y});
        return corners;
    }

private:
    Game m_game;
};

// The best wall and main-thread CPU time per frame of two sides of one
// comparison, and the sum of positions each side's last run ended with.
struct TwoSideTimes {
    double wall[2] = {1e300, 1e300};
    double cpu[2] = {1e300, 1e300};
    double sums[2] = {0, 0};
};

// Runs the game with `bunnies` for `frames` frames on each side (0, then 1),
// three rounds in alternation, timed by the same clocks. `prepare(side)`
// sets a side up once the game has started, `frame(side)` runs one frame and
// `finish(side)` reads what the side left behind; it answers false when it
// has already skipped the benchmark with an error.
template <class Prepare, class RunFrame, class Finish>
bool TimeTwoSides(benchmark::State& state, int bunnies, int frames, Prepare prepare, RunFrame frame,
                  Finish finish, TwoSideTimes* times) {
    constexpr int kRounds = 3;
    auto threadCpu = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                Game game;
                std::string error;
                if (!game.Start(bunnies, &error)) {
                    state.SkipWithError(error.c_str());
                    return false;
                }
                prepare(side);
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = threadCpu();
                for (int f = 0; f < frames; ++f)
                    frame(side);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                times->wall[side] = std::min(times->wall[side], seconds / frames);
                times->cpu[side] = std::min(times->cpu[side], (threadCpu() - cpuStart) / frames);
                times->sums[side] = Game::SumOfPositions();
                if (!finish(side)) return false;
            }
        }
    }
    return true;
}

// The frame-time cost of profiling: the same game run for as many frames
// with the profiler off and on (its frame begun and ended around each frame,
// as the main loop does), timed by the same clocks in alternating runs; both
// must end with the same sum of positions. The counter overhead_pct is the
// profiled frame's extra main-thread CPU time (goal below 2; the wall times,
// which a loaded machine disturbs more, are the ms_per_frame counters).
void BM_BunnymarkProfilerOverhead(benchmark::State& state) {
    constexpr int kFrames = 120;
    TwoSideTimes times;
    uint64_t scopes = 0;
    const bool timed = TimeTwoSides(
        state, static_cast<int>(state.range(0)), kFrames,
        [](int profiled) { g_Profiler.SetEnabled(profiled != 0); },
        [](int) {
            g_Profiler.BeginFrame();
            if (g_ProfilerOn) g_Profiler.BeginFrameZone();
            Game::Frame();
            if (g_ProfilerOn) g_Profiler.EndFrameZone();
            g_Profiler.EndFrame();
        },
        [&](int profiled) {
            if (profiled == 0) return true;
            scopes = 0;
            for (const CProfiler::Node& node : g_Profiler.Nodes())
                scopes += node.calls;
            if (g_Profiler.FrameCount() == kFrames) return true;
            state.SkipWithError("the profiler did not measure every frame");
            return false;
        },
        &times);
    if (!timed) return;
    if (times.sums[0] != times.sums[1]) {
        state.SkipWithError("the profiled run ended elsewhere");
        return;
    }
    state.counters["off_ms_per_frame"] = times.wall[0] * 1000;
    state.counters["on_ms_per_frame"] = times.wall[1] * 1000;
    state.counters["overhead_pct"] = (times.cpu[1] / times.cpu[0] - 1) * 100;
    state.counters["scopes_per_frame"] = static_cast<double>(scopes) / kFrames;
}
BENCHMARK(BM_BunnymarkProfilerOverhead)
    ->Name("BunnymarkProfilerOverhead/Runner")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The frame-time cost of the debug overlay with its FPS and console windows
// open: the same game run for as many frames with the overlay closed and
// open (its frame begun at the graphics start and ended, drawn, before the
// graphics frame closes, as the main loop does), timed by the same clocks in
// alternating runs; both must end with the same sum of positions. The
// counter share_pct is the open overlay's share of the frame's main-thread
// CPU time (goal below 10).
void BM_BunnymarkOverlayCost(benchmark::State& state) {
    constexpr int kFrames = 120;
    TwoSideTimes times;
    int64_t vertices = 0;
    const bool timed = TimeTwoSides(
        state, static_cast<int>(state.range(0)), kFrames,
        [](int open) {
            g_DebugOverlayState = open != 0 ? kOverlayOpenBit | kOverlayFrameTimeBit | kOverlayLogBit : 0;
            g_DebugOverlayOpenWindows = 0;
        },
        [](int) {
            Start_Frame();
            DebugOverlay_BeginFrame();
            DoAStep();
            DebugOverlay_EndFrame();
            EndGraphicsFrame();
            void* pixel = ReadScreenRegion(0, 0, 1, 1, nullptr);
            if (pixel != nullptr) MEMORY_FREE(pixel);
        },
        [&](int open) {
            if (open != 0) vertices = DebugOverlay_RenderCounters().vertices;
            g_DebugOverlayState = 0;
            return true;
        },
        &times);
    if (!timed) return;
    if (times.sums[0] != times.sums[1]) {
        state.SkipWithError("the run with the overlay open ended elsewhere");
        return;
    }
    if (vertices == 0) {
        state.SkipWithError("the open overlay drew nothing");
        return;
    }
    state.counters["closed_ms_per_frame"] = times.wall[0] * 1000;
    state.counters["open_ms_per_frame"] = times.wall[1] * 1000;
    state.counters["share_pct"] = (times.cpu[1] - times.cpu[0]) / times.cpu[1] * 100;
    state.counters["overlay_vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_BunnymarkOverlayCost)
    ->Name("BunnymarkOverlayCost/Runner")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One zone pushed and popped on a profiled frame, in ns (counter
// ns_per_zone), against the same loop with profiling off (the callers' test
// of the active flag alone).
void BM_ProfilerZone(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    g_Profiler.Init(nullptr, 0, "bench");
    g_Profiler.SetEnabled(on);
    g_Profiler.BeginFrame();
    g_Profiler.Push(kProfileZone, kZoneDrawRoom); // a parent with a few children
    int64_t zones = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            const ProfilerZone zone(kProfileZone, i & 7);
            benchmark::ClobberMemory();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        zones += 1000;
    }
    // The root, the parent and its eight children.
    if (on && g_Profiler.Nodes().size() != 10) state.SkipWithError("unexpected tree");
    state.counters["ns_per_zone"] = zones > 0 ? seconds * 1e9 / static_cast<double>(zones) : 0;
    g_Profiler.Shutdown();
}
BENCHMARK(BM_ProfilerZone)->Name("ProfilerZone/Runner")->Arg(1)->Arg(0);

const bool g_registered = [] {
    Register({"Bunnymark",
              "Runner",
              BENCH_BUNNYMARK_DIR "/love",
              {std::begin(kBunnyCounts), std::end(kBunnyCounts)},
              10,
              10,
              [] { return std::unique_ptr<Scene>(new BunnyScene); },
              // The game's header leaves interpolation off: nearest.
              false});
    return true;
}();

} // namespace

// runner_bench's game module: the bunnymark game's compiled functions.
uint8_t GetCompiledGameInfo(CompiledGameInfo* info) {
    info->gameData = nullptr;
    info->gameDataSize = 0;
    info->globalVariableCount = 0;
    info->instanceVariableCount = 0;
    info->functionCount = static_cast<int32_t>(std::size(g_functions));
    info->variableNames = g_noNames;
    info->builtinNames = g_noNames;
    info->functions = g_functions;
    info->traceHead = &g_ScriptTraceHead;
    return 0;
}
