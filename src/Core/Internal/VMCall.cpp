#include "Core/Internal/VMCall.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Profiler.h"
#include "Core/Prototype.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/Console.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kValueBytes = static_cast<int32_t>(sizeof(RValue));
// The script id of this call is its first argument.
constexpr int32_t kIndirectScriptId = 499999;
// Declared lengths above this are taken as this (as function objects do).
constexpr int32_t kMaxDeclaredLength = 1048576;
constexpr int32_t kDefaultCallstackDepth = 100;

inline uint8_t* ArgumentAt(uint8_t* args, int i) {
    return args + static_cast<int64_t>(i) * kValueBytes;
}

inline void StoreUndefined(uint8_t* at) {
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    VMStoreValue(at, undefined);
}

inline uint32_t KindOf(const RValue& value) {
    return value.kind & KIND_MASK;
}

inline bool IsNumberKind(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// The result of a routine call replaces the arguments, unless an exception
// is pending (the loop then resumes at the catching try).
uint8_t* FinishRoutineCall(VMExec* exec, VMCallArguments& owned, uint8_t* args, int argc,
                           RValueHolder& result) {
    g_pCurrentExec = exec;
    if (g_ExceptionPending != 0) return args;
    owned.HandOver();
    uint8_t* top = VMReplaceArgumentsWithResult(args, argc, result);
    // The result now lives in the stack slot.
    result.kind = VALUE_UNDEFINED;
    return top;
}

// A call argument that the call releases (as VMReleaseArguments does).
[[gnu::noinline]] void ReleaseCallArgument(uint8_t* at) {
    RValue value;
    VMLoadValue(&value, at);
    value.Release();
}

// ---------------------------------------------------------------------------
// Calls by function index.

uint8_t* CallIndirectScript(int argc, uint8_t* stack, VMExec* exec) {
    if (argc < 1) return CallScriptByIndex(nullptr, 0, stack, exec, nullptr);
    VMCallArguments owned(stack + kValueBytes, argc - 1);
    RValueHolder first;
    VMLoadValue(&first, stack);
    StoreUndefined(stack);
    const int32_t id = GetArgInt32(&first, 0);
    CScript* script = id >= kFunctionIdScriptBase ? Script_GetScript(id - kFunctionIdScriptBase) : nullptr;
    // The script takes the arguments; without one they are released here.
    if (script != nullptr) owned.HandOver();
    return CallScriptByIndex(script, argc - 1, stack + kValueBytes, exec, nullptr);
}

uint8_t* CallExtension(int32_t index, int argc, uint8_t* pushed, VMExec* exec) {
    uint8_t* const stack = VMAlignArguments(pushed, argc);
    VMCallArguments owned(stack, argc);
    RValueHolder result;
    result.kind = VALUE_UNDEFINED;
    GetExtensionFunctions().Call(exec->pSelf, exec->pOther, index, argc, reinterpret_cast<RValue*>(stack),
                                 result);
    g_pCurrentExec = exec;
    owned.HandOver();
    uint8_t* top = VMReplaceArgumentsWithResult(stack, argc, result);
    result.kind = VALUE_UNDEFINED;
    return VMResultForPushedArguments(top, pushed, stack);
}

// A call with fewer arguments than the built-in registers (the positions
// its routine may read without checking the count): the arguments move down
// the stack and the positions up to `slots` become undefined, so the routine
// never sees the caller's entries below them. The end of the arguments
// (where the result goes) stays where it was. Null when the stack could not
// grow (the code has ended).
[[gnu::noinline]] uint8_t* PadBuiltinArguments(VMExec* exec, uint8_t* args, int32_t argc, int32_t slots) {
    const int64_t padding = static_cast<int64_t>(slots - argc) * kValueBytes;
    args = GrowVMStackBy(exec, args, padding);
    if (args - exec->pStack < padding) return nullptr;
    std::memmove(args - padding, args, static_cast<size_t>(argc) * sizeof(RValue));
    args -= padding;
    for (int32_t i = argc; i < slots; ++i)
        StoreUndefined(ArgumentAt(args, i));
    return args;
}

// The call proper: the routine gets argc; the slots from args on are the
// call's (argc of them, or more when padded).
[[gnu::always_inline]] inline uint8_t* CallRoutineInPlace(BuiltinFunctionEntry* entry, int32_t argc,
                                                          int32_t slots, uint8_t* pushed, VMExec* exec) {
    constexpr uint32_t kReleased =
        (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR) | (1u << VALUE_VEC3);
    uint8_t* const args = VMAlignArguments(pushed, slots);
    ScriptTraceScope trace(entry->name, -1);
    VMCallArguments owned(args, slots);
    RValueHolder result;
    result.kind = VALUE_UNDEFINED;
    {
        BuiltinEntryScope current(entry);
        const ProfilerZone scope(kProfileBuiltin, static_cast<int32_t>(entry - g_BuiltinFunctions));
        // No object owns the copies made inside the built-in.
        GCRootScope noOwner(nullptr);
        entry->routine(result, exec->pSelf, exec->pOther, argc, reinterpret_cast<RValue*>(args));
    }
    g_pCurrentExec = exec;
    if (g_ExceptionPending != 0) return args;
    owned.HandOver();
    uint8_t* const end = args + static_cast<int64_t>(slots) * kValueBytes;
    for (uint8_t* at = args; at < end; at += kValueBytes) {
        uint32_t kind;
        std::memcpy(&kind, at + 12, sizeof kind);
        if (KindInMask(kind, kReleased)) [[unlikely]]
            ReleaseCallArgument(at);
    }
    uint8_t* const slot = slots > 0 ? end - kValueBytes : args - kValueBytes;
    // The routine has just written the result in parts.
    VMStoreValueWords(slot, VMLoadValueParts(&result));
    // The result now lives in the stack slot.
    result.kind = VALUE_UNDEFINED;
    return VMResultForPushedArguments(slot, pushed, args);
}

// A call with fewer arguments than the built-in registers.
[[gnu::noinline]] uint8_t* CallPaddedInPlace(BuiltinFunctionEntry* entry, int32_t argc, uint8_t* args,
                                             VMExec* exec) {
    const int32_t slots = entry->argumentCount;
    uint8_t* padded = PadBuiltinArguments(exec, args, argc, slots);
    if (padded == nullptr) {
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        return VMReplaceArgumentsWithResult(args, argc, undefined);
    }
    return CallRoutineInPlace(entry, argc, slots, padded, exec);
}

} // namespace

