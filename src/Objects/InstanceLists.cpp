// The activation lists, the region walks and the target destroys.
//
// What always holds: a list whose mark is clear holds exactly what a walk of
// the running room would put in it now, because every change of activation
// or existence raises both marks. An instance of the activation-change list
// still sits in the room list it is leaving, so while that list is not empty
// each walk also covers the other room list, filtering by the flags alone.
#include "Objects/InstanceLists.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/InstanceRemoval.h"
#include "Objects/ObjectClass.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomInstanceHost.h"
#include "Sprites/SpriteMain.h"

bool DeferredDestroySwitch = false;

namespace {

CInstanceArray g_activeList{};
CInstanceArray g_deactivatedList{};
ActivationRegion g_region;

constexpr uint32_t kAliveMask = INSTANCE_NOT_ALIVE_MASK;

// The room list from first on: each instance whose flags, among destroyed,
// deactivated and deferred, are exactly wanted, to the visitor and (when
// append) to the list.
void WalkRoomList(CInstance* first, uint32_t wanted, InstanceVisitor visitor, bool append,
                  CInstanceArray* list) {
    for (CInstance* instance = first; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags & kAliveMask) == wanted) {
            if (visitor != nullptr) visitor(instance);
            if (append) AppendInstance(list, instance);
        }
        instance = next;
    }
}

// The box test of the region walks: the box lies wholly outside the region.
bool BoxOutsideRegion(CInstance* instance) {
    if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, true);
    return instance->bbox_top > g_region.bottom || g_region.top > instance->bbox_bottom ||
           instance->bbox_left > g_region.right || g_region.left > instance->bbox_right;
}

bool IsGone(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_GONE_MASK) != 0;
}

void ActivateIfDeactivated(CInstance* instance) {
    if (instance != nullptr && !IsGone(instance) && (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0)
        instance->Activate();
}

} // namespace

const CInstanceArray& GetActiveInstanceList(InstanceVisitor visitor) {
    if (!ActiveListDirty && visitor == nullptr) return g_activeList;
    g_activeList.m_count = 0;
    ActiveListDirty = false;
    if (Run_Room == nullptr) return g_activeList;
    const bool append = visitor == nullptr;
    WalkRoomList(GetRoomInstanceHost().FirstActive(), 0, visitor, append, &g_activeList);
    if (ActivationChangeArray.m_count > 0)
        WalkRoomList(GetRoomInstanceHost().FirstDeactivated(), 0, visitor, append, &g_activeList);
    return g_activeList;
}

const CInstanceArray& GetDeactivatedInstanceList(InstanceVisitor visitor) {
    if (!DeactivatedListDirty && visitor == nullptr) return g_deactivatedList;
    g_deactivatedList.m_count = 0;
    DeactivatedListDirty = false;
    if (Run_Room == nullptr) return g_deactivatedList;
    if (ActivationChangeArray.m_count > 0)
        WalkRoomList(GetRoomInstanceHost().FirstActive(), INSTANCE_FLAG_DEACTIVATED, visitor, true,
                     &g_deactivatedList);
    WalkRoomList(GetRoomInstanceHost().FirstDeactivated(), INSTANCE_FLAG_DEACTIVATED, visitor, true,
                 &g_deactivatedList);
    return g_deactivatedList;
}

void SetActivationRegion(float left, float top, float width, float height, bool inside) {
    g_region = ActivationRegion{left, top, left + width, top + height, inside};
}

void ActivateIfInRegion(CInstance* instance) {
    bool outside;
    if (LookupSprite(instance->sprite_index) != nullptr || LookupSprite(instance->mask_index) != nullptr) {
        outside = BoxOutsideRegion(instance);
    } else {
        outside = instance->y > g_region.bottom || g_region.top > instance->y ||
                  instance->x > g_region.right || instance->x < g_region.left;
    }
    if (outside == g_region.inside) return;
    ActivateIfDeactivated(instance);
}

void DeactivateIfInRegion(CInstance* instance) {
    if (BoxOutsideRegion(instance) != g_region.inside) instance->Deactivate();
}

void ActivateRegion(float left, float top, float width, float height, bool inside) {
    SetActivationRegion(left, top, width, height, inside);
    GetDeactivatedInstanceList(&ActivateIfInRegion);
}

void DeactivateRegion(CInstance* self, float left, float top, float width, float height, bool inside,
                      bool notMe) {
    SetActivationRegion(left, top, width, height, inside);
    GetActiveInstanceList(&DeactivateIfInRegion);
    if (notMe && self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE) ActivateIfDeactivated(self);
}

void DestroyTargetInstances(CInstance* self, CInstance* other, int32_t target, bool runDestroyEvent,
                            bool noDefer) {
    CInstanceIterator iterator;
    for (iterator.Begin(target, self, other, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        // Self or other may be the global object or a struct: destroying one
        // is the "not an instance" error, and one is never marked destroyed.
        if (!IsInstanceObject(instance)) {
            if (runDestroyEvent) RaiseRuntimeError("not an instance");
            continue;
        }
        if (instance->m_pObject != nullptr && instance->m_pObject->IsManaged() && g_RollbackReadOnlyCount > 0)
            RaiseRuntimeError("Unable to destroy managed object during draw or destroy event and before the "
                              "rollback start event.");
        if ((instance->m_flags & (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED)) != 0) continue;
        if (!noDefer && (instance->m_flags & INSTANCE_FLAG_MANAGED) != 0 && DeferredDestroySwitch) {
            Room_DeferDestroy(instance, runDestroyEvent);
        } else if (runDestroyEvent) {
            instance->Destroy();
        } else {
            PerformEventOn(instance, instance, kEventTypeCleanUp, 0);
            Room_MarkDestroyed(instance);
        }
    }
}

void CallInstanceActivateObject(CInstance* self, CInstance* other, int32_t target) {
    if (target == kTargetSelf || target == kTargetOther) {
        CInstance* instance = target == kTargetSelf ? self : other;
        // The global object or a struct has nothing to activate.
        if (IsInstanceObject(instance) && !IsGone(instance)) instance->Activate();
        return;
    }
    if (target >= kFirstInstanceId) {
        ActivateIfDeactivated(FindInstanceById(target));
        return;
    }
    const CInstanceArray& list = GetDeactivatedInstanceList(nullptr);
    // Activation raises the marks but leaves the list as it is: it is read to
    // its end as it was taken.
    for (int32_t i = 0; i < list.m_count; ++i) {
        CInstance* instance = list.m_pItems[i];
        if (target == kTargetAll) {
            ActivateIfDeactivated(instance);
        } else if ((instance->m_flags & kAliveMask) == INSTANCE_FLAG_DEACTIVATED &&
                   instance->m_pObject != nullptr &&
                   (instance->object_index == target || instance->m_pObject->IsDescendantOf(target))) {
            instance->Activate();
        }
    }
}

void CallInstanceDestroy(CInstance* self, CInstance* other, int argc, const RValue* args) {
    const int32_t target = argc > 0 ? RValueToInt32(&args[0]) : kTargetSelf;
    const bool runDestroyEvent = argc > 1 ? RValueToBool(&args[1]) : true;
    DestroyTargetInstances(self, other, target, runDestroyEvent, false);
}

void InstanceLists_ResetState() {
    FreeInstanceArray(&g_activeList);
    FreeInstanceArray(&g_deactivatedList);
    g_region = ActivationRegion{};
    DeferredDestroySwitch = false;
    RaiseActivationChanged();
}

const RunStateRow kInstanceListsRunState{"instance lists", nullptr, &InstanceLists_ResetState};
