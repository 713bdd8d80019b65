// The per-event object lists and the collision pairs built from a prepared
// object table.
#include "../Platform/TimeSourceSupport.h"
#include "ObjectTestSupport.h"

#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Platform/Clock.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using object_test::GivenEvent;

// A clock that never advances: a start and an end reading are both 5000, so the time
// CreateColPairs prints is exactly 0 and its line can be compared as text.
int64_t FixedClock() {
    return 5000;
}

class ObjectListsTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        InitObjectTable();
        Timing_SetSource(TimeSourceOf<&FixedClock>());
    }
    void TearDown() override {
        // Runs after a test has freed the lists itself too, so freeing must also work on cells
        // that are already empty.
        FreeObjectEventLists();
        FreeObjectTable();
        // Takes the fixed clock out again so that it does not stay in place for later tests.
        Timing_SetSource(nullptr);
    }

    CObjectResource* Make(int32_t index, int32_t parent, const std::vector<GivenEvent>& events) {
        // The temporary name string lives only until this call ends; the pointer passed in is not
        // valid after it.
        return object_test::MakeObject(index, ("obj" + std::to_string(index)).c_str(), parent, events);
    }

    // Prepares the table, builds the lists and returns the console output.
    std::string Build(uint64_t featureBits) {
        testing::internal::CaptureStdout();
        // Preparation comes first because the lists depend on inherited events: object 1 appears
        // under (3, 0) only through its parent 0.
        PrepareObjectEvents();
        BuildObjectEventLists(featureBits);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// Copies the object indices of one cell, in list order; a cell with count 0 gives an empty vector.
std::vector<int32_t> Listed(int32_t type, int32_t number) {
    const ObjectEventList& cell = g_ObjectEventLists[type][number];
    return std::vector<int32_t>(cell.items, cell.items + cell.count);
}

TEST_F(ObjectListsTest, CellsListTheObjectsWhoseEventsRun) {
    // Each event is type, number and whether it has code. Index 2 is left without a record, so the
    // build also has to pass over a gap in the table.
    Make(0, -1, {{0, 0, false}, {3, 0, true}, {2, 3, false}, {5, 200, true}, {5, 128, true}, {8, 78, true}});
    Make(1, 0, {{0, 0, true}, {1, 0, true}, {14, 0, true}, {8, 77, true}, {12, 0, true}});
    Make(3, -1, {{3, 0, true}, {7, 10, true}, {2, 11, true}});
    Build(0);

    EXPECT_EQ(Listed(0, 0), (std::vector<int32_t>{1})) << "a Create without code is not listed";
    EXPECT_EQ(Listed(1, 0), (std::vector<int32_t>{1}));
    EXPECT_EQ(Listed(14, 0), (std::vector<int32_t>{1}));
    EXPECT_EQ(Listed(3, 0), (std::vector<int32_t>{0, 1, 3})) << "the inherited Step is listed for the child";
    EXPECT_EQ(Listed(2, 3), (std::vector<int32_t>{0, 1})) << "Alarm events are listed without code";
    EXPECT_EQ(Listed(2, 11), (std::vector<int32_t>{3}));
    EXPECT_EQ(Listed(5, 128), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Listed(5, 200), (std::vector<int32_t>{})) << "keys above 128 are never listed";
    EXPECT_EQ(Listed(7, 10), (std::vector<int32_t>{3}));
    EXPECT_EQ(Listed(8, 77), (std::vector<int32_t>{1}));
    // Object 0 has (8, 78) with code and still is not listed, unlike (8, 77) on object 1.
    EXPECT_EQ(Listed(8, 78), (std::vector<int32_t>{}));
    EXPECT_EQ(Listed(12, 0), (std::vector<int32_t>{})) << "Clean Up gets no list";

    FreeObjectEventLists();
    EXPECT_EQ(g_ObjectEventLists[3][0].count, 0);
    EXPECT_EQ(g_ObjectEventLists[3][0].capacity, 0);
    EXPECT_EQ(g_ObjectEventLists[3][0].items, nullptr);
}

TEST_F(ObjectListsTest, ACellGrowsPastItsFirstCapacity) {
    for (int32_t i = 0; i < 12; ++i)
        Make(i, -1, {{3, 2, true}});
    Build(0);
    EXPECT_EQ(g_ObjectEventLists[3][2].count, 12);
    // The capacity exceeds the 12 entries, so growth reserves spare room rather than one slot at a
    // time.
    EXPECT_EQ(g_ObjectEventLists[3][2].capacity, 15);
    EXPECT_EQ(Listed(3, 2).back(), 11);
}

TEST_F(ObjectListsTest, CollisionObjectsAreMarkedAndPairedByMode) {
    struct Case {
        const char* what;
        uint64_t featureBits;
        bool managed;
        bool physics;
        // Whether a pair is expected: any one of the three conditions above is enough, and with
        // none of them objects are only marked.
        bool pairs;
    };
    const Case cases[] = {
        {"marking", 0, false, false, false},
        {"feature bit 57", uint64_t{1} << 57, false, false, true},
        {"managed object", 0, true, false, true},
        {"physics object", 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InitObjectTable();
        // A (2) collides with B (5); C (7) collides with the missing 9.
        CObjectResource* a = Make(2, -1, {{4, 5, true}});
        CObjectResource* b = Make(5, -1, {});
        CObjectResource* d = Make(7, -1, {{4, 9, true}});
        CObjectResource* bystander = Make(8, -1, {});
        if (c.managed) SetAnyObjectManaged();
        // Set before Build, since the pairs are made there. Only B uses physics, which is enough
        // for its pair with A.
        b->m_physicsUse = c.physics;
        const std::string out = Build(c.featureBits);

        // Marking happens in every mode. B is marked as the other side of A's event though it has
        // no events, and object 7 although its other object does not exist.
        for (const CObjectResource* marked : {a, b, d})
            EXPECT_NE(marked->m_flags & OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT, 0u) << marked->m_index;
        EXPECT_EQ(bystander->m_flags & OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT, 0u);
        // Object 7's event adds no pair, as index 9 has no record; only 2 with 5 remains.
        EXPECT_EQ(CollisionPairCount(), c.pairs ? 1 : 0);
        // For 2 and 5 the key is 0x500000002. The swapped key 0x200000005 is absent in every mode,
        // so a lookup has to put the larger index first.
        EXPECT_EQ(CollisionPairSetHas(uint64_t{5} << 32 | 2), c.pairs) << "the larger index in the high half";
        EXPECT_FALSE(CollisionPairSetHas(uint64_t{2} << 32 | 5));
        // The line is printed even when no pairs are made. The 9 is one past the highest index, 8,
        // not the four records, and physobjcount is 2 in all pairing modes, with or without a
        // physics object.
        const std::string line =
            c.pairs ? "CreateColPairs took 0.000000s 0 usecs for 9 object types obj_col_numb=0 "
                      "physobjcount=2 resizes 0 final size 1\n"
                    : "CreateColPairs took 0.000000s 0 usecs for 9 object types obj_col_numb=0 "
                      "physobjcount=0 resizes 0 final size 0\n";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        FreeObjectEventLists();
    }
}

} // namespace
