// Private to the particle solver: the scratch of a step and what its files
// share. Nothing outside src/Libraries/ParticleSolver includes this.
#pragma once

#include "Libraries/ParticleSolver/ParticleSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace psolver {

// Group lattices are this part of a diameter apart: on a square lattice each
// particle then has four neighbours of weight 0.25, a weight of 1.
inline constexpr float kLatticeStride = 0.75f;
// Particles a chunk of a pass handles: small enough to spread 10,000
// particles over the workers, large enough that a chunk outweighs its
// hand-over.
inline constexpr int32_t kChunkSize = 512;
// The weight at which pressure starts (a square lattice of three quarters of
// a diameter, or a hexagonal packing at 0.83), and the most it counts.
inline constexpr float kMinWeight = 1.0f;
inline constexpr float kMaxWeight = 5.0f;
// Powder particles push each other apart only closer than this weight's
// distance (three quarters of a diameter).
inline constexpr float kPowderWeight = 0.25f;
// Any two particles closer than this weight's distance (0.6 of a diameter)
// are pushed apart whatever their weights, so that no two settle closer.
inline constexpr float kCoreWeight = 0.4f;
// The friction of powder grains on each other and on fixtures (about 31
// degrees).
inline constexpr float kPowderFriction = 0.6f;
// The most the contacts may change a particle's velocity in one iteration, as
// a part of a diameter per iteration.
inline constexpr float kMaxPushPart = 0.25f;
// The gap kept between a particle's centre and a fixture's surface, as a part
// of the radius.
inline constexpr float kSlopPart = 0.01f;
// Static pressure: relaxation sweeps per iteration and the relaxation that
// keeps it bounded.
inline constexpr int32_t kStaticPressureSweeps = 8;
inline constexpr float kStaticPressureRelaxation = 0.2f;
// The part of a link's wobble (an elastic triangle's corners' motion besides
// its own drift and turn, a spring's stretching speed) that each iteration
// damps: a jelly wobbles a few times and comes to rest.
inline constexpr float kLinkDamping = 0.4f;
// Impulse rounds over a rigid group's fixture contacts, and the part of a
// penetration a round pushes out.
inline constexpr int32_t kRigidContactRounds = 6;
inline constexpr float kRigidPushOut = 0.2f;

// What an iteration's passes read: its length, the gravity (scaled), the
// radius, diameter and mass of a particle, the gap kept from fixtures and the
// union of all particles' flags.
struct ParticleSystem::Params {
    float h = 0.0f, gx = 0.0f, gy = 0.0f;
    float radius = 0.0f, diameter = 0.0f, mass = 0.0f, slop = 0.0f;
    uint32_t allFlags = 0;
};

// A contact seen from particle i: the other particle j, the weight
// 1 - distance / diameter and the unit normal from i towards j.
struct ParticleSystem::Contact {
    int32_t j;
    float w, nx, ny;
};

// A fixture within a diameter of particle i: the fixture's index in the
// step's list, the weight 1 - distance / radius (0 .. 1), the unit normal out
// of the fixture towards the particle, the signed distance from the surface
// (negative inside) and the surface point nearest the particle.
struct ParticleSystem::BodyContact {
    int32_t fixture;
    float w, nx, ny, distance, px, py;
};

// A fixture with its polygon's outward edge normals.
struct PreparedFixture {
    Fixture f;
    float nx[8] = {}, ny[8] = {};
};

struct ParticleSystem::Work {
    // The neighbour grid: cells one diameter wide, hashed into buckets, each
    // bucket's particles in index order.
    std::vector<int32_t> cellX, cellY;
    std::vector<uint32_t> bucketOf;
    std::vector<int32_t> bucketStart;
    // A bucket's particle as its neighbours read it: side by side with the
    // others of its bucket, so that a search reads one run of memory.
    struct Item {
        int32_t cellX, cellY;
        float x, y;
        int32_t index;
    };
    std::vector<Item> bucketItems;
    uint32_t bucketMask = 0;