uint8_t* VMCallBuiltinInPlace(BuiltinFunctionEntry* entry, int32_t argc, uint8_t* args, VMExec* exec) {
    if (argc < entry->argumentCount) [[unlikely]]
        return CallPaddedInPlace(entry, argc, args, exec);
    return CallRoutineInPlace(entry, argc, argc, args, exec);
}

namespace {

uint8_t* CallByIndex(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    int32_t id;
    std::memcpy(&id, operand, sizeof id);
    const int argc = static_cast<int>(instruction & 0xFFFF);
    if (id < kFunctionIdScriptBase) return CallBuiltinFastPath(instruction, stack, operand, exec);
    if (id == kIndirectScriptId) return CallIndirectScript(argc, stack, exec);
    if (id < kFunctionIdExtensionBase)
        return CallScriptByIndex(Script_GetScript(id - kFunctionIdScriptBase), argc, stack, exec, nullptr);
    return CallExtension(id - kFunctionIdExtensionBase, argc, stack, exec);
}

// ---------------------------------------------------------------------------
// Calls of method values.

// What the receiver entry is, for choosing self and other.
enum class ReceiverKind { Object, Reference, Number, Other };

struct Receiver {
    ReceiverKind kind = ReceiverKind::Other;
    CInstance* object = nullptr; // the object, or the designated instance
    int32_t index = 0;           // a reference's index
};

Receiver ClassifyReceiver(const RValue& value, VMExec* exec) {
    Receiver receiver;
    switch (KindOf(value)) {
    case VALUE_PTR:
        receiver.kind = ReceiverKind::Object;
        receiver.object = static_cast<CInstance*>(value.ptr);
        break;
    case VALUE_OBJECT:
        receiver.kind = ReceiverKind::Object;
        receiver.object = AsInstance(value.pObject);
        break;
    case VALUE_REF: {
        receiver.kind = ReceiverKind::Reference;
        receiver.index = static_cast<int32_t>(static_cast<uint64_t>(value.v64) & 0xFFFFFFFFu);
        CInstanceIterator instances;
        instances.Begin(receiver.index, exec->pSelf, exec->pOther, false);
        receiver.object = instances.Current();
        break;
    }
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        receiver.kind = ReceiverKind::Number;
        break;
    default:
        break;
    }
    return receiver;
}

struct CallPair {
    CInstance* self;
    CInstance* other;
};

// Self and other of a script method.
CallPair ScriptCallPair(const CScriptRef* method, const Receiver& receiver, VMExec* exec) {
    CInstance* const callerSelf = exec->pSelf;
    CInstance* const callerOther = exec->pOther;
    CInstance* fromReceiver = nullptr;
    switch (receiver.kind) {
    case ReceiverKind::Object:
        fromReceiver = receiver.object;
        break;
    case ReceiverKind::Reference:
        fromReceiver = receiver.object != nullptr ? receiver.object : callerSelf;
        break;
    case ReceiverKind::Number:
        fromReceiver = callerSelf;
        break;
    case ReceiverKind::Other:
        break;
    }
    if (KindOf(method->m_boundSelf) == VALUE_OBJECT) {
        CInstance* other = callerOther;
        if (g_MethodOtherIsCaller && receiver.kind != ReceiverKind::Other) other = fromReceiver;
        return {AsInstance(method->m_boundSelf.pObject), other};
    }
    return {fromReceiver, g_MethodOtherIsCaller ? callerSelf : callerOther};
}

// Self and other of a native method; false (the error raised) when a
// reference designates no instance.
bool NativeCallPair(const CScriptRef* method, const Receiver& receiver, VMExec* exec, CallPair* pair) {
    CInstance* const callerSelf = exec->pSelf;
    if (KindOf(method->m_boundSelf) == VALUE_OBJECT) {
        *pair = {AsInstance(method->m_boundSelf.pObject), callerSelf};
        return true;
    }
    switch (receiver.kind) {
    case ReceiverKind::Object:
        *pair = {receiver.object, callerSelf};
        return true;
    case ReceiverKind::Reference:
        if (receiver.object == nullptr) {
            RaiseRuntimeError("Unable to get object for index %d\n", receiver.index);
            return false;
        }
        *pair = {receiver.object, callerSelf};
        return true;
    case ReceiverKind::Number:
        *pair = {callerSelf, callerSelf};
        return true;
    case ReceiverKind::Other:
        break;
    }
    *pair = {callerSelf, exec->pOther};
    return true;
}

// The method's "length" (own property first, then along its prototypes);
// 0 when it has none or it is no number.
int32_t DeclaredLength(const VVObjectBase* method) {
    if (g_LengthSlotId < 0) g_LengthSlotId = FindOrAddVariableSlot("length");
    const int32_t slotId = g_LengthSlotId;
    for (const VVObjectBase* from = method; from != nullptr; from = from->m_prototype) {
        const RValue* cell = nullptr;
        if (from->m_slots != nullptr)
            cell = static_cast<uint32_t>(slotId) < from->m_slotCount ? &from->m_slots[slotId] : nullptr;
        else
            cell = from->FindSlot(slotId);
        if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) continue;
        double length = 0.0;
        switch (KindOf(*cell)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            length = cell->val;
            break;
        case VALUE_INT32:
            length = cell->v32;
            break;
        case VALUE_INT64:
            length = static_cast<double>(cell->v64);
            break;
        default:
            break;
        }
        if (!(length > 0.0)) return 0;
        return length >= kMaxDeclaredLength ? kMaxDeclaredLength : static_cast<int32_t>(length);
    }
    return 0;
}

