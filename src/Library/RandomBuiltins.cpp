/*
 * Implements the script-callable random functions over one process-wide generator. Each function
 * converts its arguments, draws from, seeds or queries the generator through Base/Random.h, and
 * stores a real number in result through SetNumber; the choosing functions copy one of the values
 * they were given instead. The seeding functions run CheckSeedWritable before they touch the seed.
 * The row tables at the end pair script names with functions for registration.
 */
#include "Library/RandomBuiltins.h"

#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Platform/Clock.h"

#include <cstdint>

namespace {

constexpr const char* kReadOnlyMessage = "The random number seed is set to be read-only";

// Releases the old value first, since overwriting a counted pointer would lose its reference.
inline void SetNumber(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.kind = VALUE_REAL;
}

// The read-only check of the seeding built-ins; seeding goes on when the
// error returns instead of throwing.
inline void CheckSeedWritable() {
    if (RandomSeedReadOnly != 0) RaiseRuntimeErrorText(kReadOnlyMessage);
}

} // namespace

void ChooseRandomArgument(RValue& result, int count, RValue** values) {
    if (count <= 0) {
        SetNumber(result, 0.0);
        return;
    }
    result = *values[RandomBelow(count)];
}

void F_Random(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double x = GetArgReal(args, 0);
    SetNumber(result, x * RandomReal(1.0));
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const double a = GetArgReal(args, 0);
    const double b = GetArgReal(args, 1);
    // The bounds may come in either order: for 10 and 4, lo is 4 and hi is 10, and a draw of 0.5
    // gives 0.5 * 6 + 4 = 7.
    const double lo = b > a ? a : b;
    const double hi = b > a ? b : a;
    SetNumber(result, RandomReal(1.0) * (hi - lo) + lo);
}

void F_Irandom(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetNumber(result, static_cast<double>(RandomIntUpTo(GetArgInt64(args, 0))));
}

void F_IrandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int64_t a = GetArgInt64(args, 0);
    const int64_t b = GetArgInt64(args, 1);
    SetNumber(result, RandomIntRange(a, b));
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CheckSeedWritable();
    SetNumber(result, 0.0);
    SeedRandom(GetArgUInt32(args, 0));
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, static_cast<double>(GetRandomSeed()));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CheckSeedWritable();
    // The clock's reading plus the counter value it started from, mixed into
    // 32 bits; done on unsigned words so that no step can overflow.
    const uint64_t t = static_cast<uint64_t>(Timing_Time()) + static_cast<uint64_t>(Timing_StartCounter());
    // The last two terms together are the low word with its halves swapped. For t = 0x100020003
    // the sum is 0x00020004, and XOR with 0x00000002 and 0x00030000 gives 0x00010006.
    const uint32_t seed = (static_cast<uint32_t>(t >> 32) + static_cast<uint32_t>(t)) ^
                          static_cast<uint32_t>((t >> 16) & 0xFFFF) ^ static_cast<uint32_t>(t << 16);
    SeedRandom(seed);
    SetNumber(result, static_cast<double>(seed));
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        SetNumber(result, 0.0);
        return;
    }
    // args is one contiguous array here, while ChooseRandomArgument takes an array of pointers.
    result = args[RandomBelow(argc)];
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

constexpr BuiltinRow kRandomRows[] = {
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_Irandom, 1},
    {"irandom_range", F_IrandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
};

constexpr BuiltinRow kChooseRows[] = {
    {"choose", F_Choose, -1},
};

} // namespace

// The extern declarations in the header give these constants external linkage; constexpr alone
// would keep them local to this source.
constexpr BuiltinRows kRandomBuiltins{kRandomRows};
constexpr BuiltinRows kChooseBuiltins{kChooseRows};
