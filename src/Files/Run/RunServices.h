// Services of the frame loop that the script runtime relies on: the
// main-thread check, the microsecond clock, the game-started flag, the game
// speed, and the runner's service instances that the collector treats as
// roots. Later parts of the runner fill the hooks; until then they are null.
#pragma once

#include <atomic>
#include <cstdint>

class VVObjectBase;
struct CRoom;

// ---------------------------------------------------------------------------
// Main thread.

inline constexpr uint32_t kMainThreadMarker = 0x1337c0de;
extern thread_local uint32_t t_MainThreadMarker;

// Marks the calling thread as the main thread (start-up).
void MarkMainThread();
inline bool IsMainThread() {
    return t_MainThreadMarker == kMainThreadMarker;
}
// Off the main thread: prints "THREAD SAFETY ERROR, this code can only be
// executed on the main thread:\n%s\n" and returns false; true on the main
// thread. Execution continues either way.
bool CheckMainThread(const char* text);

// ---------------------------------------------------------------------------
// Time.

// A monotonic microsecond counter.
using TimingClock = int64_t (*)();
// Replaces the clock (tests); null restores the system's monotonic clock.
void Timing_SetClock(TimingClock clock);
// Records the counter's current value as the start of the clock.
void Timing_Init();
// Microseconds since the clock was started.
int64_t Timing_Time();
// The counter's raw value recorded when the clock was started.
int64_t Timing_StartCounter();
// Sleeps for about the given time.
void Timing_SleepThunk(int64_t micros, bool precise);

// ---------------------------------------------------------------------------
// Locale.

// Character types UTF-8 ("C.UTF-8"), number format "C", time formatting
// the user's default; set once at start-up before any text is handled.
void SetRunnerLocales();

// ---------------------------------------------------------------------------
// Start-up options that the script runtime reads. The command line, the
// options file and the game data's header and options chunk set them.

// The game's code was compiled to native functions (the game data header).
extern bool g_CompiledCode;
// A method call makes other the caller's self (the options chunk; on by
// default).
extern bool g_MethodOtherIsCaller;
// "-trace" or a non-zero "Trace" in options.ini: bytecode runs and calls are
// printed on the console.
extern bool g_TraceSwitch;
// "-oldexec": code entries run nothing.
extern bool g_OldExec;
// "-headless": no main loop, and a native stack overflow is raised as a
// runtime error instead of a message box.
extern bool g_Headless;
// Profiling is on (the profiler opens a scope around every call).
extern bool g_ProfilerOn;

// ---------------------------------------------------------------------------
// Game state.

// Set when the game starts running, cleared by the end of the game and a
// restart.
bool Run_IsGameStarted();
void Run_SetGameStarted(bool started);

// The game clock. Read by the collector thread too, so its fields are atomic.
class CGameClock {
public:
    // The set speed when above 0, else 1,000,000 / period, 30 without a period.
    double GetFPS() const;
    void SetFPS(double fps);
    // The speed last set with SetFPS (0 or less: none).
    double GetSetFPS() const { return m_fps.load(std::memory_order_relaxed); }
    void SetPeriod(int64_t micros) { m_period.store(micros, std::memory_order_relaxed); }

private:
    std::atomic<double> m_fps{0.0};
    std::atomic<int64_t> m_period{0};
};
extern CGameClock g_GameClock;

// The running room, null while no room runs.
extern CRoom* Run_Room;
// The instances that run layer begin/end scripts and camera scripts, and the
// one that evaluates debugger watch expressions; each may be null.
extern VVObjectBase* g_pLayerScriptInstance;
extern VVObjectBase* g_pCameraScriptInstance;
extern VVObjectBase* g_pDebugWatchInstance;

// Destroys an instance's physics body and clears its pointer.
void Instance_DestroyPhysicsBody(VVObjectBase* instance);
