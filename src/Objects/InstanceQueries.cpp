// The instance queries and the place tests.
//
// List walks visit the room's active list (all instances), one instance (an
// id) or the object's instance list, in list order. Tree walks ask the tree
// of the query's collision space for the entries whose boxes meet the
// query's box and test each entry; pending box updates are flushed first, so
// the entries' boxes are the instances' boxes. The place tests try the
// instance at the other place with its box computed there but not
// re-indexed, and put the position and box back afterwards.
#include "Objects/InstanceQueries.h"

#include "Core/Error.h"
#include "Core/RunState.h"
#include "Data/DSContainers.h"
#include "Objects/CollisionShapes.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomInstanceHost.h"
#include "Platform/Console.h"
#include "Sprites/SpriteMain.h"

#include <type_traits>

namespace {

int32_t IdOf(const CInstance* instance) {
    return AsInstanceCore(instance)->m_id;
}

// The target of a tree entry: any, the id, or the object by index or
// ancestry. A negative target other than all is odd here: the line goes to
// the console and the target is taken as an object index.
bool TreeEntryMatches(const CInstance* candidate, int32_t target, const char* oddTargetLine) {
    if (target == kTargetAll) return true;
    if (target >= kFirstInstanceId) return IdOf(candidate) == target;
    if (target < 0) DebugConsole->Output("%s\n", oddTargetLine);
    return AsInstanceCore(candidate)->MatchesObject(target);
}

// Appends the hit to the list (as a pointer value) and goes on, or, with no
// list, keeps it as the result and stops. first is the first hit either way.
bool TakeHit(CInstance* hit, CDS_List* list, CInstance*& first) {
    if (first == nullptr) first = hit;
    if (list == nullptr) return false;
    RValue value{};
    value.ptr = hit;
    value.kind = VALUE_PTR;
    list->Add(&value);
    return true;
}

// Calls visit(candidate) for each alive instance of the target, in list
// order, until it returns false. record is the object's record when the
// caller has it.
template <typename Visit>
void WalkTargetList(int32_t target, const CObjectResource* record, Visit&& visit) {
    if (Run_Room == nullptr) return;
    if (target == kTargetAll) {
        for (CInstance* instance = GetRoomInstanceHost().FirstActive(); instance != nullptr;) {
            CInstance* next = instance->m_pNextActive;
            if (instance->IsAlive() && !visit(instance)) return;
            instance = next;
        }
    } else if (target >= kFirstInstanceId) {
        CInstance* instance = FindInstanceById(target);
        if (instance != nullptr && instance->IsAlive()) visit(instance);
    } else if (target >= 0) {
        if (record == nullptr) record = FindObjectByIndex(target);
        if (record == nullptr) return;
        for (const CInstanceListNode* node = record->m_instances.m_pHead; node != nullptr;) {
            const CInstanceListNode* next = node->m_pNext;
            CInstance* instance = node->m_pInstance;
            if (instance != nullptr && instance->IsAlive() && !visit(instance)) return;
            node = next;
        }
    }
}

// A list-walk search: the hits of test among the target's candidates (in the
// space, when space >= 0; self left out with notMe).
template <typename Test>
CInstance* SearchLists(CInstance* self, int32_t target, const CObjectResource* record, int32_t space,
                       bool notMe, CDS_List* list, Test&& test) {
    CInstance* first = nullptr;
    WalkTargetList(target, record, [&](CInstance* candidate) {
        if (notMe && candidate == self) return true;
        if (space >= 0 && candidate->GetCollisionSpace() != space) return true;
        if (!test(candidate)) return true;
        return TakeHit(candidate, list, first);
    });
    return first;
}

// A tree-walk search over the space's entries whose boxes meet box.
template <typename Test>
struct TreeSearch {
    Test* test;
    CInstance* skip;
    int32_t target;
    const char* oddTargetLine;
    CDS_List* list;
    CInstance* first;

