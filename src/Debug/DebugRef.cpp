/*
 * Keeps a table of named paths to script variables, so that debug code can read and write them by
 * a plain integer handle. A root entry finds its variable through a weakly held object and a slot;
 * a derived entry names an earlier entry as its base and picks an element or member of what that
 * reads. Reads and writes therefore recurse towards a root entry. Entries are only appended, and a
 * reset drops them all at once. Script callbacks wait in a separate queue until
 * DebugRef_RunQueuedCalls runs them as a batch.
 */
#include "Debug/DebugRef.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"

namespace {

// INT32_MIN marks an entry that has no array index; it is handed on unchanged to the object
// variable calls.
constexpr int32_t kNoIndex = static_cast<int32_t>(0x80000000u);

// With base at -1, target and slot locate the variable. Otherwise target stays null and the value
// the base reads decides the use: an array takes index or arrayIndex, an object takes slot. Both
// base and index are checked against the table before the entry is added, so they refer to lower
// positions and the recursion ends.
struct DebugRef {
    int32_t base = -1;  // table index of the base reference, -1 none
    int32_t index = -1; // table index of the index reference, -1 none
    CWeakRef* target = nullptr;
    int32_t slot = -1;
    // Fixed array index; when index is set, the value read through that entry is used instead.
    int32_t arrayIndex = kNoIndex;
    std::string name;
};

std::vector<DebugRef> g_refs;
int32_t g_functionRefCounter = 0;

// Holds a counted copy of the function, released by hand after the call or on reset.
struct QueuedCall {
    RValue function;
};
std::vector<QueuedCall> g_queue;

// The position returned is the handle itself, so entries must not be removed or reordered singly.
// DebugRefCount has to follow the table's size here and in the reset.
int32_t Add(DebugRef ref) {
    g_refs.push_back(std::move(ref));
    DebugRefCount = static_cast<int32_t>(g_refs.size());
    return DebugRefCount - 1;
}

// The weak reference is rooted because g_refs holds only a raw pointer to it; the target is not
// rooted by this, so an entry does not keep its object alive.
CWeakRef* WeakTo(VVObjectBase* target) {
    auto* weak = new CWeakRef();
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    AddToRootContainer(weak);
    return weak;
}

bool IsDebugRef(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_REF && ReferenceTypeOf(value) == kRefTypeDebugRef;
}

// The table index a debug reference value names; -1 outside the table.
int32_t IndexOf(const RValue& value) {
    // The handle is the low 32 bits of the value's payload.
    const auto index = static_cast<int32_t>(value.v64 & 0xFFFFFFFF);
    return index >= 0 && index < static_cast<int32_t>(g_refs.size()) ? index : -1;
}

// For example "hp" with 3 gives "hp@3", while a negative index gives "hp" alone.
std::string WithIndex(const std::string& name, int32_t index) {
    return index >= 0 ? name + "@" + std::to_string(index) : name;
}

bool IsObjectValue(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_OBJECT && value.pObject != nullptr;
}

// Leaves *out untouched when the read fails, so a caller's preset value stays in force.
bool ReadInt(int32_t index, int32_t* out) {
    RValue value;
    SetUndefined(value);
    const bool read = DebugRef_Read(index, &value);
    if (read) *out = RValueToInt32(&value);
    value.ReleaseIfCounted();
    return read;
}

// The live target of a reference: null once the target is freed, or once
// it is an instance that was destroyed.
VVObjectBase* TargetOf(const DebugRef& ref) {
    VVObjectBase* target = ref.target != nullptr ? ref.target->m_pTarget : nullptr;
    if (target != nullptr && target->m_kind == OBJECT_KIND_INSTANCE &&
        (AsInstanceCore(AsInstance(target))->m_flags & INSTANCE_GONE_MASK) != 0)
        return nullptr;
    return target;
}

// The object a value holds (struct or instance); null for any other.
VVObjectBase* ObjectOf(const RValue& value) {
    return IsObjectValue(value) ? value.pObject : nullptr;
}

void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetUndefined(result);
    if (argc < 1 || args == nullptr) {
        RaiseRuntimeError("Unable to create a ref");
        return;
    }
    // Instance and object references pass this check and are resolved to an instance further down;
    // other reference types are refused.
    const RValue& context = args[0];
    if ((context.kind & KIND_MASK) == VALUE_REF) {
        const uint32_t type = ReferenceTypeOf(context);
        if (type != kRefTypeDebugRef && type != kRefTypeInstance && type != kRefTypeObject) {
            RaiseRuntimeError("argument 0 invalid handle, expecting dbgref got %s",
                              GetRefTypeName(static_cast<int32_t>(type)));
            return;
        }
    }
    if (IsDebugRef(context)) {
        const int32_t base = IndexOf(context);
        if (base < 0) {
            RaiseRuntimeError("Unable to create a ref");
            return;
        }
        DebugRef ref;
        ref.base = base;
        const std::string baseName = g_refs[static_cast<size_t>(base)].name;
        if (argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_REF) {
            if (!IsDebugRef(args[1]) || IndexOf(args[1]) < 0) {
                RaiseRuntimeError("argument 1 invalid handle, expecting dbgref got %s",
                                  GetRefTypeName(static_cast<int32_t>(ReferenceTypeOf(args[1]))));
                return;
            }
            // The index stays live: it is read through its own entry at each access, so changing
            // that variable moves this reference to another element.
            ref.index = IndexOf(args[1]);
            ref.name = baseName + "@" + g_refs[static_cast<size_t>(ref.index)].name;
        } else if (argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_STRING) {
            const char* name = RValueGetCString(&args[1]);
            ref.slot = FindOrAddVariableSlot(name != nullptr ? name : "");
            ref.arrayIndex = argc >= 3 ? GetArgInt32(args, 2) : kNoIndex;
            ref.name = WithIndex(baseName, argc >= 3 ? ref.arrayIndex : -1);
        } else {
            // With two arguments the second is the index, so 2 on "grid" gives "grid@2". With
            // three, the third is the index and a negative one means no index.
            if (argc == 2) ref.arrayIndex = GetArgInt32(args, 1);
            if (argc >= 3) {
                const int32_t index = GetArgInt32(args, 2);
                ref.arrayIndex = index < 0 ? kNoIndex : index;
            }
            ref.name = WithIndex(baseName, ref.arrayIndex == kNoIndex ? -1 : ref.arrayIndex);
        }
        SetReference(result, kRefTypeDebugRef, Add(std::move(ref)));
        return;
    }
    VVObjectBase* target = ObjectOf(context);
    // Anything but an object value is taken as an instance selector, and only the iterator's
    // current instance after Begin is bound, not every match.
    if (target == nullptr && (context.kind & KIND_MASK) != VALUE_OBJECT) {
        CInstanceIterator iterator;
        iterator.Begin(RValueToInt32(&context), self, other, false);
        target = AsObject(iterator.Current());
    }
    if (target == nullptr || argc < 2) {
        RaiseRuntimeError("Unable to create a ref");
        return;
    }
    DebugRef ref;
    if ((args[1].kind & KIND_MASK) == VALUE_STRING) {
        const char* name = RValueGetCString(&args[1]);
        ref.name = name != nullptr ? name : "";
        ref.slot = FindOrAddVariableSlot(ref.name.c_str());
    } else {
        // A second argument that is not a string is taken as the variable slot itself.
        ref.slot = GetArgInt32(args, 1);
        const char* name = GetVariableSlotName(ref.slot);
        ref.name = name != nullptr ? name : "";
    }
    if (argc >= 3) {
        if (IsDebugRef(args[2]) && IndexOf(args[2]) >= 0) {
            ref.index = IndexOf(args[2]);
            ref.name += "@" + g_refs[static_cast<size_t>(ref.index)].name;
        } else {
            ref.arrayIndex = GetArgInt32(args, 2);
            ref.name = WithIndex(ref.name, ref.arrayIndex);
        }
    }
    ref.target = WeakTo(target);
    SetReference(result, kRefTypeDebugRef, Add(std::move(ref)));
}

