// Start-up options that the script runtime reads. The program's top sets
// them from the command line, the options file and the game data's header and
// options chunk.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

// The game's code was compiled to native functions (the game data header).
extern bool g_CompiledCode;
// A method call makes other the caller's self (the options chunk; on by
// default).
extern bool g_MethodOtherIsCaller;
// "-trace" or a non-zero "Trace" in options.ini: bytecode runs and calls are
// printed on the console.
extern bool g_TraceSwitch;
// The interpreter lists each code object on the debug console before it
// runs it (Core/Internal/VMListing.h). Off unless a tool or test turns it on.
extern bool g_CodeListing;
// "-oldexec": code entries run nothing.
extern bool g_OldExec;
// "-headless": no main loop, and a native stack overflow is raised as a
// runtime error instead of a message box.
extern bool g_Headless;
// The sleep margin in milliseconds (default 10): how much of a precise sleep
// is spent spinning. The command line, the options file and a built-in set it.
extern int32_t g_SleepMargin;
// Option bit 21 of the options chunk: every reported runtime error ends
// the game.
extern bool g_OptionErrorEndsGame;
// Runtime error dialogs are shown (-noerrors clears it until the options
// reset).
extern bool g_ShowErrorDialogs;
// The frame profiler's active flag: the current frame is being profiled, so
// callers open and close their scopes (Profiler.h).
extern bool g_ProfilerOn;

// The switches the options chunk sets on values back to their start values
// (all on): ArrayCopyOnWrite, StrictNumberParsing and g_MethodOtherIsCaller.
// The restart runs it after everything of the last game was collected, since
// arrays made while copy-on-write was off keep no counts.
void ResetValueSwitches();
extern const RunStateRow kValueSwitchesRunState;
