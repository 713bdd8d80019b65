/*
 * Passes the calls of the step, the room changes and the layer drawing on to the particle engine
 * and the room functions, naming systems by slot number. The state the services hold is the frame
 * clock, read at the start of an update. The reference link and the counters take their numbers
 * from the engine's tables.
 */
#include "Particles/ParticleServices.h"

#include "Particles/ParticleAssets.h"
#include "Particles/ParticleEngine.h"
#include "Particles/ParticleRooms.h"

void ParticleEngineServices::UpdateAll() {
    // Set before the update so that this step uses it: 16667 microseconds give 0.016667 seconds.
    // Without a clock the step seconds stay as last set.
    if (m_frameDelta != nullptr)
        ParticleSystem_SetStepSeconds(static_cast<float>(static_cast<double>(m_frameDelta()) * 0.000001));
    ParticleSystem_UpdateAll();
}

void ParticleEngineServices::UpdateDepth(int32_t system) {
    ParticleSystem_ApplyDepth(system);
}

bool ParticleEngineServices::GetSystemPlacement(int32_t system, float* x, float* y, float* angle,
                                                bool* automaticDraw) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return false;
    *x = s->x;
    *y = s->y;
    *angle = s->angle;
    *automaticDraw = s->automaticDraw;
    return true;
}

void ParticleEngineServices::SetSystemTransform(int32_t system, const float* matrix) {
    ParticleSystem_SetTransform(system, matrix);
}

void ParticleEngineServices::DrawSystem(int32_t system, uint32_t colour, float alpha) {
    ParticleSystem_Draw(system, colour, alpha);
}

void ParticleEngineServices::EndRoom() {
    // ClearRoom looks elements up in Run_Room, so this has to run while the room being left is
    // still the current one.
    ParticleSystem_ClearRoom();
}

void ParticleEngineServices::StartRoom() {
    ParticleSystem_StartRoom();
}

int32_t ParticleEngineServices::CreateLayerSystem(int32_t asset, int32_t layerId, int32_t elementId) {
    return ParticleSystem_CreateFromAsset(asset, layerId, false, elementId);
}

namespace {

class ParticleReferenceServices final : public ReferenceServicesLink {
public:
    using ReferenceServicesLink::ReferenceServicesLink;

    int32_t ParticleSystemSlots() override { return ParticleSystem_TableSize(); }
    int32_t ParticleTypeSlots() override { return ParticleType_TableSize(); }
};

} // namespace

IReferenceServices& GetParticleReferenceServices(IReferenceServices& others) {
    // Never destroyed: values may still reach it while the process ends.
    static ParticleReferenceServices* const services = new ParticleReferenceServices(others);
    // The constructor runs on the first call only; a later call with other services relinks the
    // same object to them.
    services->SetNext(others);
    return *services;
}

int32_t ParticleSystem_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    return ParticleSystem_GetStats(highestIndex, slotCount);
}

int32_t ParticleType_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    return ParticleType_GetStats(highestIndex, slotCount);
}

int32_t ParticleEmitter_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    // Emitters report no slots: with 5 in use this returns 5, a highest index of -1 and 0 slots.
    // Either pointer may be null.
    if (highestIndex != nullptr) *highestIndex = -1;
    if (slotCount != nullptr) *slotCount = 0;
    return ParticleEmitter_CountInUse();
}
