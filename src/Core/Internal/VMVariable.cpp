#include "Core/Internal/VMVariable.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/GameData.h"
#include "Core/Instance.h"
#include "Core/Internal/GCSafePoint.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Internal/VMCodeGeneration.h"
#include "Core/Internal/VMExec.h"
#include "Core/Internal/VMSafePoint.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

uint32_t g_VMBranchCount = 0;
int32_t g_VMArgumentIndex = -1;
const char* const* g_pVMDebugStrings = nullptr;
int32_t g_VMDebugStringCount = 0;

bool g_ArgumentRelative = false;

namespace {

// ---------------------------------------------------------------------------
// Stack entries. They are packed by size and only 4-byte aligned, so values
// move in and out with memcpy.

constexpr int32_t kValueBytes = static_cast<int32_t>(sizeof(RValue));
constexpr int32_t kWordBytes = kVMWithWordBytes; // one word of a with-block record

inline void LoadValue(RValue* out, const uint8_t* at) {
    VMLoadValue(out, at);
}
inline void StoreValue(uint8_t* at, const RValue& value) {
    VMStoreValue(at, value);
}
// Stores a value that was just written field by field (by the variable
// access routines) in pieces of the same sizes, so that each load takes its
// bytes straight from the store before it.
inline void StoreValueParts(uint8_t* at, const RValue& value) {
    std::memcpy(at, &value.v64, 8);
    std::memcpy(at + 8, &value.flags, 4);
    std::memcpy(at + 12, &value.kind, 4);
}

inline uint32_t KindOf(const RValue& value) {
    return value.kind & KIND_MASK;
}
inline void MakeUnset(RValue* value) {
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNSET;
}
inline void MakeUndefined(RValue* value) {
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}
inline void MakeReal(RValue* value, double number) {
    value->val = number;
    value->flags = 0;
    value->kind = VALUE_REAL;
}
inline void MakeBool(RValue* value, bool on) {
    value->val = on ? 1.0 : 0.0;
    value->flags = 0;
    value->kind = VALUE_BOOL;
}
// Releases a counted payload and leaves undefined.
inline void ResetUndefined(RValue* value) {
    value->ReleaseIfCounted();
    MakeUndefined(value);
}

// ---------------------------------------------------------------------------
// The running context.

inline VVObjectBase* SelfObject(const VMExec* exec) {
    return AsObject(exec->pSelf);
}
// The object index shown for self in the messages (-1 when self is no instance).
int32_t SelfObjectIndex(const VMExec* exec) {
    VVObjectBase* self = SelfObject(exec);
    return IsInstanceObject(self) ? static_cast<CInstanceCore*>(self)->GetObjectIndex() : -1;
}

// An object's own property cell, without creating it; null when absent.
inline RValue* OwnCell(VVObjectBase* object, int32_t slot) {
    if (object->m_slots != nullptr)
        return slot >= 0 && static_cast<uint32_t>(slot) < object->m_slotCount ? &object->m_slots[slot]
                                                                              : nullptr;
    return object->FindSlot(slot);
}

// A variable an assignment overwrites without releasing, reporting or
// calling anything: not counted (struct included, so no property object), not
// an accessor.
inline bool IsPlainTarget(const RValue& cell) {
    return !KindInMask(cell.kind, MASK_COUNTED | (1u << VALUE_ACCESSOR));
}
// A value an assignment copies bit for bit: not counted, not undefined.
inline bool IsPlainStoredValue(uint32_t kindWord) {
    return !KindInMask(kindWord, MASK_COUNTED | (1u << VALUE_UNDEFINED));
}

// The static struct of the running code object, made on first use.
VVObjectBase* RunningStaticStruct(VMExec* exec) {
    CCode* code = exec->pCode;
    if (code == nullptr) return nullptr;
    if (code->m_pStaticStruct == nullptr) {
        code->m_pStaticStruct = CreatePrototypeStruct();
        VMSyncVariableContext(exec);
    }
    return code->m_pStaticStruct;
}

// Built-in indices of the argument variables; -1 while not registered.
int32_t g_argumentRelativeIndex = -1;

// The first built-in variable that is not per instance: scope -6 calls the
// getters and setters of the slots from it up to 9999 with self.
inline int32_t FirstGlobalBuiltin() {
    return g_argumentRelativeIndex >= 0 ? g_argumentRelativeIndex : g_InstanceBuiltinVariableCount;
}

// The first live instance (or the struct of self, other or global) that a
// target number designates; null when none.
VVObjectBase* FirstTargetObject(int32_t target, VMExec* exec) {
    CInstanceIterator iterator;
    iterator.Begin(target, exec->pSelf, exec->pOther, false);
    for (CInstance* instance = iterator.Current(); instance != nullptr;
         iterator.Next(), instance = iterator.Current()) {
        VVObjectBase* object = AsObject(instance);
        if (!IsInstanceObject(object) || static_cast<CInstanceCore*>(object)->IsAlive()) return object;
    }
    return nullptr;
}

// The target number of a value for -9: the low word of int32 and reference
// payloads, the truncated number otherwise.
inline int32_t TargetNumberOf(const RValue& value) {
    const uint32_t kind = KindOf(value);
    if (kind == VALUE_INT32 || kind == VALUE_REF || kind == VALUE_INT64)
        return static_cast<int32_t>(static_cast<uint32_t>(value.v64));
    return RValueToInt32(&value);
}

// The object held by a struct or pointer value, null otherwise.
inline VVObjectBase* HeldObject(const RValue& value) {
    const uint32_t kind = KindOf(value);
    if (kind == VALUE_OBJECT || kind == VALUE_PTR) return static_cast<VVObjectBase*>(value.ptr);
    return nullptr;
}

constexpr uint32_t kTargetNumberKinds =
    MASK_NUMERIC | (1u << VALUE_STRING) | (1u << VALUE_REF); // number, string, int32, int64, bool, reference

// ---------------------------------------------------------------------------
// Variable references.

struct Reference {
    int32_t slot;
    int32_t scope;
    int32_t index;
    bool write; // nested write
    bool grow;
    uint8_t* extras; // the scope's extra entries (-9: one value, -10: container then key)
    uint8_t* above;  // the stack above everything the reference takes
};

// Decodes the reference of the instruction at stack (its index, scope and
// extra entries are read from there, top first).
inline void DecodeReference(uint32_t instruction, const uint8_t* operand, uint8_t* stack, Reference* ref) {
    uint8_t* at = stack;
    if ((instruction & kVMOperandBit) == 0) {
        ref->slot = static_cast<int32_t>(kRefSlotMask);
        ref->scope = VMShortOf(instruction);
        ref->index = kArrayNoIndex;
        ref->write = false;
        ref->grow = false;
    } else {
        const uint32_t word = VMLoad<uint32_t>(operand);
        ref->slot = static_cast<int32_t>(word & kRefSlotMask);
        ref->write = (word & kRefWrite) != 0;
        ref->grow = ref->write && (word & kRefNoIndex) != 0;
        ref->index = kArrayNoIndex;
        if ((word & kRefNoIndex) == 0 || ref->write) {
            ref->index = VMLoad<int32_t>(at);
            at += 4;
        }
        if ((word & kRefScopeInField) != 0) {
            ref->scope = VMShortOf(instruction);
        } else {
            ref->scope = VMLoad<int32_t>(at);
            at += 4;
        }
        if ((word & kRefInstanceScope) != 0) ref->scope += kFirstInstanceId;
    }
    ref->extras = at;
    if (ref->scope == kVMScopeTarget)
        at += kValueBytes;
    else if (ref->scope == kVMScopeKeyed)
        at += 2 * kValueBytes;
    ref->above = at;
}

} // namespace

int64_t VMReferenceBytes(uint32_t instruction, const uint8_t* operand, const uint8_t* stack,
                         const uint8_t* end) {
    // The same walk as DecodeReference's.
    uint32_t scope = static_cast<uint32_t>(VMShortOf(instruction));
    int64_t bytes = 0;
    if ((instruction & kVMOperandBit) != 0) {
        const uint32_t word = VMLoad<uint32_t>(operand);
        if ((word & kRefNoIndex) == 0 || (word & kRefWrite) != 0) bytes += 4;
        if ((word & kRefScopeInField) == 0) {
            if (stack + bytes + 4 > end) return bytes + 4;
            scope = VMLoad<uint32_t>(stack + bytes);
            bytes += 4;
        }
        if ((word & kRefInstanceScope) != 0) scope += static_cast<uint32_t>(kFirstInstanceId);
    }
    if (static_cast<int32_t>(scope) == kVMScopeTarget) bytes += kValueBytes;
    if (static_cast<int32_t>(scope) == kVMScopeKeyed) bytes += 2 * kValueBytes;
    return bytes;
}

