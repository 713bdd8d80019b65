/*
 * Implements the collected object kinds that hold more than properties: callable references, weak
 * references, array holders and the root container. Each constructor registers the object with the
 * collector, and marking starts with MarkBase before visiting whatever the kind holds besides its
 * properties. Death takes one of two routes: Free on the main thread, or FreeOnThread on the
 * collector thread, where strings and arrays go to the deferral list. The functions at the end
 * keep objects alive by membership in the root container, with a pending store standing in while
 * no container exists.
 */
#include "Core/VVObjectKinds.h"

#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Internal/GCThread.h"
#include "Core/Prototype.h"
#include "Core/Variable.h"

#include <new>
#include <utility>

namespace {

VVObjectBase* g_methodPrototype = nullptr;
int32_t g_refSlotId = -1;

// Removes one weak reference from a target's list (the last entry moves
// into its place).
void DetachWeakRef(VVObjectBase* target, CWeakRef* weakRef) {
    target->RemoveWeakRef(weakRef);
}

} // namespace

// ---------------------------------------------------------------------------
// CScriptRef

CScriptRef::CScriptRef(uint32_t slotCount, uint32_t defaultKind) : VVObjectBase(slotCount, defaultKind) {
    m_kind = OBJECT_KIND_SCRIPTREF;
    RegisterWithCollector();
    VVObjectBase* prototype = GetMethodPrototype();
    m_prototype = prototype;
    // The prototype is stored by plain assignment, so the barrier must tell the collector about
    // the new reference.
    GCWriteBarrier(this, prototype);
}

void CScriptRef::Free(bool flag) {
    ClearWeakRefs();
    FreeProperties(flag, nullptr);
    delete this;
}

void CScriptRef::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

// The first call can re-enter itself: MakeSharedPrototype creates a function object for toString,
// whose construction may ask for this prototype again. The cache is already filled by then, so the
// inner call returns at the first test instead of recursing.
VVObjectBase* GetMethodPrototype() {
    if (g_methodPrototype != nullptr) return g_methodPrototype;
    return MakeSharedPrototype(&g_methodPrototype, "[[Method]]", MethodToText);
}

// Drops only the cached pointer. Needed once the root container no longer keeps the prototype
// alive, as the cache would otherwise dangle; the next request makes a new one.
void ForgetMethodPrototype() {
    g_methodPrototype = nullptr;
}

// ---------------------------------------------------------------------------
// CWeakRef

int GetWeakRefSlotId() {
    // Any negative id means not looked up yet, so the name is resolved once and again after
    // ForgetWeakRefSlotId.
    if (g_refSlotId < 0) g_refSlotId = FindOrAddVariableSlot("ref");
    return g_refSlotId;
}

void ForgetWeakRefSlotId() {
    g_refSlotId = -1;
}

CWeakRef::CWeakRef() : VVObjectBase(0, VALUE_UNSET) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_WEAKREF;
    SetPlainStructPrototype(this);
    // Must follow SetPlainStructPrototype, which sets the class to "Object".
    m_class = "WeakRef";
    if (IsExtensible()) {
        // "ref" is a property object with a getter and no setter, so reading it runs WeakRefGetter
        // and yields the current target rather than a stored value.
        VVObjectBase* property = CreatePropertyObject(this, WeakRefGetter, nullptr);
        RValue* cell = GetOrCreateSlot(GetWeakRefSlotId());
        cell->ReleaseIfCounted();
        cell->pObject = property;
        cell->kind = VALUE_OBJECT;
        // Zero attributes: not enumerable, configurable or writable.
        cell->flags = 0;
        GCWriteBarrier(this, property);
    }
}

// Leaves the old target's list but does not join the new one's; that is the work of AddWeakRef.
// Setting the same target again keeps its list entry, and null just detaches.
void CWeakRef::SetTarget(VVObjectBase* target) {
    if (m_pTarget != nullptr && m_pTarget != target) DetachWeakRef(m_pTarget, this);
    m_pTarget = target;
}

