// Physics as instances see it: the body of an instance, the running room's
// world, and the fixture definitions a body is made from.
//
// This is the physics module's interface. The module implements
// IPhysicsServices; until it is installed (at start-up, Files/Run/Backends),
// the null back end of PhysicsNull.h serves: no room has a world, so no body
// is ever made. Main thread only.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>

class CInstance;

// The physics body of an instance: destroying the record destroys the body
// and its joints in the room's physics world. The physics module derives the
// real body from this record.
class CPhysicsObject : public MemoryManaged {
public:
    CPhysicsObject() = default;
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;
    virtual ~CPhysicsObject() = default;

    // The position before the world's last step (pixels x scale).
    float m_previousX = 0.0f;
    float m_previousY = 0.0f;
};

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