constexpr BuiltinRow kRows[] = {
    {"ref_create", F_RefCreate, -1},
};

} // namespace

const BuiltinRows kDebugRefBuiltins = kRows;

int32_t DebugRef_Count() {
    return static_cast<int32_t>(g_refs.size());
}

// The pointer belongs to the table entry, so adding an entry or resetting can invalidate it.
// Outside the table the name is empty.
const char* DebugRef_Name(int32_t index) {
    return index >= 0 && index < DebugRef_Count() ? g_refs[static_cast<size_t>(index)].name.c_str() : "";
}

// On success the caller owns the value in out and releases it. The base is read into a temporary
// that is released here, which is why the whole array is copied out with CopyRValue.
bool DebugRef_Read(int32_t index, RValue* out) {
    SetUndefined(*out);
    if (index < 0 || index >= DebugRef_Count()) return false;
    const DebugRef& ref = g_refs[static_cast<size_t>(index)];
    if (ref.base < 0) {
        int32_t arrayIndex = ref.arrayIndex;
        if (ref.index >= 0) ReadInt(ref.index, &arrayIndex);
        VVObjectBase* target = TargetOf(ref);
        if (target == nullptr) return false;
        return GetObjectVariable(target, ref.slot, arrayIndex, out, false, false);
    }
    RValue base;
    SetUndefined(base);
    if (!DebugRef_Read(ref.base, &base)) return false;
    bool read = false;
    const uint32_t kind = base.kind & KIND_MASK;
    if (ref.index >= 0) {
        int32_t element = 0;
        if (kind == VALUE_ARRAY && ReadInt(ref.index, &element))
            read = GetValueAtIndex(out, &base, nullptr, element, false, false);
    } else if (kind == VALUE_ARRAY) {
        if (ref.arrayIndex == kNoIndex) {
            CopyRValue(out, &base);
            read = true;
        } else {
            read = GetValueAtIndex(out, &base, nullptr, ref.arrayIndex, false, false);
        }
    } else if (kind == VALUE_OBJECT && base.pObject != nullptr) {
        read = GetObjectVariable(base.pObject, ref.slot, ref.arrayIndex, out, false, false);
    }
    base.ReleaseIfCounted();
    return read;
}

