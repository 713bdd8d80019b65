// The physics module: rigid-body worlds over the Box2D library, the bodies
// of instances made from fixture definitions, the frame step with its
// sub-steps and write-back, the 32 collision categories and the contact
// stack that turns the library's contacts into Collision events.
//
// Its interface is the object area's Physics.h; the program's top installs
// GetBox2DPhysicsServices() at start-up. Main thread only.
#pragma once

#include "Files/Object/Physics.h"

#include <cstdint>

// The physics services over the library (never destroyed).
IPhysicsServices& GetBox2DPhysicsServices();

// Calls step(seconds) for each library step of a frame of the game speed
// at the update speed: the frame's time 1 / game speed is cut into steps of
// 1 / update speed, the last one shorter. A game speed or update speed of 0
// or less gives no steps.
template <typename Step>
void ForEachPhysicsSubStep(int32_t updateSpeed, int32_t gameSpeed, Step&& step) {
    if (updateSpeed <= 0 || gameSpeed <= 0) return;
    const float full = 1.0f / static_cast<float>(updateSpeed);
    for (float r = static_cast<float>(updateSpeed) / static_cast<float>(gameSpeed); r > 0.0f; r -= 1.0f)
        step(r > 1.0f ? full : r * full);
}
