// Handle tables (slot reuse, growth by 16, counts), "DsMutex", FindDsList,
// ds_exists (and the reference services' answer for references) and
// ds_set_precision.
#include "DSContainersTestSupport.h"

#include "Data/DSGrid.h"
#include "Events/DataStructureReferences.h"
#include "Events/ReferencesNull.h"
#include "Run/InitFunctions.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ds_test;

// Pins down the handle rules at two levels. The first tests drive a bare DsHandleTable of dummy
// pointers with no runtime behind it, so slot choice, growth and counting can be traced by hand.
// The later ones go through the global tables, the shared lock and the built-ins, relying on the
// fixture to empty the tables around each test; that is why literal indices such as 0, 1 and 3 can
// be expected. Exists calls the ds_exists built-in directly, and its result starts undefined so
// that a bool seen afterwards must have been written by the call.
class DsHandlesTest : public DsFixture {
protected:
    RValue Exists(const RValue* handle, const RValue* kindNumber) {
        RValueHolder args[2];
        args[0] = *handle;
        args[1] = *kindNumber;
        RValue result;
        result.kind = VALUE_UNDEFINED;
        F_DsExists(result, nullptr, nullptr, 2, args);
        return result;
    }
};

// The table stores bare pointers, so its slot rules can be tested with an element type that is no
// container at all.
struct Dummy {
    int value = 0;
};

// Slots 0 to 2 are filled, slot 1 is taken and given out again, and the next allocation has to
// append slot 3.
TEST(DsHandleTableTest, LowestFreeSlotIsReusedAndCountNeverShrinks) {
    DsHandleTable<Dummy> table;
    Dummy items[4];
    for (int i = 0; i < 3; ++i) {
        const int32_t index = table.Alloc();
        EXPECT_EQ(index, i);
        EXPECT_EQ(table.slots[index], nullptr) << "a new slot is left empty for the caller";
        table.slots[index] = &items[i];
    }
    // Take hands back the pointer and leaves the slot null, which is what makes index 1 the lowest
    // free slot for the next Alloc.
    EXPECT_EQ(table.Take(1), &items[1]);
    EXPECT_EQ(table.Alloc(), 1);
    table.slots[1] = &items[1];
    EXPECT_EQ(table.Alloc(), 3);
    table.slots[3] = &items[3];
    EXPECT_EQ(table.count, 4);

    // The slots are nulled directly rather than through Take, so CountLive has to go by the slots
    // themselves. Of 0 to 3 only 1 and 2 stay filled: two live, highest 2, while the count remains
    // 4.
    table.slots[0] = nullptr;
    table.slots[3] = nullptr;
    int32_t highest = 0;
    int32_t slots = 0;
    EXPECT_EQ(table.CountLive(&highest, &slots), 2);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(slots, 4) << "the count is a high-water mark";
    table.slots[1] = table.slots[2] = nullptr;
    EXPECT_EQ(table.CountLive(&highest, &slots), 0);
    // With nothing live the highest index is reported as -1, since 0 would mean that slot 0 is in
    // use.
    EXPECT_EQ(highest, -1);
    EXPECT_EQ(slots, 4);
    EXPECT_FALSE(table.Exists(-1));
    // Index 4 equals the count, the first index past the slots given out.
    EXPECT_FALSE(table.Exists(4));
    // The items live on the stack, so the slot array is the one thing to free.
    MEMORY_FREE(table.slots);
}

