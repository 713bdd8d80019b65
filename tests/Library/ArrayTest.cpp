// The array built-ins where a program cannot reach: ResizeArray, the
// comparator stack and the swap-only sort under hostile comparators, the
// shuffle's draws, CompareArrayContents on cyclic and deep arrays,
// ArrayGetElement, immutable arrays and reference counts.
#include "Library/ArrayBuiltins.h"

#include "../Core/RuntimeTestSupport.h"
#include "Base/Random.h"
#include "Core/Error.h"
#include "Core/Main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

RValue Number(double d) {
    RValue v;
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// The numbers of an array value, NaN for anything else.
std::vector<double> Numbers(const RValue& value) {
    // The caller must pass an array value or one with a null pArray, since the kind of the value
    // itself is not tested. A null record yields an empty vector. NaN compares unequal even to
    // itself, so an element of the wrong kind makes a later EXPECT_EQ on the vector fail.
    std::vector<double> out;
    const ValueArray* array = value.pArray;
    for (int i = 0; array != nullptr && i < array->length; ++i)
        out.push_back(KindInMask(array->items[i].kind, 1u << VALUE_REAL) ? array->items[i].val : NAN);
    return out;
}

// What the comparators below do on their calls.
int g_calls = 0;
// Counted from 1, because Comparator increments g_calls before it compares. The default of -1
// therefore matches no call.
int g_failAt = -1;          // raise on this call
RValue* g_shrink = nullptr; // resize this array to 3 on call 20
RValue* g_nested = nullptr; // sort this array in natural order
RValue* g_inner = nullptr;  // sort this array with Comparator, once
size_t g_depthSeen = 0;     // the deepest comparator stack seen
uint32_t g_noise = 1;       // the inconsistent comparator's state

RValue& ReturnOrder(RValue& result, double order) {
    result.val = order;
    result.kind = VALUE_REAL;
    return result;
}

// a - b, with the side effects configured above.
RValue& Comparator(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    // The count and the depth are taken before the raise, so a call that fails is still recorded.
    // With g_failAt at 1 the first call raises before it has given the sort any order.
    ++g_calls;
    g_depthSeen = std::max(g_depthSeen, SortComparatorStack.size());
    if (g_calls == g_failAt) RaiseRuntimeError("comparator failed");
    if (g_shrink != nullptr && g_calls == 20) ResizeArray(g_shrink->pArray, 3);
    // This sort runs again on each call while g_nested is set. The boolean true selects the
    // natural ascending order, which calls no comparator, so Comparator does not re-enter itself
    // here.
    if (g_nested != nullptr) {
        RValueHolder nestedArgs[2];
        nestedArgs[0] = *g_nested;
        nestedArgs[1].val = 1.0;
        nestedArgs[1].kind = VALUE_BOOL;
        RValueHolder ignored;
        F_ArraySort(ignored, nullptr, nullptr, 2, nestedArgs);
    }
    return ReturnOrder(result, args[0]->val - args[1]->val);
}

// An order that contradicts itself: a pseudo-random sign on every call.
RValue& NoiseComparator(CInstance*, CInstance*, RValue& result, int, RValue**) {
    // Unsigned arithmetic wraps, so the sequence is well defined and repeatable. The remainder is
    // 0, 1 or 2 and becomes -1, 0 or 1: from state 1 the next state is 1103527590, shifted right
    // it is 16838, the remainder is 2 and the order returned is 1.
    g_noise = g_noise * 1103515245u + 12345u;
    return ReturnOrder(result, static_cast<double>((g_noise >> 16) % 3) - 1.0);
}

// Every element sorts before every other one (partitions degrade until the
// sort falls back to its heap sort), or none does.
RValue& AlwaysBefore(CInstance*, CInstance*, RValue& result, int, RValue**) {
    // Swapping the two arguments still gives -1, so a sort that scans until the order turns gets
    // no stop from the comparator and has to check its own bounds.
    return ReturnOrder(result, -1.0);
}
RValue& AlwaysEqual(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return ReturnOrder(result, 0.0);
}

// Fixture for the array tests. It saves the two runtime globals the tests depend on, resets the
// settings that steer Comparator and puts the globals back afterwards, so that a test which
// changes the owner or arms a side effect does not influence the next one.
class ArrayTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_savedCopyOnWrite = ArrayCopyOnWrite;
        m_savedOwner = CurrentArrayOwner;
        ArrayCopyOnWrite = 1;
        g_calls = 0;
        g_failAt = -1;
        g_shrink = nullptr;
        g_nested = nullptr;
        g_depthSeen = 0;
        g_inner = nullptr;
    }
    void TearDown() override {
        // The values are released first, before the globals change back and before EndRuntimeTest
        // closes what BeginRuntimeTest opened.
        m_values.clear();
        ArrayCopyOnWrite = m_savedCopyOnWrite;
        CurrentArrayOwner = m_savedOwner;
        EndRuntimeTest();
    }

    RValue* NumberArray(const std::vector<double>& numbers) {
        RValue* value = Array();
        // Elements are written in ascending order from index 0, so each write extends the array by
        // one slot. An empty list leaves the array as Array() made it.
        for (size_t i = 0; i < numbers.size(); ++i) {
            RValue n = Number(numbers[i]);
            SetArrayElement(value, &n, nullptr, static_cast<int>(i));
        }
        return value;
    }
    // Sorts with a method value of the routine as the comparator.
    void SortWith(RValue* array, ScriptFunction routine) {
        RValueHolder args[2];
        // The holder shares the caller's array record instead of cloning its elements, which is
        // why callers can read the sorted order through their own pointer afterwards.
        args[0] = *array;
        args[1] = *Method(routine, nullptr);
        RValueHolder result;
        F_ArraySort(result, nullptr, nullptr, 2, args);
    }
    // Takes its argument by value, so the caller's vector keeps its order. The input must hold no
    // NaN, because std::sort needs a consistent ordering.
    static std::vector<double> Sorted(std::vector<double> numbers) {
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

private:
    uint8_t m_savedCopyOnWrite = 1;
    VVObjectBase* m_savedOwner = nullptr;
};

