// The null back end of the particle services (Particles.h): there is no
// system to update, move, draw or make. Main thread only.
#pragma once

#include "Room/Particles.h"

class NullParticleServices : public IParticleServices {
public:
    void UpdateAll() override {}
    void UpdateDepth(int32_t /*system*/) override {}
    bool GetSystemPlacement(int32_t /*system*/, float* /*x*/, float* /*y*/, float* /*angle*/,
                            bool* /*automaticDraw*/) override {
        return false;
    }
    void SetSystemTransform(int32_t /*system*/, const float* /*matrix*/) override {}
    void DrawSystem(int32_t /*system*/, uint32_t /*colour*/, float /*alpha*/) override {}
    void EndRoom() override {}
    void StartRoom() override {}
    int32_t CreateLayerSystem(int32_t /*asset*/, int32_t /*layerId*/, int32_t /*elementId*/) override {
        return -1;
    }
};

// The null back end (what GetParticleServices gives while none is installed).
IParticleServices& GetNullParticleServices();
