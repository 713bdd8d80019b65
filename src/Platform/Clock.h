// The monotonic microsecond clock. Tests replace the counter it reads.
#pragma once

#include <cstdint>

// A monotonic microsecond counter.
using TimingClock = int64_t (*)();
// Replaces the clock (tests); null restores the system's monotonic clock.
void Timing_SetClock(TimingClock clock);
// Records the counter's current value as the start of the clock.
void Timing_Init();
// Microseconds since the clock was started.
int64_t Timing_Time();
// The counter's raw value recorded when the clock was started.
int64_t Timing_StartCounter();
// Sleeps for about the given time.
void Timing_SleepThunk(int64_t micros, bool precise);
