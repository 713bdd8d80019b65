/*
 * Creates, copies, resizes and indexes script arrays, whose records belong to collector-owned
 * holders. SetValueAtIndex makes the value an array if needed, swaps an array shared with another
 * writer for a private copy, and leaves growth and the store to SetArrayElement. An array without
 * a writer is claimed by CurrentArrayOwner, and with copy-on-write on, writer and refCount decide
 * whether a copy is due. Nested interpreter writes pass an element pointer on to
 * InterpreterWriteArrayElement, with g_pLastWriteHolder naming the holder of the array it lies in.
 * An index that GetValueAtIndex or SetArrayElement cannot serve returns false with details in
 * g_ArrayIndexError.
 */
#include "Core/ValueArray.h"

#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Platform/MemoryManager.h"

#include <cstring>

// SetIndexError fills this, and a later success does not clear it, so read the fields just after
// an access has returned false.
ArrayIndexError g_ArrayIndexError = {0, 0, 0, 0, -1};
// Set when an element pointer is handed out for a nested write; InterpreterWriteArrayElement
// protects this holder during the store and then clears it.
GCArrayThing* g_pLastWriteHolder = nullptr;

namespace {

// As a count it means up to the end of the array. As an index it cannot be served, because index +
// 1 would overflow an int.
constexpr int kWholeLength = 0x7FFFFFFF;

bool IsArrayValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_ARRAY;
}

bool IsPropertyObject(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr &&
           value->pObject->m_kind == OBJECT_KIND_PROPERTY;
}

// Keeps an object on the collector's protection stack for a scope, so that
// value copies made meanwhile name it as their owner.
class ProtectScope {
public:
    // Nothing is pushed for a null object or while the collector is off.
    explicit ProtectScope(VVObjectBase* object) : m_pushed(object != nullptr && GCIsEnabled()) {
        if (m_pushed) GCPushRoot(object);
    }
    ~ProtectScope() {
        if (m_pushed) GCPopRoots(1);
    }
    ProtectScope(const ProtectScope&) = delete;
    ProtectScope& operator=(const ProtectScope&) = delete;

private:
    // Remembers what the constructor did, so that a change of GCIsEnabled() during the scope
    // cannot lead to a pop without its push or a push without its pop.
    bool m_pushed;
};

// Owner of arrays made by element writes: the innermost protected object, or
// the global object when nothing is protected.
VVObjectBase* ProtectedOrGlobal() {
    VVObjectBase* owner = GetCurrentSelfObject();
    return owner != nullptr ? owner : g_pGlobalObject;
}

// Owner of arrays made by a variable access: the object whose variable is
// being accessed, or the global object.
VVObjectBase* VariableOwner() {
    return g_pVariableAccessObject != nullptr ? g_pVariableAccessObject : g_pGlobalObject;
}

void SetIndexError(int index, int length) {
    g_ArrayIndexError.failed = 1;
    g_ArrayIndexError.index = index;
    g_ArrayIndexError.index2 = 0;
    g_ArrayIndexError.length = length;
    g_ArrayIndexError.extra = -1;
}