namespace {

// The extra entries of -9 and -10, owned by the handler once taken off the
// stack (released when it is done, also when an error unwinds it).
struct ExtraEntries {
    RValueHolder first;  // -9: the target; -10: the container
    RValueHolder second; // -10: the key

    void Take(const Reference& ref) {
        if (ref.scope == kVMScopeTarget) {
            LoadValue(&first, ref.extras);
        } else if (ref.scope == kVMScopeKeyed) {
            LoadValue(&first, ref.extras);
            LoadValue(&second, ref.extras + kValueBytes);
        }
    }
};

const char* SlotName(int32_t slot) {
    const char* name = GetVariableSlotName(slot);
    return name != nullptr ? name : "<unknown variable>";
}

const char* ObjectNameText(int32_t objectIndex) {
    const char* name = InstanceDirectory().GetObjectName(objectIndex);
    return name != nullptr ? name : "(null)";
}

// -9 and -10 with an undefined or unset target: undefined raises, unset
// throws a "ReferenceError"; neither while unresolved variables are ignored
// (the result is then undefined). False when nothing was raised.
bool ReportUnresolved(const RValue& target, const Reference& ref, RValue* out) {
    if (g_VMIgnoreUnresolved) {
        if (out != nullptr) ResetUndefined(out);
        return false;
    }
    char text[kRuntimeErrorTextSize];
    std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", GetKindName(&target),
                  SlotName(ref.slot), ref.slot, ref.index);
    if (KindOf(target) == VALUE_UNSET) ThrowReferenceError(text);
    VMFatalError("%s", text);
    return true;
}

// The text of a -10 key; false when it has none.
bool KeyText(const RValue& key, RValueHolder* text) {
    MakeUndefined(text);
    if (KindOf(key) == VALUE_STRING) {
        text->AssignFrom(key);
        return true;
    }
    return ToText(text, &key) == 0 && KindOf(*text) == VALUE_STRING;
}

// ---------------------------------------------------------------------------
// Arguments.

// The argument of the current frame at index, null outside the frame.
inline RValue* CurrentArgument(int64_t index) {
    if (index < 0 || index >= g_CurrentArgCount || g_pCurrentArgs == nullptr) return nullptr;
    return &g_pCurrentArgs[index];
}

// The argument a -15 slot names: argument with the array index, or
// argument0 .. argument15. Sets *whole when the array index selected the
// argument (the value is then read whole). False for slots that name no
// argument.
bool ArgumentOfSlot(int32_t slot, int32_t index, int64_t* argument, bool* whole) {
    if (g_VMArgumentIndex < 0 || slot < g_VMArgumentIndex) return false;
    if (slot == g_VMArgumentIndex) {
        *argument = index;
        *whole = true;
        return true;
    }
    const int32_t n = slot - g_VMArgumentIndex - 1;
    if (n >= 16) return false;
    *argument = n;
    *whole = false;
    return true;
}

// The struct or array that holds the arguments of an enclosing function
// depth levels out: the locals object's enclosing-scope link followed depth
// times, its slot 0 (a struct), that struct's slot 1. Null when the walk
// ends early.
RValue* EnclosingArguments(VMExec* exec, int32_t depth) {
    VVObjectBase* scope = exec->pLocals;
    for (int32_t i = 0; i < depth && scope != nullptr; ++i)
        scope = scope->m_pPrevPool;
    if (scope == nullptr) return nullptr;
    RValue* first = OwnCell(scope, 0);
    if (first == nullptr || KindOf(*first) != VALUE_OBJECT || first->pObject == nullptr) return nullptr;
    return OwnCell(first->pObject, 1);
}

// The cell of argument index in what EnclosingArguments found: an array's
// element or a struct's slot. Null when there is none.
RValue* EnclosingArgumentCell(RValue* holder, int32_t index, bool create) {
    if (holder == nullptr || index < 0) return nullptr;
    if (KindOf(*holder) == VALUE_ARRAY) {
        ValueArray* array = holder->pArray;
        if (array == nullptr || index >= array->length) return nullptr;
        return &array->items[index];
    }
    if (KindOf(*holder) == VALUE_OBJECT && holder->pObject != nullptr)
        return create ? holder->pObject->GetOrCreateSlot(index) : OwnCell(holder->pObject, index);
    return nullptr;
}

void ReportArgumentScopeMissing(int32_t index, int32_t depth) {
    VMFatalError("Unable to find any instance for argument scope '%d / %d'", index, depth);
}

// ---------------------------------------------------------------------------
// Reading.

// Outcome of a variable access: done, failed (the caller reports it), or
// failed with the error already raised.
enum class Access { kOk, kFailed, kReported };

inline Access AccessOf(bool done) {
    return done ? Access::kOk : Access::kFailed;
}

// A local: the locals object's slot; nothing is read without a locals object
// or with one that has no slots. A nested write makes a non-array local a new
// array owned by the locals object.
Access ReadLocal(VMExec* exec, const Reference& ref, RValue* out) {
    VVObjectBase* locals = exec->pLocals;
    if (locals == nullptr || locals->m_slotCount == 0) return Access::kFailed;
    RValue* cell;
    if (ref.write) {
        cell = locals->GetOrCreateSlot(ref.slot);
        if (cell == nullptr) return Access::kFailed;
        if (KindOf(*cell) != VALUE_ARRAY) {
            cell->ReleaseIfCounted();
            ValueArray* array = CreateArray();
            cell->pArray = array;
            cell->kind = VALUE_ARRAY;
            GCWriteBarrier(locals, array->holder);
        }
    } else {
        cell = OwnCell(locals, ref.slot);
        if (cell == nullptr) return Access::kFailed;
    }
    return AccessOf(GetValueAtIndex(out, cell, SelfObject(exec), ref.index, ref.write, ref.grow));
}

// -8: a local when there is a locals object and the slot is a named one (the
// local is created when missing); self's variable when that read gives
// nothing.
Access ReadLocalOrSelf(VMExec* exec, const Reference& ref, RValue* out) {
    VVObjectBase* locals = exec->pLocals;
    if (locals != nullptr && ref.slot >= kFirstUserVariableSlot) {
        RValue* cell = locals->GetOrCreateSlot(ref.slot);
        if (cell != nullptr && GetValueAtIndex(out, cell, SelfObject(exec), ref.index, ref.write, ref.grow) &&
            KindOf(*out) != VALUE_UNSET)
            return Access::kOk;
        g_ArrayIndexError.failed = 0;
        out->ReleaseIfCounted();
        MakeUnset(out);
    }
    return AccessOf(GetObjectVariable(SelfObject(exec), ref.slot, ref.index, out, ref.write, ref.grow));
}

// -9: the extra value is the target.
Access ReadThroughTarget(VMExec* exec, const Reference& ref, const RValue& target, RValue* out) {
    const uint32_t kind = KindOf(target);
    if (kind == VALUE_OBJECT || kind == VALUE_PTR)
        return AccessOf(GetObjectVariable(HeldObject(target), ref.slot, ref.index, out, ref.write, ref.grow));
    if (KindInMask(kind, kTargetNumberKinds)) {
        const int32_t number = TargetNumberOf(target);
        VVObjectBase* object = FirstTargetObject(number, exec);
        if (object == nullptr) {
            VMFatalError("Unable to find instance for object index %d", number);
            return Access::kReported;
        }
        return AccessOf(GetObjectVariable(object, ref.slot, ref.index, out, ref.write, ref.grow));
    }
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET)
        return ReportUnresolved(target, ref, out) ? Access::kReported : Access::kOk;
    // Any other kind (array, vector, accessor, null, iterator) designates no
    // object; its payload's low word is shown as the index. It is not looked
    // up: the bits of a pointer must not pick an instance by chance.
    VMFatalError("Unable to get object for index %d\n",
                 static_cast<int32_t>(static_cast<uint32_t>(target.v64)));
    return Access::kReported;
}

// A property of a struct read by a -10 key: the element of an "Array"
// struct, otherwise the property named by the key's text.
Access ReadKeyedProperty(VVObjectBase* object, const RValue& key, RValue* out) {
    if (object->m_class != nullptr && std::strcmp(object->m_class, "Array") == 0) {
        RValue container;
        container.pObject = object;
        container.kind = VALUE_OBJECT;
        return AccessOf(ArrayLikeGet(&container, &key, out));
    }
    RValueHolder text;
    if (!KeyText(key, &text)) return Access::kFailed;
    const char* name = RValueGetCString(&text);
    if (name == nullptr) return Access::kFailed;
    MakeUnset(out);
    GetPropertyValue(object, out, name);
    return Access::kOk;
}