// ---------------------------------------------------------------------------
// ResizeArray

TEST_F(ArrayTest, ResizeReleasesDroppedElementsAndZeroFillsNewSlots) {
    RValue* array = Array();
    RValue* text = Str("kept by the test");
    ASSERT_TRUE(SetArrayElement(array, text, nullptr, 0));
    RValue two = Number(2);
    ASSERT_TRUE(SetArrayElement(array, &two, nullptr, 1));
    // One reference belongs to the test's own value and one to slot 0 of the array.
    EXPECT_EQ(text->pString->refCount.load(), 2);

    // Drops the number in slot 1 and keeps the text. The resize to 0 after it releases the text as
    // well, which brings its count back to 1, and leaves no element block.
    ResizeArray(array->pArray, 1);
    EXPECT_EQ(array->pArray->length, 1);
    ResizeArray(array->pArray, 0);
    EXPECT_EQ(array->pArray->length, 0);
    EXPECT_EQ(array->pArray->items, nullptr);
    EXPECT_EQ(text->pString->refCount.load(), 1);

    // Growth, also into a block that still holds released slots.
    const struct {
        int length;
        std::vector<double> expected;
    } cases[] = {{4, {0, 0, 0, 0}}, {2, {0, 0}}, {3, {0, 0, 0}}, {-5, {}}, {1, {0}}};
    // The cases build on each other because they resize the same array: 0 to 4, 2, 3, then -5,
    // which counts as 0, then 1. New slots must be real zeros, as Numbers would report any other
    // kind as NaN.
    for (const auto& c : cases) {
        ResizeArray(array->pArray, c.length);
        EXPECT_EQ(Numbers(*array), c.expected) << c.length;
    }
    // A null array has to be accepted without effect; getting past this call is the whole check.
    ResizeArray(nullptr, 3);
}