    static bool Visit(CInstance* candidate, void* context) {
        auto* search = static_cast<TreeSearch*>(context);
        if (candidate->m_kind != OBJECT_KIND_INSTANCE || !candidate->IsAlive()) return true;
        if (!TreeEntryMatches(candidate, search->target, search->oddTargetLine)) return true;
        if (candidate == search->skip) return true;
        if (!(*search->test)(candidate)) return true;
        return TakeHit(candidate, search->list, search->first);
    }
};

template <typename Test>
CInstance* SearchTree(int32_t space, const RTreeRect& box, CInstance* skip, int32_t target,
                      const char* oddTargetLine, CDS_List* list, Test&& test) {
    ICollisionTrees& trees = GetCollisionTrees();
    trees.FlushPending();
    TreeSearch<std::remove_reference_t<Test>> search{&test, skip, target, oddTargetLine, list, nullptr};
    trees.QueryBox(space, box, &TreeSearch<std::remove_reference_t<Test>>::Visit, &search);
    return search.first;
}

constexpr const char* kOddTargetLine = "not sure if this should happen";
constexpr const char* kOddPlaceTargetLine = "Not sure if this should happen";

RTreeRect SpanOf(float x1, float y1, float x2, float y2) {
    return RTreeRect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// A shape search that may walk a tree: the tree of the space on
// kQueryWalkTree, lists otherwise, nothing for a target that matches
// nothing or, with notMe, is self's own id.
template <typename Test>
CInstance* SearchSpace(CInstance* self, const RTreeRect& box, int32_t space, int32_t target, bool notMe,
                       CDS_List* list, Test&& test) {
    if (Run_Room == nullptr) return nullptr;
    if (notMe && self != nullptr && target >= kFirstInstanceId && IdOf(self) == target) return nullptr;
    CObjectResource* record = nullptr;
    const int32_t walk = PrepareCollisionQuery(target, &record);
    if (walk == kQueryMatchesNothing) return nullptr;
    if (walk == kQueryWalkTree)
        return SearchTree(space, box, notMe ? self : nullptr, target, kOddTargetLine, list, test);
    return SearchLists(self, target, record, space, notMe, list, test);
}

// Indexes the instance in the tree of its space: its box computed first when
// dirty. Nothing for one already indexed or excluded.
void IndexInstance(CInstance* instance, uint32_t exclusion) {
    if ((instance->m_flags & exclusion) != 0) return;
    const CollisionRect old{instance->bbox_left, instance->bbox_top, instance->bbox_right,
                            instance->bbox_bottom};
    if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, false);
    GetCollisionTrees().UpdateInstance(instance, old);
}

// The instance's collision sprite (its mask, else its sprite) exists.
bool HasCollisionSprite(const CInstance* instance) {
    const int32_t index = instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index;
    return LookupSprite(index) != nullptr;
}

// The place search behind the place tests: the instances of the target
// (solidOnly: the solid ones) in self's collision space that self would meet
// at (px, py). Tree walks only when useTree and trees exist.
CInstance* PlaceSearch(CInstance* self, float px, float py, int32_t target, const CObjectResource* record,
                       bool useTree, bool solidOnly, CDS_List* list) {
    const int32_t space = self->GetCollisionSpace();
    if (useTree) {
        ICollisionTrees& trees = GetCollisionTrees();
        trees.FlushPending();
        if (self->IsBBoxDirty()) Compute_BoundingBox(self, true);
    }
    PlaceTrial trial(self, px, py);
    auto meets = [self, solidOnly](CInstance* candidate) {
        if (solidOnly && (candidate->m_flags & INSTANCE_FLAG_SOLID) == 0) return false;
        return Collision_Instance(candidate, self, true);
    };
    if (useTree) return SearchTree(space, trial.Box(), self, target, kOddPlaceTargetLine, list, meets);
    return SearchLists(self, target, record, space, true, list, meets);
}

// Nearest (sign 1) or furthest (sign -1): the first candidate with the best
// squared distance.
CInstance* FindByDistance(float x, float y, int32_t target, double sign) {
    if (Run_Room == nullptr || target >= kFirstInstanceId) return nullptr;
    CInstance* best = nullptr;
    double bestScore = 0.0;
    WalkTargetList(target, nullptr, [&](CInstance* candidate) {
        const double dx = static_cast<double>(candidate->x) - x;
        const double dy = static_cast<double>(candidate->y) - y;
        const double score = sign * (dx * dx + dy * dy);
        if (best == nullptr || score < bestScore) {
            best = candidate;
            bestScore = score;
        }
        return true;
    });
    return best;
}

} // namespace

