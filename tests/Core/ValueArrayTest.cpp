/*
 * Checks arrays held in script values, from creation through copying, growth, reads and stores to
 * the interpreter's element operations, and then property objects whose reads and writes run
 * native routines. Whether a write copies depends on the global switch ArrayCopyOnWrite, on the
 * array's reference count and on whether CurrentArrayOwner is its recorded writer. The fixture
 * therefore sets these globals before each test and puts them back afterwards. Failed reads and
 * stores leave their details in g_ArrayIndexError, and element references leave the outer array's
 * holder in g_pLastWriteHolder for the store that follows. The property tests build on the same
 * fixture and record what their routines receive in one global.
 */
#include "Core/ValueArray.h"

#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A real number holds no counted reference, so these values can be copied and dropped without a
// release.
RValue Number(double d) {
    RValue v;
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

using runtime_test::RaisedBy;

// Each test starts with copy-on-write on and m_a as the running owner. m_b stands for foreign
// code: a test makes it the current owner to write to an array that m_a wrote.
class ValueArrayTest : public testing::Test {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        MarkMainThread();
        // The two globals are saved before they are changed, so TearDown can restore what other
        // tests had set.
        m_savedCopyOnWrite = ArrayCopyOnWrite;
        m_savedOwner = CurrentArrayOwner;
        ArrayCopyOnWrite = 1;
        m_a = NewStruct();
        m_b = NewStruct();
        CurrentArrayOwner = m_a;
    }
    void TearDown() override {
        ArrayCopyOnWrite = m_savedCopyOnWrite;
        CurrentArrayOwner = m_savedOwner;
        // The record may still point at a holder made by the test that just ended, so it is
        // cleared.
        g_pLastWriteHolder = nullptr;
    }

    static VVObjectBase* NewStruct() { return VVObjectBase::Alloc(0, VALUE_UNSET, 0, false); }

    // An array value written by the current owner, holding the given numbers.
    static void MakeNumbers(RValue* v, std::initializer_list<double> numbers) {
        // The first store turns an unset value into an array, and each further one appends at the
        // next index, so {1, 2, 3} gives length 3. The stores go through the normal path, which
        // makes CurrentArrayOwner the array's writer.
        int i = 0;
        for (double d : numbers) {
            RValue n = Number(d);
            ASSERT_TRUE(SetValueAtIndex(v, &n, nullptr, i++));
        }
    }
    // Nothing is checked here: the value must hold an array, and the index must lie within its
    // items.
    static double At(const RValue& v, int index) { return v.pArray->items[index].val; }

    VVObjectBase* m_a = nullptr;
    VVObjectBase* m_b = nullptr;

private:
    uint8_t m_savedCopyOnWrite = 1;
    VVObjectBase* m_savedOwner = nullptr;
};

// With the switch on, a new array starts with a count of 1 for the value that will hold it. With
// the switch off counting is not used and it stays 0. Either way there is no writer until
// something stores into the array.
TEST_F(ValueArrayTest, CreateArrayCountsFollowTheSwitch) {
    ValueArray* on = CreateArray();
    EXPECT_EQ(on->refCount, 1);
    EXPECT_EQ(on->writer, nullptr);
    EXPECT_EQ(on->length, 0);
    EXPECT_EQ(on->items, nullptr);
    ASSERT_NE(on->holder, nullptr);
    EXPECT_EQ(on->holder->m_pArray, on);
    ArrayCopyOnWrite = 0;
    ValueArray* off = CreateArray();
    EXPECT_EQ(off->refCount, 0);
    EXPECT_EQ(off->writer, nullptr);
}