// Grows the items to newLength elements; the new slots are the number 0.
// The block doubles when it is full (filling an array one element at a
// time then copies each element about once and touches twice its final
// size of fresh memory, against three times for growth by half).
void GrowArray(ValueArray* array, int index) {
    if (index == kWholeLength) {
        RaiseRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                          static_cast<unsigned long long>(0x80000000ull * sizeof(RValue)));
    }
    // Callers pass an index at or past the current length, so at least one slot is new and the
    // memset sizes below stay positive.
    const int newLength = index + 1;
    // The capacity field can lie below the length: CopyArrayRange sets the length and leaves
    // capacity at 0. The larger of the two is the room the block has for certain.
    const int capacity =
        array->items != nullptr && array->capacity > array->length ? array->capacity : array->length;
    if (array->items != nullptr && newLength <= capacity) {
        std::memset(static_cast<void*>(array->items + array->length), 0,
                    static_cast<size_t>(newLength - array->length) * sizeof(RValue));
        array->length = newLength;
        return;
    }
    // Doubling is done in 64 bits so it cannot overflow. With capacity 4, index 4 gives 8 slots,
    // while index 20 needs 21 and gets exactly 21.
    int64_t newCapacity = static_cast<int64_t>(capacity) * 2;
    if (newCapacity < newLength) newCapacity = newLength;
    if (newCapacity > INT32_MAX) newCapacity = INT32_MAX;
    // Every new slot reads as the number 0; the room past the new length is
    // cleared when the array grows into it, so only the new slots are
    // written now (a large block's untouched pages then cost nothing).
    // Allocate raises when memory runs out, leaving the array as it was.
    RValue* items = static_cast<RValue*>(MEMORY_ALLOC(static_cast<uint64_t>(newCapacity) * sizeof(RValue)));
    if (array->items != nullptr) {
        // The elements move bitwise, so their reference counts stay as they are and the old block
        // is freed without releasing anything. Pointers into the old block become invalid.
        std::memcpy(static_cast<void*>(items), array->items,
                    static_cast<size_t>(array->length) * sizeof(RValue));
        MEMORY_FREE(array->items);
    }
    std::memset(static_cast<void*>(items + array->length), 0,
                static_cast<size_t>(newLength - array->length) * sizeof(RValue));
    array->items = items;
    array->length = newLength;
    array->capacity = static_cast<int32_t>(newCapacity);
}

// Puts a new empty array into value (whose old payload is already released).
ValueArray* GiveNewArray(RValue* value, VVObjectBase* barrierOwner) {
    ValueArray* array = CreateArray();
    value->pArray = array;
    value->flags = 0;
    value->kind = VALUE_ARRAY;
    GCWriteBarrier(barrierOwner, array->holder);
    return array;
}

// Replaces value's array by a private copy written by CurrentArrayOwner.
ValueArray* MakePrivateCopy(RValue* value) {
    // CopyArrayRange has already taken this value's reference off the old array, so the pointer is
    // simply overwritten; releasing it too would count down twice.
    ValueArray* copy = CopyArrayRange(value->pArray, CurrentArrayOwner, 0, kWholeLength);
    value->pArray = copy;
    GCWriteBarrier(ProtectedOrGlobal(), copy->holder);
    return copy;
}

bool NeedsPrivateCopy(const ValueArray* array) {
    // An array with a single reference is written in place whoever its writer is, since no other
    // reference would see the change. With refCount 2 and a different writer, a copy is made.
    return ArrayCopyOnWrite && array->writer != CurrentArrayOwner && array->refCount != 1;
}

// The property object's target, getter and setter, read from its slots 0 to 2.
struct PropertyParts {
    VVObjectBase* target;
    PropertyRoutine getter;
    PropertyRoutine setter;
};

void* SlotPointer(VVObjectBase* object, int slot) {
    RValue* cell = object->FindSlot(slot);
    if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_PTR) return nullptr;
    return cell->ptr;
}

PropertyParts ReadPropertyParts(VVObjectBase* property, VVObjectBase* self) {
    PropertyParts parts;
    parts.target = static_cast<VVObjectBase*>(SlotPointer(property, 0));
    parts.getter = reinterpret_cast<PropertyRoutine>(SlotPointer(property, 1));
    parts.setter = reinterpret_cast<PropertyRoutine>(SlotPointer(property, 2));
    if (parts.target == nullptr) {
        if (self == nullptr) RaiseRuntimeError("Dynamically bound property called with NULL self");
        parts.target = self;
    }
    return parts;
}

