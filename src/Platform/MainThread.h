// The main-thread marker: start-up marks the thread that runs the game, and
// code that may only run there (script values, the trace chain, error
// raising) checks it. The check is one thread-local load, cheap enough for
// the collector's and the interpreter's hot paths.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMainThreadMarker = 0x1337c0de;
extern thread_local uint32_t t_MainThreadMarker;

// Marks the calling thread as the main thread (start-up).
void MarkMainThread();
inline bool IsMainThread() {
    return t_MainThreadMarker == kMainThreadMarker;
}
// Off the main thread: prints "THREAD SAFETY ERROR, this code can only be
// executed on the main thread:\n%s\n" and returns false; true on the main
// thread. Execution continues either way.
bool CheckMainThread(const char* text);
