// Room start and room end. A room is entered either anew (a room record made
// from the room resource of its index, with the instances of its creation
// list) or, for a persistent room kept in its live slot, as it was left.
// Persistent instances of the room that ends travel in the carry list with
// the name of their layer, and join the next room in carry-list order; an
// instance of a kept room with the same id takes the carried state instead.
//
// The carry list is empty outside the stretch from a room's end to the next
// room's start (and at game end, until a restart or shutdown frees it).
#include "Room/RoomStart.h"
#include "Graphics/LayerEffects.h"
#include "Room/Particles.h"

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Entries.h"
#include "Core/GC.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Input/InputState.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Room/CameraManager.h"
#include "Room/LayerMain.h"
#include "Room/RoomDraw.h"
#include "Room/RoomFlush.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

#include <vector>

// The persistent instances carried into the next room and their layer
// names: both arrays empty (their run-state row frees them again at the
// process entry).
PersistentCarryList g_PersistentCarryList;

namespace {

// Flags a carried instance loses when it joins a room: its collision space
// and its layer membership come from the new room.
constexpr uint32_t kCarriedClearedFlags =
    INSTANCE_FLAG_COLLISION_SPACE_2 | INSTANCE_FLAG_COLLISION_SPACE_1 | INSTANCE_FLAG_ON_LAYER;

PersistentCarryList& Carried() {
    return g_PersistentCarryList;
}
// The index of the live slot of the running room; -1 for none.
int32_t g_currentIndex = -1;

// The changes game code made during a stage take effect (the phase flush on
// the running room), then the destroyed instances go.
void FlushAndRemove(CRoom* room, bool includeNextFrame) {
    UpdateActiveLists();
    room->RemoveDestroyedInstances(includeNextFrame);
}

void RunCode(CInstance* instance, CCode* code) {
    if (code == nullptr) return;
    RValueHolder result;
    ExecuteCodeOrReport(instance, instance, code, &result, 0);
}

// The room's creation code runs with a fresh plain struct as self and
// other, in the room creation code's event context.
void RunRoomCreationCode(CCode* code) {
    RValueHolder holder;
    CreateObjectValue(&holder);
    VVObjectBase* self = holder.pObject;
    GCRootScope protect(self);
    const int32_t type = CurrentEventType;
    const int32_t subtype = CurrentEventSubtype;
    const int32_t object = CurrentEventObject;
    CurrentEventType = kEventTypeRoomCreationCode;
    CurrentEventSubtype = -1;
    CurrentEventObject = -1;
    struct Restore {
        int32_t type, subtype, object;
        ~Restore() {
            CurrentEventType = type;
            CurrentEventSubtype = subtype;
            CurrentEventObject = object;
        }
    } restore{type, subtype, object};
    RValueHolder result;
    ExecuteCodeOrReport(AsInstance(self), AsInstance(self), code, &result, 0);
}

// A carried instance no room takes goes to the collector. It is in no
// object list (detaching left them), so it forgets its object.
void ReleaseCarried(CInstance* instance) {
    instance->m_pObject = nullptr;
    RemoveFromRootContainer(instance);
}

// The id of the room's layer of that name (any case), made at the depth
// when the room has none.
int32_t FindOrMakeLayer(CRoom* room, const char* name, float depth) {
    CLayer* layer = room->FindLayerByName(name);
    if (layer == nullptr) layer = room->CreateLayer(DoubleToInt32Truncate(depth), name);
    return layer != nullptr ? layer->id : -1;
}

// The instance goes on the layer of the id (-1 or a lost layer: the layer
// of its depth).
void PutOnLayer(CRoom* room, CInstance* instance, int32_t layerId) {
    instance->m_layerId = layerId;
    room->PlaceInstanceOnLayer(instance);
}

// A kept room takes its instances back: object lists, physics bodies, ids
// and collision data.
void ResumeKeptRoom(CRoom* room) {
    for (CInstance* instance = room->firstActive; instance != nullptr; instance = instance->m_pNextActive) {
        if (instance->m_pObject != nullptr) instance->m_pObject->AddInstance(instance);
        instance->RebuildPhysicsAtRoomStart();
        instance->RegisterId();
        instance->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        instance->MarkCollisionStale();
    }
    for (CInstance* instance = room->firstDeactivated; instance != nullptr;
         instance = instance->m_pNextActive) {
        instance->RebuildPhysicsAtRoomStart();
        instance->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    }
}

// The carried instance joins the room, or gives its state to the room's
// instance of the same id.
void JoinRoom(CRoom* room, int32_t n) {
    PersistentCarryList& list = Carried();
    CInstance* carried = list.instances[static_cast<uint64_t>(n)];
    const char* layerName = list.layerNames[static_cast<uint64_t>(n)];
    const int32_t layerId = layerName != nullptr ? FindOrMakeLayer(room, layerName, carried->depth) : -1;
    CInstance* existing = FindInstanceById(carried->m_id);
    if (existing != nullptr && existing != carried &&
        (room->InActiveList(existing) || room->InDeactivatedList(existing))) {
        existing->depth = carried->depth;
        room->RemoveInstanceFromLayer(existing);
        // The copy takes the carried flags; the mark of the list that holds
        // the instance stays its own.
        const uint32_t listMark = existing->m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST;
        existing->CopyFrom(carried, true);
        existing->m_flags = (existing->m_flags & ~INSTANCE_FLAG_IN_DEACTIVATED_LIST) | listMark;
        existing->RebuildPhysicsAtRoomStart();
        existing->m_flags = (existing->m_flags & ~kCarriedClearedFlags) | INSTANCE_FLAG_CARRIED_INTO_ROOM;
        PutOnLayer(room, existing, layerId);
        existing->m_flags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        // Nothing refers to the carried copy any more: the collector may
        // free it.
        ReleaseCarried(carried);
        list.instances[static_cast<uint64_t>(n)] = nullptr;
        return;
    }
    if (carried->m_pObject != nullptr) carried->m_pObject->AddInstance(carried);
    carried->MarkBBoxDirty();
    carried->RefreshCollisionMembership();
    // An element the room data made for this id on another layer goes.
    if (CLayerInstanceElement* stale = room->FindInstanceElement(carried->m_id))
        if (stale->layer != nullptr && stale->layer->id != layerId)
            room->RemoveElement(stale->id, true, false);
    carried->RebuildPhysicsAtRoomStart();
    room->PrependActive(carried);
    carried->RegisterId();
    carried->m_flags &= ~kCarriedClearedFlags;
    PutOnLayer(room, carried, layerId);
    carried->m_flags =
        (carried->m_flags & ~INSTANCE_FLAG_IN_COLLISION_TREE) | INSTANCE_FLAG_CARRIED_INTO_ROOM;
    Room_MarkCollisionTarget(carried->m_pObject);
    list.instances[static_cast<uint64_t>(n)] = nullptr;
}

// Pre-Create, pre-create code, Create and creation code for each instance
// the room made from its creation list; carried instances that took an
// entry's place only lose their carried mark.
void SendCreationEvents(CRoom* room) {
    const std::vector<int32_t> ids = room->createdIds;
    for (const int32_t id : ids) {
        CInstance* instance = FindInstanceById(id);
        if (instance == nullptr) continue;
        if ((instance->m_flags & INSTANCE_FLAG_CARRIED_INTO_ROOM) != 0) {
            instance->m_flags &= ~INSTANCE_FLAG_CARRIED_INTO_ROOM;
            continue;
        }
        if ((instance->m_flags & (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING)) != 0) continue;
        PerformEventOn(instance, instance, kEventTypePreCreate, 0);
        RunCode(instance, instance->m_pPreCreateCode);
        instance->m_flags |= INSTANCE_FLAG_CREATED;
        PerformEventOn(instance, instance, kEventTypeCreate, 0);
        RunCode(instance, instance->m_pCreationCode);
    }
    room->createdIds.clear();
    room->createdIds.shrink_to_fit();
}

} // namespace