// Suppose entry 0 is "grid", entry 1 is element 2 of it and entry 2 is element 5 of that. Writing
// entry 2 reads the row through entry 1, sets its element 5, then writes the row through entry 1,
// which sets element 2 of the grid and writes the grid through entry 0.
bool DebugRef_Write(int32_t index, const RValue* value) {
    if (index < 0 || index >= DebugRef_Count()) return false;
    const DebugRef& ref = g_refs[static_cast<size_t>(index)];
    if (ref.base < 0) {
        int32_t arrayIndex = ref.arrayIndex;
        if (ref.index >= 0) ReadInt(ref.index, &arrayIndex);
        VVObjectBase* target = TargetOf(ref);
        return target != nullptr && SetObjectVariable(target, ref.slot, arrayIndex, value);
    }
    RValue base;
    SetUndefined(base);
    if (!DebugRef_Read(ref.base, &base)) return false;
    bool written = false;
    const uint32_t kind = base.kind & KIND_MASK;
    // An element is set in the array the base reads, which is then written
    // back through the base: a shared array is copied on the write, and the
    // copy must reach the variable the base names.
    if (ref.index >= 0) {
        int32_t element = 0;
        if (kind == VALUE_ARRAY && ReadInt(ref.index, &element))
            written = SetValueAtIndex(&base, value, nullptr, element) && DebugRef_Write(ref.base, &base);
    } else if (kind == VALUE_ARRAY && ref.arrayIndex != kNoIndex) {
        written = SetValueAtIndex(&base, value, nullptr, ref.arrayIndex) && DebugRef_Write(ref.base, &base);
    } else if (kind == VALUE_OBJECT && base.pObject != nullptr) {
        // An object is changed in place, so nothing is written back through the base.
        written = SetObjectVariable(base.pObject, ref.slot, ref.arrayIndex, value);
    }
    base.ReleaseIfCounted();
    return written;
}

// Stores the function in a global variable with a numbered name, such as "@@DbgRef0@@", so that it
// reads like any other root entry.
int32_t DebugRef_MakeFunctionRef(const RValue* function) {
    char name[64];
    std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_functionRefCounter++);
    DebugRef ref;
    ref.name = name;
    ref.slot = FindOrAddVariableSlot(name);
    SetObjectVariable(g_pGlobalObject, ref.slot, kNoIndex, function);
    ref.target = WeakTo(g_pGlobalObject);
    return Add(std::move(ref));
}

void QueueDebugCallback(const RValue* function) {
    QueuedCall call;
    SetUndefined(call.function);
    CopyRValue(&call.function, function);
    g_queue.push_back(call);
}

void DebugRef_RunQueuedCalls() {
    if (g_queue.empty()) return;
    std::vector<QueuedCall> calls;
    // Taking the queue first means a callback that queues another call adds it to the next run and
    // cannot disturb this loop.
    calls.swap(g_queue);
    CInstance* global = AsInstance(g_pGlobalObject);
    for (QueuedCall& call : calls) {
        RValue argument;
        SetReal(argument, 0.0);
        RValue* arguments[1] = {&argument};
        RValue result;
        SetUndefined(result);
        CallMethodValue(global, global, result, 1, &call.function, arguments);
        result.ReleaseIfCounted();
        call.function.ReleaseIfCounted();
    }
}

void DebugRef_ResetState() {
    // Calls still waiting are dropped without running, but their function copies must be released
    // first.
    for (QueuedCall& call : g_queue)
        call.function.ReleaseIfCounted();
    g_queue.clear();
    g_refs.clear();
    g_functionRefCounter = 0;
    DebugRefCount = 0;
}

const RunStateRow kDebugReferencesRunState{"debug references", nullptr, &DebugRef_ResetState};