void CallPropertyGetter(RValue* out, VVObjectBase* property, VVObjectBase* self, int index) {
    PropertyParts parts = ReadPropertyParts(property, self);
    if (parts.getter == nullptr) RaiseRuntimeError("Unable to get property");
    if (parts.target->m_kind == OBJECT_KIND_PROTOTYPE) return;
    RValueHolder indexValue;
    // An access without an index passes kArrayNoIndex here, which is how a getter such as
    // WeakRefGetter tells a whole read from an indexed one.
    indexValue.v64 = index;
    indexValue.kind = VALUE_INT64;
    CInstance* target = AsInstance(parts.target);
    parts.getter(*out, target, target, 1, &indexValue);
    if (KindInMask(out->kind, MASK_GC_OBJECT)) {
        VVObjectBase* child =
            IsArrayValue(out) ? (out->pArray != nullptr ? out->pArray->holder : nullptr) : out->pObject;
        GCWriteBarrier(GetCurrentSelfObject(), child);
    }
}

void CallPropertySetter(VVObjectBase* property, const RValue* newValue, VVObjectBase* self, int index) {
    PropertyParts parts = ReadPropertyParts(property, self);
    if (parts.setter == nullptr) RaiseRuntimeError("Unable to set property");
    RValueHolder scratch;
    scratch.val = 0.0;
    scratch.kind = VALUE_REAL;
    RValueHolder arguments[2];
    arguments[0] = *newValue;
    arguments[1].v64 = index;
    arguments[1].kind = VALUE_INT64;
    CInstance* target = AsInstance(parts.target);
    parts.setter(scratch, target, target, 1, arguments);
}

// The element slot made an array when it holds none (write barrier: the
// containing array's holder owns the new one).
void MakeElementArray(RValue* element, ValueArray* container) {
    // An element that already is an array keeps its contents. If a[2] is the number 5, writing
    // a[2][0] drops the 5 and puts an empty array there, which the write then grows.
    if (IsArrayValue(element) && element->pArray != nullptr) return;
    element->ReleaseIfCounted();
    GiveNewArray(element, container->holder);
}

void SetPointerValue(RValue* out, RValue* target) {
    out->ReleaseIfCounted();
    out->ptr = target;
    out->flags = 0;
    out->kind = VALUE_PTR;
}

void SetNumberZero(RValue* out) {
    out->ReleaseIfCounted();
    out->val = 0.0;
    out->kind = VALUE_REAL;
}

} // namespace

// ---- Creation and copies ---------------------------------------------------------

ValueArray* CreateArray() {
    GCArrayThing* holder = new GCArrayThing();
    ValueArray* array = holder->m_pArray;
    // With copy-on-write the count starts at 1 for the value that will receive the array, so
    // callers store the pointer without adding a reference.
    array->refCount = ArrayCopyOnWrite ? 1 : 0;
    array->writer = nullptr;
    return array;
}

ValueArray* MakeArrayResult(RValue& result) {
    result.ReleaseIfCounted();
    result.pArray = CreateArray();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    result.pArray->writer = CurrentArrayOwner;
    return result.pArray;
}

ValueArray* CopyArrayRange(ValueArray* array, VVObjectBase* writer, int start, int count) {
    if (array == nullptr) return nullptr;
    if (count == kWholeLength) count = array->length;
    // Only elements that exist are copied.
    if (start < 0) start = 0;
    // With length 5, start 3 and count 10 give the two elements 3 and 4; start 7 becomes 5 and
    // yields an empty copy.
    if (start > array->length) start = array->length;
    if (count < 0) count = 0;
    if (count > array->length - start) count = array->length - start;

    ValueArray* copy = CreateArray();
    copy->writer = writer;
    {
        ProtectScope protect(copy->holder);
        if (count > 0) {
            copy->items =
                static_cast<RValue*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(count) * sizeof(RValue)));
            copy->length = count;
            for (int i = 0; i < count; ++i)
                copy->items[i] = array->items[start + i];
        }
    }
    // One reference is taken off the source because the caller is expected to put the copy where
    // it held the source. A caller that kept the source as well would leave its count too low.
    if (ArrayCopyOnWrite) --array->refCount;
    return copy;
}

