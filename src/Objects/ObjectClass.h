// Object records: the template of instances (sprite, mask, depth, parent,
// the solid, visible, persistent and managed settings, the physics settings)
// with its event map, its children and the two lists of the live instances
// that belong to it; and CEvent, one event of an object bound to its code.
//
// Records live in the object table (ObjectMain.h), which owns them. Main
// thread only.
#pragma once

#include "Core/Instance.h"
#include "Events/EventNumbers.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

class CCode;
class CInstance;
class GameDataCursor;

// Object record flags.
constexpr uint32_t OBJECT_RESOURCE_FLAG_SOLID = 0x1;
constexpr uint32_t OBJECT_RESOURCE_FLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECT_RESOURCE_FLAG_PERSISTENT = 0x4;
// The object owns a collision event or is the other object of one.
constexpr uint32_t OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT = 0x8;
constexpr uint32_t OBJECT_RESOURCE_FLAG_COLLIDABLE = 0x10;
// A query named the object, so the collision trees hold its instances.
constexpr uint32_t OBJECT_RESOURCE_FLAG_COLLISION_TARGET = 0x20;
// The object's collision events have been completed from its parent's and
// for the descendants of their other objects.
constexpr uint32_t OBJECT_RESOURCE_FLAG_COLLISIONS_PROPAGATED = 0x40;
// New instances are managed by a rollback session.
constexpr uint32_t OBJECT_RESOURCE_FLAG_MANAGED = 0x80;
// The flags of a new or reset record: visible and collidable.
constexpr uint32_t OBJECT_RESOURCE_INITIAL_FLAGS =
    OBJECT_RESOURCE_FLAG_VISIBLE | OBJECT_RESOURCE_FLAG_COLLIDABLE;

// The key of an event in an event map: type in the high 32 bits, number in
// the low 32 bits (both sign-extended).
constexpr int64_t EventKey(int32_t type, int32_t number) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 |
                                static_cast<uint32_t>(number));
}
constexpr int32_t EventKeyType(int64_t key) {
    return static_cast<int32_t>(static_cast<uint64_t>(key) >> 32);
}
constexpr int32_t EventKeyNumber(int64_t key) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(key)));
}

// 64-bit keys (event keys, object pairs): both halves folded and spread, so
// that keys with small halves do not share hashes.
struct Int64KeyTraits {
    static uint32_t Hash(int64_t key) {
        const uint64_t bits = static_cast<uint64_t>(key);
        return MurmurFinalize32(static_cast<uint32_t>(bits) ^
                                static_cast<uint32_t>(bits >> 32) * 0x9E3779B1u);
    }
    static bool Equals(int64_t a, int64_t b) { return a == b; }
};

// One event of an object (or one moment of a timeline): its code and the
// index of the object that defined it. Inherited events share the parent's
// CEvent, so owner names the ancestor.
class CEvent : public MemoryManaged {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent();

    // Reads the event's action list at offset recordOffset of the game data:
    // a count and the offsets of the action records; the first action
    // record's word at byte 32 is the code index. With keepCode and a code
    // index other than -1 the event gets a new code object for it. False
    // (the cursor failed) when a read falls outside the block.
    bool Load(GameDataCursor& block, uint64_t recordOffset, bool keepCode);
    // Runs the code (when there is any) with self and other; the
    // argument-relative flag is clear while it runs and put back afterwards,
    // also when the code throws.
    void Execute(CInstance* self, CInstance* other);

    CCode* m_pCode = nullptr; // owned
    int32_t m_owner = -1;
    // Next event of the chain of events the owning record deletes.
    CEvent* m_pNextOwned = nullptr;
};

using CEventMap = COpenHashMap<int64_t, CEvent*, Int64KeyTraits>;
using CObjectChildMap = COpenHashMap<int32_t, class CObjectResource*, IntKeyTraits>;

struct CInstanceList;

// A node of an object's instance list as the object records make it: the
// list node the walks read, the list that holds it and the instance's next
// node (CInstance::m_pListNodes chains every node of one instance, newest
// first), so that an instance leaves a list without the list being walked.
struct CObjectListNode : CInstanceListNode {
    CInstanceList* m_pList;
    CObjectListNode* m_pNextOfInstance;
};

// A list of instances: head, tail and count; nodes appended at the tail.
struct CInstanceList {
    CInstanceListNode* m_pHead = nullptr;
    CInstanceListNode* m_pTail = nullptr;
    int32_t m_count = 0;

    void Append(CInstance* instance);
    // Unlinks and frees the first node holding the instance; nothing when
    // none does. Found among the instance's own nodes.
    void Remove(CInstance* instance);
    // Frees every node.
    void Clear();
    // Unlinks and frees one node of the list (it leaves its instance's
    // chain too).
    void RemoveNode(CObjectListNode* node);
};