// A long mixed run of creations, destructions and creations whose
// structure never got stored (construction failed) gives out exactly the
// slots that the rule "lowest null slot, else count" gives.
TEST(DsHandleTableTest, SlotOrderFollowsTheLowestFreeRuleOverLongRuns) {
    DsHandleTable<Dummy> table;
    Dummy item;
    std::vector<bool> live; // the rule's own model of the slots
    // Models Alloc: the first dead entry wins, otherwise the model grows by one. The new entry
    // stays dead until the caller marks it, just as a new slot stays null until a structure is
    // stored.
    auto lowestFree = [&] {
        for (size_t i = 0; i < live.size(); ++i)
            if (!live[i]) return static_cast<int32_t>(i);
        live.push_back(false);
        return static_cast<int32_t>(live.size() - 1);
    };
    uint32_t seed = 12345;
    // A small generator with a fixed start, so a failing step number can be reproduced. The comma
    // advances the seed first and then yields 15 of its bits, a value from 0 to 32767; the
    // unsigned multiplication may wrap.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int step = 0; step < 20000; ++step) {
        // Picks 0 to 4 create, 5 allocates without storing, and 6 to 9 destroy. An empty model
        // forces a creation, because the destroy branch takes a remainder by its size.
        const uint32_t pick = next() % 10;
        if (pick < 5 || live.empty()) { // create
            // The model is asked before the table. Both may grow here, and the size check at the
            // end of the step compares them after both have moved.
            const int32_t expected = lowestFree();
            ASSERT_EQ(table.Alloc(), expected) << "step " << step;
            table.slots[expected] = &item;
            live[static_cast<size_t>(expected)] = true;
        } else if (pick < 6) { // a creation that fails before the store
            // Neither side is marked live, so the same index must come out again at the next
            // allocation unless a lower slot is emptied first.
            ASSERT_EQ(table.Alloc(), lowestFree()) << "step " << step;
        } else { // destroy some slot, live or not
            const int32_t index = static_cast<int32_t>(next() % live.size());
            // Taking an already empty slot must give null and change nothing, so the model's entry
            // may simply be set dead again.
            EXPECT_EQ(table.Take(index), live[static_cast<size_t>(index)] ? &item : nullptr);
            live[static_cast<size_t>(index)] = false;
        }
        ASSERT_EQ(table.count, static_cast<int32_t>(live.size())) << "step " << step;
    }
    MEMORY_FREE(table.slots);
}

TEST(DsHandleTableTest, GrowsBySixteenSlots) {
    DsHandleTable<Dummy> table;
    Dummy item;
    // Capacity is the live count rounded up to a multiple of 16. A full table does not grow early:
    // 16 live still fit in 16, and the 17th brings 32.
    const struct {
        int32_t liveCount;
        int32_t capacity;
    } steps[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}};
    // Carries over between the steps, so one table is grown throughout instead of a new one being
    // filled for each row.
    int32_t made = 0;
    for (const auto& step : steps) {
        while (made < step.liveCount) {
            const int32_t index = table.Alloc();
            table.slots[index] = &item;
            ++made;
        }
        EXPECT_EQ(table.capacity, step.capacity) << step.liveCount << " live";
        EXPECT_EQ(table.count, step.liveCount);
    }
    // After the last step 33 slots are used, so this looks at 33 to 47. A leftover non-null
    // pointer there would later pass for a live structure.
    for (int32_t i = made; i < table.capacity; ++i)
        EXPECT_EQ(table.slots[i], nullptr) << "grown slots start free";
    MEMORY_FREE(table.slots);
}

