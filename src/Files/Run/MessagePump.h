// The hook through which long-running script code lets the platform layer
// handle its window messages. The platform layer installs the pump; until it
// does, ProcessMessages does nothing.
//
// Main thread only.
#pragma once

using MessagePumpRoutine = void (*)();

// The installed pump, null for none.
extern MessagePumpRoutine g_ProcessMessagesHook;

// Installs the pump (null removes it).
void SetProcessMessagesHook(MessagePumpRoutine routine);

// Runs the installed pump once; nothing happens when none is installed.
inline void ProcessMessages() {
    if (g_ProcessMessagesHook != nullptr) g_ProcessMessagesHook();
}
