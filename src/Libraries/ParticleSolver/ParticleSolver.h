// The particle solver: liquid, powder and soft-body particles that act on
// each other and on the solid fixtures of a rigid-body world. A library of its
// own: it depends on nothing of the runner. Units are metres, seconds and
// radians; y may grow either way (gravity is a vector).
//
// Particles live in arrays indexed 0 .. Count() - 1 (one array per field).
// A group is the contiguous index range [first, last) made from a shape filled
// on a lattice; pairs (springs, barrier segments) and triads (elastic
// triangles) link the particles of a group. Deleting marks a particle with the
// zombie flag; marked particles leave at the start of the next step, which
// closes the gaps (later indices move down).
//
// A step (Step) runs its iterations; each one finds the contacts between
// particles from a grid of cells one diameter wide and the contacts with the
// fixtures the bodies interface reports, then changes velocities in passes
// (gravity, pressure, damping, the flags' and groups' passes, the speed cap,
// the fixture contacts) and moves the particles by them. The impulses the
// particles give the fixtures go back to their bodies. Passes that split by
// particle run through the task runner in chunks; each chunk writes only its
// own particles' results, so a step gives the same numbers whatever runs the
// chunks and in whatever order.
//
// Not thread-safe: one system is used by one thread at a time (the task
// runner's threads run inside a step only).
#pragma once

#include <cstdint>
#include <vector>

namespace psolver {

// Particle flag bits.
inline constexpr uint32_t kWaterParticle = 0;
inline constexpr uint32_t kZombieParticle = 1u << 1;
inline constexpr uint32_t kWallParticle = 1u << 2;
inline constexpr uint32_t kSpringParticle = 1u << 3;
inline constexpr uint32_t kElasticParticle = 1u << 4;
inline constexpr uint32_t kViscousParticle = 1u << 5;
inline constexpr uint32_t kPowderParticle = 1u << 6;
inline constexpr uint32_t kTensileParticle = 1u << 7;
inline constexpr uint32_t kColourMixingParticle = 1u << 8;
inline constexpr uint32_t kDestructionListenerParticle = 1u << 9;
inline constexpr uint32_t kBarrierParticle = 1u << 10;
inline constexpr uint32_t kStaticPressureParticle = 1u << 11;
inline constexpr uint32_t kReactiveParticle = 1u << 12;
inline constexpr uint32_t kRepulsiveParticle = 1u << 13;
inline constexpr uint32_t kFixtureContactListenerParticle = 1u << 14;
inline constexpr uint32_t kParticleContactListenerParticle = 1u << 15;
inline constexpr uint32_t kFixtureContactFilterParticle = 1u << 16;
inline constexpr uint32_t kParticleContactFilterParticle = 1u << 17;

// Group flag bits.
inline constexpr uint32_t kSolidGroup = 1u << 0;
inline constexpr uint32_t kRigidGroup = 1u << 1;
inline constexpr uint32_t kCanBeEmptyGroup = 1u << 2;

struct Colour {
    uint8_t r, g, b, a;
};

// A shape for groups and region deletes, in its own frame: a circle about
// the origin or a convex polygon of up to 8 points.
struct Shape {
    enum Kind : uint8_t { kNone, kCircle, kPolygon } kind = kNone;
    float radius = 0.0f;
    int32_t count = 0;
    float x[8] = {};
    float y[8] = {};
    static constexpr int32_t kMaxPoints = 8;
    void SetCircle(float r);
    void SetBox(float halfWidth, float halfHeight);
    void SetPolygon() { kind = kPolygon, count = 0; }
    // False when the shape is a polygon that is already full, or no polygon.
    bool AddPoint(float px, float py);
    // False for a polygon of fewer than 3 points or without area.
    bool Valid() const;
    bool Contains(float px, float py) const;
};

// What a group is made with: the flags of its particles and of itself, its
// transform (position and angle), its velocities (a turn about the position
// adds to each particle's linear velocity), colour and user data.
struct GroupDef {
    uint32_t particleFlags = 0;
    uint32_t groupFlags = 0;
    float x = 0.0f, y = 0.0f, angle = 0.0f;
    float vx = 0.0f, vy = 0.0f, angularVelocity = 0.0f;
    Colour colour{0, 0, 0, 0};
    float strength = 1.0f;
    intptr_t userData = 0;
};

// A group's summary: its range, mass and rotational inertia, centre of mass
// and velocities, transform and flags.
struct GroupInfo {
    int32_t first = 0, last = 0;
    float mass = 0.0f, inertia = 0.0f;
    float centreX = 0.0f, centreY = 0.0f, vx = 0.0f, vy = 0.0f, angularVelocity = 0.0f;
    float x = 0.0f, y = 0.0f, angle = 0.0f;
    uint32_t flags = 0;
};

// A solid fixture of the world as the particles meet it, in world
// coordinates: a circle (centre x[0], y[0] and radius), a convex polygon of
// count points (counter-clockwise or clockwise) or a segment (two points,
// met from both sides), with the motion and mass of its body. The box holds
// the shape; id is the bodies interface's own.
struct Fixture {
    enum Kind : uint8_t { kCircle, kPolygon, kSegment } kind = kPolygon;
    int32_t count = 0;
    float x[8] = {};
    float y[8] = {};
    float radius = 0.0f;
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    // The body's centre of mass, linear and angular velocity, and inverse
    // mass and rotational inertia (0 for a body nothing moves).
    float centreX = 0.0f, centreY = 0.0f, vx = 0.0f, vy = 0.0f, angularVelocity = 0.0f;
    float inverseMass = 0.0f, inverseInertia = 0.0f;
    int32_t id = 0;
};

// The solid world the particles collide with. Gather is called once per
// iteration on the stepping thread; ApplyImpulse at the end of each
// iteration, in a fixed order, for the impulses the particles gave.
class IBodies {
public:
    virtual ~IBodies() = default;
    // Appends the fixtures whose boxes overlap the box (a superset will do).
    virtual void Gather(float minX, float minY, float maxX, float maxY, std::vector<Fixture>* out) = 0;
    // Gives the fixture's body the impulse (kilogram metres per second) at
    // the point; a body that does not move ignores it.
    virtual void ApplyImpulse(int32_t id, float ix, float iy, float x, float y) = 0;
};

// Runs the chunks of a pass. The default runs them one after another on the
// calling thread; another runner may spread them over threads, returning
// once every chunk has run. Chunks never share what they write.
class ITaskRunner {
public:
    using Chunk = void (*)(void* context, int32_t chunk);
    virtual ~ITaskRunner() = default;
    virtual void Run(int32_t chunks, Chunk work, void* context) {
        for (int32_t c = 0; c < chunks; ++c)
            work(context, c);
    }
};

class ParticleSystem {
public:
    // The most particles a system holds, whatever its maximum count: memory
    // for callers' sizes stays bounded.
    static constexpr int32_t kMaxParticles = 1000000;
    static constexpr int32_t kMaxIterations = 64;

