// The collected objects with state beyond properties: method and function
// objects, weak references, array holders and root containers.
#pragma once

#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"

#include <cstdint>

class CScript;
class CScriptRef;

// "@@instanceof@@": 0 not an instance, 1 instance, 2 left side not an object.
using HasInstanceCallback = int (*)(CScriptRef* function, RValue* value);
// "@@new@@".
using ConstructCallback = void (*)(RValue& result, CScriptRef* function, CInstance* other, int argc,
                                   RValue* args);

// A function or method object (object kind 3).
class CScriptRef : public VVObjectBase {
public:
    CScriptRef(uint32_t slotCount, uint32_t defaultKind);

    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    CScript* m_pScript = nullptr;
    BuiltinRoutine m_nativeRoutine = nullptr;
    ScriptFunction m_compiledFunction = nullptr;
    RValue m_scope;     // unset at construction; marked by the collector
    RValue m_boundSelf; // kind 6 with the object when bound, else unset
    VVObjectBase* m_staticStruct = nullptr;
    HasInstanceCallback m_hasInstance = nullptr;
    ConstructCallback m_construct = nullptr;
    const char* m_name = nullptr;
};

// A weak reference (object kind 6): the target keeps this object in its
// weak-reference list; the reference does not keep the target alive.
class CWeakRef : public VVObjectBase {
public:
    CWeakRef();

    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;
    void ClearWeakRefs() override;

    // Leaves the current target's list when the target changes. The caller
    // adds this reference to the new target with AddWeakRef.
    void SetTarget(VVObjectBase* target);

    VVObjectBase* m_pTarget = nullptr;
};

// The getter behind a weak reference's "ref" property.
void WeakRefGetter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The collector-owned holder of one array (object kind 5).
class GCArrayThing : public VVObjectBase {
public:
    // Makes a zeroed ValueArray whose holder field points back here.
    GCArrayThing();
    // Releases the items, frees the item block and the array record.
    ~GCArrayThing() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // The marking of a holder without a virtual dispatch.
    bool MarkArray(uint32_t* bits, int bitCount);
    // Releases the properties and the items (length 0) without deleting the
    // holder: a sweep releases every dying holder's items before it deletes
    // any, since items may share arrays whose records other dying holders own.
    void ReleaseItems();

    ValueArray* m_pArray = nullptr;

private:
    void FreeOnThreadBody(bool flag, GCDeferralList* list);
};

// A set of objects kept alive (object kind 7).
class GCObjectContainer : public VVObjectBase {
public:
    GCObjectContainer();
    ~GCObjectContainer() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    bool MarkContainer(uint32_t* bits, int bitCount);

    ObjectSet* m_pMembers = nullptr;
};

// Inserts the object (null included) in the root container with the write
// barrier. Without a root container the object (null excepted) waits for it
// as a root of its own (GCHoldPendingRoot).
void AddToRootContainer(VVObjectBase* object);
// Removes the object and shrinks a sparse members map; an instance first
// goes through the instance directory's InstanceLeavesRoot (Core/Instance.h:
// its physics body is destroyed).
void RemoveFromRootContainer(VVObjectBase* object);

// Whether a value of this kind word holds what marking follows: a struct,
// an accessor or an array.
inline bool IsCollectedKind(uint32_t kindWord) {
    const uint32_t kind = kindWord & KIND_MASK;
    constexpr uint32_t kCollected = (1u << VALUE_OBJECT) | (1u << VALUE_ACCESSOR) | (1u << VALUE_ARRAY);
    return kind < 32 && ((kCollected >> kind) & 1u) != 0;
}

// Queues what one value holds for marking: the object of a struct or accessor
// value, the holder of an array value.
inline void GCMarkValue(const RValue* value, VVObjectBase* owner) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
        if (value->pObject != nullptr) GCMarkObject(value->pObject, false, owner);
    } else if (kind == VALUE_ARRAY) {
        if (value->pArray != nullptr && value->pArray->holder != nullptr)
            GCMarkObject(static_cast<VVObjectBase*>(value->pArray->holder), false, owner);
    }
}

// The shared "[[Method]]" prototype of method objects, made on first use.
VVObjectBase* GetMethodPrototype();
// Forgets the shared method prototype (game end; remade on next use).
void ForgetMethodPrototype();

// The slot id of "ref", the weak reference's property.
int GetWeakRefSlotId();
// Forgets that slot id (the variable tables were emptied; looked up again on
// next use).
void ForgetWeakRefSlotId();
