// Particle systems as the step and the layer drawing see them: the
// once-a-step update of every system, the move of a system whose depth
// changed onto the layer for its new depth, with the list of systems whose
// depth changed during the current phase (the phase flush empties it), and
// the drawing of a system that a layer element shows.
//
// This is the particle module's interface. The module implements
// IParticleServices; until it is installed (at start-up, Run/Backends)
// the null back end serves: there is no system to update, move or draw.
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

class IParticleServices {
public:
    virtual ~IParticleServices() = default;
    // One step of every particle system.
    virtual void UpdateAll() = 0;
    // Puts the system on the layer for its current depth.
    virtual void UpdateDepth(int32_t system) = 0;
    // A live system's position, angle (degrees) and automatic-draw flag;
    // false (nothing written) when the id names no live system.
    virtual bool GetSystemPlacement(int32_t system, float* x, float* y, float* angle,
                                    bool* automaticDraw) = 0;
    // The world matrix (16 floats) the system's particles are drawn with.
    virtual void SetSystemTransform(int32_t system, const float* matrix) = 0;
    // Draws the system's particles blended with the colour and alpha.
    virtual void DrawSystem(int32_t system, uint32_t colour, float alpha) = 0;
    // The room is ending (its layers still there): systems that are not
    // persistent go, persistent ones leave their layer element.
    virtual void EndRoom() = 0;
    // The new room's layers are ready: persistent systems get their element.
    virtual void StartRoom() = 0;
    // A system made from the particle system asset for a particle layer
    // element of the current room (on the layer of that id, not
    // persistent): its index, -1 when the asset does not exist.
    virtual int32_t CreateLayerSystem(int32_t asset, int32_t layerId, int32_t elementId) = 0;
};

// The installed back end; the null back end while none is installed.
IParticleServices& GetParticleServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetParticleServices(IParticleServices* services);

// The systems whose depth changed during the current phase, in the order
// the changes came (a system once).
void NoteParticleDepthChange(int32_t system);
std::vector<int32_t>& ParticleDepthChanges();

// The particles' part of the run state (Run/RunState.h): no depth change
// waits; the installed back end stays.
void Particles_ResetState();
extern const RunStateRow kParticleDepthChangesRunState;
