#include "Physics/PhysicsWorld.h"

#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsParticles.h"

#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Events/EventNumbers.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectClass.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/Console.h"
#include "Room/RoomMain.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr float kPi = 3.1415927f;
constexpr int32_t kCategoryCount = 32;
constexpr int32_t kMaxManifolds = 8;
constexpr int32_t kMaxPolygonPoints = 8;

// Our own filter of a fixture, kept in its user data: the library's filter
// has 16-bit bits, so its own stays {1, 0xFFFF, 0} and our contact filter
// decides from these.
struct FixtureFilter {
    uint32_t category = 0;
    uint32_t mask = 0;
    int16_t group = 0;
};

FixtureFilter* FilterOf(b2Fixture* fixture) {
    return reinterpret_cast<FixtureFilter*>(fixture->GetUserData().pointer);
}

CInstance* InstanceOf(b2Body* body) {
    return body != nullptr ? reinterpret_cast<CInstance*>(body->GetUserData().pointer) : nullptr;
}

struct CollisionCategory {
    int32_t objectIndex = -1;
    uint32_t category = 0;
    uint32_t mask = 0;
};

struct WorldManifold {
    float normalX = 0.0f;
    float normalY = 0.0f;
    float points[2][2] = {};
    int32_t pointCount = 0;
    // The pair's next manifold in the world's pool of later ones; -1 at the
    // last.
    int32_t next = -1;
};

// A touching pair of the frame. Its first manifold is kept in the entry;
// those of later sub-steps (a frame of one step has none) are chained in
// the world's pool, so that the stack of a frame's pairs stays small.
struct ContactEntry {
    int32_t count = 0;
    int32_t lastMore = -1;
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    // The instances of the fixtures' bodies, read while the library has
    // them at hand (a body keeps its instance for life; an entry whose
    // fixture went has it cleared and is not reported).
    CInstance* instanceA = nullptr;
    CInstance* instanceB = nullptr;
    WorldManifold first;
};

class Box2DWorld;

// Starts the reads of what the write-back and the event dispatch use of an
// instance: a frame's bodies and pairs visit instances far apart in memory.
void PrefetchInstance(const CInstance* instance) {
    if (instance == nullptr) return;
    __builtin_prefetch(instance);
    __builtin_prefetch(&instance->m_flags);
    __builtin_prefetch(&instance->x);
    __builtin_prefetch(&instance->object_index);
    __builtin_prefetch(&instance->m_pPhysicsObject);
}

// Self's Collision event with other, looked up on self's object.
void PerformCollisionEvent(CInstance* self, CInstance* other) {
    const int32_t subtype = other->object_index;
    const CObjectResource* object = self->m_pObject;
    if (object == nullptr) {
        PerformEventOn(self, other, kEventTypeCollision, subtype);
        return;
    }
    PerformFoundEventOn(self, other, object, object->FindEvent(kEventTypeCollision, subtype),
                        kEventTypeCollision, subtype);
}

// The body of an instance.
class Box2DObject final : public CPhysicsObject {
public:
    Box2DObject(Box2DWorld* world, b2Body* body, float offsetX, float offsetY, int32_t category)
        : m_world(world), m_body(body), m_offsetX(offsetX), m_offsetY(offsetY), m_category(category) {
        m_previousX = body->GetPosition().x;
        m_previousY = body->GetPosition().y;
    }
    ~Box2DObject() override;

    b2Body* Body() const { return m_body; }
    float OffsetX() const { return m_offsetX; }
    float OffsetY() const { return m_offsetY; }
    int32_t Category() const { return m_category; }
    Box2DWorld* World() const { return m_world; }

    // The id of the next fixture (0, 1, 2 ...); the library fixtures made
    // from one definition share it.
    int32_t TakeFixtureId() { return m_nextFixtureId++; }
    void AddFixture(int32_t id, b2Fixture* fixture, std::unique_ptr<FixtureFilter> filter) {
        fixture->GetUserData().pointer = reinterpret_cast<uintptr_t>(filter.get());
        m_fixtures.push_back({id, fixture, std::move(filter)});
    }
    template <typename Work>
    void ForEachFixture(Work&& work) {
        for (FixtureRecord& record : m_fixtures)
            work(record.fixture, *record.filter);
    }
    // The first library fixture of the id; null when the body has none.
    b2Fixture* FindFixture(int32_t id) const {
        for (const FixtureRecord& record : m_fixtures)
            if (record.id == id) return record.fixture;
        return nullptr;
    }
    // Calls work(fixture) for each library fixture of the id; false when
    // there is none.
    template <typename Work>
    bool ForEachFixtureOf(int32_t id, Work&& work) {
        bool found = false;
        for (FixtureRecord& record : m_fixtures) {
            if (record.id != id) continue;
            work(record.fixture);
            found = true;
        }
        return found;
    }
    // Removes the fixtures of the id (no contact reports them any more);
    // false when the body has none.
    bool RemoveFixture(int32_t id);

    float GetAngle() const override { return m_body->GetAngle(); }
    float GetX() const override { return m_body->GetPosition().x; }
    float GetY() const override { return m_body->GetPosition().y; }
    float GetAngularVelocity() const override { return m_body->GetAngularVelocity(); }
    float GetVelocityX() const override { return m_body->GetLinearVelocity().x; }
    float GetVelocityY() const override { return m_body->GetLinearVelocity().y; }
    float GetAngularDamping() const override { return m_body->GetAngularDamping(); }
    // A damping below 0 would make the solver's velocities grow without end.
    void SetAngularDamping(float value) override {
        if (std::isfinite(value)) m_body->SetAngularDamping(std::max(value, 0.0f));
    }
    float GetLinearDamping() const override { return m_body->GetLinearDamping(); }
    void SetLinearDamping(float value) override {
        if (std::isfinite(value)) m_body->SetLinearDamping(std::max(value, 0.0f));
    }
    bool IsBullet() const override { return m_body->IsBullet(); }
    void SetBullet(bool on) override { m_body->SetBullet(on); }
    bool IsFixedRotation() const override { return m_body->IsFixedRotation(); }
    void SetFixedRotation(bool on) override;
    bool IsActive() const override { return m_body->IsEnabled(); }
    void SetActive(bool on) override;
    float GetMass() const override { return m_body->GetMass(); }
    float GetInertia() const override {
        const b2Vec2 c = m_body->GetLocalCenter();
        return m_body->GetInertia() - m_body->GetMass() * b2Dot(c, c);
    }
    float GetLocalCentreX() const override { return m_body->GetLocalCenter().x; }
    float GetLocalCentreY() const override { return m_body->GetLocalCenter().y; }
    float GetWorldCentreX() const override { return m_body->GetWorldCenter().x; }
    float GetWorldCentreY() const override { return m_body->GetWorldCenter().y; }
    int32_t GetBodyType() const override {
        switch (m_body->GetType()) {
        case b2_staticBody:
            return kPhysicsBodyStatic;
        case b2_kinematicBody:
            return kPhysicsBodyKinematic;
        default:
            return kPhysicsBodyDynamic;
        }
    }
    bool IsAwake() const override { return m_body->IsAwake(); }
    void SetRotation(float degrees) override;
    void SetAngularVelocity(float degreesPerSecond) override;
    void SetPosition(float x, float y) override;
    void SetLinearVelocity(float vx, float vy) override;

private:
    struct FixtureRecord {
        int32_t id;
        b2Fixture* fixture;
        std::unique_ptr<FixtureFilter> filter;
    };
    bool Locked() const;

    Box2DWorld* m_world;
    b2Body* m_body;
    float m_offsetX;
    float m_offsetY;
    int32_t m_category;
    int32_t m_nextFixtureId = 0;
    std::vector<FixtureRecord> m_fixtures;
};

// The library shapes a definition gives a body: one, or one two-sided edge
// per segment of a chain (the library's chains collide on one side only).
struct ShapeCopies {
    b2CircleShape circle;
    b2PolygonShape polygon;
    std::vector<b2EdgeShape> edges;
    std::vector<b2Shape*> shapes;
};

