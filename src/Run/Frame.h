// The frame: ProcessFrame advances the clocks, paces the frame to the game
// speed (spending spare time on main-thread jobs and deferred deletions
// before sleeping), then under the frame lock runs one frame body (DoAStep),
// presents it and carries out a pending room change. The main loop calls it
// until the running flag clears.
//
// The frame's spare time goes to the installed job manager's main-thread
// queue first (Base/IJobManager.h).
//
// Pacing: the wait is 1,000,000 / rate less the time since the last wait,
// clamped to 0 .. 1,000,000 microseconds. With the vertical-blank timing
// method, when the refresh rate is within 0.1 of a small multiple n (< 5)
// of the rate, the present waits n blanks and the frame does not sleep.
//
// Main thread only.
#pragma once

#include "Base/IJobManager.h"
#include "Platform/RunStateRow.h"
#include "Run/Step.h"

#include <cstdint>
#include <mutex>

// The frame's timing values (process-wide; Run_Start resets them).
struct FrameTiming {
    int64_t lastFrameStamp = 0;
    int64_t previousFrameStamp = 0;
    int64_t frameStart = 0;
    int32_t fps = 0; // frames in the last whole second (the fps built-in)
    int32_t framesThisSecond = 0;
    int64_t secondMark = 0;
    int32_t currentFrameRate = 60;
    int64_t frameCounter = 0; // frames completed under the frame lock
    int32_t syncInterval = 0; // vertical blanks a present waits
    bool frameLimiter = true;
    int64_t lastWait = 0; // the wait this frame asked for (microseconds)
    // The previous frame's work, from the end of its wait to the start of
    // this frame (after its present; fps_real reads it).
    int64_t frameWork = 0;
    // The step's time since the previous step (microseconds; delta_time and
    // the time sources read it) and when that step began.
    int64_t frameDelta = 0;
    int64_t previousStepTime = 0;
    int32_t stepFrames = 0; // steps that reached the draw (Game_Prepare resets it)
};
FrameTiming& GetFrameTiming();

// Held around the frame body; callers that re-enter the runner from other
// threads take it too.
std::recursive_mutex& FrameLock();

// One frame. Returns the rate it ran at.
int ProcessFrame();
// The main loop: frames and message pumping while the running flag is set.
void RunMainLoop();

// The frame-callback interface: while a callback is installed, DoAStep calls
// it with the argument block instead of its own body.
using FrameCallback = void (*)(void* arg);
void SetFrameCallback(FrameCallback callback);
FrameCallback GetFrameCallback();
void* GetFrameCallbackArg();
void SetFrameCallbackActive(bool active);
bool IsFrameCallbackActive();
int64_t GetCurrentGameFrame();
void SetCurrentGameFrame(int64_t frame);
int64_t GetConfirmedGameFrame();
void SetConfirmedGameFrame(int64_t frame);

// Back to the start state (the run-state reset).
void Frame_ResetState();
extern const RunStateRow kFrameRunState;
