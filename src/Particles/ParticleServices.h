// The particle engine as the step and the layer drawing reach it: the back
// end of IParticleServices (Particles.h) that the start-up installs.
// Main thread only.
#pragma once

#include "Events/References.h"
#include "Room/Particles.h"

#include <cstdint>

class ParticleEngineServices : public IParticleServices {
public:
    // frameDelta gives the step's frame delta in microseconds (the clock of
    // emitters timed in seconds).
    explicit ParticleEngineServices(int64_t (*frameDelta)()) : m_frameDelta(frameDelta) {}
    void UpdateAll() override;
    void UpdateDepth(int32_t system) override;
    bool GetSystemPlacement(int32_t system, float* x, float* y, float* angle, bool* automaticDraw) override;
    void SetSystemTransform(int32_t system, const float* matrix) override;
    void DrawSystem(int32_t system, uint32_t colour, float alpha) override;
    int32_t CreateLayerSystem(int32_t asset, int32_t layerId, int32_t elementId) override;
    void EndRoom() override;
    void StartRoom() override;

private:
    int64_t (*m_frameDelta)();
};

// The reference services answering the particle tables' slot counts from
// the engine and everything else from `others` (which must outlive it).
IReferenceServices& GetParticleReferenceServices(IReferenceServices& others);

// The resource report's counters of the particle tables (ResourceCounts.h).
int32_t ParticleSystem_CountTable(int32_t* highestIndex, int32_t* slotCount);
int32_t ParticleType_CountTable(int32_t* highestIndex, int32_t* slotCount);
int32_t ParticleEmitter_CountTable(int32_t* highestIndex, int32_t* slotCount);
