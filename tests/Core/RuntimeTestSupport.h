// Helpers shared by the runtime's unit tests.
#pragma once

#include "Core/CompiledGame.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Objects/TypeBuiltins.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace runtime_test {

// The message of the script error the call raises, "" when it raises none.
template <typename F>
std::string RaisedBy(F&& call) {
    try {
        call();
    } catch (const VVQXLException& error) {
        return error.what();
    }
    return "";
}

// The fallbacks are checked while runtime errors can return instead of
// throwing (the in-handler state); until then only the messages are.
constexpr bool kErrorsCanReturn = RUNTIME_ERROR_MAY_RETURN != 0;

// Runtime errors return instead of throwing for the scope (the state after
// the unhandled-exception handler has run).
class ErrorsReturn {
public:
    ErrorsReturn() : m_handler(g_InUnhandledExceptionHandler), m_pending(g_PendingRuntimeError) {
        g_InUnhandledExceptionHandler = 1;
        g_PendingRuntimeError = 0;
    }
    ~ErrorsReturn() {
        g_InUnhandledExceptionHandler = m_handler;
        g_PendingRuntimeError = m_pending;
    }
    ErrorsReturn(const ErrorsReturn&) = delete;
    ErrorsReturn& operator=(const ErrorsReturn&) = delete;

private:
    uint8_t m_handler;
    uint8_t m_pending;
};

// Values made by a test, released when the test ends.
class TestValues {
protected:
    RValue* Make(uint32_t kind, int64_t payload) {
        RValue* value = &m_values.emplace_back();
        value->v64 = payload;
        value->kind = kind;
        return value;
    }
    RValue* Real(double d) {
        RValue* value = Make(VALUE_REAL, 0);
        value->val = d;
        return value;
    }
    RValue* Bool(double d) {
        RValue* value = Make(VALUE_BOOL, 0);
        value->val = d;
        return value;
    }
    RValue* Int32(int32_t i) { return Make(VALUE_INT32, i); }
    RValue* Int64(int64_t i) { return Make(VALUE_INT64, i); }
    RValue* Ref(int32_t type, int32_t index) {
        return Make(VALUE_REF,
                    static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | static_cast<uint32_t>(index)));
    }
    RValue* Ptr(uintptr_t address) { return Make(VALUE_PTR, static_cast<int64_t>(address)); }
    RValue* Undefined() { return Make(VALUE_UNDEFINED, 0); }
    RValue* Unset() { return Make(VALUE_UNSET, 0); }
    RValue* Str(const char* text) {
        RValue* value = &m_values.emplace_back();
        CreateStringValue(value, text);
        return value;
    }
    // A string value without a record.
    RValue* NoRecordString() { return Make(VALUE_STRING, 0); }
    RValue* Array() {
        RValue* value = Make(VALUE_ARRAY, 0);
        value->pArray = CreateArray();
        return value;
    }
    RValue* Struct(VVObjectBase* object) {
        RValue* value = Make(VALUE_OBJECT, 0);
        value->pObject = object;
        return value;
    }
    VVObjectBase* NewStruct() { return VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
    // A new struct kept alive by the root container.
    VVObjectBase* RootedStruct() {
        VVObjectBase* object = NewStruct();
        AddToRootContainer(object);
        return object;
    }
    // A method value of the routine (bound to boundSelf unless null) whose
    // object the root container keeps alive.
    RValue* Method(ScriptFunction routine, VVObjectBase* boundSelf) {
        RValue* value = Undefined();
        MakeMethodValue(value, routine, boundSelf);
        AddToRootContainer(value->pObject);
        return value;
    }

    std::deque<RValueHolder> m_values;
};

