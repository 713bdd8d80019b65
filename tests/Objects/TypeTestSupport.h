// The fixture of the type, method and weak-reference built-in tests: an empty
// built-in registry holding only those built-ins, fresh global roots, no
// scripts, no instances and no resources of other subsystems.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "../Events/ReferenceServicesSupport.h"
#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/ScriptMain.h"
#include "Events/References.h"
#include "Events/ReferencesNull.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/Surfaces.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TypeBuiltins.h"
#include "Run/RunServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

namespace type_test {

using namespace runtime_test;

// Every table the reference checks ask back to "nothing exists".
inline void ResetReferenceCounts() {
    ResetReferenceServices();
    DeleteAllBuffers();
    g_VertexBufferCount = 0;
    Surfaces_ResetState();
    VertexFormatCount = 0;
    DebugRefCount = 0;
}

class TypeBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        ForgetMethodCache();
        ResetReferenceCounts();

        // Only the type, method and weak-reference built-ins, in their
        // registration order: function ids from 26 up name no built-in.
        m_registry.Install();
        for (BuiltinRows rows : {kTypeBuiltins, kHandleParseBuiltins, kWeakRefBuiltins})
            RegisterBuiltinRows(rows);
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
        ResetReferenceCounts();
        EndRuntimeTest();
        m_registry.Remove();
    }

    static int32_t IdOf(const char* name) { return BuiltinIndexOf(name); }

    // Calls a registered built-in through the registry, as compiled code does.
    RValue& CallWith(CInstance* self, const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args, self, self);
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
        CompiledFunction& entry = m_functions.emplace_back();
        entry.name = name;
        entry.body = function;
        entry.ref = nullptr;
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
    std::deque<CompiledFunction> m_functions;

private:
    EmptyBuiltinRegistry m_registry;
    int32_t m_savedNextInstanceId = 0;
};

} // namespace type_test
