/*
 * Keeps the list of particle systems waiting for a depth move and the slot that hands callers the
 * current particle back end; resetting the run state empties only the list.
 */
#include "Room/Particles.h"

#include "Platform/PluginSlot.h"
#include "Room/ParticlesNull.h"

#include <algorithm>

namespace {

std::vector<int32_t> g_depthChanges;

} // namespace

void NoteParticleDepthChange(int32_t system) {
    // The linear search keeps a repeated system at its first place: noting 5, 3, 5 leaves 5, 3.
    if (std::find(g_depthChanges.begin(), g_depthChanges.end(), system) == g_depthChanges.end())
        g_depthChanges.push_back(system);
}

// Gives the live list, not a copy; noting a new system while iterating over it can invalidate the
// iterators.
std::vector<int32_t>& ParticleDepthChanges() {
    return g_depthChanges;
}

void Particles_ResetState() {
    g_depthChanges.clear();
}

const RunStateRow kParticleDepthChangesRunState{"particle depth changes", nullptr, &Particles_ResetState};

IParticleServices& GetNullParticleServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullParticleServices* const backend = new NullParticleServices();
    return *backend;
}

namespace {

PluginSlot<IParticleServices, &GetNullParticleServices> g_particleServices;

} // namespace

IParticleServices& GetParticleServices() {
    return g_particleServices.Get();
}

void SetParticleServices(IParticleServices* services) {
    g_particleServices.Set(services);
}