// A fixture definition: the shape (a circle, a box, an edge, or a polygon or
// chain from its points) and the material.
class Box2DFixture final : public CPhysicsFixture {
public:
    enum class Shape { kNone, kCircle, kBox, kPolygon, kEdge, kChain };
    void SetCircleShape(float radius) override {
        m_shape = Shape::kCircle;
        m_points.clear();
        m_circle.m_radius = radius;
        m_circle.m_p.SetZero();
    }
    void StartPolygon() override {
        m_shape = Shape::kPolygon;
        m_points.clear();
    }
    void AddPoint(float px, float py) override {
        if (m_shape != Shape::kPolygon || m_points.size() >= kMaxPolygonPoints) return;
        m_points.push_back({px, py});
    }
    void SetBoxShape(float halfWidth, float halfHeight) {
        m_shape = Shape::kBox;
        m_points.clear();
        m_halfWidth = halfWidth;
        m_halfHeight = halfHeight;
    }
    void SetEdgeShape(float x1, float y1, float x2, float y2) {
        m_shape = Shape::kEdge;
        m_points.assign({{x1, y1}, {x2, y2}});
    }
    void SetChainShape(bool loop) {
        m_shape = Shape::kChain;
        m_loop = loop;
        m_points.clear();
    }
    // A point a script adds: false when the shape takes no more points; a
    // polygon's outline must stay convex and clockwise (on screen).
    bool AddCheckedPoint(float px, float py, int32_t id);
    bool HasShape() const { return m_shape != Shape::kNone; }

    // Fills out with the library shapes of the definition; false (with the
    // runtime error raised) when it has none or its points make no shape
    // the library accepts.
    bool Finalise(const char* objectName, ShapeCopies* out);

private:
    bool FinaliseChain(const char* objectName, ShapeCopies* out) const;

    Shape m_shape = Shape::kNone;
    bool m_loop = false;
    float m_halfWidth = 0.0f;
    float m_halfHeight = 0.0f;
    b2CircleShape m_circle;
    std::vector<b2Vec2> m_points;
};

// Twice the area of the convex hull of the points, after merging points
// closer than the library's welding distance; 0 when fewer than 3 remain.
float HullDoubleArea(const std::vector<b2Vec2>& input) {
    std::vector<b2Vec2> points;
    const float weld = 0.5f * b2_linearSlop;
    for (const b2Vec2& p : input) {
        bool unique = true;
        for (const b2Vec2& q : points)
            unique = unique && b2DistanceSquared(p, q) >= weld * weld;
        if (unique) points.push_back(p);
    }
    const size_t n = points.size();
    if (n < 3) return 0.0f;
    // Gift wrapping from the lowest-x point.
    size_t start = 0;
    for (size_t i = 1; i < n; ++i)
        if (points[i].x < points[start].x ||
            (points[i].x == points[start].x && points[i].y < points[start].y))
            start = i;
    std::vector<b2Vec2> hull;
    size_t current = start;
    do {
        hull.push_back(points[current]);
        size_t next = (current + 1) % n;
        for (size_t j = 0; j < n; ++j) {
            const b2Vec2 a = points[next] - points[current];
            const b2Vec2 b = points[j] - points[current];
            const float c = b2Cross(a, b);
            if (c < 0.0f || (c == 0.0f && b.LengthSquared() > a.LengthSquared())) next = j;
        }
        current = next;
    } while (current != start && hull.size() <= n);
    float area = 0.0f;
    for (size_t i = 1; i + 1 < hull.size(); ++i)
        area += b2Cross(hull[i] - hull[0], hull[i + 1] - hull[0]);
    return std::fabs(area);
}

bool Box2DFixture::Finalise(const char* objectName, ShapeCopies* out) {
    out->shapes.clear();
    out->edges.clear();
    switch (m_shape) {
    case Shape::kCircle:
        if (!std::isfinite(m_circle.m_radius) || m_circle.m_radius <= 0.0f) break;
        out->circle = m_circle;
        out->shapes.push_back(&out->circle);
        return true;
    case Shape::kBox:
        // The library stops the program on a box without area.
        if (!(m_halfWidth > b2_linearSlop) || !(m_halfHeight > b2_linearSlop) ||
            !std::isfinite(m_halfWidth) || !std::isfinite(m_halfHeight))
            break;
        out->polygon.SetAsBox(m_halfWidth, m_halfHeight);
        out->shapes.push_back(&out->polygon);
        return true;
    case Shape::kEdge:
        if (!m_points[0].IsValid() || !m_points[1].IsValid()) break;
        out->edges.emplace_back().SetTwoSided(m_points[0], m_points[1]);
        out->shapes.push_back(&out->edges[0]);
        return true;
    case Shape::kChain:
        return FinaliseChain(objectName, out);
    case Shape::kPolygon: {
        bool valid = m_points.size() >= 3;
        for (const b2Vec2& p : m_points)
            valid = valid && p.IsValid();
        // The library stops the program on a degenerate hull; refuse it here.
        if (!valid || HullDoubleArea(m_points) <= 4.0f * b2_epsilon) {
            RaiseRuntimeError("Too few vertices in polygon shape fixture for %s", objectName);
            return false;
        }
        out->polygon.Set(m_points.data(), static_cast<int32>(m_points.size()));
        out->shapes.push_back(&out->polygon);
        return true;
    }
    default:
        break;
    }
    RaiseRuntimeError("No fixture shape data present for %s\n", objectName);
    return false;
}

bool Box2DFixture::FinaliseChain(const char* objectName, ShapeCopies* out) const {
    // The library refuses (by stopping the program) chains of too few
    // points and points closer than its linear slop; a loop also closes
    // from the last point to the first.
    const size_t n = m_points.size();
    const size_t segments = m_loop ? n : n - 1;
    bool valid = n >= (m_loop ? 3u : 2u);
    for (size_t i = 0; valid && i < n; ++i)
        valid = m_points[i].IsValid();
    for (size_t i = 0; valid && i < segments; ++i)
        valid = b2DistanceSquared(m_points[i], m_points[(i + 1) % n]) > b2_linearSlop * b2_linearSlop;
    if (!valid) {
        RaiseRuntimeError("Too few vertices in chain shape fixture for %s", objectName);
        return false;
    }
    out->edges.resize(segments);
    for (size_t i = 0; i < segments; ++i) {
        out->edges[i].SetTwoSided(m_points[i], m_points[(i + 1) % n]);
        out->shapes.push_back(&out->edges[i]);
    }
    return true;
}

