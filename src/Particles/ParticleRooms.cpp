/*
 * Keeps a particle system and its layer element linked both ways: the element holds the system's
 * slot and the system holds the element's id, with -1 for no element. A move between layers
 * removes the old element and adds a new one. SetDepth only stores and queues; ApplyDepth does the
 * move later. At room end ClearRoom leaves layer names by slot for StartRoom, which then gives an
 * element to live systems that have none.
 */
#include "Particles/ParticleRooms.h"

#include "Core/RunState.h"
#include "Particles/ParticleAssets.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleEngine.h"
#include "Room/LayerMain.h"
#include "Room/LayerRoom.h"
#include "Room/Particles.h"
#include "Room/RoomMain.h"

#include <string>
#include <vector>

namespace {

// Per system slot, the name of the layer it left at room end ("" for none).
std::vector<std::string> g_savedLayerNames;

// A new element bound to the system, added at the depth (a layer made when
// the room has none there).
void PlaceAtDepth(int32_t system, CParticleSystem& s, int32_t depth) {
    CRoom* room = Run_Room;
    // Without a room s.element is left as it was; a system still at -1 gets its element in
    // ParticleSystem_StartRoom.
    if (room == nullptr) return;
    auto* element = AllocElement<CLayerParticleSystemElement>();
    element->systemInstance = system;
    s.element = room->AddLayerElementAtDepth(depth, element, true, true);
}

void RemoveElement(CParticleSystem& s) {
    if (Run_Room != nullptr && s.element >= 0) Run_Room->RemoveElement(s.element, true, false);
    // Cleared even when there is no room, since StartRoom passes over a system whose id is 0 or
    // more.
    s.element = -1;
}

// A new element bound to the system on the layer of the current room; false
// (the element given back) when the layer refuses it.
bool PlaceOnLayer(int32_t system, CParticleSystem& s, CLayer* layer) {
    auto* element = AllocElement<CLayerParticleSystemElement>();
    element->systemInstance = system;
    const int32_t id = Run_Room->AddLayerElement(layer, element, true);
    // s.element is written only on success, so after a refusal the caller can still place the
    // system by depth or destroy it.
    if (id < 0) {
        FreeLayerElementRecord(element);
        return false;
    }
    s.element = id;
    return true;
}

} // namespace

int32_t ParticleSystem_CreateInRoom(bool persistent) {
    const int32_t system = ParticleSystem_New(persistent);
    PlaceAtDepth(system, *ParticleSystem_Get(system), 0);
    return system;
}

int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent) {
    if (layerId == -1) return ParticleSystem_CreateInRoom(persistent);
    CRoom* target = GetLayerTargetRoom();
    CLayer* layer = target != nullptr ? target->FindLayer(layerId) : nullptr;
    if (layer == nullptr) return -1;
    // PlaceOnLayer adds to Run_Room without a null check; past this line Run_Room is the target,
    // which is known not to be null.
    if (target != Run_Room) return ParticleSystem_CreateInRoom(persistent);
    const int32_t system = ParticleSystem_New(persistent);
    CParticleSystem& s = *ParticleSystem_Get(system);
    if (!PlaceOnLayer(system, s, layer)) {
        ParticleSystem_Destroy(system);
        return -1;
    }
    // Written directly, not through SetDepth, whose queued move would take the element off this
    // layer and place it again by depth alone.
    s.depth = static_cast<float>(layer->depth);
    return system;
}

void ParticleSystem_SetLayer(int32_t system, int32_t layerId) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // Removed before the target is looked up, so without a target room the system keeps its depth
    // but has no element.
    RemoveElement(*s);
    CRoom* target = GetLayerTargetRoom();
    if (target == nullptr) return;
    CLayer* layer = target->FindLayer(layerId);
    if (layer != nullptr && target == Run_Room && PlaceOnLayer(system, *s, layer)) {
        s->depth = static_cast<float>(layer->depth);
        return;
    }
    // The cast drops the fraction for the layer only: a depth of 12.7 asks for 12 and -0.5 for 0,
    // while s->depth keeps its value.
    PlaceAtDepth(system, *s, static_cast<int32_t>(s->depth));
}