PlaceTrial::PlaceTrial(CInstance* self, float px, float py)
    : m_self(self), m_x(self->x),
      m_y(self->y), m_box{self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom},
      m_boxWasClean(!self->IsBBoxDirty()) {
    self->SetPosition(px, py);
    if (!self->IsBBoxDirty()) return;
    // A place with no box raises; the destructor of a trial that was never
    // made does not run, so the instance is put back here.
    try {
        Compute_BoundingBox(self, false);
    } catch (...) {
        Restore();
        throw;
    }
}

PlaceTrial::~PlaceTrial() {
    Restore();
}

void PlaceTrial::Restore() {
    m_self->SetPosition(m_x, m_y);
    m_self->bbox_left = m_box.left;
    m_self->bbox_top = m_box.top;
    m_self->bbox_right = m_box.right;
    m_self->bbox_bottom = m_box.bottom;
    if (m_boxWasClean)
        m_self->m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    else
        m_self->MarkBBoxDirty();
}

RTreeRect PlaceTrial::Box() const {
    return SpanOf(m_self->bbox_left, m_self->bbox_top, m_self->bbox_right, m_self->bbox_bottom);
}

bool ReportNotSelf(const CInstance* instance) {
    if (IsInstanceObject(instance)) return false;
    RaiseRuntimeError("current self is not an instance");
    return true;
}

int32_t PrepareCollisionQuery(int32_t target, CObjectResource** record) {
    CObjectResource* object = target >= 0 && target < kFirstInstanceId ? FindObjectByIndex(target) : nullptr;
    *record = object;
    CollisionTreeSettings& settings = GetCollisionTreeSettings();
    if ((settings.m_rollbackRunning && object != nullptr && object->IsManaged()) ||
        target >= kFirstInstanceId)
        return kQueryWalkLists;
    if (target != kTargetAll && (object == nullptr || object->m_instances.m_count == 0))
        return kQueryMatchesNothing;
    ICollisionTrees& trees = GetCollisionTrees();
    if (Run_Room != nullptr) trees.EnsureTrees();
    // Without trees every query walks lists.
    if (trees.GetTree(0) == nullptr) return kQueryWalkLists;
    const uint32_t exclusion = settings.m_exclusionMask;
    constexpr uint32_t kIndexed =
        OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT | OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    if (target == kTargetAll) {
        if (settings.m_allInstancesCollide) return kQueryWalkTree;
        settings.m_allInstancesCollide = true;
        const int32_t objects = GetObjectCount();
        for (int32_t index = 0; index < objects; ++index) {
            CObjectResource* each = FindObjectByIndex(index);
            if (each == nullptr || (each->m_flags & kIndexed) != 0) continue;
            each->m_flags |= OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
            for (const CInstanceListNode* node = each->m_directInstances.m_pHead; node != nullptr;
                 node = node->m_pNext)
                if (node->m_pInstance != nullptr && HasCollisionSprite(node->m_pInstance))
                    IndexInstance(node->m_pInstance, exclusion);
        }
        return kQueryWalkTree;
    }
    const int32_t count = object->m_instances.m_count;
    if (count < trees.RootLevel(0) || count < trees.RootLevel(1)) return kQueryWalkLists;
    if ((object->m_flags & kIndexed) != 0 || settings.m_allInstancesCollide) return kQueryWalkTree;
    object->MarkCollisionTarget();
    for (const CInstanceListNode* node = object->m_instances.m_pHead; node != nullptr; node = node->m_pNext)
        if (node->m_pInstance != nullptr) IndexInstance(node->m_pInstance, exclusion);
    return kQueryWalkTree;
}

CInstance* FindInstanceAtPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notMe,
                               CDS_List* list) {
    if (notMe && self != nullptr && target >= kFirstInstanceId && IdOf(self) == target) return nullptr;
    return SearchLists(self, target, nullptr, -1, notMe, list,
                       [=](CInstance* candidate) { return candidate->CollidePoint(x, y, precise); });
}

CInstance* FindInstanceInEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notMe, CDS_List* list) {
    if (notMe && self != nullptr && target >= kFirstInstanceId && IdOf(self) == target) return nullptr;
    return SearchLists(self, target, nullptr, -1, notMe, list, [=](CInstance* candidate) {
        return candidate->CollideEllipse(x1, y1, x2, y2, precise);
    });
}

