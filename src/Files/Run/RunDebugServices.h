// Services of the debug overlay, the debugger link and the resource tables
// that the debug built-ins use: the overlay's state words, scale and opacity;
// the console-message queue of the remote debugger and the game's quiet flag;
// the runner switches of debug_event; and the resource counts and memory
// figures that debug_event reports.
//
// This is the interface the overlay, the debugger link and the owning
// subsystems fill. Until they exist, the overlay state is plain data that
// nothing draws, the debugger queue is kept but never sent, and the counts of
// tables that do not exist yet are 0 (highest live index -1; slot counts as
// the reference services record them). Main thread only.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Debug overlay.

inline constexpr uint32_t kOverlayOpenBit = 1u << 30;
inline constexpr uint32_t kOverlayFrameTimeBit = 1u << 1;
inline constexpr uint32_t kOverlayLogBit = 1u << 2;
inline constexpr float kOverlayDefaultScale = 1.0f;
inline constexpr float kOverlayDefaultOpacity = 0.8f;

// The overlay state word: bit 30 open, bit 1 frame-time window wanted, bit 2
// log window wanted.
extern uint32_t g_DebugOverlayState;
// One bit per debug window (bit 1 frame time, bit 2 log); bit 30 mirrors open.
extern uint32_t g_DebugOverlayOpenWindows;
extern float g_DebugOverlayScale;
extern float g_DebugOverlayOpacity;
// Puts the four back to their start values.
void ResetDebugOverlay();

// ---------------------------------------------------------------------------
// Remote debugger console.

inline constexpr int32_t kDebugConsoleMaxMessages = 4096;
inline constexpr int32_t kDebugConsoleMaxText = 512;

// The game file's header asks for quiet: nothing is queued for the debugger.
extern bool g_GameQuiet;
// Formats a message (cut to kDebugConsoleMaxText characters) and queues it
// for the remote debugger; beyond kDebugConsoleMaxMessages waiting messages,
// further ones are dropped.
void DebugConsole_Output(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t DebugConsole_PendingCount();
// Takes the oldest waiting message; false when none waits.
bool DebugConsole_TakeMessage(int32_t* kind, std::string* text);
void DebugConsole_Clear();

// ---------------------------------------------------------------------------
// Runner switches of debug_event (also set from the command line).

// The interpreter trace (-vmtrace).
extern bool g_VMTraceSwitch;
// Read by the error dialog; there is no way to switch it off again.
extern bool g_BreakOnError;

// ---------------------------------------------------------------------------
// Resource counts: the number of live entries, with the highest live index
// (-1 when none) and the table's slot count as outs where a table has slots.

int32_t CountBuffers(int32_t* highestIndex, int32_t* slotCount);
int32_t MPGrid_CountLive(int32_t* highestIndex, int32_t* slotCount);
int32_t Audio_EngineGetNumEmitters(int32_t* highestIndex, int32_t* slotCount);
int32_t ParticleSystem_CountLive(int32_t* highestIndex, int32_t* slotCount);
int32_t ParticleType_CountLive(int32_t* highestIndex, int32_t* slotCount);
int32_t Surface_CountLive();
int32_t ParticleEmitter_CountLive();
int32_t TimeSource_CountLive();
int32_t Sprite_CountLive();
int32_t Path_CountLive();
int32_t Font_CountLive();
int32_t Room_CountLive();
int32_t TimeLine_CountLive();
// The running room's instance count (the length of its active list); 0
// without a room.
int32_t Room_GetInstanceCount();

// The process's private bytes (resident anonymous memory here); -1 when the
// figure cannot be read.
int64_t GetProcessPrivateBytes();