void ResizeArray(ValueArray* array, int n) {
    if (array == nullptr) return;
    if (n < 0) n = 0;
    const int length = array->length;
    if (n == length) return;
    const int capacity =
        array->items != nullptr && array->capacity > array->length ? array->capacity : array->length;
    if (n < length) {
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        for (int i = n; i < length; ++i)
            array->items[i].AssignFrom(undefined);
        array->length = n;
        if (n == 0) {
            MEMORY_FREE(array->items);
            array->items = nullptr;
            array->capacity = 0;
        } else if (n < capacity / 2) {
            // A much smaller array moves to a block of exactly its size: with capacity 10, n 4
            // reallocates while n 5 keeps the block.
            RValue* items = static_cast<RValue*>(MEMORY_ALLOC(static_cast<uint64_t>(n) * sizeof(RValue)));
            std::memcpy(static_cast<void*>(items), array->items, static_cast<size_t>(n) * sizeof(RValue));
            MEMORY_FREE(array->items);
            array->items = items;
            array->capacity = n;
        } else {
            // Stores the room computed above, since the field may have been too low. A copy of
            // length 10 with capacity 0, resized to 8, would otherwise be taken to have room for 8
            // instead of 10.
            array->capacity = capacity;
        }
        return;
    }
    if (array->items != nullptr && n <= capacity) {
        // Spare slots may hold undefined values from an earlier shrink, or raw memory from
        // GrowArray, so they are cleared as they come into use.
        std::memset(static_cast<void*>(array->items + length), 0,
                    static_cast<size_t>(n - length) * sizeof(RValue));
        array->length = n;
        return;
    }
    // A zero-filled block: the new slots read as the number 0. Allocate
    // raises when memory runs out, leaving the array as it was.
    RValue* items = static_cast<RValue*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(n) * sizeof(RValue)));
    if (array->items != nullptr) {
        std::memcpy(static_cast<void*>(items), array->items, static_cast<size_t>(length) * sizeof(RValue));
        MEMORY_FREE(array->items);
    }
    array->items = items;
    array->length = n;
    array->capacity = n;
}

// ---- Element access ----------------------------------------------------------------

RValue* GetArrayElementForWrite(RValue* value, int index) {
    ValueArray* array;
    if (!IsArrayValue(value) || value->pArray == nullptr) {
        value->ReleaseIfCounted();
        value->v64 = 0;
        array = GiveNewArray(value, ProtectedOrGlobal());
        array->writer = CurrentArrayOwner;
    } else {
        array = value->pArray;
        // Copying comes before growing, so growth touches the private copy and not the shared
        // array.
        if (NeedsPrivateCopy(array)) array = MakePrivateCopy(value);
    }
    if (array->IsImmutable()) RaiseRuntimeError("Unable to write to immutable array");
    if (index >= array->length) GrowArray(array, index);
    // A negative index does not grow the array and yields null, though value has become an array
    // by now.
    if (index < 0) return nullptr;
    return &array->items[index];
}

RValue* RValue::GetArrayElementRef(int index) {
    if (!IsArrayValue(this) || pArray == nullptr)
        RaiseRuntimeError("trying to index variable that is not an array");
    ValueArray* array = pArray;
    if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    if (index < 0 || index >= array->length)
        RaiseRuntimeError("index out of bounds request %d maximum size is %d", index, array->length);
    return &array->items[index];
}

RValue* GetArrayElement(RValue* value, int index) {
    // An unset value raises, but a value that is no array or an index out of range gives null, so
    // callers must test the result.
    if ((value->kind & KIND_MASK) == VALUE_UNSET) RaiseRuntimeError("ARRAY argument is unset");
    if (!IsArrayValue(value) || value->pArray == nullptr) return nullptr;
    ValueArray* array = value->pArray;
    if (index < 0 || index >= array->length) return nullptr;
    return &array->items[index];
}

void RValue::ReadWithAccessor(RValue* out, RValue* source, VVObjectBase* self, int index) {
    if (IsPropertyObject(source))
        CallPropertyGetter(out, source->pObject, self, index);
    else
        out->AssignFrom(*source);
}

