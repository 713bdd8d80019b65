// One run of a game inside the restart loop: the process-level
// initialisation (InitialiseRunner), the launch (RunnerMain: find and read
// the game file, the header, the window, graphics and input, the rest of the
// game data, the preparation of scripts and objects, the start), and after
// the main loop the shutdown (RunnerEnd, ShutdownRunner) in a fixed order.
// Each step is marked by its log line.
//
// A failed start-up (graphics, the game data, a preparation step) prints its
// message and the run ends with exit code 1. With -headless there is no
// splash, no input and no main loop: the game loads and starts, then the run
// shuts down. Its window and graphics start as in any run (the window and
// display built-ins answer for them); when they cannot, it goes on without.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Run/DrawBuiltins.h"

// The run-state values the launch sets (InitRunState).
extern bool g_WaitingForDebugger;
// The draw-event flag of the drawing built-ins (draw_enable_drawevent).
inline bool& g_DrawEnabled = g_DrawingFlags.drawEvent;

bool InitialiseRunner();
// The launch; false when the run cannot go on (the caller exits with 1).
bool RunnerMain();
// Finds and reads the game file and options.ini; false (after its
// messages) when there is no game to run.
bool RunnerLoadGame(uint8_t** data, size_t* size);
bool LoadGameData();
bool InitGraphics();
// True when path names a regular file (the splash picture is shown then).
bool SplashExists(const char* path);
bool PrepareGame();
void Game_Prepare();
// Starts the game; false when it has no room to start in.
bool Run_Start();
void RunnerEnd();
void ShutdownRunner();
