// Drawing a world's particles with a sprite frame through the batcher.
#pragma once

#include <cstdint>

class PhysicsParticles;

// The transform and colour of the ext form; without it each particle
// draws unscaled in its own colour.
struct ParticleDrawExt {
    float xscale, yscale, angle; // angle in radians
    uint32_t colour;
    float alpha;
};

// Draws particle k when its flags word is 0 or shares a bit with the mask
// and the category is 0 or the particle's, one quad each at its position
// (metres times toPixels), in index order. Nothing without a drawable
// frame.
void DrawPhysicsParticles(const PhysicsParticles& particles, float toPixels, uint32_t mask, int32_t category,
                          int32_t sprite, int32_t subimage, const ParticleDrawExt* ext);
