// Instances as the script core sees them: the part of the instance record
// that variable access, with-blocks and target numbers read (id, flags, the
// active-list link), the target numbers, and the two interfaces through which
// the core asks the object and room areas about instances.
//
// The object area's CInstance (Objects/Instance.h) derives from
// CInstanceCore and adds everything else an instance owns. The object area
// implements IInstanceDirectory (its instance table and object records), the
// room area IRoomInstanceView (the running room's lists); each installs its
// implementation here when its code is loaded, and the null ones (no
// instances, no objects, no room) answer until then. The core never sees the
// rest of the record and links without either area.
//
// Everything here belongs to the main thread.
#pragma once

#include "Core/VVObject.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <initializer_list>

class CInstance;

// Instance flags: the one table of the instance record's flag bits (the
// instance record, Objects/Instance.h, documents who sets each).
constexpr uint32_t INSTANCE_FLAG_DESTROYED = 0x1;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
// Set by every creation path after the Pre-Create event and the initial
// variables, before the Create event.
constexpr uint32_t INSTANCE_FLAG_ACTIVE = 0x4;
constexpr uint32_t INSTANCE_FLAG_CREATED = INSTANCE_FLAG_ACTIVE;
// The bounding box must be recomputed.
constexpr uint32_t INSTANCE_FLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_FLAG_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_FLAG_SOLID = 0x20;
// The instance moves with the game to the next room.
constexpr uint32_t INSTANCE_FLAG_PERSISTENT = 0x40;
// Destruction has begun; a second destroy does nothing.
constexpr uint32_t INSTANCE_FLAG_DESTROY_STARTED = 0x80;
// A persistent instance carried into the starting room: room start clears it
// instead of running its creation events again.
constexpr uint32_t INSTANCE_FLAG_CARRIED_INTO_ROOM = 0x100;
// The box computation found a precise collision mask.
constexpr uint32_t INSTANCE_FLAG_PRECISE_COLLISION = 0x200;
// The instance is an element of a layer.
constexpr uint32_t INSTANCE_FLAG_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_LOOP = 0x1000;
// Result of the last outside-room test.
constexpr uint32_t INSTANCE_FLAG_OUTSIDE_ROOM = 0x2000;
// image_xscale = image_yscale = 1, image_angle = 0, image_blend = 0xFFFFFF
// and image_alpha = 1.
constexpr uint32_t INSTANCE_FLAG_PLAIN_TRANSFORM = 0x4000;
// The instance's box is in the collision tree of its collision space.
constexpr uint32_t INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTANCE_FLAG_IN_SEQUENCE = 0x20000;
// The instance sits on the object-change list.
constexpr uint32_t INSTANCE_FLAG_OBJECT_CHANGED = 0x40000;
// The instance sits in the running room's deactivated list.
constexpr uint32_t INSTANCE_FLAG_IN_DEACTIVATED_LIST = 0x80000;
// Destruction postponed while a rollback session runs.
constexpr uint32_t INSTANCE_FLAG_DESTROY_PENDING = 0x100000;
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
// The postponed destruction runs the Destroy event.
constexpr uint32_t INSTANCE_FLAG_DESTROY_PENDING_RUNS_EVENT = 0x400000;
// Set and cleared with INSTANCE_FLAG_IN_SEQUENCE when a sequence creates or
// adopts the instance.
constexpr uint32_t INSTANCE_FLAG_SEQUENCE_OWNED = 0x800000;
constexpr uint32_t INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000;
// Collision space 1 (view-port layers) and 2 (GUI-pass layers; takes
// precedence); neither: space 0.
constexpr uint32_t INSTANCE_FLAG_COLLISION_SPACE_1 = 0x2000000;
constexpr uint32_t INSTANCE_FLAG_COLLISION_SPACE_2 = 0x4000000;
// The flags of a newly constructed instance.
constexpr uint32_t INSTANCE_INITIAL_FLAGS = INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
// Any of these bits: the instance is not alive (variable lookups, the exists
// built-ins and the interpreter skip it).
constexpr uint32_t INSTANCE_NOT_ALIVE_MASK =
    INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;
// Any of these bits: lookups by instance id skip the instance.
constexpr uint32_t INSTANCE_GONE_MASK = INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING;
// A with-block visits an instance whose flags under this mask are exactly
// INSTANCE_FLAG_ACTIVE: active, and not destroyed, deactivated or being
// destroyed.
constexpr uint32_t INSTANCE_WITH_ACTIVE_MASK = INSTANCE_FLAG_ACTIVE | INSTANCE_FLAG_DESTROYED |
                                               INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;