// ---------------------------------------------------------------------------
// Sorting

TEST_F(ArrayTest, ComparatorStackHoldsOneRecordPerRunningSort) {
    RValue* outer = NumberArray({3, 1, 2});
    g_nested = NumberArray({9, 7, 8});
    SortWith(outer, Comparator);
    EXPECT_EQ(Numbers(*outer), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(Numbers(*g_nested), (std::vector<double>{7, 8, 9}));
    // The natural-order sort inside pushes nothing; a script-comparator
    // sort inside a comparator would push above.
    EXPECT_EQ(g_depthSeen, 1u);
    EXPECT_TRUE(SortComparatorStack.empty());

    // Comparator also runs in the second half, so the natural-order sort is switched off first.
    // g_depthSeen keeps its 1 and can only rise from there.
    g_nested = nullptr;
    RValue* inner = NumberArray({2, 1});
    struct Nesting {
        static RValue& Compare(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
            // The global is taken and cleared before the nested sort starts, so that sort happens
            // on the first call alone. Its comparator sees two records on the stack, the outer
            // sort's and its own; the call to Comparator at the end sees one again.
            RValue* array = g_inner;
            g_inner = nullptr;
            if (array != nullptr) {
                RValueHolder nestedArgs[2];
                nestedArgs[0] = *array;
                MakeMethodValue(&nestedArgs[1], Comparator, nullptr);
                RValueHolder ignored;
                F_ArraySort(ignored, nullptr, nullptr, 2, nestedArgs);
            }
            return Comparator(self, other, result, argc, args);
        }
    };
    g_inner = inner;
    SortWith(outer, Nesting::Compare);
    EXPECT_EQ(g_depthSeen, 2u);
    EXPECT_EQ(Numbers(*inner), (std::vector<double>{1, 2}));
    EXPECT_TRUE(SortComparatorStack.empty());
}

TEST_F(ArrayTest, ComparatorThatRaisesLeavesAPermutation) {
    std::vector<double> numbers;
    for (int i = 0; i < 500; ++i)
        numbers.push_back((i * 7919) % 500);
    // The failures fall at the very first comparison and at ever later stages of the sort. The
    // sort must make at least 2500 calls on this input, or the last case raises nothing and fails.
    // 7919 and 500 share no factor, so the input holds each of 0 to 499 once and a lost or doubled
    // element shows.
    for (int failAt : {1, 17, 600, 2500}) {
        RValue* array = NumberArray(numbers);
        // SetUp runs once for the whole test, so each pass has to restart the count itself for
        // failAt to mean a call of its own sort.
        g_calls = 0;
        g_failAt = failAt;
        EXPECT_EQ(RaisedBy([&] { SortWith(array, Comparator); }), "comparator failed") << failAt;
        EXPECT_TRUE(SortComparatorStack.empty());
        EXPECT_EQ(Sorted(Numbers(*array)), Sorted(numbers)) << failAt;
    }
}

TEST_F(ArrayTest, InconsistentOrdersStayInsideTheArray) {
    std::vector<double> numbers;
    for (int i = 0; i < 2000; ++i)
        numbers.push_back(i);
    // No particular order can be expected from these comparators, so the check is that the same
    // elements are still there. The input is already ascending and can serve directly as the
    // sorted reference.
    for (ScriptFunction order : {NoiseComparator, AlwaysBefore, AlwaysEqual}) {
        RValue* array = NumberArray(numbers);
        SortWith(array, order);
        EXPECT_EQ(Sorted(Numbers(*array)), numbers);
    }

    // NaN is unordered against everything in the natural order.
    std::vector<double> withNaN;
    // Indexes 0, 3, 6 up to 999 become NaN, 334 in all. The other 666 slots hold distinct falling
    // numbers, starting with 999 at index 1.
    for (int i = 0; i < 1000; ++i)
        withNaN.push_back(i % 3 == 0 ? NAN : static_cast<double>(1000 - i));
    RValue* mixed = NumberArray(withNaN);
    RValueHolder args[2];
    args[0] = *mixed;
    args[1].val = 1.0;
    args[1].kind = VALUE_BOOL;
    RValueHolder result;
    F_ArraySort(result, nullptr, nullptr, 2, args);
    std::vector<double> got = Numbers(*mixed);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](double d) { return std::isnan(d); }), 334);
    // NaN is stripped from both lists before they are compared, since it would upset std::sort and
    // never equal itself. The count above already covers those elements.
    got.erase(std::remove_if(got.begin(), got.end(), [](double d) { return std::isnan(d); }), got.end());
    withNaN.erase(std::remove_if(withNaN.begin(), withNaN.end(), [](double d) { return std::isnan(d); }),
                  withNaN.end());
    EXPECT_EQ(Sorted(got), Sorted(withNaN));
}

