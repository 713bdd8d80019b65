// The fixture of the data-structure handle and container tests: a runtime
// with global roots, empty handle tables and the default precision; every
// structure destroyed and the tables emptied again afterwards.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"

#include <gtest/gtest.h>

namespace ds_test {

using namespace runtime_test;

class DsFixture : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        DS_ResetState();
    }
    void TearDown() override {
        m_values.clear();
        DS_ResetState();
        EndRuntimeTest();
    }

    // A new list in the list table; its index.
    static int32_t NewList() {
        const int32_t index = AllocDsListIndex();
        g_DsListTable.slots[index] = new CDS_List();
        return index;
    }
    static int32_t NewMap() {
        const int32_t index = AllocDsMapIndex();
        g_DsMapTable.slots[index] = new CDS_Map();
        return index;
    }
    // A new structure in its table; its index.
    template <typename T>
    static int32_t Put(DsHandleTable<T>& table, T* structure) {
        const int32_t index = table.Alloc();
        table.slots[index] = structure;
        return index;
    }
    static CDS_List* List(int32_t index) { return g_DsListTable.Get(index); }
    static CDS_Map* Map(int32_t index) { return g_DsMapTable.Get(index); }

    // A number value carrying a nested-structure mark.
    RValue* Marked(double index, uint32_t mark) {
        RValue* value = Real(index);
        value->kind |= mark;
        return value;
    }

    static CWeakRef* Watch(VVObjectBase* object) { return WatchObject(object); }
    // A plain (not held) struct value of the object.
    static RValue ObjectValue(VVObjectBase* object) {
        RValue value;
        value.pObject = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        return value;
    }
};

} // namespace ds_test