static_assert(INSTANCE_NOT_ALIVE_MASK == 0x100003 && INSTANCE_GONE_MASK == 0x100001);

// Target numbers.
inline constexpr int32_t kTargetSelf = -1;
inline constexpr int32_t kTargetOther = -2;
inline constexpr int32_t kTargetAll = -3;
inline constexpr int32_t kTargetNoone = -4;
inline constexpr int32_t kTargetGlobal = -5;
// Object indices are below this, instance ids from it up.
inline constexpr int32_t kFirstInstanceId = 100000;

// The fields of an instance the script core reads.
class CInstanceCore : public VVObjectBase {
public:
    bool IsAlive() const { return (m_flags & INSTANCE_NOT_ALIVE_MASK) == 0; }
    // A with-block visits it.
    bool IsWithActive() const { return (m_flags & INSTANCE_WITH_ACTIVE_MASK) == INSTANCE_FLAG_ACTIVE; }
    // The object index, -1 without an object record.
    int32_t GetObjectIndex() const;
    // The object is the given index or has it as an ancestor.
    bool MatchesObject(int32_t objectIndex) const;
    // The name of the instance's object record; null without a record or
    // for a record without a name.
    const char* GetObjectRecordName() const;
    // The instance's object record makes its instances managed by a rollback
    // session.
    bool ObjectIsManaged() const;

    int32_t m_id;
    uint32_t m_flags = INSTANCE_FLAG_ACTIVE;
    // Next instance of the running room's active list.
    CInstance* m_pNextActive = nullptr;

protected:
    explicit CInstanceCore(int32_t id) : VVObjectBase(0, VALUE_UNSET), m_id(id) {}
    ~CInstanceCore() override = default;
};

// Instances are VVObjectBase records (AsObject), and every instance record
// derives from CInstanceCore.
inline CInstanceCore* AsInstanceCore(CInstance* instance) {
    return static_cast<CInstanceCore*>(AsObject(instance));
}
inline const CInstanceCore* AsInstanceCore(const CInstance* instance) {
    return AsInstanceCore(const_cast<CInstance*>(instance));
}

// One node of an object's instance list.
struct CInstanceListNode {
    CInstanceListNode* m_pNext;
    CInstanceListNode* m_pPrev;
    CInstance* m_pInstance;
};

// A pending instance array: {items, capacity, count}. Made with capacity 32
// (on first use) and a zeroed block; the capacity only grows.
struct CInstanceArray {
    CInstance** m_pItems;
    int32_t m_capacity;
    int32_t m_count;
};
// The object-change list: instances whose object changed during the current
// phase, still in their previous object's lists.
extern CInstanceArray PendingInstanceArray;
// Instances whose activation changes at the end of the phase.
extern CInstanceArray ActivationChangeArray;
// The row that starts both lists empty at the process entry.
extern const RunStateRow kInstanceChangeListsRunState;

// What the core asks of the object area: its instance table and its object
// records, and the object record behind an instance.
class IInstanceDirectory {
public:
    virtual ~IInstanceDirectory() = default;
    // The instance with that id in the instance table, whatever its flags;
    // null for a negative or unknown id.
    virtual CInstance* FindInstanceById(int32_t id) = 0;
    virtual bool ObjectIndexExists(int32_t index) = 0;
    // The object's name; "<undefined>" when the index names no object, null
    // for a record without a name.
    virtual const char* GetObjectName(int32_t index) = 0;
    // The first node of the object's instance list (its instances and those
    // of the objects below it, in creation order); null for none or no
    // object.
    virtual const CInstanceListNode* GetObjectInstanceList(int32_t objectIndex) = 0;
    // The members of CInstanceCore that read the instance's object record.
    virtual int32_t GetObjectIndex(const CInstanceCore* instance) = 0;
    virtual bool MatchesObject(const CInstanceCore* instance, int32_t objectIndex) = 0;
    virtual const char* GetObjectRecordName(const CInstanceCore* instance) = 0;
    virtual bool ObjectIsManaged(const CInstanceCore* instance) = 0;
    // The instance leaves the root container: what it loses beyond what the
    // core knows of it (its physics body is destroyed).
    virtual void InstanceLeavesRoot(CInstanceCore* instance) = 0;
};

