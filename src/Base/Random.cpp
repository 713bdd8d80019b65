#include "Base/Random.h"

#include <cstdint>

uint8_t RandomSeedReadOnly = 0;

namespace {

constexpr uint32_t kSeedMultiplier = 214013u;
constexpr uint32_t kSeedIncrement = 2531011u;
constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;
constexpr uint64_t kLow63Bits = 0x7FFFFFFFFFFFFFFFull;

// The words SeedRandom(0) makes: the state at start-up.
RandomState g_state = {
    {38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140, 32927, 42028, 6212, 20324, 872, 2886}, 0, 0};

// A non-negative 63-bit number from two steps: the first is the low word, the
// second the high word, whose top bit is dropped.
inline uint64_t Draw63() {
    const uint64_t lo = Well512Next();
    const uint64_t hi = Well512Next();
    return ((hi << 32) | lo) & kLow63Bits;
}

// |n| without overflow (|INT64_MIN| is 2^63).
inline uint64_t Magnitude(int64_t n) {
    return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// A 63-bit draw modulo m, m >= 1. The remainder never exceeds the draw, so
// it fits an int64 and can be negated.
inline int64_t DrawBelow(uint64_t m) {
    return static_cast<int64_t>(Draw63() % m);
}

// A whole number in [lo, hi] (lo <= hi). The span hi - lo + 1 is computed
// without overflow; the full int64 range (a span of 2^64, which wraps to 0)
// takes the draw as it is. lo + draw never passes hi.
inline int64_t DrawInRange(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    const uint64_t draw = span == 0 ? Draw63() : static_cast<uint64_t>(DrawBelow(span));
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + draw);
}

} // namespace

uint32_t Well512Next() {
    uint32_t* w = g_state.words;
    uint32_t i = g_state.index;
    uint32_t a = w[i];
    uint32_t c = w[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = w[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    w[i] = a;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
    i = (i + 15) & 15;
    g_state.index = i;
    a = w[i];
    w[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return w[i];
}

uint32_t SeedRandom(uint32_t seed) {
    g_state.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : g_state.words) {
        x = (x * kSeedMultiplier + kSeedIncrement) >> 16;
        word = x;
    }
    g_state.index = 0;
    return seed;
}

uint32_t RandomBelow(int32_t n) {
    if (n == 0) return 0;
    const uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return Well512Next() % m;
}

double RandomReal(double x) {
    const double r = static_cast<double>(Well512Next()) * kTwoPowMinus32;
    return x == 1.0 ? r : r * x;
}

int64_t RandomInt64Below(int64_t n) {
    if (n == 0) return 0;
    const int64_t r = DrawBelow(Magnitude(n));
    return n < 0 ? -r : r;
}

double RandomIntRange(int64_t a, int64_t b) {
    return static_cast<double>(a <= b ? DrawInRange(a, b) : DrawInRange(b, a));
}

int64_t RandomIntUpTo(int64_t n) {
    // n + 1 (or n - 1) values from 0 to n: the count is taken as an unsigned
    // magnitude, so n at either int64 extreme does not overflow.
    const int64_t r = DrawBelow(Magnitude(n) + 1);
    return n < 0 ? -r : r;
}

void SaveRandomState(RandomState& out) {
    out = g_state;
}

uint32_t GetRandomSeed() {
    return g_state.seed;
}

void Random_ResetState() {
    SeedRandom(0);
    RandomSeedReadOnly = 0;
}

// At the process entry the generator is unseeded: the words seed 0 makes
// (38, 162, 567 ...).
const RunStateRow kRandomRunState{"random", [] { SeedRandom(0); }, &Random_ResetState};

void RestoreRandomState(const RandomState& in) {
    g_state = in;
    g_state.index &= 15; // a stored index outside 0-15 would index past the words
}
