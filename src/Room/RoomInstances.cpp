// A room's instances: how they enter it (creation, copies, the creation
// list), how it keeps them and how they leave it (deletion, the removal
// pass, teardown).
//
// The room keeps two doubly linked lists through the instances' room links
// (m_pNextActive, m_pPrevActive), each with first, last and count:
//   - every instance of the room is in exactly one of them;
//   - an instance in the deactivated list carries
//     INSTANCE_FLAG_IN_DEACTIVATED_LIST, set when it enters that list and
//     cleared when it leaves it; the deactivated flag itself may differ
//     until ApplyActivationChanges moves the instance;
//   - an instance in no list has both links null;
//   - an instance in a list names it (m_pRoomList, the address of the
//     list's first link), so membership is known without a walk;
//   - every instance of a room is in the instance-id table and in the
//     collector's root container, which keeps it alive; leaving the root
//     container hands it to the collector.
#include "Room/RoomInstances.h"
#include "Core/Entries.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomStart.h"

uint64_t g_RoomListVersion = 0;

namespace {

// Takes the instance out of one list; nothing when the list does not hold
// it.
bool UnlinkFromList(CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
    if (instance->m_pPrevActive == nullptr && first != instance) return false;
    CInstance* next = instance->m_pNextActive;
    CInstance* previous = instance->m_pPrevActive;
    if (previous != nullptr)
        previous->m_pNextActive = next;
    else
        first = next;
    if (next != nullptr)
        next->m_pPrevActive = previous;
    else
        last = previous;
    instance->m_pNextActive = nullptr;
    instance->m_pPrevActive = nullptr;
    instance->m_pRoomList = nullptr;
    --count;
    ++g_RoomListVersion;
    return true;
}

void LinkAtTail(CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
    instance->m_pNextActive = nullptr;
    instance->m_pPrevActive = last;
    instance->m_pRoomList = &first;
    if (last != nullptr)
        last->m_pNextActive = instance;
    else
        first = instance;
    last = instance;
    ++count;
    ++g_RoomListVersion;
}

// The list whose first link is given holds the instance: the instance names
// that list as its own, and its links still agree with the list's.
bool ListHolds(CInstance* const& first, const CInstance* instance) {
    if (instance->m_pRoomList != &first) return false;
    const CInstance* previous = instance->m_pPrevActive;
    return previous != nullptr ? previous->m_pNextActive == instance : first == instance;
}

void SendCleanUp(CInstance* instance) {
    PerformEventOn(instance, instance, kEventTypeCleanUp, 0);
}

} // namespace

void Room_MarkCollisionTarget(CObjectResource* object) {
    constexpr uint32_t kMarks =
        OBJECT_RESOURCE_FLAG_IN_COLLISION_EVENT | OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
    if (object == nullptr || (object->m_flags & kMarks) != 0) return;
    int32_t steps = GetObjectCount() + 1;
    for (int32_t parent = object->m_parentIndex; parent >= 0 && steps-- > 0;) {
        const CObjectResource* ancestor = FindObjectByIndex(parent);
        if (ancestor == nullptr || ancestor == object) return;
        if ((ancestor->m_flags & kMarks) != 0) {
            object->m_flags |= OBJECT_RESOURCE_FLAG_COLLISION_TARGET;
            return;
        }
        parent = ancestor->m_parentIndex;
    }
}

void Room_DestroyInstanceById(int32_t id) {
    CInstance* instance = FindInstanceById(id);
    if (instance == nullptr ||
        (instance->m_flags & (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_STARTED)) != 0)
        return;
    instance->Destroy();
}

// ---------------------------------------------------------------------------
// The two lists.

bool CRoom::InActiveList(const CInstance* instance) const {
    return ListHolds(firstActive, instance);
}

bool CRoom::InDeactivatedList(const CInstance* instance) const {
    return ListHolds(firstDeactivated, instance);
}

void CRoom::AppendActive(CInstance* instance) {
    LinkAtTail(firstActive, lastActive, activeCount, instance);
}