// What the core asks of the room area: the running room's instance lists.
class IRoomInstanceView {
public:
    virtual ~IRoomInstanceView() = default;
    // A room is running.
    virtual bool IsCurrent() = 0;
    // The first instance of the running room's active list; null without a
    // room.
    virtual CInstance* FirstActive() = 0;
    // The first instance of the running room's deactivated list; null
    // without a room.
    virtual CInstance* FirstDeactivated() = 0;
};

// The installed implementations; never null (the null ones while none is
// installed). Read inline on the interpreter's paths; set only through the
// setters below.
extern IInstanceDirectory* g_pInstanceDirectory;
extern IRoomInstanceView* g_pRoomInstanceView;
inline IInstanceDirectory& InstanceDirectory() {
    return *g_pInstanceDirectory;
}
inline IRoomInstanceView& RoomInstanceView() {
    return *g_pRoomInstanceView;
}
// Installs an implementation (not owned; it must outlive its use); null
// goes back to the null one.
void SetInstanceDirectory(IInstanceDirectory* directory);
void SetRoomInstanceView(IRoomInstanceView* view);

inline int32_t CInstanceCore::GetObjectIndex() const {
    return InstanceDirectory().GetObjectIndex(this);
}
inline bool CInstanceCore::MatchesObject(int32_t objectIndex) const {
    return InstanceDirectory().MatchesObject(this, objectIndex);
}
inline const char* CInstanceCore::GetObjectRecordName() const {
    return InstanceDirectory().GetObjectRecordName(this);
}
inline bool CInstanceCore::ObjectIsManaged() const {
    return InstanceDirectory().ObjectIsManaged(this);
}

// Visits the instances a with-block over a target number takes, as
// visit(instance, fromArray): for all (-3) the running room's active list, for
// an instance id that instance, for an object index the object's instance
// list and then its entries of the pending and the activation-change arrays
// (fromArray set: those may repeat an instance already visited). Only
// instances a with-block visits (IsWithActive) are passed; other numbers
// visit nothing.
template <typename Visit>
void ForEachWithTarget(int32_t target, Visit&& visit) {
    if (target == kTargetAll) {
        for (CInstance* instance = RoomInstanceView().FirstActive(); instance != nullptr;
             instance = AsInstanceCore(instance)->m_pNextActive)
            if (AsInstanceCore(instance)->IsWithActive()) visit(instance, false);
    } else if (target >= kFirstInstanceId) {
        CInstance* instance = InstanceDirectory().FindInstanceById(target);
        if (instance != nullptr && AsInstanceCore(instance)->IsWithActive()) visit(instance, false);
    } else if (target >= 0) {
        for (const CInstanceListNode* node = InstanceDirectory().GetObjectInstanceList(target);
             node != nullptr; node = node->m_pNext)
            if (node->m_pInstance != nullptr && AsInstanceCore(node->m_pInstance)->IsWithActive())
                visit(node->m_pInstance, false);
        for (const CInstanceArray* array : {&PendingInstanceArray, &ActivationChangeArray}) {
            for (int32_t i = 0; i < array->m_count; ++i) {
                CInstance* instance = array->m_pItems[i];
                if (instance == nullptr) continue;
                const CInstanceCore* core = AsInstanceCore(instance);
                if (core->IsWithActive() && core->MatchesObject(target)) visit(instance, true);
            }
        }
    }
}

// Iterates the instances a target designates: -1 self, -2 other, -3 the
// running room's active instances, -5 the global object, an instance id, or
// an object index: that object's instances with its descendants', then the
// matching entries of the pending array (instances whose object changed
// during the phase), then those of the activation-change array that still
// sit in the room's deactivated list, then (when asked for) the matching
// instances of the room's deactivated list. Current does not skip instances
// that are not alive; callers do.
class CInstanceIterator {
public:
    void Begin(int32_t target, CInstance* self, CInstance* other, bool includeDeactivated);
    CInstance* Current();
    void Next();

private:
    enum State : int32_t {
        kDone = -3,
        kRoom = -2,
        kSingle = -1,
        kList = 0,
        kObjectChange = 1,
        kActivation = 2,
        kDeactivated = 3
    };
    // The next entry of the array from the index on that matches the target
    // (and carries all of requiredFlags); null when the array is exhausted.
    CInstance* ScanArray(const CInstanceArray& array, uint32_t requiredFlags);

    const CInstanceListNode* m_pNode = nullptr;
    CInstance* m_pRoomInstance = nullptr;
    CInstance* m_pDeactivated = nullptr;
    CInstance* m_pSingle = nullptr;
    int32_t m_target = 0;
    int32_t m_state = kDone;
    int32_t m_index = 0;
    bool m_includeDeactivated = false;
};
