/*
 * Routes callers of the collision trees to the back end held in one slot, and keeps the membership
 * settings outside any back end, so that swapping it leaves them unchanged.
 */
#include "Objects/CollisionTrees.h"

#include "Objects/CollisionTreesNull.h"
#include "Objects/Instance.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<ICollisionTrees, &GetNullCollisionTrees> g_trees;
CollisionTreeSettings g_settings;

} // namespace

// ---------------------------------------------------------------------------
// Without trees.

RTree* NullCollisionTrees::GetTree(int32_t) {
    // Callers must check for null here, whereas the module makes a missing tree.
    return nullptr;
}

void NullCollisionTrees::EnsureTrees() {}

int32_t NullCollisionTrees::RootLevel(int32_t) {
    return 0;
}

void NullCollisionTrees::UpdateInstance(CInstance*, const CollisionRect&) {}

void NullCollisionTrees::RemoveInstance(CInstance* instance) {
    // Mark and links live in the instance itself, so they are cleared even with no tree to search.
    instance->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    instance->m_pendingTreeLink.Unlink();
    instance->m_collisionEventLink.Unlink();
}

void NullCollisionTrees::MarkDirty(CInstance*) {}

void NullCollisionTrees::FlushPending() {}

// The head links to itself both ways, so a walk that stops on meeting the head again ends at once.
CInstanceLink& NullCollisionTrees::CollisionEventList() {
    // Nothing joins it without trees.
    static CInstanceLink head{&head, &head, nullptr};
    return head;
}

void NullCollisionTrees::ListForCollisionEvents(CInstance*) {}

int32_t NullCollisionTrees::QueryBox(int32_t, const RTreeRect&, RTree::Callback, void*) {
    return 0;
}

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

// Writing through this reference re-indexes nothing; the module reads the values at its next
// update or rebuild.
CollisionTreeSettings& GetCollisionTreeSettings() {
    return g_settings;
}
