// Every call shape of a plain library export receives its numbers and texts
// in their places: each probe below is a real function of one signature,
// which records what it received.
#include "Extensions/NativeCalls.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

// Calls generated probe functions through CallNativeExport and compares what arrived with what was
// sent. CheckShape handles one combination of result type, argument count and text mask: it clears
// the global g_received, makes the call, and then reads back what the probe recorded there.
// CheckCount, CheckMixed and CheckNumbers expand at compile time into one CheckShape per
// combination, because each shape needs a function with its own signature. The last test passes
// shapes that must be refused, with a target that fails the test if it runs.
struct Received {
    double numbers[kNativeMaxArguments];
    const char* texts[kNativeMaxArguments];
    int count;
};
Received g_received;

template <uint32_t Mask, int I>
using Argument = std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>;

template <uint32_t Mask, int I>
void Record(Argument<Mask, I> value) {
    if constexpr (((Mask >> I) & 1u) != 0)
        g_received.texts[I] = value;
    else
        g_received.numbers[I] = value;
}

const char* const kTextResult = "text result";

template <bool TextResult, uint32_t Mask, int... I>
auto ProbeFor(std::integer_sequence<int, I...>) {
    using Result = std::conditional_t<TextResult, const char*, double>;
    // The unary plus turns the captureless lambda into a plain function pointer, which CheckShape
    // can cast to an address; the lambda object itself could not be cast.
    return +[](Argument<Mask, I>... values) -> Result {
        (Record<Mask, I>(values), ...);
        // With no arguments this stores the 0 that was already there, so for that shape the
        // returned value is what shows that the probe ran.
        g_received.count = sizeof...(I);
        if constexpr (TextResult)
            return kTextResult;
        else
            return 42.5 + sizeof...(I);
    };
}

template <bool TextResult, int Count, uint32_t Mask>
void CheckShape() {
    g_received = Received{};
    double numbers[kNativeMaxArguments] = {};
    std::string storage[kNativeMaxArguments];
    const char* texts[kNativeMaxArguments] = {};
    for (int i = 0; i < Count; ++i) {
        // Both arrays are filled for every index, whatever the mask says, and the values differ
        // (1.25, 2.5, 3.75), so a swapped argument shows up.
        numbers[i] = 1.25 * (i + 1);
        storage[i] = "arg" + std::to_string(i);
        texts[i] = storage[i].c_str();
    }
    auto probe = ProbeFor<TextResult, Mask>(std::make_integer_sequence<int, Count>{});
    NativeResult result;
    ASSERT_TRUE(
        CallNativeExport(reinterpret_cast<void*>(probe), Count, Mask, TextResult, numbers, texts, &result));
    const std::string shape =
        std::to_string(Count) + "/" + std::to_string(Mask) + (TextResult ? "/text" : "/real");
    EXPECT_EQ(g_received.count, Count) << shape;
    for (int i = 0; i < Count; ++i) {
        // Texts are compared by address, so the call has to hand over the very pointer it was
        // given.
        if (((Mask >> i) & 1u) != 0)
            EXPECT_EQ(g_received.texts[i], texts[i]) << shape << " argument " << i;
        else
            EXPECT_EQ(g_received.numbers[i], numbers[i]) << shape << " argument " << i;
    }
    if (TextResult)
        EXPECT_EQ(result.text, kTextResult) << shape;
    else
        EXPECT_EQ(result.number, 42.5 + Count) << shape;
}

template <bool TextResult, int Count, uint32_t... Masks>
void CheckCount(std::integer_sequence<uint32_t, Masks...>) {
    (CheckShape<TextResult, Count, Masks>(), ...);
}

// A count of 3 gives the masks 0 to 7; counts 0 to 4 together give 31 shapes.
template <bool TextResult, int... Counts>
void CheckMixed(std::integer_sequence<int, Counts...>) {
    (CheckCount<TextResult, Counts>(std::make_integer_sequence<uint32_t, (1u << Counts)>{}), ...);
}

// Offset 0 becomes 5 arguments, the first count beyond the mixed shapes, and mask 0 makes them all
// numbers.
template <bool TextResult, int... Offsets>
void CheckNumbers(std::integer_sequence<int, Offsets...>) {
    (CheckShape<TextResult, Offsets + kNativeMaxMixedArguments + 1, 0u>(), ...);
}

double NeverCalled(double) {
    ADD_FAILURE() << "a refused shape was called";
    return 0;
}

} // namespace

TEST(NativeCallsTest, EveryMixedShapeUpToFourArgumentsPlacesItsArguments) {
    CheckMixed<false>(std::make_integer_sequence<int, kNativeMaxMixedArguments + 1>{});
    CheckMixed<true>(std::make_integer_sequence<int, kNativeMaxMixedArguments + 1>{});
}

TEST(NativeCallsTest, FiveToSixteenNumbersPlaceEveryNumber) {
    CheckNumbers<false>(std::make_integer_sequence<int, kNativeMaxArguments - kNativeMaxMixedArguments>{});
    CheckNumbers<true>(std::make_integer_sequence<int, kNativeMaxArguments - kNativeMaxMixedArguments>{});
}

TEST(NativeCallsTest, ShapesThatDoNotExistCallNothing) {
    double numbers[kNativeMaxArguments + 1] = {};
    const char* texts[kNativeMaxArguments + 1] = {};
    NativeResult result;
    void* address = reinterpret_cast<void*>(&NeverCalled);
    EXPECT_FALSE(CallNativeExport(address, 17, 0, false, numbers, texts, &result));
    // A text among five arguments is refused, and so is the next shape, whose mask marks argument
    // 3 of a call that has only two.
    EXPECT_FALSE(CallNativeExport(address, 5, 1u << 2, false, numbers, texts, &result));
    EXPECT_FALSE(CallNativeExport(address, 2, 1u << 3, false, numbers, texts, &result));
    EXPECT_FALSE(CallNativeExport(address, -1, 0, false, numbers, texts, &result));
}