// -10: keyed access, the container on top and the key below.
Access ReadKeyed(VMExec* exec, const Reference& ref, RValue& container, const RValue& key, RValue* out) {
    const uint32_t kind = KindOf(container);
    if (kind == VALUE_ARRAY) {
        const int32_t index = RValueToInt32(&key);
        if (ref.write) {
            // The element itself, without a copy: the container is a copy of
            // the variable's value and shares its array.
            InterpreterArrayElementRef(out, &container, index);
            return Access::kOk;
        }
        return AccessOf(GetValueAtIndex(out, &container, SelfObject(exec), index, false, false));
    }
    if (kind == VALUE_OBJECT || kind == VALUE_PTR) {
        VVObjectBase* object = HeldObject(container);
        if (object == nullptr) return Access::kFailed;
        return ReadKeyedProperty(object, key, out);
    }
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET)
        return ReportUnresolved(container, ref, out) ? Access::kReported : Access::kOk;
    if (KindInMask(kind, MASK_NUMERIC | (1u << VALUE_REF))) {
        const int32_t number = TargetNumberOf(container);
        VVObjectBase* object = FirstTargetObject(number, exec);
        if (object == nullptr) {
            VMFatalError("Unable to get object for index %d\n", number);
            return Access::kReported;
        }
        return ReadKeyedProperty(object, key, out);
    }
    VMFatalError("Variable %s.%s(%d, %d) cannot be resolved.", GetKindName(&container), SlotName(ref.slot),
                 ref.slot, ref.index);
    return Access::kReported;
}

// -13: an argument of an enclosing function (slot bits 0-7 the argument,
// bits 8-15 the depth).
Access ReadOuterArgument(VMExec* exec, const Reference& ref, RValue* out) {
    const int32_t argument = ref.slot & 0xFF;
    const int32_t depth = (ref.slot >> 8) & 0xFF;
    RValue* cell;
    if (depth == 0) {
        cell = CurrentArgument(argument);
        if (cell == nullptr) {
            ResetUndefined(out);
            return Access::kOk;
        }
    } else {
        cell = EnclosingArgumentCell(EnclosingArguments(exec, depth), argument, false);
        if (cell == nullptr) {
            ReportArgumentScopeMissing(argument, depth);
            return Access::kReported;
        }
    }
    return AccessOf(GetValueAtIndex(out, cell, SelfObject(exec), ref.index, ref.write, ref.grow));
}

// -15: an argument of the current frame; outside the frame it reads undefined.
Access ReadArgument(VMExec* exec, const Reference& ref, RValue* out) {
    int64_t argument;
    bool whole;
    if (!ArgumentOfSlot(ref.slot, ref.index, &argument, &whole)) return Access::kFailed;
    RValue* cell = CurrentArgument(argument);
    if (cell == nullptr) {
        ResetUndefined(out);
        return Access::kOk;
    }
    if (whole) return AccessOf(GetValueAtIndex(out, cell, SelfObject(exec), kArrayNoIndex, false, false));
    return AccessOf(GetValueAtIndex(out, cell, SelfObject(exec), ref.index, ref.write, ref.grow));
}

// -6: legacy globals, the built-ins that are not per instance, else self.
Access ReadBuiltinScope(VMExec* exec, const Reference& ref, RValue* out) {
    if (GetLegacyGlobalByte(ref.slot) == 1)
        return AccessOf(GetGlobalVariable(ref.slot, ref.index, out, ref.write, ref.grow));
    if (ref.slot >= FirstGlobalBuiltin() && ref.slot <= kLastBuiltinVariableId)
        return AccessOf(GetBuiltinVariable(exec->pSelf, ref.slot, ref.index, out));
    return AccessOf(GetObjectVariable(SelfObject(exec), ref.slot, ref.index, out, ref.write, ref.grow));
}

} // namespace

bool VMConstantBuiltinRead(int32_t slot, RValue* out) {
    // As ReadBuiltinScope chooses: a built-in that is not per instance.
    if (GetLegacyGlobalByte(slot) == 1 || slot < FirstGlobalBuiltin() || slot > kLastBuiltinVariableId ||
        slot >= g_BuiltinVariableCount || !g_BuiltinVariables[slot].constant)
        return false;
    if (!GetBuiltinVariable(nullptr, slot, kArrayNoIndex, out)) return false;
    switch (KindOf(*out)) {
    case VALUE_UNDEFINED:
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_PTR:
        return true;
    default:
        out->ReleaseIfCounted();
        MakeUnset(out);
        return false;
    }
}

namespace {

Access ReadVariable(VMExec* exec, const Reference& ref, ExtraEntries& extras, RValue* out) {
    const int32_t scope = ref.scope;
    if (scope >= 0) return AccessOf(ReadTargetVariable(scope, ref.slot, ref.index, out, ref.write, ref.grow));
    switch (scope) {
    case kVMScopeSelf:
        return AccessOf(GetObjectVariable(SelfObject(exec), ref.slot, ref.index, out, ref.write, ref.grow));
    case kVMScopeOther:
        return AccessOf(
            GetObjectVariable(AsObject(exec->pOther), ref.slot, ref.index, out, ref.write, ref.grow));
    case kVMScopeNoone:
    case kVMScopeUnset:
        return Access::kFailed; // nothing is read
    case kVMScopeGlobal:
        return AccessOf(GetGlobalVariable(ref.slot, ref.index, out, ref.write, ref.grow));
    case kVMScopeBuiltin:
        return ReadBuiltinScope(exec, ref, out);
    case kVMScopeLocal:
        return ReadLocal(exec, ref, out);
    case kVMScopeLocalOrSelf:
        return ReadLocalOrSelf(exec, ref, out);
    case kVMScopeTarget:
        return ReadThroughTarget(exec, ref, extras.first, out);
    case kVMScopeKeyed:
        return ReadKeyed(exec, ref, extras.first, extras.second, out);
    case kVMScopeOuterArgument:
        return ReadOuterArgument(exec, ref, out);
    case kVMScopeArgument:
        return ReadArgument(exec, ref, out);
    case kVMScopeStatic:
        return AccessOf(
            GetObjectVariable(RunningStaticStruct(exec), ref.slot, ref.index, out, ref.write, ref.grow));
    default:
        // -3 (the room's first active instance), and every other negative
        // number, which designates no instance.
        return AccessOf(ReadTargetVariable(scope, ref.slot, ref.index, out, ref.write, ref.grow));
    }
}

// The reports after a read.
void CheckRead(VMExec* exec, const Reference& ref, Access access, const RValue& out) {
    if (access == Access::kFailed) {
        if (g_ArrayIndexError.failed) {
            VMFatalError("Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                         g_ArrayIndexError.index, g_ArrayIndexError.length, ref.scope, SlotName(ref.slot),
                         ref.slot, ref.index);
            return;
        }
        if (g_VariableInstanceNotFound) {
            VMFatalError("Unable to find any instance for object index '%d' name '%s'", ref.scope,
                         ObjectNameText(ref.scope));
            return;
        }
    }
    if (KindOf(out) == VALUE_UNSET) {
        const char* kindName = ObjectKindName(exec->pSelf, exec->pOther, ref.scope);
        VMFatalError("Variable %s.%s(%d, %d) not set before reading it.", kindName, SlotName(ref.slot),
                     ref.slot, ref.index);
        return;
    }
    if (access == Access::kFailed) {
        const int32_t shown = ref.scope == kVMScopeSelf ? SelfObjectIndex(exec) : ref.scope;
        VMFatalError("Push :: Execution Error - Variable Get %d.%s(%d, %d)", shown, SlotName(ref.slot),
                     ref.slot, ref.index);
    }
}

// push.v: reads the variable into a new entry (for -9 and -10 in place of
// the extra entries). Kept out of line so that DoPush's own fast forms need
// no stack frame.
[[gnu::noinline]] uint8_t* PushVariable(uint32_t instruction, uint8_t* stack, const uint8_t* operand,
                                        VMExec* exec) {
    Reference ref;
    DecodeReference(instruction, operand, stack, &ref);
    ExtraEntries extras;
    extras.Take(ref);
    RValueHolder out;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    Access access;
    {
        // An empty protection entry: arrays made by the read belong to no
        // protected object.
        GCRootScope empty(nullptr);
        access = ReadVariable(exec, ref, extras, &out);
    }
    if (access != Access::kReported) CheckRead(exec, ref, access, out);
    uint8_t* at = ref.above - kValueBytes;
    StoreValueParts(at, out);
    MakeUnset(&out); // the stack holds it now
    return at;
}

// ---------------------------------------------------------------------------
// Writing.

// A local: stored through SetValueAtIndex with the locals object protected;
// without a locals object (or one without slots) nothing is stored, and that
// is no error.
Access StoreLocal(VMExec* exec, int32_t slot, int32_t index, const RValue* value) {
    VVObjectBase* locals = exec->pLocals;
    if (locals == nullptr || locals->m_slotCount == 0) return Access::kOk;
    RValue* cell = locals->GetOrCreateSlot(slot);
    if (cell == nullptr) return Access::kOk;
    GCRootScope protect(locals);
    return AccessOf(SetValueAtIndex(cell, value, SelfObject(exec), index));
}

// An unresolvable -9 or -10 target of a store: nothing happens for undefined
// and unset while unresolved variables are ignored.
Access ReportUnresolvedStore(const RValue& target, const char* text) {
    const uint32_t kind = KindOf(target);
    if (g_VMIgnoreUnresolved && (kind == VALUE_UNDEFINED || kind == VALUE_UNSET)) return Access::kOk;
    VMFatalError("%s", text);
    return Access::kReported;
}

Access StoreThroughTarget(VMExec* exec, const Reference& ref, const RValue& target, const RValue* value) {
    const uint32_t kind = KindOf(target);
    if (KindInMask(kind, MASK_NUMERIC | (1u << VALUE_REF))) {
        const int32_t number = TargetNumberOf(target);
        // Self and other are the context's; every other number goes to the
        // instances it designates.
        if (number == kTargetSelf)
            return AccessOf(SetObjectVariable(SelfObject(exec), ref.slot, ref.index, value));
        if (number == kTargetOther)
            return AccessOf(SetObjectVariable(AsObject(exec->pOther), ref.slot, ref.index, value));
        return AccessOf(StoreTargetVariable(number, ref.slot, ref.index, value));
    }
    if (kind == VALUE_OBJECT || kind == VALUE_PTR)
        return AccessOf(SetObjectVariable(HeldObject(target), ref.slot, ref.index, value));
    char text[kRuntimeErrorTextSize];
    std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", GetKindName(&target),
                  SlotName(ref.slot), ref.slot, ref.index);
    return ReportUnresolvedStore(target, text);
}

