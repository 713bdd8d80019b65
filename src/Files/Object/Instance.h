// Instances of game objects and the object records they belong to, as far as
// the script runtime reaches them: an instance by id, the instances of an
// object (descendants included), the running room's active instances, the two
// change arrays of the instance module, and the iterator over the instances a
// target number designates.
//
// This is the interface the instance and room modules fill. The bodies here
// keep only the bookkeeping those routines need (an object table, the
// instance table, one instance list per object, the room's active list), so
// that variable access, with-blocks and their tests run before the modules
// exist. Everything here belongs to the main thread.
#pragma once

#include "Files/Code/VVObject.h"

#include <cstdint>

class CObjectResource;

// Instance flags.
constexpr uint32_t INSTANCE_FLAG_DESTROYED = 0x1;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_FLAG_ACTIVE = 0x4;
constexpr uint32_t INSTANCE_FLAG_DESTROY_PENDING = 0x100000;
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
// Any of these bits: the instance is not alive (variable lookups, the exists
// built-ins and the interpreter skip it).
constexpr uint32_t INSTANCE_NOT_ALIVE_MASK = 0x100003;
// Any of these bits: lookups by instance id skip the instance.
constexpr uint32_t INSTANCE_GONE_MASK = 0x100001;

// Object record flag: new instances are managed by a rollback session.
constexpr uint32_t OBJECT_RESOURCE_FLAG_MANAGED = 0x80;

// Target numbers.
inline constexpr int32_t kTargetSelf = -1;
inline constexpr int32_t kTargetOther = -2;
inline constexpr int32_t kTargetAll = -3;
inline constexpr int32_t kTargetNoone = -4;
inline constexpr int32_t kTargetGlobal = -5;
// Object indices are below this, instance ids from it up.
inline constexpr int32_t kFirstInstanceId = 100000;

class CInstance : public VVObjectBase {
public:
    // An active instance of the object (null for none) with the given id; it
    // registers with the collector. Creation does not enter any table.
    CInstance(int32_t id, CObjectResource* object);
    // Leaves the instance table, the object lists, the room's active list and
    // both change arrays, and gives the collector registry index back.
    ~CInstance() override;

    bool IsAlive() const { return (m_flags & INSTANCE_NOT_ALIVE_MASK) == 0; }
    // The object index, -1 without an object record.
    int32_t GetObjectIndex() const;
    // The object is the given index or has it as an ancestor.
    bool MatchesObject(int32_t objectIndex) const;

    int32_t m_id;
    uint32_t m_flags = INSTANCE_FLAG_ACTIVE;
    CObjectResource* m_pObject; // not owned
    // Next instance of the running room's active list.
    CInstance* m_pNextActive = nullptr;
};

// One node of an object's instance list.
struct CInstanceListNode {
    CInstanceListNode* m_pNext;
    CInstance* m_pInstance;
};

class CObjectResource {
public:
    CObjectResource(int32_t index, const char* name);
    ~CObjectResource();
    CObjectResource(const CObjectResource&) = delete;
    CObjectResource& operator=(const CObjectResource&) = delete;

    bool IsManaged() const { return (m_flags & OBJECT_RESOURCE_FLAG_MANAGED) != 0; }
    // Walks the parent indices upwards: true when one equals index (the
    // object's own index does not count).
    bool IsDescendantOf(int32_t index) const;
    // Appends to the instance list of this object and of every ancestor.
    void AddInstance(CInstance* instance);
    // Removes the first node holding the instance from the same lists.
    void RemoveInstance(CInstance* instance);

    char* m_pName = nullptr; // owned; null for none
    CObjectResource* m_pParent = nullptr;
    // Every instance of this object and of the objects below it, in creation order.
    CInstanceListNode* m_pInstances = nullptr;
    uint32_t m_flags = 0x12;
    int32_t m_parentIndex = -1;
    int32_t m_index;
};

// A pending instance array: {items, capacity, count}.
struct CInstanceArray {
    CInstance** m_pItems;
    int32_t m_capacity;
    int32_t m_count;
};
// Instances created during the current phase, not yet in their lists' final place.
extern CInstanceArray PendingInstanceArray;
// Instances whose activation changes at the end of the phase.
extern CInstanceArray ActivationChangeArray;
// The id the next created instance receives.
extern int32_t NextInstanceId;

// Appends the instance unless the array already holds it.
void AppendInstanceUnique(CInstanceArray* array, CInstance* instance);
// Removes the instance from the array (the other entries keep their order).
void RemoveInstanceFromArray(CInstanceArray* array, CInstance* instance);

// The instance with that id in the instance table, whatever its flags; null
// for a negative or unknown id.
CInstance* FindInstanceById(int32_t id);
// The object record of the index, null when none.
CObjectResource* FindObjectByIndex(int32_t index);
bool ObjectIndexExists(int32_t index);
// The object's name; "<undefined>" when the index names no object, null for a
// record without a name.
const char* GetObjectName(int32_t index);

// A room is running (Run_Room is set).
bool Room_IsCurrent();
// The first instance of the running room's active list; null without a room.
CInstance* Room_GetFirstActive();

// Iterates the instances a target designates: -1 self, -2 other, -3 the
// running room's active instances, -5 the global object, an object index
// (that object's instances with its descendants', then the matching entries
// of the pending and the activation-change arrays), or an instance id.
// Current does not skip instances that are not alive; callers do.
class CInstanceIterator {
public:
    void Begin(int32_t target, CInstance* self, CInstance* other, bool includeDeactivated);
    CInstance* Current();
    void Next();

private:
    enum State : int32_t { kDone = -3, kRoom = -2, kSingle = -1, kList = 0, kPending = 1, kActivation = 2 };
    CInstance* ScanArray(const CInstanceArray& array);

    CInstanceListNode* m_pNode = nullptr;
    CInstance* m_pRoomInstance = nullptr;
    CObjectResource* m_pObject = nullptr;
    CInstance* m_pSingle = nullptr;
    int32_t m_target = 0;
    int32_t m_state = kDone;
    int32_t m_index = 0;
    bool m_includeDeactivated = false;
};

// ---------------------------------------------------------------------------
// Set-up, until the object table reader, instance creation and the room's
// lists take these over.

// Enters a record in the object table (replacing one of the same index); the
// parent is linked when a record of parentIndex exists.
CObjectResource* CreateObjectResource(int32_t index, const char* name, int32_t parentIndex);
// Deletes every record (instances must be gone first).
void FreeObjectTable();
// A new active instance of the object: id NextInstanceId (raised by one) when
// id is negative, entered in the instance table and the object lists.
CInstance* CreateInstance(int32_t objectIndex, int32_t id = -1);
// Appends the instance to the running room's active list.
void Room_AddActive(CInstance* instance);
// Sets or clears Run_Room (a placeholder record while no room module exists).
void Room_SetCurrent(bool current);
// Removes every instance from the instance table and deletes it; empties the
// change arrays and the room's active list.
void DestroyAllInstances();
