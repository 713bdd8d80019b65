/*
 * Holds the pump hook that ProcessMessages calls; null until one is installed.
 */
#include "Core/Internal/MessagePump.h"

MessagePumpRoutine g_ProcessMessagesHook = nullptr;

void SetProcessMessagesHook(MessagePumpRoutine routine) {
    g_ProcessMessagesHook = routine;
}
