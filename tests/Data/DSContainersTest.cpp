// The list, stack, queue and priority containers: growth, search, removal,
// sort and shuffle; nested-structure marks and their destruction; the
// collector proxy; the teardown of every structure.
#include "DSContainersTestSupport.h"

#include "Base/Random.h"
#include "Core/Operators.h"
#include "Data/DSGrid.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ds_test;

// Adds readers that check the kind before they use a value, and record a test failure instead of
// crashing on a null item. The structures, values and table helpers come from the base fixture.
class DsContainersTest : public DsFixture {
protected:
    // The mask strips the nested-structure mark bits, so a marked index also reads as a plain
    // number. A null yields -999 after the failure is recorded, which lets the rest of the test
    // run on.
    static double Number(const RValue* value) {
        EXPECT_NE(value, nullptr);
        if (value == nullptr) return -999;
        EXPECT_EQ(value->kind & KIND_MASK, static_cast<uint32_t>(VALUE_REAL));
        return value->val;
    }
    // A value of another kind gives "?" without a failure of its own. The comparison in the
    // calling test then fails and shows it.
    static std::string Text(const RValue* value) {
        EXPECT_NE(value, nullptr);
        return value != nullptr && (value->kind & KIND_MASK) == VALUE_STRING ? RValueGetCString(value) : "?";
    }
    // Reads val without looking at the kind, so it suits only lists filled with reals.
    static std::vector<double> Numbers(const CDS_List& list) {
        std::vector<double> out;
        for (int32_t i = 0; i < list.GetCount(); ++i)
            out.push_back(list.GetItem(i)->val);
        return out;
    }
    void Fill(CDS_List& list, std::initializer_list<double> numbers) {
        for (double n : numbers)
            list.Add(Real(n));
    }
};

// ---------------------------------------------------------------------------
// CDS_List.

TEST_F(DsContainersTest, NewListIsEmptyAndInert) {
    CDS_List list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.FindIndex(Real(0)), -1);
    EXPECT_EQ(list.GetItem(0), nullptr);
    // The generator's whole state is saved before and after, so even one draw whose result went
    // unused would show up.
    RandomState before;
    SaveRandomState(before);
    list.Sort(true);
    list.Shuffle();
    RandomState after;
    SaveRandomState(after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "an empty shuffle draws nothing";
    // None of the calls above, the sort and shuffle included, may allocate the array.
    EXPECT_EQ(list.m_items, nullptr);
}