bool Box2DFixture::AddCheckedPoint(float px, float py, int32_t id) {
    if (m_shape == Shape::kNone) {
        RaiseRuntimeError("physics_fixture_add_point called without shape having been set");
        return false;
    }
    if (m_shape == Shape::kChain) {
        m_points.push_back({px, py});
        return true;
    }
    if (m_shape != Shape::kPolygon || m_points.size() >= kMaxPolygonPoints) return false;
    m_points.push_back({px, py});
    const size_t n = m_points.size();
    if (n < 3) return true;
    for (size_t i = 0; i < n; ++i) {
        const b2Vec2 e = m_points[(i + 1) % n] - m_points[i];
        for (size_t j = 0; j < n; ++j) {
            if (j == i || j == (i + 1) % n) continue;
            const b2Vec2 d = m_points[j] - m_points[i];
            if (!(e.x * d.y - e.y * d.x > -0.00001f)) {
                RaiseRuntimeError(
                    "ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
                return false;
            }
        }
    }
    return true;
}

// Moves a shape's points by v (a circle's centre, an edge's ends, a
// polygon's vertices).
void TranslateShape(b2Shape* shape, b2Vec2 v) {
    if (shape->GetType() == b2Shape::e_circle) {
        static_cast<b2CircleShape*>(shape)->m_p += v;
    } else if (shape->GetType() == b2Shape::e_edge) {
        static_cast<b2EdgeShape*>(shape)->m_vertex1 += v;
        static_cast<b2EdgeShape*>(shape)->m_vertex2 += v;
    } else if (shape->GetType() == b2Shape::e_polygon) {
        auto* polygon = static_cast<b2PolygonShape*>(shape);
        for (int32 i = 0; i < polygon->m_count; ++i)
            polygon->m_vertices[i] += v;
    }
}

b2Vec2 Rotate(float x, float y, float angle) {
    if (x == 0.0f && y == 0.0f) return {0.0f, 0.0f};
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return {x * c - y * s, x * s + y * c};
}

class Box2DWorld final : public CPhysicsWorld, public b2ContactListener, public b2ContactFilter {
public:
    Box2DWorld(float scale, int32_t updateSpeed) : m_world(b2Vec2(0.0f, 10.0f)), m_updateSpeed(updateSpeed) {
        m_scale = scale;
        m_world.SetContactListener(this);
        m_world.SetContactFilter(this);
        m_contacts.reserve(10);
    }
    ~Box2DWorld() override;

    float GetPixelToMetreScale() const override { return m_scale; }
    float Scale() const { return m_scale; }
    int32_t UpdateSpeed() const { return m_updateSpeed; }
    int32_t Iterations() const { return m_iterations; }
    b2Vec2 Gravity() const { return m_world.GetGravity(); }
    PhysicsParticles& Particles() { return m_particles; }
    void SetIterations(int32_t iterations) { m_iterations = iterations; }
    void SetUpdateSpeed(int32_t speed) { m_updateSpeed = speed; }
    void SetScale(float scale) { m_scale = scale; }
    void SetPaused(bool paused) { m_paused = paused; }
    void SetGravity(float x, float y);
    bool IsLocked() const { return m_world.IsLocked(); }

    void CreateBody(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY) override {
        Bind(fixture, instance, offsetX, offsetY, true);
    }
    // The fixture of the definition on the instance's body (made first when
    // it has none); the fixture's id in the body, or -1. With
    // offsetMovesBody the offset (pixels) places a new body so that the
    // shape sits at the instance, else it moves the shape on the body.
    int32_t Bind(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY,
                 bool offsetMovesBody);
    void Update(double gameSpeed, bool anyOnPath) override;
    // Every active instance on a path advances along it (with its End of
    // Path event); a body that is not dynamic follows its instance.
    void FollowPaths();
    // Draws the world's shapes, joints, centres of mass, bounding boxes and
    // broad-phase pairs as the flags' bits 0, 1, 2, 3 and 6 ask.
    void DrawDebug(uint32_t flags);
    int32_t CountContactPoints(CInstance* instance) override;
    bool GetContactPoint(CInstance* instance, int32_t i, float* x, float* y) override;
    bool GetContactNormal(CInstance* instance, int32_t i, float* nx, float* ny) override;

    // Called by a body as it goes: no entry of the stack reports its
    // fixtures any more, and the library body is destroyed.
    void DestroyBody(Box2DObject& object);

    // b2ContactFilter: our 32-bit categories and masks.
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
    // b2ContactListener.
    void BeginContact(b2Contact* contact) override {
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) PushContact(contact);
    }
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { PushContact(contact); }

    // No entry of the contact stack reports the fixture any more.
    void ForgetFixture(const b2Fixture* fixture);
    b2World& Library() { return m_world; }

private:
    int32_t AssignCollisionCategory(int32_t objectIndex);
    void RefreshFilters();
    void PushContact(b2Contact* contact);
    // The slot of the pair's entry in the index of the stack (the pair in
    // either order): its entry's index, or -1 where a new entry goes.
    int32_t* FindPairSlot(const b2Fixture* a, const b2Fixture* b);
    void GrowPairSlots();
    // The entry being reported and which side the instance is on (0 for A,
    // 1 for B); -1 when the instance is on neither side or none is.
    int32_t SideOf(CInstance* instance) const;
    // Calls work(manifold) for each manifold of the entry in the order
    // pushed, until it returns false.
    template <typename Work>
    void ForEachManifold(const ContactEntry& entry, Work&& work) const {
        if (entry.count == 0 || !work(entry.first)) return;
        for (int32_t m = entry.first.next; m >= 0; m = m_moreManifolds[static_cast<size_t>(m)].next)
            if (!work(m_moreManifolds[static_cast<size_t>(m)])) return;
    }
    const WorldManifold* ManifoldFor(int32_t index, int32_t* at) const;
    // Calls work(body) for each body of the world in its order; work may
    // destroy the body it is given. The instances of the bodies a few ahead
    // are prefetched.
    template <typename Work>
    void ForEachBody(Work&& work) {
        constexpr int32_t kAhead = 4;
        b2Body* ahead = m_world.GetBodyList();
        for (int32_t n = 0; n < kAhead && ahead != nullptr; ++n)
            ahead = ahead->GetNext();
        for (b2Body* body = m_world.GetBodyList(); body != nullptr;) {
            b2Body* next = body->GetNext();
            if (ahead != nullptr) {
                PrefetchInstance(InstanceOf(ahead));
                ahead = ahead->GetNext();
            }
            work(body);
            body = next;
        }
    }
    // Reports every entry of the stack and empties it.
    void DrainContacts();

    // The world's fixtures as the particles meet them: each iteration
    // gathers the fixtures near the particles with one query, in world
    // coordinates with their bodies' motion, and the particles' impulses go
    // back to the dynamic bodies.
    class ParticleBodies final : public psolver::IBodies, public b2QueryCallback {
    public:
        explicit ParticleBodies(b2World& world) : m_world(world) {}
        void Gather(float minX, float minY, float maxX, float maxY,
                    std::vector<psolver::Fixture>* out) override {
            m_out = out;
            m_bodies.clear();
            m_seen.clear();
            m_box.lowerBound.Set(minX, minY);
            m_box.upperBound.Set(maxX, maxY);
            m_world.QueryAABB(this, m_box);
        }
        void ApplyImpulse(int32_t id, float ix, float iy, float x, float y) override {
            b2Body* body = m_bodies[static_cast<size_t>(id)];
            if (body->GetType() == b2_dynamicBody)
                body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(x, y), true);
        }
        bool ReportFixture(b2Fixture* fixture) override;

    private:
        void Add(psolver::Fixture f);
        b2World& m_world;
        b2AABB m_box{};
        std::vector<psolver::Fixture>* m_out = nullptr;
        std::vector<b2Body*> m_bodies;
        std::vector<const b2Fixture*> m_seen; // the chains taken
    };

    b2World m_world;
    PhysicsParticles m_particles;
    ParticleBodies m_particleBodies{m_world};
    std::vector<ContactEntry> m_contacts;
    std::vector<WorldManifold> m_moreManifolds;
    // An open-addressed index of the stack by fixture pair, so that a
    // frame's contacts merge without a scan of the stack per contact;
    // emptied when the stack drains.
    std::vector<int32_t> m_pairSlots;
    ContactEntry* m_current = nullptr;
    int32_t m_updateSpeed;
    int32_t m_iterations = 10;
    float m_scale = 0.1f;
    bool m_paused = false;
    CollisionCategory m_categories[kCategoryCount];
};