void CRoom::PrependActive(CInstance* instance) {
    instance->m_pPrevActive = nullptr;
    instance->m_pNextActive = firstActive;
    instance->m_pRoomList = &firstActive;
    if (firstActive != nullptr)
        firstActive->m_pPrevActive = instance;
    else
        lastActive = instance;
    firstActive = instance;
    ++activeCount;
    ++g_RoomListVersion;
}

void CRoom::AppendDeactivated(CInstance* instance) {
    LinkAtTail(firstDeactivated, lastDeactivated, deactivatedCount, instance);
}

bool CRoom::TakeOutOfLists(CInstance* instance) {
    if (InActiveList(instance)) return UnlinkFromList(firstActive, lastActive, activeCount, instance);
    if (InDeactivatedList(instance))
        return UnlinkFromList(firstDeactivated, lastDeactivated, deactivatedCount, instance);
    return false;
}

void CRoom::UnlinkInstance(CInstance* instance) {
    TakeOutOfLists(instance);
    RemoveFromRootContainer(instance);
}

// ---------------------------------------------------------------------------
// Creation.

namespace {

// Steps shared by every way an instance enters a room: the root container,
// the active list, the id table, the layer, the collision mark and the
// collision data.
void EnterRoom(CRoom* room, CInstance* instance, CLayer* layer, bool onLayer) {
    AddToRootContainer(instance);
    room->AppendActive(instance);
    instance->RegisterId();
    if (onLayer)
        room->AddInstanceToLayer(layer, instance);
    else
        room->PlaceInstanceOnLayer(instance);
    Room_MarkCollisionTarget(instance->m_pObject);
    instance->MarkCollisionStale();
}

CInstance* MakeInstance(float x, float y, int32_t objectIndex) {
    const int32_t id = NextInstanceId++;
    return new CInstance(x, y, id, objectIndex, true);
}

} // namespace

CInstance* CRoom::CreateInstance(float x, float y, int32_t objectIndex) {
    CInstance* instance = MakeInstance(x, y, objectIndex);
    instance->CreatePhysicsBody();
    EnterRoom(this, instance, nullptr, false);
    return instance;
}

CInstance* CRoom::CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex) {
    CInstance* instance = MakeInstance(x, y, objectIndex);
    instance->depth = static_cast<float>(depth);
    instance->CreatePhysicsBody();
    EnterRoom(this, instance, nullptr, false);
    return instance;
}

CInstance* CRoom::CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex) {
    if (layer == nullptr) return nullptr;
    CInstance* instance = MakeInstance(x, y, objectIndex);
    instance->depth = static_cast<float>(layer->depth);
    instance->CreatePhysicsBody();
    EnterRoom(this, instance, layer, true);
    return instance;
}

void CRoom::AddCopiedInstance(CInstance* instance) {
    EnterRoom(this, instance, nullptr, false);
}

// ---------------------------------------------------------------------------
// Leaving the room.

