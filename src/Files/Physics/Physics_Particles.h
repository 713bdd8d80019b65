// The particles of a physics world: single particles and groups filled on a
// lattice, moved after each world step under gravity and damping and kept
// out of the world's fixtures. Positions and velocities are in metres.
//
// Storage is one array per field, indexed by particle; a group is the
// contiguous index range [first, last). Deleting marks a particle with the
// zombie flag; marked particles leave at the start of the next step, which
// closes the gaps (later indices move down). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// Something solid the particles may meet: a box (metres) that holds every
// point inside it, and the collider's own id for it.
struct ParticleObstacle {
    float minX, minY, maxX, maxY;
    int32_t id;
};

// What the particles collide with. Once per step the particles ask for the
// solid things whose boxes overlap the box of every point the step may
// test; each point is then tested only against those whose boxes hold it.
class IParticleCollider {
public:
    virtual ~IParticleCollider() = default;
    // Appends the solid things whose boxes overlap the box (a superset will
    // do). The ids stay valid until the next call.
    virtual void Gather(float minX, float minY, float maxX, float maxY,
                        std::vector<ParticleObstacle>* out) = 0;
    // Whether the point lies inside the thing of the id.
    virtual bool Inside(int32_t id, float x, float y) = 0;
};

struct ParticleColour {
    uint8_t r, g, b, a;
};

// A shape for groups and region deletes, in its own frame: a circle about
// the origin or a convex polygon of up to 8 points.
struct ParticleShape {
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

struct ParticleGroupDef {
    uint32_t particleFlags = 0;
    uint32_t groupFlags = 0;
    float x = 0.0f, y = 0.0f, angle = 0.0f;
    float vx = 0.0f, vy = 0.0f, angularVelocity = 0.0f;
    ParticleColour colour{0, 0, 0, 0};
    float strength = 1.0f;
    intptr_t userData = 0;
};

struct ParticleGroupInfo {
    int32_t first = 0, last = 0;
    float mass = 0.0f, inertia = 0.0f;
    float centreX = 0.0f, centreY = 0.0f, vx = 0.0f, vy = 0.0f, angularVelocity = 0.0f;
    float x = 0.0f, y = 0.0f, angle = 0.0f;
    uint32_t flags = 0;
};

class PhysicsParticles {
public:
    static constexpr uint32_t kZombieFlag = 2;
    // The most particles a system holds, whatever its maximum count: memory
    // for scripts' sizes stays bounded.
    static constexpr int32_t kMaxParticles = 1000000;

    // The new particle's index; -1 when the maximum count (or the hard
    // limit) is reached.
    int32_t Create(uint32_t flags, float x, float y, float vx, float vy, ParticleColour colour,
                   intptr_t userData);
    // Marks the particle for removal; false for an index that is no particle.
    bool Delete(int32_t index);
    // Marks every particle inside the shape placed at (x, y) turned by the
    // angle (radians); the number marked.
    int32_t DeleteInShape(const ParticleShape& shape, float x, float y, float angle);
    bool SetFlags(int32_t index, uint32_t flags);
    // Every particle of the category (every particle for category 0).
    void SetFlagsByCategory(int32_t category, uint32_t flags);

    // A group of the shape filled on the definition's lattice (stride 0.75
    // of a diameter); its slot, or -1 when the shape is not valid or its
    // lattice would take the count past kMaxParticles. The first
    // empty slot is taken; when none is, the table grows to (length x 3 + 3)
    // / 2 slots (0, 1, 3, 6, ...) and the group takes the first new one.
    int32_t CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape);
    // b joins a (b's particles move next to a's; b's id is gone).
    bool JoinGroups(int32_t a, int32_t b);
    // Marks the group's particles and forgets the group.
    bool DestroyGroup(int32_t group);
    bool GroupInfo(int32_t group, ParticleGroupInfo* info) const;
    bool SetGroupFlags(int32_t group, uint32_t flags);
    int32_t GroupSlots() const { return static_cast<int32_t>(m_groups.size()); }

    // Removes the marked particles, then moves every particle by dt under
    // the gravity (metres per second squared, times the gravity scale),
    // stopping it at the collider's fixtures. Damping acts on contacts
    // between particles only, never on a particle in free flight.
    void Step(float dt, float gravityX, float gravityY, IParticleCollider* collider);

    int32_t Count() const { return static_cast<int32_t>(m_flags.size()); }
    const uint32_t* Flags() const { return m_flags.data(); }
    const float* X() const { return m_x.data(); }
    const float* Y() const { return m_y.data(); }
    const float* VX() const { return m_vx.data(); }
    const float* VY() const { return m_vy.data(); }
    const ParticleColour* Colours() const { return m_colour.data(); }
    const intptr_t* UserData() const { return m_user.data(); }

    // The group being built by script: the next group's definition and
    // shape, kept between groups.
    ParticleGroupDef pendingDef;
    ParticleShape pendingShape;

    int32_t maxCount = 0; // 0: no limit
    float radius = 1.0f;
    float density = 1.0f;
    float damping = 1.0f;
    float gravityScale = 1.0f;

private:
    struct Group {
        int32_t first = 0, last = 0;
        bool live = false;
        uint32_t flags = 0;
        float x = 0.0f, y = 0.0f, angle = 0.0f;
    };
    void Append(uint32_t flags, float x, float y, float vx, float vy, ParticleColour colour, intptr_t user);
    // Moves the particles [first, last) to start at index to (to <= first),
    // shifting those between up, with the groups' ranges.
    void MoveRange(int32_t first, int32_t last, int32_t to);
    void RemoveZombies();
    // Calls visit(x, y) for each point of the group lattice inside the shape,
    // row by row; false (and no further calls) once the points pass the
    // limit.
    template <typename Visit>
    bool ForLattice(const ParticleShape& shape, int64_t limit, Visit&& visit) const;
    // Particle i has moved from (ox, oy) to its position: keeps the move
    // where the point is free, else moves it along one axis only (sliding
    // along a floor, ceiling or wall), else puts it back and stops it.
    template <typename Blocked>
    void Move(int32_t i, float ox, float oy, Blocked&& blocked);
    // Sorts the gathered obstacles into a grid of cells over the box.
    void BuildGrid(float minX, float minY, float maxX, float maxY);
    int32_t CellOf(float x, float y) const;

    std::vector<uint32_t> m_flags;
    std::vector<float> m_x, m_y, m_vx, m_vy;
    std::vector<ParticleColour> m_colour;
    std::vector<intptr_t> m_user;
    std::vector<Group> m_groups;
    std::vector<int32_t> m_remap; // scratch of RemoveZombies, kept between steps
    // Whether a flag was written with the zombie bit since the last step.
    bool m_zombies = false;

    // The obstacles of a step and their grid: cell c holds the obstacles
    // m_cellItems[m_cellStart[c] .. m_cellStart[c + 1]) whose boxes overlap
    // it. Scratch kept between steps.
    std::vector<float> m_oldX, m_oldY; // the positions before the move
    std::vector<ParticleObstacle> m_obstacles;
    std::vector<int32_t> m_cellStart, m_cellItems;
    float m_gridX = 0.0f, m_gridY = 0.0f, m_cellsPerX = 0.0f, m_cellsPerY = 0.0f;
    int32_t m_cols = 1, m_rows = 1;
};