    ParticleSystem();
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // The new particle's index; -1 when the maximum count (or the hard
    // limit) is reached.
    int32_t Create(uint32_t flags, float x, float y, float vx, float vy, Colour colour, intptr_t userData);
    // Marks the particle for removal; false for an index that is no particle.
    bool Delete(int32_t index);
    // Marks every particle inside the shape placed at (x, y) turned by the
    // angle (radians); the number marked.
    int32_t DeleteInShape(const Shape& shape, float x, float y, float angle);
    bool SetFlags(int32_t index, uint32_t flags);
    // Every particle of the category (every particle for category 0); the
    // category is the low 32 bits of the user data.
    void SetFlagsByCategory(int32_t category, uint32_t flags);

    // A group of the shape filled on the definition's lattice (stride 0.75
    // of a diameter); its slot, or -1 when the shape is not valid or its
    // lattice would take the count past kMaxParticles. The first empty slot
    // is taken; when none is, the table grows to (length x 3 + 3) / 2 slots
    // (0, 1, 3, 6, ...) and the group takes the first new one. Spring and
    // barrier particles are paired with their lattice neighbours, elastic
    // ones joined in triangles of the lattice.
    int32_t CreateGroup(const GroupDef& def, const Shape& shape);
    // b joins a (b's particles move next to a's; b's id is gone).
    bool JoinGroups(int32_t a, int32_t b);
    // Marks the group's particles and forgets the group.
    bool DestroyGroup(int32_t group);
    bool GetGroupInfo(int32_t group, GroupInfo* info) const;
    bool SetGroupFlags(int32_t group, uint32_t flags);
    int32_t GroupSlots() const { return static_cast<int32_t>(m_groups.size()); }

    // Removes the marked particles, then runs the iterations over dt
    // (seconds) under the gravity (metres per second squared, times the
    // gravity scale), against the bodies' fixtures when bodies is not null.
    void Step(float dt, float gravityX, float gravityY, IBodies* bodies);

    // The runner of the chunked passes (null: the calling thread alone). It
    // must outlive the system or be replaced first.
    void SetTaskRunner(ITaskRunner* runner) { m_runner = runner; }

    int32_t Count() const { return static_cast<int32_t>(m_flags.size()); }
    const uint32_t* Flags() const { return m_flags.data(); }
    const float* X() const { return m_x.data(); }
    const float* Y() const { return m_y.data(); }
    const float* VX() const { return m_vx.data(); }
    const float* VY() const { return m_vy.data(); }
    const Colour* Colours() const { return m_colour.data(); }
    const intptr_t* UserData() const { return m_user.data(); }
    // The group slot of each particle; -1 for one made alone.
    const int32_t* GroupOf() const { return m_group.data(); }
    int32_t PairCount() const { return static_cast<int32_t>(m_pairs.size()); }
    // The contacts between particles the last iteration found, each pair
    // counted from both sides (0 before a step, or when the last one acted
    // with gravity alone).
    int64_t ContactCount() const { return m_contactCount; }
    int32_t TriadCount() const { return static_cast<int32_t>(m_triads.size()); }

