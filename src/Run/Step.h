// The step: the body of one frame. DoAStep takes the frame delta, starts the
// input step, runs the update phases (DoUpdate), draws the room, updates the
// video, counts the frame and runs the collector's automatic step.
//
// DoUpdate runs the phases in a fixed order: the animation advance, Begin
// Step, networking, time lines (only when an instance runs one), time
// sources, alarms, keyboard, joystick, mouse, Step, the sprite messages,
// movement, Other, asynchronous events, collisions (without a physics
// world), End Step, then the particle update and the wallpaper link. After
// every event phase the phase flush (UpdateActiveLists) makes the deferred
// changes take effect, and a pending room change ends the update there:
// rooms change only between phases, and a frame whose update asked for one
// is neither drawn nor collected (the change happens at the end of the
// frame).
//
// A frame callback (Frame.h) replaces the body; it runs the same parts
// through the FramePhase_ entry points.
//
// Main thread only, under the frame lock.
#pragma once

#include <cstdint>

// One frame body.
void DoAStep();
// The frame delta of the last step (microseconds since the step before it;
// delta_time and the game-time root read it).
int64_t Step_FrameDelta();
// The update phases.
void DoUpdate();

// The movement phase: every active instance, from the list head, gets
// friction and gravity, its path step (End of Path for instances made by the
// phase's dispatch stamp) and its move by hspeed and vspeed; with a physics
// world the world steps instead.
void Step_Movement(bool anyOnPath);

// The parts of the body, for frame callbacks.
// The frame delta, the render states marked for re-application.
void FramePhase_Begin();
// The input step and the pause event.
void FramePhase_IO();
// The update phases.
void RunGameUpdate();
// The draw part (texture loading, the removal pass, the room, the video) and
// the frame count, when no room change is pending.
void FramePhase_Draw();
// The collector's automatic step, when no room change is pending.
void FramePhase_Collect();
// Carries out a pending room change.
void FramePhase_RoomChange();
