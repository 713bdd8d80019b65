// The physics area's joints for the built-ins: joints between the bodies of
// two instances, numbered from 1 (never reused) in one registry, with a
// motor switch and one numbered table of properties to read and write.
//
// A joint lasts until it is deleted, either body goes or its world goes.
// Deleting a joint that a gear joint uses deletes the gear joint first.
// Arguments the library would refuse (by stopping the program) raise a
// runtime error instead. Main thread only.
#pragma once

#include "Objects/Physics.h"

#include <cstdint>

// Joint kinds as scripts number them (the library's numbering; the rope,
// which the library builds as a distance joint, keeps its own number).
inline constexpr int32_t kPhysicsJointRevolute = 1;
inline constexpr int32_t kPhysicsJointPrismatic = 2;
inline constexpr int32_t kPhysicsJointDistance = 3;
inline constexpr int32_t kPhysicsJointPulley = 4;
inline constexpr int32_t kPhysicsJointGear = 6;
inline constexpr int32_t kPhysicsJointWheel = 7;
inline constexpr int32_t kPhysicsJointWeld = 8;
inline constexpr int32_t kPhysicsJointFriction = 9;
inline constexpr int32_t kPhysicsJointRope = 10;

// What a joint is made from, as the built-ins take it: positions in room
// pixels, angles in degrees, the rest in the library's units. Each kind
// reads the fields its built-in names.
struct PhysicsJointSettings {
    int32_t kind = 0;      // one of the kinds above
    float anchorA[2] = {}; // world pixels (pulley: ground anchor A)
    float anchorB[2] = {}; // world pixels (pulley: ground anchor B)
    float localA[2] = {};  // pulley: metres in body A's frame
    float localB[2] = {};  // pulley: metres in body B's frame
    float axis[2] = {};    // prismatic, wheel: a direction
    float lower = 0.0f;    // revolute degrees, prismatic pixels
    float upper = 0.0f;
    float maxMotor = 0.0f; // torque (revolute, wheel) or force
    float motorSpeed = 0.0f;
    float frequency = 0.0f; // weld, wheel (hertz)
    float dampingRatio = 0.0f;
    float referenceAngle = 0.0f; // weld, degrees
    float ratio = 0.0f;          // pulley, gear
    float maxLength = 0.0f;      // rope, pixels
    float maxForce = 0.0f;       // friction
    float maxTorque = 0.0f;
    int32_t joint1 = 0; // gear: two revolute or prismatic joints
    int32_t joint2 = 0;
    bool limit = false;
    bool motor = false;
    bool collide = false;
};

// A joint of the kind between the two bodies in the world; its id, or -1
// (a gear on joints that are not revolute or prismatic: no error; refused
// arguments raise a runtime error that starts with the caller's name).
int32_t PhysicsJointCreate(CPhysicsWorld* world, CPhysicsObject& a, CPhysicsObject& b,
                           const PhysicsJointSettings& settings, const char* caller);
bool PhysicsJointExists(int32_t id);
// Switches the motor of a revolute, prismatic or wheel joint (waking both
// bodies); other kinds: nothing.
void PhysicsJointEnableMotor(int32_t id, bool on);
// Property 0 to 24 of the joint (0 for a kind that has no such property);
// a write to a property without one, or of another kind, does nothing.
float PhysicsJointGetValue(int32_t id, int32_t property);
void PhysicsJointSetValue(int32_t id, int32_t property, float value);
// False when there is no such joint.
bool PhysicsJointDelete(int32_t id);