// Handles both directions: first this reference leaves its target's list, then the base deals with
// weak references that point at this object.
void CWeakRef::ClearWeakRefs() {
    if (m_pTarget != nullptr) {
        DetachWeakRef(m_pTarget, this);
        m_pTarget = nullptr;
    }
    VVObjectBase::ClearWeakRefs();
}

void CWeakRef::Free(bool flag) {
    ClearWeakRefs();
    FreeProperties(flag, nullptr);
    delete this;
}

// Leaves m_pTarget alone, because detaching would write to another object's list and live objects
// belong to the main thread. Any detaching has to happen before this call.
void CWeakRef::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void WeakRefGetter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    // The whole value is asked for with the most negative int32 as index.
    int64_t index = kArrayNoIndex;
    if (argc > 0 && args != nullptr) {
        const uint32_t kind = args[0].kind & KIND_MASK;
        if (kind == VALUE_INT64)
            index = args[0].v64;
        else if (kind == VALUE_INT32)
            index = args[0].v32;
        else if (kind == VALUE_REAL)
            index = static_cast<int64_t>(args[0].val);
    }
    // A missing argument, or one of another kind, keeps the sentinel and passes. A real 0.7
    // truncates to index 0 and raises the error.
    if (static_cast<int32_t>(index) != kArrayNoIndex) {
        // Returns only while runtime errors cannot throw.
        RaiseRuntimeError("trying to index a property which is not an array");
        return;
    }
    VVObjectBase* object = AsObject(self);
    VVObjectBase* target = nullptr;
    if (object != nullptr && object->m_kind == OBJECT_KIND_WEAKREF)
        target = static_cast<CWeakRef*>(object)->m_pTarget;
    result.ReleaseIfCounted();
    result.flags = 0;
    if (target != nullptr) {
        result.pObject = target;
        result.kind = VALUE_OBJECT;
    } else {
        result.v64 = 0;
        result.kind = VALUE_UNDEFINED;
    }
}

// ---------------------------------------------------------------------------
// GCArrayThing

GCArrayThing::GCArrayThing() : VVObjectBase(0, VALUE_UNSET) {
    // Zeroed memory gives a null item buffer and length 0, which marking and freeing both accept
    // as an empty array.
    m_pArray = static_cast<ValueArray*>(MEMORY_ALLOC_ZERO(sizeof(ValueArray)));
    m_pArray->holder = this;
    RegisterWithCollector();
    m_kind = OBJECT_KIND_ARRAY;
}

GCArrayThing::~GCArrayThing() {
    if (m_pArray != nullptr) {
        RValue* items = m_pArray->items;
        if (items != nullptr) {
            for (int32_t i = 0; i < m_pArray->length; ++i) {
                items[i].ReleaseIfCounted();
                items[i].v64 = 0;
                items[i].flags = 0;
                items[i].kind = VALUE_UNDEFINED;
            }
            MEMORY_FREE(items);
            m_pArray->items = nullptr;
        }
        MEMORY_FREE(m_pArray);
        m_pArray = nullptr;
    }
}

bool GCArrayThing::MarkArray(uint32_t* bits, int bitCount) {
    // False means nothing was newly marked, so the elements are not walked again; this also ends
    // the walk for arrays that contain themselves.
    if (!MarkBase(bits, bitCount)) return false;
    const ValueArray* array = m_pArray;
    if (array != nullptr && array->items != nullptr)
        MarkElements(array->items, array->length, bits, bitCount);
    return true;
}

bool GCArrayThing::GCMark(uint32_t* bits, int bitCount) {
    return MarkArray(bits, bitCount);
}

void GCArrayThing::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

// Empties the array and its properties at once but keeps the holder; the item buffer stays
// allocated until the destructor.
void GCArrayThing::ReleaseItems() {
    FreeOnThreadBody(false, nullptr);
}

void GCArrayThing::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeOnThreadBody(flag, list);
    // With a list the holder is queued rather than deleted: its destructor frees the item buffer,
    // and addresses inside that buffer were just handed to QueueRelease.
    if (list != nullptr)
        list->QueueHolder(this);
    else
        delete this;
}

