// The null back end of the debugger link (DebugServices.h): messages wait in
// a queue that nothing sends; beyond kDebugConsoleMaxMessages waiting
// messages, further ones are dropped. Tests read the queue. Main thread only.
#pragma once

#include "Files/Base/DebugServices.h"

#include <string>

// The null back end (what GetDebuggerLink gives while none is installed).
IDebuggerLink& GetNullDebuggerLink();

int32_t DebugConsole_PendingCount();
// Takes the oldest waiting message; false when none waits.
bool DebugConsole_TakeMessage(int32_t* kind, std::string* text);
void DebugConsole_Clear();