// Writes element 1 through the first of two values (or the only one).
TEST_F(ValueArrayTest, CopyOnWriteTable) {
    // The two ways to write an element: taking a pointer to it and assigning through that, or
    // storing a value by index. Both have to make the same decision about copying.
    enum Entry { kForWrite, kSetValue };
    struct Case {
        const char* name;
        bool copyOnWrite;
        bool shared;          // a second variable holds the array
        bool writerIsCurrent; // the running code is the array's writer
        bool expectCopy;
    } cases[] = {
        {"shared, other writer: copies", true, true, false, true},
        {"shared, own writer: in place", true, true, true, false},
        {"single holder, other writer: in place", true, false, false, false},
        {"single holder, own writer: in place", true, false, true, false},
        {"switch off, shared, other writer: in place", false, true, false, false},
    };
    for (Entry entry : {kForWrite, kSetValue}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (entry == kForWrite ? " (element for write)" : " (store)"));
            ArrayCopyOnWrite = c.copyOnWrite;
            // The run before may have left m_b as the owner, so m_a is set again before the array
            // is made and becomes its writer.
            CurrentArrayOwner = m_a;
            RValueHolder first, second;
            MakeNumbers(&first, {1, 2, 3});
            ValueArray* original = first.pArray;
            ASSERT_EQ(original->writer, m_a);
            // This assignment shares the array and adds one to its count, so two variables give 2
            // with the switch on. With the switch off the count stays 0.
            if (c.shared) second.AssignFrom(first);
            const int countBefore = original->refCount;
            EXPECT_EQ(countBefore, c.copyOnWrite ? (c.shared ? 2 : 1) : 0);

            // The owner changes only after the array exists, so its recorded writer is still m_a
            // and the write below comes either from that writer or from another one.
            CurrentArrayOwner = c.writerIsCurrent ? m_a : m_b;
            RValue ninety = Number(99);
            if (entry == kForWrite) {
                RValue* slot = GetArrayElementForWrite(&first, 1);
                ASSERT_NE(slot, nullptr);
                *slot = ninety;
            } else {
                ASSERT_TRUE(SetValueAtIndex(&first, &ninety, nullptr, 1));
            }

            EXPECT_EQ(At(first, 1), 99.0);
            EXPECT_EQ(first.pArray->length, 3);
            // A copy is needed just when the array is shared, the writer is a foreign one and the
            // switch is on. The new array then belongs to first with a count of 1 and m_b as
            // writer, and the original drops from 2 to 1.
            if (c.expectCopy) {
                ASSERT_NE(first.pArray, original);
                EXPECT_EQ(first.pArray->writer, m_b);
                EXPECT_EQ(first.pArray->refCount, 1);
                EXPECT_EQ(original->refCount, 1); // the copy took one holder's reference
                EXPECT_EQ(At(second, 1), 2.0);    // the other variable keeps the old contents
                EXPECT_EQ(At(first, 0), 1.0);
                EXPECT_EQ(At(first, 2), 3.0);
            } else {
                EXPECT_EQ(first.pArray, original);
                EXPECT_EQ(original->refCount, countBefore);
                EXPECT_EQ(original->writer, m_a);
                // After a write in place both variables still name the same array, so the second
                // one sees the 99 too.
                if (c.shared) {
                    EXPECT_EQ(At(second, 1), 99.0);
                }
            }
        }
    }
}

// With the switch off, neither copying nor releasing a value may change the count, because arrays
// are then not counted at all.
TEST_F(ValueArrayTest, CopyingWithSwitchOffLeavesCountsAlone) {
    ArrayCopyOnWrite = 0;
    RValueHolder first, second, third;
    MakeNumbers(&first, {5});
    ValueArray* array = first.pArray;
    const int before = array->refCount;
    second.AssignFrom(first);
    CopyRValue(&third, &first);
    EXPECT_EQ(array->refCount, before);
    second.ReleaseIfCounted();
    // The value was released by hand, so its kind is changed and it no longer names the array.
    second.kind = VALUE_UNDEFINED;
    EXPECT_EQ(array->refCount, before);
}

// Both ways of writing are tried on an unset value and on a number. A write at index 5 must give
// length 6, with real zeros at indexes 0 to 4.
TEST_F(ValueArrayTest, WritingPastTheEndGrowsWithZeros) {
    struct Case {
        const char* name;
        bool startAsNumber;
        bool throughStore;
    } cases[] = {
        {"unset value, element for write", false, false},
        {"number value, element for write", true, false},
        {"unset value, store", false, true},
        {"number value, store", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValueHolder v;
        // The number 8 is thrown away when the value becomes an array. It does not turn into
        // element 0, which is checked to be 0.0 below.
        if (c.startAsNumber) v = Number(8);
        RValue seven = Number(7);
        if (c.throughStore) {
            ASSERT_TRUE(SetValueAtIndex(&v, &seven, nullptr, 5));
        } else {
            RValue* slot = GetArrayElementForWrite(&v, 5);
            ASSERT_NE(slot, nullptr);
            // The pointer must lead into the block as it is after growing; one taken before the
            // growth could point at old storage.
            EXPECT_EQ(slot, &v.pArray->items[5]);
            *slot = seven;
        }
        ASSERT_EQ(v.kind, VALUE_ARRAY);
        ASSERT_EQ(v.pArray->length, 6);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(v.pArray->items[i].kind, VALUE_REAL) << i;
            EXPECT_EQ(v.pArray->items[i].val, 0.0) << i;
        }
        EXPECT_EQ(At(v, 5), 7.0);
        EXPECT_EQ(v.pArray->writer, m_a);
    }
}