// The call's arguments start at args. A bound method's "[[BoundArgs]]" (a
// struct whose slots are the values) go in front of them; argc grows by
// their number. The context's stack may move.
// The values of a method's "[[BoundArgs]]" when it has any. A method
// without properties of its own (the common case) has none: the lookup by
// name is skipped.
const VVObjectBase* BoundArgumentValues(const CScriptRef* method) {
    if (method->m_slots == nullptr && method->m_propertyMap == nullptr) return nullptr;
    const RValue* bound = method->FindProperty("[[BoundArgs]]");
    if (bound == nullptr || KindOf(*bound) != VALUE_OBJECT || bound->pObject == nullptr) return nullptr;
    const VVObjectBase* values = bound->pObject;
    if (values->m_slots == nullptr || values->m_slotCount == 0) return nullptr;
    return values;
}

void InsertBoundArguments(VMExec* exec, const CScriptRef* method, uint8_t*& args, int& argc) {
    const VVObjectBase* values = BoundArgumentValues(method);
    if (values == nullptr) return;
    const int count = static_cast<int>(values->m_slotCount);
    const int64_t bytes = static_cast<int64_t>(count) * kValueBytes;
    args = GrowVMStackBy(exec, args, bytes);
    if (args - exec->pStack < bytes) return; // out of memory: the code has ended
    args -= bytes;
    VMCopyBoundArguments(values, args);
    argc += count;
}

