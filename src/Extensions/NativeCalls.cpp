/*
 * Calls an export whose address is known only at run time by casting it to a function pointer type
 * that matches its argument count, text mask and result kind. Templates generate one caller per
 * shape, and four tables built at compile time hold the callers' addresses. CallNativeExport
 * checks the shape, computes a table index and calls through that entry, which spreads the two
 * argument arrays into real parameters. The tables are constant, so calls share no state here.
 */
#include "Extensions/NativeCalls.h"

#include <array>
#include <type_traits>
#include <utility>

namespace {

using ShapeCall = void (*)(void* address, const double* numbers, const char* const* texts,
                           NativeResult* result);

template <uint32_t Mask, int I>
using ArgumentType = std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>;

template <uint32_t Mask, int I>
ArgumentType<Mask, I> Argument(const double* numbers, const char* const* texts) {
    if constexpr (((Mask >> I) & 1u) != 0)
        return texts[I];
    else
        return numbers[I];
}

template <bool TextResult, uint32_t Mask, int... I>
void CallShape(void* address, const double* numbers, const char* const* texts, NativeResult* result,
               std::integer_sequence<int, I...>) {
    // Only the member for the chosen result kind is written; the other keeps what the caller put
    // there.
    if constexpr (TextResult) {
        using Function = const char* (*)(ArgumentType<Mask, I>...);
        result->text = reinterpret_cast<Function>(address)(Argument<Mask, I>(numbers, texts)...);
    } else {
        using Function = double (*)(ArgumentType<Mask, I>...);
        result->number = reinterpret_cast<Function>(address)(Argument<Mask, I>(numbers, texts)...);
    }
}

template <bool TextResult, int Count, uint32_t Mask>
void Shape(void* address, const double* numbers, const char* const* texts, NativeResult* result) {
    CallShape<TextResult, Mask>(address, numbers, texts, result, std::make_integer_sequence<int, Count>{});
}

// Shapes of 0 to 4 mixed arguments, at (1 << count) - 1 + mask: 31 per
// result kind.
constexpr int kMixedShapes = (1 << (kNativeMaxMixedArguments + 1)) - 1;

// Count 2 has masks 0 to 3 and fills slots 3 to 6, directly after count 1's slots 1 and 2.
template <bool TextResult, int Count, uint32_t... Masks>
constexpr void FillCount(std::array<ShapeCall, kMixedShapes>& table,
                         std::integer_sequence<uint32_t, Masks...>) {
    ((table[(1 << Count) - 1 + Masks] = &Shape<TextResult, Count, Masks>), ...);
}

template <bool TextResult, int... Counts>
constexpr std::array<ShapeCall, kMixedShapes> MixedTable(std::integer_sequence<int, Counts...>) {
    std::array<ShapeCall, kMixedShapes> table{};
    (FillCount<TextResult, Counts>(table, std::make_integer_sequence<uint32_t, (1u << Counts)>{}), ...);
    return table;
}

// Number-only shapes of 5 to 16 arguments, at count - 5.
constexpr int kNumberShapes = kNativeMaxArguments - kNativeMaxMixedArguments;

template <bool TextResult, int... Offsets>
constexpr std::array<ShapeCall, kNumberShapes> NumberTable(std::integer_sequence<int, Offsets...>) {
    return {&Shape<TextResult, Offsets + kNativeMaxMixedArguments + 1, 0u>...};
}

constexpr auto kMixedReal =
    MixedTable<false>(std::make_integer_sequence<int, kNativeMaxMixedArguments + 1>{});
constexpr auto kMixedText = MixedTable<true>(std::make_integer_sequence<int, kNativeMaxMixedArguments + 1>{});
constexpr auto kNumberReal = NumberTable<false>(std::make_integer_sequence<int, kNumberShapes>{});
constexpr auto kNumberText = NumberTable<true>(std::make_integer_sequence<int, kNumberShapes>{});

} // namespace

bool CallNativeExport(void* address, int32_t count, uint32_t textMask, bool textResult, const double* numbers,
                      const char* const* texts, NativeResult* result) {
    // This must precede the shifts below, since shifting by a negative count is undefined.
    if (count < 0 || count > kNativeMaxArguments) return false;
    ShapeCall call;
    if (count <= kNativeMaxMixedArguments) {
        // A text bit at or above count would reach another count's slots: count 1 with mask 2
        // gives index 3, the first shape of two arguments.
        if ((textMask >> count) != 0) return false;
        const int index = (1 << count) - 1 + static_cast<int>(textMask);
        call = textResult ? kMixedText[index] : kMixedReal[index];
    } else {
        if (textMask != 0) return false;
        // Five arguments give index 0 and sixteen give 11, the last slot.
        const int index = count - kNativeMaxMixedArguments - 1;
        call = textResult ? kNumberText[index] : kNumberReal[index];
    }
    call(address, numbers, texts, result);
    return true;
}