void RValue::AssignWithAccessor(RValue* target, const RValue* source, VVObjectBase* self, int index) {
    if (IsPropertyObject(target))
        CallPropertySetter(target->pObject, source, self, index);
    else
        target->AssignFrom(*source);
}

bool GetValueAtIndex(RValue* out, RValue* value, VVObjectBase* self, int index, bool write, bool grow) {
    if (index == kArrayNoIndex) {
        if (IsPropertyObject(value)) {
            CallPropertyGetter(out, value->pObject, self, index);
            return true;
        }
        // Claimed before the assignment below shares it, so that a later write by another owner
        // finds a different writer and makes a copy.
        if (IsArrayValue(value) && value->pArray != nullptr && value->pArray->writer == nullptr &&
            ArrayCopyOnWrite)
            value->pArray->writer = CurrentArrayOwner;
        out->AssignFrom(*value);
        return true;
    }

    // With write set, out receives a pointer to the element instead of its value, so a value that
    // is no array yet is made one first and loses what it held.
    if (!IsArrayValue(value)) {
        if (!write) {
            if (!IsPropertyObject(value))
                RaiseRuntimeError("trying to index a variable which is not an array");
            RValue::ReadWithAccessor(out, value, self, index);
            return true;
        }
        value->ReleaseIfCounted();
        value->v64 = 0;
        GiveNewArray(value, VariableOwner());
    }

    ValueArray* array = value->pArray;
    if (array != nullptr && array->writer == nullptr) array->writer = CurrentArrayOwner;
    if (index >= 0 && array != nullptr) {
        if (write && grow && index >= array->length) GrowArray(array, index);
        if (ArrayCopyOnWrite && write && grow && array->writer != CurrentArrayOwner) {
            array = CopyArrayRange(array, CurrentArrayOwner, 0, kWholeLength);
            value->pArray = array;
            GCWriteBarrier(VariableOwner(), array->holder);
        }
        if (index < array->length) {
            RValue* element = &array->items[index];
            if (!write) {
                // The index has been used up by now, so an element that is a property object is
                // read as a whole.
                RValue::ReadWithAccessor(out, element, self, kArrayNoIndex);
                g_pLastWriteHolder = nullptr;
                return true;
            }
            MakeElementArray(element, array);
            SetPointerValue(out, element);
            g_pLastWriteHolder = array->holder;
            return true;
        }
    }
    // Reached for a negative index, one past the end that may not grow the array, or a null array.
    // out becomes 0, and the caller decides whether to raise.
    SetIndexError(index, array != nullptr ? array->length : 0);
    SetNumberZero(out);
    return false;
}

bool SetArrayElement(RValue* arrayValue, const RValue* newValue, VVObjectBase* self, int index) {
    // SetValueAtIndex either assigns the value as a whole or gives it an array and calls back
    // here, so the mutual recursion ends after one round.
    if (!IsArrayValue(arrayValue) || arrayValue->pArray == nullptr)
        return SetValueAtIndex(arrayValue, newValue, self, index);
    ValueArray* array = arrayValue->pArray;
    if (array->IsImmutable()) RaiseRuntimeError("Unable to write to immutable array");
    if (index >= array->length) {
        // newValue may be an element of this array: re-address it into the
        // new block before the old one is freed.
        const uintptr_t begin = reinterpret_cast<uintptr_t>(array->items);
        const uintptr_t end = begin + static_cast<uintptr_t>(array->length) * sizeof(RValue);
        const uintptr_t where = reinterpret_cast<uintptr_t>(newValue);
        // For a[3] = a[1] with length 3, where - begin is the size of one RValue, and after growth
        // the same offset is applied to the new block. Addresses are compared as integers because
        // newValue may belong to an unrelated block.
        const bool inside = array->items != nullptr && where >= begin && where < end;
        GrowArray(array, index);
        if (inside)
            newValue =
                reinterpret_cast<const RValue*>(reinterpret_cast<uintptr_t>(array->items) + (where - begin));
    }
    if (index < 0) {
        SetIndexError(index, array->length);
        return false;
    }
    // Names the holder as owner for copies made by the assignment, which find it through
    // GetCurrentSelfObject.
    ProtectScope protect(array->holder);
    RValue::AssignWithAccessor(&array->items[index], newValue, self, kArrayNoIndex);
    return true;
}