// Moves the arguments down and fills undefined up to the method's
// "length"; returns the padded count. The context's stack may move.
int PadToDeclaredLength(VMExec* exec, const CScriptRef* method, uint8_t*& args, int argc) {
    const int32_t length = DeclaredLength(method);
    if (length <= argc) return argc;
    const int64_t padding = static_cast<int64_t>(length - argc) * kValueBytes;
    args = GrowVMStackBy(exec, args, padding);
    if (args - exec->pStack < padding) return argc; // out of memory: the code has ended
    std::memmove(args - padding, args, static_cast<size_t>(argc) * sizeof(RValue));
    args -= padding;
    for (int i = argc; i < length; ++i)
        StoreUndefined(ArgumentAt(args, i));
    return length;
}

// Pointers to the arguments, for compiled script functions.
class ArgumentPointers {
public:
    ArgumentPointers(int argc, RValue* values) : m_count(argc > 0 ? argc : 0) {
        if (m_count > kInline)
            m_pointers =
                static_cast<RValue**>(MEMORY_ALLOC(static_cast<uint64_t>(m_count) * sizeof(RValue*)));
        for (int i = 0; i < m_count; ++i)
            m_pointers[i] = &values[i];
    }
    ~ArgumentPointers() {
        if (m_pointers != m_inline) MEMORY_FREE(m_pointers);
    }
    ArgumentPointers(const ArgumentPointers&) = delete;
    ArgumentPointers& operator=(const ArgumentPointers&) = delete;
    RValue** Get() { return m_pointers; }

private:
    static constexpr int kInline = 16;
    RValue* m_inline[kInline];
    RValue** m_pointers = m_inline;
    int m_count;
};

