// Time sources for tests, made from plain functions: one object per pair of
// functions, never destroyed (any thread may read the clock while the process
// runs). Without a sleep the source sleeps as the default one does.
#pragma once

#include "Platform/Clock.h"

#include <cstdint>

template <int64_t (*Counter)(), void (*Sleep)(int64_t micros, bool precise) = &Timing_PlainSleep>
const TimeSource* TimeSourceOf() {
    static constexpr TimeSource source{Counter, Sleep};
    return &source;
}