inline bool IsAccessorCell(const RValue& value) {
    return KindOf(value) == VALUE_OBJECT && value.pObject != nullptr &&
           value.pObject->m_kind == OBJECT_KIND_ACCESSOR;
}

Access StoreKeyed(VMExec* exec, const Reference& ref, RValue& container, const RValue& key,
                  const RValue* value) {
    const uint32_t kind = KindOf(container);
    if (kind == VALUE_ARRAY) {
        // In place: the container shares the variable's array.
        return AccessOf(SetArrayElement(&container, value, SelfObject(exec), RValueToInt32(&key)));
    }
    RValueHolder text;
    const bool hasText = KeyText(key, &text);
    if (kind == VALUE_OBJECT && container.pObject != nullptr) {
        VVObjectBase* object = container.pObject;
        const char* name = hasText ? RValueGetCString(&text) : nullptr;
        if (name == nullptr) {
            VMFatalError("could not convert array-style access key to a string");
            return Access::kReported;
        }
        RValue found;
        GetPropertyFromPrototypeChain(object, &found, name);
        if (IsAccessorCell(found)) {
            SetAccessorValue(AsInstance(object), value, &found);
            return Access::kOk;
        }
        return AccessOf(SetObjectVariable(object, FindOrAddVariableSlot(name), kArrayNoIndex, value));
    }
    char message[kRuntimeErrorTextSize];
    const char* keyText =
        hasText && RValueGetCString(&text) != nullptr ? RValueGetCString(&text) : GetKindName(&key);
    std::snprintf(message, sizeof message, "Variable %s[%s](%d, %d) cannot be resolved.",
                  GetKindName(&container), keyText, ref.slot, ref.index);
    return ReportUnresolvedStore(container, message);
}

Access StoreOuterArgument(VMExec* exec, const Reference& ref, const RValue* value) {
    const int32_t argument = ref.slot & 0xFF;
    const int32_t depth = (ref.slot >> 8) & 0xFF;
    RValue* cell;
    if (depth == 0) {
        cell = CurrentArgument(argument);
        if (cell == nullptr) return Access::kFailed;
    } else {
        cell = EnclosingArgumentCell(EnclosingArguments(exec, depth), argument, true);
        if (cell == nullptr) {
            ReportArgumentScopeMissing(argument, depth);
            return Access::kReported;
        }
    }
    return AccessOf(SetValueAtIndex(cell, value, SelfObject(exec), ref.index));
}

Access StoreArgument(VMExec* exec, const Reference& ref, const RValue* value) {
    int64_t argument;
    bool whole;
    if (!ArgumentOfSlot(ref.slot, ref.index, &argument, &whole)) return Access::kFailed;
    RValue* cell = CurrentArgument(argument);
    if (cell == nullptr) return Access::kFailed;
    return AccessOf(SetValueAtIndex(cell, value, SelfObject(exec), whole ? kArrayNoIndex : ref.index));
}

Access StoreBuiltinScope(VMExec* exec, const Reference& ref, const RValue* value) {
    if (GetLegacyGlobalByte(ref.slot) == 1) {
        SetGlobalVariable(ref.slot, ref.index, value);
        return Access::kOk;
    }
    if (ref.slot >= FirstGlobalBuiltin() && ref.slot <= kLastBuiltinVariableId) {
        if (ref.slot < g_BuiltinVariableCount && g_BuiltinVariables[ref.slot].canSet)
            return AccessOf(g_BuiltinVariables[ref.slot].setter(exec->pSelf, ref.index, value));
        RaiseRuntimeError("unable to set built in variable %s\n", GetBuiltinVariableName(ref.slot));
        return Access::kReported;
    }
    return AccessOf(SetObjectVariable(SelfObject(exec), ref.slot, ref.index, value));
}

Access StoreVariable(VMExec* exec, const Reference& ref, ExtraEntries& extras, const RValue* value) {
    const int32_t scope = ref.scope;
    if (scope >= 0) return AccessOf(StoreTargetVariable(scope, ref.slot, ref.index, value));
    switch (scope) {
    case kVMScopeSelf:
        return AccessOf(SetObjectVariable(SelfObject(exec), ref.slot, ref.index, value));
    case kVMScopeOther:
        return AccessOf(SetObjectVariable(AsObject(exec->pOther), ref.slot, ref.index, value));
    case kVMScopeGlobal:
        SetGlobalVariable(ref.slot, ref.index, value);
        return Access::kOk;
    case kVMScopeBuiltin:
        return StoreBuiltinScope(exec, ref, value);
    case kVMScopeLocal:
        return StoreLocal(exec, ref.slot, ref.index, value);
    case kVMScopeLocalOrSelf:
        if (GetLegacyGlobalByte(ref.slot) == 1) {
            SetGlobalVariable(ref.slot, ref.index, value);
            return Access::kOk;
        }
        return AccessOf(SetObjectVariable(SelfObject(exec), ref.slot, ref.index, value));
    case kVMScopeTarget:
        return StoreThroughTarget(exec, ref, extras.first, value);
    case kVMScopeKeyed:
        return StoreKeyed(exec, ref, extras.first, extras.second, value);
    case kVMScopeOuterArgument:
        return StoreOuterArgument(exec, ref, value);
    case kVMScopeArgument:
        return StoreArgument(exec, ref, value);
    case kVMScopeStatic:
        return AccessOf(SetObjectVariable(RunningStaticStruct(exec), ref.slot, ref.index, value));
    default:
        // -3, -4, -14 and the other negative numbers name nothing to write.
        VMFatalError("Pop :: Execution Error - Variable references invalid object (%d).%s", scope,
                     SlotName(ref.slot));
        return Access::kReported;
    }
}

