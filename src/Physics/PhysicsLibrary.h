// Private to the physics area: what its files share of the library behind
// the worlds and bodies (PhysicsWorld.cpp) and the joint registry
// (PhysicsJoint.cpp). Nothing outside src/Physics includes this.
#pragma once

#include "Objects/Physics.h"
#include "Physics/PhysicsJoint.h"

#include <cstdint>

class b2Body;
class b2Joint;
class b2World;

// The library world of a world and the library body of a body the module
// made; the world a body lives in; the world's steps per second.
b2World& PhysicsLibraryWorld(CPhysicsWorld* world);
b2Body* PhysicsLibraryBody(CPhysicsObject& body);
CPhysicsWorld* PhysicsWorldOf(CPhysicsObject& body);
int32_t PhysicsWorldUpdateSpeed(CPhysicsWorld* world);

// The kind of a registered library joint; 0 for one the registry does not
// know.
int32_t PhysicsJointKindOf(const b2Joint* joint);
// Deletes every joint on the body through the registry (a gear joint on a
// deleted joint goes first), before the body is destroyed.
void PhysicsJointsDestroyOnBody(b2Body* body);
// Drops the registry's records of the world's joints, which the library
// frees with the world.
void PhysicsJointsForgetWorld(CPhysicsWorld* world);