void BeginRoom(int32_t index, bool first) {
    RoomChangeRequest = kRoomChangeNone;
    if (first) ClearInputState();
    g_currentIndex = index;
    CRoom* room = GetLiveRoom(index);
    const bool made = room == nullptr;
    // An index with neither a kept room nor a room resource starts nothing:
    // the game goes on without a room.
    if (made && GetRoomByIndex(index) == nullptr) {
        g_currentIndex = -1;
        Run_Room = nullptr;
        return;
    }
    if (made) {
        room = new CRoom();
        SetLiveRoom(index, room);
        Run_Room = room;
        room->AssignFrom(GetRoomByIndex(index), false, true);
    } else {
        Run_Room = room;
        ResumeKeptRoom(room);
    }
    GetCollisionTrees().Rebuild(true);
    ResizeApplicationSurfaceForRoom();
    GetCameraManager().BeginRoom();

    PersistentCarryList& carried = Carried();
    for (int32_t n = 0; n < carried.count; ++n)
        if (carried.instances[static_cast<uint64_t>(n)] != nullptr) JoinRoom(room, n);
    carried.Free();

    room->PrepareLayersAtStart();
    GetParticleServices().StartRoom();
    if (made) SendCreationEvents(room);
    FlushAndRemove(room, false);

    if (first) {
        PerformEventAll(kEventTypeOther, kEventSubtypeGameStart);
        FlushAndRemove(room, false);
    }
    if (made && room->creationCode != nullptr) RunRoomCreationCode(room->creationCode);
    PerformEventAll(kEventTypeOther, kEventSubtypeRoomStart);
    GetLayerEffects().RoomStarted(room);
    FlushAndRemove(room, false);
}