// The six kinds share the rules; each has its own table.
TEST_F(DsHandlesTest, EveryKindHasItsOwnTable) {
    // Gives the six differently typed tables one shape. The lambdas capture nothing and so convert
    // to plain function pointers; slots returns the array and writes the table's count through its
    // argument.
    struct Kind {
        const char* name;
        int32_t (*alloc)();
        void** (*slots)(int32_t*);
        int32_t (*countLive)(int32_t*, int32_t*);
    };
    const Kind kinds[] = {
        {"map", AllocDsMapIndex, [](int32_t* n) { return reinterpret_cast<void**>(GetDsMapTable(n)); },
         CountLiveDsMaps},
        {"list", AllocDsListIndex, [](int32_t* n) { return reinterpret_cast<void**>(GetDsListTable(n)); },
         CountLiveDsLists},
        {"stack", AllocDsStackIndex, [](int32_t* n) { return reinterpret_cast<void**>(GetDsStackTable(n)); },
         CountLiveDsStacks},
        {"queue", AllocDsQueueIndex, [](int32_t* n) { return reinterpret_cast<void**>(GetDsQueueTable(n)); },
         CountLiveDsQueues},
        {"grid", AllocDsGridIndex, [](int32_t* n) { return reinterpret_cast<void**>(GetDsGridTable(n)); },
         CountLiveDsGrids},
        {"priority", AllocDsPriorityIndex,
         [](int32_t* n) { return reinterpret_cast<void**>(GetDsPriorityTable(n)); }, CountLiveDsPriorities},
    };
    // Only the addresses of these matter; nothing reads them as containers.
    int marker[2];
    for (const Kind& kind : kinds) {
        // Each table starts empty, whatever the others hold.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(kind.alloc(), i) << kind.name;
            int32_t count = -1;
            kind.slots(&count)[i] = &marker[i];
            EXPECT_EQ(count, i + 1) << kind.name;
        }
        int32_t highest = 0;
        int32_t slotCount = 0;
        EXPECT_EQ(kind.countLive(&highest, &slotCount), 2) << kind.name;
        EXPECT_EQ(highest, 1) << kind.name;
        EXPECT_EQ(slotCount, 2) << kind.name;
    }
    // The dummies are not containers: empty the tables before teardown.
    for (const Kind& kind : kinds) {
        int32_t count = 0;
        void** slots = kind.slots(&count);
        for (int32_t i = 0; i < count; ++i)
            slots[i] = nullptr;
    }
}

TEST_F(DsHandlesTest, HandleValueCarriesTypeIdAndIndex) {
    RValue value;
    SetDsHandleValue(&value, kDsListTypeId, 0);
    EXPECT_EQ(value.kind, static_cast<uint32_t>(VALUE_REF));
    // The type id fills the upper 32 bits and the index the lower 32. For the list, 0x02000001
    // above index 0 gives 0x0200000100000000.
    EXPECT_EQ(static_cast<uint64_t>(value.v64), 0x0200000100000000ull);
    SetDsHandleValue(&value, kDsPriorityTypeId, 7);
    EXPECT_EQ(static_cast<uint64_t>(value.v64), 0x0200002000000007ull);
    const struct {
        int32_t id;
        const char* name;
    } names[] = {{kDsMapTypeId, "ds_map"},     {kDsListTypeId, "ds_list"},
                 {kDsStackTypeId, "ds_stack"}, {kDsQueueTypeId, "ds_queue"},
                 {kDsGridTypeId, "ds_grid"},   {kDsPriorityTypeId, "ds_priority"}};
    for (const auto& row : names)
        EXPECT_EQ(FindRefTypeByName(row.name), row.id) << row.name;
}

TEST_F(DsHandlesTest, FindDsListRaisesForABadIndex) {
    // The two lists get indices 0 and 1. The loop below then covers a negative index, the emptied
    // slot 1, and 2, which equals the count.
    const int32_t first = NewList();
    const int32_t second = NewList();
    DestroyDsList(second);
    EXPECT_EQ(FindDsList(first), List(first));
    for (int32_t index : {-1, second, 2})
        EXPECT_EQ(RaisedBy([&] { FindDsList(index); }), "Data structure with index does not exist.") << index;
    if (kErrorsCanReturn) {
        // While this is in scope a reported error returns to the code that raised it, so the
        // lookup carries on and must yield null.
        ErrorsReturn quiet;
        EXPECT_EQ(FindDsList(5), nullptr);
    }
}

