/*
 * Passes the step's, the rooms' and the drawing's particle calls on to the engine's ParticleSystem
 * functions, keeping nothing itself but the frame delta function.
 */
#include "Files/Particles/ParticleServices.h"

#include "Files/Particles/ParticleEngine.h"
#include "Files/Particles/ParticleRooms.h"

void ParticleEngineServices::UpdateAll() {
    // The step length is set before the update that uses it: 20000 microseconds become 0.02
    // seconds. Without a frame delta function the engine keeps the length it had.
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
    // The outputs stay unwritten here, so a caller must check the result first.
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
    ParticleSystem_ClearRoom();
}

void ParticleEngineServices::StartRoom() {
    ParticleSystem_StartRoom();
}
