#include "Files/Object/EventPasses.h"

// The passes are filled in one by one; until then each does nothing.
void HandleStep(int32_t) {}
void HandleAlarm() {}
void HandleTimelines() {}
void HandleTimeSources() {}
void HandleKeyboard() {}
void HandleJoystick() {}
void HandleMouse() {}
void HandleOther() {}
void ProcessAsyncEvents() {}
void DispatchAsyncEvent(int32_t) {}