void ReportStoreFailure(const Reference& ref) {
    if (g_ArrayIndexError.failed) {
        VMFatalError("Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                     g_ArrayIndexError.index, g_ArrayIndexError.length, ref.scope, SlotName(ref.slot),
                     ref.slot, ref.index);
    } else if (g_RollbackReadOnlyCount > 0) {
        VMFatalError("Pop :: Execution Error - Variable set failed %s. %s", SlotName(ref.slot),
                     g_RollbackReasonText != nullptr ? g_RollbackReasonText : "");
    } else {
        VMFatalError("Pop :: Execution Error - Variable set failed %s - read only variable?",
                     SlotName(ref.slot));
    }
}

// Delete (pop with value type .~): the result is a bool value, or what a
// struct's delete callback gives.
void DeleteVariable(VMExec* exec, const Reference& ref, ExtraEntries& extras, RValue* result) {
    switch (ref.scope) {
    case kVMScopeLocal: {
        VVObjectBase* locals = exec->pLocals;
        const RValue* cell = locals != nullptr ? OwnCell(locals, ref.slot) : nullptr;
        MakeBool(result, cell != nullptr && KindOf(*cell) == VALUE_UNDEFINED);
        return;
    }
    case kVMScopeTarget:
    case kVMScopeKeyed: {
        const RValue& target = extras.first;
        if (KindOf(target) == VALUE_UNSET) ThrowReferenceError("Cannot find variable to delete");
        if (KindOf(target) != VALUE_OBJECT || target.pObject == nullptr) return;
        VVObjectBase* object = target.pObject;
        if (object->m_deleteProperty == nullptr) return;
        RValueHolder text;
        const char* name;
        if (ref.scope == kVMScopeKeyed) {
            name = KeyText(extras.second, &text) ? RValueGetCString(&text) : nullptr;
            if (name == nullptr) {
                VMFatalError("could not convert array-style access key to a string");
                return;
            }
        } else {
            name = SlotName(ref.slot);
        }
        object->m_deleteProperty(object, result, name, false);
        return;
    }
    default:
        return; // nothing is deleted
    }
}

// pop with first type .e: the top s bytes move below the d bytes above
// them (s from the second type, d the signed low byte x 4); then the stack
// pointer moves by the signed second byte x 4.
uint8_t* PopSwap(uint32_t instruction, uint8_t* stack, VMExec* exec) {
    const int32_t s = g_VMEntrySize[VMSecondTypeOf(instruction)];
    const int32_t d = static_cast<int8_t>(instruction & 0xFF) * 4;
    const int32_t move = static_cast<int8_t>((instruction >> 8) & 0xFF) * 4;
    uint8_t* const top = VMEntriesEnd(exec);
    if (d < 0 || stack + s + d > top || stack + move < exec->pStack || stack + move > top) {
        VMFatalError("Pop :: Execution Error - Instruction malformed");
        return stack;
    }
    std::rotate(stack, stack + s, stack + s + d);
    return stack + move;
}

// ---------------------------------------------------------------------------
// Built-in argument variables.

// argument[i]: an index the script was not given is an error.
bool GetArgumentVariable(CInstance* self, int32_t arrayIndex, RValue* out) {
    RValue* argument = CurrentArgument(arrayIndex);
    if (argument == nullptr) {
        RaiseRuntimeError("illegal access of argument, argument is not provided to script");
        return false;
    }
    return GetValueAtIndex(out, argument, AsObject(self), kArrayNoIndex, false, false);
}

// argument[i] = value: i outside 0 .. 15 writes argument 0; a slot beyond
// the argument count is not written (the frame has no such slot).
bool SetArgumentVariable(CInstance* self, int32_t arrayIndex, const RValue* value) {
    const int32_t slot = static_cast<uint32_t>(arrayIndex) < 16u ? arrayIndex : 0;
    RValue* argument = CurrentArgument(slot);
    return argument != nullptr && SetValueAtIndex(argument, value, AsObject(self), kArrayNoIndex);
}

template <int N>
bool GetArgumentN(CInstance* self, int32_t arrayIndex, RValue* out) {
    RValue* argument = CurrentArgument(N);
    if (argument == nullptr) {
        ResetUndefined(out);
        return true;
    }
    return GetValueAtIndex(out, argument, AsObject(self), arrayIndex, false, false);
}

template <int N>
bool SetArgumentN(CInstance* self, int32_t arrayIndex, const RValue* value) {
    RValue* argument = CurrentArgument(N);
    return argument != nullptr && SetValueAtIndex(argument, value, AsObject(self), arrayIndex);
}

bool GetArgumentCount(CInstance* self, int32_t arrayIndex, RValue* out) {
    (void)self;
    (void)arrayIndex;
    out->ReleaseIfCounted();
    MakeReal(out, static_cast<double>(g_CurrentArgCount));
    return true;
}

bool GetArgumentRelative(CInstance* self, int32_t arrayIndex, RValue* out) {
    (void)self;
    (void)arrayIndex;
    out->ReleaseIfCounted();
    MakeReal(out, g_ArgumentRelative ? 1.0 : 0.0);
    return true;
}

struct ArgumentAccessors {
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;
};

template <int... N>
constexpr std::array<ArgumentAccessors, sizeof...(N)>
MakeArgumentAccessors(std::integer_sequence<int, N...>) {
    return {{{GetArgumentN<N>, SetArgumentN<N>}...}};
}
constexpr auto kArgumentAccessors = MakeArgumentAccessors(std::make_integer_sequence<int, 16>());

// ---------------------------------------------------------------------------
// With-blocks.

static_assert(sizeof(void*) == kWordBytes, "with-block records hold 8-byte pointers");

constexpr uint64_t kWithListMarker = ~uint64_t{0};

inline uint8_t* PushWithRecord(uint8_t* stack, CInstance* self, CInstance* other) {
    stack -= 3 * kWordBytes;
    VMStore<CInstance*>(stack + 2 * kWordBytes, self);
    VMStore<CInstance*>(stack + kWordBytes, other);
    VMStore<CInstance**>(stack, nullptr);
    return stack;
}

// The instances of one with-block: the first two kept inline; from the third
// on, a list (entry 0 null, the instances from entry 1).
class WithTargets {
public:
    WithTargets() = default;
    ~WithTargets() {
        if (m_list != nullptr) MEMORY_FREE(m_list);
    }
    WithTargets(const WithTargets&) = delete;
    WithTargets& operator=(const WithTargets&) = delete;

    int32_t Count() const { return m_count; }
    CInstance* At(int32_t i) const {
        if (m_list != nullptr) return m_list[i + 1];
        return i == 0 ? m_inline[0] : m_inline[1];
    }

    bool Contains(const CInstance* instance) const {
        for (int32_t i = 0; i < m_count; ++i)
            if (At(i) == instance) return true;
        return false;
    }

    void Add(CInstance* instance) {
        if (m_list == nullptr && m_count < 2) {
            m_inline[m_count++] = instance;
            return;
        }
        if (m_count + 2 > m_capacity) Grow();
        m_list[++m_count] = instance;
    }

    // Hands the list over (the caller frees it).
    CInstance** TakeList() {
        CInstance** list = m_list;
        m_list = nullptr;
        return list;
    }

private:
    void Grow() {
        const int32_t capacity = m_capacity == 0 ? 16 : m_capacity * 2;
        const uint64_t bytes = uint64_t(capacity) * sizeof(CInstance*);
        auto* list = static_cast<CInstance**>(
            MemoryManager::Reallocate(m_list, bytes, "Core/Internal/VMExec", __LINE__));
        if (m_list == nullptr) {
            list[0] = nullptr;
            list[1] = m_inline[0];
            list[2] = m_inline[1];
        }
        m_list = list;
        m_capacity = capacity;
    }

