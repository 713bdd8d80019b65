// Tables and lists that grow through reallocation, failed once each: the
// growth that cannot be had raises the out-of-memory error and leaves what
// was there as it was; the next growth, with memory back, succeeds. The
// collector's own work lists cannot raise: their failure ends the run with
// the message and exit code 1.
#include "DSFunctionsTestSupport.h"

#include "../Platform/MemoryListenersSupport.h"
#include "Data/DSStream.h"
#include "Platform/MemoryManager.h"

#include <functional>

namespace {

using namespace ds_functions_test;

// While armed, every request that can be refused is (reallocations into pool
// cells included), except those of the out-of-memory report itself.
bool g_refuseArmed = false;
bool RefuseWhileArmed(uint64_t, bool reporting) {
    return g_refuseArmed && !reporting;
}

struct RefusalScope {
    RefusalScope() {
        MemoryManager_SetAllocationRefusal(RefusalOf<RefuseWhileArmed>());
        g_refuseArmed = true;
    }
    ~RefusalScope() {
        g_refuseArmed = false;
        MemoryManager_SetAllocationRefusal(nullptr);
        // The next guarded block takes back the reserve the report released.
        MEMORY_FREE(MEMORY_ALLOC(2000));
    }
};

constexpr const char* kOutOfMemory = "Memory allocation failed: Attempting to allocate ";

class GrowthOutOfMemoryTest : public DsBuiltinsTest {};

TEST_F(GrowthOutOfMemoryTest, FailedGrowthRaisesAndKeepsTheOldContents) {
    struct Case {
        const char* name;
        // Fills the structure up to the point where the next step grows it.
        std::function<void()> fill;
        // The step that needs the growth.
        std::function<void()> grow;
        // What was there before the step is still there, unchanged.
        std::function<void()> checkIntact;
        // Frees what the case made.
        std::function<void()> cleanUp;
    };

    // The handle table of maps, through ds_map_create.
    std::vector<RValue*> maps;
    int32_t mapCount = 0;
    int32_t mapCapacity = 0;

    // A byte stream written to its capacity.
    CStream* stream = nullptr;

    // A struct with three weak references, and the fourth one.
    VVObjectBase* watched = nullptr;
    CWeakRef* fourth = nullptr;

    // A bare handle table filled to its capacity.
    DsHandleTable<int> table;
    int items[3] = {10, 20, 30};

    const Case cases[] = {
        {"ds handle table (ds_map_create)",
         [&] {
             do {
                 maps.push_back(NewMap());
                 Call("ds_map_add", {maps.back(), Real(1), Real(static_cast<double>(maps.size()))});
             } while (g_DsMapTable.count < g_DsMapTable.capacity);
             mapCount = g_DsMapTable.count;
             mapCapacity = g_DsMapTable.capacity;
         },
         [&] { Call("ds_map_create", {}); },
         [&] {
             EXPECT_EQ(g_DsMapTable.count, mapCount);
             EXPECT_EQ(g_DsMapTable.capacity, mapCapacity);
             for (size_t i = 0; i < maps.size(); ++i)
                 EXPECT_TRUE(
                     IsReal(Call("ds_map_find_value", {maps[i], Real(1)}), static_cast<double>(i + 1)));
             // With memory back the table grows.
             Call("ds_map_create", {});
             EXPECT_EQ(g_DsMapTable.count, mapCount + 1);
             EXPECT_GT(g_DsMapTable.capacity, mapCapacity);
         },
         [] {}},
        {"byte stream",
         [&] {
             stream = new CStream(8);
             stream->WriteInteger(0x11223344);
             stream->WriteInteger(0x55667788);
         },
         [&] { stream->WriteInteger(0x01020304); },
         [&] {
             ASSERT_EQ(stream->GetPosition(), 8);
             ASSERT_EQ(stream->GetCapacity(), 8);
             const uint8_t expected[] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
             EXPECT_EQ(std::memcmp(stream->GetData(), expected, sizeof(expected)), 0);
             stream->WriteInteger(0x01020304);
             EXPECT_EQ(stream->GetPosition(), 12);
         },
         [&] { delete stream; }},
        {"weak reference list",
         [&] {
             watched = RootedStruct();
             for (int i = 0; i < 3; ++i)
                 WatchObject(watched);
             fourth = new CWeakRef();
             AddToRootContainer(fourth);
             fourth->SetTarget(watched);
         },
         [&] { watched->AddWeakRef(fourth); },
         [&] {
             EXPECT_EQ(watched->m_weakRefCount, 3u);
             for (uint32_t i = 0; i < 3; ++i)
                 EXPECT_EQ(watched->m_weakRefs[i]->m_pTarget, watched);
             // The reference that could not be listed points nowhere rather
             // than at an object that would not clear it.
             EXPECT_EQ(fourth->m_pTarget, nullptr);
         },
         [] {}},
        {"bare handle table",
         [&] {
             do {
                 const int32_t index = table.Alloc();
                 table.slots[index] = &items[index % 3];
             } while (table.count < table.capacity);
         },
         [&] { EXPECT_EQ(table.Alloc(), -1); },
         [&] {
             EXPECT_EQ(table.count, table.capacity);
             for (int32_t i = 0; i < table.count; ++i)
                 EXPECT_EQ(table.slots[i], &items[i % 3]);
             // With memory back the table grows.
             const int32_t before = table.count;
             EXPECT_EQ(table.Alloc(), before);
         },
         [&] { MEMORY_FREE(table.slots); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fill();
        std::string raised;
        {
            testing::internal::CaptureStdout();
            RefusalScope refuse;
            raised = RaisedBy(c.grow);
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(raised.rfind(kOutOfMemory, 0), 0u) << raised;
        c.checkIntact();
        c.cleanUp();
    }
}

TEST_F(GrowthOutOfMemoryTest, CollectorWorkListThatCannotGrowEndsTheRun) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            RefusalScope refuse;
            GCGrowMarkStack();
        },
        testing::ExitedWithCode(1), kOutOfMemory);
}

} // namespace
