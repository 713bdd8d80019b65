// The game's stage room played unpaced: the game file built from game/ (its
// content folder, with the collision files beside it, made at build time),
// started in this process through the runner's own start-up (the launch
// reads the file, opens the offscreen 960 x 672 window and the GL device and
// runs Game Start, which leaves the start-up room for the stage room), then
// 3,600 frames of the main loop's frame without its pacing, its present and
// the window's message pump, while a recorded input goes into the input
// intake the window feeds: the right arrow held for four seconds, then the
// left one for four, and the jump key pressed for a fifth of a second once a
// second. One pixel of the window is read back after each frame so that the
// GPU has finished it.
//
// Each frame is timed by one clock around its phases: the input (the frame's
// start and the input step), the update (the step events of every object,
// the movement, the collision), the drawing (the graphics frame opened, the
// room draw, the graphics frame closed and the read back), the collector and
// the room change. The logic is the frame without its drawing; its frames
// per second are the goal's (at least 1,000 on one core). A second run with
// the frame profiler on gives the share of the frame spent in the game's
// code (the code objects' scopes: its events and the scripts they call), and
// that of the update spent in its step events (those outside the room draw);
// both runs must end with the player at the same place, which must have run
// right across the room and back.
#include <benchmark/benchmark.h>

#include <stdlib.h> // mkdtemp, setenv

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "../RunnerSession.h"
#include "Core/Exception.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Profiler.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Input/InputState.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Backends.h"
#include "Run/CommandLine.h"
#include "Run/Frame.h"
#include "Run/Launch.h"
#include "Run/RunServices.h"
#include "Run/RunState.h"
#include "Run/Start.h"
#include "Run/Step.h"
#include "Run/Transitions.h"

