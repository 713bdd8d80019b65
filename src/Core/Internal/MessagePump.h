// The hook through which long-running script code lets the host handle its
// window messages. The script runtime declares it; the program's top installs
// the platform layer's pump. Until one is installed, ProcessMessages does
// nothing.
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
