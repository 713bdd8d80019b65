// The collision trees: one R-tree of instance boxes per collision space
// (CollisionRTree.h), the list of instances whose box must be re-indexed
// before the next query, and the rules that decide which instances are
// indexed at all. Queries ask a tree for the instances whose boxes meet a
// region; the room drops the trees (many removals at once), rebuilds them
// from the running room's instances, or resets them (room end, game end).
//
// This is the collision module's interface. The module implements
// ICollisionTrees; until it is installed (at start-up, Run/Backends),
// the null back end of CollisionTreesNull.h serves: there are no trees, so
// queries meet nothing and the instance bookkeeping only clears the
// instance's in-tree mark and list links. Main thread only.
#pragma once

#include "Objects/CollisionRTree.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

class CInstance;
struct CInstanceLink;
struct CollisionRect;

// Instances with any of these flags are kept out of the trees by the
// rebuild: destroyed, deactivated, in a tree already, destroy deferred.
inline constexpr uint32_t kCollisionExclusionMaskDefault = 0x108003;

// The process-wide settings the membership rules read.
struct CollisionTreeSettings {
    // Instances whose flags meet it do not enter a tree at a rebuild; the
    // managed bit is added while a rollback game runs.
    uint32_t m_exclusionMask = kCollisionExclusionMaskDefault;
    // A query targeted all instances: every collidable instance is indexed.
    bool m_allInstancesCollide = false;
    // A rollback game runs: managed instances stay out of the trees.
    bool m_rollbackRunning = false;

    void Reset() { *this = CollisionTreeSettings{}; }
};
CollisionTreeSettings& GetCollisionTreeSettings();

class ICollisionTrees {
public:
    virtual ~ICollisionTrees() = default;
    // Forgets every tree without updating it per instance; the trees are
    // made again on their next use.
    virtual void Drop() = 0;
    // Makes the trees anew and, with a running room, indexes its active
    // instances again (the deactivated ones lose their in-tree mark); with
    // resetObjectMarks the objects' collision-target marks are cleared first.
    virtual void Rebuild(bool resetObjectMarks) = 0;
    // Frees every tree and makes three empty ones; empties the pending and
    // collision-event lists.
    virtual void Reset() = 0;

    // The tree of the collision space (0, 1 or 2), made when missing; null
    // when there are no trees.
    virtual RTree* GetTree(int32_t space) = 0;
    // Before a query on a room whose trees are missing: the trees are built
    // (a rebuild that keeps the object marks).
    virtual void EnsureTrees() = 0;
    // The level of the tree's root (made when missing); 0 without trees.
    virtual int32_t RootLevel(int32_t space) = 0;

    // Re-indexes the instance after its box was recomputed; old is the box
    // it had before (its entry may still sit under it).
    virtual void UpdateInstance(CInstance* instance, const CollisionRect& old) = 0;
    // Takes the instance out of its tree, the pending list and the
    // collision-event list.
    virtual void RemoveInstance(CInstance* instance) = 0;
    // Queues the instance for re-indexing (when its object or solidity gives
    // it a reason to be indexed).
    virtual void MarkDirty(CInstance* instance) = 0;
    // Recomputes the box of every queued instance that is alive, re-indexing
    // it, and empties the queue.
    virtual void FlushPending() = 0;
    // The head of the list of instances whose object has collision events.
    virtual CInstanceLink& CollisionEventList() = 0;
    // Puts the instance first in the collision-event list (nothing without
    // trees: the list stays empty).
    virtual void ListForCollisionEvents(CInstance* instance) = 0;

    // Calls callback(instance, context) for every entry of the space's tree
    // whose box meets the query box (a point: a box of no size; a line: the
    // box its ends span, the caller testing the line itself) until the
    // callback returns false; the number of entries met. Pending updates are
    // not flushed here.
    virtual int32_t QueryBox(int32_t space, const RTreeRect& box, RTree::Callback callback,
                             void* context) = 0;
};

// The installed back end; the null back end while none is installed.
ICollisionTrees& GetCollisionTrees();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetCollisionTrees(ICollisionTrees* trees);

// The collision module (what the start-up installs).
ICollisionTrees& GetCollisionTreeModule();

// The run-state row: the settings back to their start values and the
// module's trees and lists reset.
void CollisionTrees_ResetState();
extern const RunStateRow kCollisionTreesRunState;
