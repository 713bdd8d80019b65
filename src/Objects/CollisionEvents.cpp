/*
 * Gathers candidate pairs from the collision trees first and raises events only afterwards, so no
 * event code runs while the event list is being drained or a tree searched. HandleCollision
 * empties the list, each instance's box query passes what it finds to CollectCollisionPair, and
 * the recorded pairs then go to HandleCollisionPair in order. The shared state is the pair list
 * and the pass number, which advances once the draining is done.
 */
#include "Objects/CollisionEvents.h"

#include "Objects/CollisionShapes.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectClass.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"

#include <cstdint>

namespace {

// The pair list: kept for the whole run, the count reset each pass. When
// full it grows to twice max(capacity, 32) pairs.
struct PairList {
    CollisionPair* m_pPairs = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;

    void Add(CInstance* first, CInstance* second) {
        if (m_count == m_capacity) Grow();
        m_pPairs[m_count++] = CollisionPair{first, second};
    }
    void Grow() {
        // The first growth from 0 gives 64 pairs, the next 128.
        const int32_t capacity = 2 * (m_capacity > 32 ? m_capacity : 32);
        auto* pairs = static_cast<CollisionPair*>(MEMORY_ALLOC(sizeof(CollisionPair) * capacity));
        for (int32_t i = 0; i < m_count; ++i)
            pairs[i] = m_pPairs[i];
        if (m_pPairs != nullptr) MEMORY_FREE(m_pPairs);
        m_pPairs = pairs;
        m_capacity = capacity;
    }
};

PairList g_pairs;
// The number of the running pass; each queried instance records it.
int32_t g_passStamp = 0;

constexpr uint32_t kSkippedFlags =
    INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

// An animated precise mask: it may meet another shape without moving.
bool HasAnimatedPreciseMask(const CInstance* instance) {
    if ((instance->m_flags & INSTANCE_FLAG_PRECISE_COLLISION) == 0) return false;
    const CSprite* sprite = CollisionSprite(instance);
    return sprite != nullptr && sprite->num_subimages > 1;
}

// Back to the previous position (and previous path position).
void MoveBack(CInstance* instance) {
    instance->SetPosition(instance->xprevious, instance->yprevious);
    // A negative path index means there is no path position to restore.
    if (CInstancePathState* path = instance->m_pPathState; path != nullptr && path->m_pathIndex >= 0)
        instance->SetPathPosition(path->m_previousPosition);
}

// Moves every link of the list to the head of another, in order.
void SpliceAtHead(CInstanceLink* from, CInstanceLink* to) {
    // An empty ring must stop here: its first link is the head itself, which would be spliced into
    // the other list.
    if (from->m_pNext == from) return;
    // The owner is rewritten while the ring is still closed, since this walk ends only on getting
    // back to its own head.
    for (CInstanceLink* link = from->m_pNext; link != from; link = link->m_pNext)
        link->m_pList = to;
    CInstanceLink* first = from->m_pNext;
    CInstanceLink* last = from->m_pPrev;
    last->m_pNext = to->m_pNext;
    to->m_pNext->m_pPrev = last;
    to->m_pNext = first;
    first->m_pPrev = to;
    from->m_pNext = from;
    from->m_pPrev = from;
}

} // namespace

bool CollectCollisionPair(CInstance* found, CInstance* querying) {
    // With A and B both listed and overlapping, A's query records (A, B) and stamps A; B's later
    // query finds A stamped and skips it, so the pair is not recorded twice.
    if (found == querying || found->m_collisionPassStamp == g_passStamp) return true;
    const CObjectResource* a = querying->m_pObject;
    const CObjectResource* b = found->m_pObject;
    if (a == nullptr || b == nullptr) return true;
    if (a->FindEvent(kEventTypeCollision, b->m_index) != nullptr ||
        b->FindEvent(kEventTypeCollision, a->m_index) != nullptr)
        g_pairs.Add(querying, found);
    return true;
}

void HandleCollisionPair(const CollisionPair& pair) {
    CInstance* first = pair.m_pFirst;
    CInstance* second = pair.m_pSecond;
    // The query compared boxes only, and events of earlier pairs may have moved or changed either
    // instance, so the shapes are tested now.
    if (!Collision_Instance(first, second, false)) return;
    if (((first->m_flags | second->m_flags) & INSTANCE_FLAG_DEACTIVATED) != 0) return;
    // Listed again so that a pair that keeps overlapping is queried next
    // pass even when neither moves.
    second->UpdateCollisionEventList();
    // Read before the events, so a solid flag changed by an event does not alter the handling of
    // this pair.
    const bool solid = ((first->m_flags | second->m_flags) & INSTANCE_FLAG_SOLID) != 0;
    if (solid) {
        MoveBack(first);
        MoveBack(second);
    }
    PerformEventOn(first, second, kEventTypeCollision, second->object_index);
    // The object index is read after the first event has run, so a change made there decides which
    // event is looked up.
    PerformEventOn(second, first, kEventTypeCollision, first->object_index);
    if (!solid || !CollisionCompatibilityMode) return;
    // Compatibility mode gives both instances their path and speed step again after the move back,
    // and undoes it if they would still meet.
    for (CInstance* instance : {first, second}) {
        instance->AdvancePath();
        instance->SetPosition(instance->x + instance->hspeed, instance->y + instance->vspeed);
    }
    // The boxes are refreshed: both instances have just moved.
    if (Collision_Instance(first, second, true)) {
        MoveBack(first);
        MoveBack(second);
    }
}

void HandleCollision() {
    g_pairs.m_count = 0;
    CInstanceLink keep;
    keep.Reset();
    ICollisionTrees& trees = GetCollisionTrees();
    trees.FlushPending();

    CInstanceLink& head = trees.CollisionEventList();
    // Every turn must take its link off this list, as the loop always restarts from the head.
    for (CInstanceLink* link = head.m_pNext; link != &head; link = head.m_pNext) {
        CInstance* instance = InstanceOfLink(link, InstanceLinkKind::CollisionEvent);
        if ((instance->m_flags & kSkippedFlags) != 0) {
            link->Unlink();
            continue;
        }
        if (RTree* tree = trees.GetTree(instance->GetCollisionSpace()); tree != nullptr) {
            const RTreeRect box = RTreeRect::Spanning(instance->bbox_left, instance->bbox_top,
                                                      instance->bbox_right, instance->bbox_bottom);
            tree->Query(box, [instance](CInstance* found) { return CollectCollisionPair(found, instance); });
        }
        // Kept links wait on a separate list; put back on this one now, they would be visited
        // again without end.
        if (HasAnimatedPreciseMask(instance))
            link->LinkAtHead(&keep);
        else
            link->Unlink();
        // Set even when there was no tree to query.
        instance->m_collisionPassStamp = g_passStamp;
    }
    ++g_passStamp;
    // Done before any event runs and before the local head goes out of scope, so no link is left
    // pointing at it.
    SpliceAtHead(&keep, &head);

    // Instances listed again by the events wait for the next pass, because the draining loop has
    // already ended.
    const int32_t count = g_pairs.m_count;
    for (int32_t i = 0; i < count; ++i)
        HandleCollisionPair(g_pairs.m_pPairs[i]);
}

int32_t CollisionPairListCapacity() {
    return g_pairs.m_capacity;
}

int32_t CollisionPairListCount() {
    return g_pairs.m_count;
}
