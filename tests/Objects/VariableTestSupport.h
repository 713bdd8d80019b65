// The fixture of the struct and variable built-in tests: an empty built-in
// registry holding those built-ins, fresh global roots, two test built-in
// variables (one per instance, one global), a few object records and no
// scripts.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TypeBuiltins.h"
#include "Objects/VariableBuiltins.h"
#include "Run/MiscBuiltins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace variable_test {

using namespace runtime_test;

// The per-instance test variable keeps the last value set.
inline double g_instanceSpeed = 0.0;
inline bool GetInstanceSpeed(CInstance*, int32_t, RValue* out) {
    out->val = g_instanceSpeed;
    out->kind = VALUE_REAL;
    return true;
}
inline bool SetInstanceSpeed(CInstance*, int32_t, const RValue* value) {
    g_instanceSpeed = value->val;
    return true;
}
inline bool GetNothing(CInstance*, int32_t, RValue*) {
    return false;
}

class VariableBuiltinsTest : public testing::Test, protected TestValues {
protected:
    static constexpr int32_t kThing = 3;
    static constexpr int32_t kOther = 4;

    void SetUp() override {
        BeginRuntimeTest(8);
        m_registry.Install();
        RegisterBuiltinRows(kVariableBuiltins);
        RegisterBuiltinFunction("method", F_Method, 2);
        ClearBuiltinVariables();
        RegisterBuiltinVariable("vbt_speed", GetInstanceSpeed, SetInstanceSpeed);
        MarkInstanceBuiltinVariables();
        RegisterBuiltinVariable("vbt_global", GetNothing, nullptr);
        g_instanceSpeed = 0.0;
        m_savedNextInstanceId = NextInstanceId;
        NextInstanceId = kFirstInstanceId;
        CreateObjectResource(kThing, "oThing", -1);
        CreateObjectResource(kOther, "oOther", -1);
        Room_SetCurrent(true);
    }

    void TearDown() override {
        m_results.clear();
        m_values.clear();
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
        NextInstanceId = m_savedNextInstanceId;
        FreeBuiltinVariables();
        ForgetScripts();
        EndRuntimeTest();
        m_registry.Remove();
    }

    // Calls a registered built-in through the registry, as compiled code does.
    RValue& CallWith(CInstance* self, const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args, self, self);
    }
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallWith(nullptr, name, args);
    }

    // A plain struct (prototype "___struct___") kept alive by the root container.
    VVObjectBase* PlainStruct() {
        VVObjectBase* object = RootedStruct();
        SetPlainStructPrototype(object);
        return object;
    }

    // Stores a value the way script code does (a plain assignment).
    static void Assign(VVObjectBase* object, const char* name, const RValue* value) {
        SetObjectVariable(object, FindOrAddVariableSlot(name), kArrayNoIndex, value);
    }

    // The own property of that name, null when absent.
    static const RValue* Own(const VVObjectBase* object, const char* name) {
        const int32_t slot = FindVariableSlot(name);
        return slot < 0 ? nullptr : object->FindSlot(slot);
    }

    static bool IsBool(const RValue& value, bool expected) {
        return value.kind == VALUE_BOOL && value.val == (expected ? 1.0 : 0.0);
    }
    static bool IsReal(const RValue& value, double expected) {
        return value.kind == VALUE_REAL && value.val == expected;
    }
    static bool IsUndefined(const RValue& value) { return value.kind == VALUE_UNDEFINED; }

    // The strings of an array value, in order.
    static std::vector<std::string> Strings(const RValue& value) {
        std::vector<std::string> texts;
        if (value.kind != VALUE_ARRAY || value.pArray == nullptr) return texts;
        for (int32_t i = 0; i < value.pArray->length; ++i)
            texts.emplace_back(RValueGetCString(&value.pArray->items[i]));
        return texts;
    }

    // A compiled script; its id is 100000 + the returned index.
    int32_t AddScript(const char* name, ScriptFunction function) {
        CompiledFunction& entry = m_functions.emplace_back();
        entry.name = name;
        entry.body = function;
        entry.ref = nullptr;
        return runtime_test::AddCompiledScript(&entry, 0);
    }

    std::deque<RValueHolder> m_results;
    std::deque<CompiledFunction> m_functions;

private:
    EmptyBuiltinRegistry m_registry;
    int32_t m_savedNextInstanceId = 0;
};

} // namespace variable_test
