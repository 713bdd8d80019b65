// The monotonic microsecond clock. Tests replace the counter it reads.
#pragma once

#include <cstdint>

// Where the clock's time and the runner's pacing sleep come from, together:
// one object, read through one atomic pointer from any thread. The default
// is the system's: Timing_SystemCounter and Timing_PlainSleep. The runner's
// top installs the system counter with its own precise sleep; tests install
// counters they move.
struct TimeSource {
    // A monotonic microsecond counter.
    int64_t (*counter)();
    // The sleep the runner paces its frames with (precise: be on time rather
    // than merely not early).
    void (*sleep)(int64_t micros, bool precise);
};
// The system's monotonic clock in microseconds. A source with this counter
// is the system clock, whatever its sleep.
int64_t Timing_SystemCounter();
// A plain sleep capped at 3 seconds, whether precise or not.
void Timing_PlainSleep(int64_t micros, bool precise);
// Installs the source (not owned; it must stay alive while any thread may
// read the clock, so it is usually static; null restores the default) and
// returns the one set before. When the counter changes the clock starts
// again from the new counter's present value.
const TimeSource* Timing_SetSource(const TimeSource* source);
// True while the installed source's counter is the system's monotonic clock.
bool Timing_UsesSystemClock();
// Records the counter's current value as the start of the clock.
void Timing_Init();
// Microseconds since the clock was started.
int64_t Timing_Time();
// The counter's raw value recorded when the clock was started.
int64_t Timing_StartCounter();
// Sleeps the calling thread for the given time (nothing for micros <= 0),
// resumed after signals.
void Timing_SleepFor(int64_t micros);
// Sleeps the calling thread until Timing_Time() reaches the deadline (at
// once when it has): on the system clock one absolute-deadline sleep, so
// signals and late wake-ups never stretch it; on a replaced clock a plain
// sleep of what is left.
void Timing_SleepUntil(int64_t deadline);

// Sleeps with the installed source's sleep, for callers below the runner's
// top (the collector thread, the frame's pacing).
void Timing_SleepThunk(int64_t micros, bool precise);
