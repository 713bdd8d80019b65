/*
 * Turns function ids, scripts and compiled routines into callable objects and runs them with the
 * right self, other and form of arguments. Static structs are remembered by script number and
 * unbound methods by function id, in two maps made on first use and dropped by their Forget
 * functions. CallMethodValue makes a method from a number or script reference when it needs one,
 * settles self and other, then either calls the compiled routine or copies the arguments for
 * CallFunctionObject. The interpreter handlers near the end work on the value stack and return its
 * new top.
 */
#include "Core/Method.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Prototype.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>

int32_t g_NewCallCount = 0;

namespace {

constexpr const char* kNotAMethod = "argument is not a method, unable to call";

// Script number (script id - 100000) -> static struct; null entries are kept
// for numbers with neither a script nor a code entry.
using StaticStructCache = COpenHashMap<int32_t, VVObjectBase*, IntKeyTraits>;
StaticStructCache* g_staticStructCache = nullptr;

// Neither releases what out held nor touches its flags: a caller whose value may own something
// releases it first, as MakeScriptMethod does.
void SetStructValue(RValue* out, VVObjectBase* object) {
    out->pObject = object;
    out->kind = VALUE_OBJECT;
}

// The new static struct of a script or code entry, named after it.
VVObjectBase* MakeNamedStaticStruct(const char* name) {
    VVObjectBase* staticStruct = CreatePrototypeStruct();
    if (name != nullptr) staticStruct->m_class = name;
    return staticStruct;
}

CCode* FindCodeById(int32_t id) {
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        if (code->m_index == id) return code;
    return nullptr;
}

bool IsNumericKind(uint32_t kind) {
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return kind < 32 && ((1u << kind) & MASK_NUMERIC) != 0;
}

// Copies of call arguments for a function object, released (left undefined)
// when the call returns or unwinds.
class ArgumentCopies {
public:
    // Up to 8 arguments sit in the object itself; a ninth moves all of them to the heap. A
    // negative count acts as 0, and a null pointer yields undefined.
    ArgumentCopies(int argc, RValue** args) : m_count(argc > 0 ? argc : 0) {
        m_values = m_count <= kInline
                       ? m_inline
                       : static_cast<RValue*>(MEMORY_ALLOC(uint64_t(m_count) * sizeof(RValue)));
        for (int i = 0; i < m_count; ++i) {
            if (args[i] != nullptr) {
                CopyRValue(&m_values[i], args[i]);
            } else {
                m_values[i].v64 = 0;
                m_values[i].flags = 0;
                m_values[i].kind = VALUE_UNDEFINED;
            }
        }
    }
    ~ArgumentCopies() {
        for (int i = 0; i < m_count; ++i) {
            m_values[i].ReleaseIfCounted();
            m_values[i].v64 = 0;
            m_values[i].kind = VALUE_UNDEFINED;
        }
        if (m_values != m_inline) MEMORY_FREE(m_values);
    }
    // A copy would release the same values twice, and its m_values could point into the other
    // object's m_inline.
    ArgumentCopies(const ArgumentCopies&) = delete;
    ArgumentCopies& operator=(const ArgumentCopies&) = delete;

    RValue* Values() { return m_count > 0 ? m_values : nullptr; }

private:
    static constexpr int kInline = 8;
    RValue m_inline[kInline];
    RValue* m_values;
    int m_count;
};

} // namespace

// ---------------------------------------------------------------------------
// Making values and structs.

void CreateStructValue(RValue* out) {
    SetStructValue(out, VVObjectBase::Alloc(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET,
                                            OBJECT_KIND_STRUCT, false));
}

void CreateScriptRefValue(RValue* out) {
    SetStructValue(out, new CScriptRef(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET));
}

void MakeMethodValue(RValue* out, ScriptFunction routine, VVObjectBase* boundSelf) {
    CreateScriptRefValue(out);
    CScriptRef* function = static_cast<CScriptRef*>(out->pObject);
    if (boundSelf != nullptr) {
        function->m_boundSelf.pObject = boundSelf;
        function->m_boundSelf.flags = 0;
        function->m_boundSelf.kind = VALUE_OBJECT;
        // The object is stored first and the write barrier follows, so that the collector learns
        // of the new reference.
        GCWriteBarrier(function, boundSelf);
    }
    function->m_compiledFunction = routine;
    CScript* script = Script_FindByFunction(routine);
    if (script == nullptr) return;
    // A negative flags word, its top bit set, marks a constructor here and in MakeScriptMethod.
    if (script->m_flags < 0) function->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    // Made once and kept on the script, so function objects made later for that script share the
    // same statics.
    if (script->m_pStaticStruct == nullptr) script->m_pStaticStruct = MakeNamedStaticStruct(script->m_pName);
    function->m_staticStruct = script->m_pStaticStruct;
    GCWriteBarrier(function, function->m_staticStruct);
}

