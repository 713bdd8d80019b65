// The physics module: rigid-body worlds over the Box2D library, the bodies
// of instances made from fixture definitions, the frame step with its
// sub-steps and write-back, the 32 collision categories and the contact
// stack that turns the library's contacts into Collision events.
//
// Its interface is the object area's Physics.h; the program's top installs
// GetBox2DPhysicsServices() at start-up. Main thread only.
#pragma once

#include "Objects/Physics.h"

#include <cstdint>

class PhysicsParticles;

// The physics services over the library (never destroyed).
IPhysicsServices& GetBox2DPhysicsServices();

// The most library steps one frame makes. An update speed past this many
// times the game speed simulates less than the frame's time rather than
// stepping for minutes (or for ever, once the count of steps left is past
// what a float counts down by 1).
inline constexpr int32_t kMaxPhysicsSubSteps = 1000;
// The most velocity and position iterations a library step is given: the
// world keeps the count a script set, the library gets at most this.
inline constexpr int32_t kMaxPhysicsIterations = 1000;

// Calls step(seconds) for each library step of a frame of the game speed
// at the update speed: the frame's time 1 / game speed is cut into steps of
// 1 / update speed, the last one shorter, at most kMaxPhysicsSubSteps of
// them. A game speed or update speed of 0 or less gives no steps.
template <typename Step>
void ForEachPhysicsSubStep(int32_t updateSpeed, int32_t gameSpeed, Step&& step) {
    if (updateSpeed <= 0 || gameSpeed <= 0) return;
    const float full = 1.0f / static_cast<float>(updateSpeed);
    float r = static_cast<float>(updateSpeed) / static_cast<float>(gameSpeed);
    for (int32_t made = 0; r > 0.0f && made < kMaxPhysicsSubSteps; ++made, r -= 1.0f)
        step(r > 1.0f ? full : r * full);
}

// World settings for the physics built-ins. Each takes a world the module
// made (the running room's).
struct CRoom;
// Gives the room a new world of the scale stepping at the update speed, or
// sets the scale and update speed of the one it has.
void PhysicsWorldCreateOrReset(CRoom* room, float scale, int32_t updateSpeed);
void PhysicsWorldSetGravity(CPhysicsWorld* world, float x, float y);
void PhysicsWorldSetUpdateSpeed(CPhysicsWorld* world, int32_t speed);
void PhysicsWorldSetIterations(CPhysicsWorld* world, int32_t iterations);
// A paused world neither steps, writes its bodies back nor reports contacts.
void PhysicsWorldSetPaused(CPhysicsWorld* world, bool paused);

// Forces and mass of a body the module made (positions and points in
// metres; a local point and vector are in the body's own frame). Forces,
// impulses and torques act on dynamic bodies only, and wake them.
void PhysicsBodyApplyForce(CPhysicsObject& body, float px, float py, float fx, float fy, bool local,
                           bool impulse);
void PhysicsBodyApplyTorque(CPhysicsObject& body, float torque);
void PhysicsBodyApplyAngularImpulse(CPhysicsObject& body, float impulse);
// False (nothing changed) when the inertia about the centre of mass would
// not be positive.
bool PhysicsBodySetMassData(CPhysicsObject& body, float mass, float centreX, float centreY, float inertia);

// The script's fixture definitions, by id (from 1, never reused); they
// outlive rooms until deleted.
int32_t PhysicsFixtureCreate();
CPhysicsFixture* PhysicsFixtureFind(int32_t id);
bool PhysicsFixtureDelete(int32_t id);
// A box of the half sizes (metres) about the body origin.
void PhysicsFixtureSetBoxShape(CPhysicsFixture* fixture, float halfWidth, float halfHeight);
// An edge between two points (metres), which collides on both sides.
void PhysicsFixtureSetEdgeShape(CPhysicsFixture* fixture, float x1, float y1, float x2, float y2);
// An empty chain: its points are added one by one, without limit; a loop
// closes from the last point to the first. Bound, each segment is an edge
// that collides on both sides, all under one fixture id.
void PhysicsFixtureSetChainShape(CPhysicsFixture* fixture, bool loop);
// Adds a point (metres) to the definition of the id: false when its shape
// takes no more; a runtime error (and false) without a shape or when a
// polygon's outline stops being convex and clockwise.
bool PhysicsFixtureAddPoint(CPhysicsFixture* fixture, int32_t id, float x, float y);
// Binds the definition to the instance: a body at the instance (made when
// it has none) takes a fixture whose shape is moved by the offset (pixels,
// turned by the instance's angle). The fixture's id in the body, or -1.
int32_t PhysicsBindFixture(CPhysicsWorld* world, CPhysicsFixture* fixture, CInstance* instance, float offsetX,
                           float offsetY);

// The nearest hit of the ray from (x1, y1) to (x2, y2) (metres) on the
// body's fixtures up to the maximum fraction of its length: true with the
// hit's unit normal and fraction; false (outputs untouched) without a hit.
bool PhysicsBodyRayCast(CPhysicsObject& body, double x1, double y1, double x2, double y2, double maxFraction,
                        float* normalX, float* normalY, double* fraction);

// The fixtures of a body by the ids binding returned. A value read of an id
// the body does not hold is 0; a write to it does nothing. Density changes
// the body's mass; friction and restitution leave existing contacts as they
// were.
enum class PhysicsFixtureValue { kDensity, kFriction, kRestitution };
float PhysicsBodyGetFixtureValue(CPhysicsObject& body, int32_t id, PhysicsFixtureValue which);
void PhysicsBodySetFixtureValue(CPhysicsObject& body, int32_t id, PhysicsFixtureValue which, float value);
// Removes the fixture of the id from the body (no contact of the frame
// reports it any more); false when the body holds no such id.
bool PhysicsBodyRemoveFixture(CPhysicsObject& body, int32_t id);

// Whether self's fixtures, placed at (x, y) (metres) turned by the angle
// (radians), overlap the other body's fixtures where they are.
bool PhysicsBodyTestOverlap(CPhysicsObject& self, CPhysicsObject& other, float x, float y, float angle);

// Debug drawing in the current draw colour, in room pixels: the world's
// shapes (flag bit 0), joints (1), centres of mass (2), bounding boxes (3)
// and broad-phase pairs (6) in the library's colours; or one body's circles
// and polygons with lines for its joints, positions times the factor.
void PhysicsWorldDrawDebug(CPhysicsWorld* world, uint32_t flags);
void PhysicsBodyDrawDebug(CPhysicsObject& body, float factor);

// The world's particles (moved after each of its steps).
PhysicsParticles& PhysicsWorldParticles(CPhysicsWorld* world);