void CRoom::DeleteInstance(CInstance* instance, bool release, bool fromLayer, bool checkMembership) {
    if (release || fromLayer) RemoveInstanceFromLayer(instance);
    instance->UnregisterId();
    instance->Unlink();
    if (release) RemoveFromRootContainer(instance);
    const bool deactivated = (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0;
    if (checkMembership) {
        if (deactivated ? !InDeactivatedList(instance) : !InActiveList(instance)) return;
        if (deactivated)
            UnlinkFromList(firstDeactivated, lastDeactivated, deactivatedCount, instance);
        else
            UnlinkFromList(firstActive, lastActive, activeCount, instance);
        return;
    }
    // Whichever list holds it: an instance whose flag changed this phase has
    // not moved yet, and one left linked would outlive its memory.
    TakeOutOfLists(instance);
}

void CRoom::DetachInstance(CInstance* instance, bool fromLayer) {
    CObjectResource* object = instance->m_pObject;
    DeleteInstance(instance, false, fromLayer, true);
    instance->m_pObject = object;
}

namespace {

// What every deleted instance of a list goes through: its layer, the id
// table, the change arrays, collision structures and object lists, the root
// container, the list.
void DeleteListed(CRoom* room, CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
    room->RemoveInstanceFromLayer(instance);
    instance->UnregisterId();
    instance->Unlink();
    RemoveFromRootContainer(instance);
    UnlinkFromList(first, last, count, instance);
}

} // namespace

void CRoom::RemoveDestroyedInstances(bool includeNextFrame) {
    RoomRemovalState& state = Room_RemovalState();
    const int64_t cutOff = includeNextFrame ? state.currentGameFrame + 1 : state.confirmedGameFrame;
    for (CInstance* instance = firstActive; instance != nullptr && state.pendingDeferred > 0;) {
        CInstance* next = instance->m_pNextActive;
        const uint32_t flags = instance->m_flags;
        if ((flags & INSTANCE_FLAG_DESTROY_PENDING) != 0 && instance->m_deferredDestroyFrame < cutOff) {
            instance->m_flags &= ~(INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DESTROY_PENDING_RUNS_EVENT);
            --state.pendingDeferred;
            if ((flags & INSTANCE_FLAG_DESTROY_PENDING_RUNS_EVENT) != 0) {
                instance->Destroy();
            } else {
                SendCleanUp(instance);
                Room_MarkDestroyed(instance);
            }
        }
        instance = next;
    }

    const bool dropTrees = state.destroyedCount > kRoomTreeDropThreshold;
    if (dropTrees) GetCollisionTrees().Drop();
    for (const bool active : {true, false}) {
        CInstance*& first = active ? firstActive : firstDeactivated;
        CInstance*& last = active ? lastActive : lastDeactivated;
        int32_t& count = active ? activeCount : deactivatedCount;
        for (CInstance* instance = first; instance != nullptr && state.destroyedCount > 0;) {
            CInstance* next = instance->m_pNextActive;
            if ((instance->m_flags & INSTANCE_FLAG_DESTROYED) != 0) {
                DeleteListed(this, first, last, count, instance);
                --state.destroyedCount;
            }
            instance = next;
        }
    }
    if (dropTrees) GetCollisionTrees().Rebuild(false);
    state.destroyedCount = 0;
}

void CRoom::ApplyActivationChanges() {
    for (CInstance* instance = firstDeactivated; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) == 0) {
            UnlinkFromList(firstDeactivated, lastDeactivated, deactivatedCount, instance);
            AppendActive(instance);
            instance->m_flags &= ~INSTANCE_FLAG_IN_DEACTIVATED_LIST;
            if (instance->m_pObject != nullptr) instance->m_pObject->AddInstance(instance);
            UpdateInstanceElementList(instance);
        }
        instance = next;
    }
    // The instances just moved are at the tail with the flag clear, so one
    // walk of the active list serves.
    for (CInstance* instance = firstActive; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) {
            UnlinkFromList(firstActive, lastActive, activeCount, instance);
            AppendDeactivated(instance);
            if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
            instance->m_flags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
            UpdateInstanceElementList(instance);
        }
        instance = next;
    }
}

void CRoom::DeleteActiveInstances() {
    while (CInstance* instance = firstActive)
        DeleteListed(this, firstActive, lastActive, activeCount, instance);
}

void CRoom::DeleteDeactivatedInstances() {
    while (CInstance* instance = firstDeactivated)
        DeleteListed(this, firstDeactivated, lastDeactivated, deactivatedCount, instance);
}

void CRoom::DeleteManagedInstances() {
    for (CInstance* instance = firstActive; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags & INSTANCE_FLAG_MANAGED) != 0) {
            instance->m_flags &= ~INSTANCE_FLAG_PERSISTENT;
            DeleteInstance(instance, true, true, false);
        }
        instance = next;
    }
}

void CRoom::CleanUpPersistentInstances() {
    for (CInstance* instance = firstActive; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags & INSTANCE_FLAG_PERSISTENT) != 0) SendCleanUp(instance);
        instance = next;
    }
}