VVObjectBase* CreateLocalsObject(int32_t count) {
    if (count <= 0) return nullptr;
    VVObjectBase* locals =
        VVObjectBase::Alloc(static_cast<uint32_t>(count), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    locals->m_class = "Locals";
    locals->m_prototype = nullptr;
    return locals;
}

VVObjectBase* CreatePrototypeStruct() {
    VVObjectBase* object = VVObjectBase::Alloc(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET,
                                               OBJECT_KIND_STRUCT, false);
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    object->m_class = "[[Method]]";
    VVObjectBase* prototype = GetObjectPrototype();
    object->m_prototype = prototype;
    GCWriteBarrier(object, prototype);
    object->m_getOwnProperty = GetOwnPropertyByName;
    // Holders such as g_instancePrototype and the script's field are plain pointers, so the struct
    // is made a root to survive collection.
    AddToRootContainer(object);
    return object;
}

namespace {
VVObjectBase* g_instancePrototype = nullptr;
} // namespace

VVObjectBase* GetInstancePrototype() {
    if (g_instancePrototype == nullptr) {
        g_instancePrototype = CreatePrototypeStruct();
        g_instancePrototype->m_class = "[[Instance]]";
    }
    return g_instancePrototype;
}

void ForgetInstancePrototype() {
    g_instancePrototype = nullptr;
}

VVObjectBase* GetScriptStaticStruct(int32_t scriptId) {
    if (scriptId < kFunctionIdScriptBase) return nullptr;
    if (g_staticStructCache == nullptr) {
        g_staticStructCache = new StaticStructCache();
        g_staticStructCache->InitIntPtr();
    }
    const int32_t number = scriptId - kFunctionIdScriptBase;
    // A stored null also counts as a hit, so a number that named nothing stays null until
    // ForgetStaticStructCache, even if a script takes it later.
    if (StaticStructCache::Entry* entry = g_staticStructCache->Find(number)) return entry->value;

    VVObjectBase* staticStruct = nullptr;
    if (CScript* script = Script_GetScript(number)) {
        if (script->m_pStaticStruct == nullptr)
            script->m_pStaticStruct = MakeNamedStaticStruct(script->m_pName);
        staticStruct = script->m_pStaticStruct;
    } else if (CCode* code = FindCodeById(number)) {
        // A script wins over a code entry of the same number. A struct made here keeps the class
        // "[[Method]]", since no name is passed.
        if (code->m_pStaticStruct == nullptr) code->m_pStaticStruct = CreatePrototypeStruct();
        staticStruct = code->m_pStaticStruct;
    }
    g_staticStructCache->Insert(number, staticStruct);
    return staticStruct;
}

void ForgetStaticStructCache() {
    delete g_staticStructCache;
    g_staticStructCache = nullptr;
}

// ---------------------------------------------------------------------------
// Method values from function ids.

namespace {

// The low 24 bits give the function number and the foreign bit lies just above them: 0x10186A5 has
// the low part 0x186A5, which is 100005, with the foreign bit set.
constexpr int32_t kFunctionIdLowMask = 0xFFFFFF;
constexpr int32_t kFunctionIdForeignBit = 0x1000000;

// Unbound method and function objects made from a function id, by that id.
using MethodCacheMap = COpenHashMap<int32_t, VVObjectBase*, IntKeyTraits>;
MethodCacheMap* g_methodCache = nullptr;

MethodCacheMap& MethodCache() {
    if (g_methodCache == nullptr) {
        // Built by placement new in MEMORY_ALLOC memory, so ForgetMethodCache must run the
        // destructor by hand and use MEMORY_FREE; delete would not match.
        g_methodCache = static_cast<MethodCacheMap*>(MEMORY_ALLOC(sizeof(MethodCacheMap)));
        new (g_methodCache) MethodCacheMap();
        g_methodCache->InitIntPtr();
    }
    return *g_methodCache;
}

void CacheMethod(int32_t id, VVObjectBase* object) {
    MethodCache().Insert(id, object);
    AddToRootContainer(object);
}

void SetMethodObject(RValue& result, VVObjectBase* object) {
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 1;
    result.kind = VALUE_OBJECT;
}

} // namespace

CScript* ScriptOfFunctionId(int32_t id) {
    // Two number ranges share the low part: 42 is looked up as a code id, while 100005 is script
    // number 5.
    const int32_t low = id & kFunctionIdLowMask;
    return low < kFunctionIdScriptBase ? Script_FindByCodeId(low)
                                       : Script_GetScript(low - kFunctionIdScriptBase);
}

CScriptRef* MakeScriptMethod(RValue& result, CScript* script, VVObjectBase* boundSelf) {
    result.ReleaseIfCounted();
    CreateScriptRefValue(&result);
    if ((result.kind & KIND_MASK) != VALUE_OBJECT || result.pObject == nullptr ||
        result.pObject->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    CScriptRef* method = static_cast<CScriptRef*>(result.pObject);
    method->m_class = "method";

    CCode* code = script->GetCode();
    // The static struct is taken from the script, else from its code entry, else made new. Writing
    // it back to both below keeps them on one struct, so statics do not split between the two.
    VVObjectBase* staticStruct = script->m_pStaticStruct;
    if (staticStruct == nullptr && code != nullptr) staticStruct = code->m_pStaticStruct;
    if (staticStruct == nullptr) {
        staticStruct = CreatePrototypeStruct();
        if (staticStruct != nullptr) staticStruct->m_class = script->m_pName;
    }
    script->m_pStaticStruct = staticStruct;
    if (code != nullptr) code->m_pStaticStruct = staticStruct;

    VVObjectBase* prototype = GetMethodPrototype();
    method->m_prototype = prototype;
    GCWriteBarrier(method, prototype);
    method->m_name = script->m_pName;
    method->m_staticStruct = staticStruct;
    if (staticStruct != nullptr) GCWriteBarrier(method, staticStruct);
    if (script->m_flags < 0) method->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    if (boundSelf != nullptr) {
        method->m_boundSelf.pObject = boundSelf;
        method->m_boundSelf.flags = 0;
        method->m_boundSelf.kind = VALUE_OBJECT;
        GCWriteBarrier(method, boundSelf);
    }
    // With a code entry the method carries the script; without one it carries the compiled
    // routine. PrepareMethodObjectCall and CallMethodValue choose their path by whether
    // m_compiledFunction is null.
    if (code != nullptr)
        method->m_pScript = script;
    else
        method->m_compiledFunction = script->GetFunction();
    return method;
}

void MakeMethodFromFunctionId(RValue& result, int32_t id, VVObjectBase* boundSelf) {
    // Only unbound methods are shared through the cache: a bound one carries its own self, so it
    // is made afresh each time. The returns for -1, a foreign id and an unknown script leave
    // result as it was.
    if (boundSelf == nullptr) {
        MethodCacheMap::Entry* hit = MethodCache().Find(id);
        if (hit != nullptr) {
            SetMethodObject(result, hit->value);
            return;
        }
    }
    if (id == -1) return;
    const int32_t low = id & kFunctionIdLowMask;
    if (low < GetBuiltinFunctionCount()) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctions[low];
        CScriptRef* object = CreateFunctionObject(entry.routine, entry.argumentCount, false);
        SetMethodObject(result, object);
        if (boundSelf != nullptr) {
            object->m_boundSelf.pObject = boundSelf;
            object->m_boundSelf.flags = 0;
            object->m_boundSelf.kind = VALUE_OBJECT;
            GCWriteBarrier(object, boundSelf);
        } else {
            CacheMethod(id, object);
        }
        return;
    }
    if ((id & kFunctionIdForeignBit) != 0) return;
    CScript* script = ScriptOfFunctionId(id);
    // An id that names neither a built-in nor a script gives no method.
    if (script == nullptr) return;
    CScriptRef* method = MakeScriptMethod(result, script, boundSelf);
    if (method != nullptr && boundSelf == nullptr) CacheMethod(id, method);
}

void ForgetMethodCache() {
    if (g_methodCache == nullptr) return;
    g_methodCache->~MethodCacheMap();
    MEMORY_FREE(g_methodCache);
    g_methodCache = nullptr;
}

// ---------------------------------------------------------------------------
// Calling a callable value.

namespace {

// Self and other of a call of a method object from a built-in, given the
// built-in's: the bound self, and the built-in's self as other when that
// option is on.
void MethodCallPair(const CScriptRef* function, CInstance** self, CInstance** other) {
    // Kept before self is replaced, because other is to become the built-in's own self, not the
    // bound one. A function without a bound self leaves self alone.
    CInstance* const caller = *self;
    if ((function->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT)
        *self = AsInstance(function->m_boundSelf.pObject);
    if (g_MethodOtherIsCaller) *other = caller;
}

} // namespace

bool PrepareMethodObjectCall(CInstance* self, CInstance* other, const RValue* callee,
                             ScriptFunctionCall* call) {
    if ((callee->kind & KIND_MASK) != VALUE_OBJECT || callee->pObject == nullptr ||
        callee->pObject->m_kind != OBJECT_KIND_SCRIPTREF)
        return false;
    auto* function = static_cast<CScriptRef*>(callee->pObject);
    // Compiled functions take the argument pointers as given.
    if (function->m_compiledFunction != nullptr) return false;
    MethodCallPair(function, &self, &other);
    *call = ScriptFunctionCall(self, other, function);
    return true;
}

RValue& CallMethodValue(CInstance* self, CInstance* other, RValue& result, int argc, const RValue* callee,
                        RValue** args) {
    RValueHolder made;
    const uint32_t kind = callee->kind & KIND_MASK;
    // The upper 32 bits of a reference hold its type id; only the script type goes on as a
    // function number, any other is refused.
    const bool scriptReference =
        kind == VALUE_REF && static_cast<int32_t>(static_cast<uint64_t>(callee->v64) >> 32) == kRefTypeScript;
    if (kind == VALUE_REF && !scriptReference) {
        RaiseRuntimeError("%s", kNotAMethod);
        return result;
    }
    if (scriptReference || IsNumericKind(kind)) {
        const int32_t index = RValueToInt32(callee);
        // Checked before the method is made, so that a bad number is reported with its value and
        // not as a value that is no method.
        if (!NamesCallableFunction(index)) {
            RaiseRuntimeError("attempting to call invalid function with script index %d", index);
            return result;
        }
        // MakeMethodFromFunctionId may leave its result as it was; starting from undefined, such a
        // miss fails the kind test below.
        made.kind = VALUE_UNDEFINED;
        MakeMethodFromFunctionId(made, index, nullptr);
        callee = &made;
    }
    if ((callee->kind & KIND_MASK) != VALUE_OBJECT || callee->pObject == nullptr ||
        callee->pObject->m_kind != OBJECT_KIND_SCRIPTREF) {
        RaiseRuntimeError("%s", kNotAMethod);
        return result;
    }
    CScriptRef* function = static_cast<CScriptRef*>(callee->pObject);
    SetUndefined(result);

    CInstance* callSelf = self;
    CInstance* callOther = other;
    MethodCallPair(function, &callSelf, &callOther);

    // A compiled routine gets the caller's own pointers, so it can write through them; the path
    // below works on copies.
    if (function->m_compiledFunction != nullptr)
        return function->m_compiledFunction(callSelf, callOther, result, argc, args);

    ArgumentCopies copies(argc, args);
    CallFunctionObject(callSelf, callOther, result, function, argc, copies.Values());
    return result;
}

bool NamesCallableFunction(int32_t index) {
    // Built-ins fill 0 up to their count, scripts start at 100000 and must exist; a number in the
    // gap between names nothing. The raw index is tested, with no masking to 24 bits.
    if (index < 0) return false;
    if (index < GetBuiltinFunctionCount()) return true;
    return index >= kFunctionIdScriptBase && Script_GetScript(index - kFunctionIdScriptBase) != nullptr;
}

// ---------------------------------------------------------------------------
// Interpreter calls.

uint8_t* CallScriptByIndex(CScript* script, int argc, uint8_t* stack, VMExec* exec, VVObjectBase* locals) {
    RValue undefined;
    // The result of each early return: the arguments leave the stack and one undefined takes their
    // place, so the stack stays balanced.
    undefined.kind = VALUE_UNDEFINED;
    if (script == nullptr) {
        // The guard covers the arguments while the error is raised, in case it unwinds. HandOver
        // comes before VMReplaceArgumentsWithResult, which takes over the same arguments;
        // otherwise two owners would release them.
        VMCallArguments release(stack, argc);
        VMFatalError("call to non-existent script\n");
        release.HandOver();
        return VMReplaceArgumentsWithResult(stack, argc, undefined);
    }
    CCode* code = script->GetCode();
    if (code == nullptr || code->m_pVM == nullptr)
        return VMReplaceArgumentsWithResult(stack, argc, undefined);
    if (g_TraceSwitch)
        DebugConsole->Output("script call = %s\n", script->m_pName != nullptr ? script->m_pName : "");
    // A negative m_kindBits marks constructor code, which is let through only while g_NewCallCount
    // is above 0.
    if (code->m_kindBits < 0 && g_NewCallCount <= 0) {
        VMCallArguments release(stack, argc);
        RaiseRuntimeError("calling a constructor directly - constructors should only be called using new");
        // Errors no longer throw: the constructor does not run.
        release.HandOver();
        return VMReplaceArgumentsWithResult(stack, argc, undefined);
    }
    return VMEnterScript(exec, stack, argc, code, locals);
}

uint8_t* CallScriptFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    int32_t id;
    // memcpy reads the operand without needing it aligned. The id 100012 gives script 12; a number
    // with no script passes null on, and CallScriptByIndex reports it.
    std::memcpy(&id, operand, sizeof(id));
    const int argc = static_cast<int>(instruction & 0xFFFF);
    return CallScriptByIndex(Script_GetScript(id - kFunctionIdScriptBase), argc, stack, exec, nullptr);
}

uint8_t* CallBuiltinFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    int32_t index;
    std::memcpy(&index, operand, sizeof(index));
    const int argc = static_cast<int>(instruction & 0xFFFF);
    BuiltinFunctionEntry* entry = GetBuiltinEntryById(index);
    if (entry == nullptr) {
        RaiseRuntimeError("Unknown built-in function index %d", index);
        return stack;
    }
    return VMCallBuiltinInPlace(entry, argc, stack, exec);
}