    // Contacts by chunk: particle i's are contacts[i / kChunkSize] from
    // contactBegin[i], contactCount[i] of them; the same for body contacts,
    // whose impulses on their fixtures (x, y) lie beside them.
    std::vector<std::vector<Contact>> contacts;
    std::vector<int32_t> contactBegin, contactCount;
    std::vector<std::vector<BodyContact>> bodyContacts;
    std::vector<std::vector<float>> bodyImpulses;
    std::vector<int32_t> bodyBegin, bodyCount;

    // Per particle: the weight and 1 / max(1, weight), the pressure it
    // exerts, velocity changes of a pass, positions pushed out of fixtures,
    // static pressure's next sweep.
    std::vector<float> weight, spread, excess, dvx, dvy, pushX, pushY, pressureNext;
    std::vector<Colour> colourNext;

    // The fixtures of the iteration and a coarse grid of them over the box of
    // the particles: cell c holds fixCellItems[fixCellStart[c] ..
    // fixCellStart[c + 1]).
    std::vector<Fixture> gathered;
    std::vector<PreparedFixture> fixtures;
    std::vector<int32_t> fixCellStart, fixCellItems;
    float gridX = 0.0f, gridY = 0.0f, cellsPerX = 0.0f, cellsPerY = 0.0f;
    int32_t cols = 1, rows = 1;

    // Per chunk: the box of its particles' finite positions.
    struct Box {
        float minX, minY, maxX, maxY;
        bool any;
    };
    std::vector<Box> boxes;

    // Scratch of the barrier pass and the rigid groups' contact impulses.
    std::vector<float> rigidImpulse;

    const Contact* ContactsOf(int32_t i) const {
        return contacts[static_cast<size_t>(i / kChunkSize)].data() + contactBegin[i];
    }
    const BodyContact* BodyContactsOf(int32_t i) const {
        return bodyContacts[static_cast<size_t>(i / kChunkSize)].data() + bodyBegin[i];
    }
    float* BodyImpulsesOf(int32_t i) {
        return bodyImpulses[static_cast<size_t>(i / kChunkSize)].data() + 2 * bodyBegin[i];
    }
};

// Cell coordinates stay within +-2^30 so that a cell's neighbours never
// overflow; a NaN lands on the low edge.
inline int32_t CellCoordinate(float v, float inverseCell) {
    constexpr float kLimit = 1073741824.0f;
    float c = std::floor(v * inverseCell);
    if (!(c > -kLimit)) c = -kLimit;
    if (!(c < kLimit)) c = kLimit;
    return static_cast<int32_t>(c);
}

// The bucket a cell of the neighbour grid hashes to, before the mask.
inline uint32_t CellHash(int32_t x, int32_t y) {
    return static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
}

// Runs f(chunk, begin, end) over the particles [0, n) in chunks of
// kChunkSize, through the runner when there is more than one chunk.
template <typename F>
void ForChunks(ITaskRunner* runner, int32_t n, F&& f) {
    const int32_t chunks = (n + kChunkSize - 1) / kChunkSize;
    if (chunks <= 0) return;
    if (chunks == 1 || runner == nullptr) {
        for (int32_t c = 0; c < chunks; ++c)
            f(c, c * kChunkSize, std::min(n, (c + 1) * kChunkSize));
        return;
    }
    struct Context {
        F* f;
        int32_t n;
    } context{&f, n};
    runner->Run(
        chunks,
        [](void* data, int32_t c) {
            auto* x = static_cast<Context*>(data);
            (*x->f)(c, c * kChunkSize, std::min(x->n, (c + 1) * kChunkSize));
        },
        &context);
}

// The fixture geometry (ParticleFixtures.cpp): the outward normals of a
// polygon, and the signed distance from a point to a fixture's surface with
// the outward normal and the nearest surface point.
void PrepareFixture(const Fixture& fixture, PreparedFixture* out);
void FixtureDistance(const PreparedFixture& fixture, float x, float y, float* distance, float* nx, float* ny,
                     float* px, float* py);

} // namespace psolver
