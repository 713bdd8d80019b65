// The room's instance bookkeeping beside the CRoom members (RoomMain.h):
// the removal pass's tree threshold, destroying by id and the collision-target
// mark. The removal counters the pass reads are the object area's
// (Objects/InstanceRemoval.h). Main thread only.
#pragma once

#include "Objects/InstanceRemoval.h"

#include <cstdint>

class CInstance;
class CObjectResource;

// Raised by every change of a room's instance lists (an instance linked into
// or taken out of one): a walk that recorded a list's order knows the order
// still holds while the count is the one it recorded under.
extern uint64_t g_RoomListVersion;

// More removals than this in one pass drop the collision trees and rebuild
// them once instead of updating them per instance.
inline constexpr int32_t kRoomTreeDropThreshold = 250;

// Destroys the instance with the id as a script's destroy does: its Destroy
// and Clean Up events run, then it waits for the removal pass. Nothing for
// no such instance or one already being destroyed. (What destroying a layer
// does to the instances on it.)
void Room_DestroyInstanceById(int32_t id);
// The object takes the collision-target mark when it has neither collision
// mark of its own but an ancestor has one (null: nothing).
void Room_MarkCollisionTarget(CObjectResource* object);