int32_t ParticleSystem_GetLayer(int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || Run_Room == nullptr || s->element < 0) return -1;
    CLayer* layer = nullptr;
    if (Run_Room->FindElement(s->element, &layer) == nullptr || layer == nullptr) return -1;
    return layer->id;
}

void ParticleSystem_SetDepth(int32_t system, float depth) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    s->depth = depth;
    // Until the queued move runs, the element stays on its old layer and GetLayer still gives that
    // layer's id.
    NoteParticleDepthChange(system);
}

void ParticleSystem_ApplyDepth(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    RemoveElement(*s);
    PlaceAtDepth(system, *s, static_cast<int32_t>(s->depth));
}

void ParticleSystem_ClearAndRelocate(int32_t system) {
    ParticleSystem_Clear(system);
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || Run_Room == nullptr) return;
    CLayer* layer = nullptr;
    if (s->element >= 0 && Run_Room->FindElement(s->element, &layer) != nullptr && layer != nullptr &&
        layer->depth == 0)
        return;
    RemoveElement(*s);
    PlaceAtDepth(system, *s, 0);
}

void ParticleSystem_DestroyInRoom(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // The element's id is kept in the system's record, so it has to be used before the record is
    // destroyed.
    RemoveElement(*s);
    ParticleSystem_Destroy(system);
}

void ParticleSystem_ClearRoom() {
    CRoom* room = Run_Room;
    const int32_t slots = ParticleSystem_TableSize();
    g_savedLayerNames.assign(static_cast<size_t>(slots), std::string());
    for (int32_t i = 0; i < slots; ++i) {
        CParticleSystem* s = ParticleSystem_Get(i);
        if (s == nullptr) continue;
        CLayer* layer = nullptr;
        CLayerElement* element =
            room != nullptr && s->element >= 0 ? room->FindElement(s->element, &layer) : nullptr;
        if (s->destroyAtRoomEnd) {
            // The room's own element stays for a later visit, unbound.
            if (element != nullptr && layer != nullptr && !layer->autoCreated) {
                static_cast<CLayerParticleSystemElement*>(element)->systemInstance = -1;
                // With the id at -1, the RemoveElement inside DestroyInRoom does nothing and the
                // element stays in the room.
                s->element = -1;
            }
            ParticleSystem_DestroyInRoom(i);
            continue;
        }
        // An auto-created layer leaves no name, so its system comes back by depth.
        if (layer != nullptr && !layer->autoCreated && layer->name != nullptr)
            g_savedLayerNames[static_cast<size_t>(i)] = layer->name;
        RemoveElement(*s);
    }
}

void ParticleSystem_StartRoom() {
    CRoom* room = Run_Room;
    const int32_t slots = ParticleSystem_TableSize();
    // Systems made since room end may have grown the table; their slots get an empty name and so
    // go by depth.
    g_savedLayerNames.resize(static_cast<size_t>(slots));
    for (int32_t i = 0; i < slots && room != nullptr; ++i) {
        CParticleSystem* s = ParticleSystem_Get(i);
        if (s == nullptr || s->element >= 0) continue;
        const std::string& name = g_savedLayerNames[static_cast<size_t>(i)];
        if (!name.empty()) {
            // A room without a layer of that name gets one at the system's
            // depth, so the system keeps its layer's name from room to room.
            CLayer* layer = room->FindLayerByName(name.c_str());
            if (layer == nullptr) layer = room->CreateLayer(static_cast<int32_t>(s->depth), name.c_str());
            if (PlaceOnLayer(i, *s, layer)) continue;
        }
        PlaceAtDepth(i, *s, static_cast<int32_t>(s->depth));
    }
    g_savedLayerNames.clear();
    ParticleEffects_Clear();
}

void ParticleRooms_ResetState() {
    ParticleEngine_ResetState();
    ParticleEffects_ResetState();
    ParticleAssets_ResetState();
    g_savedLayerNames.clear();
}

const RunStateRow kParticleSystemsRunState{"particle systems and types", nullptr, &ParticleRooms_ResetState};
