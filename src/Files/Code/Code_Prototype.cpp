/*
 * Supplies basic object behaviour: creating native function and property objects, defining,
 * deleting and reading properties by name, and calling method values. Defining and deleting first
 * turn the name into a slot id and then work on the object's own slot, while reads go through get
 * callbacks and climb m_prototype until one yields a value. The prototypes are shared through
 * globals, so a function object made before g_pFunctionPrototype is set is not linked to it here.
 */
#include "Files/Code/Code_Prototype.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/VVObjectKinds.h"

#include <cstdio>

VVObjectBase* g_pObjectPrototype = nullptr;
VVObjectBase* g_pFunctionPrototype = nullptr;
VVObjectBase* g_pGlobalScope = nullptr;
int32_t g_LengthSlotId = -1;

namespace {

// The old value is released while its kind and pointer are still intact; overwriting the cell
// first would lose a counted reference.
void StorePointer(VVObjectBase* object, int slotId, void* pointer) {
    RValue* cell = object->GetOrCreateSlot(slotId);
    cell->ReleaseIfCounted();
    cell->ptr = pointer;
    cell->kind = VALUE_PTR;
    cell->flags = 0;
}

} // namespace

VVObjectBase* GetObjectPrototype() {
    if (g_pObjectPrototype != nullptr) return g_pObjectPrototype;
    // The global's address is handed over to be filled, and once it is set later calls return
    // early above.
    VVObjectBase* prototype = MakeSharedPrototype(&g_pObjectPrototype, "Object", DefaultStructToText);
    SetStandardCallbacks(prototype);
    return prototype;
}

CScriptRef* CreateNativeFunctionObject(BuiltinRoutine routine, int32_t argumentCount, const char* name) {
    CScriptRef* function = new CScriptRef(0, VALUE_UNSET);
    if (g_pFunctionPrototype != nullptr) {
        function->m_prototype = g_pFunctionPrototype;
        // The barrier follows the store so that the collector takes note of the new link between
        // the two objects.
        GCWriteBarrier(function, g_pFunctionPrototype);
    }
    function->m_class = "Function";
    SetStandardCallbacks(function);
    function->m_nativeRoutine = routine;
    // Only the pointer is kept, so the name text must outlive the function object.
    function->m_name = name;
    function->AddReal("length", argumentCount, 0);
    return function;
}

VVObjectBase* CreatePropertyObject(VVObjectBase* target, PropertyRoutine getter, PropertyRoutine setter) {
    VVObjectBase* property = VVObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    property->m_prototype = nullptr;
    property->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    property->m_class = "Property";
    SetStandardCallbacks(property);
    StorePointer(property, 0, target);
    StorePointer(property, 1, reinterpret_cast<void*>(getter));
    StorePointer(property, 2, reinterpret_cast<void*>(setter));
    return property;
}

// Returns 1 when the value was stored. A refusal (null object or value, or a new name on an object
// that is not extensible) gives 0, or 2 when strict, from 2 * strict. An existing property can
// still be overwritten on an object that is not extensible.
int DefineOwnProperty(VVObjectBase* object, const char* name, RValue* value, bool strict) {
    if (object == nullptr || value == nullptr) return 2 * static_cast<int>(strict);
    const int32_t slotId = FindOrAddVariableSlot(name);
    RValue* cell = object->FindSlot(slotId);
    if (cell == nullptr) {
        if (!object->IsExtensible()) return 2 * static_cast<int>(strict);
        cell = object->GetOrCreateSlot(slotId);
        if (cell == nullptr) return 2 * static_cast<int>(strict);
    }
    GCRootScope protect(object);
    cell->AssignFrom(*value);
    return 1;
}