uint8_t* IntToRealFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)instruction;
    (void)operand;
    (void)exec;
    int32_t value;
    // The integer is read before anything is written, because the wider value overlaps its four
    // bytes.
    std::memcpy(&value, stack, sizeof(value));
    // Stack entries are only 4-byte aligned: the value is stored as bytes.
    RValue number;
    number.val = static_cast<double>(value);
    number.flags = 0;
    number.kind = VALUE_REAL;
    // The stack grows downwards and both entries end at the same address: with a 16-byte RValue
    // the new top is stack + 4 - 16, 12 bytes lower.
    uint8_t* const slot = stack + sizeof(int32_t) - sizeof(RValue);
    std::memcpy(slot, static_cast<const void*>(&number), sizeof number);
    return slot;
}

// Makes a second function object with the same routine, scope, bound self and statics; the static
// struct is shared, not duplicated. Fields not assigned here keep what the CScriptRef constructor
// gave them.
CScriptRef* CopyMethodObject(const CScriptRef* method) {
    CScriptRef* copy = new CScriptRef(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET);
    copy->m_pScript = method->m_pScript;
    copy->m_nativeRoutine = method->m_nativeRoutine;
    copy->m_compiledFunction = method->m_compiledFunction;
    copy->m_scope = method->m_scope;
    copy->m_boundSelf = method->m_boundSelf;
    copy->m_staticStruct = method->m_staticStruct;
    copy->m_hasInstance = method->m_hasInstance;
    copy->m_construct = method->m_construct;
    copy->m_name = method->m_name;
    copy->m_flags |= method->m_flags & OBJECT_FLAG_CONSTRUCTOR;
    copy->m_getOwnProperty = method->m_getOwnProperty;
    copy->m_deleteProperty = method->m_deleteProperty;
    copy->m_defineOwnProperty = method->m_defineOwnProperty;
    // The fields were assigned directly, so the collector is told afterwards, and for these two
    // only where the value is an object.
    if ((copy->m_scope.kind & KIND_MASK) == VALUE_OBJECT) GCWriteBarrier(copy, copy->m_scope.pObject);
    if ((copy->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT) GCWriteBarrier(copy, copy->m_boundSelf.pObject);
    GCWriteBarrier(copy, copy->m_staticStruct);
    return copy;
}