TEST_F(ValueArrayTest, FillingOneByOneReservesRoomAhead) {
    RValueHolder v;
    int blocks = 0;
    const RValue* lastItems = nullptr;
    for (int i = 0; i < 10000; ++i) {
        RValue n = Number(i);
        ASSERT_TRUE(SetValueAtIndex(&v, &n, nullptr, i));
        // A changed address means that the items moved to a new block, so this counts the moves
        // over 10000 stores. Growing by half each time would take about 23 steps from 1 to 10000,
        // well under the limit of 40.
        if (v.pArray->items != lastItems) {
            ++blocks;
            lastItems = v.pArray->items;
        }
    }
    EXPECT_LT(blocks, 40) << "the block grows geometrically, not per element";
    EXPECT_GE(v.pArray->capacity, v.pArray->length);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(At(v, i), static_cast<double>(i)) << i;

    // Room that was used before (length cut back by a release) reads as 0
    // when the array grows into it again.
    v.pArray->items[9999].kind = VALUE_UNDEFINED;
    // Only the length is cut, so the items from 9990 to 9998 keep their old numbers in the
    // reserved room. The store at 9999 has to overwrite them with zeros, or the old values would
    // show up again.
    v.pArray->length = 9990;
    RValue last = Number(-1);
    ASSERT_TRUE(SetValueAtIndex(&v, &last, nullptr, 9999));
    for (int i = 9990; i < 9999; ++i) {
        EXPECT_EQ(v.pArray->items[i].kind, VALUE_REAL) << i;
        EXPECT_EQ(v.pArray->items[i].val, 0.0) << i;
    }
    EXPECT_EQ(At(v, 9999), -1.0);
}

// The two ways of writing report a negative index differently. Asking for the element gives a null
// pointer, while the store returns false and fills in g_ArrayIndexError with the index and the
// current length.
TEST_F(ValueArrayTest, NegativeIndexStoresNothing) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2});
    EXPECT_EQ(GetArrayElementForWrite(&v, -1), nullptr);
    // The record is cleared first, so the values checked below can only come from this store.
    g_ArrayIndexError = {};
    RValue n = Number(3);
    EXPECT_FALSE(SetValueAtIndex(&v, &n, nullptr, -4));
    EXPECT_EQ(g_ArrayIndexError.failed, 1);
    EXPECT_EQ(g_ArrayIndexError.index, -4);
    EXPECT_EQ(g_ArrayIndexError.length, 2);
    EXPECT_EQ(v.pArray->length, 2);
}

TEST_F(ValueArrayTest, ImmutableArrayRefusesWrites) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2, 3});
    // The flag is set after filling, since the stores in MakeNumbers would be refused too.
    v.pArray->flags |= ValueArray::kImmutable;
    RValue n = Number(4);
    // Indexes 10 and 7 lie past the end, so they also show that the refusal comes before any
    // growth: the length is still 3 afterwards.
    EXPECT_EQ(RaisedBy([&] { GetArrayElementForWrite(&v, 10); }), "Unable to write to immutable array");
    EXPECT_EQ(RaisedBy([&] { SetValueAtIndex(&v, &n, nullptr, 1); }), "Unable to write to immutable array");
    EXPECT_EQ(RaisedBy([&] { SetArrayElement(&v, &n, nullptr, 7); }), "Unable to write to immutable array");
    EXPECT_EQ(v.pArray->length, 3);
    EXPECT_EQ(At(v, 1), 2.0);
}

TEST_F(ValueArrayTest, ElementRefErrors) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2, 3});
    // Clearing the writer makes it visible that taking an element reference records the current
    // owner as writer.
    v.pArray->writer = nullptr;
    EXPECT_EQ(v.GetArrayElementRef(2), &v.pArray->items[2]);
    EXPECT_EQ(v.pArray->writer, m_a);
    // For length 3 the valid indexes are 0 to 2, so -1 and 3 are the nearest ones outside on
    // either side.
    struct Case {
        int index;
        const char* message;
    } cases[] = {
        {-1, "index out of bounds request -1 maximum size is 3"},
        {3, "index out of bounds request 3 maximum size is 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RaisedBy([&] { v.GetArrayElementRef(c.index); }), c.message);
    RValue number = Number(1);
    EXPECT_EQ(RaisedBy([&] { number.GetArrayElementRef(0); }),
              "trying to index variable that is not an array");
}

// A read through GetArrayElement gives null for an index outside the array and for a value that is
// a number. Just the unset value raises an error, so callers have to expect both outcomes.
TEST_F(ValueArrayTest, ReadOnlyElement) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2});
    EXPECT_EQ(GetArrayElement(&v, 1), &v.pArray->items[1]);
    EXPECT_EQ(GetArrayElement(&v, 2), nullptr);
    EXPECT_EQ(GetArrayElement(&v, -1), nullptr);
    RValue number = Number(1);
    EXPECT_EQ(GetArrayElement(&number, 0), nullptr);
    RValue unset;
    EXPECT_EQ(RaisedBy([&] { GetArrayElement(&unset, 0); }), "ARRAY argument is unset");
}