CInstance* FindInstanceOnLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t space,
                              int32_t target, bool precise, bool notMe, CDS_List* list) {
    return SearchSpace(self, SpanOf(x1, y1, x2, y2), space, target, notMe, list,
                       [=](CInstance* candidate) { return candidate->CollideLine(x1, y1, x2, y2, precise); });
}

CInstance* FindInstanceInRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t space,
                                   int32_t target, bool precise, bool notMe, CDS_List* list) {
    return SearchSpace(self, SpanOf(x1, y1, x2, y2), space, target, notMe, list, [=](CInstance* candidate) {
        return candidate->CollideRectangle(x1, y1, x2, y2, precise);
    });
}

CInstance* FindInstanceAtPosition(float x, float y, int32_t space, int32_t target, CDS_List* list) {
    return SearchLists(nullptr, target, nullptr, space, false, list,
                       [=](CInstance* candidate) { return candidate->CollidePoint(x, y, true); });
}

bool AnyInstanceAtPosition(float x, float y, int32_t space, int32_t target) {
    return FindInstanceAtPosition(x, y, space, target, nullptr) != nullptr;
}

CInstance* FindNearestInstance(float x, float y, int32_t target) {
    return FindByDistance(x, y, target, 1.0);
}

CInstance* FindFurthestInstance(float x, float y, int32_t target) {
    return FindByDistance(x, y, target, -1.0);
}

int32_t CountInstances(int32_t target) {
    if (Run_Room == nullptr) return 0;
    int32_t count = 0;
    if (target == kTargetAll || target >= kFirstInstanceId) {
        WalkTargetList(target, nullptr, [&count](CInstance*) {
            ++count;
            return true;
        });
        return count;
    }
    const CObjectResource* object = target >= 0 ? FindObjectByIndex(target) : nullptr;
    if (object == nullptr) return 0;
    WalkTargetList(target, object, [&count](CInstance* instance) {
        if ((instance->m_flags & INSTANCE_FLAG_OBJECT_CHANGED) == 0) ++count;
        return true;
    });
    auto countMatching = [&count, target](const CInstanceArray& array, uint32_t required) {
        for (int32_t i = 0; i < array.m_count; ++i) {
            CInstance* instance = array.m_pItems[i];
            if (instance != nullptr && (instance->m_flags & required) == required && instance->IsAlive() &&
                AsInstanceCore(instance)->MatchesObject(target))
                ++count;
        }
    };
    countMatching(PendingInstanceArray, 0);
    countMatching(ActivationChangeArray, INSTANCE_FLAG_IN_DEACTIVATED_LIST);
    return count;
}

CInstance* CInstance::PlaceInstance(float px, float py, int32_t target, CDS_List* list) {
    if (Run_Room == nullptr) return nullptr;
    if (ReportNotSelf(this)) return nullptr;
    CObjectResource* record = nullptr;
    const int32_t walk = PrepareCollisionQuery(target, &record);
    if (walk == kQueryMatchesNothing) return nullptr;
    return PlaceSearch(this, px, py, target, record, walk == kQueryWalkTree, false, list);
}

bool CInstance::PlaceMeeting(int32_t target, float px, float py) {
    if (ReportNotSelf(this)) return false;
    return PlaceInstance(px, py, target, nullptr) != nullptr;
}

bool CInstance::PlaceEmpty(float px, float py, int32_t target) {
    if (ReportNotSelf(this)) return true;
    return PlaceInstance(px, py, target, nullptr) == nullptr;
}

bool CInstance::PlaceFree(float px, float py) {
    if (ReportNotSelf(this)) return true;
    if (Run_Room == nullptr) return true;
    // Solid instances are always indexed, so no preparation is needed; a
    // rollback game keeps managed ones out of the trees.
    ICollisionTrees& trees = GetCollisionTrees();
    trees.EnsureTrees();
    const bool useTree = !GetCollisionTreeSettings().m_rollbackRunning && trees.GetTree(0) != nullptr;
    return PlaceSearch(this, px, py, kTargetAll, nullptr, useTree, true, nullptr) == nullptr;
}
