// The monotonic microsecond clock. Tests replace the counter it reads.
#pragma once

#include <cstdint>

// A monotonic microsecond counter.
using TimingClock = int64_t (*)();
// Replaces the clock (tests); null restores the system's monotonic clock.
void Timing_SetClock(TimingClock clock);
// True while the system's monotonic clock is the one installed.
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

// The sleep the runner paces its frames with (precise: spin the last part).
using TimingSleep = void (*)(int64_t micros, bool precise);
// Installs the sleep the thunk forwards to; null: a plain sleep capped at 3
// seconds.
void Timing_SetSleep(TimingSleep sleep);
// Forwards to the installed sleep, for callers below the runner's top (the
// collector thread).
void Timing_SleepThunk(int64_t micros, bool precise);