    CInstance* m_inline[2] = {nullptr, nullptr};
    CInstance** m_list = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// The position a branch-form instruction jumps to: its own position plus 4
// x the signed 23-bit offset. A target outside the code, or inside an
// instruction, stops the code with a fatal error.
inline bool Jump(uint32_t instruction, VMExec* exec) {
    const int32_t offset = static_cast<int32_t>(instruction << 9) >> 9;
    const int64_t target = int64_t(exec->instructionPosition) + int64_t(offset) * 4;
    if (target >= 0 && target <= exec->codeSize) [[likely]] {
        const int32_t index = exec->pWordIndex[target / 4];
        if (index >= 0) [[likely]] {
            exec->position = static_cast<int32_t>(target);
            exec->nextIndex = index;
            return true;
        }
    }
    VMFatalError("Branch :: Execution Error - target %lld outside the code", static_cast<long long>(target));
    return false;
}

// Variable access sees the context's self: after each change of it.
inline uint8_t* Synced(const VMExec* exec, uint8_t* stack) {
    VMSyncVariableContext(exec);
    return stack;
}

// Every 4096th branch, and the next one after the collector asked for a
// safe point, pumps the window messages and collects when that is due.
inline void CountBranch(VMExec* exec, uint8_t* stack) {
    if ((++g_VMBranchCount & 0xFFFu) == 0) [[unlikely]] {
        ProcessMessages();
        if (GCSafePointIsDue()) VMCollectAtSafePoint(exec, stack);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Handlers.

namespace {

// push.v of argument0 .. argument15 of the current frame holding a plain
// number: the value is copied bit for bit, as the general read would copy it
// (nothing is shared, nothing can be reported). Null when the general path
// has to run.
inline uint8_t* PushPlainArgument(uint32_t instruction, uint8_t* stack, const uint8_t* operand) {
    if ((instruction & kVMOperandBit) == 0 || VMShortOf(instruction) != kVMScopeArgument) return nullptr;
    const uint32_t word = VMLoad<uint32_t>(operand);
    // Scope in the field, no array index, no write, no instance-id bit.
    constexpr uint32_t kFormBits = kRefWrite | kRefScopeInField | kRefInstanceScope | kRefNoIndex;
    if ((word & kFormBits) != (kRefScopeInField | kRefNoIndex)) return nullptr;
    // argument0 .. argument15 follow the argument array's own slot.
    const int32_t n = static_cast<int32_t>(word & kRefSlotMask) - g_VMArgumentIndex - 1;
    if (g_VMArgumentIndex < 0 || n < 0 || n >= 16) return nullptr;
    const RValue* cell = CurrentArgument(n);
    if (cell == nullptr || !KindInMask(cell->kind, MASK_NUMERIC)) return nullptr;
    // The read resets the error flags before it looks at the variable.
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    uint8_t* const at = stack - kValueBytes;
    StoreValueParts(at, *cell);
    return at;
}

// push.v of a struct's own property holding a plain number, through a -9
// target on the stack: the property's bits replace the target entry, as the
// general read would leave them (a struct reference needs no release, and
// no array owner or access scope outlives the read). Null when the general
// path has to run (instances, inherited or missing properties, indexes,
// counted values, accessors).
inline uint8_t* PushPlainField(uint32_t instruction, uint8_t* stack, const uint8_t* operand) {
    if ((instruction & kVMOperandBit) == 0 || VMShortOf(instruction) != kVMScopeTarget) return nullptr;
    const uint32_t word = VMLoad<uint32_t>(operand);
    constexpr uint32_t kFormBits = kRefWrite | kRefScopeInField | kRefInstanceScope | kRefNoIndex;
    if ((word & kFormBits) != (kRefScopeInField | kRefNoIndex)) return nullptr;
    if ((VMLoad<uint32_t>(stack + 12) & KIND_MASK) != VALUE_OBJECT) return nullptr;
    auto* object = static_cast<VVObjectBase*>(VMLoad<void*>(stack));
    if (object == nullptr || IsInstanceObject(object)) return nullptr;
    const RValue* cell = OwnCell(object, static_cast<int32_t>(word & kRefSlotMask));
    if (cell == nullptr || !KindInMask(cell->kind, MASK_NUMERIC)) return nullptr;
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;
    StoreValueParts(stack, *cell);
    return stack;
}

} // namespace

uint8_t* DoPush(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    const int32_t type = VMFirstTypeOf(instruction);
    if (type == kVMTypeValue) {
        // The two common reads first; everything else takes the general path.
        if (uint8_t* at = PushPlainArgument(instruction, stack, operand)) return at;
        if (uint8_t* at = PushPlainField(instruction, stack, operand)) return at;
        return PushVariable(instruction, stack, operand, exec);
    }
    if (type == kVMTypeNone) {
        stack -= 4;
        VMStore<int32_t>(stack, VMShortOf(instruction));
        return stack;
    }
    // The other forms read an operand; without one (pushv) they push nothing.
    if ((instruction & kVMOperandBit) == 0) return stack;
    switch (type) {
    case kVMTypeDouble:
    case kVMTypeLong:
        stack -= 8;
        std::memcpy(stack, operand, 8);
        return stack;
    case kVMTypeFloat:
    case kVMTypeInt:
    case kVMTypeBool:
        stack -= 4;
        std::memcpy(stack, operand, 4);
        return stack;
    case kVMTypeString: {
        RValue text;
        CreateStringValue(&text, GameData_GetString(VMLoad<int32_t>(operand)));
        stack -= 8;
        VMStore<ValueString*>(stack, text.pString);
        return stack;
    }
    case kVMTypeDebugString: {
        const int32_t index = VMLoad<int32_t>(operand);
        ValueString* record = nullptr;
        if (g_pVMDebugStrings != nullptr && index >= 0 && index < g_VMDebugStringCount &&
            g_pVMDebugStrings[index] != nullptr) {
            RValue text;
            CreateStringValue(&text, g_pVMDebugStrings[index]);
            record = text.pString;
        }
        stack -= 8;
        VMStore<ValueString*>(stack, record);
        return stack;
    }
    default:
        return stack;
    }
}

namespace {

// pushl of a counted local, or of one that is missing or unset.
[[gnu::noinline]] uint8_t* PushLocalSlow(const RValue* cell, int32_t slot, uint8_t* stack) {
    uint8_t* const at = stack - kValueBytes;
    if (cell != nullptr && KindOf(*cell) != VALUE_UNSET) {
        // A copy: the counted payload gains a holder, the bits are the cell's.
        if (KindInMask(cell->kind, MASK_COUNTED)) {
            RValue share;
            RValue_ShareCounted(&share, cell);
        }
        StoreValue(at, *cell);
        return at;
    }
    VMFatalError("local variable %s(%d) not set before reading it.", SlotName(slot), slot);
    RValue unset;
    StoreValue(at, unset);
    return at;
}

} // namespace

uint8_t* DoPushLocal(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    const int32_t slot = (instruction & kVMOperandBit) != 0
                             ? static_cast<int32_t>(VMLoad<uint32_t>(operand) & kRefSlotMask)
                             : static_cast<int32_t>(kRefSlotMask);
    VVObjectBase* locals = exec->pLocals;
    const RValue* cell = locals != nullptr ? OwnCell(locals, slot) : nullptr;
    // The common case, a set local that is not counted, is a plain copy of
    // the cell's bits; keeping the rest out of line leaves this path without
    // a stack frame.
    if (cell != nullptr && !KindInMask(cell->kind, MASK_COUNTED) && KindOf(*cell) != VALUE_UNSET) [[likely]] {
        uint8_t* const at = stack - kValueBytes;
        StoreValue(at, *cell);
        return at;
    }
    return PushLocalSlow(cell, slot, stack);
}

uint8_t* DoPushGlobal(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)exec;
    const int32_t slot = (instruction & kVMOperandBit) != 0
                             ? static_cast<int32_t>(VMLoad<uint32_t>(operand) & kRefSlotMask)
                             : static_cast<int32_t>(kRefSlotMask);
    VVObjectBase* global = g_pGlobalObject;
    const RValue* cell = global != nullptr ? OwnCell(global, slot) : nullptr;
    uint8_t* const at = stack - kValueBytes;
    if (cell != nullptr && KindOf(*cell) != VALUE_UNSET) {
        if (KindInMask(cell->kind, MASK_COUNTED)) {
            RValue share;
            RValue_ShareCounted(&share, cell);
        }
        StoreValue(at, *cell);
        return at;
    }
    const char* name = slot >= kFirstUserVariableSlot ? SlotName(slot) : GetGlobalVariableName(slot);
    VMFatalError("global variable name '%s' index (%d) not set before reading it.",
                 name != nullptr ? name : "<unknown variable>", slot);
    RValue unset;
    StoreValue(at, unset);
    return at;
}

uint8_t* DoPushBuiltin(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)exec;
    const int32_t entry = (instruction & kVMOperandBit) != 0
                              ? static_cast<int32_t>(VMLoad<uint32_t>(operand) & kRefSlotMask)
                              : static_cast<int32_t>(kRefSlotMask);
    if (entry >= g_BuiltinVariableCount) {
        VMFatalError("DoPushBuiltin :: variable index is out of range %d max is %d", entry,
                     g_BuiltinVariableCount);
        return stack;
    }
    RValueHolder value;
    MakeReal(&value, 0.0);
    if (BuiltinVariableGetter getter = g_BuiltinVariables[entry].getter)
        getter(nullptr, kArrayNoIndex, &value);
    stack -= kValueBytes;
    StoreValue(stack, value);
    MakeUnset(&value);
    return stack;
}

uint8_t* DoPushShort(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    (void)exec;
    stack -= 4;
    VMStore<int32_t>(stack, VMShortOf(instruction));
    return stack;
}

uint8_t* Pop(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    const int32_t first = VMFirstTypeOf(instruction);
    if (first == kVMTypeNone) return PopSwap(instruction, stack, exec);
    if (first != kVMTypeInt && first != kVMTypeValue) {
        VMFatalError("Pop :: Execution Error - Instruction malformed");
        return stack;
    }
    const int32_t second = VMSecondTypeOf(instruction);
    int32_t valueSize;
    switch (second) {
    case kVMTypeDouble:
    case kVMTypeLong:
    case kVMTypeString:
        valueSize = 8;
        break;
    case kVMTypeInt:
    case kVMTypeBool:
        valueSize = 4;
        break;
    case kVMTypeValue:
        valueSize = kValueBytes;
        break;
    case kVMTypeDelete:
    case kVMTypeUnset:
        valueSize = 0;
        break;
    default:
        VMFatalError("Pop :: Execution Engine");
        return stack;
    }

    Reference ref;
    uint8_t* valueAt;
    uint8_t* end;
    if (first == kVMTypeInt) {
        valueAt = stack;
        DecodeReference(instruction, operand, stack + valueSize, &ref);
        end = ref.above;
    } else {
        DecodeReference(instruction, operand, stack, &ref);
        valueAt = ref.above;
        end = ref.above + valueSize;
    }

    // The value to store, owned here from now on.
    RValueHolder value;
    switch (second) {
    case kVMTypeDouble:
        MakeReal(&value, VMLoad<double>(valueAt));
        break;
    case kVMTypeInt:
        MakeReal(&value, static_cast<double>(VMLoad<int32_t>(valueAt)));
        break;
    case kVMTypeLong:
        if (first == kVMTypeInt) {
            MakeReal(&value, static_cast<double>(VMLoad<int64_t>(valueAt)));
        } else {
            value.v64 = VMLoad<int64_t>(valueAt);
            value.kind = VALUE_INT64;
        }
        break;
    case kVMTypeBool:
        MakeBool(&value, VMLoad<int32_t>(valueAt) != 0);
        break;
    case kVMTypeValue:
        LoadValue(&value, valueAt);
        if (first == kVMTypeInt && ref.write) value.flags &= ~2u;
        break;
    case kVMTypeString:
        value.pString = VMLoad<ValueString*>(valueAt);
        value.kind = VALUE_STRING;
        break;
    default:
        break; // delete and unset carry no value
    }

    ExtraEntries extras;
    extras.Take(ref);
    g_ArrayIndexError.failed = 0;
    g_VariableInstanceNotFound = false;

    if (second == kVMTypeDelete) {
        RValueHolder result;
        MakeBool(&result, false);
        DeleteVariable(exec, ref, extras, &result);
        uint8_t* at = end - kValueBytes;
        StoreValue(at, result);
        MakeUnset(&result);
        return at;
    }
    if (StoreVariable(exec, ref, extras, &value) == Access::kFailed) ReportStoreFailure(ref);
    return end;
}

namespace {

// Every pop.v.v form of a local that PopLocalFastPath does not copy itself.
[[gnu::noinline]] uint8_t* PopLocalSlow(uint32_t instruction, uint8_t* stack, uint8_t* operand,
                                        VMExec* exec) {
    const uint32_t word = VMLoad<uint32_t>(operand);
    // Only the scope in the field, without the instance-id bit or a nested
    // write; anything else takes the general path.
    if ((word & (kRefWrite | kRefScopeInField | kRefInstanceScope)) != kRefScopeInField) [[unlikely]]
        return Pop(instruction, stack, operand, exec);
    uint8_t* at = stack;
    int32_t index = kArrayNoIndex;
    if ((word & kRefNoIndex) == 0) {
        index = VMLoad<int32_t>(at);
        at += 4;
    }
    VVObjectBase* locals = exec->pLocals;
    if (locals == nullptr || locals->m_slotCount == 0) {
        // Nothing is stored; the value is released.
        RValueHolder value;
        LoadValue(&value, at);
        return at + kValueBytes;
    }
    const int32_t slot = static_cast<int32_t>(word & kRefSlotMask);
    if (index == kArrayNoIndex) [[likely]] {
        // A plain value over a plain local: what the assignment would do,
        // without the calls (nothing is allocated, so nothing needs the
        // locals object protected).
        RValue* cell = OwnCell(locals, slot);
        if (cell != nullptr && IsPlainTarget(*cell) && IsPlainStoredValue(VMLoad<uint32_t>(at + 12))) {
            std::memcpy(static_cast<void*>(cell), at, sizeof(RValue));
            return at + kValueBytes;
        }
    }
    RValueHolder value;
    LoadValue(&value, at);
    g_ArrayIndexError.failed = 0;
    if (StoreLocal(exec, slot, index, &value) == Access::kFailed) {
        Reference ref{slot, kVMScopeLocal, index, false, false, at, at};
        ReportStoreFailure(ref);
    }
    return at + kValueBytes;
}

} // namespace

uint8_t* PopLocalFastPath(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    const uint32_t word = VMLoad<uint32_t>(operand);
    // The common case inline, without a stack frame: a plain local with no
    // array index over a plain (uncounted, defined) value is overwritten
    // bit for bit, as the assignment would do it.
    constexpr uint32_t kFormBits = kRefWrite | kRefScopeInField | kRefInstanceScope | kRefNoIndex;
    VVObjectBase* locals = exec->pLocals;
    if ((word & kFormBits) == (kRefScopeInField | kRefNoIndex) && locals != nullptr &&
        locals->m_slotCount != 0 && IsPlainStoredValue(VMLoad<uint32_t>(stack + 12))) [[likely]] {
        RValue* cell = OwnCell(locals, static_cast<int32_t>(word & kRefSlotMask));
        if (cell != nullptr && IsPlainTarget(*cell)) [[likely]] {
            std::memcpy(static_cast<void*>(cell), stack, sizeof(RValue));
            return stack + kValueBytes;
        }
    }
    return PopLocalSlow(instruction, stack, operand, exec);
}

uint8_t* DoPopDiscard(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    (void)exec;
    switch (VMFirstTypeOf(instruction)) {
    case kVMTypeDouble:
    case kVMTypeLong:
        return stack + 8;
    case kVMTypeFloat:
    case kVMTypeInt:
    case kVMTypeBool:
        return stack + 4;
    case kVMTypeValue: {
        RValueHolder value;
        LoadValue(&value, stack);
        if (KindOf(value) == VALUE_UNSET) ThrowReferenceError("DoPopNull : Could not find variable");
        return stack + kValueBytes;
    }
    case kVMTypeString: {
        RValueHolder text;
        text.pString = VMLoad<ValueString*>(stack);
        text.kind = VALUE_STRING;
        return stack + 8;
    }
    default:
        return stack;
    }
}

uint8_t* DoDup(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    const uint32_t field = instruction & 0xFFFFu;
    const uint32_t typeByte = (instruction >> 16) & 0xFFu;
    if (typeByte > kVMTypeString) return stack;
    uint8_t* const top = VMEntriesEnd(exec);

    if ((field & 0x8000u) != 0) {
        // Swap mode: the top n entries move below the next m.
        const int32_t n = static_cast<int32_t>(field & 0x7FFu);
        const int32_t m = static_cast<int32_t>((field >> 11) & 0xFu);
        int32_t size;
        if (typeByte == kVMTypeInt) {
            size = 4;
        } else if (typeByte == kVMTypeValue) {
            size = kValueBytes;
        } else {
            RaiseRuntimeError("Argument type %d currently unhandled by DoDup swap mode",
                              static_cast<int>(typeByte));
            return stack;
        }
        const int64_t bytes = int64_t(n + m) * size;
        if (stack + bytes > top) {
            VMFatalError("DoDup :: Execution Error - %lld bytes below the top do not exist",
                         static_cast<long long>(bytes));
            return stack;
        }
        std::rotate(stack, stack + int64_t(n) * size, stack + bytes);
        return stack;
    }

    const int32_t size = g_VMEntrySize[typeByte];
    const int64_t bytes = int64_t((field & 0x7FFFu) + 1) * size;
    if (stack + bytes > top) {
        VMFatalError("DoDup :: Execution Error - %lld bytes below the top do not exist",
                     static_cast<long long>(bytes));
        return stack;
    }
    if (bytes > stack - exec->pStack) {
        stack = GrowVMStackBy(exec, stack, bytes);
        if (bytes > stack - exec->pStack) return stack; // out of memory: the code has ended
    }
    uint8_t* const copy = stack - bytes;
    std::memcpy(copy, stack, static_cast<size_t>(bytes));
    if (typeByte == kVMTypeValue) {
        for (int64_t at = 0; at < bytes; at += kValueBytes) {
            RValue original;
            LoadValue(&original, stack + at);
            if (KindInMask(original.kind, MASK_COUNTED)) {
                RValue shared;
                CopyRValue(&shared, &original);
                StoreValue(copy + at, shared);
            }
        }
    } else if (typeByte == kVMTypeString) {
        for (int64_t at = 0; at < bytes; at += 8) {
            const ValueString* original = VMLoad<ValueString*>(stack + at);
            if (original == nullptr) continue;
            RValue text;
            CreateStringValue(&text, original->text);
            VMStore<ValueString*>(copy + at, text.pString);
        }
    }
    return copy;
}

uint8_t* DoBranch(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    CountBranch(exec, stack);
    Jump(instruction, exec);
    return stack;
}

uint8_t* DoBranchTrue(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    CountBranch(exec, stack);
    const int32_t value = VMLoad<int32_t>(stack);
    if (value != 0) Jump(instruction, exec);
    return stack + 4;
}

uint8_t* DoBranchFalse(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    CountBranch(exec, stack);
    const int32_t value = VMLoad<int32_t>(stack);
    if (value == 0) Jump(instruction, exec);
    return stack + 4;
}

uint8_t* DoPushEnv(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    CInstance* const self = exec->pSelf;
    CInstance* const other = exec->pOther;

    if ((instruction & (1u << 23)) != 0) {
        // The struct on top becomes self.
        RValue top;
        LoadValue(&top, stack);
        if (KindOf(top) != VALUE_OBJECT) {
            VMFatalError("FOo");
            return Synced(exec, stack);
        }
        uint8_t* record = PushWithRecord(stack + kValueBytes, self, other);
        exec->pOther = self;
        exec->pSelf = AsInstance(top.pObject);
        return Synced(exec, record);
    }

    int32_t target = VMLoad<int32_t>(stack);
    stack += 4;
    VVObjectBase* structTarget = nullptr;
    if (target == kVMScopeTarget) {
        RValueHolder value;
        LoadValue(&value, stack);
        stack += kValueBytes;
        const uint32_t kind = KindOf(value);
        if (kind == VALUE_OBJECT) {
            structTarget = value.pObject;
        } else if (KindInMask(kind, kTargetNumberKinds)) {
            target = RValueToInt32(&value);
            if (target == kVMScopeTarget) target = kTargetNoone; // a number -9 names nothing
        } else if (kind != VALUE_UNDEFINED) {
            RaiseRuntimeError("invalid with reference");
            target = kTargetNoone; // when the error returns, the block is skipped
        }
    }

    uint8_t* record = PushWithRecord(stack, self, other);
    if (structTarget != nullptr) {
        exec->pSelf = AsInstance(structTarget);
        exec->pOther = self;
        return Synced(exec, record);
    }

    WithTargets targets;
    switch (target) {
    case kTargetSelf:
    case kVMScopeBuiltin:
        exec->pOther = self;
        return Synced(exec, record);
    case kTargetOther:
        exec->pSelf = other;
        exec->pOther = self;
        return Synced(exec, record);
    case kVMScopeLocal:
        VMFatalError("Cannot use local in with statement");
        break;
    case kTargetGlobal:
        VMFatalError("Cannot use global in with statement");
        break;
    default: {
        // -3, an instance id or an object index; -4 and the other negative
        // numbers visit nothing. An object's instances are taken once each.
        const bool ofObject = target >= 0 && target < kFirstInstanceId;
        ForEachWithTarget(target, [&targets, ofObject](CInstance* instance, bool) {
            if (!ofObject || !targets.Contains(instance)) targets.Add(instance);
        });
        break;
    }
    }

    const int32_t count = targets.Count();
    if (count == 0) {
        // Skip the block: the popenv restores self and other.
        Jump(instruction, exec);
        return Synced(exec, record);
    }
    exec->pOther = self;
    if (count == 1) {
        exec->pSelf = targets.At(0);
        return Synced(exec, record);
    }
    if (count == 2) {
        exec->pSelf = targets.At(0);
        record -= kWordBytes;
        VMStore<CInstance*>(record, targets.At(1));
        return Synced(exec, record);
    }
    // Three or more: the last found first, then backwards through the list.
    exec->pSelf = targets.At(count - 1);
    CInstance** list = targets.TakeList();
    record = stack - 5 * kWordBytes;
    VMStore<CInstance*>(record + 4 * kWordBytes, self);
    VMStore<CInstance*>(record + 3 * kWordBytes, other);
    VMStore<CInstance**>(record + 2 * kWordBytes, list);
    VMStore<CInstance**>(record + kWordBytes, list + count);
    VMStore<uint64_t>(record, kWithListMarker);
    VMRegisterWithList(exec, record, list);
    return Synced(exec, record);
}

int64_t VMWithEntryBytes(uint32_t instruction, const uint8_t* stack, const uint8_t* end) {
    if (((instruction >> 24) & 0x1Fu) == 0x1Au) {
        // pushenv: the struct value, or the target number and, for -9, the
        // value after it.
        if ((instruction & (1u << 23)) != 0) return kValueBytes;
        if (stack + 4 > end || VMLoad<int32_t>(stack) != kVMScopeTarget) return 4;
        return 4 + kValueBytes;
    }
    // popenv: the record DoPopEnv reads, told by its top word.
    if (stack + kWordBytes > end) return kWordBytes;
    const uint64_t topWord = VMLoad<uint64_t>(stack);
    if (topWord == kWithListMarker) return 5 * kWordBytes;
    return topWord != 0 ? 4 * kWordBytes : 3 * kWordBytes;
}

uint8_t* DoPopEnv(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec) {
    (void)operand;
    const uint64_t topWord = VMLoad<uint64_t>(stack);
    const bool earlyExit = ((instruction >> 16) & 0xFFu) == 0xF0u;

    if (topWord == kWithListMarker) {
        CInstance** list = VMLoad<CInstance**>(stack + 2 * kWordBytes);
        if (!earlyExit) {
            CInstance** cursor = VMLoad<CInstance**>(stack + kWordBytes) - 1;
            CInstance* next = *cursor;
            if (next != nullptr) {
                VMStore<CInstance**>(stack + kWordBytes, cursor);
                exec->pSelf = next;
                Jump(instruction, exec);
                return Synced(exec, stack);
            }
        }
        VMForgetWithList(exec, list);
        MEMORY_FREE(list);
        exec->pOther = VMLoad<CInstance*>(stack + 3 * kWordBytes);
        exec->pSelf = VMLoad<CInstance*>(stack + 4 * kWordBytes);
        return Synced(exec, stack + 5 * kWordBytes);
    }
    if (topWord != 0) {
        // The second of two instances waits on top.
        if (!earlyExit) {
            exec->pSelf = VMLoad<CInstance*>(stack);
            Jump(instruction, exec);
            return Synced(exec, stack + kWordBytes);
        }
        stack += kWordBytes;
    }
    exec->pOther = VMLoad<CInstance*>(stack + kWordBytes);
    exec->pSelf = VMLoad<CInstance*>(stack + 2 * kWordBytes);
    return Synced(exec, stack + 3 * kWordBytes);
}

// ---------------------------------------------------------------------------
// Registration.

void RegisterArgumentBuiltinVariables() {
    if (FindBuiltinVariable("argument_relative") < 0) {
        RegisterBuiltinVariable("argument_relative", GetArgumentRelative, nullptr);
        RegisterBuiltinVariable("argument", GetArgumentVariable, SetArgumentVariable);
        for (int n = 0; n < 16; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "argument%d", n);
            RegisterBuiltinVariable(name, kArgumentAccessors[n].getter, kArgumentAccessors[n].setter);
        }
        RegisterBuiltinVariable("argument_count", GetArgumentCount, nullptr);
    }
    g_argumentRelativeIndex = FindBuiltinVariable("argument_relative");
    const int32_t argument = FindBuiltinVariable("argument");
    // Pre-decoded reads of argument0 .. argument15 were made for the old index.
    if (argument != g_VMArgumentIndex) VMCodeWordsChanged();
    g_VMArgumentIndex = argument;
}
