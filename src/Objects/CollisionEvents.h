// The collision-event pass of the step: the Collision events of the pairs of
// instances whose objects have them and whose shapes meet.
//
// The pass is incremental: only the instances of the collision-event list
// (listed when they change, when they were found in a collision, or kept
// because their precise mask is animated) query the collision trees. Every
// overlapping pair is recorded once per pass, then each instance of a pair
// whose shapes meet gets the Collision event for the other's object: first
// the queried instance, then the one it found. Solid pairs go back to their
// previous positions before their events run. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// The pass; the step calls it after movement in rooms without a physics
// world.
void HandleCollision();

// One recorded pair: the instance that queried the trees, and the one it
// found.
struct CollisionPair {
    CInstance* m_pFirst;
    CInstance* m_pSecond;
};

// The search callback of the pass: records (querying, found) when either
// object has a Collision event for the other, unless found is the querying
// instance or was itself queried in this pass. Always true (the search goes
// on).
bool CollectCollisionPair(CInstance* found, CInstance* querying);
// Tests one pair and raises its events (see the file comment).
void HandleCollisionPair(const CollisionPair& pair);

// The pair list's storage (for tests): its capacity in pairs and the number
// recorded by the last pass.
int32_t CollisionPairListCapacity();
int32_t CollisionPairListCount();