TEST_F(ArrayTest, ComparatorThatShortensTheArrayEndsTheSort) {
    std::vector<double> numbers;
    for (int i = 0; i < 100; ++i)
        numbers.push_back(100 - i);
    RValue* array = NumberArray(numbers);
    g_shrink = array;
    SortWith(array, Comparator);
    // The array shrinks inside call 20, so an exact count of 20 shows that the sort asks for no
    // further comparison once the length has changed.
    EXPECT_EQ(g_calls, 20);
    EXPECT_EQ(array->pArray->length, 3);
    EXPECT_TRUE(SortComparatorStack.empty());
}

// ---------------------------------------------------------------------------
// Shuffling

TEST_F(ArrayTest, ShuffleSwapsEightTimesTheCountWithTwoDrawsEach) {
    RValue* array = NumberArray({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    RandomState before;
    SaveRandomState(before);
    RValueHolder args[3];
    args[0] = *array;
    // Offset 7 with length -6 runs backwards over slots 7, 6, 5, 4, 3 and 2.
    args[1] = Number(7);
    args[2] = Number(-6);
    RValueHolder result;
    F_ArrayShuffleExt(result, nullptr, nullptr, 3, args);
    RandomState after;
    SaveRandomState(after);

    // The range's slots are 2 to 7.
    RestoreRandomState(before);
    std::vector<double> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Replays the shuffle from the saved state: 8 times 6 slots gives 48 swaps and 96 draws. Draws
    // of 0 and 5 swap slots 2 and 7; two equal draws leave the array as it is but still use up
    // both numbers.
    for (int s = 0; s < 8 * 6; ++s) {
        const uint32_t i = RandomBelow(6);
        const uint32_t j = RandomBelow(6);
        std::swap(expected[2 + i], expected[2 + j]);
    }
    EXPECT_EQ(Numbers(*array), expected);
    RandomState simulated;
    SaveRandomState(simulated);
    // Equal states show that the built-in drew exactly as many numbers as the replay, which the
    // element order alone would not prove.
    EXPECT_EQ(std::memcmp(&simulated, &after, sizeof(RandomState)), 0);
}

TEST_F(ArrayTest, ShuffledCopyLeavesTheSourceCountAlone) {
    RValue* array = NumberArray({1, 2, 3, 4});
    // Read before args takes its reference. At the end of the test args is still alive and the
    // result is gone, so the one extra reference is the argument's and the shuffle itself has
    // added or dropped none.
    const int32_t count = array->pArray->refCount;
    RValueHolder args[1];
    args[0] = *array;
    {
        RValueHolder result;
        F_ArrayShuffle(result, nullptr, nullptr, 1, args);
        EXPECT_EQ(Sorted(Numbers(result)), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(result.pArray->refCount, 1);
        EXPECT_EQ(result.pArray->writer, CurrentArrayOwner);
    }
    EXPECT_EQ(array->pArray->refCount, count + 1);
}

// ---------------------------------------------------------------------------
// CompareArrayContents

TEST_F(ArrayTest, ContentComparisonOfCyclicAndDeepArrays) {
    // a = [1, a] and b = [1, b]: equal where the pair recurs.
    RValue* a = NumberArray({1});
    RValue* b = NumberArray({1});
    // The array now contains itself. Comparing a with b finds 1 equal to 1, then meets the pair a
    // and b again while it is still being compared; that repeat has to count as equal or the walk
    // would not end.
    SetArrayElement(a, a, nullptr, 1);
    SetArrayElement(b, b, nullptr, 1);
    EXPECT_EQ(CompareArrayContents(a->pArray, b->pArray), 0);
    RValue* c = NumberArray({2});
    SetArrayElement(c, c, nullptr, 1);
    // The first elements, 1 and 2, already differ, so the recurring pair cannot hide the
    // difference.
    EXPECT_NE(CompareArrayContents(a->pArray, c->pArray), 0);

    // 100,000 levels of nesting, compared without native recursion.
    RValue* deepA = Array();
    RValue* deepB = Array();
    for (RValue* root : {deepA, deepB}) {
        RValueHolder level;
        // level refers to the innermost array so far. Each pass stores a new array in its slot 0
        // and steps down into it, while the parent stays alive through the chain that starts at
        // root.
        level = *root;
        for (int i = 0; i < 100000; ++i) {
            RValueHolder next;
            next.kind = VALUE_ARRAY;
            next.pArray = CreateArray();
            SetArrayElement(&level, &next, nullptr, 0);
            level.AssignFrom(next);
        }
        // The leaf sits in the innermost array, so the two chains can be found equal only by
        // walking all the way down.
        RValue leaf = Number(5);
        SetArrayElement(&level, &leaf, nullptr, 0);
    }
    EXPECT_EQ(CompareArrayContents(deepA->pArray, deepB->pArray), 0);

    // An array value without a record is an empty array.
    RValue* withEmpty = NumberArray({1});
    RValue noRecord;
    noRecord.v64 = 0;
    noRecord.kind = VALUE_ARRAY;
    SetArrayElement(withEmpty, &noRecord, nullptr, 1);
    RValue* withNone = NumberArray({1});
    SetArrayElement(withNone, Array(), nullptr, 1);
    EXPECT_EQ(CompareArrayContents(withEmpty->pArray, withNone->pArray), 0);
    EXPECT_EQ(CompareArrayContents(nullptr, Array()->pArray), 0);
}

// ---------------------------------------------------------------------------
// ArrayGetElement and the owner form

TEST_F(ArrayTest, ArrayGetElementFollowsPointersAndReportsTheRange) {
    RValue* array = NumberArray({10, 20, 30});
    // The pointer value holds the address of the RValue, not of the array record inside it, and
    // ArrayGetElement has to follow it to reach the elements.
    RValue* pointer = Ptr(reinterpret_cast<uintptr_t>(array));
    RValueHolder result;
    ArrayGetElement(result, pointer, 1, false);
    EXPECT_EQ(result.val, 20);
    // A value that is no array gives undefined without raising, unlike an index outside the range,
    // which raises.
    ArrayGetElement(result, Str("no array"), 1, false);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(RaisedBy([&] { ArrayGetElement(result, array, 5, false); }),
              "array_get :: Index [5] out of range [3]");
    // With the last argument true the result is the address of the slot inside items, not a copy
    // of the 30 stored there.
    ArrayGetElement(result, array, 2, true);
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(result.ptr, &array->pArray->items[2]);
}

TEST_F(ArrayTest, SetOwnerTakesTheWholeSixtyFourBitValue) {
    RValueHolder args[1];
    // The number needs 41 bits; cut to 32 it would become 0x456789A0 and the comparison would
    // fail. It is no real object and serves purely as a value to compare, and TearDown restores
    // the previous owner.
    args[0] = *Int64(0x123456789A0);
    RValueHolder result;
    F_ArraySetOwner(result, nullptr, nullptr, 1, args);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CurrentArrayOwner), uintptr_t(0x123456789A0));
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNSET));
}

