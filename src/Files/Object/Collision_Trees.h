// The collision trees as the room sees them: the per-space trees that index
// instance boxes can be dropped (many removals at once) and rebuilt from the
// running room's instances, or reset (room end, game end).
//
// This is the collision module's interface. The module implements
// ICollisionTrees; until it is installed (at start-up, Files/Run/Backends),
// the null back end of Collision_TreesNull.h serves: there are no trees, so
// each operation does nothing. Main thread only.
#pragma once

class ICollisionTrees {
public:
    virtual ~ICollisionTrees() = default;
    // Forgets every tree without updating it per instance.
    virtual void Drop() = 0;
    // Builds the trees again from the running room's instances; with
    // resetObjectMarks the objects' collision marks are worked out anew.
    virtual void Rebuild(bool resetObjectMarks) = 0;
    // Frees every tree.
    virtual void Reset() = 0;
};

// The installed back end; the null back end while none is installed.
ICollisionTrees& GetCollisionTrees();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetCollisionTrees(ICollisionTrees* trees);
