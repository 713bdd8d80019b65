// The event passes of the step: each walks the instances that can receive
// one event (through the per-event object lists, then each object's own
// instance list) and dispatches it with PerformEventOn. The step calls them
// in its fixed order; collision events come from the collision pass and the
// time sources tick in HandleTimeSources.
//
// Every pass takes a new dispatch stamp and skips the instances made after
// it began and those destroyed or deactivated; within a pass, events go in
// list order (ascending object index), then in each object's instance order.
// The joystick and gesture passes cache on first use whether any object has
// such an event, for the rest of the process.
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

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
// One asynchronous event (7, subtype) to every instance whose object has it;
// subtypes outside 60 to 80, 65 and 76 to 79 do nothing. Dispatched without
// the room-change gating; script exceptions pass to the caller.
void DispatchAsyncEvent(int32_t subtype);

// The per-list dispatchers: one pass over one per-event object list.
void DispatchKeyboardEvent(int32_t key);
void DispatchKeyPressEvent(int32_t key);
void DispatchKeyReleaseEvent(int32_t key);
void DispatchJoystickEvent(int32_t subtype);
void DispatchGlobalMouseEvent(int32_t subtype);
// Only to the instances whose shape holds the mouse (room position, or the
// window position through the input matrix in collision space 2).
void DispatchMouseEventUnderCursor(int32_t subtype);
// Tests every instance with Mouse Enter or Mouse Leave against the mouse
// once, then sends Mouse Enter to those that came over it and Mouse Leave to
// those that left it.
void HandleMouseEnterLeave();
// The gesture driver: the touch histories, the live recognisers and their
// events, a new recogniser for every touch no recogniser follows. Nothing in
// a game whose objects have no gesture event.
void ProcessGestures();
// One pass of the gesture driver at the time (microseconds), whether or not
// an object has a gesture event.
void RunGesturePass(int64_t now);
// Calls visit(instance, context) for every instance the common pass over the
// event (type, subtype) reaches, with a new stamp.
void ForEachInstanceWithEvent(int32_t type, int32_t subtype, void (*visit)(CInstance*, void*), void* context);

// -nodirectinput: the joystick pass does nothing.
void SetJoystickEventsDisabled(bool disabled);
// The joystick pass probes the joysticks again at its next run (the window
// asks for it when a joystick comes or goes).
void RequestJoystickReprobe();
// Forgets the cached joystick and gesture counts and probes again (test
// fixtures).
void EventPasses_ForgetCaches();
