// Instances of game objects, as far as the script runtime reaches them: an
// instance by id, the instances of an object (descendants included), the
// running room's active instances, the pending instance arrays of the
// instance module, the iterator over the instances a target number
// designates, and the instance routines that sit with the runtime core (the
// destructor, motion, the collision skeleton and the alarms). The object
// records are Object_Class.h, their table Object_Main.h.
//
// The part the script core reads (id, flags, the active-list link, the target
// numbers, the lookups and the iterator) is the core's, Files/Code/Code_Instance.h;
// the record here derives from it.
//
// This is the interface the instance, sprite and physics modules fill (the
// running room and its active list are the room area's, Files/Room/Room.h).
// The bodies here keep only the bookkeeping those routines need (the
// instance table, a sprite table, least physics, path and skeleton records),
// so that variable access, with-blocks and their tests run before the
// modules exist. Everything here belongs to the main thread.
#pragma once

#include "Files/Code/Code_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room.h"

#include <cstdint>

class CSequenceInstance;
class CSkeleton;

// Number of alarm counters of an instance (numbered 0 to 11).
inline constexpr int32_t kInstanceAlarmCount = 12;

// Sprite kind of a skeleton-animated sprite, and the collision kind that
// tests collisions against the instance's skeleton rig.
inline constexpr int32_t kSpriteKindSkeleton = 2;
inline constexpr int32_t kSpriteCollisionSkeleton = 3;

// The physics body of an instance: destroying the record destroys the body
// and its joints in the room's physics world. The physics module derives the
// real body from this record.
class CPhysicsObject : public MemoryManaged {
public:
    CPhysicsObject() = default;
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;
    virtual ~CPhysicsObject() = default;
};

// The path an instance follows: plain data, owning nothing (freed without a
// destructor).
struct CInstancePathState {
    int32_t m_pathIndex;
    int32_t m_endAction;
    float m_position;
    float m_previousPosition;
    float m_speed;
    float m_scale;
    float m_orientation;
    float m_startX;
    float m_startY;
};

// A skeleton animation rig made from a sprite's skeleton. Release frees
// everything the rig owns; the rig's own block is freed by its owner,
// without a destructor. The sprite module derives the real rig from this
// record.
class CSkeletonRig : public MemoryManaged {
public:
    explicit CSkeletonRig(CSkeleton* skeleton) : m_pSkeleton(skeleton) {}
    CSkeletonRig(const CSkeletonRig&) = delete;
    CSkeletonRig& operator=(const CSkeletonRig&) = delete;
    virtual void Release();

    // The skeleton the rig was made from; not owned.
    CSkeleton* m_pSkeleton;

protected:
    // Not deleted: the block is freed after Release.
    ~CSkeletonRig() = default;
};

// A sprite as instances see it.
struct CSprite {
    // 2 (kSpriteKindSkeleton) for a skeleton-animated sprite.
    int32_t m_kind;
    // 3 (kSpriteCollisionSkeleton) for collision by the skeleton rig.
    int32_t m_collisionKind;
    // The skeleton of a skeleton sprite; not owned.
    CSkeleton* m_pSkeleton;
};

// The sprite at that index of the sprite table, null when the index is out of
// range or the entry is empty.
CSprite* LookupSprite(int32_t index);

class CInstance : public CInstanceCore {
public:
    // An active instance of the object (null for none) with the given id; it
    // registers with the collector. Creation does not enter any table.
    CInstance(int32_t id, CObjectResource* object);
    // Takes the instance out of every structure that still points at it (the
    // instance table, the room's active list, the pending instance arrays,
    // the collision tree and lists, the object's instance lists), destroys
    // what it owns (physics body, path state, skeleton rigs) and gives the
    // collector registry index back.
    ~CInstance() override;

