// The particles of a physics world, as the particle built-ins and drawing
// reach them (the physics area's interface): the particle solver's system
// (src/Libraries/ParticleSolver), stepped with the world and running its passes on the
// job manager's workers, with the group definition and shape that scripts
// build the next group from. Positions and velocities are in metres.
#pragma once

#include "Libraries/ParticleSolver/ParticleSolver.h"

using ParticleColour = psolver::Colour;
using ParticleShape = psolver::Shape;
using ParticleGroupDef = psolver::GroupDef;
using ParticleGroupInfo = psolver::GroupInfo;

class PhysicsParticles final : public psolver::ParticleSystem {
public:
    PhysicsParticles();

    // The group being built by script: the next group's definition and
    // shape, kept between groups.
    ParticleGroupDef pendingDef;
    ParticleShape pendingShape;
};