// ---------------------------------------------------------------------------
// Filling and tearing down.

namespace {

// An instance of the creation list, entered in the room without its
// creation events.
CInstance* CreateFromEntry(CRoom* room, const RoomInstanceEntry& entry) {
    CInstance* instance = new CInstance(static_cast<float>(entry.x), static_cast<float>(entry.y), entry.id,
                                        entry.objectIndex, true);
    instance->m_pCreationCode = GetCodeEntry(entry.creationCode);
    instance->m_pPreCreateCode = GetCodeEntry(entry.preCreateCode);
    instance->SetImageXScale(entry.scaleX);
    instance->SetImageYScale(entry.scaleY);
    instance->image_speed = entry.imageSpeed;
    instance->image_index = static_cast<float>(entry.imageIndex);
    instance->m_sequencePosition = instance->image_index;
    instance->m_sequencePreviousPosition = instance->image_index;
    instance->image_blend = entry.colour & 0xFFFFFFu;
    instance->UpdateDefaultTransformFlag();
    instance->image_alpha = static_cast<float>(entry.colour >> 24) / 255.0f;
    instance->UpdateDefaultTransformFlag();
    instance->SetImageAngle(entry.angle);
    instance->CreatePhysicsBody();
    // The layer the room data put the entry on; without one the room start
    // places the instance by its depth.
    if (const CLayerInstanceElement* element = room->FindInstanceElement(entry.id))
        if (element->layer != nullptr) room->AddInstanceToLayer(element->layer, instance);
    AddToRootContainer(instance);
    room->AppendActive(instance);
    instance->RegisterId();
    instance->MarkCollisionStale();
    return instance;
}

} // namespace

void CRoom::AssignFrom(CRoom* source, bool reset, bool createInstances) {
    if (reset) Reset();
    if (source == nullptr) return;

    CopyRecordFrom(source);
    CopyLayersFrom(source);

    if (createInstances && source->sourceEntry != nullptr && source->creationList != nullptr) {
        const RoomCreationList& list = *source->creationList;
        createdIds.clear();
        createdIds.reserve(list.entries.size());
        for (const RoomInstanceEntry* entry : list.entries) {
            if (entry == nullptr || entry->objectIndex < 0 || Room_IsCarriedId(entry->id)) continue;
            CreateFromEntry(this, *entry);
            createdIds.push_back(entry->id);
        }
    }

    for (const CInstance* live = source->firstActive; live != nullptr; live = live->m_pNextActive) {
        CInstance* copy = new CInstance(0.0f, 0.0f, live->m_id, -1, false);
        copy->CopyFrom(live, true);
        AddToRootContainer(copy);
        AppendActive(copy);
        copy->RegisterId();
    }
    for (const CInstance* kept = source->firstDeactivated; kept != nullptr; kept = kept->m_pNextActive) {
        CInstance* copy = new CInstance(0.0f, 0.0f, kept->m_id, -1, false);
        copy->CopyFrom(kept, false);
        copy->m_flags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
        AddToRootContainer(copy);
        AppendDeactivated(copy);
        copy->RegisterId();
    }
}

void CRoom::Clear() {
    CRoom* const previous = Run_Room;
    Run_Room = this;
    for (CInstance* instance = firstActive; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags &
             (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT)) == 0) {
            instance->m_flags |= INSTANCE_FLAG_DESTROY_STARTED;
            SendCleanUp(instance);
        }
        instance = next;
    }
    for (CInstance* instance = firstDeactivated; instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if ((instance->m_flags & (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_PERSISTENT)) == 0) {
            instance->m_flags |= INSTANCE_FLAG_DESTROY_STARTED;
            SendCleanUp(instance);
        }
        instance = next;
    }
    Room_ForEachCarried([this](CInstance* carried) { DetachInstance(carried, true); });
    if (ownsSourceEntry) {
        creationList.reset();
        sourceEntry = nullptr;
        ownEntry.clear();
    }
    Reset();
    ownsSourceEntry = false;
    Run_Room = previous;
}