// A method of a bytecode script: the callee's frame is pushed and the loop
// continues in it with the chosen self and other.
uint8_t* CallScriptMethod(VMExec* exec, CScriptRef* method, CallPair pair, VMCallArguments& owned,
                          uint8_t* args, int argc) {
    CScript* script = method->m_pScript;
    CCode* code = script->GetCode();
    VVObjectBase* locals = nullptr;
    if (code != nullptr && code->m_pVM != nullptr && (code->m_kindBits & 4) == 0) {
        locals = CreateLocalsObject(VMDeclaredLocals(code));
        if (locals != nullptr && KindOf(method->m_scope) == VALUE_OBJECT &&
            method->m_scope.pObject != nullptr)
            locals->m_pPrevPool = method->m_scope.pObject;
    }
    InsertBoundArguments(exec, method, args, argc);
    argc = PadToDeclaredLength(exec, method, args, argc);
    owned.HandOver();
    const int32_t depth = exec->callDepth;
    uint8_t* top = CallScriptByIndex(script, argc, args, exec, locals);
    if (exec->callDepth > depth) {
        // Entered: the frame restores the caller's self, other and locals.
        if (locals != nullptr && (code->m_kindBits & 2) == 0) exec->localsBorrowed = 0;
        exec->pSelf = pair.self;
        exec->pOther = pair.other;
        CurrentArrayOwner = AsObject(pair.self);
        VMSyncVariableContext(exec);
    }
    return top;
}

// A method of a native routine (or of a compiled script function).
uint8_t* CallRoutineMethod(VMExec* exec, CScriptRef* method, CallPair pair, VMCallArguments& owned,
                           uint8_t* args, int argc) {
    InsertBoundArguments(exec, method, args, argc);
    // The routine gets the call's count; reading up to its "length" stays
    // inside the padded arguments.
    const int padded = PadToDeclaredLength(exec, method, args, argc);
    uint8_t* const pushed = args;
    args = VMAlignArguments(pushed, padded);
    owned.Set(args, padded);
    RValueHolder result;
    result.kind = VALUE_UNDEFINED;
    {
        GCRootScope noOwner(nullptr);
        auto* values = reinterpret_cast<RValue*>(args);
        if (method->m_nativeRoutine != nullptr) {
            method->m_nativeRoutine(result, pair.self, pair.other, argc, values);
        } else {
            ArgumentPointers pointers(padded, values);
            method->m_compiledFunction(pair.self, pair.other, result, argc, pointers.Get());
        }
    }
    uint8_t* const top = FinishRoutineCall(exec, owned, args, padded, result);
    if (g_ExceptionPending != 0) return top;
    return VMResultForPushedArguments(top, pushed, args);
}

uint8_t* CallMethod(VMExec* exec, CScriptRef* method, const Receiver& receiver, VMCallArguments& owned,
                    uint8_t* args, int argc) {
    const bool bytecode = method->m_pScript != nullptr;
    if (bytecode || method->m_compiledFunction != nullptr) {
        const CallPair pair = ScriptCallPair(method, receiver, exec);
        if (bytecode) return CallScriptMethod(exec, method, pair, owned, args, argc);
        return CallRoutineMethod(exec, method, pair, owned, args, argc);
    }
    if (method->m_nativeRoutine != nullptr) {
        CallPair pair{};
        if (!NativeCallPair(method, receiver, exec, &pair)) return args;
        return CallRoutineMethod(exec, method, pair, owned, args, argc);
    }
    RaiseRuntimeError("Invalid callv target #1");
    return args;
}

// A callee that names a function by number (or script reference) rather
// than being a method value.
bool NamesFunction(const RValue& callee) {
    const uint32_t kind = KindOf(callee);
    const bool scriptReference =
        kind == VALUE_REF && static_cast<int32_t>(static_cast<uint64_t>(callee.v64) >> 32) == kRefTypeScript;
    return scriptReference || IsNumberKind(kind) || kind == VALUE_BOOL;
}

