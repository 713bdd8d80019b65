#include "Run/Frame.h"

#include "Base/DebugServices.h"

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Core/Exception.h"
#include "Core/Internal/DeferredDelete.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Profiler.h"
#include "Core/RunState.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsWindow.h"
#include "Platform/Clock.h"
#include "Run/Launch.h"
#include "Run/Start.h"
#include "Run/Transitions.h"
#include "Sound/AudioServices.h"
#include "Storage/SavedGames.h"
#include "Time/TimeSource.h"

#include <algorithm>
#include <cmath>

namespace {

FrameTiming g_timing;

struct FrameCallbackState {
    FrameCallback callback = nullptr;
    // The argument block a callback keeps its state in.
    alignas(16) uint8_t arg[256] = {};
    bool active = false;
    int64_t currentFrame = -1;
    int64_t confirmedFrame = -1;
};
FrameCallbackState g_callback;

// The byte of the shared runner block that asks for sleep-only pacing.
constexpr size_t kBlockSleepPacing = 84;

// The rate's vertical-blank multiple: the nearer whole number to the refresh
// rate over the rate, used when it is within 0.1 and below 5.
int32_t BlankMultiple(double refresh, int32_t rate) {
    const double ratio = refresh / rate;
    const double whole = std::floor(ratio);
    const double n = ratio - whole > 0.5 ? whole + 1.0 : whole;
    return std::fabs(ratio - n) < 0.1 && n < 5.0 ? static_cast<int32_t>(n) : 0;
}

// How late after its deadline a paced frame may wake and still count as
// started on it, as a share of the frame: a late wake-up of the scheduler,
// not a job that overran.
constexpr int64_t kLateWakeShare = 4;

// The wait until the deadline: main-thread jobs first, deferred deletions
// with what is left, then the rest is slept precisely, to the deadline.
void SpendWait(int64_t wait, int64_t deadline) {
    int64_t left = GetJobManager().RunMainThreadJobs(wait);
    if (left > 0) left = ProcessDeferredDeletes(left);
    if (left > 0) Timing_SleepThunk(std::min(left, deadline - Timing_Time()), true);
}

} // namespace

FrameTiming& GetFrameTiming() {
    return g_timing;
}

std::recursive_mutex& FrameLock() {
    static std::recursive_mutex lock;
    return lock;
}