void DeleteOwnProperty(VVObjectBase* object, RValue* out, const char* name, bool strict) {
    (void)strict;
    bool deleted = false;
    if (object != nullptr && object->m_propertyMap != nullptr) {
        const int32_t slotId = FindVariableSlot(name);
        // A negative id means the name has no slot, so there is nothing to look up and the result
        // is false.
        RValue* cell = slotId >= 0 ? object->FindSlot(slotId) : nullptr;
        if (cell != nullptr) {
            cell->ReleaseIfCounted();
            object->m_propertyMap->Delete(slotId);
            ReleaseValueSlot(cell, nullptr);
            deleted = true;
        }
    }
    if (out != nullptr) {
        // Whatever out held is released before the bool overwrites it; a null out just skips the
        // report.
        out->ReleaseIfCounted();
        out->flags = 0;
        out->val = deleted ? 1.0 : 0.0;
        out->kind = VALUE_BOOL;
    }
}

// The result is reset without a release, so out must not hold a counted value on entry.
void GetPropertyFromPrototypeChain(VVObjectBase* object, RValue* out, const char* name) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    for (VVObjectBase* current = object; current != nullptr; current = current->m_prototype) {
        GetPropertyCallback callback = nullptr;
        // The callback may be inherited, but it is run on current, not on the object that supplied
        // it. If none is found from here upwards, no later prototype can have one either, so the
        // search ends.
        for (VVObjectBase* from = current; from != nullptr && callback == nullptr; from = from->m_prototype)
            callback = from->m_getOwnProperty;
        if (callback == nullptr) return;
        callback(current, out, name);
        if (out->kind != VALUE_UNSET) return;
    }
}

// Known kinds other than objects are simply not callable, while a kind missing from the list
// raises an error, so a new value kind has to be added here.
bool JS_IsCallable(const RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    switch (kind) {
    case VALUE_OBJECT:
        return value->pObject != nullptr && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
    case VALUE_UNSET:
        return false;
    default:
        RaiseRuntimeError("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
        return false;
    }
}

int InvokeMethod(VVObjectBase* self, VVObjectBase* other, const RValue* method, int argc, RValue* args) {
    (void)other;
    if (method == nullptr || (method->kind & KIND_MASK) != VALUE_OBJECT || method->pObject == nullptr ||
        method->pObject->m_kind != OBJECT_KIND_SCRIPTREF)
        return 1;
    CScriptRef* function = static_cast<CScriptRef*>(method->pObject);
    VVObjectBase* callSelf = self;
    if ((function->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT && function->m_boundSelf.pObject != nullptr)
        callSelf = function->m_boundSelf.pObject;
    // The callee sees the caller's self as its other, even when a bound self has replaced its
    // self.
    VVObjectBase* callOther = self;
    RValueHolder result;
    result.v64 = 0;
    result.kind = VALUE_UNDEFINED;
    if (function->m_nativeRoutine != nullptr) {
        function->m_nativeRoutine(result, AsInstance(callSelf), AsInstance(callOther), argc, args);
    } else if (function->m_compiledFunction != nullptr) {
        // Compiled functions take an array of pointers to the arguments, while native routines
        // take the values themselves. The array holds 16, so with argc 20 the function is told 16
        // and gets the first 16.
        RValue* pointers[16];
        const int count = argc < 16 ? argc : 16;
        for (int i = 0; i < count; ++i)
            pointers[i] = &args[i];
        function->m_compiledFunction(AsInstance(callSelf), AsInstance(callOther), result, count, pointers);
    }
    // Also reached when the method has neither routine; 0 only says that the value held a method
    // object. The call's result is not passed back.
    return 0;
}

void DefaultStructToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    SetStringValue(&result, "{ }");
}

// A null self, or one that is not a method object, gives plain "function". The text is cut at 255
// characters, so at most 246 characters of the name follow "function ".
void MethodToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    (void)argc;
    (void)args;
    VVObjectBase* object = AsObject(self);
    const char* name = nullptr;
    if (object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF)
        name = static_cast<CScriptRef*>(object)->m_name;
    // "function", then a blank and the name when the method has one.
    char text[256];
    if (name != nullptr && name[0] != '\0')
        std::snprintf(text, sizeof(text), "function %s", name);
    else
        std::snprintf(text, sizeof(text), "function");
    SetStringValue(&result, text);
}