// A failed read returns false instead of raising, and sets the output to the real number 0.
// Indexing a number, at the end, does raise.
TEST_F(ValueArrayTest, ReadPastTheEndFails) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2});
    struct Case {
        RValue* value;
        int index;
        int length;
    } cases[] = {{&v, 3, 2}, {&v, 2, 2}, {&v, -1, 2}};
    for (const Case& c : cases) {
        RValueHolder out;
        // The output starts as a string, so the checks show that a failed read replaces what was
        // there and does not leave it standing.
        SetStringValue(&out, "replaced");
        g_ArrayIndexError = {};
        EXPECT_FALSE(GetValueAtIndex(&out, c.value, nullptr, c.index, false, false)) << c.index;
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.val, 0.0);
        EXPECT_EQ(g_ArrayIndexError.failed, 1);
        EXPECT_EQ(g_ArrayIndexError.index, c.index);
        EXPECT_EQ(g_ArrayIndexError.index2, 0);
        EXPECT_EQ(g_ArrayIndexError.length, c.length);
        EXPECT_EQ(g_ArrayIndexError.extra, -1);
    }
    RValueHolder out;
    EXPECT_TRUE(GetValueAtIndex(&out, &v, nullptr, 1, false, false));
    EXPECT_EQ(out.val, 2.0);
    RValue number = Number(3);
    EXPECT_EQ(RaisedBy([&] { GetValueAtIndex(&out, &number, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
}

// Reading with kArrayNoIndex returns the whole value, and the output shares the array, which
// brings the count to 2. The read also makes the current owner the writer; the writer is cleared
// first so that this can be seen.
TEST_F(ValueArrayTest, WholeValueReadSharesTheArray) {
    RValueHolder v;
    MakeNumbers(&v, {1});
    v.pArray->writer = nullptr;
    RValueHolder out;
    EXPECT_TRUE(GetValueAtIndex(&out, &v, nullptr, kArrayNoIndex, false, false));
    EXPECT_EQ(out.pArray, v.pArray);
    EXPECT_EQ(v.pArray->refCount, 2);
    EXPECT_EQ(v.pArray->writer, m_a);
}

TEST_F(ValueArrayTest, ReadForWriteMakesElementAnArray) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2});
    RValueHolder out;
    g_pLastWriteHolder = nullptr;
    // Reading for write prepares a nested store: the number 2 at index 1 is replaced by an empty
    // array, and the output becomes a pointer to that element. The holder recorded afterwards
    // belongs to the outer array, not to the new inner one.
    ASSERT_TRUE(GetValueAtIndex(&out, &v, nullptr, 1, true, false));
    RValue* element = &v.pArray->items[1];
    EXPECT_EQ(out.kind, VALUE_PTR);
    EXPECT_EQ(out.flags, 0u);
    EXPECT_EQ(out.ptr, element);
    ASSERT_EQ(element->kind, VALUE_ARRAY);
    ASSERT_NE(element->pArray, nullptr);
    EXPECT_EQ(element->pArray->length, 0);
    EXPECT_EQ(g_pLastWriteHolder, v.pArray->holder);

    // An element that already is an array is kept.
    ValueArray* inner = element->pArray;
    // A second read for write must keep the inner array, or each nested store would throw away
    // what the earlier ones had put there.
    ASSERT_TRUE(GetValueAtIndex(&out, &v, nullptr, 1, true, false));
    EXPECT_EQ(element->pArray, inner);

    // With grow set, a write past the end grows the array first.
    ASSERT_TRUE(GetValueAtIndex(&out, &v, nullptr, 4, true, true));
    // Index 4 on an array of length 2 grows it to 5. Without grow, index 9 makes the call return
    // false.
    EXPECT_EQ(v.pArray->length, 5);
    EXPECT_EQ(out.ptr, &v.pArray->items[4]);
    // Without grow it fails.
    EXPECT_FALSE(GetValueAtIndex(&out, &v, nullptr, 9, true, false));
}

