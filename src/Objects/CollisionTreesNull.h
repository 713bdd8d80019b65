// The null back end of the collision trees (CollisionTrees.h): there are no
// trees, so dropping, rebuilding and resetting them do nothing; no tree,
// nothing queued or met, and an instance that leaves only loses its in-tree
// mark and its list links. Test doubles derive from the class and override
// what they count. Main thread only.
#pragma once

#include "Objects/CollisionTrees.h"

class NullCollisionTrees : public ICollisionTrees {
public:
    void Drop() override {}
    void Rebuild(bool) override {}
    void Reset() override {}
    RTree* GetTree(int32_t space) override;
    void EnsureTrees() override;
    int32_t RootLevel(int32_t space) override;
    void UpdateInstance(CInstance* instance, const CollisionRect& old) override;
    void RemoveInstance(CInstance* instance) override;
    void MarkDirty(CInstance* instance) override;
    void FlushPending() override;
    CInstanceLink& CollisionEventList() override;
    void ListForCollisionEvents(CInstance* instance) override;
    int32_t QueryBox(int32_t space, const RTreeRect& box, RTree::Callback callback, void* context) override;
};

// The null back end (what GetCollisionTrees gives while none is installed).
ICollisionTrees& GetNullCollisionTrees();