    // Alarm counter number index (0 to 11); -1 for any other index.
    int32_t GetAlarm(int32_t index) const {
        return static_cast<uint32_t>(index) < static_cast<uint32_t>(kInstanceAlarmCount) ? m_alarms[index]
                                                                                         : -1;
    }
    // Sets alarm counter number index (0 to 11); other indices change nothing.
    void SetAlarm(int32_t index, int32_t value) {
        if (static_cast<uint32_t>(index) < static_cast<uint32_t>(kInstanceAlarmCount))
            m_alarms[index] = value;
    }

    // Adds the motion vector (direction in degrees, speed) to hspeed and
    // vspeed, then updates direction and speed.
    void AddMotion(float direction, float speed);
    // direction and speed from hspeed and vspeed (both snapped to an integer
    // within 1e-4); marks the bounding box dirty and refreshes the collision
    // membership.
    void UpdateDirectionAndSpeed();

    // The rig that skeleton collision tests use: the mask rig when the
    // instance has a mask sprite, else the sprite rig when the sprite
    // collides by its skeleton; null otherwise.
    CSkeletonRig* GetCollisionSkeleton();
    // The sprite rig: dropped when sprite_index no longer names a skeleton
    // sprite, made on first use when it does.
    CSkeletonRig* GetSkeleton();
    // The mask rig: wanted while mask_index names a sprite that collides by
    // its skeleton; a rig not wanted or made from another skeleton is
    // released, a wanted and missing one made.
    CSkeletonRig* SyncMaskSkeleton();

    // Leaves the collision tree (when in it), the pending tree-update list
    // and the collision-event instance list.
    void RemoveFromCollisionTree();
    // Re-enters the collision structures after a change of box or motion.
    void RefreshCollisionMembership();

    // Destroys the physics body (when there is one) and clears the pointer.
    void DestroyPhysicsBody();
    // The path state, made zero-filled on first use.
    CInstancePathState* EnsurePathState();

    CObjectResource* m_pObject;                       // not owned
    CPhysicsObject* m_pPhysicsObject = nullptr;       // owned
    CInstancePathState* m_pPathState = nullptr;       // owned
    CSkeletonRig* m_pSkeletonRig = nullptr;           // owned (sprite rig)
    CSkeletonRig* m_pMaskSkeletonRig = nullptr;       // owned
    CSequenceInstance* m_pSequenceInstance = nullptr; // not owned
    float hspeed = 0.0f;
    float vspeed = 0.0f;
    // Degrees: 90 goes with a negative vspeed, 270 with a positive one.
    float direction = 0.0f;
    float speed = 0.0f;
    // Sprite indices, negative for none.
    int32_t sprite_index = -1;
    int32_t mask_index = -1;
    int32_t m_alarms[kInstanceAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The dispatch pass counter when the instance was made (DispatchPass,
    // Events.h).
    int64_t m_dispatchStamp;
};

// Instances awaiting a depth re-sort.
extern CInstanceArray DepthChangeArray;
// The id the next created instance receives.
extern int32_t NextInstanceId;

// The index of the instance in the array; appended (the capacity doubled when
// full) unless the array already holds it.
int32_t AppendInstanceUnique(CInstanceArray* array, CInstance* instance);
// Removes the instance from the array (the other entries keep their order).
void RemoveInstanceFromArray(CInstanceArray* array, CInstance* instance);
// Removes the instance from the activation-change array (and, while that
// array is not empty, from the room's instance lists), the depth re-sort
// array and the pending array.
void RemoveInstanceFromChangeLists(CInstance* instance);

// ---------------------------------------------------------------------------
// Set-up, until instance creation and the room's lists take these over.
// A new active instance of the object: id NextInstanceId (raised by one) when
// id is negative, entered in the instance table and the object lists.
CInstance* CreateInstance(int32_t objectIndex, int32_t id = -1);
// Removes every instance from the instance table and deletes it; empties the
// pending instance arrays and the room's active list.
void DestroyAllInstances();
// Enters a sprite (not owned; null empties the entry) at the index of the
// sprite table, growing it as needed.
void Sprite_SetEntry(int32_t index, CSprite* sprite);
// Empties the sprite table.
void Sprite_ClearTable();