TEST_F(ValueArrayTest, ReadForWriteOnNumberAndForeignWriter) {
    // A number read for writing becomes an array first.
    RValueHolder v(Number(3));
    RValueHolder out;
    // The number 3 is replaced by an array long enough for index 2, so its length is 3 and the
    // current owner is its writer.
    ASSERT_TRUE(GetValueAtIndex(&out, &v, nullptr, 2, true, true));
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    EXPECT_EQ(v.pArray->length, 3);
    EXPECT_EQ(v.pArray->writer, m_a);

    // Write and grow by another writer copies even when the count is 1.
    ValueArray* original = v.pArray;
    // The count of 1 is the point of this case. A plain store by another writer works in place on
    // an array with one holder, but a read with both write and grow set copies it all the same.
    ASSERT_EQ(original->refCount, 1);
    CurrentArrayOwner = m_b;
    ASSERT_TRUE(GetValueAtIndex(&out, &v, nullptr, 0, true, true));
    EXPECT_NE(v.pArray, original);
    EXPECT_EQ(v.pArray->writer, m_b);
    EXPECT_EQ(out.ptr, &v.pArray->items[0]);
    // Reading (write false) never copies.
    ValueArray* copy = v.pArray;
    // The array now belongs to m_b, so a read by m_a would be the one to copy if reads copied by
    // writer.
    CurrentArrayOwner = m_a;
    ASSERT_TRUE(GetValueAtIndex(&out, &v, nullptr, 1, false, false));
    EXPECT_EQ(v.pArray, copy);
}

// The value stored is an element of the array being grown. The growth replaces the block that
// holds it, so the store must not read the source from the old block after it is gone.
TEST_F(ValueArrayTest, StoreOfOwnElementPastTheEnd) {
    RValueHolder v;
    RValue text;
    SetStringValue(&text, "first element");
    ASSERT_TRUE(SetValueAtIndex(&v, &text, nullptr, 0));
    // The array took its own reference when it stored the string. Releasing this one leaves the
    // array as the only holder, which the count of 2 further down relies on.
    text.ReleaseIfCounted();
    RValue two = Number(2);
    ASSERT_TRUE(SetValueAtIndex(&v, &two, nullptr, 1));

    RValue* oldItems = v.pArray->items;
    ASSERT_TRUE(SetValueAtIndex(&v, &v.pArray->items[0], nullptr, 10));
    // This makes sure the block really moved; if it had not, the case would not test what it is
    // meant to.
    EXPECT_NE(v.pArray->items, oldItems);
    ASSERT_EQ(v.pArray->length, 11);
    RValue* stored = &v.pArray->items[10];
    EXPECT_EQ(stored->kind, VALUE_STRING);
    EXPECT_STREQ(RValueGetCString(stored), "first element");
    EXPECT_EQ(stored->pString, v.pArray->items[0].pString);
    // The elements at 0 and 10 share one string, so the count is 2.
    EXPECT_EQ(stored->pString->refCount.load(), 2);
    for (int i = 2; i < 10; ++i)
        EXPECT_EQ(v.pArray->items[i].kind, VALUE_REAL) << i;
}

// The copy gets the given owner as writer and a count of 1, and the source loses one reference. A
// null source gives null. The range is cut to the elements that exist: start 2 and count 10 on
// four elements copy 12 and 13. The largest int as count means up to the end, and 3 plus that
// count would not fit in an int.
TEST_F(ValueArrayTest, CopyArrayRange) {
    RValueHolder v;
    MakeNumbers(&v, {10, 11, 12, 13});
    ValueArray* source = v.pArray;
    EXPECT_EQ(CopyArrayRange(nullptr, m_b, 0, 1), nullptr);
    struct Case {
        int start, count;
        std::vector<double> expected;
    } cases[] = {
        {0, 0x7FFFFFFF, {10, 11, 12, 13}},
        {1, 2, {11, 12}},
        {3, 0x7FFFFFFF, {13}},
        {2, 10, {12, 13}}, // only elements that exist
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        // The count is set by hand to 2 because each copy takes one reference away from the
        // source. It stands at 1 after each case and v still holds the array.
        source->refCount = 2;
        ValueArray* copy = CopyArrayRange(source, m_b, c.start, c.count);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->writer, m_b);
        EXPECT_EQ(copy->refCount, 1);
        EXPECT_EQ(source->refCount, 1);
        ASSERT_EQ(copy->length, static_cast<int>(c.expected.size())) << c.start;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(copy->items[i].val, c.expected[i]);
    }
    source->refCount = 1;
}