    // A particle's mass: density times the area of a lattice cell.
    float ParticleMass() const;

    // Parameters, read at each step. A radius or density that is not a
    // positive finite number makes the step move the particles under gravity
    // alone; the iterations are taken within 1 .. kMaxIterations.
    int32_t maxCount = 0; // 0: no limit
    float radius = 1.0f;
    float density = 1.0f;
    float damping = 1.0f;
    float gravityScale = 1.0f;
    int32_t iterations = 1;

    // Strengths of the passes (dimensionless, per iteration).
    float pressureStrength = 0.2f;
    float viscousStrength = 0.25f;
    float tensileStrength = 0.2f;
    float powderStrength = 0.5f;
    float repulsiveStrength = 0.2f;
    float solidStrength = 0.2f;
    float springStrength = 0.25f;
    float elasticStrength = 0.25f;
    float staticPressureStrength = 0.2f;
    float colourMixingStrength = 0.5f;

    struct Pair {
        int32_t a, b;
        float rest;
        uint32_t flags; // spring, barrier
    };
    struct Triad {
        int32_t a, b, c;
        // Each corner's rest offset from the triangle's centre.
        float ox[3], oy[3];
    };
    struct Contact;
    struct BodyContact;
    struct Work;
    struct Params;

private:
    struct Group {
        int32_t first = 0, last = 0;
        bool live = false;
        uint32_t flags = 0;
        float x = 0.0f, y = 0.0f, angle = 0.0f;
        // A rigid group's body: its centre of mass and the place of its
        // transform's origin in its frame (known once rigidReady).
        bool rigidReady = false;
        float centreX = 0.0f, centreY = 0.0f, originX = 0.0f, originY = 0.0f;
    };
    void Append(uint32_t flags, float x, float y, float vx, float vy, Colour colour, intptr_t user,
                int32_t group);
    // Moves the particles [first, last) to start at index to (to <= first),
    // shifting those between up, with the groups' ranges, pairs and triads.
    void MoveRange(int32_t first, int32_t last, int32_t to);
    void RemoveZombies();
    // Calls visit(row, column, x, y) for each point of the group lattice
    // inside the shape, row by row; false (and no further calls) once the
    // points pass the limit.
    template <typename Visit>
    bool ForLattice(const Shape& shape, int64_t limit, Visit&& visit) const;
    // Pairs and triads of a new group's particles from their lattice places.
    void LinkLattice(int32_t first, const std::vector<int64_t>& places, uint32_t flags);
    // One iteration of length h, and its passes (ParticleStep.cpp,
    // ParticleGroups.cpp).
    void Iterate(Work& work, float h, float gx, float gy, IBodies* bodies);
    void FindContacts(Work& work, const Params& p);
    void FindBodyContacts(Work& work, const Params& p, IBodies* bodies);
    void BuildFixtureGrid(Work& work, float minX, float minY, float maxX, float maxY);
    static int32_t FixtureCellOf(const Work& work, float x, float y);
    void ComputePressures(Work& work, const Params& p);
    void SolveContacts(Work& work, const Params& p);
    void SolveSprings(const Params& p);
    void SolveElastic(const Params& p);
    void SolveBarriers(Work& work, const Params& p);
    void SolveColourMixing(Work& work);
    void SolveFixtureContacts(Work& work, const Params& p);
    void SolvePowderFriction(Work& work, const Params& p);
    void Integrate(Work& work, const Params& p);
    void SolveRigidGroups(Work& work, const Params& p);
    void ApplyBodyImpulses(Work& work, IBodies* bodies);
    bool InRigidGroup(int32_t i) const;
    // The places of a rigid group's particles in its frame.
    void PrepareRigid(Group& group);

    std::vector<uint32_t> m_flags;
    std::vector<float> m_x, m_y, m_vx, m_vy;
    std::vector<Colour> m_colour;
    std::vector<intptr_t> m_user;
    std::vector<int32_t> m_group;
    // A rigid group particle's place in its group's frame.
    std::vector<float> m_localX, m_localY;
    // The pressure that static pressure particles carry between steps.
    std::vector<float> m_staticPressure;
    std::vector<Group> m_groups;
    std::vector<Pair> m_pairs;
    std::vector<Triad> m_triads;
    std::vector<int32_t> m_remap; // scratch of RemoveZombies and MoveRange
    // Whether a flag was written with the zombie bit since the last step.
    bool m_zombies = false;
    int64_t m_contactCount = 0;
    ITaskRunner* m_runner = nullptr;
    // The scratch of a step, kept between steps.
    Work* m_work = nullptr;
};

} // namespace psolver
