// Helpers shared by the runtime's unit tests.
#pragma once

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VVObject.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Code/ValueArray.h"

#include <cstdint>
#include <deque>
#include <string>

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
    g_pRootContainer = new GCObjectContainer();
    g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
    SetNewObjectGeneration(0);
    g_GCGenerations[4].Remember(g_pGlobalObject);
}

// Undoes InstallTestGlobalRoots: collects everything and resets the
// generations, leaving the collector in its default thread mode.
inline void RemoveTestGlobalRoots() {
    GCDropGlobalRoots();
    GCCollectAll();
    GCResetGenerations();
    g_GC.threadMode = true;
    g_GC.requestedThreadMode = true;
}

} // namespace runtime_test