int ProcessFrame() {
    g_Profiler.BeginFrame();
    FrameTiming& t = g_timing;
    const int64_t now = Timing_Time();
    t.previousFrameStamp = t.lastFrameStamp;
    t.lastFrameStamp = now;
    t.frameStart = std::min(t.frameStart, now);
    TimeSource_AddFrameTime(now - t.previousFrameStamp);
    g_GameClock.Tick();

    const bool fixedSpeed = g_GameClock.GetSetFPS() > 0.0;
    const int32_t rate = fixedSpeed ? std::max(static_cast<int32_t>(g_GameClock.GetFPS()), 1) : 60;
    t.currentFrameRate = rate;
    Display().gameSpeed = rate;

    // The profiler's own time of the last frame is not the game's.
    const int64_t elapsed = t.lastFrameStamp - t.frameStart - (g_ProfilerOn ? g_ProfilerPreviousOverhead : 0);
    t.frameWork = elapsed;
    int64_t wait = 0;
    int64_t deadline = -1;
    if (fixedSpeed) {
        const float w = 1000000.0f / static_cast<float>(rate) - static_cast<float>(elapsed);
        wait = static_cast<int64_t>(std::clamp(w, 0.0f, 1000000.0f));
    }

    if (GetSharedRunnerBlock()[kBlockSleepPacing] != 0 && Window_GetTimingMethod() == 1) {
        Window_SetTimingMethod(0);
        Display().vsync = false;
    }

    const int32_t method = Window_GetTimingMethod();
    if (t.frameLimiter && method != 2) {
        DisplayState& d = Display();
        if (method == 1 && !d.vsyncTimingUnsupported) {
            t.syncInterval = d.vsync ? 1 : 0;
            if (fixedSpeed) {
                if (const int32_t n = BlankMultiple(d.refreshRate, rate); n > 0) {
                    t.syncInterval = std::max(t.syncInterval, n);
                    wait = 0;
                }
            }
            d.vsyncInterval = t.syncInterval;
        }
        t.lastWait = wait;
        const ProfilerZone zone(kZoneRoomSpeedSync);
        if (wait > 0) deadline = now + wait;
        SpendWait(wait, now + wait);
    } else {
        t.lastWait = 0;
    }

    if (!g_Running) {
        g_Profiler.EndFrame();
        return 60;
    }

    const int64_t after = Timing_Time();
    // A frame that slept is paced from its deadline: a wake-up a little late
    // is taken out of the next frame's wait instead of slowing the game.
    const int64_t late = after - deadline;
    t.frameStart = deadline >= 0 && late >= 0 && late * kLateWakeShare < 1000000 / rate ? deadline : after;
    t.secondMark = std::min(t.secondMark, after);
    if (after / 1000000 > t.secondMark / 1000000) {
        t.fps = t.framesThisSecond;
        t.framesThisSecond = 0;
        t.secondMark = after;
    }
    ++t.framesThisSecond;

    {
        std::lock_guard<std::recursive_mutex> hold(FrameLock());
        // Other threads reach table buffers only between frames.
        BufferMutexHold buffers;
        // While the debugger holds the game the frame only paces and serves
        // the link.
        if (!g_WaitingForDebugger && !GetDebuggerLink().HoldsGame()) {
            GetSavedGames().ProcessQueuedLoad();
            GetAudioServices().Tick();
            Window_DisplayResetStep();
            {
                const ProfilerZone zone(kZoneStartFrame);
                if (Start_Frame()) GetDebugOverlay().BeginFrame();
            }
            if (g_ProfilerOn) g_Profiler.BeginFrameZone();
            DoAStep();
            if (g_ProfilerOn) g_Profiler.EndFrameZone();
            // A switch to another room shows its first frame, not this one.
            const bool show = RoomChangeRequest < 0 && g_DrawEnabled;
            // The runner that started this one by game_change waits for
            // the first frame shown.
            bool presented;
            {
                const ProfilerZone zone(kZoneEndFrame);
                // The overlay is drawn over the finished picture.
                if (GraphicsDevice().deviceReady) GetDebugOverlay().EndFrame();
                presented = End_Frame(show);
            }
            if (presented && show) SignalRunnerStarted();
            // The request is carried out after the present; the end of the
            // game leaves the loop without counting the frame. A script
            // error nobody caught in the transition ends the process through
            // its report.
            bool stop = false;
            try {
                stop = HandleRoomChange();
            } catch (const VVQXLException& exception) {
                ReportUnhandledException(exception);
            }
            GetDebuggerLink().AfterRoomChange();
            if (stop) {
                g_Profiler.EndFrame();
                return 60;
            }
        }
        ++t.frameCounter;
    }
    g_Profiler.EndFrame();
    GetDebuggerLink().Poll();
    return static_cast<int>(g_GameClock.GetFPS());
}

void RunMainLoop() {
    while (g_Running) {
        ProcessFrame();
        ProcessMessages();
    }
}

void SetFrameCallback(FrameCallback callback) {
    g_callback.callback = callback;
}
FrameCallback GetFrameCallback() {
    return g_callback.callback;
}
void* GetFrameCallbackArg() {
    return g_callback.arg;
}
void SetFrameCallbackActive(bool active) {
    g_callback.active = active;
}
bool IsFrameCallbackActive() {
    return g_callback.active;
}
int64_t GetCurrentGameFrame() {
    return g_callback.currentFrame;
}
void SetCurrentGameFrame(int64_t frame) {
    g_callback.currentFrame = frame;
}
int64_t GetConfirmedGameFrame() {
    return g_callback.confirmedFrame;
}
void SetConfirmedGameFrame(int64_t frame) {
    g_callback.confirmedFrame = frame;
}

void Frame_ResetState() {
    g_timing = FrameTiming{};
    g_callback = FrameCallbackState{};
    DeferredDelete_ResetState();
}

const RunStateRow kFrameRunState{"frame", nullptr, &Frame_ResetState};