// Takes the instance out of every object list that still holds it.
void RemoveFromAllObjectLists(CInstance* instance);

// One shape point of the physics shape.
struct CPhysicsPoint {
    float x;
    float y;
};

class CObjectResource : public MemoryManaged {
public:
    explicit CObjectResource(int32_t index);
    // Free, and the name, points and lists.
    ~CObjectResource();
    CObjectResource(const CObjectResource&) = delete;
    CObjectResource& operator=(const CObjectResource&) = delete;

    // Sprite -1, depth 0, no parent, the initial flags, parent and mask -1,
    // no name, both instance lists and the event map emptied (the map keeps
    // its capacity). The child map and the physics block stay.
    void Reset();
    // Reset, then frees the event map and the child map.
    void Free();
    // Frees the old name and keeps a copy of a non-empty text, else none.
    void SetName(const char* name);
    // Frees the old name and takes the given memory-manager text.
    void TakeName(char* name);

    // Reads an object entry at entryOffset of the game data: settings,
    // physics block (format version 6 and later; friction, awake and
    // kinematic from version 9) and events. False when the entry, its
    // points or its event table do not fit in the block, or an event record
    // does not (what is read so far stays).
    bool LoadFromChunk(GameDataCursor& block, uint64_t entryOffset, int32_t version, bool keepCode);

    // The event of (type, number), own or inherited; null when none.
    CEvent* FindEvent(int32_t type, int32_t number) const {
        const CEventMap::Entry* entry = m_events.Find(EventKey(type, number));
        return entry != nullptr ? entry->value : nullptr;
    }
    bool HasEvent(int32_t type, int32_t number) const {
        return m_events.Find(EventKey(type, number)) != nullptr;
    }
    // Enters an event the record owns (its owner set to the record's
    // index): the map takes it under (type, number), deleting an own event
    // it replaces.
    void AddOwnEvent(int32_t type, int32_t number, CEvent* event);

    bool IsManaged() const { return (m_flags & OBJECT_RESOURCE_FLAG_MANAGED) != 0; }
    // Walks the parent indices upwards: true when one equals index (the
    // object's own index does not count); false at a negative index or one
    // that names no record.
    bool IsDescendantOf(int32_t index) const;
    // Appends to the direct list of this object and to the all-descendants
    // list of this object and every ancestor.
    void AddInstance(CInstance* instance);
    // Removes the first node holding the instance from the same lists.
    void RemoveInstance(CInstance* instance);
    void ClearInstanceLists();
    // Sets the collision-target flag on the object and its descendants,
    // stopping where it or the in-collision-event flag is already set.
    void MarkCollisionTarget();

    // Preparation (PrepareObjectEvents, ObjectMain.h): adds every event of
    // the ancestors (nearest first) this record lacks.
    void InheritParentEvents();
    // Completes the collision events: those naming an object with children
    // are added for every descendant of that object, then the parent's
    // collision events this record lacks.
    void PropagateCollisionEvents();
    // Adds the event under (type, child) for each child of other (and,
    // recursively, their children) this record lacks.
    void AddEventForDescendants(CEvent* event, CObjectResource* other, int32_t type);

    char* m_pName = nullptr; // owned; null for none
    CObjectResource* m_pParent = nullptr;
    CObjectChildMap m_children;
    // Own and inherited events; only the events whose owner is this record
    // belong to it.
    CEventMap m_events;
    CPhysicsPoint* m_pPhysicsPoints = nullptr; // owned
    bool m_physicsUse = false;
    bool m_physicsSensor = false;
    bool m_physicsAwake = false;
    bool m_physicsKinematic = false;
    int32_t m_physicsShape = 0; // 0 circle, 1 box, 2 polygon
    int32_t m_physicsGroup = 0;
    float m_physicsDensity = 0.0f;
    float m_physicsRestitution = 0.0f;
    float m_physicsLinearDamping = 0.0f;
    float m_physicsAngularDamping = 0.0f;
    float m_physicsFriction = 0.0f;
    int32_t m_physicsPointCount = 0;
    // The live instances whose object is exactly this one.
    CInstanceList m_directInstances;
    // The live instances of this object and of every object below it.
    CInstanceList m_instances;
    uint32_t m_flags = OBJECT_RESOURCE_INITIAL_FLAGS;
    int32_t m_spriteIndex = -1;
    int32_t m_depth = 0;
    int32_t m_parentIndex = -1;
    int32_t m_maskIndex = -1;
    int32_t m_index;

private:
    // Deletes the events this record owns and empties the map.
    void DeleteOwnEvents();

    // The events this record defined (the map also holds inherited ones,
    // which their owners delete).
    CEvent* m_pOwnedEvents = nullptr;
};
