// The state of the run that the script runtime reads and the program's top
// sets: the game-started flag, the game speed, the running room and the
// service instances that the collector treats as roots.
#pragma once

#include "Platform/RunStateRow.h"

#include <atomic>
#include <cstdint>

class VVObjectBase;
struct CRoom;

// Set when the game starts running, cleared by the end of the game and a
// restart.
bool Run_IsGameStarted();
void Run_SetGameStarted(bool started);

// The game clock. With a fixed speed each tick advances it by exactly one
// nominal frame (1,000,000 / speed microseconds, whole) whatever the real
// time; without one (speed 0 or less) it follows the microsecond clock. Read
// by the collector thread too, so its fields are atomic.
class CGameClock {
public:
    // Advances the clock by one frame: the period becomes the step taken and,
    // unless paused, the accumulated time grows by it.
    void Tick();
    // The set speed when above 0, else 1,000,000 / period, 30 without a period.
    double GetFPS() const;
    // Sets the speed and starts the clock again (no accumulated time, no
    // period, not paused; the last stamp is now with a speed, else 0).
    // Returns the last stamp it had.
    int64_t SetFPS(double fps);
    // SetFPS without changing the speed.
    int64_t Reset();
    // The speed last set with SetFPS (0 or less: none).
    double GetSetFPS() const { return m_fps.load(std::memory_order_relaxed); }
    void SetPeriod(int64_t micros) { m_period.store(micros, std::memory_order_relaxed); }
    int64_t GetPeriod() const { return m_period.load(std::memory_order_relaxed); }
    int64_t GetAccumulated() const { return m_accumulated.load(std::memory_order_relaxed); }
    int64_t GetLastStamp() const { return m_lastStamp.load(std::memory_order_relaxed); }
    void SetPaused(bool paused) { m_paused.store(paused, std::memory_order_relaxed); }
    bool IsPaused() const { return m_paused.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> m_accumulated{0};
    std::atomic<int64_t> m_lastStamp{0};
    std::atomic<bool> m_paused{false};
    std::atomic<double> m_fps{0.0};
    std::atomic<int64_t> m_period{0};
};
extern CGameClock g_GameClock;

// The running room, null while no room runs.
extern CRoom* Run_Room;
// The pending room change, carried out at the end of the frame: a room
// index, or one of the codes below; kRoomChangeNone while none is pending.
inline constexpr int32_t kRoomChangeNone = -1;
inline constexpr int32_t kRoomChangeEndGame = -100;
inline constexpr int32_t kRoomChangeRestart = -200;
inline constexpr int32_t kRoomChangeLoadGame = -300;
inline constexpr int32_t kRoomChangeFatalEnd = -400;
extern int32_t RoomChangeRequest;
inline bool Run_RoomChangePending() {
    return RoomChangeRequest != kRoomChangeNone;
}
// Asks the game to quit: a quit message is posted to the game window (when
// the video runs) and the quit-posted flag is set; the frame loop reads the
// flag (or the message) and ends the game.
void PostQuitToGame();
// Writes "###game_end###<code>" on the debug console: the line that tells
// whoever runs the game that it ended, and with what code.
void Run_WriteGameEndLine(int32_t code);
bool Run_QuitPosted();
// The instances that run layer begin/end scripts and camera scripts, and the
// one that evaluates debugger watch expressions; each may be null.
extern VVObjectBase* g_pLayerScriptInstance;
extern VVObjectBase* g_pCameraScriptInstance;
extern VVObjectBase* g_pDebugWatchInstance;

// The run state of these values other than the room (the room's area owns
// it): no game started, no speed or period set (game_set_speed and the game
// data's header set them), no room change pending, no quit posted and no service instances.
void Run_ResetState();
extern const RunStateRow kGameClockRunState;
