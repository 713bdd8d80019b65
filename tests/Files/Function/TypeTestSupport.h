// The fixture of the type, method and weak-reference built-in tests: an empty
// built-in registry holding only those built-ins, fresh global roots, no
// scripts, no instances and no resources of other subsystems.
#pragma once

#include "../Code/RuntimeTestSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Main.h"
#include "Files/Function/Function_Type.h"
#include "Files/Object/Instance.h"
#include "Files/Run/ReferenceServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

namespace type_test {

using namespace runtime_test;

// The type, method and weak-reference built-ins in their registration order
// (InitMathFunctions registers them among the others). The tests rely on few
// built-ins: function ids from 26 up name no built-in.
inline constexpr BuiltinFunctionEntry kTypeFunctionRows[] = {
    {"is_bool", F_IsBool, 1},
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsString, 1},
    {"is_array", F_IsArray, 1},
    {"is_undefined", F_IsUndefined, 1},
    {"is_int32", F_IsInt32, 1},
    {"is_int64", F_IsInt64, 1},
    {"is_ptr", F_IsPtr, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_handle", F_IsHandle, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"method_call", F_MethodCall, -1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_Typeof, 1},
    {"instanceof", F_Instanceof, 1},
    {"is_instanceof", F_IsInstanceof, 2},
    {"handle_parse", F_HandleParse, 1},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
};

inline constexpr int32_t kScriptRefType = 0x1000005;
inline constexpr int32_t kInstanceRefType = 0x4000001;

class TypeBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        ForgetMethodCache();
        ResetReferenceServices();

        m_registry.Install();
        for (const BuiltinFunctionEntry& row : kTypeFunctionRows)
            RegisterBuiltinFunction(row.name, row.routine, row.argumentCount);
        m_savedNextInstanceId = NextInstanceId;
        NextInstanceId = kFirstInstanceId;
    }

    void TearDown() override {
        m_results.clear();
        m_values.clear();
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
        NextInstanceId = m_savedNextInstanceId;
        ForgetScripts();
        ResetReferenceServices();
        EndRuntimeTest();
        m_registry.Remove();
    }

    static int32_t IdOf(const char* name) {
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
            if (std::strcmp(g_BuiltinFunctions[i].name, name) == 0) return i;
        ADD_FAILURE() << "not registered: " << name;
        return -1;
    }

    // Calls a registered built-in through the registry, as compiled code does.
    RValue& CallWith(CInstance* self, const char* name, std::initializer_list<RValue*> args) {
        RValue& result = m_results.emplace_back();
        std::vector<RValue*> pointers(args);
        CallBuiltinByIndex(self, self, result, static_cast<int>(pointers.size()), IdOf(name),
                           pointers.empty() ? nullptr : pointers.data());
        return result;
    }
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallWith(nullptr, name, args);
    }

    // An array value holding the values in order.
    RValue* ArrayOf(std::initializer_list<RValue*> elements) {
        RValue* array = Array();
        int index = 0;
        for (RValue* element : elements)
            SetArrayElement(array, element, nullptr, index++);
        return array;
    }

    // A plain struct (prototype "___struct___").
    VVObjectBase* PlainStruct() {
        VVObjectBase* object = NewStruct();
        SetPlainStructPrototype(object);
        return object;
    }

    // A struct whose prototype chain has these class names, nearest first.
    VVObjectBase* StructWithPrototypes(std::initializer_list<const char*> classes) {
        VVObjectBase* object = NewStruct();
        VVObjectBase* last = object;
        for (const char* name : classes) {
            VVObjectBase* prototype = NewStruct();
            prototype->m_class = name;
            last->m_prototype = prototype;
            last = prototype;
        }
        return object;
    }

    // A compiled script; its id is 100000 + the returned index.
    int32_t AddCompiledScript(const char* name, ScriptFunction function, int32_t flags = 0) {
        CompiledFunctionEntry& entry = m_functions.emplace_back();
        entry.name = name;
        entry.function = function;
        entry.event = nullptr;
        entry.isScript = 1;
        return runtime_test::AddCompiledScript(&entry, flags);
    }

    static bool IsBool(const RValue& value, bool expected) {
        return value.kind == VALUE_BOOL && value.val == (expected ? 1.0 : 0.0);
    }
    static bool IsReference(const RValue& value, int32_t type, int32_t index) {
        return value.kind == VALUE_REF && static_cast<int32_t>(value.v64 >> 32) == type &&
               static_cast<int32_t>(value.v64) == index;
    }

    std::deque<RValueHolder> m_results;
    std::deque<CompiledFunctionEntry> m_functions;

private:
    EmptyBuiltinRegistry m_registry;
    int32_t m_savedNextInstanceId = 0;
};

} // namespace type_test