TEST_F(DsContainersTest, InsertSetDeleteAndReplace) {
    CDS_List list;
    Fill(list, {10, 20});
    list.Insert(2, Real(30)); // index == count appends
    // The count is 3 here, so 4 would leave a hole. Insert ignores such an index, whereas Set
    // further down fills the gap.
    list.Insert(4, Real(99)); // count + 1: nothing
    list.Insert(-1, Real(99));
    list.Insert(0, Real(5));
    EXPECT_EQ(Numbers(list), (std::vector<double>{5, 10, 20, 30}));

    list.Delete(3); // the last index
    EXPECT_EQ(list.GetCount(), 3);
    // Index 3 now lies past the count, so the slot is read straight from the array. It must have
    // been reset to the number 0, since slots past the count are expected to read that way.
    EXPECT_EQ(list.m_items[3].kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(list.m_items[3].val, 0.0);
    list.Delete(0);
    // Indices outside the list are ignored by Delete, while Replace and a negative Set raise an
    // error.
    list.Delete(7);
    list.Delete(-1);
    EXPECT_EQ(Numbers(list), (std::vector<double>{10, 20}));

    RValueHolder previous;
    // The third argument receives the value that is overwritten, here the 20 at index 1.
    list.Set(1, Str("b"), &previous);
    EXPECT_EQ(Number(&previous), 20);
    // Setting index 5 in a list of two raises the count to 6. Slots 2 to 4 were never written and
    // become part of the list as zeros.
    list.Set(5, Str("f"));
    EXPECT_EQ(list.GetCount(), 6);
    for (int32_t i = 2; i < 5; ++i)
        EXPECT_EQ(Number(list.GetItem(i)), 0) << "slot " << i << " reads as the number 0";
    EXPECT_EQ(Text(list.GetItem(5)), "f");

    list.Replace(0, Str("a"));
    EXPECT_EQ(Text(list.GetItem(0)), "a");
    // The count is 6, so 6 is the first index past the end. Replace never extends the list, unlike
    // Set.
    EXPECT_EQ(RaisedBy([&] { list.Replace(6, Real(1)); }),
              "ds_list_replace :: Trying to access an out-of-bounds index [| 6]");
    EXPECT_EQ(RaisedBy([&] { list.Replace(-1, Real(1)); }),
              "ds_list_replace :: Trying to access an out-of-bounds index [| -1]");
    EXPECT_EQ(RaisedBy([&] { list.Set(-3, Real(1)); }), "DS_LIST index is negative (-3)\n");
    EXPECT_EQ(list.GetCount(), 6) << "failed calls change nothing";
}

TEST_F(DsContainersTest, AValueFromTheListItselfSurvivesGrowth) {
    CDS_List list;
    list.Add(Str("first"));
    for (int i = 0; i < 15; ++i)
        list.Add(Real(i));
    // One string and fifteen numbers fill the array exactly, so the next Add has to grow it.
    ASSERT_EQ(list.m_capacity, 16);
    list.Add(list.GetItem(0)); // reallocates while reading its own slot
    // Here the source pointer lies inside the range that the insertion shifts. The value must be
    // secured before the items move, or the pointer would read a neighbour.
    list.Insert(0, list.GetItem(16));
    list.Insert(1, list.GetItem(0));
    // Capacity is 32 after the growth above, so index 40 forces another reallocation while the
    // argument still points into the old array.
    list.Set(40, list.GetItem(1));
    // The two insertions moved the original from 0 to 2 and the appended copy from 16 to 18. The
    // numbers 0 to 14 therefore sit at 3 to 17, which puts 14 at index 17.
    for (int32_t index : {0, 1, 2, 18, 40})
        EXPECT_EQ(Text(list.GetItem(index)), "first") << index;
    EXPECT_EQ(Number(list.GetItem(17)), 14);
}

TEST_F(DsContainersTest, GrowthRules) {
    // Add: count + max(16, capacity / 8); reached through Set, which grows to
    // count + 16, followed by Adds up to the capacity.
    const struct {
        int32_t capacity;
        int32_t grown;
    } adds[] = {{112, 128}, {256, 288}, {130, 146}};
    for (const auto& row : adds) {
        CDS_List list;
        // Setting index capacity - 17 gives a count of capacity - 16, and Set then grows to count
        // + 16. For 112 that is index 95, count 96, capacity 112.
        list.Set(row.capacity - 17, Real(1));
        ASSERT_EQ(list.m_capacity, row.capacity);
        while (list.GetCount() < row.capacity)
            list.Add(Real(2));
        EXPECT_EQ(list.m_capacity, row.capacity);
        // The list is full, so this Add grows it. 112 / 8 is 14, so the minimum of 16 applies and
        // gives 128; 256 / 8 is 32 and gives 288; 130 / 8 is 16 and gives 146.
        list.Add(Real(3));
        EXPECT_EQ(list.m_capacity, row.grown) << row.capacity;
        EXPECT_EQ(Number(list.GetItem(row.capacity)), 3);
    }
    CDS_List empty;
    empty.Add(Real(1));
    EXPECT_EQ(empty.m_capacity, 16);

    CDS_List list;
    list.Set(15, Real(1)); // count 16 >= capacity 0: 32
    EXPECT_EQ(list.m_capacity, 32);
    list.Set(30, Real(1)); // count 31 fits
    EXPECT_EQ(list.m_capacity, 32);
    // Set grows as soon as the count reaches the capacity, even though index 31 would still fit in
    // 32 slots. Add and Insert wait until the array is full.
    list.Set(31, Real(1)); // count 32 >= 32: 48
    EXPECT_EQ(list.m_capacity, 48);
    while (list.GetCount() < 48)
        list.Insert(0, Real(0));
    EXPECT_EQ(list.m_capacity, 48);
    // The 49th item no longer fits, so the capacity becomes 48 + 16.
    list.Insert(0, Real(0));
    EXPECT_EQ(list.m_capacity, 64);
}

// The array beneath a list grows by doubling while the capacity keeps the
// growth rule; after a copy or a read the array is exactly the capacity
// again. Every slot past the count reads as 0 and the items stay intact.
TEST_F(DsContainersTest, CapacityKeepsTheRuleWhileTheArrayDoubles) {
    // Works only for lists in which item i holds the number i. An item lost, doubled or shifted by
    // a reallocation then shows at its own index.
    auto expectSound = [](const CDS_List& list, const char* where) {
        EXPECT_GE(list.m_reserved, list.m_capacity) << where;
        for (int32_t i = list.GetCount(); i < list.m_capacity; ++i) {
            ASSERT_EQ(list.m_items[i].kind, VALUE_REAL) << where << " " << i;
            ASSERT_EQ(list.m_items[i].val, 0.0) << where << " " << i;
        }
        for (int32_t i = 0; i < list.GetCount(); ++i)
            ASSERT_EQ(list.m_items[i].val, i) << where << " " << i;
    };
    CDS_List list;
    int32_t capacity = 0;
    for (int i = 0; i < 1000; ++i) {
        // A model of the Add rule, run beside the list. It steps 16, 32 and so on to 128, then
        // 144, 162 and 182 as the eighth overtakes 16, and ends at 1045 for 1000 items.
        if (i >= capacity) capacity = i + (capacity / 8 > 16 ? capacity / 8 : 16);
        list.Add(Real(i));
        ASSERT_EQ(list.m_capacity, capacity) << i;
    }
    expectSound(list, "added");

    char* text = nullptr;
    // Write hands back a text buffer that the caller must release. It is freed right after Read,
    // so the list that was read cannot depend on it.
    list.Write(&text);
    CDS_List read;
    ASSERT_TRUE(read.Read(text, false));
    MEMORY_FREE(text);
    EXPECT_EQ(read.m_capacity, 1000);
    read.Add(Real(1000));
    // The capacity was exactly the 1000 items read, so the next Add grows it by an eighth, which
    // is 125.
    EXPECT_EQ(read.m_capacity, 1000 + 125);
    expectSound(read, "read");

    CDS_List copy;
    copy.Copy(&list);
    EXPECT_EQ(copy.m_capacity, list.m_capacity);
    // Three more items than the copied capacity of 1045, so the insertions cross the limit once.
    const int32_t inserted = copy.m_capacity + 3;
    for (int32_t i = copy.GetCount(); i < inserted; ++i)
        copy.Insert(i, Real(i));
    // Insert grows by 16 even at this size, giving 1061. Add would have taken the eighth, 130.
    EXPECT_EQ(copy.m_capacity, list.m_capacity + 16);
    expectSound(copy, "copied");
    // Index 1066 makes the count 1067, which is 1045 + 16 + 6. The slots from 1048 to 1065 lie
    // between the last inserted item and the new one and must read as 0.
    copy.Set(copy.m_capacity + 5, Real(7));
    EXPECT_EQ(copy.GetCount(), list.m_capacity + 16 + 6);
    for (int32_t i = list.m_capacity + 3; i < copy.GetCount() - 1; ++i)
        EXPECT_EQ(copy.GetItem(i)->val, 0.0) << i;

    const int32_t before = list.m_capacity;
    list.Clear();
    // Clear keeps the list's capacity, so the 1000 items added next fit without any growth. Stack,
    // queue and priority drop theirs to 0.
    EXPECT_EQ(list.m_capacity, before);
    for (int i = 0; i < 1000; ++i)
        list.Add(Real(i));
    EXPECT_EQ(list.m_capacity, before);
    expectSound(list, "refilled");
}

TEST_F(DsContainersTest, FindIndexUsesThePrecision) {
    // The two equal numbers at 1 and 2 show that the lowest index is returned. The string "7"
    // behind the int64 7 gives a numeric probe a second candidate of another kind.
    CDS_List list;
    list.Add(Str("x"));
    list.Add(Real(1.0));
    list.Add(Real(1.0));
    list.Add(Int64(7));
    list.Add(Str("7"));
    const struct {
        const char* label;
        RValue* probe;
        int32_t found;
    } rows[] = {
        {"first of two equal", Real(1.0), 1},   {"within precision", Real(1.000000001), 1},
        {"outside precision", Real(1.001), -1}, {"int32 against number", Int32(1), 1},
        {"number against int64", Real(7), 3},   {"string", Str("x"), 0},
        {"absent string", Str("y"), -1},        {"undefined", Undefined(), -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(list.FindIndex(row.probe), row.found) << row.label;
}

TEST_F(DsContainersTest, SortInBothDirections) {
    CDS_List numbers;
    Fill(numbers, {3, -1, 2.5, 10, 0, 2.5});
    numbers.Sort(true);
    EXPECT_EQ(Numbers(numbers), (std::vector<double>{-1, 0, 2.5, 2.5, 3, 10}));
    numbers.Sort(false);
    EXPECT_EQ(Numbers(numbers), (std::vector<double>{10, 3, 2.5, 2.5, 0, -1}));

    CDS_List words;
    for (const char* text : {"pear", "apple", "fig", "banana"})
        words.Add(Str(text));
    // Drops the fixture's own references. The strings must survive the sort through the references
    // held by the list alone.
    m_values.clear(); // the list holds the only references now
    words.Sort(true);
    std::vector<std::string> sorted;
    for (int32_t i = 0; i < words.GetCount(); ++i)
        sorted.push_back(Text(words.GetItem(i)));
    EXPECT_EQ(sorted, (std::vector<std::string>{"apple", "banana", "fig", "pear"}));

    // Mixed kinds: the comparison decides; the sort stays inside the list
    // whatever it answers.
    CDS_List mixed;
    mixed.Add(Str("b"));
    mixed.Add(Real(2));
    mixed.Add(Undefined());
    mixed.Add(Str("a"));
    mixed.Add(Real(1));
    mixed.Add(Array());
    mixed.Sort(true);
    // The order of mixed kinds is left open. Only the count and the number of strings are checked,
    // so an item lost or duplicated among the strings would show.
    EXPECT_EQ(mixed.GetCount(), 6);
    int strings = 0;
    for (int32_t i = 0; i < mixed.GetCount(); ++i)
        strings += (mixed.GetItem(i)->kind & KIND_MASK) == VALUE_STRING;
    EXPECT_EQ(strings, 2);
}

TEST_F(DsContainersTest, ShuffleSwapsCountTimesEightDrawnPairs) {
    CDS_List list;
    Fill(list, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // A fixed seed makes the run repeatable. The state saved after it lets the same draws be
    // replayed below.
    SeedRandom(1234);
    RandomState start;
    SaveRandomState(start);
    list.Shuffle();
    RandomState end;
    SaveRandomState(end);

    RestoreRandomState(start);
    std::vector<double> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Ten items times eight gives 80 swaps. Each draws i first and then j, and changing the order
    // or number of draws would alter the results of every seeded shuffle.
    for (int n = 0; n < 80; ++n) {
        const uint32_t i = RandomBelow(10);
        const uint32_t j = RandomBelow(10);
        std::swap(expected[i], expected[j]);
    }
    RandomState replayed;
    SaveRandomState(replayed);
    EXPECT_EQ(Numbers(list), expected);
    EXPECT_EQ(std::memcmp(&end, &replayed, sizeof end), 0) << "exactly count x 8 x 2 draws";
}

TEST_F(DsContainersTest, CopyTakesCapacityZeroSlotsAndMarks) {
    CDS_List source;
    source.Add(Str("s"));
    source.Add(Marked(4, DS_MARK_MAP));
    CDS_List copy;
    // The target starts with 23 items and a larger array than the source, so the copy has to
    // release old strings and also shrink.
    Fill(copy, {1, 2, 3});
    for (int i = 0; i < 20; ++i)
        copy.Add(Str("old"));
    copy.Copy(&source);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy.m_capacity, source.m_capacity);
    EXPECT_EQ(Text(copy.GetItem(0)), "s");
    EXPECT_EQ(copy.GetItem(1)->kind, DS_MARK_MAP | VALUE_REAL) << "marks travel with the copy";
    // Slot 5 held an old string before the copy. It lies past the new count of 2 and must read as
    // the number 0.
    EXPECT_EQ(copy.m_items[5].kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(copy.m_proxy, nullptr) << "no proxy when the source has none";

    // Copying from null empties the list.
    copy.Copy(nullptr); // map 4 does not exist: the clear skips the mark
    EXPECT_EQ(copy.GetCount(), 0);
}

// ---------------------------------------------------------------------------
// CDS_Stack, CDS_Queue.

TEST_F(DsContainersTest, StackPushPopTopAndGrowth) {
    CDS_Stack stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Top(), nullptr);
    // The seventeenth push is the first that does not fit in 16 slots and takes the capacity to
    // 32.
    for (int i = 0; i < 17; ++i)
        stack.Push(Real(i));
    EXPECT_EQ(stack.m_capacity, 32);
    EXPECT_EQ(Number(stack.Top()), 16);
    // The pointer leads into the stack's own array, not to a copy. It is good only until the next
    // push writes that slot.
    RValue* popped = stack.Pop();
    EXPECT_EQ(Number(popped), 16) << "the popped slot keeps its value";
    EXPECT_EQ(stack.GetCount(), 16);
    stack.Push(Str("s"));
    EXPECT_EQ(Text(stack.Top()), "s");

    CDS_Stack copy;
    copy.Copy(&stack);
    EXPECT_EQ(copy.GetCount(), 17);
    // Popping from the copy leaves the source alone, and clearing the source next leaves the copy
    // alone. The copy still shows 15 on top at the end.
    EXPECT_EQ(Text(copy.Pop()), "s");
    stack.Clear();
    EXPECT_TRUE(stack.Empty());
    EXPECT_EQ(stack.m_capacity, 0);
    EXPECT_EQ(stack.m_items, nullptr);
    EXPECT_EQ(Number(copy.Top()), 15);
}

TEST_F(DsContainersTest, APoppedArrayStaysValidUntilItsSlotIsReused) {
    CDS_Stack stack;
    stack.Push(Array());
    m_values.clear(); // the stack holds the only reference
    RValue* popped = stack.Pop();
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(popped->kind, static_cast<uint32_t>(VALUE_ARRAY));
    // The collection runs while the array is held only by a slot above the count, so a popped
    // value must still keep its reference.
    GCCollectAll();
    stack.Push(Real(1)); // releases the popped array
    EXPECT_EQ(Number(stack.Top()), 1);
    stack.Push(Array());
    m_values.clear();
    stack.Pop();
    GCCollectAll();
    // The popped array still sits in its slot when Clear runs, although the count is already 0.
    stack.Clear();
}

TEST_F(DsContainersTest, QueueCompactsWhenMostItemsLieBeforeTheHead) {
    CDS_Queue queue;
    EXPECT_EQ(queue.Dequeue(), nullptr);
    EXPECT_EQ(queue.Head(), nullptr);
    EXPECT_EQ(queue.Tail(), nullptr);
    // Forty items need three steps of 16, which gives the capacity of 48.
    for (int i = 0; i < 40; ++i)
        queue.Enqueue(Real(i));
    EXPECT_EQ(queue.m_capacity, 48);
    EXPECT_EQ(Number(queue.Head()), 0);
    EXPECT_EQ(Number(queue.Tail()), 39);
    // After 20 removals, 20 items lie before the head and 20 remain. Equal halves do not trigger
    // the move.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Number(queue.Dequeue()), i);
        EXPECT_EQ(queue.m_head, i + 1) << "no compaction before head 21";
    }
    // Now 21 slots lie before the head and 19 items remain, so items 21 to 39 move down to slots 0
    // to 18. The result points at slot 20, which the move neither writes nor zeroes, so it can
    // still be read.
    RValue* twentyFirst = queue.Dequeue();
    EXPECT_EQ(queue.m_head, 0);
    EXPECT_EQ(queue.m_tail, 19);
    EXPECT_EQ(Number(twentyFirst), 20) << "the returned slot lies below the moved range";
    EXPECT_EQ(Number(queue.Head()), 21);
    EXPECT_EQ(Number(queue.Tail()), 39);
    EXPECT_EQ(queue.GetCount(), 19);
    for (int i = 21; i < 40; ++i)
        EXPECT_EQ(Number(&queue.m_items[i]), 0) << "moved-from slot " << i << " is zeroed";

    CDS_Queue copy;
    copy.Copy(&queue);
    EXPECT_EQ(copy.GetCount(), 19);
    EXPECT_EQ(Number(copy.Head()), 21);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.m_capacity, 0);
    // Enqueue after Clear has to start from no array at all.
    queue.Enqueue(Str("again"));
    EXPECT_EQ(Text(queue.Head()), "again");
}

// ---------------------------------------------------------------------------
// CDS_Priority.

TEST_F(DsContainersTest, PriorityFindsTheLowestIndexAmongEqualsAndSwapRemoves) {
    CDS_Priority priority;
    RValueHolder out;
    priority.DeleteMax(&out);
    EXPECT_EQ(Number(&out), 0) << "empty: the number 0";
    EXPECT_EQ(priority.FindMax(), nullptr);
    EXPECT_EQ(priority.FindMin(), nullptr);

    // The two top ranks and the two bottom ranks are tied, so both searches have to choose by
    // index: b at 1 over c, and d at 3 over e.
    const std::pair<const char*, double> pairs[] = {{"a", 5}, {"b", 9}, {"c", 9}, {"d", 1}, {"e", 1}};
    for (const auto& [value, rank] : pairs)
        priority.Add(Str(value), Real(rank));
    EXPECT_EQ(Text(priority.FindMax()), "b");
    EXPECT_EQ(Text(priority.FindMin()), "d");
    EXPECT_EQ(Number(priority.FindPriority(Str("c"))), 9);
    EXPECT_EQ(priority.FindPriority(Str("z")), nullptr);

    // The last pair, e, moves into slot 1 and the order becomes a, e, c, d. Removal therefore
    // changes which of two equal ranks is found first.
    priority.DeleteMax(&out);
    EXPECT_EQ(Text(&out), "b");
    EXPECT_EQ(priority.GetCount(), 4);
    EXPECT_EQ(Text(&priority.m_values[1]), "e") << "the former last pair takes the removed slot";
    EXPECT_EQ(Number(&priority.m_priorities[1]), 1);
    EXPECT_EQ(Text(priority.FindMin()), "e") << "the lower index wins now";

    priority.DeleteValue(Str("zz"));
    EXPECT_EQ(priority.GetCount(), 4);
    // With its priority raised from 1 to 20, d becomes the maximum and e stays as the only
    // minimum. The next line names an absent value and changes nothing.
    priority.ChangePriority(Str("d"), Real(20));
    priority.ChangePriority(Str("zz"), Real(50));
    EXPECT_EQ(Text(priority.FindMax()), "d");
    priority.DeleteMin(&out);
    EXPECT_EQ(Text(&out), "e");
    // With b, e and a removed, c at 9 and d at 20 are left.
    priority.DeleteValue(Str("a"));
    EXPECT_EQ(priority.GetCount(), 2);

    CDS_Priority copy;
    copy.Copy(&priority);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(Text(copy.FindMax()), "d");
    priority.Clear();
    EXPECT_TRUE(priority.Empty());
    EXPECT_EQ(priority.m_values, nullptr);
    EXPECT_EQ(priority.m_valueCapacity, 0);
}

TEST_F(DsContainersTest, PriorityArraysGrowTogether) {
    CDS_Priority priority;
    // Priorities fall as the values rise, so the minimum is the last pair added: value 16 with
    // priority -16. Finding it proves that the pairs stayed aligned through the growth.
    for (int i = 0; i < 17; ++i)
        priority.Add(Real(i), Real(-i));
    EXPECT_EQ(priority.m_valueCapacity, 32);
    EXPECT_EQ(priority.m_priorityCapacity, 32);
    EXPECT_EQ(Number(priority.FindMin()), 16);
}

// ---------------------------------------------------------------------------
// Nested-structure marks.

TEST_F(DsContainersTest, ClearDestroysAMarkedMapOnce) {
    const int32_t map = NewMap();
    const int32_t owner = NewList();
    List(owner)->Add(Marked(map, DS_MARK_MAP));
    List(owner)->Add(Marked(map, DS_MARK_MAP)); // the second lookup finds the slot empty
    List(owner)->Add(Real(map));                // unmarked: only a number
    // Each nested destruction advances this counter by one, so the difference counts how many
    // structures the clear took down.
    const int32_t stamps = g_DsDestroyStampCounter;
    List(owner)->Clear();
    EXPECT_EQ(Map(map), nullptr);
    EXPECT_EQ(g_DsDestroyStampCounter, stamps + 1) << "one nested destruction";
    EXPECT_EQ(g_DsCurrentMapStamp, g_DsDestroyStampCounter);
    EXPECT_EQ(List(owner)->GetCount(), 0);
    EXPECT_NE(List(owner), nullptr);
}

TEST_F(DsContainersTest, AMarkedIndexMayBeAnyKindThatReadsAsAnInteger) {
    const int32_t owner = NewList(); // list 0
    const struct {
        const char* label;
        // Builds the index in one particular kind. For the real, i + 0.75 has to come down to i,
        // so rounding to the nearest would name the wrong map.
        std::function<RValue*(int32_t index)> make;
    } rows[] = {
        {"number", [this](int32_t i) { return Real(i + 0.75); }},
        {"int32", [this](int32_t i) { return Int32(i); }},
        {"int64", [this](int32_t i) { return Int64(i); }},
        {"ds_map reference", [this](int32_t i) { return Ref(kDsMapTypeId, i); }},
        {"reference of another type", [this](int32_t i) { return Ref(kDsGridTypeId, i); }},
        {"numeric string", [this](int32_t i) { return Str(std::to_string(i).c_str()); }},
    };
    for (const auto& row : rows) {
        const int32_t map = NewMap();
        RValue* handle = row.make(map);
        // The mark is on the handle only while Add copies it into the list, and is taken off again
        // afterwards. The list keeps its own marked copy, as the destruction by Clear shows.
        handle->kind |= DS_MARK_MAP;
        List(owner)->Add(handle);
        handle->kind &= ~DS_MARK_MAP;
        List(owner)->Clear();
        EXPECT_EQ(Map(map), nullptr) << row.label;
    }
}

TEST_F(DsContainersTest, MarksNamingNothingAreSkipped) {
    const int32_t gone = NewMap();
    DestroyDsMap(gone);
    const int32_t owner = NewList();
    CDS_List* list = List(owner);
    list->Add(Marked(gone, DS_MARK_MAP)); // destroyed already
    list->Add(Marked(50, DS_MARK_LIST));  // beyond the table
    list->Add(Marked(-1, DS_MARK_MAP));   // negative
    // None of these can be read as an index. If one were taken for 0, it would name list 0, the
    // owner that is being cleared.
    for (RValue* nothing : {Str("zz"), Undefined(), Array(), Struct(NewStruct())}) {
        nothing->kind |= DS_MARK_LIST; // not an index: never a structure
        list->Add(nothing);
        nothing->kind &= ~DS_MARK_LIST;
    }
    const int32_t stamps = g_DsDestroyStampCounter;
    list->Clear();
    EXPECT_EQ(g_DsDestroyStampCounter, stamps);
    EXPECT_EQ(List(0), list) << "list 0 is the owner itself";
}

TEST_F(DsContainersTest, DeletingAMarkedItemKeepsTheStructure) {
    const int32_t nested = NewList();
    const int32_t owner = NewList();
    List(owner)->Add(Marked(nested, DS_MARK_LIST));
    // Delete drops the item without following its mark. Clearing or destroying the owner does
    // follow it.
    List(owner)->Delete(0);
    EXPECT_NE(List(nested), nullptr);
    List(owner)->Add(Marked(nested, DS_MARK_LIST));
    DestroyDsList(owner);
    EXPECT_EQ(List(nested), nullptr) << "destroying the owner destroys the marked list";
}

TEST_F(DsContainersTest, MarksFormingACycleDestroyEachStructureOnce) {
    // Each shape leads back to the first list: through a map, through a second list, or directly.
    enum Shape { kThroughMap, kThroughList, kItself };
    const struct {
        const char* label;
        Shape shape;
        bool clear; // ds_list_clear on the first list, else its destruction
    } cases[] = {
        {"list -> map -> list, destroyed", kThroughMap, false},
        {"list -> map -> list, cleared", kThroughMap, true},
        {"list -> list -> list, destroyed", kThroughList, false},
        {"list -> list -> list, cleared", kThroughList, true},
        {"list inside itself, destroyed", kItself, false},
        {"list inside itself, cleared", kItself, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t a = NewList();
        int32_t other = -1;
        if (c.shape == kThroughMap) {
            other = NewMap();
            List(a)->Add(Marked(other, DS_MARK_MAP));
            Map(other)->Add(Str("back"), Marked(a, DS_MARK_LIST));
        } else if (c.shape == kThroughList) {
            other = NewList();
            List(a)->Add(Marked(other, DS_MARK_LIST));
            List(other)->Add(Marked(a, DS_MARK_LIST));
        } else {
            // The shortest cycle: the only mark names the list that is already being cleared or
            // destroyed.
            List(a)->Add(Marked(a, DS_MARK_LIST));
        }
        // Taken after the structures are built, so that only the clear or destruction below is
        // counted.
        const int32_t stamps = g_DsDestroyStampCounter;
        if (c.clear)
            List(a)->Clear();
        else
            DestroyDsList(a);
        if (c.shape == kThroughMap) {
            EXPECT_EQ(Map(other), nullptr);
        } else if (c.shape == kThroughList) {
            EXPECT_EQ(List(other), nullptr);
        }
        EXPECT_EQ(g_DsDestroyStampCounter, stamps + (c.shape == kItself ? 0 : 1))
            << "the other structure is destroyed once, the first one never by the cascade";
        if (c.clear) {
            ASSERT_NE(List(a), nullptr) << "the cleared list lives on";
            EXPECT_EQ(List(a)->GetCount(), 0);
        } else {
            EXPECT_EQ(List(a), nullptr);
        }
        // Every case starts from empty tables, so no structure left by one case can be reached by
        // an index in the next.
        DS_ResetState();
    }
}

TEST_F(DsContainersTest, DestroyAllDestroysEveryKindAndKeepsTheCounts) {
    const int32_t map = NewMap();
    const int32_t nested = NewList();
    // The nested list can be reached twice in the teardown, through the mark in the map and
    // through its own table slot. It must still be destroyed only once.
    Map(map)->Add(Str("list"), Marked(nested, DS_MARK_LIST));
    NewList();
    Put(g_DsStackTable, new CDS_Stack());
    Put(g_DsQueueTable, new CDS_Queue());
    Put(g_DsGridTable, new CDS_Grid(3, 2));
    Put(g_DsPriorityTable, new CDS_Priority());
    g_DsStackTable.slots[0]->Push(Str("held"));
    // The async load index names a live map here. The teardown has to set it back to -1, or it
    // would go on naming a slot that a later map can take.
    AsyncLoadMapIndex = map;

    DestroyAllDataStructures();
    int32_t highest = 0;
    int32_t slots = 0;
    EXPECT_EQ(CountLiveDsMaps(&highest, &slots), 0);
    // The slot counts stay at one map and two lists although nothing is live. The highest live
    // index is then -1.
    EXPECT_EQ(slots, 1);
    EXPECT_EQ(CountLiveDsLists(&highest, &slots), 0);
    EXPECT_EQ(slots, 2);
    EXPECT_EQ(highest, -1);
    EXPECT_EQ(CountLiveDsStacks(nullptr, nullptr) + CountLiveDsQueues(nullptr, nullptr) +
                  CountLiveDsGrids(nullptr, nullptr) + CountLiveDsPriorities(nullptr, nullptr),
              0);
    EXPECT_EQ(AsyncLoadMapIndex, -1);
    EXPECT_EQ(NewList(), 0) << "new structures start again at index 0";
}

// ---------------------------------------------------------------------------
// The collector proxy.

struct Holder {
    const char* kind;
    std::function<void(RValue* value)> store; // stores the value in a new structure
    std::function<void()> destroy;            // destroys that structure
};

TEST_F(DsContainersTest, AStructHeldOnlyByAContainerLivesUntilTheContainerGoes) {
    const Holder holders[] = {
        {"list",
         [](RValue* v) {
             const int32_t index = NewList();
             List(index)->Add(v);
         },
         [] { DestroyDsList(0); }},
        {"list item set far out",
         [](RValue* v) {
             const int32_t index = NewList();
             // The struct lands at index 30 behind thirty filler zeros, so the list must report
             // items placed by Set as well as by Add.
             List(index)->Set(30, v);
         },
         [] { List(0)->Clear(); }},
        {"stack",
         [](RValue* v) {
             Put(g_DsStackTable, new CDS_Stack());
             g_DsStackTable.slots[0]->Push(v);
         },
         [] {
             delete g_DsStackTable.slots[0];
             g_DsStackTable.slots[0] = nullptr;
         }},
        {"queue",
         [](RValue* v) {
             Put(g_DsQueueTable, new CDS_Queue());
             g_DsQueueTable.slots[0]->Enqueue(v);
         },
         [] {
             delete g_DsQueueTable.slots[0];
             g_DsQueueTable.slots[0] = nullptr;
         }},
        {"priority value",
         [](RValue* v) {
             Put(g_DsPriorityTable, new CDS_Priority());
             // The priority is a plain number, so the value is the only collectable part. The next
             // row swaps the two to test the other array.
             RValue rank;
             rank.val = 1;
             rank.kind = VALUE_REAL;
             g_DsPriorityTable.slots[0]->Add(v, &rank);
         },
         [] { g_DsPriorityTable.slots[0]->Clear(); }},
        {"priority priority",
         [](RValue* v) {
             Put(g_DsPriorityTable, new CDS_Priority());
             RValue value;
             value.val = 1;
             value.kind = VALUE_REAL;
             g_DsPriorityTable.slots[0]->Add(&value, v);
         },
         [] {
             delete g_DsPriorityTable.slots[0];
             g_DsPriorityTable.slots[0] = nullptr;
         }},
        {"map value",
         [](RValue* v) {
             const int32_t index = NewMap();
             RValue key;
             key.val = 1;
             key.kind = VALUE_REAL;
             Map(index)->Add(&key, v);
         },
         [] { DestroyDsMap(0); }},
        {"grid cell",
         [](RValue* v) {
             const int32_t index = Put(g_DsGridTable, new CDS_Grid(3, 2));
             g_DsGridTable.slots[index]->SetCell(2, 1, *v);
         },
         [] {
             delete g_DsGridTable.slots[0];
             g_DsGridTable.slots[0] = nullptr;
         }},
        {"copy of a list",
         [](RValue* v) {
             // The source list dies at the end of this function. The copy has to keep the struct
             // alive by itself, without help from the source's proxy.
             CDS_List source;
             source.Add(v);
             const int32_t index = NewList();
             List(index)->Copy(&source);
         },
         [] { DestroyDsList(0); }},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.kind);
        VVObjectBase* object = NewStruct();
        // The weak reference does not keep the struct alive, and its target turns null once the
        // struct is collected.
        CWeakRef* watch = Watch(object);
        {
            // The local value lives in a block of its own so that it is gone before the
            // collections below.
            RValue value = ObjectValue(object);
            holder.store(&value);
        }
        // Collected twice, so that a struct which merely outlasts one pass does not count as held.
        GCCollectAll();
        GCCollectAll();
        EXPECT_EQ(watch->m_pTarget, object) << "held only by the container";
        holder.destroy();
        GCCollectAll();
        EXPECT_EQ(watch->m_pTarget, nullptr) << "freed once the container let go";
        // The watch itself is rooted and has to be released by hand for each row.
        RemoveFromRootContainer(watch);
        DS_ResetState();
    }
}

TEST_F(DsContainersTest, TheProxyIsMadeOnTheFirstCollectableValueAndDetachedByClear) {
    CDS_List list;
    // Numbers and strings need no collector, so they must not create a proxy.
    list.Add(Real(1));
    list.Add(Str("text"));
    EXPECT_EQ(list.m_proxy, nullptr);
    list.Add(Struct(NewStruct()));
    DS_GCProxy* proxy = list.m_proxy;
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->m_kind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(proxy->m_dsType, DS_KIND_LIST);
    EXPECT_EQ(proxy->m_ds, &list);
    // The proxy is rooted while the list holds collectable values. That is how the collector finds
    // a container that is not one of its own objects.
    EXPECT_NE(g_pRootContainer->m_pMembers->Find(proxy), nullptr);
    CWeakRef* watch = Watch(proxy);
    list.Clear();
    EXPECT_EQ(list.m_proxy, nullptr);
    // The proxy may still be read after Clear because Clear only detaches and unroots it. It is
    // freed by the collection below, after which the pointer must not be used.
    EXPECT_EQ(proxy->m_dsType, DS_KIND_DETACHED);
    EXPECT_EQ(g_pRootContainer->m_pMembers->Find(proxy), nullptr);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr) << "a detached proxy is left to the collector";
    RemoveFromRootContainer(watch);
}

} // namespace