namespace {

constexpr int kFrames = 3600;
constexpr double kGoalLogicFps = 1000;
constexpr int32_t kPlayerObject = 35;
// The keys of the game's keyboard control for left, right and A (jump).
constexpr int32_t kLeftKey = 37;
constexpr int32_t kRightKey = 39;
constexpr int32_t kJumpKey = 90;
// The recorded input: one direction held for kLeg frames, then the other;
// the jump key down for kJumpHeld frames of every kJumpEvery.
constexpr int kLeg = 240;
constexpr int kJumpEvery = 60;
constexpr int kJumpHeld = 12;
// Where the player must have been: it starts at x 160 on the stage room's
// flat ground, which runs over a low hill from x 480 to a stone step at x 864.
constexpr double kReachedRight = 800;
constexpr double kReachedLeftAfter = 400;

struct Keys {
    bool left = false;
    bool right = false;
    bool jump = false;
};

Keys RecordedInput(int frame) {
    Keys keys;
    const bool rightLeg = frame / kLeg % 2 == 0;
    keys.right = rightLeg;
    keys.left = !rightLeg;
    keys.jump = frame % kJumpEvery >= kJumpEvery - kJumpHeld;
    return keys;
}

// Hands the changes from the previous frame's keys to the input intake, as
// the window's key messages do.
void Press(const Keys& before, const Keys& now) {
    const auto change = [](bool was, bool is, int32_t key) {
        if (is && !was) IO_KeyDownEvent(key, 0, false);
        if (was && !is) IO_KeyUpEvent(key, 0);
    };
    change(before.left, now.left, kLeftKey);
    change(before.right, now.right, kRightKey);
    change(before.jump, now.jump, kJumpKey);
}

// One run of the game: the shared runner session started on the game file.
class Game {
public:
    bool Start(const std::string& saveArea, std::string* error) {
        return m_session.Start("game_bench", GAME_BENCH_DATA_FILE, saveArea, error);
    }
    const std::string& Log() const { return m_session.Log(); }

private:
    bench_runner::Session m_session;
};

// Seconds of each phase over the run.
struct Phases {
    double input = 0;
    double update = 0;
    double draw = 0;
    double collect = 0;
    double roomChange = 0;
    double Frame() const { return input + update + draw + collect + roomChange; }
    double Logic() const { return Frame() - draw; }
};

struct Run {
    Phases phases;
    // The game's code in seconds (profiled runs only): all of it, and the
    // part the room draw runs (the Draw events).
    double code = 0;
    double codeInDraw = 0;
    double playerX = 0;
    double furthestRight = 0;
    double leftAfterRight = 1e300;
    bool stopped = false;
};

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The player's PosX, or NaN when there is no player.
double PlayerX() {
    if (!game::InstanceExists(nullptr, nullptr, kPlayerObject)) return std::nan("");
    return game::NumberOfObject(kPlayerObject, game::var_PosX);
}

constexpr uint32_t kKindShift = 28;

bool IsZone(const CProfiler::Node& node, int32_t zone) {
    return node.key == ((static_cast<uint32_t>(kProfileZone) << kKindShift) | static_cast<uint32_t>(zone));
}

// The microseconds of the code objects' scopes under node (a code scope
// inside another counted once), and of those under a room draw zone.
void CodeTime(const std::vector<CProfiler::Node>& nodes, int32_t node, bool inDraw, uint64_t* all,
              uint64_t* draw) {
    for (int32_t child = nodes[static_cast<size_t>(node)].firstChild; child >= 0;
         child = nodes[static_cast<size_t>(child)].nextSibling) {
        const CProfiler::Node& at = nodes[static_cast<size_t>(child)];
        if (at.key >> kKindShift == static_cast<uint32_t>(kProfileCode)) {
            *all += at.time;
            if (inDraw) *draw += at.time;
        } else {
            CodeTime(nodes, child, inDraw || IsZone(at, kZoneDrawRoom), all, draw);
        }
    }
}

bool Play(bool profiled, const std::string& saveArea, Run* run, std::string* error) {
    Game game;
    if (!game.Start(saveArea, error)) return false;
    g_Profiler.SetEnabled(profiled);
    using Clock = std::chrono::steady_clock;
    Keys keys;
    for (int frame = 0; frame < kFrames; ++frame) {
        const Keys next = RecordedInput(frame);
        Press(keys, next);
        keys = next;
        g_Profiler.BeginFrame();
        const Clock::time_point t0 = Clock::now();
        Start_Frame();
        const Clock::time_point t1 = Clock::now();
        if (g_ProfilerOn) g_Profiler.BeginFrameZone();
        FramePhase_Begin();
        FramePhase_IO();
        const Clock::time_point t2 = Clock::now();
        try {
            RunGameUpdate();
        } catch (const VVQXLException& exception) {
            ReportUnhandledException(exception);
        }
        const Clock::time_point t3 = Clock::now();
        FramePhase_Draw();
        const Clock::time_point t4 = Clock::now();
        FramePhase_Collect();
        if (g_ProfilerOn) g_Profiler.EndFrameZone();
        const Clock::time_point t5 = Clock::now();
        EndGraphicsFrame();
        if (void* pixel = ReadScreenRegion(0, 0, 1, 1, nullptr); pixel != nullptr) MEMORY_FREE(pixel);
        const Clock::time_point t6 = Clock::now();
        bool stop = false;
        try {
            stop = HandleRoomChange();
        } catch (const VVQXLException& exception) {
            ReportUnhandledException(exception);
        }
        const Clock::time_point t7 = Clock::now();
        g_Profiler.EndFrame();
        run->phases.input += Seconds(t1, t2);
        run->phases.update += Seconds(t2, t3);
        run->phases.draw += Seconds(t0, t1) + Seconds(t3, t4) + Seconds(t5, t6);
        run->phases.collect += Seconds(t4, t5);
        run->phases.roomChange += Seconds(t6, t7);
        const double x = PlayerX();
        if (std::isnan(x)) {
            *error = "no player on frame " + std::to_string(frame) + ": " + game.Log();
            return false;
        }
        run->furthestRight = std::max(run->furthestRight, x);
        if (run->furthestRight >= kReachedRight) run->leftAfterRight = std::min(run->leftAfterRight, x);
        if (stop) {
            *error = "the game ended on frame " + std::to_string(frame) + ": " + game.Log();
            return false;
        }
    }
    run->playerX = PlayerX();
    if (profiled) {
        uint64_t all = 0;
        uint64_t draw = 0;
        CodeTime(g_Profiler.Nodes(), 0, false, &all, &draw);
        run->code = static_cast<double>(all) * 1e-6;
        run->codeInDraw = static_cast<double>(draw) * 1e-6;
    }
    g_Profiler.SetEnabled(false);
    return true;
}

void BM_GameStageRoom(benchmark::State& state) {
    static bench_runner::Folder saveArea("game-bench");
    if (saveArea.Path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    Run timed;
    Run profiled;
    for (auto _ : state) {
        std::string error;
        if (!Play(false, saveArea.Path(), &timed, &error) ||
            !Play(true, saveArea.Path(), &profiled, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    if (timed.furthestRight < kReachedRight || timed.leftAfterRight > kReachedLeftAfter) {
        char error[160];
        std::snprintf(error, sizeof error,
                      "the player did not run across the room and back: right to x %.1f (at least %.0f), "
                      "then back to x %.1f (at most %.0f)",
                      timed.furthestRight, kReachedRight,
                      timed.leftAfterRight > 1e299 ? timed.furthestRight : timed.leftAfterRight,
                      kReachedLeftAfter);
        state.SkipWithError(error);
        return;
    }
    if (timed.playerX != profiled.playerX) {
        state.SkipWithError("the profiled run ended elsewhere");
        return;
    }
    const Phases& p = timed.phases;
    const double frame = p.Frame();
    state.SetIterationTime(frame);
    state.counters["logic_fps"] = kFrames / p.Logic();
    state.counters["frame_fps"] = kFrames / frame;
    state.counters["input_pct"] = p.input / frame * 100;
    state.counters["update_pct"] = p.update / frame * 100;
    state.counters["draw_pct"] = p.draw / frame * 100;
    state.counters["collect_pct"] = p.collect / frame * 100;
    state.counters["room_change_pct"] = p.roomChange / frame * 100;
    // The game's code against the profiled run's own clocks: of the whole
    // frame, and its step events of the update.
    const Phases& q = profiled.phases;
    state.counters["game_code_pct"] = profiled.code / q.Frame() * 100;
    state.counters["update_code_pct"] = (profiled.code - profiled.codeInDraw) / q.update * 100;
    char label[96];
    std::snprintf(label, sizeof label, "logic %.2fx the goal of %.0f fps; player ended at x %.1f",
                  kFrames / p.Logic() / kGoalLogicFps, kGoalLogicFps, timed.playerX);
    state.SetLabel(label);
}
BENCHMARK(BM_GameStageRoom)
    ->Name("GameStageRoom/Runner/3600")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The paced game: the same game and recorded input through the main loop's
// own frame (the paced wait, the frame body, the present) and its message
// pump once a frame, as the runner plays it at the game's speed. The
// counters give the main thread's CPU time per frame (goal at most 1.5 ms)
// and the window pumps per frame (1 without a spin), the label the ratio
// with the goal.
constexpr int kPacedFrames = 300;
constexpr double kGoalMainThreadMs = 1.5;

// Counts the pumps and passes each to the window's pump.
class CountedPump final : public IMessagePump {
public:
    void Pump() override {
        ++pumps;
        if (window != nullptr) window->Pump();
    }
    IMessagePump* window = nullptr;
    int64_t pumps = 0;
};
CountedPump g_countedPump;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_GamePaced(benchmark::State& state) {
    static bench_runner::Folder saveArea("game-bench-paced");
    if (saveArea.Path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    double cpu = 0;
    double wall = 0;
    int64_t pumps = 0;
    for (auto _ : state) {
        Game game;
        std::string error;
        if (!game.Start(saveArea.Path(), &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        g_countedPump.window = &GetMessagePump();
        SetMessagePump(&g_countedPump);
        g_countedPump.pumps = 0;
        Keys keys;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        for (int frame = 0; frame < kPacedFrames && g_Running; ++frame) {
            const Keys next = RecordedInput(frame);
            Press(keys, next);
            keys = next;
            ProcessFrame();
            ProcessMessages();
        }
        cpu = ThreadCpuSeconds() - cpuStart;
        wall = Seconds(start, std::chrono::steady_clock::now());
        pumps = g_countedPump.pumps;
        SetMessagePump(g_countedPump.window);
        if (std::isnan(PlayerX())) {
            state.SkipWithError(("no player after the paced frames: " + game.Log()).c_str());
            return;
        }
    }
    state.SetIterationTime(wall);
    const double msPerFrame = cpu / kPacedFrames * 1e3;
    state.counters["main_thread_ms_per_frame"] = msPerFrame;
    state.counters["pumps_per_frame"] = static_cast<double>(pumps) / kPacedFrames;
    state.counters["fps"] = kPacedFrames / wall;
    char label[96];
    std::snprintf(label, sizeof label, "main thread %.2fx the goal of %.1f ms a frame",
                  kGoalMainThreadMs / msPerFrame, kGoalMainThreadMs);
    state.SetLabel(label);
}
BENCHMARK(BM_GamePaced)
    ->Name("GamePaced/Runner/300")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
