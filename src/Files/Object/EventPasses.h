// The event passes of the step: each walks the instances that can receive
// one event (through the per-event object lists, then each object's own
// instance list) and dispatches it with PerformEventOn. The step calls them
// in its fixed order; collision events come from the collision pass and the
// time sources tick in HandleTimeSources.
//
// Main thread only.
#pragma once

#include <cstdint>

// Step events (3, kind): 0 step, 1 begin step, 2 end step.
void HandleStep(int32_t kind);
// The twelve alarms: count down, fire at exactly 0.
void HandleAlarm();
// Timeline moments of the instances whose timeline runs.
void HandleTimelines();
// One tick of the time-source tree.
void HandleTimeSources();
// Keyboard, Key Press and Key Release events.
void HandleKeyboard();
// The joystick events of the first two joysticks.
void HandleJoystick();
// Mouse buttons, enter and leave, the wheel, and the gesture driver.
void HandleMouse();
// Outside Room, Intersect Boundary, Outside View n, Boundary View n.
void HandleOther();
// Queued callbacks and finished background requests into asynchronous
// events.
void ProcessAsyncEvents();
// One asynchronous event (7, subtype) to every instance whose object has it.
void DispatchAsyncEvent(int32_t subtype);
