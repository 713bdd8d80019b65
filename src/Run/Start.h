// Program entry and what stays the same for the life of the process: the
// main thread's identity, the one-time unflattening of "@" files, the
// restart loop that can run several games one after the other, the precise
// sleep, the scheduler resolution, the folders derived from the game file,
// and the shared runner block handed to a runner launched by game_change.
//
// Main thread only.
#pragma once

#include "Platform/Clock.h"
#include "Platform/RunStateRow.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The process entry: runs the restart loop and returns the exit code.
int RunnerEntry(int argc, char** argv);

// ---------------------------------------------------------------------------
// Folders.

// The path of the running executable (computed once).
const std::string& GetExecutablePath();
// The folder of the game file with a trailing '/' (computed once; "./" for a
// name without a folder).
const std::string& GetGameDirectory();
// Once per run: keeps the folder of the game file without its trailing
// separator and prints it on the debug log.
void InitGameFileDirectory();
const std::string& GetGameFileDirectory();
// (The save folder, named after the project, is the save area's:
// GetSaveDirectory in Storage/SaveArea.h.)
// (The temporary and cache folders are the files area's: Storage/TempFolders.h.)

// A path made absolute against the working directory and normalised
// lexically ('\\' read as '/', "." and ".." components folded).
std::string MakeFullPath(const std::string& name);

// Moves every plain, writable, not hidden file of dir whose name holds '@'
// into sub-folders, each '@' one folder level ("a@b@c" becomes a/b/c).
// Names with an empty, "." or ".." component, names of 2,048 bytes or more
// and files whose target exists are left alone; a component that exists but
// is not a real folder (a file, a link) stops the move. Returns the number
// of files moved.
int UnflattenAtFiles(const std::string& dir);

// ---------------------------------------------------------------------------
// Sleep and scheduler resolution.

// Sleeps us microseconds (nothing for us <= 0, at most 3,000,000). Precise:
// one sleep to the absolute deadline start + us, which the thread reaches
// without spinning and without pumping messages (the main loop pumps them
// once a frame); the sleep margin stays a setting games read and set.
void Timing_Sleep(int64_t us, bool precise);
// The system clock with Timing_Sleep: the time source the runner installs, so
// that the sleeps below the top (the collector thread's) pace as the frame
// does.
extern const TimeSource kRunnerTimeSource;
// The timer's period range in milliseconds.
inline constexpr int32_t kTimerMinPeriod = 1;
inline constexpr int32_t kTimerMaxPeriod = 1000000;
// Sets (or with ms <= 0 only ends) the scheduler resolution; the sleep
// margin is lowered to the period while it is set and restored after.
void SetSchedulerResolution(int32_t ms);
// The period in milliseconds, -1 when none is set.
int32_t GetSchedulerResolution();

// ---------------------------------------------------------------------------
// The shared runner block.

inline constexpr size_t kSharedRunnerBlockSize = 136;
inline constexpr const char* kRunnerBlockHandleVariable = "QUILLORIX_RUNNER_BLOCK_HANDLE";
// Maps the block inherited through QUILLORIX_RUNNER_BLOCK_HANDLE (ending the
// process with exit code 1 when that fails) or creates a new one with the
// default contents; without one the defaults in process memory serve. A
// block already set up is kept.
void InitSharedRunnerBlock();
// The 136 bytes of the block (shared or in process memory).
uint8_t* GetSharedRunnerBlock();
// The block's descriptor, -1 when it lives in process memory.
int GetSharedRunnerBlockHandle();
// False when the block was inherited from a launching runner.
bool IsFirstLaunch();
// Writes the descriptor into the environment variable when the block is
// shared; ClearRunnerBlockHandle deletes the variable.
void ExportRunnerBlockHandle();
void ClearRunnerBlockHandle();
// The block's ready counter: a runner started by game_change raises it
// once, after its first present; the runner that started it waits for the
// change.
int32_t ReadRunnerBlockReadyCounter();
// Raises the counter the first time it is called in a process whose block
// was inherited; otherwise nothing.
void SignalRunnerStarted();
// Stores the pid of the runner started by game_change in the block.
void SetRunnerBlockChildId(uint32_t id);

// ---------------------------------------------------------------------------
// The run.

// The main loop runs while this is set; a quit clears it and sets g_Quit.
extern bool g_Running;
extern bool g_Quit;
// Set by PrepareGameChangeRelaunch to run the restart loop again.
extern bool g_Restart;
// The command line of the next pass of the restart loop.
extern std::string g_CommandLineText;
// When -exit named a game: the next command line is -game and that name in
// double quotes, and the restart flag is set.
void PrepareGameChangeRelaunch();
// The program top's part of the run state (Run/RunState.h): forgets the game
// file name and the folder caches derived from it.
void Start_ResetState();
extern const RunStateRow kStartRunState;
