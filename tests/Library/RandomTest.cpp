// The WELL512a generator, its seeding and state copies, the draws at the
// integer extremes and the read-only seed.
#include "Base/Random.h"
#include "../Core/RuntimeTestSupport.h"
#include "Library/RandomBuiltins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

constexpr uint32_t kSeedZeroWords[16] = {38,   162,   567,   1890,  6210, 20317, 849, 2811,
                                         9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};
// These two constants are linked: the first draw is the low half of kFirst63, and the second with
// its top bit cleared (0xE6E40FCE becomes 0x66E40FCE) is the high half. The third shows in later
// tests that exactly two draws were used.
constexpr uint32_t kFirstDraws[3] = {0xCF0C5FEC, 0xE6E40FCE, 0x4D8D590E};
// The 63-bit number of the first two draws after seeding with 0.
constexpr int64_t kFirst63 = 0x66E40FCECF0C5FEC;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Every test starts from SeedRandom(0) and leaves the generator as it found it.
class RandomTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // Both saves come before Random_ResetState, since the generator and the read-only flag are
        // global and the reset overwrites what is to be put back.
        SaveRandomState(m_saved);
        m_savedReadOnly = RandomSeedReadOnly;
        Random_ResetState();
    }
    void TearDown() override {
        m_values.clear();
        RestoreRandomState(m_saved);
        RandomSeedReadOnly = m_savedReadOnly;
        EndRuntimeTest();
    }
    // Takes a copy without drawing, so a test may look at the words, index and seed between two
    // draws and not disturb the sequence.
    static RandomState State() {
        RandomState state;
        SaveRandomState(state);
        return state;
    }
    // The value of routine(args...), called as the registry would.
    double CallNumber(BuiltinRoutine routine, std::vector<RValue*> args) {
        // The routine takes a count and one contiguous array, so the separately held values are
        // copied side by side first.
        std::vector<RValue> flat;
        for (RValue* arg : args)
            flat.push_back(*arg);
        RValueHolder result;
        // Starting from undefined makes a routine that writes no result fail the kind check below.
        result.kind = VALUE_UNDEFINED;
        routine(result, nullptr, nullptr, static_cast<int>(flat.size()), flat.data());
        for (RValue& value : flat)
            value.ReleaseIfCounted();
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        return result.val;
    }

    RandomState m_saved{};
    uint8_t m_savedReadOnly = 0;
};

// Pins the seeding and the step to fixed numbers, so a change to either that would alter existing
// sequences shows up here.
TEST_F(RandomTest, SeedZeroGivesTheKnownWordsAndDraws) {
    EXPECT_EQ(SeedRandom(0), 0u);
    const RandomState state = State();
    EXPECT_EQ(std::memcmp(state.words, kSeedZeroWords, sizeof kSeedZeroWords), 0);
    EXPECT_EQ(state.index, 0u);
    EXPECT_EQ(state.seed, 0u);
    for (uint32_t expected : kFirstDraws)
        EXPECT_EQ(Well512Next(), expected);
    EXPECT_EQ(State().index, 13u); // three steps down from 0, wrapping
}

TEST_F(RandomTest, SeedKeepsAllBitsAndResetsTheIndex) {
    // One draw moves the index off 0; without it the index check below would hold even if seeding
    // left the index alone.
    Well512Next();
    EXPECT_EQ(SeedRandom(0xFFFFFFFFu), 0xFFFFFFFFu);
    const RandomState state = State();
    EXPECT_EQ(state.seed, 0xFFFFFFFFu);
    EXPECT_EQ(state.index, 0u);
    // Seeding fills only the low 16 bits of each word, as in kSeedZeroWords, even for a seed with
    // all 32 bits set.
    for (uint32_t word : state.words)
        EXPECT_LT(word, 65536u);
    // Re-seeding with the same value repeats the draws.
    std::vector<uint32_t> first;
    SeedRandom(12345);
    // 40 draws go round the 16 words more than twice, so the later ones depend on words that the
    // generator itself has rewritten.
    for (int i = 0; i < 40; ++i)
        first.push_back(Well512Next());
    SeedRandom(12345);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(Well512Next(), first[i]) << i;
}

