#include "Files/Object/Collision_Trees.h"

#include "Files/Object/Collision_TreesNull.h"
#include "Platform/BackendSlot.h"

namespace {

class NullCollisionTrees final : public ICollisionTrees {
public:
    void Drop() override {}
    void Rebuild(bool) override {}
    void Reset() override {}
};

BackendSlot<ICollisionTrees, &GetNullCollisionTrees> g_trees;

} // namespace

ICollisionTrees& GetNullCollisionTrees() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullCollisionTrees* const trees = new NullCollisionTrees();
    return *trees;
}

ICollisionTrees& GetCollisionTrees() {
    return g_trees.Get();
}

void SetCollisionTrees(ICollisionTrees* trees) {
    g_trees.Set(trees);
}
