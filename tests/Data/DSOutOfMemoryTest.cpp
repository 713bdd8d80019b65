// Adding to a list or map once memory is out: the add that cannot grow the
// container raises the out-of-memory error; nothing is dropped in silence
// and nothing is half added.
#include "DSFunctionsTestSupport.h"

#include "../Platform/MemoryListenersSupport.h"
#include "Platform/MemoryManager.h"

#include <functional>

namespace {

using namespace ds_functions_test;

// Every guarded block the containers ask for is refused; pool cells (up to
// 512 bytes) still come, and so does the memory that raising the error
// needs (the reserve handed back makes room for it).
bool RefuseGuardedBlocks(uint64_t size, bool reporting) {
    return size > 512 && !reporting;
}

struct RefusalScope {
    RefusalScope() { MemoryManager_SetAllocationRefusal(RefusalOf<RefuseGuardedBlocks>()); }
    ~RefusalScope() { MemoryManager_SetAllocationRefusal(nullptr); }
};

class DsOutOfMemoryTest : public DsBuiltinsTest {};

TEST_F(DsOutOfMemoryTest, AddThatCannotGrowRaisesTheOutOfMemoryError) {
    struct Case {
        const char* name;
        const char* create;
        const char* size;
        // Adds the i-th value.
        std::function<void(RValue*, int)> add;
    };
    const Case cases[] = {
        {"ds_list_add", "ds_list_create", "ds_list_size",
         [this](RValue* list, int i) {
             Call("ds_list_add", {list, Real(i)});
         }},
        {"ds_list_set", "ds_list_create", "ds_list_size",
         [this](RValue* list, int i) {
             Call("ds_list_set", {list, Real(i), Real(i)});
         }},
        {"ds_list_insert", "ds_list_create", "ds_list_size",
         [this](RValue* list, int i) {
             Call("ds_list_insert", {list, Real(0), Real(i)});
         }},
        {"ds_map_add", "ds_map_create", "ds_map_size",
         [this](RValue* map, int i) {
             Call("ds_map_add", {map, Real(i), Real(i)});
         }},
        {"ds_map_set", "ds_map_create", "ds_map_size",
         [this](RValue* map, int i) {
             Call("ds_map_set", {map, Real(i), Real(i)});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue* container = Keep(Call(c.create, {}));
        std::string raised;
        int added = 0;
        {
            testing::internal::CaptureStdout();
            RefusalScope refuse;
            // Far more adds than the refused growth allows: before the error
            // was raised such a loop added nothing and never ended.
            for (; added < 200000 && raised.empty(); ++added)
                raised = RaisedBy([&] { c.add(container, added); });
            testing::internal::GetCapturedStdout();
        }
        ASSERT_EQ(raised.rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << raised;
        // The raising add is the last one counted and added nothing.
        EXPECT_TRUE(IsReal(Call(c.size, {container}), added - 1)) << added;
    }
}

} // namespace
