/*
 * Provides the tree back end used by default, the slot that selects the current one, and the
 * shared tree settings. The base class bodies answer as if no tree existed: lookups give null or 0
 * and updates do nothing, except that removal still detaches the instance.
 */
#include "Files/Object/Collision_Trees.h"

#include "Files/Object/Collision_TreesNull.h"
#include "Files/Object/Instance.h"
#include "Platform/PluginSlot.h"

namespace {

class NullCollisionTrees final : public ICollisionTrees {
public:
    void Drop() override {}
    void Rebuild(bool) override {}
    void Reset() override {}
};

PluginSlot<ICollisionTrees, &GetNullCollisionTrees> g_trees;
CollisionTreeSettings g_settings;

} // namespace

// ---------------------------------------------------------------------------
// Without trees.

RTree* ICollisionTrees::GetTree(int32_t) {
    return nullptr;
}

void ICollisionTrees::EnsureTrees() {}

int32_t ICollisionTrees::RootLevel(int32_t) {
    return 0;
}

void ICollisionTrees::UpdateInstance(CInstance*, const CollisionRect&) {}

// Clears the tree flag and leaves both lists, so that neither list still reaches the instance
// after its removal. The instance must not be null.
void ICollisionTrees::RemoveInstance(CInstance* instance) {
    instance->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    instance->m_pendingTreeLink.Unlink();
    instance->m_collisionEventLink.Unlink();
}

void ICollisionTrees::MarkDirty(CInstance*) {}

void ICollisionTrees::FlushPending() {}

// The head points to itself in both directions, which is an empty circular list, so a walk ends at
// once without a null test.
CInstanceLink& ICollisionTrees::CollisionEventList() {
    // Nothing joins it without trees.
    static CInstanceLink head{&head, &head, nullptr};
    return head;
}

void ICollisionTrees::ListForCollisionEvents(CInstance*) {}

// The callback is never called, and 0 is returned.
int32_t ICollisionTrees::QueryBox(int32_t, const RTreeRect&, RTree::Callback, void*) {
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

CollisionTreeSettings& GetCollisionTreeSettings() {
    return g_settings;
}