TEST_F(DsHandlesTest, DestroyEmptiesTheSlotAndTheNextCreateReusesIt) {
    for (int i = 0; i < 3; ++i)
        NewList();
    DestroyDsList(1);
    DestroyDsList(1); // an empty slot is quietly accepted
    DestroyDsList(99);
    EXPECT_EQ(List(1), nullptr);
    // The emptied slot 1 is filled first; with 0 to 2 occupied again, the following list is
    // appended at 3.
    EXPECT_EQ(NewList(), 1);
    EXPECT_EQ(NewList(), 3);
    const int32_t map = NewMap();
    DestroyDsMap(map);
    EXPECT_EQ(Map(map), nullptr);
    // Destroying the map empties its slot but does not lower the count.
    EXPECT_EQ(g_DsMapTable.count, 1);
}

TEST_F(DsHandlesTest, DsMutexIsReentrant) {
    LockDsMutex();
    LockDsMutex();
    {
        DsMutexScope again;
        // A clear takes the lock itself while it is held.
        CDS_List list;
        // The list is declared after the scope object, so it is also destroyed while the lock is
        // still held.
        list.Add(Real(1));
        list.Clear();
        EXPECT_EQ(list.GetCount(), 0);
    }
    // Each plain lock needs its own unlock; the scope above has already undone its own level.
    UnlockDsMutex();
    UnlockDsMutex();
}

// Threads that take the lock (twice over) to update a plain counter: no two
// are ever inside at once and no update is lost, whether a thread finds the
// lock free, spins for it or sleeps until it is left.
TEST_F(DsHandlesTest, DsMutexExcludesOtherThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    int64_t counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto work = [&] {
        for (int round = 0; round < kRounds; ++round) {
            DsMutexScope outer;
            DsMutexScope inner;
            // fetch_add returns the earlier value, so anything but 0 means another thread was
            // inside at that moment.
            if (inside.fetch_add(1) != 0) overlapped = true;
            // The read and the write back are kept apart on a non-atomic counter, so two threads
            // inside together could lose an update.
            const int64_t seen = counter;
            // Now and then stay long enough for the others to give up
            // spinning and sleep.
            if (round % 2000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            counter = seen + 1;
            // Must come before the scopes end. After the unlock, the next thread could enter
            // before the decrement and be counted as an overlap.
            inside.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work);
    // The test's own thread joins in, hence kThreads + 1 in the total: 5 times 20000 is 100000.
    work();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, int64_t{kThreads + 1} * kRounds);
}

TEST_F(DsHandlesTest, ExistsAnswersForReferencesAndNumbers) {
    const int32_t list = NewList();
    const int32_t gone = NewList();
    DestroyDsList(gone);
    // The grid takes index 0 in its own table, the same number as the live list, so the rows with
    // index 0 are told apart by type and kind rather than by the index.
    Put(g_DsGridTable, new CDS_Grid(1, 1));
    struct Row {
        const char* label;
        RValue* handle;
        RValue* kind;
        bool expected;
    };
    const Row rows[] = {
        {"list reference, kind 2", Ref(kDsListTypeId, list), Real(2), true},
        {"list number, kind 2", Real(list), Real(2), true},
        {"list int64, kind 2", Int64(list), Int32(2), true},
        {"numeric string", Str("0"), Real(2), true},
        {"list reference, kind 1", Ref(kDsListTypeId, list), Real(1), false},
        {"list number, kind 1", Real(list), Real(1), false},
        {"map reference, kind 2", Ref(kDsMapTypeId, list), Real(2), false},
        {"kind 7", Real(list), Real(7), false},
        {"kind 0", Real(list), Real(0), false},
        {"destroyed slot", Real(gone), Real(2), false},
        {"one past the count", Real(2), Real(2), false},
        {"negative", Real(-1), Real(2), false},
        {"grid reference, kind 5", Ref(kDsGridTypeId, 0), Real(5), true},
        {"grid reference, kind 4", Ref(kDsGridTypeId, 0), Real(4), false},
    };
    IReferenceServices& references = GetDataStructureReferenceServices(GetNullReferenceServices());
    for (const Row& row : rows) {
        RValue result = Exists(row.handle, row.kind);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_BOOL)) << row.label;
        EXPECT_EQ(result.val, row.expected ? 1.0 : 0.0) << row.label;
        // The reference checks get the same answer for a reference.
        if (row.handle->kind != VALUE_REF) continue;
        // Undoes the packing of a handle: upper half type id, lower half index. The unsigned cast
        // keeps the sign bit out of the shift.
        const auto type = static_cast<int32_t>(static_cast<uint64_t>(row.handle->v64) >> 32);
        const auto index = static_cast<int32_t>(row.handle->v64);
        // Reading val directly works because every row with a reference handle gives its kind as a
        // real.
        EXPECT_EQ(references.DataStructureExists(type, index, static_cast<int32_t>(row.kind->val)),
                  row.expected)
            << row.label;
    }
}