bool Box2DWorld::ParticleBodies::ReportFixture(b2Fixture* fixture) {
    // Sensors let particles through. A chain is reported once per edge: its
    // edges are all taken the first time.
    if (fixture->IsSensor()) return true;
    if (fixture->GetType() == b2Shape::e_chain) {
        if (std::find(m_seen.begin(), m_seen.end(), fixture) != m_seen.end()) return true;
        m_seen.push_back(fixture);
    }
    b2Body* body = fixture->GetBody();
    psolver::Fixture f;
    const b2Vec2 centre = body->GetWorldCenter(), velocity = body->GetLinearVelocity();
    f.centreX = centre.x, f.centreY = centre.y;
    f.vx = velocity.x, f.vy = velocity.y;
    f.angularVelocity = body->GetAngularVelocity();
    if (body->GetType() == b2_dynamicBody && body->GetMass() > 0.0f) {
        const float mass = body->GetMass();
        const b2Vec2 local = body->GetLocalCenter();
        // The library gives the inertia about the body's origin.
        const float inertia = body->GetInertia() - mass * b2Dot(local, local);
        f.inverseMass = 1.0f / mass;
        f.inverseInertia = body->IsFixedRotation() || !(inertia > 1e-12f) ? 0.0f : 1.0f / inertia;
    }
    f.id = static_cast<int32_t>(m_bodies.size());
    m_bodies.push_back(body);
    const b2Transform& xf = body->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    f.radius = shape->m_radius;
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const b2Vec2 c = b2Mul(xf, static_cast<const b2CircleShape*>(shape)->m_p);
        f.kind = psolver::Fixture::kCircle;
        f.count = 1;
        f.x[0] = c.x, f.y[0] = c.y;
        Add(f);
        break;
    }
    case b2Shape::e_polygon: {
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        f.kind = psolver::Fixture::kPolygon;
        f.count = std::min(polygon->m_count, 8);
        for (int32_t i = 0; i < f.count; ++i) {
            const b2Vec2 v = b2Mul(xf, polygon->m_vertices[i]);
            f.x[i] = v.x, f.y[i] = v.y;
        }
        Add(f);
        break;
    }
    case b2Shape::e_edge:
    case b2Shape::e_chain: {
        f.kind = psolver::Fixture::kSegment;
        f.count = 2;
        for (int32_t child = 0, children = shape->GetChildCount(); child < children; ++child) {
            b2Vec2 a, b;
            if (shape->GetType() == b2Shape::e_edge) {
                a = static_cast<const b2EdgeShape*>(shape)->m_vertex1;
                b = static_cast<const b2EdgeShape*>(shape)->m_vertex2;
            } else {
                b2EdgeShape edge;
                static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
                a = edge.m_vertex1, b = edge.m_vertex2;
            }
            a = b2Mul(xf, a), b = b2Mul(xf, b);
            f.x[0] = a.x, f.y[0] = a.y, f.x[1] = b.x, f.y[1] = b.y;
            Add(f);
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void Box2DWorld::ParticleBodies::Add(psolver::Fixture f) {
    // The shape's box, rounded by its radius; a chain's edges far from the
    // particles are left out.
    const int32_t n = f.kind == psolver::Fixture::kCircle ? 1 : f.count;
    f.minX = *std::min_element(f.x, f.x + n) - f.radius;
    f.maxX = *std::max_element(f.x, f.x + n) + f.radius;
    f.minY = *std::min_element(f.y, f.y + n) - f.radius;
    f.maxY = *std::max_element(f.y, f.y + n) + f.radius;
    if (f.maxX < m_box.lowerBound.x || f.minX > m_box.upperBound.x || f.maxY < m_box.lowerBound.y ||
        f.minY > m_box.upperBound.y)
        return;
    m_out->push_back(f);
}

Box2DObject::~Box2DObject() {
    m_world->DestroyBody(*this);
}

bool Box2DObject::RemoveFixture(int32_t id) {
    if (FindFixture(id) == nullptr || Locked()) return false;
    for (auto it = m_fixtures.begin(); it != m_fixtures.end();) {
        if (it->id != id) {
            ++it;
            continue;
        }
        m_world->ForgetFixture(it->fixture);
        m_body->DestroyFixture(it->fixture);
        it = m_fixtures.erase(it);
    }
    return true;
}

bool Box2DObject::Locked() const {
    if (!m_world->IsLocked()) return false;
    RaiseRuntimeError("Physics world is locked: bodies cannot be changed during its step");
    return true;
}

void Box2DObject::SetFixedRotation(bool on) {
    if (!Locked()) m_body->SetFixedRotation(on);
}
void Box2DObject::SetActive(bool on) {
    if (!Locked()) m_body->SetEnabled(on);
}
void Box2DObject::SetRotation(float degrees) {
    if (!std::isfinite(degrees) || Locked()) return;
    m_body->SetTransform(m_body->GetPosition(), degrees * kPi / 180.0f);
    m_body->SetAwake(true);
}
void Box2DObject::SetAngularVelocity(float degreesPerSecond) {
    if (!std::isfinite(degreesPerSecond)) return;
    if (m_body->GetType() != b2_staticBody) m_body->SetAngularVelocity(degreesPerSecond * kPi / 180.0f);
    m_body->SetAwake(true);
}
void Box2DObject::SetPosition(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y) || Locked()) return;
    m_body->SetTransform(b2Vec2(x, y), m_body->GetAngle());
    m_body->SetAwake(true);
}
void Box2DObject::SetLinearVelocity(float vx, float vy) {
    if (!std::isfinite(vx) || !std::isfinite(vy) || Locked()) return;
    if ((vx != 0.0f || vy != 0.0f) && m_body->GetType() == b2_staticBody) m_body->SetType(b2_kinematicBody);
    if (m_body->GetType() != b2_staticBody) m_body->SetLinearVelocity(b2Vec2(vx, vy));
    m_body->SetAwake(true);
}

Box2DWorld::~Box2DWorld() {
    m_world.SetContactListener(nullptr);
    // An instance's body never outlives its world: every instance with a
    // body here loses it now (whichever room is running).
    for (b2Body* body = m_world.GetBodyList(); body != nullptr;) {
        b2Body* next = body->GetNext();
        if (CInstance* instance = InstanceOf(body)) instance->DestroyPhysicsBody();
        body = next;
    }
    PhysicsJointsForgetWorld(this);
}

void Box2DWorld::SetGravity(float x, float y) {
    m_world.SetGravity(b2Vec2(x, y));
    if (x == 0.0f && y == 0.0f) return;
    for (b2Body* body = m_world.GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody) body->SetAwake(true);
}

int32_t Box2DWorld::AssignCollisionCategory(int32_t objectIndex) {
    const int32_t objects = GetObjectCount();
    auto hasPair = [](int32_t a, int32_t b) {
        const uint64_t high = static_cast<uint32_t>(a > b ? a : b);
        const uint64_t low = static_cast<uint32_t>(a > b ? b : a);
        return CollisionPairSetHas(high << 32 | low);
    };
    auto partnersOf = [&](int32_t o, std::vector<int32_t>* out) {
        int32_t count = 0;
        for (int32_t p = 0; p < objects; ++p) {
            if (!hasPair(o, p)) continue;
            ++count;
            if (out != nullptr) out->push_back(p);
        }
        return count;
    };
    std::vector<int32_t> partners;
    const int32_t partnerCount = partnersOf(objectIndex, &partners);
    if (partnerCount == 0) return -1;
    int32_t owner = objectIndex;
    for (int32_t guard = 0; guard < objects; ++guard) {
        const CObjectResource* record = FindObjectByIndex(owner);
        const int32_t parent = record != nullptr ? record->m_parentIndex : -1;
        if (parent < 0 || FindObjectByIndex(parent) == nullptr) break;
        if (partnersOf(parent, nullptr) != partnerCount) break;
        owner = parent;
    }
    int32_t result = -1;
    for (int32_t k = 0; k < kCategoryCount && result < 0; ++k)
        if (m_categories[k].objectIndex == owner) result = k;
    if (result < 0) {
        for (int32_t k = 0; k < kCategoryCount && result < 0; ++k) {
            if (m_categories[k].objectIndex != -1) continue;
            m_categories[k] = {owner, 1u << k, 0u};
            result = k;
        }
    }
    if (result < 0) {
        const CObjectResource* record = FindObjectByIndex(objectIndex);
        RaiseRuntimeError("Unable to assign a collision category for object %s.\nConsider using parenting to "
                          "reduce collision overheads where possible.",
                          record != nullptr && record->m_pName != nullptr ? record->m_pName : "<undefined>");
        return -1;
    }
    for (int32_t partner : partners) {
        for (CollisionCategory& entry : m_categories) {
            if (entry.objectIndex != partner) continue;
            m_categories[result].mask |= entry.category;
            entry.mask |= m_categories[result].category;
        }
    }
    return result;
}

void Box2DWorld::RefreshFilters() {
    for (b2Body* body = m_world.GetBodyList(); body != nullptr; body = body->GetNext()) {
        CInstance* instance = InstanceOf(body);
        auto* object = instance != nullptr ? static_cast<Box2DObject*>(instance->m_pPhysicsObject) : nullptr;
        if (object == nullptr || object->Category() < 0) continue;
        const CollisionCategory& entry = m_categories[object->Category()];
        object->ForEachFixture([&](b2Fixture* fixture, FixtureFilter& filter) {
            if (filter.category == entry.category && filter.mask == entry.mask) return;
            filter.category = entry.category;
            filter.mask = entry.mask;
            fixture->Refilter();
        });
    }
}