TEST_F(ValueArrayTest, UndefinedOverAnArrayReportsItsHolder) {
    struct Case {
        const char* name;
        bool assignUndefined;
        bool reported;
    } cases[] = {{"undefined", true, true}, {"number", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValueHolder v;
        MakeNumbers(&v, {1});
        // The holder is marked as generation 2 by hand, and the collector's record is set to -1,
        // so a report shows up as 2 and no report leaves -1.
        v.pArray->holder->m_generation = 2;
        GCSetOldestTouchedGeneration(-1);
        RValue next;
        if (c.assignUndefined)
            next.kind = VALUE_UNDEFINED;
        else
            next = Number(3);
        // Assigning undefined over the array must report the holder's generation to the collector,
        // while assigning a number leaves the record alone.
        v = next;
        EXPECT_EQ(GCGetOldestTouchedGeneration(), c.reported ? 2 : -1);
    }
}

TEST_F(ValueArrayTest, CopiesNameTheProtectedObjectAsOwner) {
    // An old owner protected while values are copied: a young array holder or
    // struct copied then must be remembered by the collector.
    VVObjectBase* owner = NewStruct();
    // The owner is made old by hand, so that the copies below lead from an old object to a young
    // one.
    owner->m_generation = 2;
    RValueHolder array;
    MakeNumbers(&array, {1});
    RValueHolder structValue;
    structValue.pObject = NewStruct();
    structValue.kind = VALUE_OBJECT;
    struct Case {
        const char* name;
        RValue* source;
        VVObjectBase* child;
        bool protectOwner;
    } cases[] = {
        {"array, unprotected", &array, array.pArray->holder, false},
        {"struct, unprotected", &structValue, structValue.pObject, false},
        {"array, protected", &array, array.pArray->holder, true},
        {"struct, protected", &structValue, structValue.pObject, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing else may be protected at this point, or the copy could take some other object
        // for its owner.
        ASSERT_EQ(GCGetRootDepth(), 0);
        // Each child is used by two cases, so the mark is cleared before the copy and the child is
        // taken out of generation 0 after the check.
        c.child->m_flags &= ~OBJECT_FLAG_REMEMBERED;
        {
            // With a null pointer the scope names no owner, and the copy must then leave the child
            // unmarked. The copy is declared after the scope, so it is destroyed while the scope
            // is still open.
            GCRootScope protect(c.protectOwner ? owner : nullptr);
            RValueHolder copy(*c.source);
        }
        EXPECT_EQ((c.child->m_flags & OBJECT_FLAG_REMEMBERED) != 0, c.protectOwner);
        g_GCGenerations[0].RemoveObject(c.child);
    }
}

// Valid indexes run from 0 to 31999. An empty expected text means that the check raised nothing.
TEST_F(ValueArrayTest, InterpreterIndexCheck) {
    struct Case {
        int index;
        const char* message;
    } cases[] = {
        {0, ""},
        {31999, ""},
        {32000, "Array index must be < 32000"},
        {1 << 30, "Array index must be < 32000"},
        {-1, "Array index must be positive"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RaisedBy([&] { InterpreterCheckArrayIndex(c.index); }), c.message) << c.index;
}

// The steps build on each other: the reference made for index 3 is the target of the store that
// follows, and the later error texts give the length as 4 because that reference grew the array.
TEST_F(ValueArrayTest, InterpreterElementOperations) {
    RValueHolder v;
    MakeNumbers(&v, {1, 2});
    RValueHolder out;
    InterpreterReadArrayElement(&out, &v, nullptr, 1);
    EXPECT_EQ(out.val, 2.0);
    EXPECT_EQ(RaisedBy([&] { InterpreterReadArrayElement(&out, &v, nullptr, 5); }),
              "Variable Index [5] out of range [2]");

    // Element reference through a pointer to the variable: grows, makes the
    // element an array, records the holder.
    RValueHolder pointer;
    // The interpreter's reference operation gets the variable through a pointer value, so the
    // growth happens in v itself.
    pointer.ptr = &v;
    pointer.kind = VALUE_PTR;
    RValueHolder ref;
    g_pLastWriteHolder = nullptr;
    InterpreterArrayElementRef(&ref, &pointer, 3);
    ASSERT_EQ(v.pArray->length, 4);
    EXPECT_EQ(ref.kind, VALUE_PTR);
    EXPECT_EQ(ref.ptr, &v.pArray->items[3]);
    EXPECT_EQ(v.pArray->items[3].kind, VALUE_ARRAY);
    EXPECT_EQ(g_pLastWriteHolder, v.pArray->holder);

    // The following write stores into the inner array and clears the record.
    RValue nine = Number(9);
    // The reference points at element 3 of the outer array, now an empty array, so storing at
    // index 2 grows the inner one to length 3. Together the two calls do the work of a store to
    // v[3][2].
    InterpreterWriteArrayElement(&ref, &nine, nullptr, 2);
    EXPECT_EQ(g_pLastWriteHolder, nullptr);
    ValueArray* inner = v.pArray->items[3].pArray;
    ASSERT_EQ(inner->length, 3);
    EXPECT_EQ(inner->items[2].val, 9.0);

    RValue number = Number(1);
    EXPECT_EQ(RaisedBy([&] { InterpreterArrayElementRef(&ref, &number, 0); }), "variable is not an array");
    EXPECT_EQ(RaisedBy([&] { InterpreterArrayElementRef(&ref, &pointer, -2); }),
              "Variable Index [-2] out of range [4]");
    // Here the target is a plain number and not a pointer to an array, so the write is refused
    // before the index matters.
    EXPECT_EQ(RaisedBy([&] { InterpreterWriteArrayElement(&number, &nine, nullptr, 0); }),
              "Array setup incorrect");
    RValueHolder target;
    target.ptr = &v;
    target.kind = VALUE_PTR;
    EXPECT_EQ(RaisedBy([&] { InterpreterWriteArrayElement(&target, &nine, nullptr, -1); }),
              "Variable Index [-1] out of range [4]");
}

} // namespace

namespace {

// What the last property routine call received.
struct RoutineCall {
    int calls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = 0;
    RValue args[2];
    RValue resultBefore;
};
// The routines are plain functions without a place for test data, so they leave their record in a
// global.
RoutineCall g_call;

// The number of arguments to copy comes in passed and not from argc, because argc is 1 for the
// setter too although a second value follows the first. It must not exceed 2, the size of the args
// array.
void RecordCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, int passed) {
    ++g_call.calls;
    g_call.self = self;
    g_call.other = other;
    g_call.argc = argc;
    // The result is recorded on entry, before the getter overwrites it, so a test can see what the
    // caller had put there.
    g_call.resultBefore = result;
    for (int i = 0; i < passed; ++i)
        g_call.args[i] = args[i];
}

void Getter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RecordCall(result, self, other, argc, args, 1);
    result.ReleaseIfCounted();
    result.val = 42.0;
    result.kind = VALUE_REAL;
}

void Setter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RecordCall(result, self, other, argc, args, 2); // the index follows the value
}