// ---------------------------------------------------------------------------
// Immutable arrays

TEST_F(ArrayTest, InPlaceBuiltinsRejectImmutableArrays) {
    // inPlace marks the routines that change their argument and must refuse an immutable one. The
    // others have to accept it and leave it unmodified.
    struct Row {
        const char* name;
        BuiltinRoutine routine;
        bool inPlace;
    };
    const Row rows[] = {
        {"array_push", F_ArrayPush, true},
        {"array_pop", F_ArrayPop, true},
        {"array_shift", F_ArrayShift, true},
        {"array_resize", F_ArrayResize, true},
        {"array_sort", F_ArraySort, true},
        {"array_shuffle_ext", F_ArrayShuffleExt, true},
        {"array_reverse_ext", F_ArrayReverseExt, true},
        {"array_unique_ext", F_ArrayUniqueExt, true},
        {"array_shuffle", F_ArrayShuffle, false},
        {"array_reverse", F_ArrayReverse, false},
        {"array_unique", F_ArrayUnique, false},
        {"array_first", F_ArrayFirst, false},
    };
    for (const Row& row : rows) {
        // Each routine gets a fresh array in descending order, so a sort, reversal or removal that
        // slipped through would show in the final check. The flag is set after the elements are
        // written.
        RValue* array = NumberArray({2, 1});
        array->pArray->flags |= ValueArray::kImmutable;
        BuiltinFunctionEntry entry = {row.name, row.routine, -1};
        // The entry carries the name the expected message starts with, and the scope stays in
        // force until the end of the pass, so it covers the call below.
        BuiltinEntryScope scope(&entry);
        RValueHolder args[2];
        args[0] = *array;
        args[1].val = 1.0;
        args[1].kind = VALUE_BOOL;
        RValueHolder result;
        // RaisedBy gives an empty string when nothing was raised, which is what the rows that are
        // not in place expect.
        const std::string raised = RaisedBy([&] { row.routine(result, nullptr, nullptr, 2, args); });
        EXPECT_EQ(raised,
                  row.inPlace ? std::string(row.name) + " :: argument 0 cannot be an immutable array" : "")
            << row.name;
        EXPECT_EQ(Numbers(*array), (std::vector<double>{2, 1})) << row.name;
    }
}