bool Box2DWorld::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const FixtureFilter* fa = FilterOf(a);
    const FixtureFilter* fb = FilterOf(b);
    if (fa == nullptr || fb == nullptr) return false;
    if (fa->group == fb->group && fa->group != 0) return fa->group > 0;
    return (fa->mask & fb->category) != 0 && (fa->category & fb->mask) != 0;
}

int32_t Box2DWorld::Bind(CPhysicsFixture* definition, CInstance* instance, float offsetX, float offsetY,
                         bool offsetMovesBody) {
    auto* fixture = static_cast<Box2DFixture*>(definition);
    const char* name = instance->GetObjectRecordName();
    if (name == nullptr) name = "<undefined>";
    if (m_world.IsLocked()) {
        RaiseRuntimeError("Physics world is locked: bodies cannot be changed during its step");
        return -1;
    }
    ShapeCopies shapes;
    if (!fixture->Finalise(name, &shapes)) return -1;
    // The material goes to the library only within the ranges it works in
    // (the game file's values as much as a script's).
    if (!PhysicsDensityInRange(fixture->m_density)) {
        RaiseRuntimeError("The physics density %g of %s is not 0 nor from %g to %g\n",
                          static_cast<double>(fixture->m_density), name,
                          static_cast<double>(kMinPhysicsDensity), static_cast<double>(kMaxPhysicsDensity));
        return -1;
    }
    if (!std::isfinite(fixture->m_friction) || fixture->m_friction < 0.0f ||
        !std::isfinite(fixture->m_restitution)) {
        RaiseRuntimeError(
            "The physics friction %g or restitution %g of %s is not a finite number of at least 0\n",
            static_cast<double>(fixture->m_friction), static_cast<double>(fixture->m_restitution), name);
        return -1;
    }

    const int32_t category = AssignCollisionCategory(instance->object_index);
    FixtureFilter filter;
    if (category >= 0) {
        filter.category = m_categories[category].category;
        filter.mask = m_categories[category].mask;
    }
    filter.group = fixture->m_group;

    b2FixtureDef def;
    def.density = fixture->m_density;
    def.friction = fixture->m_friction;
    def.restitution = fixture->m_restitution;
    def.isSensor = fixture->m_sensor;
    // Every shape of the definition joins the body under one fixture id,
    // moved by the offset (the copies are the definition's own).
    auto addShapes = [&](Box2DObject& object, b2Vec2 move) {
        const int32_t id = object.TakeFixtureId();
        for (b2Shape* shape : shapes.shapes) {
            TranslateShape(shape, move);
            def.shape = shape;
            object.AddFixture(id, object.Body()->CreateFixture(&def),
                              std::make_unique<FixtureFilter>(filter));
        }
        return id;
    };

    const b2BodyType type = fixture->m_density > 0.0f ? b2_dynamicBody
                            : fixture->m_kinematic    ? b2_kinematicBody
                                                      : b2_staticBody;
    const float angle = -instance->image_angle * kPi / 180.0f;
    if (auto* existing = static_cast<Box2DObject*>(instance->m_pPhysicsObject)) {
        b2Body* body = existing->Body();
        if (body->GetFixtureList() == nullptr) body->SetType(type);
        return addShapes(*existing, Rotate(offsetX * m_scale, offsetY * m_scale, angle));
    }
    // Offsets from the object's shape place the body, so that the shape
    // sits where the sprite shows it; a bound fixture's offset moves its
    // shape on a body at the instance.
    const b2Vec2 offset = offsetMovesBody ? Rotate(offsetX, offsetY, angle) : b2Vec2(0.0f, 0.0f);
    b2BodyDef bodyDef;
    bodyDef.type = type;
    bodyDef.angle = angle;
    // The library stops the program on a damping below 0: none instead.
    bodyDef.linearDamping = fixture->m_linearDamping > 0.0f && std::isfinite(fixture->m_linearDamping)
                                ? fixture->m_linearDamping
                                : 0.0f;
    bodyDef.angularDamping = fixture->m_angularDamping > 0.0f && std::isfinite(fixture->m_angularDamping)
                                 ? fixture->m_angularDamping
                                 : 0.0f;
    bodyDef.awake = fixture->m_awake;
    bodyDef.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    bodyDef.position.Set((instance->x - offset.x) * m_scale, (instance->y - offset.y) * m_scale);
    if (!bodyDef.position.IsValid()) {
        RaiseRuntimeError("No fixture shape data present for %s\n", name);
        return -1;
    }
    b2Body* body = m_world.CreateBody(&bodyDef);
    auto* object = offsetMovesBody ? new Box2DObject(this, body, offsetX, offsetY, category)
                                   : new Box2DObject(this, body, 0.0f, 0.0f, category);
    const int32_t id = addShapes(
        *object, offsetMovesBody ? b2Vec2(0.0f, 0.0f) : Rotate(offsetX * m_scale, offsetY * m_scale, angle));
    instance->m_pPhysicsObject = object;
    RefreshFilters();
    return id;
}

void Box2DWorld::DestroyBody(Box2DObject& object) {
    object.ForEachFixture([&](b2Fixture* fixture, FixtureFilter&) { ForgetFixture(fixture); });
    // Through the joint registry, so that no record (nor gear joint) is
    // left on a joint the library frees with the body.
    PhysicsJointsDestroyOnBody(object.Body());
    m_world.DestroyBody(object.Body());
}

void Box2DWorld::ForgetFixture(const b2Fixture* fixture) {
    // The entry being reported stays in the stack while it is reported, so
    // its queries never reach a freed fixture either.
    for (ContactEntry& entry : m_contacts) {
        if (entry.fixtureA == fixture) entry.fixtureA = nullptr;
        if (entry.fixtureB == fixture) entry.fixtureB = nullptr;
    }
}

int32_t* Box2DWorld::FindPairSlot(const b2Fixture* a, const b2Fixture* b) {
    if (m_pairSlots.empty()) GrowPairSlots();
    auto low = reinterpret_cast<uintptr_t>(a);
    auto high = reinterpret_cast<uintptr_t>(b);
    if (low > high) std::swap(low, high);
    const size_t mask = m_pairSlots.size() - 1;
    size_t at =
        static_cast<size_t>((low * 0x9E3779B97F4A7C15ull) ^ (high * 0xC2B2AE3D27D4EB4Full)) >> 7 & mask;
    for (;; at = (at + 1) & mask) {
        int32_t& slot = m_pairSlots[at];
        if (slot < 0) return &slot;
        const ContactEntry& e = m_contacts[static_cast<size_t>(slot)];
        if ((e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a)) return &slot;
    }
}

void Box2DWorld::GrowPairSlots() {
    m_pairSlots.assign(m_pairSlots.empty() ? 64 : m_pairSlots.size() * 2, -1);
    for (size_t i = 0; i < m_contacts.size(); ++i)
        *FindPairSlot(m_contacts[i].fixtureA, m_contacts[i].fixtureB) = static_cast<int32_t>(i);
}