void EndRoom(bool gameEnd) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // A persistent room keeps its view cameras; the others' go.
    CCameraManager& cameras = GetCameraManager();
    for (const CRoomView& view : room->views)
        if (CCamera* camera = cameras.FindCamera(view.cameraId)) camera->keep = room->persistent;
    cameras.EndRoom();
    FlushAndRemove(room, true);
    VirtualKey_DeleteAll();

    const int32_t request = RoomChangeRequest;
    RoomChangeRequest = kRoomChangeNone;
    GetLayerEffects().RoomEnding(room);
    PerformEventAll(kEventTypeOther, kEventSubtypeRoomEnd);
    FlushAndRemove(room, true);
    if (gameEnd) {
        PerformEventAll(kEventTypeOther, kEventSubtypeGameEnd);
        room->CleanUpPersistentInstances();
        FlushAndRemove(room, true);
    }
    RoomChangeRequest = request;

    room->ApplyActivationChanges();
    ActivationChangeArray.m_count = 0;
    GetParticleServices().EndRoom();

    PersistentCarryList& carried = Carried();
    carried.Reset();
    constexpr uint32_t kNotCarried =
        INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;
    for (CInstance* instance = room->firstActive; instance != nullptr; instance = instance->m_pNextActive) {
        instance->DestroyPhysicsBody();
        if ((instance->m_flags & INSTANCE_FLAG_PERSISTENT) == 0 || (instance->m_flags & kNotCarried) != 0)
            continue;
        // The layer goes by name; an automatically made layer is found again
        // by depth.
        const CLayer* layer = room->FindLayer(instance->m_layerId);
        const bool named = layer != nullptr && !layer->autoCreated && layer->name != nullptr;
        carried.Append(instance, named ? layer->name : nullptr);
    }
    if (room->persistent)
        for (int32_t n = 0; n < carried.count; ++n)
            room->DetachInstance(carried.instances[static_cast<uint64_t>(n)], true);
    FlushAndRemove(room, true);
    ActiveListDirty = true;
    DeactivatedListDirty = true;

    if (room->persistent) {
        constexpr uint32_t kStays = INSTANCE_FLAG_PERSISTENT | kNotCarried;
        for (CInstance* instance = room->firstActive; instance != nullptr;
             instance = instance->m_pNextActive) {
            if ((instance->m_flags & kStays) != 0) continue;
            if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
            instance->UnregisterId();
        }
        room->ReleaseLayerInstances();
        GetCollisionTrees().Reset();
    } else {
        room->ReleaseLayerInstances();
        room->Clear();
        if (GetLiveRoom(g_currentIndex) == room)
            SetLiveRoom(g_currentIndex, nullptr);
        else
            delete room;
    }
    Run_Room = nullptr;
    g_currentIndex = -1;
    ActivationChangeArray.m_count = 0;
}

