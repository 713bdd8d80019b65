// The particle engine as the step and the layer drawing reach it: the back
// end of IParticleServices (Particles.h) that the start-up installs.
// Main thread only.
#pragma once

#include "Files/Particles/Particles.h"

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
    void EndRoom() override;
    void StartRoom() override;

private:
    int64_t (*m_frameDelta)();
};