class PropertyObjectTest : public ValueArrayTest {
protected:
    // A struct value holding a property object with the given parts.
    static RValue MakeProperty(VVObjectBase* target, PropertyRoutine getter, PropertyRoutine setter) {
        VVObjectBase* property = VVObjectBase::Alloc(3, VALUE_UNSET, 4, false);
        // The position decides the meaning: slot 0 holds the bound target, slot 1 the getter and
        // slot 2 the setter. Each one is stored as a raw pointer and may be null, which the error
        // cases use.
        void* parts[3] = {target, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
        for (int i = 0; i < 3; ++i) {
            RValue* cell = property->GetOrCreateSlot(i);
            cell->ptr = parts[i];
            cell->flags = 0;
            cell->kind = VALUE_PTR;
        }
        RValue value;
        value.pObject = property;
        value.kind = VALUE_OBJECT;
        return value;
    }
    void SetUp() override {
        // The base fixture runs first because it makes m_a and m_b and sets the array globals.
        ValueArrayTest::SetUp();
        g_call = RoutineCall();
    }
};

TEST_F(PropertyObjectTest, ReadCallsTheGetterWithTheIndex) {
    RValue property = MakeProperty(m_b, Getter, Setter);
    struct Case {
        int index;
    } cases[] = {{7}, {0}, {kArrayNoIndex}};
    for (const Case& c : cases) {
        g_call = RoutineCall();
        RValueHolder out;
        // m_a is passed as self, but the property is bound to m_b, so the getter must receive m_b
        // as both self and other. The index arrives as a 64-bit integer argument, and
        // kArrayNoIndex is passed on unchanged.
        RValue::ReadWithAccessor(&out, &property, m_a, c.index);
        EXPECT_EQ(out.val, 42.0);
        ASSERT_EQ(g_call.calls, 1);
        EXPECT_EQ(g_call.self, reinterpret_cast<CInstance*>(m_b)); // the bound target, not self
        EXPECT_EQ(g_call.other, reinterpret_cast<CInstance*>(m_b));
        EXPECT_EQ(g_call.argc, 1);
        EXPECT_EQ(g_call.args[0].kind, VALUE_INT64);
        EXPECT_EQ(g_call.args[0].v64, c.index);
    }
    // The general read reaches the getter for the whole value and for an index.
    RValueHolder out;
    EXPECT_TRUE(GetValueAtIndex(&out, &property, m_a, kArrayNoIndex, false, false));
    EXPECT_TRUE(GetValueAtIndex(&out, &property, m_a, 3, false, false));
    // The last case reset the record and made one call, and the two general reads add one each,
    // which gives 3.
    EXPECT_EQ(g_call.calls, 3); // one from the last case above
    EXPECT_EQ(g_call.args[0].v64, 3);
}

TEST_F(PropertyObjectTest, WriteCallsTheSetterWithValueThenIndex) {
    // The property has no bound target, so the routine runs on the self given by the caller, here
    // m_a.
    RValue property = MakeProperty(nullptr, Getter, Setter);
    RValue stored = Number(5);
    RValue::AssignWithAccessor(&property, &stored, m_a, 9);
    ASSERT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.self, reinterpret_cast<CInstance*>(m_a)); // no target: self
    EXPECT_EQ(g_call.argc, 1);
    // A setter is handed a result that starts as the real number 0, so it can return without
    // touching it.
    EXPECT_EQ(g_call.resultBefore.kind, VALUE_REAL);
    EXPECT_EQ(g_call.resultBefore.val, 0.0);
    EXPECT_EQ(g_call.args[0].val, 5.0);
    EXPECT_EQ(g_call.args[1].kind, VALUE_INT64);
    EXPECT_EQ(g_call.args[1].v64, 9);
    EXPECT_EQ((property.kind & KIND_MASK), VALUE_OBJECT); // the variable still holds the property
    // A general store to a variable holding a property goes to the setter and does not replace the
    // property. It returns true, and the index 4 reaches the setter as its second value.
    EXPECT_TRUE(SetValueAtIndex(&property, &stored, m_a, 4));
    EXPECT_EQ(g_call.calls, 2);
    EXPECT_EQ(g_call.args[1].v64, 4);
}