TEST_F(RandomTest, SaveAndRestoreRepeatTheDrawsAndTheSeed) {
    SeedRandom(777);
    // Five draws take the index from 0 down to 11 and change some words, so the saved state is not
    // one that seeding alone could produce.
    for (int i = 0; i < 5; ++i)
        Well512Next();
    RandomState saved;
    SaveRandomState(saved);
    std::vector<uint32_t> draws;
    for (int i = 0; i < 20; ++i)
        draws.push_back(Well512Next());
    // Another seed replaces words, index and seed, so the checks below pass only if the restore
    // brings back all three.
    SeedRandom(1);
    RestoreRandomState(saved);
    EXPECT_EQ(State().seed, 777u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Well512Next(), draws[i]) << i;

    // A stored index outside 0-15 is kept inside the words.
    RandomState bad = saved;
    // Masking with 15 and clamping to 15 both turn 31 into 15, so this fixes the allowed range and
    // not the way it is reached.
    bad.index = 31;
    RestoreRandomState(bad);
    EXPECT_EQ(State().index, 15u);
}

TEST_F(RandomTest, SmallDraws) {
    // A draw is divided by 2^32 and then scaled, so the result stays below the argument:
    // 0xCF0C5FEC gives about 0.809, and the second draw times 10 about 9.02.
    EXPECT_EQ(RandomReal(1.0), kFirstDraws[0] / 4294967296.0);
    EXPECT_EQ(RandomReal(10.0), kFirstDraws[1] / 4294967296.0 * 10.0);

    SeedRandom(0);
    // The modulus is the magnitude of n, so -7 works as 7. The magnitude of the int32 minimum,
    // 0x80000000, fits only in an unsigned type; the third draw is below it and comes back
    // unchanged.
    EXPECT_EQ(RandomBelow(7), kFirstDraws[0] % 7);
    EXPECT_EQ(RandomBelow(-7), kFirstDraws[1] % 7);
    EXPECT_EQ(RandomBelow(std::numeric_limits<int32_t>::min()), kFirstDraws[2] % 0x80000000u);

    // 0 draws nothing.
    SeedRandom(0);
    EXPECT_EQ(RandomBelow(0), 0u);
    EXPECT_EQ(RandomInt64Below(0), 0);
    EXPECT_EQ(Well512Next(), kFirstDraws[0]);
}

// Two draws per 63-bit number, low word first; the sign follows n, and no
// n, the extremes included, overflows.
TEST_F(RandomTest, Int64DrawsAtEveryMagnitude) {
    struct Row {
        int64_t n;
        int64_t expected;
    };
    // The remainder of kFirst63 by 10 is 6, so n = 10 gives 6 and n = -10 gives -6. kFirst63 is
    // below kMax and passes through whole.
    const Row rows[] = {
        {10, kFirst63 % 10},     {-10, -(kFirst63 % 10)}, {1, 0}, {-1, 0},
        {kMax, kFirst63 % kMax}, {kMin, -kFirst63}, // |n| = 2^63 is above every 63-bit number
    };
    for (const Row& row : rows) {
        SeedRandom(0);
        EXPECT_EQ(RandomInt64Below(row.n), row.expected) << row.n;
        // The next draw must be the third, so each row used exactly two, even n = 1 and n = -1,
        // whose result can only be 0.
        EXPECT_EQ(Well512Next(), kFirstDraws[2]) << row.n;
    }
}