// Makes the global object and the root container the way loading the game
// data does. Shared prototypes cached by earlier tests that ran without a
// root container are rooted nowhere, so they are forgotten first and made
// again inside these roots.
inline void InstallTestGlobalRoots(uint32_t globalSlots = 0) {
    GCDropGlobalRoots();
    SetNewObjectGeneration(4);
    g_pGlobalObject = VVObjectBase::Alloc(globalSlots, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCSetRootContainer(new GCObjectContainer());
    g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
    SetNewObjectGeneration(0);
    g_GCGenerations[4].Remember(g_pGlobalObject);
}

// Undoes InstallTestGlobalRoots with the collector's run-state reset (the
// roots dropped, everything collected, the generations and settings back
// to their start), leaving the collector in its default thread mode.
inline void RemoveTestGlobalRoots() {
    GCResetRunState();
    g_GC.threadMode = true;
}

// Begins a runtime test on the main thread: the collector enabled and
// collecting on this thread, no script exception pending, and the global
// roots installed (InstallTestGlobalRoots with globalSlots).
inline void BeginRuntimeTest(uint32_t globalSlots = 0) {
    MarkMainThread();
    GCSetEnabled(true);
    g_GC.threadMode = false;
    g_GC.requestedThreadMode = false;
    g_ExceptionPending = 0;
    InstallTestGlobalRoots(globalSlots);
}

// Ends what BeginRuntimeTest began: no script exception left pending, then
// RemoveTestGlobalRoots.
inline void EndRuntimeTest() {
    g_ExceptionPending = 0;
    RemoveTestGlobalRoots();
}

// Empties the script table and the caches that remember objects made for
// scripts: static structs and the unbound method objects of `method`.
inline void ForgetScripts() {
    Script_Free();
    ForgetStaticStructCache();
    ForgetMethodCache();
}

// Adds a compiled script whose function is entry (which the caller keeps
// alive while the script table holds it); the script's index.
inline int32_t AddCompiledScript(CompiledFunction* entry, int32_t flags) {
    CScript* script = new CScript(entry->name, Script_Count());
    script->m_pFunction = entry;
    script->m_flags = flags;
    return Script_Add(script);
}

// Gives a test an empty built-in registry with no built-in running, and puts
// the process's registry back afterwards.
class EmptyBuiltinRegistry {
public:
    void Install() {
        m_savedTable = g_BuiltinFunctions;
        m_savedCount = g_BuiltinFunctionCount;
        m_savedCapacity = g_BuiltinFunctionCapacity;
        m_savedCurrent = CurrentBuiltinEntry;
        g_BuiltinFunctions = nullptr;
        g_BuiltinFunctionCount = 0;
        g_BuiltinFunctionCapacity = 0;
        CurrentBuiltinEntry = nullptr;
    }
    // Frees the test's registry and puts the saved one back.
    void Remove() {
        FreeBuiltinFunctions();
        g_BuiltinFunctions = m_savedTable;
        g_BuiltinFunctionCount = m_savedCount;
        g_BuiltinFunctionCapacity = m_savedCapacity;
        CurrentBuiltinEntry = m_savedCurrent;
    }

private:
    BuiltinFunctionEntry* m_savedTable = nullptr;
    int32_t m_savedCount = 0;
    int32_t m_savedCapacity = 0;
    BuiltinFunctionEntry* m_savedCurrent = nullptr;
};

// Hand-written interpreter code: instruction words in order.
inline constexpr uint32_t kRetV = 0x9C050000u; // ret.v
inline constexpr uint32_t kRetE = 0x9C0F0000u; // ret.e

class CodeWords {
public:
    // call.i function with argc arguments.
    CodeWords& Call(int32_t function, uint32_t argc = 0) {
        m_words.push_back(0xD9020000u | argc);
        m_words.push_back(static_cast<uint32_t>(function));
        return *this;
    }
    CodeWords& Word(uint32_t word) {
        m_words.push_back(word);
        return *this;
    }
    // The byte position of the next word.
    int32_t Here() const { return static_cast<int32_t>(m_words.size() * 4); }
    const std::vector<uint32_t>& Words() const { return m_words; }

private:
    std::vector<uint32_t> m_words;
};

// The registry index of a built-in (the first entry of that name); -1, and a
// test failure, when it is not registered.
inline int32_t BuiltinIndexOf(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (std::strcmp(g_BuiltinFunctions[i].name, name) == 0) return i;
    ADD_FAILURE() << "not registered: " << name;
    return -1;
}

// Calls a built-in routine directly with copies of the values; its result
// as a number.
inline double CallRoutine(BuiltinRoutine routine, const std::vector<RValue*>& values) {
    std::vector<RValue> args;
    args.reserve(values.size());
    for (RValue* value : values)
        args.push_back(*value);
    RValueHolder result;
    routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (RValue& arg : args)
        arg.ReleaseIfCounted();
    return RValueToReal(&result);
}

// Calls the routine of the row of that name among the rows, with bitwise
// copies of the values (the caller keeps ownership); a test failure and an
// undefined result when no row has the name.
inline RValue CallRowByName(BuiltinRows rows, const char* name, const std::vector<RValue*>& values) {
    RValue result{};
    for (const BuiltinRow& row : rows)
        if (std::strcmp(row.name, name) == 0) {
            std::vector<RValue> args;
            args.reserve(values.size());
            for (RValue* value : values)
                args.push_back(*value);
            row.routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
            return result;
        }
    ADD_FAILURE() << "no built-in " << name;
    return result;
}

// Calls the registered built-in of that name through the registry, as
// compiled code does; the result is released and made undefined first.
inline RValue& CallBuiltin(RValue& result, const char* name, std::span<RValue* const> args,
                           CInstance* self = nullptr, CInstance* other = nullptr) {
    std::vector<RValue*> pointers(args.begin(), args.end());
    return CallBuiltinByIndex(self, other, result, static_cast<int>(pointers.size()), BuiltinIndexOf(name),
                              pointers.empty() ? nullptr : pointers.data());
}
inline RValue& CallBuiltin(RValue& result, const char* name, std::initializer_list<RValue*> args,
                           CInstance* self = nullptr, CInstance* other = nullptr) {
    return CallBuiltin(result, name, std::span<RValue* const>(args.begin(), args.size()), self, other);
}

// The id of the test built-in of that name and routine, registered with
// argumentCount when the registry has no such entry yet.
inline int32_t TestBuiltinId(const char* name, BuiltinRoutine routine, int32_t argumentCount) {
    int32_t id = -1;
    if (FindFunctionId(name, &id) && GetBuiltinEntryById(id) != nullptr &&
        GetBuiltinEntryById(id)->routine == routine)
        return id;
    return RegisterBuiltinFunction(name, routine, argumentCount);
}

// A weak reference kept alive by the root container: its target turns null
// when the object is freed.
inline CWeakRef* WatchObject(VVObjectBase* object) {
    CWeakRef* weak = new CWeakRef();
    weak->SetTarget(object);
    object->AddWeakRef(weak);
    AddToRootContainer(weak);
    return weak;
}

// Collects the debug console's lines (or those of the console given) for a
// scope (each line cut at 1,023 bytes).
class CaptureConsole : public tagIConsole {
public:
    explicit CaptureConsole(tagIConsole*& console = DebugConsole) : m_console(console), m_saved(console) {
        m_console = this;
    }
    ~CaptureConsole() override { m_console = m_saved; }
    CaptureConsole(const CaptureConsole&) = delete;
    CaptureConsole& operator=(const CaptureConsole&) = delete;
    bool IsAvailable() override { return true; }
    int32_t Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        char line[1024];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        text += line;
        return n;
    }
    std::string text;

private:
    tagIConsole*& m_console;
    tagIConsole* m_saved;
};

} // namespace runtime_test
