/*
 * Keeps the run's state in plain globals and one clock with atomic fields. Setting a speed
 * restarts the clock, each Tick moves its stamp and period on, and GetFPS gives back the set speed
 * or the rate measured from the last period. Run_ResetState returns the flags, the clock, the
 * pending room change and the service instances to their start values.
 */
#include "Core/RunState.h"

#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

bool g_gameStarted = false;
bool g_quitPosted = false;

} // namespace

bool Run_IsGameStarted() {
    return g_gameStarted;
}
void Run_SetGameStarted(bool started) {
    g_gameStarted = started;
}

CGameClock g_GameClock;

// With no set speed, a period of 20,000 microseconds gives 50. The test for a period above 0 keeps
// the division from zero, which is what Reset leaves there.
double CGameClock::GetFPS() const {
    const double fps = m_fps.load(std::memory_order_relaxed);
    if (fps > 0.0) return fps;
    const int64_t period = m_period.load(std::memory_order_relaxed);
    if (period > 0) return 1000000.0 / static_cast<double>(period);
    return 30.0;
}

void CGameClock::Tick() {
    const double fps = m_fps.load(std::memory_order_relaxed);
    const int64_t last = m_lastStamp.load(std::memory_order_relaxed);
    // At speed 60 the step is cut to 16,666 microseconds, so 60 ticks add 999,960.
    const int64_t stamp = fps > 0.0 ? last + static_cast<int64_t>(1000000.0 / fps) : Timing_Time();
    const int64_t period = stamp - last;
    m_period.store(period, std::memory_order_relaxed);
    // A pause holds back the accumulated time alone. Stamp and period still move on, so the paused
    // span is not added in one jump afterwards.
    if (!m_paused.load(std::memory_order_relaxed)) m_accumulated.fetch_add(period, std::memory_order_relaxed);
    m_lastStamp.store(stamp, std::memory_order_relaxed);
}

int64_t CGameClock::SetFPS(double fps) {
    // Stored first, because Reset reads the speed to choose the new stamp.
    m_fps.store(fps, std::memory_order_relaxed);
    return Reset();
}

int64_t CGameClock::Reset() {
    m_accumulated.store(0, std::memory_order_relaxed);
    m_period.store(0, std::memory_order_relaxed);
    m_paused.store(false, std::memory_order_relaxed);
    const bool fixed = m_fps.load(std::memory_order_relaxed) > 0.0;
    return m_lastStamp.exchange(fixed ? Timing_Time() : 0, std::memory_order_relaxed);
}

CRoom* Run_Room = nullptr;
int32_t RoomChangeRequest = kRoomChangeNone;
VVObjectBase* g_pLayerScriptInstance = nullptr;
VVObjectBase* g_pCameraScriptInstance = nullptr;
VVObjectBase* g_pDebugWatchInstance = nullptr;

void PostQuitToGame() {
    g_quitPosted = true;
    PlatformWindow_PostQuit();
}

void Run_WriteGameEndLine(int32_t code) {
    DebugConsole->Output("###game_end###%d\n", code);
}

bool Run_QuitPosted() {
    return g_quitPosted;
}

void Run_ResetState() {
    g_gameStarted = false;
    g_quitPosted = false;
    g_GameClock.SetFPS(0.0);
    g_GameClock.SetPeriod(0);
    RoomChangeRequest = kRoomChangeNone;
    g_pLayerScriptInstance = nullptr;
    g_pCameraScriptInstance = nullptr;
    g_pDebugWatchInstance = nullptr;
}

namespace {

// At the process entry: speed 0 (none set), stamp and accumulated time 0,
// not paused.
void StartGameClock() {
    g_GameClock.SetFPS(0.0);
    g_GameClock.SetPeriod(0);
}

} // namespace

const RunStateRow kGameClockRunState{"game clock", &StartGameClock, &Run_ResetState};