TEST_F(RandomTest, WholeNumberBuiltinsAtTheInt64Extremes) {
    struct Row {
        const char* label;
        BuiltinRoutine routine;
        int64_t a, b; // b unused by irandom
        double expected;
    };
    // The bounds are inclusive and may come in either order: irandom(-3) takes the number modulo 4
    // and negates it, and irandom_range(5, 2) adds the number modulo 4 to 2. Where the span
    // exceeds 2^63 values, the whole 63-bit number is added to the lower bound.
    const Row rows[] = {
        {"irandom(max)", F_Irandom, kMax, 0, static_cast<double>(kFirst63)},
        {"irandom(min)", F_Irandom, kMin, 0, static_cast<double>(-kFirst63)},
        {"irandom(0)", F_Irandom, 0, 0, 0.0},
        {"irandom(-3)", F_Irandom, -3, 0, static_cast<double>(-(kFirst63 % 4))},
        {"irandom_range(min, max)", F_IrandomRange, kMin, kMax, static_cast<double>(kMin + kFirst63)},
        {"irandom_range(max, min)", F_IrandomRange, kMax, kMin, static_cast<double>(kMin + kFirst63)},
        {"irandom_range(min, 0)", F_IrandomRange, kMin, 0, static_cast<double>(kMin + kFirst63)},
        {"irandom_range(-1, max)", F_IrandomRange, -1, kMax, static_cast<double>(kFirst63 - 1)},
        {"irandom_range(5, 2)", F_IrandomRange, 5, 2, static_cast<double>(2 + kFirst63 % 4)},
    };
    for (const Row& row : rows) {
        SeedRandom(0);
        EXPECT_EQ(CallNumber(row.routine, {Int64(row.a), Int64(row.b)}), row.expected) << row.label;
        // irandom(0) uses up two draws as well, unlike RandomInt64Below(0), which uses none.
        EXPECT_EQ(Well512Next(), kFirstDraws[2]) << row.label;
    }
    SeedRandom(0);
    // A range of one value at the top of int64: the upper bound plus 1 would overflow.
    EXPECT_EQ(RandomIntRange(kMax, kMax), static_cast<double>(kMax));
}

TEST_F(RandomTest, ChooseCopiesOneValue) {
    const char* names[3] = {"a", "b", "c"};
    RValue* texts[3] = {Str(names[0]), Str(names[1]), Str(names[2])};
    RValueHolder result;
    result.kind = VALUE_UNDEFINED;

    // With a count of 0 the result is the real number 0 and the array is not needed.
    ChooseRandomArgument(result, 0, texts);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 0.0);
    EXPECT_EQ(Well512Next(), kFirstDraws[0]); // nothing drawn

    SeedRandom(0);
    ChooseRandomArgument(result, 3, texts);
    // 0xCF0C5FEC modulo 3 is 1, so "b" is chosen.
    const uint32_t chosen = kFirstDraws[0] % 3;
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValueGetCString(&result), names[chosen]);
    // Releasing the copy leaves the original intact.
    result.ReleaseIfCounted();
    result.kind = VALUE_UNDEFINED;
    EXPECT_STREQ(RValueGetCString(texts[chosen]), names[chosen]);
    EXPECT_EQ(Well512Next(), kFirstDraws[1]); // one draw
}

TEST_F(RandomTest, ReadOnlySeed) {
    RandomSeedReadOnly = 1;
    const char* kMessage = "The random number seed is set to be read-only";
    const RandomState before = State();
    // RaisedBy gives back the text of the error. Both calls must fail before they touch the state,
    // which the comparison of before and after checks.
    EXPECT_THAT(RaisedBy([&] { CallNumber(F_RandomSetSeed, {Real(5)}); }), testing::HasSubstr(kMessage));
    EXPECT_THAT(RaisedBy([&] { CallNumber(F_Randomize, {}); }), testing::HasSubstr(kMessage));
    const RandomState after = State();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    if (!kErrorsCanReturn) return;
    // When the error returns, the seeding still happens.
    ErrorsReturn errorsReturn;
    // -1 is stored as its 32-bit pattern, 0xFFFFFFFF.
    EXPECT_EQ(CallNumber(F_RandomSetSeed, {Real(-1)}), 0.0);
    EXPECT_EQ(State().seed, 0xFFFFFFFFu);
    const double seed = CallNumber(F_Randomize, {});
    EXPECT_EQ(seed, static_cast<double>(State().seed));
}

TEST_F(RandomTest, SeedBuiltins) {
    EXPECT_EQ(CallNumber(F_RandomSetSeed, {Real(-1)}), 0.0);
    // The seed is read back as unsigned, so -1 returns as 4294967295.
    EXPECT_EQ(CallNumber(F_RandomGetSeed, {}), 4294967295.0);
    // The seed chosen here is not known beforehand, so it can only be compared with what the
    // getter reports.
    const double seed = CallNumber(F_Randomize, {});
    EXPECT_EQ(CallNumber(F_RandomGetSeed, {}), seed);
    EXPECT_EQ(State().index, 0u);
}

} // namespace
