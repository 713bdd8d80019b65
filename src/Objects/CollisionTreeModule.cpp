// The collision module: three R-trees, one per collision space, made on first
// use; the pending list of instances whose box changed since it was last
// indexed; and the membership rules.
//
// An instance is indexed (INSTANCE_FLAG_IN_COLLISION_TREE set, its entry in
// the tree of its space) only when its object is collidable and either every
// instance collides, its object has collision events or is a query's target,
// or the instance is solid; managed instances stay out while a rollback game
// runs. An entry may lag behind its instance's box: the box is re-indexed
// when the pending list is flushed, and an entry whose recorded box is stale
// is found again by a search under the root's cover.
#include "Objects/CollisionShapes.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"

#include <cstddef>

namespace {

constexpr int32_t kSpaceCount = 3;
constexpr uint32_t kIndexedObjectFlags =
    OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT | OBJECT_RESOURCE_FLAG_COLLISION_TARGET;

// Every member leaves the list, its link reset.
void EmptyList(CInstanceLink* head) {
    CInstanceLink* link = head->m_pNext;
    while (link != head) {
        CInstanceLink* next = link->m_pNext;
        link->Reset();
        link = next;
    }
    head->m_pNext = head;
    head->m_pPrev = head;
}

// The object or the instance gives a reason to be indexed.
bool WantsIndex(const CInstance* instance, const CObjectResource* object) {
    return (object->m_flags & kIndexedObjectFlags) != 0 || (instance->m_flags & INSTANCE_FLAG_SOLID) != 0;
}

class CollisionTreeModule final : public ICollisionTrees {
public:
    CollisionTreeModule() {
        m_pending.Reset();
        m_events.Reset();
    }

    void Drop() override { DestroyTrees(); }

    void Reset() override {
        DestroyTrees();
        for (int32_t space = 0; space < kSpaceCount; ++space)
            Tree(space);
        EmptyList(&m_pending);
        EmptyList(&m_events);
    }

    void Rebuild(bool resetObjectMarks) override {
        DestroyTrees();
        for (int32_t space = 0; space < kSpaceCount; ++space)
            Tree(space);
        IRoomServices& room = GetRoomServices();
        if (!room.IsCurrent()) return;
        if (resetObjectMarks) {
            const int32_t objects = GetObjectCount();
            for (int32_t index = 0; index < objects; ++index)
                if (CObjectResource* object = FindObjectByIndex(index))
                    object->m_flags &= ~OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
        }
        const uint32_t exclusion = GetCollisionTreeSettings().m_exclusionMask;
        for (CInstance* instance = room.ActiveListHead(); instance != nullptr;) {
            CInstance* next = instance->m_pNextActive;
            instance->m_flags =
                (instance->m_flags & ~INSTANCE_FLAG_IN_COLLISION_TREE) | INSTANCE_FLAG_BBOX_DIRTY;
            const CObjectResource* object = instance->m_pObject;
            if (object != nullptr) {
                if (WantsIndex(instance, object)) {
                    instance->m_pendingTreeLink.LinkAtHead(&m_pending);
                    instance->RefreshCollisionMembership();
                }
                if ((instance->m_flags & exclusion) == 0 &&
                    (object->m_flags & OBJECT_RESOURCE_FLAG_COLLIDABLE) != 0)
                    Compute_BoundingBox(instance, true);
            }
            instance = next;
        }
        for (CInstance* instance = room.DeactivatedListHead(); instance != nullptr;
             instance = instance->m_pNextActive)
            instance->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    }

    RTree* GetTree(int32_t space) override { return &Tree(space); }

    void EnsureTrees() override {
        for (int32_t space = 0; space < kSpaceCount; ++space) {
            if (m_trees[space] == nullptr) {
                Rebuild(false);
                return;
            }
        }
    }

    int32_t RootLevel(int32_t space) override { return Tree(space).Root()->level; }