void SwitchRoom(int32_t index) {
    if (!g_GameQuiet)
        DebugConsole->Output("Room switch from %s to %s\n", GetRoomName(g_currentIndex), GetRoomName(index));
    EndRoom(false);
    BeginRoom(index, false);
}

void PersistentCarryList::Reset() {
    layerNames.SetLength(0);
    instances.SetLength(kInitialCapacity);
    layerNames.SetLength(kInitialCapacity);
    for (uint64_t i = 0; i < kInitialCapacity; ++i)
        instances[i] = nullptr;
    count = 0;
}

void PersistentCarryList::Append(CInstance* instance, const char* layerName) {
    const uint64_t needed = static_cast<uint64_t>(count) + 1;
    if (needed > instances.GetLength()) {
        instances.SetLength(needed + kGrowth);
        layerNames.SetLength(needed + kGrowth);
    }
    instances[static_cast<uint64_t>(count)] = instance;
    layerNames[static_cast<uint64_t>(count)] = layerName != nullptr ? DuplicateString(layerName) : nullptr;
    count = static_cast<int32_t>(needed);
}

void PersistentCarryList::Free() {
    instances.Clear();
    layerNames.Clear();
    count = 0;
}

int32_t Room_CarriedCount() {
    return Carried().count;
}

CInstance* Room_CarriedInstance(int32_t n) {
    return n >= 0 && n < Room_CarriedCount() ? Carried().instances[static_cast<uint64_t>(n)] : nullptr;
}

const char* Room_CarriedLayerName(int32_t n) {
    return n >= 0 && n < Room_CarriedCount() ? Carried().layerNames[static_cast<uint64_t>(n)] : nullptr;
}

bool Room_IsCarriedId(int32_t id) {
    bool found = false;
    Room_ForEachCarried([&](CInstance* instance) { found = found || instance->m_id == id; });
    return found;
}

void Room_ForEachCarried(const std::function<void(CInstance*)>& routine) {
    const PersistentCarryList& carried = Carried();
    for (int32_t n = 0; n < carried.count; ++n)
        if (CInstance* instance = carried.instances[static_cast<uint64_t>(n)]) routine(instance);
}

int32_t Room_CurrentIndex() {
    return g_currentIndex;
}

void Room_SetCurrentIndex(int32_t index) {
    g_currentIndex = index;
}

int32_t ReleasePersistentCarryList() {
    PersistentCarryList& carried = Carried();
    int32_t released = 0;
    for (int32_t n = 0; n < carried.count; ++n) {
        CInstance* instance = carried.instances[static_cast<uint64_t>(n)];
        if (instance == nullptr) continue;
        if (released++ == 0) OutputConsole->Output("Doing Persistent Instances\n");
        ReleaseCarried(instance);
        carried.instances[static_cast<uint64_t>(n)] = nullptr;
    }
    if (released > 0) OutputConsole->Output("Done Persistent Instances\n");
    carried.layerNames.Clear();
    carried.count = 0;
    return released;
}

void FreePersistentCarryList() {
    PersistentCarryList& carried = Carried();
    for (int32_t n = 0; n < carried.count; ++n) {
        CInstance* instance = carried.instances[static_cast<uint64_t>(n)];
        if (instance == nullptr) continue;
        // An instance the collector tracks is freed by it once it leaves the
        // root container; any other is deleted here.
        if (AsObject(instance)->m_registryIndex >= 0)
            ReleaseCarried(instance);
        else
            delete instance;
    }
    carried.Free();
}

void Room_ResetTransitionState() {
    FreePersistentCarryList();
    Room_ResetRemovalState();
    g_currentIndex = -1;
}

// At the process entry the carry list is empty, with no storage.
const RunStateRow kRoomTransitionsRunState{"room transitions", [] { g_PersistentCarryList.Free(); },
                                           &Room_ResetTransitionState};