void Box2DWorld::PushContact(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2WorldManifold world;
    const b2Manifold* manifold = contact->GetManifold();
    world.Initialize(manifold, a->GetBody()->GetTransform(), a->GetShape()->m_radius,
                     b->GetBody()->GetTransform(), b->GetShape()->m_radius);
    int32_t* index = FindPairSlot(a, b);
    ContactEntry* entry = *index >= 0 ? &m_contacts[static_cast<size_t>(*index)] : nullptr;
    if (entry == nullptr) {
        // Kept at most half full, so that a probe ends soon.
        if (2 * (m_contacts.size() + 1) > m_pairSlots.size()) {
            GrowPairSlots();
            index = FindPairSlot(a, b);
        }
        *index = static_cast<int32_t>(m_contacts.size());
        if (m_contacts.size() == m_contacts.capacity()) m_contacts.reserve(m_contacts.size() + 10);
        entry = &m_contacts.emplace_back();
        entry->fixtureA = a;
        entry->fixtureB = b;
        entry->instanceA = InstanceOf(a->GetBody());
        entry->instanceB = InstanceOf(b->GetBody());
    } else if (entry->count >= kMaxManifolds) {
        OutputConsole->Output("WARNING: Too many manifolds in collision\n");
        return;
    }
    // Kept as the entry's A sees it: a pair found the other way round has
    // its normal turned.
    const float turn = entry->fixtureA == a ? 1.0f : -1.0f;
    WorldManifold* more = nullptr;
    if (entry->count > 0) {
        const auto at = static_cast<int32_t>(m_moreManifolds.size());
        more = &m_moreManifolds.emplace_back();
        if (entry->lastMore >= 0)
            m_moreManifolds[static_cast<size_t>(entry->lastMore)].next = at;
        else
            entry->first.next = at;
        entry->lastMore = at;
    }
    WorldManifold& slot = more != nullptr ? *more : entry->first;
    ++entry->count;
    slot.normalX = world.normal.x * turn;
    slot.normalY = world.normal.y * turn;
    slot.pointCount = manifold->pointCount;
    for (int32 i = 0; i < manifold->pointCount && i < 2; ++i) {
        slot.points[i][0] = world.points[i].x;
        slot.points[i][1] = world.points[i].y;
    }
}

int32_t Box2DWorld::SideOf(CInstance* instance) const {
    if (m_current == nullptr || instance == nullptr) return -1;
    if (m_current->fixtureA != nullptr && InstanceOf(m_current->fixtureA->GetBody()) == instance) return 0;
    if (m_current->fixtureB != nullptr && InstanceOf(m_current->fixtureB->GetBody()) == instance) return 1;
    return -1;
}

const WorldManifold* Box2DWorld::ManifoldFor(int32_t index, int32_t* at) const {
    if (index < 0) return nullptr;
    int32_t before = 0;
    const WorldManifold* found = nullptr;
    ForEachManifold(*m_current, [&](const WorldManifold& manifold) {
        if (before + manifold.pointCount > index) {
            *at = index - before;
            found = &manifold;
            return false;
        }
        before += manifold.pointCount;
        return true;
    });
    return found;
}

int32_t Box2DWorld::CountContactPoints(CInstance* instance) {
    if (SideOf(instance) < 0) return 0;
    int32_t total = 0;
    ForEachManifold(*m_current, [&](const WorldManifold& manifold) {
        total += manifold.pointCount;
        return true;
    });
    return total;
}

bool Box2DWorld::GetContactPoint(CInstance* instance, int32_t i, float* x, float* y) {
    if (SideOf(instance) < 0) return false;
    int32_t at = 0;
    const WorldManifold* manifold = ManifoldFor(i, &at);
    if (manifold == nullptr) return false;
    *x = manifold->points[at][0] * (1.0f / m_scale);
    *y = manifold->points[at][1] * (1.0f / m_scale);
    return true;
}

bool Box2DWorld::GetContactNormal(CInstance* instance, int32_t i, float* nx, float* ny) {
    const int32_t side = SideOf(instance);
    if (side < 0) return false;
    int32_t at = 0;
    const WorldManifold* manifold = ManifoldFor(i, &at);
    if (manifold == nullptr) return false;
    const float turn = side == 0 ? 1.0f : -1.0f;
    *nx = manifold->normalX * turn;
    *ny = manifold->normalY * turn;
    return true;
}

void Box2DWorld::FollowPaths() {
    for (CInstance* instance = GetRoomServices().ActiveListHead(); instance != nullptr;) {
        CInstance* next = instance->m_pNextActive;
        if (instance->m_pPathState != nullptr) {
            if (instance->AdvancePath())
                PerformEventOn(instance, instance, kEventTypeOther, kEventOtherEndOfPath);
            // A body the world does not move goes where the path took it.
            auto* object = static_cast<Box2DObject*>(instance->m_pPhysicsObject);
            if (object != nullptr && object->Body()->GetType() != b2_dynamicBody)
                object->SetPosition(instance->x * m_scale, instance->y * m_scale);
        }
        instance = next;
    }
}

void Box2DWorld::Update(double gameSpeed, bool anyOnPath) {
    const int32_t speed = static_cast<int32_t>(gameSpeed);
    if (speed <= 0) return;
    // Paths move their instances even while the world is paused.
    if (anyOnPath) FollowPaths();
    if (m_paused) return;
    ForEachBody([](b2Body* body) {
        if (CInstance* instance = InstanceOf(body)) {
            if ((instance->m_flags & INSTANCE_FLAG_DESTROYED) != 0) {
                instance->DestroyPhysicsBody();
            } else if (CPhysicsObject* object = instance->m_pPhysicsObject) {
                object->m_previousX = body->GetPosition().x;
                object->m_previousY = body->GetPosition().y;
            }
        }
    });
    const int32_t iterations = std::clamp(m_iterations, 0, kMaxPhysicsIterations);
    ForEachPhysicsSubStep(m_updateSpeed, speed, [&](float seconds) {
        m_world.Step(seconds, iterations, iterations);
        const b2Vec2 g = m_world.GetGravity();
        m_particles.Step(seconds, g.x, g.y, &m_particleBodies);
    });
    m_world.ClearForces();

    const float toPixels = 1.0f / m_scale;
    ForEachBody([toPixels](b2Body* body) {
        CInstance* instance = InstanceOf(body);
        auto* object = instance != nullptr ? static_cast<Box2DObject*>(instance->m_pPhysicsObject) : nullptr;
        if (object == nullptr) return;
        const float a = body->GetAngle();
        const b2Vec2 offset = Rotate(object->OffsetX(), object->OffsetY(), a);
        const b2Vec2 p = body->GetPosition();
        instance->SetPositionAndAngle(p.x * toPixels + offset.x, p.y * toPixels + offset.y,
                                      -a * 180.0f / kPi);
        instance->MarkBBoxDirty();
    });

    DrainContacts();
}

void Box2DWorld::DrainContacts() {
    if (m_contacts.empty()) return;
    // Emptied however the events end.
    struct Empty {
        Box2DWorld& world;
        ~Empty() {
            world.m_current = nullptr;
            world.m_contacts.clear();
            world.m_moreManifolds.clear();
            std::fill(world.m_pairSlots.begin(), world.m_pairSlots.end(), -1);
        }
    } empty{*this};
    // One Collision event each way per touching pair, last pushed first;
    // an event may remove fixtures, which clears them from the entries
    // still to come and from the one being reported. Nothing is pushed
    // while the stack drains (only the library's step pushes), so the
    // entries stay where they are.
    constexpr size_t kAhead = 8;
    for (size_t i = m_contacts.size(); i-- > 0;) {
        if (i >= kAhead) {
            PrefetchInstance(m_contacts[i - kAhead].instanceA);
            PrefetchInstance(m_contacts[i - kAhead].instanceB);
        }
        ContactEntry& entry = m_contacts[i];
        if (entry.fixtureA == nullptr || entry.fixtureB == nullptr) continue;
        CInstance* a = entry.instanceA;
        CInstance* b = entry.instanceB;
        if (a == nullptr || b == nullptr) continue;
        if ((a->m_flags & INSTANCE_GONE_MASK) != 0 || (b->m_flags & INSTANCE_GONE_MASK) != 0) continue;
        m_current = &entry;
        PerformCollisionEvent(a, b);
        // A's event may have removed a fixture of the pair or destroyed
        // either instance: then the pair is no longer reported.
        if (entry.fixtureA != nullptr && entry.fixtureB != nullptr &&
            (a->m_flags & INSTANCE_GONE_MASK) == 0 && (b->m_flags & INSTANCE_GONE_MASK) == 0)
            PerformCollisionEvent(b, a);
        m_current = nullptr;
    }
}