    void UpdateInstance(CInstance* instance, const CollisionRect& old) override {
        const uint32_t flags = instance->m_flags;
        const bool inTree = (flags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
        if (!inTree && (flags & INSTANCE_NOT_ALIVE_MASK) != 0) return;
        const CObjectResource* object = instance->m_pObject;
        if (object == nullptr) return;
        RTree& tree = Tree(instance->GetCollisionSpace());
        if (tree.IsBusy()) return;
        if ((object->m_flags & OBJECT_RESOURCE_FLAG_COLLIDABLE) == 0) return;
        const CollisionTreeSettings& settings = GetCollisionTreeSettings();
        if (!settings.m_allInstancesCollide && !WantsIndex(instance, object)) return;
        if ((flags & INSTANCE_FLAG_MANAGED) != 0 && settings.m_rollbackRunning) return;
        if (inTree) RemoveEntry(instance, RTreeRect::Spanning(old.left, old.top, old.right, old.bottom));
        tree.InsertBox(RTreeRect::Spanning(instance->bbox_left, instance->bbox_top, instance->bbox_right,
                                           instance->bbox_bottom),
                       instance);
        instance->m_flags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    }

    void RemoveInstance(CInstance* instance) override {
        if ((instance->m_flags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) {
            RemoveEntry(instance, RTreeRect::Spanning(instance->bbox_left, instance->bbox_top,
                                                      instance->bbox_right, instance->bbox_bottom));
            instance->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        }
        instance->m_pendingTreeLink.Unlink();
        instance->m_collisionEventLink.Unlink();
    }

    void MarkDirty(CInstance* instance) override {
        const CObjectResource* object = instance->m_pObject;
        if (object == nullptr || !WantsIndex(instance, object)) return;
        instance->m_pendingTreeLink.LinkAtHead(&m_pending);
    }

    void FlushPending() override {
        CInstanceLink* link = m_pending.m_pNext;
        while (link != &m_pending) {
            CInstanceLink* next = link->m_pNext;
            link->Unlink();
            CInstance* instance = InstanceOfLink(link, InstanceLinkKind::PendingTree);
            if ((instance->m_flags & INSTANCE_NOT_ALIVE_MASK) == 0) Compute_BoundingBox(instance, true);
            link = next;
        }
        EmptyList(&m_pending);
    }

    CInstanceLink& CollisionEventList() override { return m_events; }
    void ListForCollisionEvents(CInstance* instance) override {
        instance->m_collisionEventLink.LinkAtHead(&m_events);
    }

    int32_t QueryBox(int32_t space, const RTreeRect& box, RTree::Callback callback, void* context) override {
        return Tree(space).QueryBox(box.minX, box.minY, box.maxX, box.maxY, callback, context);
    }

private:
    RTree& Tree(int32_t space) {
        RTree*& tree = m_trees[static_cast<uint32_t>(space) < kSpaceCount ? space : 0];
        if (tree == nullptr) tree = new RTree(kRTreeNodesPerBlock);
        return *tree;
    }

    void DestroyTrees() {
        for (RTree*& tree : m_trees) {
            delete tree;
            tree = nullptr;
        }
    }

    // The box the caller knows first; when the entry is not under it (the
    // box changed without the old one being recorded), under the root's
    // cover, which holds every entry.
    // True when the entry was found and removed.
    static bool RemoveWithFallback(RTree& tree, const RTreeRect& known, CInstance* instance) {
        return !tree.RemoveBox(known, instance) || !tree.RemoveBox(tree.RootCover(), instance);
    }

    // Takes the instance's entry out of the tree of its space; an instance
    // moved to a layer of another kind while indexed has its entry in the
    // tree of its former space, which must not keep pointing at it.
    void RemoveEntry(CInstance* instance, const RTreeRect& known) {
        const int32_t space = instance->GetCollisionSpace();
        if (RemoveWithFallback(Tree(space), known, instance)) return;
        for (int32_t other = 0; other < kSpaceCount; ++other)
            if (other != space && m_trees[other] != nullptr &&
                RemoveWithFallback(*m_trees[other], known, instance))
                return;
    }

    RTree* m_trees[kSpaceCount] = {nullptr, nullptr, nullptr};
    CInstanceLink m_pending;
    CInstanceLink m_events;
};

} // namespace

ICollisionTrees& GetCollisionTreeModule() {
    // Never destroyed: instances freed while the process ends still leave
    // their trees.
    static CollisionTreeModule* const module = new CollisionTreeModule();
    return *module;
}

void CollisionTrees_ResetState() {
    GetCollisionTreeSettings().Reset();
    GetCollisionTrees().Reset();
}

const RunStateRow kCollisionTreesRunState{"collision trees", nullptr, &CollisionTrees_ResetState};
