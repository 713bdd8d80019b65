// The list and map built-ins: registration, handle checks and messages, the
// nested-structure marks, the set forms, the key and value arrays and what
// the collector keeps alive through a list.
#include "DSFunctionsTestSupport.h"

#include "../Run/BuiltinOrderSupport.h"

#include "Core/Conversion.h"
#include "Core/VVObjectKinds.h"
#include "Data/DSGridBuiltins.h"
#include "Data/DSSecureSave.h"
#include "Platform/Console.h"

#include <cmath>
#include <thread>

namespace {

using namespace ds_functions_test;

using DsFunctionsTest = DsBuiltinsTest;

TEST_F(DsFunctionsTest, RegistersEveryRowInOrder) {
    const std::vector<builtin_order::GoldenBuiltin> rows =
        builtin_order::GoldenFamily("InitDataStructureFunctions");
    // A wrong number of rows ends the test here, before the comparison row by row.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kDataStructureFunctionCount));
    builtin_order::ExpectRegistryHolds(rows);
    struct Routine {
        const char* name;
        BuiltinRoutine routine;
    };
    const Routine routines[] = {
        {"ds_set_precision", F_DsSetPrecision},
        {"ds_exists", F_DsExists},
        {"ds_list_add", F_DsListAdd},
        {"ds_list_set_pre", F_DsListSetPre},
        {"ds_map_set_post", F_DsMapSetPost},
        {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer},
        {"ds_grid_to_mp_grid", F_DsGridToMpGrid},
    };
    // A sample of names is also tied to its C++ functions, so a row that has the right name but
    // the wrong routine is caught.
    for (const Routine& row : routines)
        EXPECT_EQ(g_BuiltinFunctions[IdOf(row.name)].routine, row.routine) << row.name;
}

// Misuse of the list and map built-ins and the exact messages.
TEST_F(DsFunctionsTest, MessagesOfMisuse) {
    // The order of creation matters to the rows below: the tables start empty, so list gets index
    // 0 and dead gets index 1. A row that passes Real(1) as a list therefore names the destroyed
    // one.
    RValue* list = NewList();
    RValue* map = NewMap();
    RValue* dead = NewList();
    Call("ds_list_destroy", {dead});
    RValue* vec3 = Make(VALUE_VEC3, 0);
    RValue* null = Make(VALUE_NULL, 0);
    const int32_t deadIndex = RefIndex(dead);
    // The limit is taken from the table after the last list is made, so the expected text follows
    // the setup. The index 77 has to stay above it if more lists are added.
    const std::string lists = " max is " + std::to_string(g_DsListTable.count);
    const std::string maps = " max is " + std::to_string(g_DsMapTable.count);
    struct Row {
        const char* name;
        // A vector, because the rows are built ahead of the calls; the fixture's Call and Raised
        // take an initializer_list, so the loop goes to CallBuiltin directly.
        std::vector<RValue*> args;
        std::string message;
    };
    const Row rows[] = {
        {"ds_list_size", {map}, "ds_list_size argument 1 incorrect type (ds_map) expecting a ds_list"},
        {"ds_list_size",
         {Undefined()},
         "ds_list_size argument 1 incorrect type (undefined) expecting a ds_list"},
        {"ds_list_size",
         {dead},
         "ds_list_size argument 1 invalid reference to (ds_list) - requested " + std::to_string(deadIndex) +
             lists},
        {"ds_list_copy",
         {list, Real(77)},
         "ds_list_copy argument 2 invalid reference to (ds_list) - requested 77" + lists},
        {"ds_map_size", {list}, "ds_map_size argument 1 incorrect type (ds_list) expecting a ds_map"},
        {"ds_list_destroy",
         {Real(77)},
         "ds_list_destroy argument 1 invalid reference to (ds_list) - requested 77" + lists},
        {"ds_map_destroy",
         {Real(-1)},
         "ds_map_destroy argument 1 invalid reference to (ds_map) - requested -1" + maps},
        {"ds_list_replace",
         {list, Real(0), Real(1)},
         "ds_list_replace :: Trying to access an out-of-bounds index [| 0]"},
        {"ds_list_set_post", {list, Real(-2), Real(1)}, "DS_LIST index is negative (-2)\n"},
        {"ds_list_set_pre", {list, Real(-3), Real(1)}, "DS_LIST index is negative (-3)\n"},
        {"ds_map_replace_list", {map, Str("k"), Real(1)}, "Invalid list index for value"},
        {"ds_map_replace_list", {map, Str("k"), Real(-1)}, "Invalid list index for value"},
        {"ds_map_replace_map", {map, Str("k"), Real(RefIndex(map))}, "Unable to use same map for replace"},
        {"ds_map_replace_map", {map, Str("k"), Real(77)}, "Invalid map index for value"},
        {"ds_map_add_list",
         {map, Str("k"), dead},
         "ds_map_add_list argument 3 invalid reference to (ds_list) - requested " +
             std::to_string(deadIndex) + lists},
        {"ds_map_add_map",
         {map, Str("k"), list},
         "ds_map_add_map argument 3 incorrect type (ds_list) expecting a ds_map"},
        {"ds_map_keys_to_array", {map, Str("x")}, "expected array got string\n"},
        {"ds_map_values_to_array", {map, Real(1)}, "expected array got number\n"},
        {"ds_map_set", {map, vec3, Real(1)}, "Illegal key type for ds_map"},
        {"ds_map_set_pre", {map, null, Real(1)}, "Illegal key type for ds_map"},
        {"ds_map_set_post", {map, null, Real(1)}, "Illegal key type for ds_map"},
    };
    for (const Row& row : rows) {
        std::string raised = RaisedBy([&] { CallBuiltin(m_results.emplace_back(), row.name, row.args); });
        // Only a part of the raised text has to match, so whatever the error report puts around
        // the message does not matter.
        EXPECT_NE(raised.find(row.message), std::string::npos)
            << row.name << ": " << raised << "\nexpected: " << row.message;
    }
    // None of the refused calls changed the map or the list.
    EXPECT_TRUE(IsReal(Call("ds_map_size", {map}), 0));
    EXPECT_TRUE(IsReal(Call("ds_list_size", {list}), 0));
    // ds_map_add accepts the keys ds_map_set refuses.
    EXPECT_TRUE(IsReal(Call("ds_map_add", {map, vec3, Real(1)}), 1));
    // The lock is released on the way out of every raise: another thread can take it.
    bool locked = false;
    // The check needs a second thread: if the lock lets its owner enter again, taking it on this
    // thread would prove nothing. Should a raise leave it held, the thread blocks and join does
    // not return, so the failure shows as a hang.
    std::thread other([&] {
        LockDsMutex();
        locked = true;
        UnlockDsMutex();
    });
    other.join();
    // Read after join, which orders the other thread's write before this read, so a plain bool is
    // enough.
    EXPECT_TRUE(locked);
}

// What a script reads out of a list or map never carries the marks.
TEST_F(DsFunctionsTest, ReadsClearTheMarks) {
    // Lists and maps are numbered separately: list and map are both index 0, inner is map 1 and
    // innerList is list 1. The table lookups with 0 and the Real(1) further down depend on this
    // order.
    RValue* list = NewList();
    RValue* map = NewMap();
    RValue* inner = NewMap();
    RValue* innerList = NewList();
    Call("ds_list_add", {list, inner, Real(9)});
    const RValue& marked = Call("ds_list_mark_as_map", {list, Real(0)});
    EXPECT_EQ(marked.kind, static_cast<uint32_t>(VALUE_REF));
    // Inside the list the mark is an extra bit beside the kind, so the item is still a reference.
    // The value handed back by the marking call and by the read below has the bare kind.
    EXPECT_EQ(g_DsListTable.Get(0)->GetItem(0)->kind, DS_MARK_MAP | VALUE_REF);
    EXPECT_EQ(Call("ds_list_find_value", {list, Real(0)}).kind, static_cast<uint32_t>(VALUE_REF));
    Call("ds_list_mark_as_list", {list, Real(1)});
    // The post form returns the value that was there before, here the 9 just marked as a list, and
    // has to strip the mark from it.
    EXPECT_EQ(Call("ds_list_set_post", {list, Real(1), Real(3)}).kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_TRUE(IsBool(Call("ds_list_is_list", {list, Real(1)}), false))
        << "the store replaced the marked item";

    Call("ds_map_add_list", {map, Str("l"), innerList});
    // The entry points into the map's own storage, so it is read before the stores that follow.
    const DsMapEntry* entry = g_DsMapTable.Get(0)->FindEntry(Str("l"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value.kind, DS_MARK_LIST | VALUE_REF);
    EXPECT_EQ(Call("ds_map_find_value", {map, Str("l")}).kind, static_cast<uint32_t>(VALUE_REF));
    // This returns the old list handle without its mark. The entry now holds a plain 1, so "l" no
    // longer carries a mark.
    EXPECT_EQ(Call("ds_map_set_post", {map, Str("l"), Real(1)}).kind, static_cast<uint32_t>(VALUE_REF));
    // A marked number keeps its mark when stored, loses it when read.
    Call("ds_map_replace_list", {map, Str("n"), Real(1)});
    EXPECT_EQ(g_DsMapTable.Get(0)->FindEntry(Str("n"))->value.kind, DS_MARK_LIST | VALUE_REAL);
    EXPECT_TRUE(IsReal(Call("ds_map_find_value", {map, Str("n")}), 1));
    // The map holds "l", now unmarked, and "n", still marked as a list, so "n" is the element that
    // would show a mark leaking into the array.
    const RValue& values = Call("ds_map_values_to_array", {map});
    ASSERT_EQ(values.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(values.pArray->length, 2);
    // The bits outside the kind mask are compared with zero, so a stray flag of another sort fails
    // as well.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(values.pArray->items[i].kind & ~KIND_MASK, 0u) << "element " << i;
}

// ds_list_set writes a console line for a negative pos and stores nothing.
TEST_F(DsFunctionsTest, ListSetWithNegativePosWritesTheConsoleLine) {
    RValue* list = NewList();
    Call("ds_list_add", {list, Real(4)});
    // The console is a global pointer and the capture is a local, so the pointer is put back right
    // after the call, before the capture can go out of scope.
    TErrStreamConsole capture;
    tagIConsole* saved = DebugConsole;
    DebugConsole = &capture;
    Call("ds_list_set", {list, Real(-1), Real(5)});
    DebugConsole = saved;
    // The 0 is the list's index. Unlike ds_list_set_post and ds_list_set_pre, which raise an error
    // for a negative position, the plain form writes this line and returns.
    EXPECT_STREQ(capture.GetText(), "LIST 0 index is negative (-1)\n");
    EXPECT_TRUE(IsReal(Call("ds_list_size", {list}), 1));
    EXPECT_TRUE(IsReal(Call("ds_list_find_value", {list, Real(0)}), 4));
}

// ds_map_create: the optional bucket count, 0 or less keeping the default.
TEST_F(DsFunctionsTest, MapCreateBucketCount) {
    const struct {
        std::vector<RValue*> args;
        int32_t buckets;
    } rows[] = {
        {{}, 256}, {{Real(1)}, 1}, {{Real(17)}, 17}, {{Real(0)}, 256}, {{Real(-4)}, 256},
    };
    for (const auto& row : rows) {
        // The result itself serves as the map argument below while further calls add results. That
        // works because m_results is a deque, whose elements stay in place when one is added at
        // the end.
        RValue& result = CallBuiltin(m_results.emplace_back(), "ds_map_create", row.args);
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REF));
        EXPECT_EQ(static_cast<int32_t>(result.v64 >> 32), kDsMapTypeId);
        CDS_Map* map = g_DsMapTable.Get(RefIndex(&result));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetBucketCount(), row.buckets);
        // Every bucket count keeps working.
        for (int k = 0; k < 40; ++k)
            Call("ds_map_set", {&result, Real(k), Real(k * 2)});
        EXPECT_TRUE(IsReal(Call("ds_map_find_value", {&result, Real(39)}), 78));
        EXPECT_TRUE(IsReal(Call("ds_map_size", {&result}), 40));
    }
}

// Copying a structure onto itself keeps its contents.
TEST_F(DsFunctionsTest, CopyOntoItselfKeepsTheContents) {
    RValue* list = NewList();
    RValue* map = NewMap();
    Call("ds_list_add", {list, Str("a"), Real(2)});
    Call("ds_map_add", {map, Str("a"), Str("b")});
    // With the same handle on both sides, clearing the target before reading the source would lose
    // the contents.
    Call("ds_list_copy", {list, list});
    Call("ds_map_copy", {map, map});
    EXPECT_TRUE(IsReal(Call("ds_list_size", {list}), 2));
    EXPECT_EQ(Text(Call("ds_list_find_value", {list, Real(0)})), "a");
    EXPECT_EQ(Text(Call("ds_map_find_value", {map, Str("a")})), "b");

    RValue* copy = NewList();
    // A copy into a separate, empty structure must still work, so the case of equal handles cannot
    // be met by skipping the copy altogether.
    Call("ds_list_copy", {copy, list});
    EXPECT_EQ(Text(Call("ds_list_find_value", {copy, Real(0)})), "a");
    RValue* mapCopy = NewMap();
    Call("ds_map_copy", {mapCopy, map});
    EXPECT_EQ(Text(Call("ds_map_find_value", {mapCopy, Str("a")})), "b");
}

// Key and value arrays: bucket order, appended after a given array's items.
TEST_F(DsFunctionsTest, KeysAndValuesToArray) {
    // One bucket puts the three keys on one chain, so the expected order is the order they were
    // added. With the default count the order would hang on the hashes of the keys.
    RValue* map = Keep(Call("ds_map_create", {Real(1)}));
    const char* keys[] = {"k1", "k2", "k3"};
    for (int i = 0; i < 3; ++i)
        Call("ds_map_add", {map, Str(keys[i]), Real(i + 1)});
    RValue& fresh = Call("ds_map_keys_to_array", {map});
    ASSERT_EQ(fresh.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(fresh.pArray->length, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Text(fresh.pArray->items[i]), keys[i]);

    RValue* given = Array();
    for (int i = 0; i < 5; ++i)
        SetArrayElement(given, Real(100 + i), nullptr, i);
    // The five given items keep places 0 to 4 and the values 1, 2 and 3 follow at 5 to 7, which
    // makes 8.
    RValue& appended = Call("ds_map_values_to_array", {map, given});
    ASSERT_EQ(appended.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(appended.pArray->length, 8);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(IsReal(appended.pArray->items[i], 100 + i));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsReal(appended.pArray->items[5 + i], i + 1));

    RValue* empty = NewMap();
    // An empty map still gives an array, of length 0, so scripts can loop over the result without
    // testing its kind.
    RValue& none = Call("ds_map_keys_to_array", {empty});
    ASSERT_EQ(none.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(none.pArray->length, 0);
}

// A struct held only by a list survives full collections and dies once the
// list is destroyed.
TEST_F(DsFunctionsTest, StructHeldByListLivesWithTheList) {
    RValue* list = NewList();
    {
        VVObjectBase* object = NewStruct();
        RValueHolder value;
        value.pObject = object;
        value.kind = VALUE_OBJECT;
        // The weak reference reports the struct's death without keeping it alive. Both links are
        // needed: the target tells what is watched, and the entry in the object lets its end clear
        // m_pTarget. The reference itself is rooted so that the collections leave it alone.
        CWeakRef* watch = new CWeakRef();
        watch->SetTarget(object);
        object->AddWeakRef(watch);
        AddToRootContainer(watch);
        Call("ds_list_add", {list, &value});
        // From here the local value no longer names the struct, which leaves the list as its only
        // holder. Otherwise surviving the collections would say nothing about the list.
        value.kind = VALUE_UNDEFINED;
        GCCollectAll();
        GCCollectAll();
        EXPECT_EQ(watch->m_pTarget, object);
        Call("ds_list_destroy", {list});
        GCCollectAll();
        GCCollectAll();
        // A null target after the list is gone shows that it was the list that kept the struct
        // alive.
        EXPECT_EQ(watch->m_pTarget, nullptr);
    }
}

// ds_set_precision reaches list searches.
TEST_F(DsFunctionsTest, PrecisionAppliesToSearches) {
    RValue* list = NewList();
    Call("ds_list_add", {list, Real(1.0)});
    // The values differ by 0.3, far more than the default precision, so the search answers -1.
    EXPECT_TRUE(IsReal(Call("ds_list_find_index", {list, Real(1.3)}), -1));
    // The negative setting works by its size: 0.3 lies within 0.5, so the same search now finds
    // index 0. The precision is global, and the fixture's TearDown puts the saved one back.
    Call("ds_set_precision", {Real(-0.5)});
    EXPECT_TRUE(IsReal(Call("ds_list_find_index", {list, Real(1.3)}), 0));
}

} // namespace
