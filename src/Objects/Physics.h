// Physics as instances see it: the body of an instance, the running room's
// world, and the fixture definitions a body is made from.
//
// The object area owns this interface, and the physics area above it
// implements IPhysicsServices and installs it at start-up
// (Run/Backends); until then the null back end of PhysicsNull.h
// serves: no room has a world, so no body is ever made. Main thread only.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>

class CInstance;

// Body types.
inline constexpr int32_t kPhysicsBodyStatic = 0;
inline constexpr int32_t kPhysicsBodyKinematic = 1;
inline constexpr int32_t kPhysicsBodyDynamic = 2;

// The physics body of an instance: destroying the record destroys the body
// and its joints in the room's physics world. The physics module derives the
// real body from this record and answers each accessor from the physics
// library; this record alone is a body that keeps what is set on it and
// never moves. Lengths are metres, angles radians (degrees where named).
class CPhysicsObject : public MemoryManaged {
public:
    CPhysicsObject() = default;
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;
    virtual ~CPhysicsObject() = default;

    virtual float GetAngle() const { return m_angle; }
    virtual float GetX() const { return m_x; }
    virtual float GetY() const { return m_y; }
    virtual float GetAngularVelocity() const { return m_angularVelocity; }
    virtual float GetVelocityX() const { return m_velocityX; }
    virtual float GetVelocityY() const { return m_velocityY; }
    virtual float GetAngularDamping() const { return m_angularDamping; }
    virtual void SetAngularDamping(float value) { m_angularDamping = value; }
    virtual float GetLinearDamping() const { return m_linearDamping; }
    virtual void SetLinearDamping(float value) { m_linearDamping = value; }
    virtual bool IsBullet() const { return m_bullet; }
    virtual void SetBullet(bool on) { m_bullet = on; }
    virtual bool IsFixedRotation() const { return m_fixedRotation; }
    // Resets the angular velocity when the flag changes.
    virtual void SetFixedRotation(bool on) {
        if (on != m_fixedRotation) m_angularVelocity = 0.0f;
        m_fixedRotation = on;
    }
    virtual bool IsActive() const { return m_active; }
    virtual void SetActive(bool on) { m_active = on; }
    virtual float GetMass() const { return m_mass; }
    // The rotational inertia about the centre of mass.
    virtual float GetInertia() const { return m_inertia; }
    // The centre of mass in the body's own frame and in the world.
    virtual float GetLocalCentreX() const { return m_localCentreX; }
    virtual float GetLocalCentreY() const { return m_localCentreY; }
    virtual float GetWorldCentreX() const { return m_x + m_localCentreX; }
    virtual float GetWorldCentreY() const { return m_y + m_localCentreY; }
    virtual int32_t GetBodyType() const { return m_bodyType; }
    virtual bool IsAwake() const { return m_awake; }
    // The angle from degrees (pi taken as 3.1415927), the position kept; the
    // body wakes.
    virtual void SetRotation(float degrees) {
        m_angle = degrees * 3.1415927f / 180.0f;
        m_awake = true;
    }
    // For a body that is not static, the angular velocity from degrees per
    // second; the body wakes.
    virtual void SetAngularVelocity(float degreesPerSecond) {
        if (m_bodyType != kPhysicsBodyStatic) m_angularVelocity = degreesPerSecond * 3.1415927f / 180.0f;
        m_awake = true;
    }
    virtual void SetPosition(float x, float y) {
        m_x = x;
        m_y = y;
    }
    virtual void SetLinearVelocity(float vx, float vy) {
        m_velocityX = vx;
        m_velocityY = vy;
    }