// ---------------------------------------------------------------------------
// Errors that return (after the unhandled-exception handler has run)

TEST_F(ArrayTest, FallbacksWhenErrorsReturn) {
    // Where errors cannot return to the caller, there are no fallback results to look at.
    if (!kErrorsCanReturn) GTEST_SKIP();
    ErrorsReturn errorsReturn;
    RValue* empty = Array();
    RValueHolder args[2];
    args[0] = *empty;
    args[1] = *Method(Comparator, nullptr);

    RValueHolder mapped;
    // An argument count of 1 hides the method in args[1], so the map has no callback and falls
    // back to an empty array.
    F_ArrayMap(mapped, nullptr, nullptr, 1, args);
    EXPECT_EQ(mapped.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(mapped.pArray->length, 0);

    RValueHolder reduced;
    // Two arguments mean an empty array and no initial value, so there is nothing to return: the
    // result is unset and the callback is not called.
    F_ArrayReduce(reduced, nullptr, nullptr, 2, args);
    EXPECT_EQ(reduced.kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(g_calls, 0);

    RValueHolder joined;
    // A number takes the place of the second array, and the join falls back to an empty array.
    args[1] = Number(3);
    F_ArrayConcat(joined, nullptr, nullptr, 2, args);
    EXPECT_EQ(joined.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(joined.pArray->length, 0);
    // Read once after all three calls, so it shows that an error is left pending, not which call
    // left it.
    EXPECT_EQ(g_PendingRuntimeError, 1);
}

} // namespace