bool SetValueAtIndex(RValue* value, const RValue* newValue, VVObjectBase* self, int index) {
    const bool isArray = IsArrayValue(value);
    // A property object is handled before the array cases, with or without an index, so that its
    // setter runs instead of a new array overwriting it.
    if ((!isArray && index == kArrayNoIndex) || IsPropertyObject(value)) {
        RValue::AssignWithAccessor(value, newValue, self, index);
        return true;
    }
    if (isArray && index == kArrayNoIndex) {
        // A whole assignment replaces the array, so no private copy of the old one is needed.
        value->AssignFrom(*newValue);
        return true;
    }
    ValueArray* array;
    if (isArray && value->pArray == nullptr) {
        array = GiveNewArray(value, GetCurrentSelfObject());
    } else if (isArray) {
        array = value->pArray;
        if (NeedsPrivateCopy(array)) array = MakePrivateCopy(value);
    } else {
        value->ReleaseIfCounted();
        value->v64 = 0;
        array = GiveNewArray(value, GetCurrentSelfObject());
    }
    if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    return SetArrayElement(value, newValue, self, index);
}

// ---- Interpreter array operations ----------------------------------------------------

void InterpreterCheckArrayIndex(int index) {
    if (index < 0) RaiseRuntimeError("Array index must be positive");
    if (index >= kMaxInterpreterArrayIndex)
        RaiseRuntimeError("Array index must be < %d", kMaxInterpreterArrayIndex);
}

void InterpreterReadArrayElement(RValue* out, RValue* value, VVObjectBase* self, int index) {
    if (!GetValueAtIndex(out, value, self, index, false, false))
        RaiseRuntimeError("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index,
                          g_ArrayIndexError.length);
}

void InterpreterWriteArrayElement(RValue* target, const RValue* newValue, VVObjectBase* self, int index) {
    if ((target->kind & KIND_MASK) != VALUE_PTR || target->ptr == nullptr)
        RaiseRuntimeError("Array setup incorrect");
    // Taken into a local because a setter run during the store may itself access elements and so
    // change the global.
    GCArrayThing* holder = g_pLastWriteHolder;
    bool stored;
    {
        ProtectScope protect(holder);
        stored = SetValueAtIndex(static_cast<RValue*>(target->ptr), newValue, self, index);
    }
    g_pLastWriteHolder = nullptr;
    if (!stored)
        RaiseRuntimeError("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index,
                          g_ArrayIndexError.length);
}

void InterpreterArrayElementRef(RValue* out, RValue* target, int index) {
    // Following a pointer lets levels be chained: for a[1][2][3] = v, GetValueAtIndex gives a
    // pointer to a[1], this call follows it and returns one to a[1][2], and
    // InterpreterWriteArrayElement stores at index 3.
    RValue* variable = target;
    if ((variable->kind & KIND_MASK) == VALUE_PTR && variable->ptr != nullptr)
        variable = static_cast<RValue*>(variable->ptr);
    if (!IsArrayValue(variable) || variable->pArray == nullptr) RaiseRuntimeError("variable is not an array");
    ValueArray* array = variable->pArray;
    if (index < 0) RaiseRuntimeError("Variable Index [%d] out of range [%d]", index, array->length);
    if (index >= array->length) GrowArray(array, index);
    // Addressed after the growth, which may have moved the item block.
    RValue* element = &array->items[index];
    MakeElementArray(element, array);
    g_pLastWriteHolder = array->holder;
    SetPointerValue(out, element);
}
