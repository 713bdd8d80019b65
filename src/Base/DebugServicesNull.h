// The null back end of the debugger link (DebugServices.h), and the one
// queue of console messages for the debugger: the null back end keeps them
// there for nobody, the debugger link (Debug) for its status reply.
// Beyond kDebugConsoleMaxMessages waiting messages, further ones are dropped
// and the overflow flag is set until the queue is emptied. Tests read the
// queue. Main thread only.
#pragma once

#include "Base/DebugServices.h"

#include <string>

// The null back end (what GetDebuggerLink gives while none is installed).
IDebuggerLink& GetNullDebuggerLink();

// Queues a message (or drops it when the queue is full).
void DebugConsole_Enqueue(int32_t kind, const char* text);
int32_t DebugConsole_PendingCount();
// A message was dropped since the queue was last emptied.
bool DebugConsole_Overflowed();
// Takes the oldest waiting message; false when none waits.
bool DebugConsole_TakeMessage(int32_t* kind, std::string* text);
// Empties the queue and clears the overflow flag.
void DebugConsole_Clear();
