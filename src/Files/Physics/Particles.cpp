/*
 * Collects the systems whose depth changed, each once and in order of first note; readers get the
 * list itself.
 */
#include "Files/Physics/Particles.h"

#include <algorithm>

namespace {

std::vector<int32_t> g_depthChanges;

} // namespace

void NoteParticleDepthChange(int32_t system) {
    if (std::find(g_depthChanges.begin(), g_depthChanges.end(), system) == g_depthChanges.end())
        g_depthChanges.push_back(system);
}

std::vector<int32_t>& ParticleDepthChanges() {
    return g_depthChanges;
}

void Particles_ResetState() {
    g_depthChanges.clear();
}
