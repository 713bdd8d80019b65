// The process-wide pseudo-random generator: the interface every area that
// draws random numbers calls.
//
// One WELL512a generator (16 words of state) serves every random draw of the
// runtime: the random built-ins, the array and data-structure shuffles,
// particles, random motion and others. Its state is a plain record so that
// the rollback session can save and restore it around its simulation and
// input recording can store it.
//
// At start-up the state is exactly what SeedRandom(0) makes, so a game that
// never seeds draws the same numbers on every run. Main thread only, no lock.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

// A plain copy of the generator's state (72 bytes, fields in this order).
struct RandomState {
    uint32_t words[16];
    uint32_t index; // 0 to 15: the word the next step starts from
    uint32_t seed;  // the last seed given to SeedRandom
};
static_assert(sizeof(RandomState) == 72, "RandomState layout");

// While non-zero, random_set_seed and randomize report "The random number
// seed is set to be read-only". 0 at start; the rollback session sets it.
extern uint8_t RandomSeedReadOnly;

// One generator step: the next 32-bit number.
uint32_t Well512Next();
// Stores the seed and fills the words from it by a linear congruential
// expansion (every word below 65536); index 0. Returns the seed.
uint32_t SeedRandom(uint32_t seed);
// Well512Next() modulo |n|. Callers pass a positive count; 0 gives 0 without
// a draw (a division by zero otherwise).
uint32_t RandomBelow(int32_t n);
// Well512Next() * 2^-32 * x: a value in [0, x) for a positive x.
double RandomReal(double x);
// A 63-bit draw (two steps: low word first, then high word) modulo |n|, with
// the sign of n: [0, n) for n > 0, (n, 0] for n < 0. 0 gives 0 without a draw.
int64_t RandomInt64Below(int64_t n);
// A whole number between a and b inclusive, in either order (two steps).
// Spans too wide for a 63-bit draw (more than 2^63 values) stay inside [a, b].
double RandomIntRange(int64_t a, int64_t b);
// A whole number from 0 to n inclusive, with the sign of n: |n| + 1 values
// (a 63-bit draw, two steps). Either int64 extreme is taken as it is.
int64_t RandomIntUpTo(int64_t n);

// Copy the whole state (words, index, seed) out or in.
void SaveRandomState(RandomState& out);
void RestoreRandomState(const RandomState& in);
// The last seed given to SeedRandom.
uint32_t GetRandomSeed();
// The generator's part of the run state (Run/RunState.h): the start-up state
// (SeedRandom(0)) and the seed writable, so each game draws as a fresh
// process does.
void Random_ResetState();
extern const RunStateRow kRandomRunState;