class Box2DServices final : public IPhysicsServices {
public:
    CPhysicsWorld* GetRoomWorld() override { return Run_Room != nullptr ? Run_Room->physicsWorld : nullptr; }
    CPhysicsFixture* CreateFixture() override { return new Box2DFixture(); }
    void DeleteFixture(CPhysicsFixture* fixture) override { delete fixture; }
    CPhysicsWorld* CreateWorld(float pixelsToMetres, int32_t updateSpeed, float gravityX,
                               float gravityY) override {
        if (!std::isfinite(pixelsToMetres) || pixelsToMetres <= 0.0f || !std::isfinite(gravityX) ||
            !std::isfinite(gravityY))
            return nullptr;
        auto* world = new Box2DWorld(pixelsToMetres, updateSpeed);
        world->SetGravity(gravityX, gravityY);
        return world;
    }
    CPhysicsWorld* CopyWorld(const CPhysicsWorld& source) override {
        const auto& from = static_cast<const Box2DWorld&>(source);
        auto* world = new Box2DWorld(from.Scale(), from.UpdateSpeed());
        world->SetIterations(from.Iterations());
        world->SetGravity(from.Gravity().x, from.Gravity().y);
        return world;
    }
};

} // namespace

IPhysicsServices& GetBox2DPhysicsServices() {
    static Box2DServices* const services = new Box2DServices();
    return *services;
}

void PhysicsWorldCreateOrReset(CRoom* room, float scale, int32_t updateSpeed) {
    if (room->physicsWorld == nullptr) {
        room->physicsWorld = new Box2DWorld(scale, updateSpeed);
        return;
    }
    auto* world = static_cast<Box2DWorld*>(room->physicsWorld);
    world->SetScale(scale);
    world->SetUpdateSpeed(updateSpeed);
}
void PhysicsWorldSetGravity(CPhysicsWorld* world, float x, float y) {
    static_cast<Box2DWorld*>(world)->SetGravity(x, y);
}
void PhysicsWorldSetUpdateSpeed(CPhysicsWorld* world, int32_t speed) {
    static_cast<Box2DWorld*>(world)->SetUpdateSpeed(speed);
}
void PhysicsWorldSetIterations(CPhysicsWorld* world, int32_t iterations) {
    static_cast<Box2DWorld*>(world)->SetIterations(iterations);
}
void PhysicsWorldSetPaused(CPhysicsWorld* world, bool paused) {
    static_cast<Box2DWorld*>(world)->SetPaused(paused);
}

void PhysicsBodyApplyForce(CPhysicsObject& object, float px, float py, float fx, float fy, bool local,
                           bool impulse) {
    b2Body* body = static_cast<Box2DObject&>(object).Body();
    b2Vec2 point(px, py);
    b2Vec2 vector(fx, fy);
    if (local) {
        point = body->GetWorldPoint(point);
        vector = body->GetWorldVector(vector);
    }
    if (impulse)
        body->ApplyLinearImpulse(vector, point, true);
    else
        body->ApplyForce(vector, point, true);
}
void PhysicsBodyApplyTorque(CPhysicsObject& object, float torque) {
    static_cast<Box2DObject&>(object).Body()->ApplyTorque(torque, true);
}
void PhysicsBodyApplyAngularImpulse(CPhysicsObject& object, float impulse) {
    static_cast<Box2DObject&>(object).Body()->ApplyAngularImpulse(impulse, true);
}
bool PhysicsBodySetMassData(CPhysicsObject& object, float mass, float centreX, float centreY, float inertia) {
    b2Body* body = static_cast<Box2DObject&>(object).Body();
    b2MassData data;
    data.mass = mass;
    data.center.Set(centreX, centreY);
    data.I = inertia;
    // The library stops the program when the inertia about the centre
    // would not be positive.
    const float massUsed = body->GetType() == b2_dynamicBody && mass <= 0.0f ? 1.0f : mass;
    if (body->GetType() == b2_dynamicBody && inertia > 0.0f && !body->IsFixedRotation() &&
        !(inertia - massUsed * b2Dot(data.center, data.center) > 0.0f))
        return false;
    if (static_cast<Box2DObject&>(object).World()->IsLocked()) return false;
    body->SetMassData(&data);
    return true;
}

namespace {
// The script's fixture definitions by id (ids from 1, never reused).
struct FixtureTable {
    int32_t lastId = 0;
    std::vector<std::pair<int32_t, std::unique_ptr<Box2DFixture>>> entries;
};
FixtureTable& Fixtures() {
    static FixtureTable* const table = new FixtureTable();
    return *table;
}
} // namespace

int32_t PhysicsFixtureCreate() {
    FixtureTable& table = Fixtures();
    table.entries.emplace_back(++table.lastId, std::make_unique<Box2DFixture>());
    return table.lastId;
}
CPhysicsFixture* PhysicsFixtureFind(int32_t id) {
    for (auto& [key, fixture] : Fixtures().entries)
        if (key == id) return fixture.get();
    return nullptr;
}
bool PhysicsFixtureDelete(int32_t id) {
    auto& entries = Fixtures().entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first != id) continue;
        entries.erase(it);
        return true;
    }
    return false;
}
void PhysicsFixtureSetBoxShape(CPhysicsFixture* fixture, float halfWidth, float halfHeight) {
    static_cast<Box2DFixture*>(fixture)->SetBoxShape(halfWidth, halfHeight);
}
void PhysicsFixtureSetEdgeShape(CPhysicsFixture* fixture, float x1, float y1, float x2, float y2) {
    static_cast<Box2DFixture*>(fixture)->SetEdgeShape(x1, y1, x2, y2);
}
void PhysicsFixtureSetChainShape(CPhysicsFixture* fixture, bool loop) {
    static_cast<Box2DFixture*>(fixture)->SetChainShape(loop);
}
bool PhysicsFixtureAddPoint(CPhysicsFixture* fixture, int32_t id, float x, float y) {
    return static_cast<Box2DFixture*>(fixture)->AddCheckedPoint(x, y, id);
}
int32_t PhysicsBindFixture(CPhysicsWorld* world, CPhysicsFixture* fixture, CInstance* instance, float offsetX,
                           float offsetY) {
    return static_cast<Box2DWorld*>(world)->Bind(fixture, instance, offsetX, offsetY, false);
}

bool PhysicsBodyRayCast(CPhysicsObject& object, double x1, double y1, double x2, double y2,
                        double maxFraction, float* normalX, float* normalY, double* fraction) {
    b2Body* body = static_cast<Box2DObject&>(object).Body();
    b2RayCastInput input;
    input.p1.Set(static_cast<float>(x1), static_cast<float>(y1));
    input.p2.Set(static_cast<float>(x2), static_cast<float>(y2));
    input.maxFraction = static_cast<float>(maxFraction);
    // The library asserts on a ray without length.
    if (!input.p1.IsValid() || !input.p2.IsValid() || !std::isfinite(input.maxFraction) ||
        b2DistanceSquared(input.p1, input.p2) <= b2_epsilon * b2_epsilon)
        return false;
    double best = std::numeric_limits<double>::max();
    bool hit = false;
    for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext()) {
        const b2Shape* shape = fixture->GetShape();
        for (int32 child = 0; child < shape->GetChildCount(); ++child) {
            b2RayCastOutput output;
            if (!shape->RayCast(&output, input, body->GetTransform(), child) || output.fraction >= best)
                continue;
            best = output.fraction;
            *normalX = output.normal.x;
            *normalY = output.normal.y;
            hit = true;
        }
    }
    if (hit) *fraction = best;
    return hit;
}

// ---- Per-fixture properties, overlap tests -----------------------------------

float PhysicsBodyGetFixtureValue(CPhysicsObject& object, int32_t id, PhysicsFixtureValue which) {
    const b2Fixture* fixture = static_cast<Box2DObject&>(object).FindFixture(id);
    if (fixture == nullptr) return 0.0f;
    switch (which) {
    case PhysicsFixtureValue::kDensity:
        return fixture->GetDensity();
    case PhysicsFixtureValue::kFriction:
        return fixture->GetFriction();
    default:
        return fixture->GetRestitution();
    }
}

void PhysicsBodySetFixtureValue(CPhysicsObject& object, int32_t id, PhysicsFixtureValue which, float value) {
    auto& body = static_cast<Box2DObject&>(object);
    const bool found = body.ForEachFixtureOf(id, [&](b2Fixture* fixture) {
        switch (which) {
        case PhysicsFixtureValue::kDensity:
            fixture->SetDensity(value);
            break;
        case PhysicsFixtureValue::kFriction:
            fixture->SetFriction(value);
            break;
        default:
            fixture->SetRestitution(value);
            break;
        }
    });
    if (found && which == PhysicsFixtureValue::kDensity) body.Body()->ResetMassData();
}