// call.v: the callee on top, the receiver below it, then the arguments.
uint8_t* CallValue(uint32_t instruction, uint8_t* stack, VMExec* exec) {
    const int argc = static_cast<int>(instruction & 0xFFFF);
    RValue callee;
    VMLoadValue(&callee, stack);
    StoreUndefined(stack);
    RValueHolder receiverValue;
    VMLoadValue(&receiverValue, stack + kValueBytes);
    StoreUndefined(stack + kValueBytes);
    uint8_t* const args = stack + 2 * kValueBytes;
    VMCallArguments owned(args, argc);

    const uint32_t kind = KindOf(callee);
    RValueHolder made;
    made.kind = VALUE_UNDEFINED;
    const RValue* target = &callee;
    if (NamesFunction(callee)) {
        const int32_t index = RValueToInt32(&callee);
        if (!NamesCallableFunction(index)) {
            RaiseRuntimeError("attempting to call invalid function with script index %d", index);
            return stack;
        }
        MakeMethodFromFunctionId(made, index, nullptr);
        target = &made;
    }

    if (KindOf(*target) == VALUE_OBJECT && target->pObject != nullptr &&
        target->pObject->m_kind == OBJECT_KIND_SCRIPTREF) {
        const Receiver receiver = ClassifyReceiver(receiverValue, exec);
        return CallMethod(exec, static_cast<CScriptRef*>(target->pObject), receiver, owned, args, argc);
    }
    callee.ReleaseIfCounted();
    if (kind == VALUE_UNSET) ThrowReferenceError("Invalid callv target");
    if (!g_VMIgnoreUnresolved) RaiseRuntimeError("Invalid callv target #2");
    // Ignored: the call gives undefined.
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    owned.HandOver();
    if (argc > 0) return VMReplaceArgumentsWithResult(args, argc, undefined);
    VMStoreValue(stack + kValueBytes, undefined);
    return stack + kValueBytes;
}

} // namespace

void VMCopyBoundArguments(const VVObjectBase* values, uint8_t* at) {
    for (int i = static_cast<int>(values->m_slotCount) - 1; i >= 0; --i) {
        RValue copy;
        CopyRValue(&copy, &values->m_slots[i]);
        VMStoreValue(ArgumentAt(at, i), copy);
    }
}

namespace {

// A method with no properties of its own: no bound arguments, and its
// declared length is its prototypes'.
inline bool HasNoOwnProperties(const VVObjectBase* object) {
    return object->m_slots == nullptr && object->m_propertyMap == nullptr;
}

// The declared length a call site may keep for methods whose prototype is
// this: 0 for a property map without "length" and without a prototype of
// its own (a "length" added later moves g_DeclaredLengthGeneration on);
// -1 (looked up at every call) for anything else.
int32_t KeptPrototypeLength(const VVObjectBase* prototype) {
    if (prototype == nullptr) return 0;
    if (prototype->m_slots != nullptr || prototype->m_prototype != nullptr) return -1;
    if (g_LengthSlotId < 0) g_LengthSlotId = FindOrAddVariableSlot("length");
    return prototype->FindSlot(g_LengthSlotId) == nullptr ? 0 : -1;
}

// The site's method again (same script, no own properties, same prototype,
// nothing changed since): its code, with its declared length in *length.
inline CCode* SiteHit(const VMMethodCallSite* site, const CScriptRef* method, int32_t* length) {
    if (site == nullptr || method->m_pScript == nullptr || site->script != method->m_pScript ||
        site->prototype != method->m_prototype || site->codeGeneration != g_VMCodeGeneration ||
        site->lengthGeneration != g_DeclaredLengthGeneration || !HasNoOwnProperties(method))
        return nullptr;
    *length = site->length >= 0 ? site->length : DeclaredLength(method);
    return site->code;
}

void FillSite(VMMethodCallSite* site, const CScriptRef* method, CCode* code) {
    if (site == nullptr || !HasNoOwnProperties(method)) return;
    site->script = method->m_pScript;
    site->prototype = method->m_prototype;
    site->code = code;
    site->length = KeptPrototypeLength(method->m_prototype);
    site->codeGeneration = g_VMCodeGeneration;
    site->lengthGeneration = g_DeclaredLengthGeneration;
}

} // namespace

