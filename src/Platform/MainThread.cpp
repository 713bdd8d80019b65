/*
 * Stores the marker per thread, so marking and checking need no lock.
 */
#include "Platform/MainThread.h"

#include "Platform/Console.h"

// Zero differs from kMainThreadMarker, so every thread starts unmarked.
thread_local uint32_t t_MainThreadMarker = 0;

void MarkMainThread() {
    t_MainThreadMarker = kMainThreadMarker;
}

bool CheckMainThread(const char* text) {
    if (IsMainThread()) return true;
    DebugConsole->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                         text);
    return false;
}