bool PhysicsBodyRemoveFixture(CPhysicsObject& object, int32_t id) {
    return static_cast<Box2DObject&>(object).RemoveFixture(id);
}

bool PhysicsBodyTestOverlap(CPhysicsObject& self, CPhysicsObject& other, float x, float y, float angle) {
    b2Body* placed = static_cast<Box2DObject&>(self).Body();
    b2Body* body = static_cast<Box2DObject&>(other).Body();
    const b2Transform at(b2Vec2(x, y), b2Rot(angle));
    for (b2Fixture* a = placed->GetFixtureList(); a != nullptr; a = a->GetNext())
        for (b2Fixture* b = body->GetFixtureList(); b != nullptr; b = b->GetNext())
            if (b2TestOverlap(a->GetShape(), 0, b->GetShape(), 0, at, body->GetTransform())) return true;
    return false;
}

// ---- Debug drawing ---------------------------------------------------------

namespace {

// A library colour as a draw colour: each component x 256, kept to 255 (so
// full intensity stays full), red in the low byte.
uint32_t DrawColourOf(const b2Color& colour) {
    auto channel = [](float c) {
        const float v = c * 256.0f;
        return v >= 255.0f ? 255u : v > 0.0f ? static_cast<uint32_t>(v) : 0u;
    };
    return channel(colour.b) << 16 | channel(colour.g) << 8 | channel(colour.r);
}

// Sets the draw colour for one drawing and puts the previous one back.
class DrawColourScope {
public:
    explicit DrawColourScope(uint32_t rgb) : m_saved(GetDrawColour()) { SetDrawColour(rgb); }
    ~DrawColourScope() { SetDrawColourWord(m_saved); }
    DrawColourScope(const DrawColourScope&) = delete;
    DrawColourScope& operator=(const DrawColourScope&) = delete;

private:
    uint32_t m_saved;
};

// The library's debug drawing in room pixels with the engine's primitives.
class DebugDrawer final : public b2Draw {
public:
    explicit DebugDrawer(float toPixels) : m_toPixels(toPixels) {}

    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override {
        const DrawColourScope scope(DrawColourOf(colour));
        for (int32 i = 0; i < count; ++i)
            Line(vertices[i], vertices[(i + 1) % count]);
    }
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override {
        const DrawColourScope scope(DrawColourOf(colour));
        const float k = m_toPixels;
        for (int32 i = 1; i + 1 < count; ++i)
            DrawTriangle(vertices[0].x * k, vertices[0].y * k, vertices[i].x * k, vertices[i].y * k,
                         vertices[i + 1].x * k, vertices[i + 1].y * k, false);
    }
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override {
        const DrawColourScope scope(DrawColourOf(colour));
        Ellipse(centre, radius, true);
    }
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour) override {
        const DrawColourScope scope(DrawColourOf(colour));
        Ellipse(centre, radius, false);
    }
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override {
        const DrawColourScope scope(DrawColourOf(colour));
        Line(p1, p2);
    }
    void DrawTransform(const b2Transform& xf) override {
        constexpr float kAxis = 0.4f;
        {
            const DrawColourScope red(0x0000FFu);
            Line(xf.p, xf.p + kAxis * xf.q.GetXAxis());
        }
        const DrawColourScope blue(0xFF0000u);
        Line(xf.p, xf.p + kAxis * xf.q.GetYAxis());
    }
    void DrawPoint(const b2Vec2& p, float, const b2Color& colour) override {
        const DrawColourScope scope(DrawColourOf(colour));
        DrawPointColour(p.x * m_toPixels, p.y * m_toPixels, GetDrawColour());
    }

private:
    void Line(b2Vec2 a, b2Vec2 b) const {
        DrawLineCurrentColour(a.x * m_toPixels, a.y * m_toPixels, b.x * m_toPixels, b.y * m_toPixels);
    }
    void Ellipse(b2Vec2 c, float r, bool outline) const {
        const float k = m_toPixels;
        DrawEllipseCurrentColour((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, outline);
    }

    float m_toPixels;
};

} // namespace

void Box2DWorld::DrawDebug(uint32_t flags) {
    uint32 bits = 0;
    if ((flags & 1u) != 0) bits |= b2Draw::e_shapeBit;
    if ((flags & 2u) != 0) bits |= b2Draw::e_jointBit;
    if ((flags & 4u) != 0) bits |= b2Draw::e_centerOfMassBit;
    if ((flags & 8u) != 0) bits |= b2Draw::e_aabbBit;
    if ((flags & 64u) != 0) bits |= b2Draw::e_pairBit;
    DebugDrawer drawer(1.0f / m_scale);
    drawer.SetFlags(bits);
    m_world.SetDebugDraw(&drawer);
    m_world.DebugDraw();
    m_world.SetDebugDraw(nullptr);
}

void PhysicsWorldDrawDebug(CPhysicsWorld* world, uint32_t flags) {
    static_cast<Box2DWorld*>(world)->DrawDebug(flags);
}

void PhysicsBodyDrawDebug(CPhysicsObject& object, float factor) {
    b2Body* body = static_cast<Box2DObject&>(object).Body();
    const b2Transform& xf = body->GetTransform();
    auto line = [factor](b2Vec2 a, b2Vec2 b) {
        DrawLineCurrentColour(a.x * factor, a.y * factor, b.x * factor, b.y * factor);
    };
    for (const b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr;
         fixture = fixture->GetNext()) {
        const b2Shape* shape = fixture->GetShape();
        if (shape->GetType() == b2Shape::e_circle) {
            const b2Vec2 c = b2Mul(xf, static_cast<const b2CircleShape*>(shape)->m_p);
            const float r = shape->m_radius;
            DrawEllipseCurrentColour((c.x - r) * factor, (c.y - r) * factor, (c.x + r) * factor,
                                     (c.y + r) * factor, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            for (int32 i = 0; i < polygon->m_count; ++i)
                line(b2Mul(xf, polygon->m_vertices[i]),
                     b2Mul(xf, polygon->m_vertices[(i + 1) % polygon->m_count]));
        }
    }
    for (const b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next) {
        b2Joint* joint = edge->joint;
        const b2Vec2 a = joint->GetAnchorA();
        switch (PhysicsJointKindOf(joint)) {
        case kPhysicsJointRevolute: {
            const float x = a.x * factor;
            const float y = a.y * factor;
            DrawLineCurrentColour(x - 2.0f, y, x + 2.0f, y);
            DrawLineCurrentColour(x, y - 2.0f, x, y + 2.0f);
            break;
        }
        case kPhysicsJointPrismatic:
            line(a, body->GetPosition());
            break;
        case kPhysicsJointDistance:
            line(a, joint->GetAnchorB());
            break;
        case kPhysicsJointPulley: {
            const auto* pulley = static_cast<const b2PulleyJoint*>(joint);
            if (joint->GetBodyA() == body)
                line(a, pulley->GetGroundAnchorA());
            else
                line(joint->GetAnchorB(), pulley->GetGroundAnchorB());
            line(pulley->GetGroundAnchorA(), pulley->GetGroundAnchorB());
            break;
        }
        default:
            break;
        }
    }
}

// ---- What the joints need of worlds and bodies ------------------------------

b2World& PhysicsLibraryWorld(CPhysicsWorld* world) {
    return static_cast<Box2DWorld*>(world)->Library();
}
b2Body* PhysicsLibraryBody(CPhysicsObject& object) {
    return static_cast<Box2DObject&>(object).Body();
}
CPhysicsWorld* PhysicsWorldOf(CPhysicsObject& object) {
    return static_cast<Box2DObject&>(object).World();
}
int32_t PhysicsWorldUpdateSpeed(CPhysicsWorld* world) {
    return static_cast<Box2DWorld*>(world)->UpdateSpeed();
}

PhysicsParticles& PhysicsWorldParticles(CPhysicsWorld* world) {
    return static_cast<Box2DWorld*>(world)->Particles();
}
