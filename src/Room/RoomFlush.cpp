/*
 * Applies each queue of deferred changes before emptying it, so a call with nothing queued only
 * runs the audio sub-tick.
 */
#include "Room/RoomFlush.h"

#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Room/Particles.h"
#include "Sound/AudioServices.h"

void UpdateActiveLists() {
    IRoomServices& room = GetRoomServices();
    // Without a running room the activation changes wait for one.
    if (ActivationChangeArray.m_count != 0 && room.ApplyActivationChanges())
        ActivationChangeArray.m_count = 0;
    // Count and items are read again on each pass, so an entry appended meanwhile is still
    // handled.
    for (int32_t i = 0; i < PendingInstanceArray.m_count; ++i)
        PendingInstanceArray.m_pItems[i]->RelinkObjectLists();
    PendingInstanceArray.m_count = 0;
    for (int32_t i = 0; i < DepthChangeArray.m_count; ++i)
        room.ApplyInstanceLayerChange(DepthChangeArray.m_pItems[i]);
    DepthChangeArray.m_count = 0;
    std::vector<int32_t>& systems = ParticleDepthChanges();
    // Unlike the index loops above, this holds iterators, so the list must not grow during
    // UpdateDepth.
    for (const int32_t system : systems)
        GetParticleServices().UpdateDepth(system);
    systems.clear();
    GetAudioServices().SubTick();
}