TEST_F(DsHandlesTest, ExistsRaisesOnlyTheIntegerGettersErrors) {
    NewList();
    EXPECT_NE(RaisedBy([&] { Exists(Undefined(), Real(2)); }), "");
    EXPECT_NE(RaisedBy([&] { Exists(Real(0), Undefined()); }), "");
    // A well-formed reference to a missing map is an ordinary question, not an error.
    EXPECT_EQ(RaisedBy([&] { Exists(Ref(kDsMapTypeId, 40), Real(1)); }), "");
    // The lock is released on the error path: another thread could take it.
    std::thread other([] {
        // The lock is reentrant, so the thread that raised could take it again even if it were
        // still held; a second thread is needed to tell.
        LockDsMutex();
        UnlockDsMutex();
    });
    // A lock left held would show as a hang here, not as a failed expectation.
    other.join();
}

TEST_F(DsHandlesTest, RegisteringPutsPrecisionThenExistsFirst) {
    EmptyBuiltinRegistry registry;
    registry.Install();
    ResetReferenceServices();
    InitDataStructureFunctions();
    // These are absolute positions, which hold because the registry installed above starts empty.
    const int32_t precision = 0;
    const int32_t exists = 1;
    ASSERT_GE(exists, 0);
    EXPECT_EQ(std::string(g_BuiltinFunctions[exists].name), "ds_exists");
    EXPECT_EQ(g_BuiltinFunctions[exists].argumentCount, 2);
    EXPECT_EQ(std::string(g_BuiltinFunctions[precision].name), "ds_set_precision");
    EXPECT_EQ(g_BuiltinFunctions[precision].argumentCount, 1);
    ResetReferenceServices();
    registry.Remove();
}

TEST_F(DsHandlesTest, SetPrecisionStoresTheAbsoluteValue) {
    CDS_List list;
    list.Add(Real(1.0));
    EXPECT_EQ(list.FindIndex(Real(1.3)), -1);
    // A difference of about 1e-9 already counts as equal under the starting precision, while 0.3
    // does not.
    EXPECT_EQ(list.FindIndex(Real(1.000000001)), 0);
    // The item searched for is 1.0. Given -0.5, the stored 0.5 covers the 0.3 to the probe 1.3;
    // given 0.001, the 0.01 to 1.01 is too far. With 0 an exact match must still be found.
    const struct {
        double given;
        double stored;
        double probe;
        int32_t found;
    } rows[] = {{-0.5, 0.5, 1.3, 0}, {-0.001, 0.001, 1.0005, 0}, {0.001, 0.001, 1.01, -1}, {0, 0, 1.0, 0}};
    for (const auto& row : rows) {
        RValue arg = *Real(row.given);
        RValue result;
        result.kind = VALUE_UNDEFINED;
        F_DsSetPrecision(result, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED)) << "the result is left as given";
        EXPECT_EQ(DsPrecision, row.stored) << row.given;
        EXPECT_EQ(list.FindIndex(Real(row.probe)), row.found) << row.given;
    }
}

} // namespace