void GCArrayThing::FreeOnThreadBody(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    ValueArray* array = m_pArray;
    if (array != nullptr) {
        if (array->items != nullptr) {
            for (int32_t i = 0; i < array->length; ++i) {
                RValue& item = array->items[i];
                const uint32_t kind = item.kind & KIND_MASK;
                if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                    list->QueueRelease(&item, false);
                } else {
                    item.ReleaseIfCounted();
                    item.v64 = 0;
                    item.flags = 0;
                    item.kind = VALUE_UNDEFINED;
                }
            }
        }
        // Keeps the destructor from releasing items twice. With a string and two numbers, the
        // string is queued, the numbers are reset, and the destructor's loop then runs zero times
        // before freeing the buffer.
        array->length = 0;
    }
}

// ---------------------------------------------------------------------------
// GCObjectContainer

GCObjectContainer::GCObjectContainer()
    : VVObjectBase(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET) {
    m_pMembers = static_cast<ObjectSet*>(MEMORY_ALLOC(sizeof(ObjectSet)));
    new (m_pMembers) ObjectSet();
    m_pMembers->Init(8);
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
}

GCObjectContainer::~GCObjectContainer() {
    if (m_pMembers != nullptr) {
        // The set was built by placement new in MEMORY_ALLOC memory, so it needs an explicit
        // destructor call and MEMORY_FREE instead of delete.
        m_pMembers->~ObjectSet();
        MEMORY_FREE(m_pMembers);
        m_pMembers = nullptr;
    }
}

bool GCObjectContainer::MarkContainer(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) return false;
    // Walks the raw buckets, where hash 0 marks a vacant one.
    if (m_pMembers != nullptr && m_pMembers->GetCount() > 0) {
        const ObjectSet::Entry* entries = m_pMembers->GetEntries();
        const int32_t capacity = m_pMembers->GetCapacity();
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash != 0 && entries[i].key != nullptr) GCMarkObject(entries[i].key, false, this);
    }
    return true;
}

bool GCObjectContainer::GCMark(uint32_t* bits, int bitCount) {
    return MarkContainer(bits, bitCount);
}

void GCObjectContainer::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void GCObjectContainer::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

// ---------------------------------------------------------------------------
// The root container.

void AddToRootContainer(VVObjectBase* object) {
    GCObjectContainer* container = g_pRootContainer;
    if (container == nullptr) {
        GCHoldPendingRoot(object);
        return;
    }
    container->m_pMembers->Insert(object, object);
    GCWriteBarrier(container, object);
}

void RemoveFromRootContainer(VVObjectBase* object) {
    // Runs before the container test, so the directory is told even when the object was only a
    // pending root.
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE)
        InstanceDirectory().InstanceLeavesRoot(static_cast<CInstanceCore*>(object));
    GCObjectContainer* container = g_pRootContainer;
    if (container == nullptr) {
        GCReleasePendingRoot(object);
        return;
    }
    ObjectSet& members = *container->m_pMembers;
    members.Delete(object);
    const int32_t count = members.GetCount();
    const int32_t capacity = members.GetCapacity();
    // Shrinks only below a quarter full: at capacity 32, 8 members stay put while 7 go on. If the
    // shrink factor were 2, those 7 would want 14 and get 16, the next power of two from 8
    // upwards.
    if (4 * count >= capacity) return;
    const int32_t wanted = static_cast<int32_t>(count * g_GCTunables.shrinkFactor);
    int32_t newCapacity = 8;
    if (wanted >= 9)
        while (newCapacity < wanted)
            newCapacity <<= 1;
    // A large shrink factor can ask for more than the present capacity; removal never grows the
    // table.
    if (capacity < newCapacity) return;
    // Bucket positions depend on the capacity, so the members are inserted afresh into a new table
    // that then replaces the old one.
    ObjectSet fresh;
    fresh.Init(newCapacity);
    for (const ObjectSet::Entry& entry : members)
        fresh.Insert(entry.key, entry.value);
    members = std::move(fresh);
}