// Without a bound target and without a self there is nothing to run the routine on, so both
// reading and writing raise. A missing getter or setter raises just for its own direction. The
// final count of 0 shows that no routine ran before the error.
TEST_F(PropertyObjectTest, Errors) {
    RValue unbound = MakeProperty(nullptr, Getter, Setter);
    RValue noGetter = MakeProperty(m_b, nullptr, Setter);
    RValue noSetter = MakeProperty(m_b, Getter, nullptr);
    RValueHolder out;
    RValue n = Number(1);
    EXPECT_EQ(RaisedBy([&] { RValue::ReadWithAccessor(&out, &unbound, nullptr, 0); }),
              "Dynamically bound property called with NULL self");
    EXPECT_EQ(RaisedBy([&] { RValue::AssignWithAccessor(&unbound, &n, nullptr, 0); }),
              "Dynamically bound property called with NULL self");
    EXPECT_EQ(RaisedBy([&] { RValue::ReadWithAccessor(&out, &noGetter, m_a, 0); }), "Unable to get property");
    EXPECT_EQ(RaisedBy([&] { RValue::AssignWithAccessor(&noSetter, &n, m_a, 0); }), "Unable to set property");
    EXPECT_EQ(g_call.calls, 0);
}

// When the bound target is an object of kind 29, the read returns without calling the getter and
// without touching the output, so the string put there beforehand is still in place.
TEST_F(PropertyObjectTest, SharedPrototypeTargetIsNotRead) {
    VVObjectBase* prototype = VVObjectBase::Alloc(0, VALUE_UNSET, 29, false);
    RValue property = MakeProperty(prototype, Getter, Setter);
    RValueHolder out;
    SetStringValue(&out, "kept");
    RValue::ReadWithAccessor(&out, &property, m_a, kArrayNoIndex);
    EXPECT_EQ(g_call.calls, 0);
    EXPECT_STREQ(RValueGetCString(&out), "kept");
}

} // namespace