bool VMFindScriptMethodCall(VMExec* exec, const uint8_t* stack, VMScriptMethodCall* call,
                            VMMethodCallSite* site) {
    // Traced or profiled calls enter through the handler, whose frame the
    // trace and the profiler see.
    if (g_TraceSwitch || g_ProfilerOn) return false;
    RValue callee;
    VMLoadValue(&callee, stack);
    RValue receiverValue;
    VMLoadValue(&receiverValue, stack + kValueBytes);
    switch (KindOf(receiverValue)) {
    case VALUE_OBJECT:
    case VALUE_REF:
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_UNDEFINED:
        break;
    default:
        return false;
    }
    RValue made;
    made.kind = VALUE_UNDEFINED;
    const RValue* target = &callee;
    if (NamesFunction(callee)) {
        const int32_t index = RValueToInt32(&callee);
        if (!NamesCallableFunction(index)) return false;
        // Cached by id (an object of the collector): the handler finds the same one.
        MakeMethodFromFunctionId(made, index, nullptr);
        target = &made;
    }
    if (KindOf(*target) != VALUE_OBJECT || target->pObject == nullptr ||
        target->pObject->m_kind != OBJECT_KIND_SCRIPTREF)
        return false;
    auto* method = static_cast<CScriptRef*>(target->pObject);
    int32_t length = 0;
    CCode* code = SiteHit(site, method, &length);
    if (code != nullptr) [[likely]] {
        call->bound = nullptr;
        call->boundCount = 0;
    } else {
        CScript* script = method->m_pScript;
        code = script != nullptr ? script->GetCode() : nullptr;
        if (code == nullptr || code->m_pVM == nullptr || code->m_kindBits < 0) return false;
        FillSite(site, method, code);
        call->bound = BoundArgumentValues(method);
        call->boundCount = call->bound != nullptr ? static_cast<int32_t>(call->bound->m_slotCount) : 0;
        length = DeclaredLength(method);
    }
    const Receiver receiver = ClassifyReceiver(receiverValue, exec);
    const CallPair pair = ScriptCallPair(method, receiver, exec);
    call->code = code;
    call->self = pair.self;
    call->other = pair.other;
    call->scope = KindOf(method->m_scope) == VALUE_OBJECT ? method->m_scope.pObject : nullptr;
    call->length = length;
    return true;
}

uint8_t* DoCall(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    const int32_t type = VMFirstTypeOf(instruction);
    if (type == kVMTypeInt && (instruction & kVMOperandBit) != 0)
        return CallByIndex(instruction, stack, operand, exec);
    if (type == kVMTypeValue) return CallValue(instruction, stack, exec);
    VMFatalError("DoCall :: Execution Engine type error");
    return stack;
}

// ---------------------------------------------------------------------------
// Built-ins.

void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    int32_t maximum = argc > 0 && args != nullptr ? GetArgInt32(args, 0) : kDefaultCallstackDepth;
    // A negative depth lists no frames.
    if (maximum < 0) maximum = 0;
    int32_t count = 0;
    for (const ScriptTraceFrame* frame = GetScriptTraceChain(); frame != nullptr && count < maximum;
         frame = frame->previous)
        ++count;

    result.ReleaseIfCounted();
    result.pArray = CreateArray();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    ArrayOwnerScope noOwner(nullptr);
    // The last element first: the array grows once, its new slots the number 0.
    RValue zero;
    zero.val = 0.0;
    zero.kind = VALUE_REAL;
    SetArrayElement(&result, &zero, nullptr, count);
    const ScriptTraceFrame* frame = GetScriptTraceChain();
    for (int32_t i = 0; i < count; ++i, frame = frame->previous) {
        const char* name = frame->name != nullptr ? frame->name : "";
        RValueHolder text;
        if (frame->line < 0) {
            CreateStringValue(&text, name);
        } else {
            const int length = std::snprintf(nullptr, 0, "%s:%d", name, frame->line + 1);
            char* buffer = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(length) + 1));
            std::snprintf(buffer, static_cast<size_t>(length) + 1, "%s:%d", name, frame->line + 1);
            CreateStringValue(&text, buffer);
            MEMORY_FREE(buffer);
        }
        SetArrayElement(&result, &text, nullptr, i);
    }
}
