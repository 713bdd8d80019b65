// The fixture of the list and map built-in tests: an empty built-in registry
// filled by InitDataStructureFunctions, fresh global roots, and every data
// structure destroyed afterwards.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Data/DataStructuresBuiltins.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace ds_functions_test {

using namespace runtime_test;

class DsBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // Fresh handle tables: the tests check the handles they are given.
        DS_ResetState();
        m_registry.Install();
        InitDataStructureFunctions();
        m_savedPrecision = DsPrecision;
    }

    void TearDown() override {
        m_results.clear();
        m_values.clear();
        DestroyAllDataStructures();
        SetDsPrecision(m_savedPrecision);
        EndRuntimeTest();
        m_registry.Remove();
    }

    static int32_t IdOf(const char* name) { return BuiltinIndexOf(name); }

    // Calls a registered built-in through the registry, as compiled code does.
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args);
    }
    // The message the call raises, "" when none.
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        return RaisedBy([&] { Call(name, args); });
    }

    // A new list or map handle (kept with the test's values).
    RValue* NewList() { return Keep(Call("ds_list_create", {})); }
    RValue* NewMap() { return Keep(Call("ds_map_create", {})); }
    RValue* Keep(const RValue& value) {
        RValue* kept = &m_values.emplace_back();
        CopyRValue(kept, &value);
        return kept;
    }

    static bool IsReal(const RValue& value, double expected) {
        return value.kind == VALUE_REAL && value.val == expected;
    }
    static bool IsBool(const RValue& value, bool expected) {
        return value.kind == VALUE_BOOL && value.val == (expected ? 1.0 : 0.0);
    }
    static bool IsUndefined(const RValue& value) { return value.kind == VALUE_UNDEFINED; }
    static std::string Text(const RValue& value) {
        return (value.kind & KIND_MASK) == VALUE_STRING ? RValueGetCString(&value) : "<not a string>";
    }

    std::deque<RValueHolder> m_results;
    EmptyBuiltinRegistry m_registry;
    double m_savedPrecision = 1e-08;
};

} // namespace ds_functions_test