    // The position before the world's last step (pixels x scale).
    float m_previousX = 0.0f;
    float m_previousY = 0.0f;

protected:
    float m_angle = 0.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_angularVelocity = 0.0f;
    float m_velocityX = 0.0f;
    float m_velocityY = 0.0f;
    float m_angularDamping = 0.0f;
    float m_linearDamping = 0.0f;
    float m_mass = 0.0f;
    float m_inertia = 0.0f;
    float m_localCentreX = 0.0f;
    float m_localCentreY = 0.0f;
    int32_t m_bodyType = kPhysicsBodyDynamic;
    bool m_bullet = false;
    bool m_fixedRotation = false;
    bool m_active = true;
    bool m_awake = true;
};

// The densities a body's fixture takes: 0 (a static or kinematic body) or
// kMinPhysicsDensity to kMaxPhysicsDensity. Below it (a denormal among
// them) a body's mass and rotational inertia lose the precision the
// library's single-precision solver needs, which stops the program on an
// inertia that rounds to 0; above it they overflow.
inline constexpr float kMinPhysicsDensity = 1e-6f;
inline constexpr float kMaxPhysicsDensity = 1e9f;
inline bool PhysicsDensityInRange(float density) {
    return density == 0.0f || (density >= kMinPhysicsDensity && density <= kMaxPhysicsDensity);
}

// A fixture definition: the shape and material a body is made from.
class CPhysicsFixture {
public:
    virtual ~CPhysicsFixture() = default;
    virtual void SetCircleShape(float radius) = 0;
    // An empty polygon shape; AddPoint appends a point to it.
    virtual void StartPolygon() = 0;
    virtual void AddPoint(float px, float py) = 0;

    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    bool m_awake = true;
    bool m_kinematic = false;
    bool m_sensor = false;
    int16_t m_group = 0;
    float m_density = 0.0f;
    float m_restitution = 0.0f;
    float m_friction = 0.2f;
};

// A room's physics world.
class CPhysicsWorld {
public:
    virtual ~CPhysicsWorld() = default;
    // Metres per pixel.
    virtual float GetPixelToMetreScale() const = 0;
    // Makes the instance's body from the fixture, offset from the instance's
    // position; the body is the instance's m_pPhysicsObject.
    virtual void CreateBody(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY) = 0;
    // One step of the world at the game speed (frames per second); anyOnPath
    // tells that an instance follows a path this step. A world that does not
    // simulate leaves its bodies where they are.
    virtual void Update(double /*gameSpeed*/, bool /*anyOnPath*/) {}
    // The contact points of the collision being reported for the instance,
    // and point i's position and normal; false when there is no such point.
    virtual int32_t CountContactPoints(CInstance* /*instance*/) { return 0; }
    virtual bool GetContactPoint(CInstance* /*instance*/, int32_t /*i*/, float* /*x*/, float* /*y*/) {
        return false;
    }
    virtual bool GetContactNormal(CInstance* /*instance*/, int32_t /*i*/, float* /*nx*/, float* /*ny*/) {
        return false;
    }
};

class IPhysicsServices {
public:
    virtual ~IPhysicsServices() = default;
    // The running room's world; null when it has none.
    virtual CPhysicsWorld* GetRoomWorld() = 0;
    // A new fixture definition (friction 0.2, restitution 0, density 0, not
    // a sensor, group 0, awake); DeleteFixture frees it.
    virtual CPhysicsFixture* CreateFixture() = 0;
    virtual void DeleteFixture(CPhysicsFixture* fixture) = 0;
    // A room's world with its metres-per-pixel scale, the number of updates
    // per second and its gravity; null when none can be made. Its room owns
    // it.
    virtual CPhysicsWorld* CreateWorld(float pixelsToMetres, int32_t updateSpeed, float gravityX,
                                       float gravityY) = 0;
    // A copy of the world (scale, update rate, gravity) for another room;
    // null when none can be made.
    virtual CPhysicsWorld* CopyWorld(const CPhysicsWorld& world) = 0;
};

// The installed back end; the null back end while none is installed.
IPhysicsServices& GetPhysicsServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetPhysicsServices(IPhysicsServices* services);
